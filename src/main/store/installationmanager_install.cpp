// InstallationManager: what changes the product store. Installing a version,
// removing versions and cleaning the store; the layout and the lookups are
// in installationmanager.cpp.
#include "store/installationmanager.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QVariant>

#include <memory>

#include "store/archiveextractor.h"
#include "data/database.h"
#include "store/desktopintegrationmanager.h"
#include "store/storefolder.h"
#include "network/downloadmanager.h"
#include "data/lockmanager.h"
#include "descriptor/ozlomanager.h"
#include "platform/processusage.h"
#include "utils/fileerror.h"
#include "utils/utils.h"
#include "descriptor/xml/xmldocument.h"

namespace {

using DescriptorResult = Result<QSharedPointer<OzloFile>>;

const QString kDirtyKey = QStringLiteral("dirty");

// The archive file of an installation. Its SHA-256 digest is computed from
// the bytes as they are written, so the file is not read a second time.
class ArchiveFile : public QTemporaryFile
{
public:
    explicit ArchiveFile(const QString& templateName)
        : QTemporaryFile(templateName)
    {
    }

    QByteArray digest() const { return hash.result(); }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        const qint64 written = QTemporaryFile::writeData(data, length);
        if (written > 0)
            hash.addData(QByteArrayView(data, written));
        return written;
    }

private:
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

// Whether the Base64 text names exactly this digest. A text that is not
// Base64, or decodes to another length, names no digest and never matches.
bool digestMatches(const QByteArray& digest, const QString& sha256)
{
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        sha256.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok && decoded.decoded.size() == digest.size()
        && decoded.decoded == digest;
}

// An archive fetched over plain http without a digest could be replaced by
// anyone on the way; the signed descriptor vouches for nothing then.
bool needsDigest(const OzloFile::Archive& archive)
{
    return archive.getUrl().scheme() == QLatin1String("http") && archive.getSha256().trimmed().isEmpty();
}

// Whether the file reads as an XML document with a document element. An
// offline descriptor that does not is the remains of a write that never
// completed: its version directory is broken.
bool readsAsXml(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    const Result<XmlDocument*> parsed = XmlDocument::newInstance(data);
    if (parsed.isError())
        return false;
    const std::unique_ptr<XmlDocument> document(parsed.value());
    return document && document->getDocumentElement().isValid();
}

QStringList subdirectories(const QString& path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
}

// Whether no process of the user runs from the version directory, works in
// it or has one of its files mapped.
bool versionDirectoryIsFree(const QString& versionDir)
{
    const platform::ProcessUse use = platform::findProcessUsing(versionDir);
    if (use.pid == 0)
        return true;
    qInfo().noquote() << QStringLiteral("Version directory \"%1\" is in use by process %2 (\"%3\")")
                             .arg(QDir::toNativeSeparators(versionDir))
                             .arg(use.pid)
                             .arg(QDir::toNativeSeparators(use.path));
    return false;
}

} // namespace

QString InstallationManager::launcherAppId()
{
    return QStringLiteral(MOVANTA_LAUNCHER_APP_ID);
}

