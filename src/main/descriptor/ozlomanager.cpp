#include "descriptor/ozlomanager.h"

#include <QBuffer>
#include <QDebug>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <functional>

#include "data/database.h"
#include "network/downloadmanager.h"
#include "store/installationmanager.h"
#include "utils/urlutils.h"

namespace {

using DescriptorResult = Result<QSharedPointer<OzloFile>>;

const QString kReadContext = QStringLiteral("Could not retrieve metadata from HTTP cache");

void logSqlFailure(const SourceLocation& location, const QSqlQuery& query, const QString& context)
{
    qWarning().noquote() << sqlError<void>(location, query, context).trace();
}

// The descriptor of bytes kept in the HTTP cache, verified again; null when
// there are none or they no longer verify.
QSharedPointer<OzloFile> staleCopy(const QByteArray& content, const QUrl& url)
{
    if (content.isEmpty())
        return QSharedPointer<OzloFile>();
    const DescriptorResult parsed = OzloFile::loadOnlineFromArray(content, url);
    return parsed.isOk() ? parsed.value() : QSharedPointer<OzloFile>();
}

// The cache's key of a URL, in memory and in http_cache: no fragment, and no
// password, which is never stored.
QUrl cacheKey(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveFragment | QUrl::RemovePassword);
}

bool hasDescriptor(const OzloManager::DownloadResult& outcome)
{
    return outcome.fetched && outcome.result.isOk() && outcome.result.value();
}

// Stored bytes that no longer verify (an expired signer, say) would be
// confirmed by every later 304 and fail again; without validators the next
// request fetches the descriptor whole. Only the row whose bytes failed is
// changed, not one that another process has rewritten since.
void dropValidators(const QUrl& key, const QByteArray& content)
{
    Database* database = Database::connection();
    QSqlQuery query(*database);
    if (!database->run(query,
                       QStringLiteral("UPDATE http_cache SET last_modified = '', etag = '' "
                                      "WHERE url = :url AND content = :content"),
                       {{QStringLiteral(":url"), key.toString()}, {QStringLiteral(":content"), content}}))
        logSqlFailure(SOURCE_LOCATION, query, QStringLiteral("Could not clear validators in HTTP cache"));
}

// Whether a failed download is the server's answer that it has no such
// file: the network layer names that error ContentNotFoundError (HTTP 404).
bool isNotFound(const ResultBase& download)
{
    return download.devMessage().startsWith(QLatin1String("(ContentNotFoundError) "));
}

// Where the installed copy of a product asks for updates when the HTTP
// cache lists no descriptor of it that counts (a repaired database, a lost
// row): the URL its installation recorded, else the web address that its
// descriptor names for itself. The copy is the owner's, of the version
// asked for or the newest. Invalid when the copy knows no such URL.
QUrl installedSourceUrl(const QString& id, const QVersionNumber& version, const QString& owner)
{
    InstallationManager* store = InstallationManager::instance();
    const DescriptorResult copy = owner.isEmpty() ? store->getInstalledProductById(id, version)
                                                  : store->getInstalledProductByPublisher(id, version, owner);
    if (copy.isError() || !copy.value())
        return QUrl();
    const QUrl source = copy.value()->getSourceUrl();
    if (!source.isEmpty())
        return toWebUrl(source);
    const QUrl own = copy.value()->getUrl();
    const QString scheme = own.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ? toWebUrl(own) : QUrl();
}

} // namespace

OzloManager* OzloManager::instance()
{
    static OzloManager* manager = new OzloManager();
    return manager;
}

