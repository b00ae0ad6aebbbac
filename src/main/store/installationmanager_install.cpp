// InstallationManager: what changes the product store. Installing a version,
// removing versions and cleaning the store; the layout and the lookups are
// in installationmanager.cpp.
#include "store/installationmanager.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QVariant>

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

// The digest that the Base64 text names; empty when the text is not
// Base64.
QByteArray namedDigest(const QString& sha256)
{
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        sha256.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok ? decoded.decoded : QByteArray();
}

// Whether the Base64 text names exactly this digest. A text that is not
// Base64, or decodes to another length, names no digest and never matches.
bool digestMatches(const QByteArray& digest, const QString& sha256)
{
    const QByteArray named = namedDigest(sha256);
    return named.size() == digest.size() && named == digest;
}

// Why the archive's digest is not the one its descriptor names: both
// values, what the descriptor's value must be, and what is wrong with a
// value that is no Base64 SHA-256 digest at all. Hexadecimal, the other
// common way of writing a digest, is recognised and named.
QString digestMismatch(const QString& archiveUrl, const QString& sha256, const QByteArray& digest)
{
    const QString expected = sha256.trimmed();
    QString text = QStringLiteral("Archive \"%1\" does not match its digest: the descriptor's sha256 is \"%2\", "
                                  "the archive's is \"%3\". The sha256 value is the SHA-256 digest of the archive "
                                  "in Base64.")
                       .arg(archiveUrl, expected, QString::fromLatin1(digest.toBase64()));
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    const QByteArray named = namedDigest(expected);
    if (hex.match(expected).hasMatch()) {
        const QByteArray hexDigest = QByteArray::fromHex(expected.toLatin1());
        text += QStringLiteral(" The descriptor's value is written in hexadecimal (\"%1\" in Base64)%2.")
                    .arg(QString::fromLatin1(hexDigest.toBase64()),
                         hexDigest == digest ? QStringLiteral("; as such it names the archive's digest")
                                             : QString());
    } else if (named.isEmpty()) {
        text += QStringLiteral(" The descriptor's value is not Base64.");
    } else if (named.size() != digest.size()) {
        text += QStringLiteral(" The descriptor's value decodes to %1 bytes, a SHA-256 digest has %2.")
                    .arg(named.size())
                    .arg(digest.size());
    }
    return text;
}

// An archive fetched over plain http without a digest could be replaced by
// anyone on the way; the signed descriptor vouches for nothing then.
bool needsDigest(const OzloFile::Archive& archive)
{
    return archive.getUrl().scheme() == QLatin1String("http") && archive.getSha256().trimmed().isEmpty();
}

QStringList subdirectories(const QString& path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
}

// Whether no process of the user runs from the version directory (or from
// what a removal or an installation left of one), works in it or has one of
// its files mapped or open.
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

using StoreLock = QSharedPointer<LockManager::Lock>;

// The store lock that the calling thread holds: an uninstallation inside a
// clean-up runs under the clean-up's lock.
thread_local QWeakPointer<LockManager::Lock> heldStoreLock;

// Clean-ups and uninstallations of every launcher process take turns: each
// works under an install lock on the products directory, and one that finds
// the lock taken waits, saying so, until it is free (a lock whose process
// died lapses). Two removals of the same files at once would make each
// other fail. Throws InterruptedException when cancelled while it waits.
Result<StoreLock> lockStore(const StepProgressCallback& progress)
{
    if (const StoreLock held = heldStoreLock.toStrongRef())
        return Result<StoreLock>::success(held);
    const QString productsDir = InstallationManager::getProductsDir();
    bool waiting = false;
    for (;;) {
        const Result<StoreLock> taken = LockManager::instance()->lockInstallLock(productsDir);
        if (taken.isError())
            return Result<StoreLock>::errorCausedBy(SOURCE_LOCATION,
                                                    QStringLiteral("Could not get the product store's lock"), taken);
        if (taken.value()) {
            heldStoreLock = taken.value();
            if (waiting)
                qInfo().noquote() << QStringLiteral("The other clean-up or uninstallation has ended");
            return taken;
        }
        if (!waiting) {
            waiting = true;
            qInfo().noquote() << QStringLiteral("Another launcher process cleans the product store or uninstalls "
                                                "a product; waiting until it has ended");
            progress(false, InstallationManager::tr("Čakanie na ukončenie iného odstraňovania súborov alebo "
                                                    "odinštalácie."),
                     -1);
        }
        checkInterrupted();
        QThread::msleep(250);
        checkInterrupted();
    }
}