Result<QSharedPointer<OzloFile>> InstallationManager::reuseOrClear(const QString& id, const QVersionNumber& version,
                                                                   const QString& versionDir, const QByteArray& signer)
{
    const Result<QString> path = getOfflineDescriptorPath(id, version);
    if (path.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), path);
    const QString filePath = QFileInfo(path.value()).absoluteFilePath();

    {
        const DescriptorResult stored = loadStoredDescriptor(id, version);
        if (stored.isOk() && stored.value()) {
            const QString declared = stored.value()->getId();
            const QByteArray recorded = stored.value()->getSignerFingerprint();
            if (declared == id && !recorded.isEmpty() && recorded == signer)
                return stored;
            // A copy of another signer is refused before this step and one
            // without a recorded signer moved away; what is here now was put
            // here meanwhile and is not this signer's.
            if (declared == id)
                return DescriptorResult::error(
                    SOURCE_LOCATION,
                    QStringLiteral("Version directory \"%1\" holds a copy of product \"%2\" signed by \"%3\"")
                        .arg(QDir::toNativeSeparators(versionDir), id, QString::fromLatin1(recorded)),
                    UserMessage(tr("Produkt \"%1\" sa nedá nainštalovať, lebo jeho nainštalované verzie podpísal "
                                   "iný vydavateľ.")
                                    .arg(id),
                                QString()));
            // Another product whose id differs only in the characters that
            // directory names drop: a complete installation, perhaps in use.
            if (!declared.isEmpty())
                return DescriptorResult::error(
                    SOURCE_LOCATION,
                    QStringLiteral("Version directory \"%1\" holds product \"%2\"")
                        .arg(QDir::toNativeSeparators(versionDir), declared),
                    UserMessage(tr("Produkt \"%1\" sa nedá nainštalovať, lebo jeho adresár patrí produktu \"%2\".")
                                    .arg(id, declared),
                                QString()));
            installedCache.remove(filePath);
        } else if (stored.isError() && readsAsXml(filePath)) {
            // The copy is there and whole; what failed was reading it (the
            // lock database, say). Its version may be complete and in use.
            return DescriptorResult::errorCausedBy(
                SOURCE_LOCATION,
                QStringLiteral("Could not read installed product in \"%1\"").arg(QDir::toNativeSeparators(versionDir)),
                stored);
        }
    }

    // Only a version directory without a readable offline descriptor is
    // left: the remains of an installation that never completed. Files that
    // a process still runs from are not deleted under it.
    if (QFileInfo::exists(versionDir) && !versionDirectoryIsFree(versionDir))
        return DescriptorResult::error(
            SOURCE_LOCATION,
            QStringLiteral("Version directory \"%1\" is in use").arg(QDir::toNativeSeparators(versionDir)));
    if (QFileInfo::exists(versionDir) && !removeTree(versionDir))
        return DescriptorResult::error(SOURCE_LOCATION, QStringLiteral("Could delete directory \"")
                                                            + QFileInfo(versionDir).absoluteFilePath()
                                                            + QStringLiteral("\""));
    return DescriptorResult::success(QSharedPointer<OzloFile>());
}

Result<void> InstallationManager::removeUnrecorded(const QString& id, const QVersionNumber& version,
                                                   StepProgressCallback progress)
{
    const Result<QString> path = getOfflineDescriptorPath(id, version);
    if (path.isError())
        return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), path);
    const QString filePath = QFileInfo(path.value()).absoluteFilePath();
    const QString versionDir = getProductVersionDir(id, version);

    for (;;) {
        {
            const DescriptorResult stored = loadStoredDescriptor(id, version);
            if (stored.isError() || !stored.value() || stored.value()->getId() != id
                || !stored.value()->getSignerFingerprint().isEmpty())
                return Result<void>::success();
            // The cached copy would keep its own directory in use.
            installedCache.remove(filePath);
        }

        // A program that still runs from the copy keeps it, as a use lock does.
        if (versionDirectoryIsFree(versionDir)) {
            QTemporaryDir reserved(versionDir + QStringLiteral(".XXXXXX.del"));
            reserved.setAutoRemove(false);
            if (!reserved.isValid())
                return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not create temporary directory: ")
                                                                + reserved.errorString());
            const QString movedPath = reserved.path() + QStringLiteral(".del");
            const Result<bool> moved = LockManager::instance()->moveDir(versionDir, movedPath);
            QDir().rmdir(reserved.path());
            if (moved.isError())
                return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), moved);
            if (moved.value()) {
                qInfo().noquote() << QStringLiteral("Product %1 %2 was installed without a recorded signer; "
                                                    "it is installed again")
                                         .arg(id, version.toString());
                // What cannot be removed now, the clean-up removes later.
                if (!removeTree(movedPath))
                    qWarning().noquote() << QStringLiteral("Could not delete directory \"%1\"").arg(movedPath);
                return Result<void>::success();
            }
        }
        progress(false, tr("Čakanie na ukončenie aplikácie, ktorá používa jej predchádzajúcu inštaláciu."), -1);
        QThread::sleep(1);
        checkInterrupted();
    }
}

