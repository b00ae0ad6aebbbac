/*
 * Resolves where the launcher keeps its per-user data, its all-users data, its programs and its
 * logs, and writes or removes the installation record that names the installed launcher. Every
 * path is built by appending a fixed suffix to the home directory, the platform's all-users
 * location or the application directory. writeInstallationFile writes the record into a temporary
 * file beside the target and puts it in the target's place in one step, returning false on any
 * failure. removeInstallationFile deletes both names.
 */
#include "installationfilemanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamWriter>

#include <atomic>

#include "platform/files.h"
#include "xml/xmlnamespaces.h"
#include "platform/systeminfo.h"

namespace {

QString homeDir()
{
    // Converted to "/" separators so that the "/..." suffixes appended below give one consistent
    // form on every platform.
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

// Set once mkpath has succeeded, so later calls skip the filesystem. A failed mkpath leaves it
// false, and the next call tries again. It is shared by all instances and threads.
std::atomic<bool> userDataDirCreated{false};

} // namespace

InstallationFileManager::InstallationFileManager(QObject* parent)
    : QObject(parent)
    , m_namespaceUri(XmlNamespaces::installation)
{
}

QString InstallationFileManager::applicationDirPath()
{
    return QCoreApplication::applicationDirPath();
}

QString InstallationFileManager::userDataDir()
{
    const QString dir = homeDir() + QStringLiteral("/.torvi/movanta2");
    // Two threads may both see false and both call mkpath. mkpath also succeeds for an existing
    // directory. The path is returned even when creating it failed.
    if (!userDataDirCreated.load()) {
        if (QDir().mkpath(dir))
            userDataDirCreated.store(true);
    }
    return dir;
}

QString InstallationFileManager::systemDataDir()
{
    return platform::allUsersDataLocation() + QStringLiteral("/Torvi/movanta2");
}

QString InstallationFileManager::binDir()
{
    return homeDir() + QStringLiteral("/.torvi/movanta2-bin");
}

QString InstallationFileManager::logDir()
{
    // Going through userDataDir means that asking for the log path also tries to create the data
    // directory, but not "log" itself.
    return userDataDir() + QStringLiteral("/log");
}

QString InstallationFileManager::installationFilePath(bool system)
{
    return (system ? systemDataDir() : userDataDir()) + QStringLiteral("/installation.xml");
}

QString InstallationFileManager::installationTempFilePath(bool system)
{
    return (system ? systemDataDir() : userDataDir()) + QStringLiteral("/installation.xml.tmp");
}

QString InstallationFileManager::launcherPath()
{
    return applicationDirPath() + QStringLiteral("/movanta2") + platform::executableSuffix();
}

QString InstallationFileManager::nmHostPath()
{
    return applicationDirPath() + QStringLiteral("/sablo2Nm") + platform::executableSuffix();
}

bool InstallationFileManager::writeInstallationFile(bool system)
{
    const QString target = installationFilePath(system);
    const QString temp = installationTempFilePath(system);
    // A leftover from an earlier, interrupted write is discarded before writing starts.
    QFile::remove(temp);

    // The new record is written completely beside the old one and renamed
    // over it, so a failure at any step leaves the old record in place.
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    // Declaring the default namespace first makes the elements below, which use the same URI, come
    // out without a prefix.
    writer.writeDefaultNamespace(m_namespaceUri);
    writer.writeStartElement(m_namespaceUri, QStringLiteral("Installation"));
    writer.writeTextElement(m_namespaceUri, QStringLiteral("Version"), QCoreApplication::applicationVersion());
    writer.writeTextElement(m_namespaceUri, QStringLiteral("Path"), launcherPath());
    writer.writeEndElement();
    writer.writeEndDocument();
    // The writer's error flag records failed writes to the device. flush pushes the buffered bytes
    // out so that a write error shows here.
    const bool written = !writer.hasError() && file.flush();
    file.close();
    // file.error() also catches a failure that close itself hit while writing out the rest.
    if (!written || file.error() != QFileDevice::NoError) {
        QFile::remove(temp);
        return false;
    }
    // Owner-only rights are set on the temporary file before it takes the target's name.
    QFile::setPermissions(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // QFile::rename refuses to replace an existing file; the record must be
    // replaced in one step.
    if (!platform::replaceFile(temp, target)) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

void InstallationFileManager::removeInstallationFile(bool system)
{
    // The temporary name is removed too, so a file left by an interrupted write goes as well.
    // Removing a name that does not exist just returns false, and that is ignored.
    QFile::remove(installationFilePath(system));
    QFile::remove(installationTempFilePath(system));
}