// Marks the store as holding unfinished work for the next clean-up.
void markDirty()
{
    Database::connection()->putSettingsValue(kDirtyKey, QStringLiteral("true"));
}

} // namespace

QString InstallationManager::launcherAppId()
{
    return QStringLiteral(MOVANTA_LAUNCHER_APP_ID);
}

Result<QSharedPointer<OzloFile>> InstallationManager::reuseOrClear(const QString& id, const QVersionNumber& version,
                                                                   const QString& versionDir, const QString& publisher,
                                                                   bool* replace)
{
    *replace = false;
    const Result<QString> path = getOfflineDescriptorPath(id, version);
    if (path.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), path);
    const QString filePath = QFileInfo(path.value()).absoluteFilePath();

    {
        const DescriptorResult stored = readInstalledCopy(id, version, true);
        if (stored.isError())
            return stored;
        if (stored.value()) {
            const QString declared = stored.value()->getId();
            if (declared == id) {
                const Owner owner = ownerOf(*stored.value());
                if (owner.publisher == publisher && owner.verified)
                    return stored;
                if (owner.publisher == publisher) {
                    // Only its vendor says whose it is: installed again, and
                    // kept working until the new copy is complete. The
                    // cached copy would keep its own directory in use.
                    qInfo().noquote() << QStringLiteral("Product %1 %2 was installed without a record of its "
                                                        "publisher; it is installed again")
                                             .arg(id, version.toString());
                    installedCache.remove(filePath);
                    *replace = true;
                    return DescriptorResult::success(QSharedPointer<OzloFile>());
                }
                // Another publisher's copy is refused before this step; what
                // is here now was put here meanwhile.
                const Result<void> owned = checkProductPublisher(id, publisher);
                return DescriptorResult::errorCausedBy(
                    SOURCE_LOCATION,
                    QStringLiteral("Version directory \"%1\" holds a copy of product \"%2\" of publisher \"%3\"")
                        .arg(QDir::toNativeSeparators(versionDir), id, owner.publisher),
                    owned);
            }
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
        }
    }

    // Only a version directory without an offline descriptor is left: the
    // remains of an installation that never completed. Files that a process
    // still runs from are not deleted under it.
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

Result<void> InstallationManager::moveReplacedAside(const QString& id, const QVersionNumber& version,
                                                    const QString& movedPath, StepProgressCallback progress)
{
    const Result<QString> path = getOfflineDescriptorPath(id, version);
    if (path.isError())
        return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), path);
    const QString versionDir = getProductVersionDir(id, version);
    for (;;) {
        // A program that still runs from the copy keeps it, as a use lock does.
        if (versionDirectoryIsFree(versionDir)) {
            const Result<bool> moved = LockManager::instance()->moveDir(versionDir, movedPath);
            if (moved.isError())
                return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), moved);
            if (moved.value())
                return Result<void>::success();
        }
        progress(false, tr("Čakanie na ukončenie aplikácie, ktorá používa jej predchádzajúcu inštaláciu."), -1);
        QThread::sleep(1);
        checkInterrupted();
    }
}

Result<QSharedPointer<LockManager::Lock>> InstallationManager::lockProductId(const QString& id)
{
    for (;;) {
        const Result<QSharedPointer<LockManager::Lock>> taken =
            LockManager::instance()->lockInstallLock(getProductDir(id));
        if (taken.isError() || taken.value())
            return taken;
        QThread::msleep(200);
        checkInterrupted();
    }
}

