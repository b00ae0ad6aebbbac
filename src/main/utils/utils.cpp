#include "utils/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <atomic>

#include "utils/fileerror.h"
#include "utils/urlutils.h"
#include "platform/files.h"
#include "platform/processgroup.h"

namespace {

class Utils
{
    Q_DECLARE_TR_FUNCTIONS(Utils)
};

} // namespace

Result<void> fileCopy(const QString& from, const QString& to)
{
    QFile source(from);
    // QFile::copy refuses an existing target, so nothing is overwritten.
    if (!source.copy(to))
        return Result<void>::error(SOURCE_LOCATION, FileError::fromFile(source, QString(), UserMessage()));
    constexpr QFileDevice::Permissions kOthersWrite = QFileDevice::WriteGroup | QFileDevice::WriteOther;
    QFile copy(to);
    const QFileDevice::Permissions permissions = copy.permissions();
    if ((permissions & kOthersWrite) && !copy.setPermissions(permissions & ~kOthersWrite))
        return Result<void>::error(SOURCE_LOCATION, FileError::fromFile(copy, QString(), UserMessage()));
    return Result<void>::success();
}

Result<void> dirCopy(QDir from, QDir to)
{
    if (!platform::createOwnerOnlyDirectories(to.absolutePath()))
        return Result<void>::error(SOURCE_LOCATION,
                                   FileError::fromLastError(to.absolutePath(), QString(), QFileDevice::UnspecifiedError,
                                                            UserMessage()));

    const QStringList dirs = from.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : dirs) {
        const Result<void> result = dirCopy(QDir(from.filePath(name)), QDir(to.filePath(name)));
        if (result.isError())
            return result;
    }

    const QStringList files = from.entryList(QDir::Files, QDir::NoSort);
    for (const QString& name : files) {
        const Result<void> copied = fileCopy(from.filePath(name), to.filePath(name));
        if (copied.isError())
            return copied;
    }
    return Result<void>::success();
}

RenameAttempt dirRenameAttempt(const QDir& from, const QDir& to)
{
    const QString source = from.absolutePath();
    const QString target = to.absolutePath();
    if (QDir().rename(source, target))
        return RenameAttempt::Renamed;
    if (!QFileInfo::exists(source) || QFileInfo::exists(target))
        return RenameAttempt::Failed;
    return RenameAttempt::Retry;
}

bool dirRename(const QDir& from, QDir to)
{
    for (int attempt = 1;; ++attempt) {
        const RenameAttempt outcome = dirRenameAttempt(from, to);
        if (outcome != RenameAttempt::Retry)
            return outcome == RenameAttempt::Renamed;
        if (attempt == kDirRenameAttempts)
            return false;
        QThread::msleep(kDirRenameRetryMs);
    }
}

namespace {

// Gives the directory owner read, write and search permission, so that its
// entries can be listed and removed. Failures show in the removal that
// follows.
void makeOwnerWritable(const QString& path)
{
    constexpr QFileDevice::Permissions kOwnerAll =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    if ((permissions & kOwnerAll) != kOwnerAll)
        QFile::setPermissions(path, permissions | kOwnerAll);
}

// Whether nothing is left at the path, not even a dangling link.
bool isGone(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}

// One removal of a tree: the first failure, and how many entries failed.
struct TreeRemoval
{
    bool cancellable = false;
    Result<void> firstFailure = Result<void>::success();
    int failures = 0;

    void fail(const FileError& error)
    {
        if (failures++ == 0)
            firstFailure = Result<void>::error(SOURCE_LOCATION, error);
    }

    // Removes the entry; a directory first loses its entries, each checked
    // for a cancel before it goes. Failures are noted, and the removal goes
    // on with the next entry.
    void remove(const QString& path, bool isDirectory)
    {
        if (cancellable)
            checkInterrupted();
        if (!isDirectory) {
            QFile file(path);
            if (!file.remove() && !isGone(path))
                fail(FileError::fromFile(file, QString(), UserMessage()));
            return;
        }
        makeOwnerWritable(path);
        // Entries are removed only once listed, which a listing in progress
        // allows.
        QDirIterator entries(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (entries.hasNext()) {
            const QString entry = entries.next();
            const QFileInfo info = entries.fileInfo();
            remove(entry, info.isDir() && !info.isSymLink());
        }
        if (!QDir().rmdir(path)) {
            const FileError error =
                FileError::fromLastError(path, QString(), QFileDevice::RemoveError, UserMessage());
            if (!isGone(path))
                fail(error);
        }
    }
};

Result<void> removeTreeReporting(const QString& path, bool cancellable)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return Result<void>::success();
    TreeRemoval removal;
    removal.cancellable = cancellable;
    removal.remove(path, info.isDir() && !info.isSymLink());
    if (removal.failures == 0)
        return Result<void>::success();
    return Result<void>::errorCausedBy(
        SOURCE_LOCATION,
        QStringLiteral("Could not remove \"%1\": %2 of its entries could not be removed, the first:")
            .arg(QDir::toNativeSeparators(path))
            .arg(removal.failures),
        removal.firstFailure);
}

} // namespace

