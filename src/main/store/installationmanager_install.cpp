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

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "store/archiveextractor.h"
#include "data/database.h"
#include "store/desktopintegrationmanager.h"
#include "store/storefolder.h"
#include "utils/datafolder.h"
#include "utils/logger.h"
#include "network/downloadmanager.h"
#include "data/lockmanager.h"
#include "descriptor/ozlomanager.h"
#include "platform/folderclaim.h"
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

// Repeats `attempt` until it gives a value (a lock, true) or fails, pausing
// `pause` between attempts; `onPause` runs before each pause, to say what is
// waited for. Each pause is a checkpoint: InterruptedException is thrown
// when the thread is asked to stop.
template <typename T>
Result<T> retryUntilDone(const std::function<Result<T>()>& attempt, std::chrono::milliseconds pause,
                         const std::function<void()>& onPause = {})
{
    for (;;) {
        Result<T> result = attempt();
        if (result.isError() || result.value())
            return result;
        if (onPause)
            onPause();
        checkInterrupted();
        QThread::msleep(static_cast<unsigned long>(pause.count()));
        checkInterrupted();
    }
}

// The names an installation gives its work beside the version directory
// "<version>": its new copy "<version>.XXXXXX.tmp", and the copy that the
// new one replaces, moved aside as "<version>.XXXXXX.del.del" (the name
// without the last ".del" is only reserved, to keep it unique). An
// uninstallation moves a version aside in the same way. Which of them the
// clean-up removes is isStaleTempEntry's rule.
const QString kNewCopySuffix = QStringLiteral(".tmp");
const QString kReservedSuffix = QStringLiteral(".del");
const QString kAsideSuffix = QStringLiteral(".del.del");
// QTemporaryDir's "XXXXXX".
constexpr qsizetype kRandomLength = 6;

QString newCopyTemplate(const QString& versionDir)
{
    return versionDir + QStringLiteral(".XXXXXX") + kNewCopySuffix;
}

QString reservedTemplate(const QString& versionDir)
{
    return versionDir + QStringLiteral(".XXXXXX") + kReservedSuffix;
}

QString asidePath(const QString& reservedPath)
{
    return reservedPath + kReservedSuffix;
}

// How often an installation makes a new copy when a clean-up of another
// process took the one before.
constexpr int kClaimAttempts = 3;

enum class Leftover { None, NewCopy, Aside };

// Which of those names an entry of a product directory has, with the
// version it belongs to in *version.
Leftover leftoverOf(const QString& name, QString* version)
{
    Leftover kind = Leftover::None;
    qsizetype end = 0;
    if (name.endsWith(kAsideSuffix)) {
        kind = Leftover::Aside;
        end = name.size() - kAsideSuffix.size();
    } else if (name.endsWith(kNewCopySuffix)) {
        kind = Leftover::NewCopy;
        end = name.size() - kNewCopySuffix.size();
    } else {
        return Leftover::None;
    }
    const qsizetype dot = end - kRandomLength - 1;
    if (dot <= 0 || name.at(dot) != QLatin1Char('.'))
        return Leftover::None;
    for (const QChar c : QStringView(name).mid(dot + 1, kRandomLength)) {
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return Leftover::None;
    }
    *version = name.left(dot);
    // Version directories are named as QVersionNumber writes the version.
    QVersionNumber parsed;
    if (!InstallationManager::parseVersionDirName(*version, &parsed) || parsed.toString() != *version)
        return Leftover::None;
    return kind;
}

// The new copies ("<version>.XXXXXX.tmp") of the version in the product
// directory that a live process still writes: an installation claims its
// copy while it works (platform::FolderClaim), and the claim lapses with
// the process. Such a copy is never taken for one that was left behind.
QStringList liveNewCopies(const QString& productDir, const QString& version)
{
    QStringList live;
    const QDir dir(productDir);
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QString named;
        if (leftoverOf(entry, &named) == Leftover::NewCopy && named == version
            && platform::FolderClaim::isClaimed(dir.filePath(entry)))
            live.append(entry);
    }
    return live;
}

// What the clean-up may do with an entry of a product directory that an
// installation made: a new copy ("<version>.XXXXXX.tmp") or the archive file
// beside one ("<version>.XXXXXX.tmp.YYYYYY"). Both belong to the process
// that claims the new copy (platform::FolderClaim) for as long as it lives;
// once nobody claims it, its installation has ended without it, whatever
// its age.
enum class InstallWork { None, Live, Lapsed };

// The new copy's name for the name of its archive file (QTemporaryFile's
// ".XXXXXX" after it); empty for other names.
QString copyOfArchive(const QString& name)
{
    const qsizetype dot = name.size() - kRandomLength - 1;
    if (dot <= 0 || name.at(dot) != QLatin1Char('.'))
        return QString();
    for (const QChar c : QStringView(name).mid(dot + 1)) {
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return QString();
    }
    return name.left(dot);
}

InstallWork installWorkOf(const QDir& productDir, const QString& entry)
{
    const QFileInfo info(productDir.filePath(entry));
    const QString copy = info.isSymLink() ? QString() : info.isDir() ? entry : info.isFile() ? copyOfArchive(entry) : QString();
    QString version;
    if (copy.isEmpty() || leftoverOf(copy, &version) != Leftover::NewCopy)
        return InstallWork::None;
    return platform::FolderClaim::isClaimed(productDir.filePath(copy)) ? InstallWork::Live : InstallWork::Lapsed;
}