OzloManager::DownloadResult OzloManager::getOnlineOzloFileByWebUrl(const QUrl& url)
{
    const QUrl key = cacheKey(url);
    {
        QMutexLocker locker(&mutex);
        const auto found = cache.constFind(key);
        if (found != cache.constEnd() && found.value().fetched)
            return found.value();
    }

    QString lastModified;
    QString etag;
    QByteArray content;
    {
        bool ok = false;
        QSqlQuery& query = Database::connection()->runReusable(
            QStringLiteral("SELECT last_modified, etag, product_id, product_version, content "
                           "FROM http_cache WHERE url = :url"),
            {{QStringLiteral(":url"), key.toString()}}, &ok);
        if (!ok) {
            logSqlFailure(SOURCE_LOCATION, query, kReadContext);
        } else if (query.next()) {
            lastModified = query.value(0).toString();
            etag = query.value(1).toString();
            content = query.value(4).toByteArray();
        }
        query.finish();
    }

    // The request keeps a password of the URL: the network layer answers
    // the server's challenge with it. What the descriptor, the messages and
    // the table keep is the URL without it.
    QNetworkRequest request(url.adjusted(QUrl::RemoveFragment));
    const QUrl shownUrl = url.adjusted(QUrl::RemovePassword);
    // The text also hides what is written like a password where Qt reads
    // none ("file:////user:password@host/..."), as the log does.
    const QString shownText = maskUrlPasswords(shownUrl.toString());
    if (!lastModified.isEmpty())
        request.setRawHeader("If-Modified-Since", lastModified.toUtf8());
    if (!etag.isEmpty())
        request.setRawHeader("If-None-Match", etag.toUtf8());

    // The launch waits for the descriptor with nothing to cancel it: a
    // server that keeps sending a byte now and then must not hold it for
    // ever, so the fetch has a deadline.
    DownloadManager::Options options;
    options.maxBodySize = kMaxDescriptorSize;
    options.deadline = true;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const Result<HeaderList> downloaded = DownloadManager::instance()->get(
        request, &buffer, [](QUuid, QString, DownloadManager::State, double) {}, options);
    buffer.close();

    DownloadResult outcome;
    outcome.fetched = true;
    if (downloaded.isError()) {
        outcome.cachedFile = staleCopy(content, shownUrl);
        // A download that names its cause (a server too slow) says so with
        // its own advice: the connection and the disk are not to blame.
        const UserMessage message =
            downloaded.userMessage().text.isEmpty()
                ? UserMessage(tr("Nepodarilo sa otvoriť súbor \"%1\".").arg(shownText),
                              tr("Skontrolujte svoje pripojenie na internet, prípadne proxy nastavenia v nastaveniach "
                                 "aplikácie\nMovanta 2 v časti Sieťové nastavenia, alebo skontrolujte miesto na disku."))
                : UserMessage();
        // A server that has no such file is answered with that reason, not
        // only with the failed download.
        outcome.result = isNotFound(downloaded)
                             ? DescriptorResult::errorCausedBy(
                                 SOURCE_LOCATION, QString(), message,
                                 Result<void>::errorCausedBy(
                                     SOURCE_LOCATION,
                                     QStringLiteral("Descriptor not found at %1").arg(shownText),
                                     UserMessage(tr("Súbor sa na serveri nenašiel (HTTP 404)."), QString()),
                                     downloaded))
                             : DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), message, downloaded);
    } else {
        QString newLastModified;
        QString newEtag;
        bool notModified = false;
        for (const auto& header : downloaded.value()) {
            if (header.first == notModifiedMarker)
                notModified = true;
            const QByteArray name = header.first.toLower();
            if (name == "last-modified")
                newLastModified = QString::fromUtf8(header.second);
            else if (name == "etag")
                newEtag = QString::fromUtf8(header.second);
        }
        // Relative addresses start where the bytes came from; the
        // descriptor's address is a permanent redirect's new one, or for a
        // temporary redirect the one asked for, which the publisher still
        // answers at.
        const QUrl fetchedFrom = redirectedUrl(shownUrl, downloaded.value(), false);
        const QUrl address = redirectedUrl(shownUrl, downloaded.value(), true);
        const QUrl addressKey = cacheKey(address);
        const QByteArray bytes = notModified ? content : buffer.data();
        const DescriptorResult parsed = OzloFile::loadOnlineFromArray(bytes, address, fetchedFrom);
        if (parsed.isError()) {
            if (notModified)
                dropValidators(key, content);
            else
                outcome.cachedFile = staleCopy(content, shownUrl);
            outcome.result = DescriptorResult::errorCausedBy(
                SOURCE_LOCATION, QString(),
                UserMessage(tr("Súbor \"%1\" je poškodený.").arg(shownText), QString()), parsed);
        } else {
            // After a permanent redirect the descriptor is kept under its new
            // address too: a launch by the product's id asks there. The row
            // of the address asked for is the stale copy of launches of it.
            const bool moved = addressKey != key;
            QList<QUrl> keys;
            if (!notModified)
                keys.append(key);
            if (moved)
                keys.append(addressKey);
            if (notModified && newLastModified.isEmpty() && newEtag.isEmpty()) {
                newLastModified = lastModified;
                newEtag = etag;
            }
            for (const QUrl& stored : std::as_const(keys)) {
                Database* database = Database::connection();
                QSqlQuery query(*database);
                if (!database->run(
                        query,
                        QStringLiteral("REPLACE INTO http_cache (url, last_modified, etag, product_id, "
                                       "product_version, content) VALUES (:url, :last_modified, :etag, "
                                       ":product_id, :product_version, :content)"),
                        {{QStringLiteral(":url"), stored.toString()},
                         {QStringLiteral(":last_modified"), newLastModified},
                         {QStringLiteral(":etag"), newEtag},
                         {QStringLiteral(":product_id"), parsed.value()->getId()},
                         {QStringLiteral(":product_version"), parsed.value()->getVersion().toString()},
                         {QStringLiteral(":content"), bytes}}))
                    logSqlFailure(SOURCE_LOCATION, query, QStringLiteral("Could not save metadata to HTTP cache"));
            }
            outcome.result = parsed;
            if (moved) {
                QMutexLocker locker(&mutex);
                cache.insert(addressKey, outcome);
            }
        }
    }

    QMutexLocker locker(&mutex);
    cache.insert(key, outcome);
    return outcome;
}

