#include "update/installerworker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTime>

#include "store/installationfilemanager.h"
#include "data/languagemanager.h"
#include "platform/files.h"
#include "platform/systeminfo.h"
#include "update/registrationmanager.h"
#include "update/updatecheckermanager.h"
#include "utils/fileerror.h"
#include "utils/logger.h"
#include "utils/privatepath.h"
#include "utils/utils.h"

namespace {

Result<void> binDirError()
{
    const QString binDir = QFileInfo(InstallationFileManager::binDir()).absoluteFilePath();
    return Result<void>::error(SOURCE_LOCATION,
                               FileError::fromLastError(binDir, QString(), QFileDevice::UnspecifiedError, UserMessage()));
}

// A sibling of the bin directory that does not exist yet, where the earlier
// installation waits until the new one is in place.
QString asideDirPath()
{
    const QString base = InstallationFileManager::binDir() + QStringLiteral(".old-")
        + QString::number(QDateTime::currentMSecsSinceEpoch());
    QString path = base;
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = base + QLatin1Char('-') + QString::number(n);
    return path;
}

// Removes an installation's folder. A link that stands in its place is
// removed itself, never what it leads to: that folder is someone else's, or
// the user's own elsewhere.
bool removeInstallationDir(const QString& path)
{
    if (QFileInfo(path).isSymLink())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

// The folder of licence texts beside the programs; a package may lack it.
const QString kLicenseFolder = QStringLiteral("licenses");

// How long the earlier installation's launcher may take for its part.
constexpr int kEarlierLauncherDeadlineMs = 120000;

// Runs the earlier installation's launcher with one of its registration
// options: it knows what its own registration wrote. What it prints goes to
// the log only; a failure is logged, and the installation goes on, since
// the new registration writes every file and key of its own in any case.
void runEarlierLauncher(const QString& launcher, const QString& option)
{
    QByteArray output;
    const Result<void> ran = runProgram(launcher, {option}, &output, kEarlierLauncherDeadlineMs);
    const QString command = QDir::toNativeSeparators(launcher) + QLatin1Char(' ') + option;
    const QString printed = QString::fromLocal8Bit(output).trimmed();
    if (!printed.isEmpty())
        qCInfo(developerDetails).noquote() << QStringLiteral("\"%1\" printed:\n%2").arg(command, printed);
    if (ran.isError())
        qWarning().noquote() << QStringLiteral("The earlier installation's launcher failed: %1")
                                    .arg(ran.effectiveDevMessage());
    else
        qCInfo(developerDetails).noquote() << QStringLiteral("The earlier installation's \"%1\" ended with 0").arg(command);
}

} // namespace

#ifndef MOVANTA_PACKAGE_PROGRAMS
#error "MOVANTA_PACKAGE_PROGRAMS must be defined by the build"
#endif

QStringList InstallerWorker::packagePrograms()
{
    QStringList programs = QString::fromLatin1(MOVANTA_PACKAGE_PROGRAMS).split(QLatin1Char(','));
    const QString suffix = platform::executableSuffix();
    for (QString& program : programs)
        program += suffix;
    return programs;
}

InstallerWorker::InstallerWorker(QObject* parent)
    : QObject(parent)
{
}

void InstallerWorker::startInstallation(QLocale locale)
{
    m_notice = UserMessage();
    finish(install(locale));
}

Result<void> InstallerWorker::install(const QLocale& locale)
{
    emit progress(false, tr("Kopírovanie súborov..."), -1);
    const QString packageDir = InstallationFileManager::applicationDirPath();
    const Result<void> package = checkPackage(packageDir);
    if (package.isError())
        return package;
    // The data folder and the bin folder are the user's alone, whatever the
    // umask (the temporary folder that becomes the bin folder is made so).
    platform::createOwnerOnlyDirectories(QFileInfo(InstallationFileManager::binDir()).absolutePath());
    QTemporaryDir tempDir(InstallationFileManager::binDir());
    if (!tempDir.isValid())
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could not create a temporary directory beside \"%1\": %2")
                                       .arg(InstallationFileManager::binDir(), tempDir.errorString()));
    const Result<void> copied = copyPackage(packageDir, tempDir.path());
    if (copied.isError())
        return copied;

    // The earlier installation's launcher removes the registration it made,
    // whatever an earlier version wrote; the new one is made below. It runs
    // as the user only when no one else can have changed it (the launcher
    // and the host refuse it then too, and reinstalling is the way out):
    // otherwise the new registration alone replaces the old one, and the
    // user is told why.
    const QString earlierLauncher = InstallationFileManager::launcherPath();
    bool earlier = QFileInfo::exists(earlierLauncher);
    if (earlier) {
        const Result<void> safe = PrivatePath::check(earlierLauncher);
        if (safe.isError()) {
            earlier = false;
            qCWarning(developerDetails).noquote() << safe.trace();
            const UserMessage refusal = safe.effectiveUserMessage();
            m_notice = UserMessage(
                tr("Program predchádzajúcej inštalácie \"%1\" sa nespustil: %2 Jej registráciu nahradila nová.")
                    .arg(QDir::toNativeSeparators(earlierLauncher), refusal.text),
                refusal.advice);
        }
    }
    if (earlier) {
        emit progress(false, tr("Odinštalovanie predchádzajúcej inštalácie..."), -1);
        runEarlierLauncher(earlierLauncher, QStringLiteral("--unregister"));
    }

    emit progress(false, tr("Odstraňovanie predchádzajúcej inštalácie..."), -1);
    const Result<void> replaced = replaceBinDir(tempDir.path());
    if (replaced.isError()) {
        // The earlier installation stays, and is registered again.
        if (earlier)
            runEarlierLauncher(earlierLauncher, QStringLiteral("--register"));
        return replaced;
    }
    // The directory now is the installation; nothing may remove it.
    tempDir.setAutoRemove(false);

    emit progress(true, tr("Registrácia aplikácie..."), -1);
    const Result<void> registered = RegistrationManager().registerApp(false);
    if (registered.isError())
        return registered;

    // The launcher then shows the default language, which the user can
    // change in its settings; the log keeps why.
    const Result<void> language = LanguageManager::instance()->saveUserLanguage(locale.name());
    if (language.isError())
        logFailure(language);

    UpdateCheckerManager* schedule = UpdateCheckerManager::instance();
    if (schedule->getFrequency() == UpdateCheckerManager::unset) {
        const QDateTime at = QDateTime::currentDateTime().addSecs(120);
        const QTime time(at.time().hour(), at.time().minute());
        schedule->setSchedule(UpdateCheckerManager::daily, at.date().dayOfWeek(), time);
    } else {
        schedule->setSchedule(schedule->getFrequency(), schedule->getDayOfWeek(), schedule->getTime());
    }
    return Result<void>::success();
}