// A copy of a version that an installation left beside the version
// directory, complete.
struct LeftCopy
{
    QString path;
    QString id;
    QString owner;
};

// The copy in the entry of the product directory when it is complete: it
// holds its offline descriptor, for this product and version, which an
// installation writes after its last archive is unpacked, and no archive
// file of the installation ("<entry>.XXXXXX", there while an archive
// downloads or unpacks) lies beside it. What a folder that others can
// change holds never counts.
std::optional<LeftCopy> completeLeftCopy(InstallationManager& manager, const QString& productDir,
                                         const QString& entry, const QString& dirName,
                                         const QVersionNumber& version)
{
    const QString path = QDir(productDir).filePath(entry);
    const QStringList archives = QDir(productDir).entryList({entry + QStringLiteral(".*")},
                                                            QDir::Files | QDir::Hidden | QDir::System);
    if (!archives.isEmpty()) {
        qInfo().noquote() << QStringLiteral("\"%1\" is not complete: the archive file \"%2\" lies beside it")
                                 .arg(QDir::toNativeSeparators(path), archives.first());
        return std::nullopt;
    }
    const QString descriptor = QDir(path).filePath(dirName + QStringLiteral(".xml"));
    // Its folders and the descriptor, which the launcher acts on.
    const Result<void> safe = StoreFolder::checkPath(descriptor);
    if (safe.isError()) {
        logFailure(safe);
        return std::nullopt;
    }
    // Read without keeping its use lock, which would keep it from being moved.
    const Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOfflineFromFile(descriptor, false);
    if (loaded.isError() || !loaded.value()) {
        qInfo().noquote() << QStringLiteral("\"%1\" is not complete: its descriptor cannot be read")
                                 .arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    const OzloFile& copy = *loaded.value();
    const Result<QString> copyDirName = InstallationManager::productDirName(copy.getId());
    if (copyDirName.isError() || copyDirName.value() != dirName || copy.getVersion() != version) {
        qInfo().noquote() << QStringLiteral("\"%1\" holds product \"%2\" %3")
                                 .arg(QDir::toNativeSeparators(path), copy.getId(), copy.getVersion().toString());
        return std::nullopt;
    }
    return LeftCopy{path, copy.getId(), manager.ownerOf(copy).publisher};
}

// The descriptor's ids, version and archives are fit for the store: its
// product directory's name, or why it cannot be installed.
Result<QString> checkInstallable(const OzloFile& descriptor)
{
    const QString id = descriptor.getId();
    const UserMessage corrupted(InstallationManager::tr("Súbor \"%1\" je poškodený.").arg(descriptor.getUrl().toString()),
                                QString());
    const Result<QString> dirName = InstallationManager::productDirName(id);
    if (dirName.isError())
        return Result<QString>::errorCausedBy(SOURCE_LOCATION, QString(), corrupted, dirName);
    // Without a version the version directory would be the product
    // directory itself, with every installed version in it.
    if (descriptor.getVersion().segmentCount() == 0)
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("Product \"%1\" has no version to install").arg(id), corrupted);
    for (const OzloFile::Archive& archive : descriptor.getArchives()) {
        if (needsDigest(archive))
            return Result<QString>::error(
                SOURCE_LOCATION,
                QStringLiteral("Archive \"%1\" has no sha256 digest and is fetched over plain http")
                    .arg(archive.getUrl().toString()),
                UserMessage(
                    InstallationManager::tr("Archív \"%1\" sa nedá bezpečne stiahnuť, lebo nemá kontrolný súčet.")
                        .arg(archive.getUrl().toString()),
                            QString()));
    }
    return dirName;
}