Result<void> InstallationManager::placeVersion(const QString& id, const QVersionNumber& version,
                                               const QString& tempPath, const QString& versionDir,
                                               const QString& publisher, bool replace,
                                               QSharedPointer<LockManager::Lock>& installLock,
                                               StepProgressCallback progress)
{
    const Result<QSharedPointer<LockManager::Lock>> idLock = lockProductId(id);
    if (idLock.isError())
        return Result<void>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Could not get installation lock"), idLock);
    // Another launcher may have put another publisher's version of the id
    // into the store while this one downloaded.
    const Result<void> owned = checkProductPublisher(id, publisher);
    if (owned.isError())
        return owned;

    QString movedPath;
    if (replace && QFileInfo::exists(versionDir)) {
        QTemporaryDir reserved(versionDir + QStringLiteral(".XXXXXX.del"));
        reserved.setAutoRemove(false);
        if (!reserved.isValid())
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not create temporary directory: ")
                                                            + reserved.errorString());
        movedPath = reserved.path() + QStringLiteral(".del");
        // The version's install lock would keep its directory from being
        // moved; the id's lock keeps other installers out from here on.
        installLock.reset();
        const Result<void> moved = moveReplacedAside(id, version, movedPath, progress);
        // The reserved name only kept the moved name unique.
        QDir().rmdir(reserved.path());
        if (moved.isError())
            return moved;
    }
    // A repair of the lock file may have lost the id's lock meanwhile.
    const Result<void> held = LockManager::instance()->confirm(idLock.value(), checkInterrupted);
    if (held.isError())
        return held;
    if (!dirRename(QDir(tempPath), QDir(versionDir))) {
        if (!movedPath.isEmpty() && !dirRename(QDir(movedPath), QDir(versionDir)))
            qWarning().noquote() << QStringLiteral("Could not move \"%1\" back to \"%2\"").arg(movedPath, versionDir);
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could not rename temporary directory \"%1\".").arg(tempPath));
    }
    // What cannot be removed now, the clean-up removes later.
    if (!movedPath.isEmpty() && !removeTree(movedPath))
        qWarning().noquote() << QStringLiteral("Could not delete directory \"%1\"").arg(movedPath);
    return Result<void>::success();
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
    const QString publisher = descriptor->getPublisher();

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

    // Checked before anything is downloaded, and again right before the new
    // copy is moved into the store, each time under the id's lock.
    bool replace = false;
    {
        const Result<QSharedPointer<LockManager::Lock>> idLock = lockProductId(id);
        if (idLock.isError())
            return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Could not get installation lock"),
                                                   idLock);
        const Result<void> owned = checkProductPublisher(id, publisher);
        if (owned.isError())
            return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), owned);
        const DescriptorResult reused = reuseOrClear(id, version, versionDir, publisher, &replace);
        if (reused.isError() || reused.value())
            return reused;
    }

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
                SOURCE_LOCATION, QStringLiteral("Archive \"%1\" failed its digest check").arg(archiveUrl),
                UserMessage(tr("Súbor \"%1\" je poškodený.").arg(archiveUrl), QString()),
                Result<void>::error(SOURCE_LOCATION, digestMismatch(archiveUrl, archive.getSha256(), file.digest())));
        }
        file.close();
        if (fetched.isError()) {
            // A download that the user's cancel broke off ends as the
            // cancel, not as a failure to report.
            checkInterrupted();
            // The download's own text names the cause, and then the
            // connection is not to blame: a failure to store the archive
            // (the folder and the reason; the disk is to be looked at) or
            // a server too slow (which brings its own advice).
            const UserMessage cause = fetched.userMessage();
            if (!cause.text.isEmpty() && cause.advice.isEmpty())
                return DescriptorResult::errorCausedBy(
                    SOURCE_LOCATION, QStringLiteral("Could not store archive \"%1\"").arg(archiveUrl),
                    UserMessage(QString(), tr("Skontrolujte miesto na disku.")), fetched);
            if (!cause.text.isEmpty())
                return DescriptorResult::errorCausedBy(
                    SOURCE_LOCATION, QStringLiteral("Could not fetch archive \"%1\"").arg(archiveUrl), fetched);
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
        if (extracted.isError()) {
            // The extractor's own text, where it has one, says what failed
            // (a full disk, a name too long for this system) and may bring
            // its own advice.
            const UserMessage cause = extracted.effectiveUserMessage();
            QString text = tr("Nepodarilo sa rozbaliť archív \"%1\"").arg(archiveUrl);
            if (!isBlank(cause.text))
                text += QLatin1Char('\n') + cause.text;
            return DescriptorResult::errorCausedBy(
                SOURCE_LOCATION, QString(),
                UserMessage(text, cause.advice.isEmpty() ? tr("Skontrolujte miesto na disku.") : cause.advice),
                extracted);
        }
        // The file goes here, before the next archive's turn.
    }

    checkInterrupted();

    const bool selfUpdating = id == launcherAppId();
    const QString fileName = dirName.value() + QStringLiteral(".xml");
    DescriptorResult result = DescriptorResult::success(QSharedPointer<OzloFile>());
    if (!selfUpdating) {
        // A copy that replaces another is locked where it is written: in
        // the version's place, its use lock would keep the copy it replaces
        // from being moved aside.
        result = descriptor->convertAndSaveOfflineFile(QDir(tempPath).filePath(fileName),
                                                       QDir(replace ? tempPath : versionDir).filePath(fileName));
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
        const Result<void> placed =
            placeVersion(id, version, tempPath, versionDir, publisher, replace, installLock, progress);
        if (placed.isError())
            return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), placed);
        tempDir.setAutoRemove(false);
        if (replace) {
            result = loadStoredDescriptor(id, version);
            if (result.isOk() && !result.value())
                return DescriptorResult::error(SOURCE_LOCATION,
                                               QStringLiteral("Installed copy in \"%1\" is gone").arg(versionDir));
            if (result.isError())
                return result;
        }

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
    // A refused id names no directory of its own, and without a version the
    // version directory would be the whole product directory.
    const Result<QString> dirName = productDirName(id);
    if (dirName.isError())
        return Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), dirName);
    if (version.segmentCount() == 0)
        return Result<bool>::error(SOURCE_LOCATION, QStringLiteral("No version of product \"%1\" to uninstall").arg(id));

    const Result<StoreLock> storeLock = lockStore(progress);
    if (storeLock.isError())
        return Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), storeLock);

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

    const Result<void> held = LockManager::instance()->confirm(storeLock.value(), checkInterrupted);
    const Result<bool> moved = held.isError() ? Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), held)
                                              : LockManager::instance()->moveDir(versionDir, movedPath);
    // The reserved name only kept the moved name unique.
    QDir().rmdir(reservedPath);
    if (moved.isError() || !moved.value())
        return moved;

    // Moved away, the version is no longer installed: what pointed to it
    // goes now, whether or not its files can be deleted at once.
    if (version == newest) {
        DesktopIntegrationManager integration;
        const Result<void> removed = integration.uninstall(id);
        if (removed.isError())
            qWarning().noquote() << removed.trace();
    }
    if (getLatestInstalledVersion(id).segmentCount() == 0)
        OzloManager::instance()->clearHttpCache(id);

    // What a cancel or a failure leaves of the files, the next clean-up
    // removes.
    Result<void> deleted = Result<void>::success();
    try {
        deleted = removeTreeCancellable(movedPath);
    } catch (const InterruptedException&) {
        markDirty();
        throw;
    }
    if (deleted.isError()) {
        markDirty();
        return Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(),
                                           UserMessage(QStringLiteral("Could delete directory \"") + reservedPath
                                                           + QStringLiteral("\""),
                                                       QString()),
                                           deleted);
    }
    return Result<bool>::success(true);
}

