#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include "descriptor/ozlofile.h"
#include "utils/result.h"

// Which launch descriptor a URL stands for. Online descriptors are fetched
// with conditional requests against the http_cache table of database.sqlite
// and every outcome is remembered for the rest of the process (until
// resetCache), so one launch asks a server at most once per URL. The stored
// bytes of a descriptor are offered as a stale copy when the server cannot
// be reached. Local product URIs map to the best known web URL of the
// product: from the HTTP cache, else the one its installed copy records;
// registered and installed products come from the product store.
class OzloManager : public QObject
{
    Q_OBJECT

public:
    class DownloadResult
    {
    public:
        bool fetched = false;
        Result<QSharedPointer<OzloFile>> result;
        // After a failed outcome only: the verified descriptor of the bytes
        // kept in the HTTP cache, if any.
        QSharedPointer<OzloFile> cachedFile;
    };

    // Real descriptors are kilobytes; a body beyond this is refused while it
    // arrives, so a server that never stops sending cannot exhaust memory.
    static constexpr qint64 kMaxDescriptorSize = 4 * 1024 * 1024;

    static OzloManager* instance();

    DownloadResult getOnlineOzloFileByWebUrl(const QUrl& url);
    Result<QSharedPointer<OzloFile>> getOnlineOzloFileByUrl(const QUrl& url);
    QSharedPointer<OzloFile> getOzloFileByUrl(const QUrl& url);
    QUrl resolveWebUrl(QUrl url);
    QString getProductId(const QUrl& url);
    QUrl toProductUrl(const QUrl& url);
    QString getProductName(const QUrl& url);
    QList<QUrl> getProductWebUrlsById(const QString& productId, const QVersionNumber& version);
    Result<QList<QVersionNumber>> getVersionsFromHttpCacheByProductId(QString productId);
    // The descriptors of the product version that the HTTP cache keeps and
    // that still pass the signature and trust checks.
    QList<QSharedPointer<OzloFile>> getStoredOzloFiles(const QString& productId, const QVersionNumber& version);
    void clearHttpCache(const QString& productId);
    void resetCache();

private:
    OzloManager() = default;

    QMutex mutex;
    QMap<QUrl, DownloadResult> cache;
};