// Downloads one archive beside the new copy in `tempPath`, checks its
// digest and unpacks it into the copy. Its file goes when it has been
// unpacked, before the next archive's turn.
Result<void> fetchArchive(const OzloFile::Archive& archive, const QString& tempPath,
                          const StepProgressCallback& progress)
{
    const QString archiveUrl = archive.getUrl().toString();
    ArchiveFile file(tempPath);
    if (!file.open()) {
        const FileError error = FileError::fromFile(file, QString(), UserMessage());
        return Result<void>::errorCausedBy(SOURCE_LOCATION,
                                           QStringLiteral("Could no create temporary file: ") + file.errorString(),
                                           Result<void>::error(SOURCE_LOCATION, error));
    }

    progress(false, InstallationManager::tr("Sťahovanie archívu \"%1\".").arg(archiveUrl), 0);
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
        return Result<void>::errorCausedBy(
            SOURCE_LOCATION, QStringLiteral("Archive \"%1\" failed its digest check").arg(archiveUrl),
            UserMessage(InstallationManager::tr("Súbor \"%1\" je poškodený.").arg(archiveUrl), QString()),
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
            return Result<void>::errorCausedBy(
                SOURCE_LOCATION, QStringLiteral("Could not store archive \"%1\"").arg(archiveUrl),
                UserMessage(QString(), InstallationManager::tr("Skontrolujte miesto na disku.")), fetched);
        if (!cause.text.isEmpty())
            return Result<void>::errorCausedBy(
                SOURCE_LOCATION, QStringLiteral("Could not fetch archive \"%1\"").arg(archiveUrl), fetched);
        return Result<void>::errorCausedBy(
            SOURCE_LOCATION, QString(),
            UserMessage(InstallationManager::tr("Nepodarilo sa otvoriť súbor \"%1\".").arg(archiveUrl),
                        InstallationManager::tr("Skontrolujte svoje pripojenie na internet, prípadne proxy "
                                                "nastavenia v nastaveniach aplikácie\nMovanta 2 v časti Sieťové "
                                                "nastavenia, alebo skontrolujte miesto na disku.")),
            fetched);
    }

    checkInterrupted();
    progress(false, InstallationManager::tr("Rozbaľovanie archívu \"%1\".").arg(archiveUrl), -1);
    ArchiveExtractor extractor(file.fileName());
    const Result<void> extracted = extractor.extractAll(QDir(tempPath));
    if (extracted.isError()) {
        // The extractor's own text, where it has one, says what failed
        // (a full disk, a name too long for this system) and may bring
        // its own advice.
        const UserMessage cause = extracted.effectiveUserMessage();
        QString text = InstallationManager::tr("Nepodarilo sa rozbaliť archív \"%1\"").arg(archiveUrl);
        if (!isBlank(cause.text))
            text += QLatin1Char('\n') + cause.text;
        return Result<void>::errorCausedBy(
            SOURCE_LOCATION, QString(),
            UserMessage(text, cause.advice.isEmpty() ? InstallationManager::tr("Skontrolujte miesto na disku.")
                                                     : cause.advice),
            extracted);
    }
    return Result<void>::success();
}

// Completes the new copy in `tempPath`. Its offline descriptor is written
// last of its files, which makes the copy complete (completeLeftCopy);
// `lockedAt` is where the copy returned holds its use lock. The launcher's
// own package gets none (`fileName` empty) and a null copy. Then the copy
// is closed to other users and flushed to disk at once: only complete
// versions may appear under the version's name, and the installer runs
// from complete files.
Result<QSharedPointer<OzloFile>> completeNewCopy(const OzloFile& descriptor, const QString& tempPath,
                                                 const QString& fileName, const QString& lockedAt)
{
    using DescriptorResult = Result<QSharedPointer<OzloFile>>;
    DescriptorResult copy = DescriptorResult::success(QSharedPointer<OzloFile>());
    if (!fileName.isEmpty()) {
        copy = descriptor.convertAndSaveOfflineFile(QDir(tempPath).filePath(fileName),
                                                    QDir(lockedAt).filePath(fileName));
        if (copy.isError())
            return copy;
    }
    const Result<void> closed = StoreFolder::close(tempPath);
    if (closed.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), closed);
    const Result<void> synced = syncToDisk(tempPath);
    if (synced.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), synced);
    return copy;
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
// Without `wait`, a null lock when another holds it.
Result<StoreLock> lockStore(const StepProgressCallback& progress, bool wait = true)
{
    if (const StoreLock held = heldStoreLock.toStrongRef())
        return Result<StoreLock>::success(held);
    const QString productsDir = InstallationManager::getProductsDir();
    const std::function<Result<StoreLock>()> attempt = [&] {
        const Result<StoreLock> taken = LockManager::instance()->lockInstallLock(productsDir);
        if (taken.isError())
            return Result<StoreLock>::errorCausedBy(SOURCE_LOCATION,
                                                    QStringLiteral("Could not get the product store's lock"), taken);
        return taken;
    };
    bool waiting = false;
    const Result<StoreLock> taken =
        !wait ? attempt()
              : retryUntilDone(attempt, std::chrono::milliseconds(250), [&] {
                    if (waiting)
                        return;
                    waiting = true;
                    qInfo().noquote() << QStringLiteral("Another launcher process cleans the product store or "
                                                        "uninstalls a product; waiting until it has ended");
                    progress(false,
                             InstallationManager::tr("Čakanie na ukončenie iného odstraňovania súborov alebo "
                                                     "odinštalácie."),
                             -1);
                });
    if (taken.isOk() && taken.value()) {
        heldStoreLock = taken.value();
        if (waiting)
            qInfo().noquote() << QStringLiteral("The other clean-up or uninstallation has ended");
    }
    return taken;
}

// The settings key "dirty": "true" from the start of a clean-up until it
// has run completely ("false"), and after a removal that left files. A
// launch that leaves its clean-up to another process's running one writes
// kLeftForLater, which reads as true as well: that clean-up may have passed
// what the launch left, so it keeps the mark at its end.
const QString kMarked = QStringLiteral("true");
const QString kUnmarked = QStringLiteral("false");
const QString kLeftForLater = QStringLiteral("pending");

// Marks the store as holding unfinished work for the next clean-up; false
// (logged) when the mark could not be stored, so that the next clean-up may
// not know of that work.
bool markDirty(const QString& mark = kMarked)
{
    if (Database::connection()->putSettingsValue(kDirtyKey, mark).isOk())
        return true;
    qWarning().noquote() << QStringLiteral("The product store could not be marked \"%1\" for the next clean-up")
                                .arg(mark);
    return false;
}

} // namespace

QString InstallationManager::launcherAppId()
{
    return QStringLiteral(MOVANTA_LAUNCHER_APP_ID);
}