Result<QSharedPointer<OzloFile>> OzloManager::getOnlineOzloFileByUrl(const QUrl& url)
{
    const QUrl webUrl = resolveWebUrl(url);
    if (!webUrl.isValid())
        return DescriptorResult::success(QSharedPointer<OzloFile>());
    return getOnlineOzloFileByWebUrl(webUrl).result;
}

QUrl OzloManager::resolveWebUrl(QUrl url)
{
    const QUrl webUrl = toWebUrl(url);
    if (webUrl.isValid())
        return webUrl;
    const QString id = productIdFromUrl(url);
    if (id.isEmpty())
        return QUrl();
    const QVersionNumber wanted = productVersionFromUrl(url);

    // The id in the store belongs to one publisher: only that publisher's
    // descriptors stand for it.
    const QString owner = InstallationManager::instance()->getProductPublisher(id);
    const auto counts = [&](const QSharedPointer<OzloFile>& descriptor) {
        return descriptor && descriptor->getId() == id
            && (owner.isEmpty() || descriptor->getPublisher() == owner);
    };

    // The installed copy asks first where its descriptor comes from: the
    // address its installation recorded, after a permanent redirect the new
    // one. When that gives a descriptor of the product (of the version asked
    // for), no other address is asked, so an old address that the cache
    // still lists for launches of it may answer 404 or be gone. The others
    // are asked only when it gives nothing that counts.
    const QUrl recorded = installedSourceUrl(id, wanted, owner);
    if (recorded.isValid()) {
        const DownloadResult outcome = getOnlineOzloFileByWebUrl(recorded);
        if (hasDescriptor(outcome)) {
            const QSharedPointer<OzloFile> descriptor = outcome.result.value();
            const bool matches =
                wanted.segmentCount() == 0 || QVersionNumber::compare(descriptor->getVersion(), wanted) == 0;
            if (counts(descriptor) && matches)
                return recorded;
        }
    }

    for (const QUrl& candidate : getProductWebUrlsById(id, QVersionNumber())) {
        const DownloadResult outcome = getOnlineOzloFileByWebUrl(candidate);
        if (outcome.fetched && outcome.result.isError())
            qWarning().noquote() << outcome.result.trace();
    }
    const QList<QUrl> candidates = getProductWebUrlsById(id, QVersionNumber());

    QList<DownloadResult> outcomes;
    {
        QMutexLocker locker(&mutex);
        for (const QUrl& candidate : candidates)
            outcomes.append(cache.value(cacheKey(candidate)));
    }
    const auto fresh = [&](int i) {
        return hasDescriptor(outcomes.at(i)) ? outcomes.at(i).result.value() : QSharedPointer<OzloFile>();
    };
    const auto stale = [&](int i) { return outcomes.at(i).cachedFile; };

    // With nothing in the cache that counts, the installed copy names where
    // its descriptor comes from; a server that cannot be reached there is
    // the launch's answer, so that the copy runs offline.
    const auto fromInstalledCopy = [&]() -> QUrl {
        if (!recorded.isValid())
            return QUrl();
        // Asked above already: a descriptor there did not count.
        return hasDescriptor(getOnlineOzloFileByWebUrl(recorded)) ? QUrl() : recorded;
    };

    using Pick = std::function<QSharedPointer<OzloFile>(int)>;
    if (wanted.segmentCount() == 0) {
        for (const Pick& pick : {Pick(fresh), Pick(stale)}) {
            int kept = -1;
            QVersionNumber best;
            for (int i = 0; i < candidates.size(); ++i) {
                const QSharedPointer<OzloFile> descriptor = pick(i);
                if (!counts(descriptor))
                    continue;
                if (kept < 0 || QVersionNumber::compare(descriptor->getVersion(), best) > 0) {
                    kept = i;
                    best = descriptor->getVersion();
                }
            }
            if (kept >= 0)
                return candidates.at(kept);
        }
        return fromInstalledCopy();
    }
    for (const Pick& pick : {Pick(fresh), Pick(stale)}) {
        for (int i = 0; i < candidates.size(); ++i) {
            const QSharedPointer<OzloFile> descriptor = pick(i);
            if (counts(descriptor) && QVersionNumber::compare(descriptor->getVersion(), wanted) == 0)
                return candidates.at(i);
        }
    }
    return fromInstalledCopy();
}