bool removeTree(const QString& path)
{
    return removeTreeReporting(path, false).isOk();
}

Result<void> removeTreeCancellable(const QString& path)
{
    return removeTreeReporting(path, true);
}

std::wstring toNativeWString(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

void checkInterrupted()
{
    if (QThread::currentThread()->isInterruptionRequested())
        throw InterruptedException();
}

QString normalizePath(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(QDir::fromNativeSeparators(path))).toLower();
}

namespace {

// The name of an installation's archive file: its temporary directory's name
// (ending in ".tmp") followed by "." and six random letters or digits.
// Only files: a directory of that name may be a product's own.
bool isTempArchiveFile(const QString& name)
{
    constexpr qsizetype kRandom = 6;
    const QLatin1String infix(".tmp.");
    if (name.size() < infix.size() + kRandom
        || QStringView(name).chopped(kRandom).right(infix.size()) != infix)
        return false;
    for (const QChar c : QStringView(name).right(kRandom)) {
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return false;
    }
    return QFileInfo(name).isFile();
}

} // namespace

bool isStaleTempEntry(const QString& name, const QDateTime& now)
{
    if (name.endsWith(QLatin1String(".del")))
        return true;
    if (name.endsWith(QLatin1String(".tmp")) || isTempArchiveFile(name)) {
        const QDateTime created = platform::fileCreationTime(name);
        return created.isValid() && created.addDays(1) < now;
    }
    return false;
}

namespace {

const QString kTokenOption = QStringLiteral("--sablo2-token");

// Enough of the token to tell two launches apart in a log, too little to
// reach the product's pipe.
QString maskSecret(const QString& secret)
{
    constexpr int kShown = 4;
    return (secret.size() > 2 * kShown ? secret.left(kShown) : QString()) + QStringLiteral("***");
}

} // namespace

QStringList maskSecretArguments(const QStringList& arguments)
{
    QStringList masked = arguments;
    const QString withValue = kTokenOption + QLatin1Char('=');
    for (qsizetype i = 0; i < masked.size(); ++i) {
        if (masked.at(i) == kTokenOption && i + 1 < masked.size()) {
            ++i;
            masked[i] = maskSecret(masked.at(i));
        } else if (masked.at(i).startsWith(withValue)) {
            masked[i] = withValue + maskSecret(masked.at(i).mid(withValue.size()));
        } else {
            // Any argument may be a launch URI: its password goes nowhere.
            masked[i] = maskUriPassword(masked.at(i));
        }
    }
    return masked;
}

Result<void> runProgram(const QString& program, const QStringList& arguments, QByteArray* output, int deadlineMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // What the program starts is in its group and ends with it at the
    // deadline: nothing it started goes on holding our files or locks.
    platform::startInOwnProcessGroup(process);
    process.start(program, arguments);
    const QString run = QStringLiteral("\"") + program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))
        + QLatin1Char('"');
    if (!process.waitForStarted(deadlineMs)) {
        return Result<void>::error(
            SOURCE_LOCATION, QStringLiteral("Failed to execute ") + run + QStringLiteral(": ") + process.errorString(),
            UserMessage(Utils::tr("Nepodarilo sa spustiť program \"%1\". Skontrolujte, či je nainštalovaný.").arg(program),
                        QString()));
    }
    const bool ended = process.waitForFinished(deadlineMs);
    if (!ended) {
        if (!platform::killProcessGroup(process))
            process.kill();
        process.waitForFinished(5000);
    }
    output->append(process.readAll());
    if (!ended)
        return Result<void>::error(SOURCE_LOCATION, run + QStringLiteral(" did not end within %1 s; it was killed")
                                                          .arg(deadlineMs / 1000));
    if (process.exitStatus() != QProcess::NormalExit)
        return Result<void>::error(SOURCE_LOCATION, run + QStringLiteral(" crashed"));
    if (process.exitCode() != 0)
        return Result<void>::error(SOURCE_LOCATION, run + QStringLiteral(" ended with exit code ")
                                                          + QString::number(process.exitCode()));
    return Result<void>::success();
}

namespace {

std::atomic<InfoDialogHook> infoDialogHook{nullptr};

} // namespace

void setInfoDialogHook(InfoDialogHook hook)
{
    infoDialogHook.store(hook);
}

void showInfoDialog(const QString& title, const UserMessage& text, const UserMessage& informative,
                    const QString& devMessage, QWidget* parent)
{
    if (const InfoDialogHook hook = infoDialogHook.load()) {
        hook(title, text, informative, devMessage, parent);
        return;
    }
    qInfo().noquote() << title << ":" << text.text << informative.text << devMessage;
}