Result<QSharedPointer<OzloFile>> InstallationManager::reuseOrClear(const Target& target, bool* replace)
{
    const auto& [id, version, versionDir, publisher] = target;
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

Result<QSharedPointer<OzloFile>> InstallationManager::prepareTarget(const Target& target, bool* replace,
                                                                   QString* liveCopy)
{
    *replace = false;
    liveCopy->clear();
    const Result<QSharedPointer<LockManager::Lock>> idLock = lockProductId(target.id);
    if (idLock.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Could not get installation lock"),
                                               idLock);
    // Another process writes a copy of the missing version: its version lock
    // was lost to a repair of the lock file, but it is alive, and its copy
    // is to be waited for rather than downloaded once more.
    if (!QFileInfo::exists(target.versionDir)) {
        const QStringList live = liveNewCopies(getProductDir(target.id), target.version.toString());
        if (!live.isEmpty()) {
            *liveCopy = QDir(getProductDir(target.id)).filePath(live.first());
            return DescriptorResult::success(QSharedPointer<OzloFile>());
        }
    }
    // A complete copy that an interrupted installation left aside is this
    // version's, to be reused rather than downloaded again.
    const Result<Restore> restored = restoreVersion(target.id, target.version);
    if (restored.isError())
        qWarning().noquote() << restored.trace();
    const Result<void> owned = checkProductPublisher(target.id, target.publisher);
    if (owned.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), owned);
    return reuseOrClear(target, replace);
}

Result<void> InstallationManager::moveReplacedAside(const Target& target, const QString& movedPath,
                                                    StepProgressCallback progress)
{
    const Result<bool> moved = retryUntilDone<bool>(
        [&] {
            // A program that still runs from the copy keeps it, as a use
            // lock does.
            if (!versionDirectoryIsFree(target.versionDir))
                return Result<bool>::success(false);
            return LockManager::instance()->moveDir(target.versionDir, movedPath);
        },
        std::chrono::seconds(1),
        [&] { progress(false, tr("Čakanie na ukončenie aplikácie, ktorá používa jej predchádzajúcu inštaláciu."), -1); });
    if (moved.isError())
        return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), moved);
    return Result<void>::success();
}

Result<QSharedPointer<LockManager::Lock>> InstallationManager::lockProductId(const QString& id)
{
    const QString productDir = getProductDir(id);
    return retryUntilDone<QSharedPointer<LockManager::Lock>>(
        [&] { return LockManager::instance()->lockInstallLock(productDir); }, std::chrono::milliseconds(200));
}

Result<void> InstallationManager::placeVersion(const Target& target, const QString& tempPath, bool replace,
                                               QSharedPointer<LockManager::Lock> versionLock,
                                               StepProgressCallback progress, QSharedPointer<OzloFile>* placed)
{
    const Result<QSharedPointer<LockManager::Lock>> idLock = lockProductId(target.id);
    if (idLock.isError())
        return Result<void>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Could not get installation lock"), idLock);
    // Another launcher may have put another publisher's version of the id
    // into the store while this one downloaded.
    const Result<void> owned = checkProductPublisher(target.id, target.publisher);
    if (owned.isError())
        return owned;

    QString movedPath;
    if (replace && QFileInfo::exists(target.versionDir)) {
        QTemporaryDir reserved(reservedTemplate(target.versionDir));
        reserved.setAutoRemove(false);
        if (!reserved.isValid())
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not create temporary directory: ")
                                                            + reserved.errorString());
        movedPath = asidePath(reserved.path());
        // The version's install lock would keep its directory from being
        // moved; the id's lock keeps other installers out from here on.
        versionLock.reset();
        const Result<void> moved = moveReplacedAside(target, movedPath, progress);
        // The reserved name only kept the moved name unique.
        QDir().rmdir(reserved.path());
        if (moved.isError())
            return moved;
    }
    // Killed from here until the rename, the launcher leaves the version
    // missing: the next one puts a copy back (restoreVersion). Every other
    // way out before the new copy is in place puts the old copy back
    // itself; the new one goes with the temporary directory.
    const auto putBack = [&] {
        if (!movedPath.isEmpty() && !dirRename(QDir(movedPath), QDir(target.versionDir)))
            qWarning().noquote()
                << QStringLiteral("Could not move \"%1\" back to \"%2\"").arg(movedPath, target.versionDir);
    };
    // A repair of the lock file may have lost the id's lock meanwhile.
    Result<void> held = Result<void>::success();
    try {
        held = LockManager::instance()->confirm(idLock.value(), checkInterrupted);
    } catch (const InterruptedException&) {
        putBack();
        throw;
    }
    if (held.isError()) {
        putBack();
        return held;
    }
    if (movedPath.isEmpty() && QFileInfo::exists(target.versionDir)) {
        // Another launcher placed the version while this one worked (a
        // repair of the lock file lost the version's lock meanwhile): its
        // copy is used when it passes the checks of a reuse; a broken one
        // is cleared for the new copy.
        bool again = false;
        const DescriptorResult found = reuseOrClear(target, &again);
        if (found.isError())
            return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), found);
        if (found.value()) {
            qInfo().noquote() << QStringLiteral("Product %1 %2 was installed by another launcher process meanwhile; "
                                                "its copy is used")
                                     .arg(target.id, target.version.toString());
            *placed = found.value();
            return Result<void>::success();
        }
        if (again)
            return Result<void>::error(SOURCE_LOCATION,
                                       QStringLiteral("Version directory \"%1\" was filled by another process "
                                                      "meanwhile with a copy whose publisher is not recorded")
                                           .arg(QDir::toNativeSeparators(target.versionDir)));
    }
    if (!dirRename(QDir(tempPath), QDir(target.versionDir))) {
        putBack();
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could not rename temporary directory \"%1\".").arg(tempPath));
    }
    // What cannot be removed now, the clean-up removes later.
    if (!movedPath.isEmpty() && !removeTree(movedPath))
        qWarning().noquote() << QStringLiteral("Could not delete directory \"%1\"").arg(movedPath);
    return Result<void>::success();
}