Result<QSharedPointer<OzloFile>> InstallationManager::installProduct(
    QSharedPointer<OzloFile> descriptor, StepProgressCallback progress,
    std::function<Result<void>(QString, StepProgressCallback)> selfUpdate)
{
    checkInterrupted();
    progress(true, tr("Prebieha inštalácia produktu %1...").arg(descriptor->getName()), -2);
    progress(false, tr("Čakanie na ukončenie inej inštalácie."), -1);

    const QString id = descriptor->getId();
    const QVersionNumber version = descriptor->getVersion();
    const UserMessage corrupted(tr("Súbor \"%1\" je poškodený.").arg(descriptor->getUrl().toString()), QString());
    const Result<QString> dirName = productDirName(id);
    if (dirName.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), corrupted, dirName);
    // Without a version the version directory would be the product
    // directory itself, with every installed version in it.
    if (version.segmentCount() == 0)
        return DescriptorResult::error(SOURCE_LOCATION,
                                       QStringLiteral("Product \"%1\" has no version to install").arg(id), corrupted);
    const QList<OzloFile::Archive> archives = descriptor->getArchives();
    for (const OzloFile::Archive& archive : archives) {
        if (needsDigest(archive))
            return DescriptorResult::error(
                SOURCE_LOCATION,
                QStringLiteral("Archive \"%1\" has no sha256 digest and is fetched over plain http")
                    .arg(archive.getUrl().toString()),
                UserMessage(tr("Archív \"%1\" sa nedá bezpečne stiahnuť, lebo nemá kontrolný súčet.")
                                .arg(archive.getUrl().toString()),
                            QString()));
    }

    const QString versionDir = getProductVersionDir(id, version);
    const QByteArray signer = descriptor->getSignerFingerprint();

    const Result<void> unrecorded = removeUnrecorded(id, version, progress);
    if (unrecorded.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), unrecorded);

    QSharedPointer<LockManager::Lock> installLock;
    for (;;) {
        const Result<QSharedPointer<LockManager::Lock>> taken = LockManager::instance()->lockInstallLock(versionDir);
        if (taken.isError())
            return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Could not get installation lock"),
                                                   taken);
        installLock = taken.value();
        if (installLock)
            break;
        QThread::sleep(1);
        checkInterrupted();
    }

    progress(false, tr("Príprava inštalácie."), -1);

    const Result<void> owned = checkProductSigner(id, signer);
    if (owned.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), owned);

    const DescriptorResult reused = reuseOrClear(id, version, versionDir, signer);
    if (reused.isError() || reused.value())
        return reused;

    for (const QString& folder : {getProductsDir(), getProductDir(id)}) {
        const Result<void> made = StoreFolder::make(folder);
        if (made.isError())
            return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), made);
    }
    // Made owner-only whatever the umask, as every temporary directory is.
    QTemporaryDir tempDir(versionDir + QStringLiteral(".XXXXXX.tmp"));
    if (!tempDir.isValid())
        return DescriptorResult::error(SOURCE_LOCATION,
                                       QStringLiteral("Could not create temporary directory: ") + tempDir.errorString());
    const QString tempPath = QFileInfo(tempDir.path()).absoluteFilePath();

    for (const OzloFile::Archive& archive : archives) {
        checkInterrupted();
        const QString archiveUrl = archive.getUrl().toString();

        ArchiveFile file(tempPath);
        if (!file.open()) {
            const FileError error = FileError::fromFile(file, QString(), UserMessage());
            return DescriptorResult::errorCausedBy(
                SOURCE_LOCATION, QStringLiteral("Could no create temporary file: ") + file.errorString(),
                Result<void>::error(SOURCE_LOCATION, error));
        }

        progress(false, tr("Sťahovanie archívu \"%1\".").arg(archiveUrl), 0);
        // A server that trickles bytes ends as stalled, a body that the disk
        // cannot take stops before the disk is full, and a cancel breaks the
        // transfer off at once.
        DownloadManager::Options options;
        options.lowSpeedLimit = true;
        options.diskFolder = QFileInfo(file.fileName()).absolutePath();
        options.cancellable = true;
        const Result<HeaderList> downloaded = DownloadManager::instance()->get(
            QNetworkRequest(archive.getUrl()), &file,
            [progress](QUuid, QString, DownloadManager::State, double percent) {
                progress(false, QString(), static_cast<int>(percent));
            },
            options);
        // Bytes that never reached the file count as a failed download.
        const Result<HeaderList> fetched =
            downloaded.isError() || file.flush()
                ? downloaded
                : Result<HeaderList>::error(SOURCE_LOCATION, FileError::fromFile(file, QString(), UserMessage()));
        if (fetched.isOk() && !archive.getSha256().isEmpty() && !digestMatches(file.digest(), archive.getSha256())) {
            file.close();
            return DescriptorResult::errorCausedBy(
                SOURCE_LOCATION, QString(), UserMessage(tr("Súbor \"%1\" je poškodený.").arg(archiveUrl), QString()),
                fetched);
        }
        file.close();
        if (fetched.isError()) {
            // A download that the user's cancel broke off ends as the
            // cancel, not as a failure to report.
            checkInterrupted();
            // Only a failure to store the archive carries a user text: it
            // names the folder and the reason, and the network is not to
            // blame.
            if (!fetched.userMessage().text.isEmpty())
                return DescriptorResult::errorCausedBy(
                    SOURCE_LOCATION, QStringLiteral("Could not store archive \"%1\"").arg(archiveUrl),
                    UserMessage(QString(), tr("Skontrolujte miesto na disku.")), fetched);
            return DescriptorResult::errorCausedBy(
                SOURCE_LOCATION, QString(),
                UserMessage(tr("Nepodarilo sa otvoriť súbor \"%1\".").arg(archiveUrl),
                            tr("Skontrolujte svoje pripojenie na internet, prípadne proxy nastavenia v nastaveniach "
                               "aplikácie\nMovanta 2 v časti Sieťové nastavenia, alebo skontrolujte miesto na disku.")),
                fetched);
        }

        checkInterrupted();
        progress(false, tr("Rozbaľovanie archívu \"%1\".").arg(archiveUrl), -1);
        ArchiveExtractor extractor(file.fileName());
        const Result<void> extracted = extractor.extractAll(QDir(tempPath));
        if (extracted.isError())
            return DescriptorResult::errorCausedBy(
                SOURCE_LOCATION, QString(),
                UserMessage(tr("Nepodarilo sa rozbaliť archív \"%1\"").arg(archiveUrl), tr("Skontrolujte miesto na disku.")),
                extracted);
        // The file goes here, before the next archive's turn.
    }

    checkInterrupted();

    const bool selfUpdating = id == launcherAppId();
    const QString fileName = dirName.value() + QStringLiteral(".xml");
    DescriptorResult result = DescriptorResult::success(QSharedPointer<OzloFile>());
    if (!selfUpdating) {
        result = descriptor->convertAndSaveOfflineFile(QDir(tempPath).filePath(fileName),
                                                       QDir(versionDir).filePath(fileName));
        if (result.isError())
            return result;
    }
    const Result<void> closed = StoreFolder::close(tempPath);
    if (closed.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), closed);
    // One flush for everything the archives and the descriptor left in the
    // temporary directory: only complete versions may appear under the
    // version's name, and the installer runs from complete files.
    const Result<void> synced = syncToDisk(tempPath);
    if (synced.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), synced);

    if (selfUpdating) {
        const Result<void> updated = selfUpdate(tempPath, progress);
        if (updated.isError())
            return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), updated);
    } else {
        if (!dirRename(QDir(tempPath), QDir(versionDir)))
            return DescriptorResult::error(
                SOURCE_LOCATION, QStringLiteral("Could not rename temporary directory \"%1\".").arg(tempPath));
        tempDir.setAutoRemove(false);

        const QVersionNumber latest = getLatestInstalledVersion(id);
        if (latest.segmentCount() == 0 || QVersionNumber::compare(version, latest) >= 0) {
            DesktopIntegrationManager integration;
            const Result<void> removed = integration.uninstall(id);
            if (removed.isError())
                qWarning().noquote() << removed.trace();
            const Result<void> installed = integration.install(result.value());
            if (installed.isError())
                qWarning().noquote() << installed.trace();
        }
        selfUpdate(QFileInfo(versionDir).absoluteFilePath(), progress);
    }

    progress(false, QStringLiteral(""), 100);
    progress(true, tr("Inštalácia produktu úspešne ukončená."), -2);
    return result;
}