QSharedPointer<OzloFile> OzloManager::getOzloFileByUrl(const QUrl& url)
{
    const DescriptorResult registered = InstallationManager::instance()->getRegisteredProductByUrl(url);
    if (registered.isOk() && registered.value())
        return registered.value();

    if (toWebUrl(url).isValid()) {
        const DownloadResult outcome = getOnlineOzloFileByWebUrl(url);
        if (outcome.result.isOk() && outcome.result.value())
            return outcome.result.value();
        if (outcome.cachedFile)
            return outcome.cachedFile;
    }

    const QString id = productIdFromUrl(url);
    if (!id.isEmpty()) {
        const DescriptorResult installed = InstallationManager::instance()->getInstalledProductById(id, QVersionNumber());
        if (installed.isOk() && installed.value())
            return installed.value();
    }
    return QSharedPointer<OzloFile>();
}

QString OzloManager::getProductId(const QUrl& url)
{
    const QSharedPointer<OzloFile> descriptor = getOzloFileByUrl(url);
    if (descriptor)
        return descriptor->getId();
    return productIdFromUrl(url);
}

QUrl OzloManager::toProductUrl(const QUrl& url)
{
    const QString id = getProductId(url);
    if (id.isEmpty())
        return QUrl();
    return makeProductUrl(id, QVersionNumber(), QString());
}

QString OzloManager::getProductName(const QUrl& url)
{
    const QSharedPointer<OzloFile> descriptor = getOzloFileByUrl(url);
    if (descriptor)
        return descriptor->getName();
    return productNameFromUrl(url);
}