void InstallationManager::integrateIfNewest(const QString& id, const QVersionNumber& version,
                                            const QSharedPointer<OzloFile>& copy)
{
    const QVersionNumber latest = getLatestInstalledVersion(id);
    if (latest.segmentCount() != 0 && QVersionNumber::compare(version, latest) < 0)
        return;
    DesktopIntegrationManager integration;
    const Result<void> removed = integration.uninstall(id);
    if (removed.isError())
        qWarning().noquote() << removed.trace();
    const Result<void> installed = integration.install(copy);
    if (installed.isError())
        qWarning().noquote() << installed.trace();
}

Result<QSharedPointer<OzloFile>> InstallationManager::prepareTargetWaiting(const Target& target, bool* replace,
                                                                          StepProgressCallback progress)
{
    QString liveCopy;
    bool waited = false;
    DescriptorResult reused = DescriptorResult::success(QSharedPointer<OzloFile>());
    retryUntilDone<bool>(
        [&] {
            reused = prepareTarget(target, replace, &liveCopy);
            return Result<bool>::success(reused.isError() || reused.value() || liveCopy.isEmpty());
        },
        std::chrono::milliseconds(500),
        [&] {
            if (waited)
                return;
            waited = true;
            qInfo().noquote() << QStringLiteral("Another launcher process writes \"%1\"; waiting until it has "
                                                "ended")
                                     .arg(QDir::toNativeSeparators(liveCopy));
            progress(false, tr("Čakanie na ukončenie inej inštalácie."), -1);
        });
    return reused;
}

namespace {

// Step of installProduct: downloads and unpacks every archive of the
// descriptor into the new copy's directory.
Result<void> fetchNewCopy(const OzloFile& descriptor, const QString& tempPath, const StepProgressCallback& progress)
{
    for (const OzloFile::Archive& archive : descriptor.getArchives()) {
        checkInterrupted();
        const Result<void> fetched = fetchArchive(archive, tempPath, progress);
        if (fetched.isError())
            return fetched;
    }
    checkInterrupted();
    return Result<void>::success();
}

void reportInstalled(const StepProgressCallback& progress)
{
    progress(false, QStringLiteral(""), 100);
    progress(true, InstallationManager::tr("Inštalácia produktu úspešne ukončená."), -2);
}

// Step of installProduct for the launcher's own package: the unpacked copy
// is completed and handed to `selfUpdate` where it lies.
Result<QSharedPointer<OzloFile>> handToSelfUpdate(
    const OzloFile& descriptor, const QString& tempPath, const StepProgressCallback& progress,
    const std::function<Result<void>(QString, StepProgressCallback)>& selfUpdate)
{
    const DescriptorResult completed = completeNewCopy(descriptor, tempPath, QString(), QString());
    if (completed.isError())
        return completed;
    const Result<void> updated = selfUpdate(tempPath, progress);
    if (updated.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), updated);
    reportInstalled(progress);
    return completed;
}

} // namespace

Result<QSharedPointer<OzloFile>> InstallationManager::completeAndPlace(const OzloFile& descriptor, const Target& target,
                                                                      const QString& tempPath, bool replace,
                                                                      QSharedPointer<LockManager::Lock> versionLock,
                                                                      StepProgressCallback progress,
                                                                      QSharedPointer<OzloFile>* placed)
{
    // A copy that replaces another is locked where it is written: in the
    // version's place, its use lock would keep the copy it replaces from
    // being moved aside. The id was found fit for a directory before.
    const QString fileName = productDirName(target.id).value() + QStringLiteral(".xml");
    const DescriptorResult result =
        completeNewCopy(descriptor, tempPath, fileName, replace ? tempPath : target.versionDir);
    if (result.isError())
        return result;
    const Result<void> moved = placeVersion(target, tempPath, replace, std::move(versionLock), progress, placed);
    if (moved.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), moved);
    return result;
}