Result<bool> InstallationManager::uninstallProductByIdAndVersion(const QString& id, const QVersionNumber& version,
                                                                StepProgressCallback progress)
{
    Q_UNUSED(progress);
    // A refused id names no directory of its own, and without a version the
    // version directory would be the whole product directory.
    const Result<QString> dirName = productDirName(id);
    if (dirName.isError())
        return Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), dirName);
    if (version.segmentCount() == 0)
        return Result<bool>::error(SOURCE_LOCATION, QStringLiteral("No version of product \"%1\" to uninstall").arg(id));

    const QVersionNumber newest = getLatestInstalledVersion(id);
    const QString versionDir = getProductVersionDir(id, version);

    // A product whose launcher has died holds no use lock, yet it may still
    // run from its version directory, whose files must then stay.
    if (!versionDirectoryIsFree(versionDir))
        return Result<bool>::success(false);

    QTemporaryDir reserved(versionDir + QStringLiteral(".XXXXXX.del"));
    reserved.setAutoRemove(false);
    if (!reserved.isValid())
        return Result<bool>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could bot create temporary directory: ") + reserved.errorString());
    const QString reservedPath = reserved.path();
    const QString movedPath = reservedPath + QStringLiteral(".del");

    const Result<bool> moved = LockManager::instance()->moveDir(versionDir, movedPath);
    // The reserved name only kept the moved name unique.
    QDir().rmdir(reservedPath);
    if (moved.isError() || !moved.value())
        return moved;

    if (!removeTree(movedPath))
        return Result<bool>::error(SOURCE_LOCATION, QString(),
                                   UserMessage(QStringLiteral("Could delete directory \"") + reservedPath
                                                   + QStringLiteral("\""),
                                               QString()));

    if (version == newest) {
        DesktopIntegrationManager integration;
        const Result<void> removed = integration.uninstall(id);
        if (removed.isError())
            qWarning().noquote() << removed.trace();
    }
    if (getLatestInstalledVersion(id).segmentCount() == 0)
        OzloManager::instance()->clearHttpCache(id);
    return Result<bool>::success(true);
}

