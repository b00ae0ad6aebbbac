#include "utils/datafolder.h"

#include <QDir>
#include <QStandardPaths>

#include <atomic>

#include "platform/files.h"
#include "platform/systeminfo.h"

namespace {

std::atomic<bool> userFolderCreated{false};

} // namespace

QString DataFolder::userTop()
{
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::HomeLocation))
        + QStringLiteral("/.torvi");
}

QString DataFolder::user()
{
    const QString dir = userTop() + QStringLiteral("/movanta2");
    if (!userFolderCreated.load()) {
        if (platform::createOwnerOnlyDirectories(dir))
            userFolderCreated.store(true);
    }
    return dir;
}

QString DataFolder::system()
{
    return platform::allUsersDataLocation() + QStringLiteral("/Torvi/movanta2");
}

QString DataFolder::log()
{
    return user() + QStringLiteral("/log");
}