Result<QSharedPointer<OzloFile>> InstallationManager::installProduct(
    QSharedPointer<OzloFile> descriptor, StepProgressCallback progress,
    std::function<Result<void>(QString, StepProgressCallback)> selfUpdate)
{
    checkInterrupted();
    progress(true, tr("Prebieha inštalácia produktu %1...").arg(descriptor->getName()), -2);
    progress(false, tr("Čakanie na ukončenie inej inštalácie."), -1);

    const Result<QString> dirName = checkInstallable(*descriptor);
    if (dirName.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), dirName);
    const QString id = descriptor->getId();
    const Target target{id, descriptor->getVersion(), getProductVersionDir(id, descriptor->getVersion()),
                        descriptor->getPublisher()};

    Result<QSharedPointer<LockManager::Lock>> versionLock = retryUntilDone<QSharedPointer<LockManager::Lock>>(
        [&] { return LockManager::instance()->lockInstallLock(target.versionDir); }, std::chrono::seconds(1));
    if (versionLock.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Could not get installation lock"),
                                               versionLock);

    progress(false, tr("Príprava inštalácie."), -1);
    // Checked before anything is downloaded, and again right before the new
    // copy is moved into the store, each time under the id's lock.
    bool replace = false;
    const DescriptorResult reused = prepareTargetWaiting(target, &replace, progress);
    if (reused.isError() || reused.value())
        return reused;

    // The data folder first: the products folder is made in it.
    DataFolder::makeUser();
    for (const QString& folder : {getProductsDir(), getProductDir(id)}) {
        const Result<void> made = StoreFolder::make(folder);
        if (made.isError())
            return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), made);
    }
    // Should this process be killed, the next clean-up removes what it
    // leaves; one that runs meanwhile keeps the mark.
    markDirty(kLeftForLater);
    // Made owner-only whatever the umask, as every temporary directory is.
    // Claimed for as long as this process writes it: other launchers see
    // that the copy is alive and leave it, whatever became of the locks. A
    // clean-up that took the copy before the claim (it was nobody's yet)
    // refuses the claim or removes the copy: another one is made.
    std::unique_ptr<QTemporaryDir> tempDir;
    platform::FolderClaim claim;
    int claimError = 0;
    for (int attempt = 0; attempt < kClaimAttempts && !claim.isHeld(); ++attempt) {
        tempDir = std::make_unique<QTemporaryDir>(newCopyTemplate(target.versionDir));
        if (!tempDir->isValid())
            return DescriptorResult::error(SOURCE_LOCATION, QStringLiteral("Could not create temporary directory: ")
                                                                + tempDir->errorString());
        claim = platform::FolderClaim(QFileInfo(tempDir->path()).absoluteFilePath());
        claimError = errno;
        // Where the file system grants no claim, the copy goes on unclaimed.
        if (!claim.isHeld() && QFileInfo::exists(tempDir->path()) && !platform::FolderClaim::isClaimed(tempDir->path()))
            break;
    }
    const QString tempPath = QFileInfo(tempDir->path()).absoluteFilePath();
    if (!claim.isHeld())
        qWarning().noquote() << QStringLiteral("Could not claim \"%1\": %2")
                                    .arg(QDir::toNativeSeparators(tempPath), qt_error_string(claimError));
    const Result<void> fetched = fetchNewCopy(*descriptor, tempPath, progress);
    if (fetched.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), fetched);

    if (id == launcherAppId())
        return handToSelfUpdate(*descriptor, tempPath, progress, selfUpdate);

    QSharedPointer<OzloFile> placedByAnother;
    DescriptorResult result = completeAndPlace(*descriptor, target, tempPath, replace, std::move(versionLock.value()),
                                               progress, &placedByAnother);
    if (result.isError())
        return result;
    if (placedByAnother) {
        // The copy of this process goes with the temporary directory.
        reportInstalled(progress);
        return DescriptorResult::success(placedByAnother);
    }
    claim.release();
    tempDir->setAutoRemove(false);
    if (replace) {
        result = loadStoredDescriptor(id, target.version);
        if (result.isOk() && !result.value())
            return DescriptorResult::error(SOURCE_LOCATION,
                                           QStringLiteral("Installed copy in \"%1\" is gone").arg(target.versionDir));
        if (result.isError())
            return result;
    }
    integrateIfNewest(id, target.version, result.value());
    selfUpdate(QFileInfo(target.versionDir).absoluteFilePath(), progress);
    reportInstalled(progress);
    return result;
}

