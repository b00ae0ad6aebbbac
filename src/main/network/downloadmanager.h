#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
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

#include "network/runningclock.h"
#include "utils/fileerror.h"
#include "utils/result.h"

class CredentialsPrompter;
class DownloadManagerWorker;
class QIODevice;
class QNetworkAccessManager;
class QThread;
class QTimer;

// Raw header pairs (name, value) of a response.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The name of the pseudo header pair that follows the headers of a
// successful not-modified answer to a conditional request.
extern const QByteArray notModifiedMarker;

// The name of the pseudo header pairs that follow the final response's
// headers, one for each redirect that the request followed, in order: the
// value is the redirect's status code, a blank and the address it led to
// (encoded, without a password).
extern const QByteArray redirectMarker;

// Where a request for `url` ended after the redirects that `headers` list.
// With `permanentOnly`, only the redirects up to the first one that is not
// permanent (301, 308) count: the address that now stands for what `url`
// named, as HTTP caches and browsers keep it. `url` itself without any.
QUrl redirectedUrl(const QUrl& url, const HeaderList& headers, bool permanentOnly);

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

    // A request ends when no data has come for this long. Data that came
    // but waits to be read, the time taken to store the body, and time in
    // which the network thread did not run (a stopped process, a machine
    // too busy to run it) count as no stall.
    static constexpr int kTransferTimeout = 30000;

    // The body size limit of get that means no limit.
    static constexpr qint64 kNoBodyLimit = -1;

    // A request with a deadline ends after this long, however its bytes
    // trickle in: a server that sends a byte now and then never trips the
    // transfer time-out.
    static constexpr int kDeadline = 60000;

    // A request with the low-speed limit ends as stalled when fewer than
    // kLowSpeedBytes arrive within one kLowSpeedWindow (about 1 KiB/s). The
    // first window opens with the body's first byte, and counts that byte:
    // before it, the transfer time-out watches the request. Each further
    // window opens as the one before closes, so quiet time between bursts
    // counts against the rate as well. Data waiting to be read count for
    // the window, time in which the network thread did not run does not.
    static constexpr int kLowSpeedWindow = 30000;
    static constexpr qint64 kLowSpeedBytes = 30 * 1024;

    // A body written into a folder stops before the free space of the
    // folder's disk falls below this.
    static constexpr qint64 kDiskReserve = 32 * 1024 * 1024;

    // How often a caller that may cancel looks at its thread's interruption
    // request while it waits.
    static constexpr int kCancelPollInterval = 100;

    // The free bytes of the disk that holds the folder; -1 when unknown.
    using FreeSpaceQuery = std::function<qint64(const QString& folder)>;

    // The limits of the requests that ask for them (see Options). The
    // launcher keeps the constants; tests shorten them.
    struct Limits
    {
        int deadline = kDeadline;
        int lowSpeedWindow = kLowSpeedWindow;
        qint64 lowSpeedBytes = kLowSpeedBytes;
        qint64 diskReserve = kDiskReserve;
        FreeSpaceQuery freeSpace; // empty: QStorageInfo
    };

    // What one request asks for beyond the transfer time-out.
    struct Options
    {
        // A body of more bytes fails the request (see get).
        qint64 maxBodySize = kNoBodyLimit;
        // The whole request ends after the deadline of the limits.
        bool deadline = false;
        // The request ends as stalled below the low-speed limit.
        bool lowSpeedLimit = false;
        // When not empty: the body is written into this folder and must fit
        // its disk's free space, less the reserve. A body announced larger
        // is refused before it is read; one that grows too large stops.
        QString diskFolder;
        // The calling thread's interruption request breaks the transfer off.
        bool cancellable = false;
    };

    // The process's manager, created on the first call (on any thread) with
    // the standard time-out and the credentials prompter registered then.
    static DownloadManager* instance();

    // A manager of its own with its own network thread; the launcher uses
    // instance(). `prompter` may be null: credential requests then fail.
    DownloadManager(int transferTimeout, CredentialsPrompter* prompter);
    ~DownloadManager() override;

    // Ends the network thread, and with it the access manager's own; a
    // download asked for afterwards fails at once, and so do those that
    // wait for their transfers then. The process's manager stops so while
    // the application object still exists.
    void stop();

    // Fetches the request's URL, writing the body to `output` (opened for
    // writing by the caller and left open), and blocks until the transfer
    // has ended. Returns the final response's raw header pairs, followed by
    // the redirects it followed (redirectMarker) and by
    // (notModifiedMarker, "") after a not-modified answer to a conditional
    // request. A body of more than `maxBodySize` bytes (unless that is
    // kNoBodyLimit) fails the request: the transfer stops as soon as the
    // announced length or the bytes received pass it. Never call it on the
    // network thread or on the main window's thread.
    Result<HeaderList> get(QNetworkRequest request, QIODevice* output, ProgressCallback progress,
                           qint64 maxBodySize = kNoBodyLimit);

    // get with the options. Failures of the network carry no user text but
    // one: a server that sent too slowly for a limit or stopped sending
    // (the transfer time-out) is named as such, with advice. Failures to
    // store the body (a write error, too little free space in the disk
    // folder) carry a text that names the folder and the reason.
    Result<HeaderList> get(QNetworkRequest request, QIODevice* output, ProgressCallback progress,
                           const Options& options);

    // get with a plain request for the URL.
    Result<HeaderList> download(const QUrl& url, QIODevice* output, ProgressCallback progress);

    // The limits that later requests get.
    Limits limits();
    void setLimits(const Limits& limits);

