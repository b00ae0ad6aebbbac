#include "store/installationfilemanager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QXmlStreamWriter>

#include <atomic>

#include "platform/files.h"
#include "descriptor/xml/xmlnamespaces.h"
#include "platform/systeminfo.h"
#include "utils/datafolder.h"
#include "utils/privatepath.h"

namespace {

QString homeDir()
{
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

std::atomic<bool> programsInBinDir{false};

QString programDir()
{
    return programsInBinDir.load() ? InstallationFileManager::binDir() : InstallationFileManager::applicationDirPath();
}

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
    return DataFolder::user();
}

Result<void> InstallationFileManager::checkUserState()
{
    const QString top = DataFolder::userTop();
    const QString data = userDataDir();
    QStringList paths{data, top + QStringLiteral("/network.xml"), installationFilePath(false),
                      data + QStringLiteral("/repository.xml")};
    // SQLite also reads its journals: a hot one is rolled back into the file.
    for (const QString& database : {QStringLiteral("/database.sqlite"), QStringLiteral("/lock.sqlite")}) {
        for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal")})
            paths << data + database + suffix;
    }
    for (const QString& path : std::as_const(paths)) {
        const Result<void> checked = PrivatePath::check(path);
        if (checked.isError())
            return checked;
    }
    return Result<void>::success();
}

QString InstallationFileManager::systemDataDir()
{
    return DataFolder::system();
}

QString InstallationFileManager::binDir()
{
    return homeDir() + QStringLiteral("/.torvi/movanta2-bin");
}

QString InstallationFileManager::logDir()
{
    return DataFolder::log();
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
    return programDir() + QStringLiteral("/movanta2") + platform::executableSuffix();
}

QString InstallationFileManager::nmHostPath()
{
    return programDir() + QStringLiteral("/sablo2Nm") + platform::executableSuffix();
}

void InstallationFileManager::setProgramsInBinDir(bool inBinDir)
{
    programsInBinDir.store(inBinDir);
}

bool InstallationFileManager::writeInstallationFile(bool system)
{
    // A temporary file that an interrupted write left behind.
    QFile::remove(installationTempFilePath(system));

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeDefaultNamespace(m_namespaceUri);
    writer.writeStartElement(m_namespaceUri, QStringLiteral("Installation"));
    writer.writeTextElement(m_namespaceUri, QStringLiteral("Version"), QCoreApplication::applicationVersion());
    writer.writeTextElement(m_namespaceUri, QStringLiteral("Path"), launcherPath());
    writer.writeEndElement();
    writer.writeEndDocument();
    if (writer.hasError())
        return false;

    // A complete new file, on disk before it replaces the old record in one
    // step: a failure at any point leaves the old record in place.
    // The all-users record is read by every user's host; the user's own is
    // private.
    return platform::writeFileAtomically(installationFilePath(system), buffer.data(),
                                         system ? platform::kSharedFilePermissions
                                                : (QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

void InstallationFileManager::removeInstallationFile(bool system)
{
    QFile::remove(installationFilePath(system));
    QFile::remove(installationTempFilePath(system));
}