int InstallationManager::uninstallProducts(StepProgressCallback progress)
{
    StoreLock storeLock;
    try {
        const Result<StoreLock> taken = lockStore(progress);
        if (taken.isError()) {
            qWarning().noquote() << taken.trace();
            return 0;
        }
        storeLock = taken.value();
    } catch (const InterruptedException&) {
        return -1;
    }
    // Until the clean-up at the end has run, the store counts as unfinished
    // business: a cancel leaves it to the next clean-up.
    markDirty();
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
        Result<bool> removed = Result<bool>::success(false);
        try {
            removed = uninstallProductByIdAndVersion(name, version, progress);
        } catch (const InterruptedException&) {
            return -1;
        }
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
    const Result<StoreLock> storeLock = lockStore(progress);
    if (storeLock.isError()) {
        qWarning().noquote() << storeLock.trace();
        markDirty();
        return false;
    }
    // Marked before anything is removed: a clean-up that is cancelled or cut
    // off is finished by the next one.
    markDirty();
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
    checkInterrupted();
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
    // Leftovers are what the store itself makes inside a product directory.
    // The products directory holds product directories only, whatever their
    // names: an id may end in ".del" or ".tmp" as well.
    const QDir productsDir(getProductsDir());
    for (const QString& name : subdirectories(productsDir.path())) {
        const QDir productDir(productsDir.filePath(name));
        // Files too: an installation's archive file lies beside its
        // temporary directory.
        const QStringList entries = productDir.entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString& entry : entries) {
            const QString path = productDir.filePath(entry);
            if (!isStaleTempEntry(path, now))
                continue;
            // A product may still run from a version that was moved away
            // while its launcher was gone.
            if (!versionDirectoryIsFree(path)) {
                ok = false;
                continue;
            }
            const Result<void> removed = removeTreeCancellable(path);
            if (removed.isError()) {
                ok = false;
                qWarning().noquote() << removed.trace();
            }
        }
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