signals:
    void invokeGet(QNetworkRequest request);
    void invokeCancel(QUuid id);

private:
    QThread* thread;
    QMutex mutex;
    QWaitCondition done;
    bool stopped = false; // under mutex
    bool ended = false;   // under mutex: the network thread has finished
    DownloadManagerWorker* worker;
    Limits currentLimits;
};

using DownloadProgressCallback = DownloadManager::ProgressCallback;

// The state of one request: made by the caller of get, found by the worker
// through the request's originating object. The worker stops touching it
// once it has stored a final state.
class DownloadContext : public QObject
{
    Q_OBJECT

public:
    DownloadContext(QIODevice* output, DownloadProgressCallback progress, const DownloadManager::Options& options,
                    const DownloadManager::Limits& limits);

    QUuid id;
    DownloadManager::State state = DownloadManager::Idle;
    DownloadProgressCallback progress;
    HeaderList headers;
    QIODevice* output;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int httpStatus = -1;
    QString errorText;
    QString sslErrors;
    // The redirects followed so far, as redirectMarker pairs.
    HeaderList redirects;
    FileError fileError;
    qint64 maxBodySize;
    qint64 bodySize = 0; // bytes written to `output`
    bool tooLarge = false;

    int deadline;         // milliseconds; 0: none
    int lowSpeedWindow;   // milliseconds; 0: no low-speed limit
    qint64 lowSpeedBytes;
    bool windowOpen = false; // a low-speed window is under way
    qint64 windowStart = 0;  // bodySize when it opened, before its first byte
    QString diskFolder;
    qint64 diskReserve;
    DownloadManager::FreeSpaceQuery freeSpace;
    qint64 freeAtCheck = -1;   // the free space last asked for; -1: unknown
    qint64 writtenSinceCheck = 0;
    bool spaceChecked = false;
    // Set when the manager broke the transfer off itself (deadline, low
    // speed, cancel): the developer text of the failure.
    QString stopReason;
    // Set with stopReason when the server was too slow for a limit.
    bool slow = false;
    // The guards' clocks: since the last data or header came (the transfer
    // time-out), since the request or the last prompt (the deadline), since
    // the current low-speed window opened.
    RunningClock quiet;
    RunningClock deadlineClock;
    RunningClock windowClock;
};

// Lives on the network thread and runs the requests there.
class DownloadManagerWorker : public QObject
{
    Q_OBJECT

public:
    DownloadManagerWorker(QMutex* mutex, QWaitCondition* done, int transferTimeout, CredentialsPrompter* prompter);

public slots:
    void get(QNetworkRequest request);
    void cancel(QUuid id);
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
    void stop(QNetworkReply* reply, const QString& reason, bool slow);
    void startGuards(QNetworkReply* reply, DownloadContext* context);
    void restartGuards(QNetworkReply* reply);
    // Data or headers came: the stall period starts again.
    void noteActivity(QNetworkReply* reply);
    void openWindow(QNetworkReply* reply, DownloadContext* context, qint64 before);
    void judgeWindow(QNetworkReply* reply, QTimer* timer, const QString& reason);
    // Adds the time since the last beat to heldMs when the thread was held.
    void noteHeld();
    // heldMs, with the time up to now noted: what the guards' clocks take.
    qint64 heldNow();
    bool fitsDisk(QNetworkReply* reply, DownloadContext* context, qint64 length, bool announced);

    QNetworkAccessManager* manager;
    // The running requests by context id, for cancels.
    QHash<QUuid, QNetworkReply*> running;
    QMutex* mutex;
    QWaitCondition* done;
    int transferTimeout; // milliseconds; 0: none
    // Beats while requests run. A beat that comes late tells of time in
    // which this thread did not run (the process was stopped, or the
    // machine too busy to run it, or the thread was held); that time,
    // summed in heldMs, counts against none of the guards: the server went
    // on sending meanwhile.
    QTimer* beat;
    QElapsedTimer lastBeat;
    qint64 heldMs = 0;
};