QList<QUrl> OzloManager::getProductWebUrlsById(const QString& productId, const QVersionNumber& version)
{
    QList<QPair<QVersionNumber, QUrl>> rows;
    QString statement = QStringLiteral("SELECT product_version, url FROM http_cache WHERE product_id = :product_id");
    const bool byVersion = version.segmentCount() > 0;
    if (byVersion)
        statement += QStringLiteral(" AND product_version = :product_version");
    Database::Bindings values{{QStringLiteral(":product_id"), productId}};
    if (byVersion)
        values.append({QStringLiteral(":product_version"), version.toString()});
    Database* database = Database::connection();
    QSqlQuery query(*database);
    if (!database->run(query, statement, values)) {
        logSqlFailure(SOURCE_LOCATION, query, kReadContext);
        return {};
    }
    while (query.next()) {
        const QVersionNumber rowVersion = QVersionNumber::fromString(query.value(0).toString());
        const QUrl rowUrl(query.value(1).toString(), QUrl::TolerantMode);
        if (!rowUrl.isValid() || rowVersion.segmentCount() == 0)
            continue;
        rows.append({rowVersion, rowUrl});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        const int byVersionOrder = QVersionNumber::compare(a.first, b.first);
        if (byVersionOrder != 0)
            return byVersionOrder < 0;
        return a.second < b.second;
    });
    QList<QUrl> urls;
    for (const auto& row : rows)
        urls.append(row.second);
    return urls;
}

Result<QList<QVersionNumber>> OzloManager::getVersionsFromHttpCacheByProductId(QString productId)
{
    QList<QVersionNumber> versions;
    Database* database = Database::connection();
    QSqlQuery query(*database);
    if (!database->run(query, QStringLiteral("SELECT product_version FROM http_cache WHERE product_id = :product_id"),
                       {{QStringLiteral(":product_id"), productId}})) {
        logSqlFailure(SOURCE_LOCATION, query, kReadContext);
        return Result<QList<QVersionNumber>>::success(versions);
    }
    while (query.next()) {
        const QVersionNumber version = QVersionNumber::fromString(query.value(0).toString());
        if (version.segmentCount() > 0)
            versions.append(version);
    }
    return Result<QList<QVersionNumber>>::success(versions);
}

QList<QSharedPointer<OzloFile>> OzloManager::getStoredOzloFiles(const QString& productId,
                                                                const QVersionNumber& version)
{
    QList<QSharedPointer<OzloFile>> found;
    QSqlQuery query(*Database::connection());
    if (!query.prepare(QStringLiteral("SELECT url, content FROM http_cache "
                                      "WHERE product_id = :product_id AND product_version = :product_version"))) {
        logSqlFailure(SOURCE_LOCATION, query, kReadContext);
        return found;
    }
    query.bindValue(QStringLiteral(":product_id"), productId);
    query.bindValue(QStringLiteral(":product_version"), version.toString());
    if (!query.exec()) {
        logSqlFailure(SOURCE_LOCATION, query, kReadContext);
        return found;
    }
    while (query.next()) {
        const QSharedPointer<OzloFile> stored =
            staleCopy(query.value(1).toByteArray(), QUrl(query.value(0).toString(), QUrl::TolerantMode));
        if (stored && stored->getId() == productId && stored->getVersion() == version)
            found.append(stored);
    }
    return found;
}

void OzloManager::clearHttpCache(const QString& productId)
{
    Database* database = Database::connection();
    QSqlQuery query(*database);
    if (!database->run(query, QStringLiteral("DELETE FROM http_cache WHERE product_id = :product_id"),
                       {{QStringLiteral(":product_id"), productId}}))
        logSqlFailure(SOURCE_LOCATION, query, QStringLiteral("Could not delete HTTP cache"));
}

void OzloManager::resetCache()
{
    QMutexLocker locker(&mutex);
    cache.clear();
}