// The installer runs from a package folder; any other folder (one with
// unrelated programs beside the installer, say) is refused before anything
// is touched.
Result<void> InstallerWorker::checkPackage(const QString& packageDir)
{
    const QDir package(packageDir);
    for (const QString& program : packagePrograms()) {
        if (QFileInfo(package.filePath(program)).isFile())
            continue;
        const QString folder = QDir::toNativeSeparators(package.absolutePath());
        return Result<void>::error(
            SOURCE_LOCATION,
            QStringLiteral("\"%1\" is not a Movanta 2 package: \"%2\" is missing.").arg(folder, program),
            UserMessage(tr("Priečinok %1 nie je inštalačný balík aplikácie Movanta 2, chýba v ňom %2.")
                            .arg(folder, program),
                        QString()));
    }
    return Result<void>::success();
}

// Only the package's own files are copied: its programs and its licence
// texts, never whatever else lies beside them.
Result<void> InstallerWorker::copyPackage(const QString& packageDir, const QString& toDir)
{
    const QDir package(packageDir);
    const QDir target(toDir);
    for (const QString& program : packagePrograms()) {
        const Result<void> copied = fileCopy(package.filePath(program), target.filePath(program));
        if (copied.isError())
            return copied;
    }
    if (QFileInfo(package.filePath(kLicenseFolder)).isDir())
        return dirCopy(QDir(package.filePath(kLicenseFolder)), QDir(target.filePath(kLicenseFolder)));
    return Result<void>::success();
}