Result<InstallationManager::Restore> InstallationManager::restoreVersion(const QString& name,
                                                                        const QVersionNumber& version)
{
    using RestoreResult = Result<Restore>;
    const Result<QString> dirName = productDirName(name);
    if (dirName.isError())
        return RestoreResult::errorCausedBy(SOURCE_LOCATION, QString(), dirName);
    const QString productDir = getProductDir(name);
    const QString versionDir = getProductVersionDir(name, version);
    if (QFileInfo::exists(versionDir) || !QFileInfo(productDir).isDir())
        return RestoreResult::success(Restore::Nothing);

    QStringList newCopies;
    QStringList asideCopies;
    QStringList entries = subdirectories(productDir);
    entries.sort();
    for (const QString& entry : std::as_const(entries)) {
        QString named;
        const Leftover kind = leftoverOf(entry, &named);
        if (kind != Leftover::None && named == version.toString())
            (kind == Leftover::NewCopy ? newCopies : asideCopies).append(entry);
    }
    // Only a new copy beside it tells that a copy was moved aside to be
    // replaced: a version that an uninstallation moved aside stays removed.
    if (newCopies.isEmpty())
        return RestoreResult::success(Restore::Nothing);
    const QStringList live = liveNewCopies(productDir, version.toString());
    if (!live.isEmpty()) {
        qInfo().noquote() << QStringLiteral("Product %1 %2 is missing while another launcher process writes \"%3\"")
                                 .arg(name, version.toString(), live.first());
        // The copy it replaces waits beside it until that process ends.
        return RestoreResult::success(asideCopies.isEmpty() ? Restore::Nothing : Restore::NotYet);
    }

    std::optional<LeftCopy> newCopy;
    for (const QString& entry : std::as_const(newCopies)) {
        if ((newCopy = completeLeftCopy(*this, productDir, entry, dirName.value(), version)))
            break;
    }
    std::optional<LeftCopy> oldCopy;
    for (const QString& entry : std::as_const(asideCopies)) {
        if ((oldCopy = completeLeftCopy(*this, productDir, entry, dirName.value(), version)))
            break;
    }
    const auto owns = [&](const LeftCopy& copy) {
        const Result<void> owned = checkProductPublisher(copy.id, copy.owner);
        if (owned.isError())
            qInfo().noquote() << owned.trace();
        return owned.isOk();
    };
    // The new copy continues the one it replaces: both are the publisher's
    // who owns the id.
    std::optional<LeftCopy> chosen;
    if (newCopy && (!oldCopy || oldCopy->owner == newCopy->owner) && owns(*newCopy))
        chosen = newCopy;
    else if (oldCopy && owns(*oldCopy))
        chosen = oldCopy;
    if (!chosen) {
        qInfo().noquote() << QStringLiteral("Product %1 %2 is missing; no complete copy lies beside it")
                                 .arg(name, version.toString());
        return RestoreResult::success(Restore::Nothing);
    }

    const Result<bool> moved = LockManager::instance()->moveDir(chosen->path, versionDir);
    if (moved.isError())
        return RestoreResult::errorCausedBy(SOURCE_LOCATION, QString(), moved);
    if (!moved.value()) {
        // A lock still names the copy: the use lock that a killed installer
        // took on its new copy lapses within a minute.
        qInfo().noquote() << QStringLiteral("Product %1 %2 is missing; \"%3\" cannot be moved back to \"%4\" yet")
                                 .arg(name, version.toString(), QDir::toNativeSeparators(chosen->path),
                                      QDir::toNativeSeparators(versionDir));
        return RestoreResult::success(Restore::NotYet);
    }
    // The claim that the killed installer held on its copy stays behind.
    platform::FolderClaim::removeLapsed(versionDir);
    qInfo().noquote() << QStringLiteral("Product %1 %2 was missing after an interrupted installation; the %3 copy "
                                        "\"%4\" is put back")
                             .arg(chosen->id, version.toString(),
                                  newCopy && chosen->path == newCopy->path ? QStringLiteral("new")
                                                                           : QStringLiteral("replaced"),
                                  QDir::toNativeSeparators(chosen->path));
    const DescriptorResult restored = loadStoredDescriptor(name, version, false);
    if (restored.isOk() && restored.value())
        integrateIfNewest(chosen->id, version, restored.value());
    else if (restored.isError())
        qWarning().noquote() << restored.trace();
    // The other copies go with the next clean-up.
    if (newCopies.size() + asideCopies.size() > 1)
        markDirty();
    return RestoreResult::success(Restore::Done);
}

QStringList InstallationManager::restoreInterrupted(const QString& name)
{
    const QString productDir = getProductDir(name);
    if (productDir.isEmpty())
        return {};
    restoresWaiting.remove(name);
    QMap<QString, QStringList> leftovers;
    QSet<QString> swapped;
    QSet<QString> setAside;
    for (const QString& entry : subdirectories(productDir)) {
        QString version;
        const Leftover kind = leftoverOf(entry, &version);
        if (kind == Leftover::None)
            continue;
        leftovers[version].append(entry);
        if (kind == Leftover::NewCopy)
            swapped.insert(version);
        else
            setAside.insert(version);
    }
    QStringList kept;
    for (auto it = leftovers.cbegin(); it != leftovers.cend(); ++it) {
        const QVersionNumber version = QVersionNumber::fromString(it.key());
        const QString versionDir = getProductVersionDir(name, version);
        if (!swapped.contains(it.key()) || QFileInfo::exists(versionDir))
            continue;
        // A copy that a live process writes is its installation's; the copy
        // it replaces waits beside it.
        if (!liveNewCopies(productDir, it.key()).isEmpty()) {
            if (setAside.contains(it.key()))
                restoresWaiting[name].append(version);
            kept += it.value();
            continue;
        }
        // Taken in the order installProduct takes them, without waiting: a
        // lock held is an installation of this version, or a move of its
        // product's copies, that is still alive.
        const Result<QSharedPointer<LockManager::Lock>> versionLock =
            LockManager::instance()->lockInstallLock(versionDir);
        Result<QSharedPointer<LockManager::Lock>> idLock = Result<QSharedPointer<LockManager::Lock>>::success({});
        if (versionLock.isOk() && versionLock.value())
            idLock = LockManager::instance()->lockInstallLock(productDir);
        Result<Restore> restored = Result<Restore>::success(Restore::Nothing);
        if (versionLock.isError())
            restored = Result<Restore>::errorCausedBy(SOURCE_LOCATION, QString(), versionLock);
        else if (idLock.isError())
            restored = Result<Restore>::errorCausedBy(SOURCE_LOCATION, QString(), idLock);
        else if (!versionLock.value() || !idLock.value()) {
            qInfo().noquote() << QStringLiteral("Product %1 %2 is missing while another launcher process installs it")
                                     .arg(name, version.toString());
            if (setAside.contains(it.key()))
                restoresWaiting[name].append(version);
        } else
            restored = restoreVersion(name, version);
        if (restored.isError())
            qWarning().noquote() << restored.trace();
        const bool notYet = restored.isOk() && restored.value() == Restore::NotYet;
        if (notYet)
            restoresWaiting[name].append(version);
        if (restored.isError() || notYet || !versionLock.value() || !idLock.value())
            kept += it.value();
    }
    return kept;
}