int InstallationManager::uninstallProducts(StepProgressCallback progress)
{
    // Until the clean-up at the end has run, the store counts as unfinished
    // business: a cancel leaves it to the next clean-up.
    Database::connection()->putSettingsValue(kDirtyKey, QStringLiteral("true"));
    int code = 1;
    const QString productsDir = getProductsDir();
    QList<QPair<QString, QVersionNumber>> pairs;
    for (const QString& name : subdirectories(productsDir)) {
        for (const QVersionNumber& version : getInstalledVersions(QDir(productsDir).filePath(name)))
            pairs.append({name, version});
    }
    const int n = pairs.size();
    for (int i = 0; i < n; ++i) {
        if (QThread::currentThread()->isInterruptionRequested())
            return -1;
        progress(false, QString(), -1);
        progress(true, tr("Prebieha odinštalácia produktov..."), 100 * i / (n + 1));
        const auto& [name, version] = pairs.at(i);
        const Result<bool> removed = uninstallProductByIdAndVersion(name, version, progress);
        if (removed.isError()) {
            qWarning().noquote() << removed.trace();
            code = 0;
        } else if (!removed.value()) {
            qWarning().noquote() << QStringLiteral("Product %1 %2 was not uninstalled").arg(name, version.toString());
            code = 0;
        }
    }
    progress(true, QString(), 100 * n / (n + 1));
    clean(progress);
    progress(false, QStringLiteral(""), 100);
    return code;
}