// The new copy takes the earlier installation's place in one step where the
// file system can swap two directories; elsewhere the earlier installation
// leaves by a rename first and comes back if the new copy cannot follow. At
// every point one complete installation exists, and the earlier one is
// deleted only once the new one is in place.
Result<void> InstallerWorker::replaceBinDir(const QString& newDir)
{
    const QString binDir = InstallationFileManager::binDir();
    QString asideDir;
    if (QFileInfo::exists(binDir)) {
        if (platform::exchangePaths(newDir, binDir)) {
            asideDir = newDir;
        } else {
            asideDir = asideDirPath();
            if (!dirRename(QDir(binDir), QDir(asideDir)))
                return binDirError();
            if (!dirRename(QDir(newDir), QDir(binDir))) {
                const Result<void> failed = Result<void>::error(
                    SOURCE_LOCATION, QStringLiteral("Could not rename temporary directory \"%1\".").arg(newDir));
                if (!dirRename(QDir(asideDir), QDir(binDir)))
                    qWarning().noquote()
                        << QStringLiteral("Could not restore the earlier installation from \"%1\".").arg(asideDir);
                return failed;
            }
        }
    } else if (!dirRename(QDir(newDir), QDir(binDir))) {
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could not rename temporary directory \"%1\".").arg(newDir));
    }

    if (!asideDir.isEmpty() && !removeInstallationDir(asideDir))
        qWarning().noquote() << QStringLiteral("Could not remove the earlier installation in \"%1\".").arg(asideDir);
    return Result<void>::success();
}

Result<void> InstallerWorker::removeBinDir()
{
    const QString binDir = InstallationFileManager::binDir();
    const QFileInfo entry(binDir);
    if ((entry.exists() || entry.isSymLink()) && !removeInstallationDir(binDir))
        return binDirError();
    return Result<void>::success();
}

void InstallerWorker::startUninstallation()
{
    UpdateCheckerManager::instance()->clearSchedule();
    // A registration that stays behind does not stop the removal, but the
    // log says what is left.
    const Result<void> unregistered = RegistrationManager().unregisterApp(false);
    if (unregistered.isError())
        logFailure(unregistered);

    emit progress(false, tr("Odstraňovanie predchádzajúcej inštalácie..."), -1);
    finish(removeBinDir());
}

// The wizard's uninstallation does the work itself: the installed launcher
// has no uninstall option. Unlike the headless run it fails when anything
// stays behind, so that the user learns of a registration that still points
// at the removed host.
void InstallerWorker::startUninstaller(QLocale /*locale*/)
{
    emit progress(false, tr("Odinštalovanie aplikácie Movanta 2..."), -1);
    UpdateCheckerManager::instance()->clearSchedule();
    const Result<void> unregistered = RegistrationManager().unregisterApp(false);

    emit progress(false, tr("Odstraňovanie aplikácie Movanta 2..."), -1);
    const Result<void> removed = removeBinDir();
    if (unregistered.isError() && removed.isError())
        logFailure(removed);
    finish(unregistered.isError() ? unregistered : removed);
}

void InstallerWorker::confirm()
{
}

void InstallerWorker::finish(const Result<void>& result)
{
    if (result.isOk()) {
        emit finished(true, QString(), m_notice);
        return;
    }
    // The user reads the failure in the wizard or the headless report; its
    // trace is the log's, as the launcher keeps it.
    qCWarning(developerDetails).noquote() << result.trace();
    emit finished(false, result.effectiveDevMessage(), result.effectiveUserMessage());
}