void InstallationManager::restoreInterruptedInstallations()
{
    restoresWaiting.clear();
    for (const QString& name : subdirectories(getProductsDir()))
        restoreInterrupted(name);
}

QList<QVersionNumber> InstallationManager::getVersionsWaitingForRestore(const QString& id)
{
    const Result<QString> name = productDirName(id);
    return name.isOk() ? restoresWaiting.value(name.value()) : QList<QVersionNumber>();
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

    QTemporaryDir reserved(reservedTemplate(versionDir));
    reserved.setAutoRemove(false);
    if (!reserved.isValid())
        return Result<bool>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could bot create temporary directory: ") + reserved.errorString());
    const QString reservedPath = reserved.path();
    const QString movedPath = asidePath(reservedPath);

    const Result<void> held = LockManager::instance()->confirm(storeLock.value(), checkInterrupted);
    const Result<bool> moved = held.isError() ? Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), held)
                                              : LockManager::instance()->moveDir(versionDir, movedPath);
    // The reserved name only kept the moved name unique.
    QDir().rmdir(reservedPath);
    if (moved.isError() || !moved.value())
        return moved;
    // Without its descriptor, what is left of the removed copy never counts
    // as a complete copy to put back (restoreVersion).
    QFile::remove(QDir(movedPath).filePath(dirName.value() + QStringLiteral(".xml")));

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
    return cleanStore(progress, true);
}

bool InstallationManager::cleanWithoutWaiting(StepProgressCallback progress)
{
    return cleanStore(progress, false);
}

bool InstallationManager::cleanStore(StepProgressCallback progress, bool wait)
{
    progress(true, tr("Prebieha odstraňovanie nepotrebných súborov..."), -2);
    const Result<StoreLock> storeLock = lockStore(progress, wait);
    if (storeLock.isError()) {
        qWarning().noquote() << storeLock.trace();
        markDirty();
        return false;
    }
    if (!storeLock.value()) {
        // A clean-up of many files takes minutes; the launch goes on.
        qInfo().noquote() << QStringLiteral("Another launcher process cleans the product store or uninstalls a "
                                            "product; the clean-up is left to the next one");
        markDirty(kLeftForLater);
        return false;
    }
    // Marked before anything is removed: a clean-up that is cancelled or cut
    // off is finished by the next one. Without the mark it still runs, but
    // does not count as complete.
    bool ok = markDirty();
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

    // A launch that left its clean-up to this one meanwhile keeps its mark:
    // cleared in one statement, so a mark written at any moment stays.
    if (!ok)
        markDirty();
    else if (Database::connection()->putSettingsValueUnless(kDirtyKey, kUnmarked, kLeftForLater).isError())
        qWarning().noquote() << QStringLiteral("The product store stays marked for the next clean-up");
    return ok;
}

void InstallationManager::cleanIfDirty(StepProgressCallback progress)
{
    if (QVariant(Database::connection()->getSettingsValue(kDirtyKey)).toBool())
        cleanWithoutWaiting(progress);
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
        // What puts a missing version back is no leftover; what another
        // process's installation may still move into place stays too.
        const QStringList kept = restoreInterrupted(name);
        const QDir productDir(productsDir.filePath(name));
        // Files too: an installation's archive file lies beside its
        // temporary directory.
        const QStringList entries = productDir.entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString& entry : entries) {
            const QString path = productDir.filePath(entry);
            // An installer killed once its copy was in place left its claim
            // file in the installed version.
            if (parseVersionDirName(entry, nullptr) && QFileInfo(path).isDir()) {
                platform::FolderClaim::removeLapsed(path);
                continue;
            }
            const InstallWork work = installWorkOf(productDir, entry);
            if (work == InstallWork::Live) {
                // Its installation may still fail and leave it: the next
                // clean-up looks again.
                markDirty(kLeftForLater);
                continue;
            }
            if (work == InstallWork::None && !isStaleTempEntry(path, now))
                continue;
            if (kept.contains(entry)) {
                ok = false;
                continue;
            }
            // A product may still run from a version that was moved away
            // while its launcher was gone.
            if (!versionDirectoryIsFree(path)) {
                ok = false;
                continue;
            }
            // Claimed while it goes (after the look at its use, which would
            // see the claim's own open file): an installation that has just
            // made the copy and not yet claimed it finds its claim refused
            // and makes another one.
            platform::FolderClaim removal;
            if (work == InstallWork::Lapsed && QFileInfo(path).isDir()) {
                removal = platform::FolderClaim(path);
                if (!removal.isHeld() && platform::FolderClaim::isClaimed(path)) {
                    markDirty(kLeftForLater);
                    continue;
                }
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
