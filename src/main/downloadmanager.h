#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWaitCondition>

#include <functional>

#include "utils/fileerror.h"
#include "utils/result.h"

class CredentialsPrompter;
class DownloadManagerWorker;
class QIODevice;
class QNetworkAccessManager;
class QThread;

// Raw header pairs (name, value) of a response.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The name of the pseudo header pair that follows the headers of a
// successful not-modified answer to a conditional request.
extern const QByteArray notModifiedMarker;

// The launcher's one way to fetch bytes from an http, https or file URL.
// Callers on worker threads block in get until the transfer has ended; all
// traffic runs on one network thread with one access manager, whose proxy
// comes from the application's proxy factory. Credential requests of servers
// and proxies go to the main window's prompts.
class DownloadManager : public QObject
{
    Q_OBJECT

public:
    enum State {
        Idle = 0, // no data yet
        Running = 1,
        Finished = 2,
        Failed = 3,
    };
    Q_ENUM(State)

    // Receives (request id, URL, state, percentage) on the network thread.
    using ProgressCallback = std::function<void(QUuid, QString, State, double)>;

    // A request ends when no data has moved for this long.
    static constexpr int kTransferTimeout = 30000;

    // The body size limit of get that means no limit.
    static constexpr qint64 kNoBodyLimit = -1;

    // The process's manager, created on the first call (on any thread) with
    // the standard time-out and the credentials prompter registered then.
    static DownloadManager* instance();

    // A manager of its own with its own network thread; the launcher uses
    // instance(). `prompter` may be null: credential requests then fail.
    DownloadManager(int transferTimeout, CredentialsPrompter* prompter);
    ~DownloadManager() override;

    // Fetches the request's URL, writing the body to `output` (opened for
    // writing by the caller and left open), and blocks until the transfer
    // has ended. Returns the final response's raw header pairs, followed by
    // (notModifiedMarker, "") after a not-modified answer to a conditional
    // request. A body of more than `maxBodySize` bytes (unless that is
    // kNoBodyLimit) fails the request: the transfer stops as soon as the
    // announced length or the bytes received pass it. Never call it on the
    // network thread or on the main window's thread.
    Result<HeaderList> get(QNetworkRequest request, QIODevice* output, ProgressCallback progress,
                           qint64 maxBodySize = kNoBodyLimit);

    // get with a plain request for the URL.
    Result<HeaderList> download(const QUrl& url, QIODevice* output, ProgressCallback progress);

signals:
    void invokeGet(QNetworkRequest request);

private:
    QThread* thread;
    QMutex mutex;
    QWaitCondition done;
    DownloadManagerWorker* worker;
};

using DownloadProgressCallback = DownloadManager::ProgressCallback;

// The state of one request: made by the caller of get, found by the worker
// through the request's originating object. The worker stops touching it
// once it has stored a final state.
class DownloadContext : public QObject
{
    Q_OBJECT

public:
    DownloadContext(QIODevice* output, DownloadProgressCallback progress, qint64 maxBodySize);

    QUuid id;
    DownloadManager::State state = DownloadManager::Idle;
    DownloadProgressCallback progress;
    HeaderList headers;
    QIODevice* output;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int httpStatus = -1;
    QString errorText;
    QString sslErrors;
    FileError fileError;
    qint64 maxBodySize;
    qint64 bodySize = 0; // bytes written to `output`
    bool tooLarge = false;
};

// Lives on the network thread and runs the requests there.
class DownloadManagerWorker : public QObject
{
    Q_OBJECT

public:
    DownloadManagerWorker(QMutex* mutex, QWaitCondition* done, int transferTimeout, CredentialsPrompter* prompter);

public slots:
    void get(QNetworkRequest request);
    void onFinished(QNetworkReply* reply);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onReadyRead();
    void onSslErrors(QList<QSslError> errors);
    void onError(QNetworkReply::NetworkError code);
    void onMetaDataChanged();

private:
    DownloadContext* contextOf(QNetworkReply* reply) const;
    void readData(QNetworkReply* reply, DownloadContext* context);
    void report(QNetworkReply* reply, bool running, qint64 received, qint64 total);
    void setState(DownloadContext* context, DownloadManager::State state);
    void refuseTooLarge(QNetworkReply* reply, DownloadContext* context);

    QNetworkAccessManager* manager;
    QMutex* mutex;
    QWaitCondition* done;
};
