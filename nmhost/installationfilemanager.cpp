/*
 * Builds the host's data paths from the user's home folder and the all-users location;
 * userDataDir() alone creates its folder, and logDir() and installationFilePath() go through it or
 * systemDataDir().
 */
#include "installationfilemanager.h"

#include "platform/files.h"
#include "platform/systeminfo.h"

#include <QDir>
#include <QStandardPaths>

#include <atomic>

namespace {

std::atomic<bool> userDataDirCreated{false};

} // namespace

QString InstallationFileManager::userDataDir()
{
    const QString home = QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    const QString dir = home + QStringLiteral("/.torvi/movanta2");
    // The flag is read and then set, not exchanged, so threads that call this together before any
    // success may each try to create the folder.
    if (!userDataDirCreated.load() && platform::createOwnerOnlyDirectories(dir))
        userDataDirCreated.store(true);
    return dir;
}

QString InstallationFileManager::systemDataDir()
{
    return platform::allUsersDataLocation() + QStringLiteral("/Torvi/movanta2");
}

QString InstallationFileManager::logDir()
{
    return userDataDir() + QStringLiteral("/log");
}

QString InstallationFileManager::installationFilePath(bool system)
{
    return (system ? systemDataDir() : userDataDir()) + QStringLiteral("/installation.xml");
}