bool InstallationManager::clean(StepProgressCallback progress)
{
    progress(true, tr("Prebieha odstraňovanie nepotrebných súborov..."), -2);
    // Marked before anything is removed: a clean-up that is cancelled or cut
    // off is finished by the next one.
    Database::connection()->putSettingsValue(kDirtyKey, QStringLiteral("true"));
    bool ok = true;
    const QString removingProducts = tr("Odstraňovanie nepoužívaných produktov...");
    progress(false, removingProducts, 0);

    const QStringList names = getProductIds(false);
    checkInterrupted();
    const int n = names.size();
    for (int i = 0; i < n; ++i) {
        progress(false, removingProducts, (100 / n) * i);
        if (!cleanProductById(names.at(i), progress)) {
            ok = false;
            qWarning().noquote() << QStringLiteral("cleanProductById ") + names.at(i);
        }
        checkInterrupted();
    }

    progress(false, tr("Odstraňovanie dočasných súborov..."), -1);
    if (!cleanTemp(progress)) {
        ok = false;
        qWarning().noquote() << QStringLiteral("cleanTemp");
    }
    progress(false, tr("Odstraňovanie neplatných odkazov na aplikácie..."), -1);
    if (!cleanDesktopIntegrations(progress)) {
        ok = false;
        qWarning().noquote() << QStringLiteral("cleanDesktopIntegrations");
    }

    Database::connection()->putSettingsValue(kDirtyKey, ok ? QStringLiteral("false") : QStringLiteral("true"));
    return ok;
}

void InstallationManager::cleanIfDirty(StepProgressCallback progress)
{
    if (QVariant(Database::connection()->getSettingsValue(kDirtyKey)).toBool())
        clean(progress);
}

bool InstallationManager::cleanProductById(const QString& id, StepProgressCallback progress)
{
    const QString productDir = getProductDir(id);
    if (productDir.isEmpty())
        return false;
    bool ok = true;
    QList<QVersionNumber> candidates = getInstalledVersions(QFileInfo(productDir).absoluteFilePath());

    QVersionNumber newest;
    for (const QVersionNumber& version : std::as_const(candidates)) {
        if (QVersionNumber::compare(version, newest) > 0)
            newest = version;
    }
    // Every directory of the newest version: "01.2" lists as 1.2 too, and
    // removing 1.2 for it would remove the newest version.
    candidates.removeAll(newest);

    const Result<QList<QVersionNumber>> cached = OzloManager::instance()->getVersionsFromHttpCacheByProductId(id);
    if (cached.isOk()) {
        for (const QVersionNumber& version : cached.value())
            candidates.removeAll(version);
    }

    for (const QVersionNumber& version : std::as_const(candidates)) {
        const Result<bool> removed = uninstallProductByIdAndVersion(id, version, progress);
        if (removed.isError() || !removed.value())
            ok = false;
    }

    if (QDir(productDir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        QDir().rmdir(productDir);
    return ok;
}

bool InstallationManager::cleanTemp(StepProgressCallback progress, const QDateTime& now)
{
    Q_UNUSED(progress);
    bool ok = true;
    const QDir productsDir(getProductsDir());
    const auto removeStale = [&ok, &now](const QString& path) {
        if (!isStaleTempEntry(path, now))
            return false;
        if (!removeTree(path))
            ok = false;
        return true;
    };
    for (const QString& name : subdirectories(productsDir.path())) {
        const QString path = productsDir.filePath(name);
        if (removeStale(path))
            continue;
        // Files too: an installation's archive file lies beside its
        // temporary directory.
        const QStringList entries =
            QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString& entry : entries)
            removeStale(QDir(path).filePath(entry));
    }
    return ok;
}

bool InstallationManager::cleanDesktopIntegrations(StepProgressCallback progress)
{
    // Links name their product by its directory; class identifiers are made
    // from product ids, which may hold characters that directory names drop.
    // A directory's own name stays among the ids, so a product whose copy
    // cannot be read now keeps its registrations.
    QSet<QString> directories;
    QSet<QString> ids;
    for (const QString& name : getProductIds(true)) {
        directories.insert(name);
        ids.insert(name);
        for (const QVersionNumber& version : getInstalledVersions(getProductDir(name))) {
            const Result<QString> path = getOfflineDescriptorPath(name, version);
            if (path.isError() || !QFileInfo::exists(path.value()))
                continue;
            const DescriptorResult loaded = OzloFile::loadOfflineFromFile(path.value(), false);
            if (loaded.isOk() && loaded.value() && !loaded.value()->getId().isEmpty())
                ids.insert(loaded.value()->getId());
        }
    }
    DesktopIntegrationManager integration;
    return integration.cleanup(directories, ids, progress);
}
