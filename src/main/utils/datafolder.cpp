/*
 * Builds the launcher's data paths from the home directory and the platform's all-users location;
 * only makeUser touches the file system.
 */
#include "utils/datafolder.h"

#include <QDir>
#include <QStandardPaths>

#include <atomic>

#include "platform/files.h"
#include "platform/systeminfo.h"

namespace {

std::atomic<bool> userFolderMade{false};

} // namespace

QString DataFolder::userTop()
{
    // fromNativeSeparators keeps the "/" joins below consistent on Windows.
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::HomeLocation))
        + QStringLiteral("/.torvi");
}

QString DataFolder::user()
{
    return userTop() + QStringLiteral("/movanta2");
}

QString DataFolder::makeUser()
{
    const QString dir = user();
    // The flag is set only after a successful creation, so every call retries until then; threads
    // that race before the flag is stored may each attempt the creation.
    if (!userFolderMade.load() && platform::createOwnerOnlyDirectories(dir))
        userFolderMade.store(true);
    return dir;
}

QString DataFolder::system()
{
    return platform::allUsersLauncherLocation();
}

QString DataFolder::log()
{
    return user() + QStringLiteral("/log");
}

QString DataFolder::installationRecord(bool system)
{
    return (system ? DataFolder::system() : user()) + QStringLiteral("/installation.xml");
}
