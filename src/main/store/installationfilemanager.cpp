#include "store/installationfilemanager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QXmlStreamWriter>

#include <atomic>

#include <pwd.h>
#include <unistd.h>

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

// A database file in the data folder with its journals: SQLite also reads
// them, and rolls a hot one back into the file.
QStringList databaseFiles(const QString& data, const QString& name)
{
    return {data + name, data + name + QStringLiteral("-journal"), data + name + QStringLiteral("-wal")};
}

// The account of the administrator.
constexpr uint kAdministrator = 0;

// The account's user name, else its number.
QString accountName(uint account)
{
    const struct passwd* entry = ::getpwuid(uid_t(account));
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString::number(account);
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

Result<void> InstallationFileManager::checkUserState()
{
    return checkUserState([](const QString& path) { return QFileInfo(path).ownerId(); });
}

Result<void> InstallationFileManager::checkUserState(const std::function<uint(const QString&)>& ownerOf)
{
    const QString top = DataFolder::userTop();
    const QString data = DataFolder::user();
    const QStringList databases =
        databaseFiles(data, QStringLiteral("/database.sqlite")) + databaseFiles(data, QStringLiteral("/lock.sqlite"));

    // What the launcher writes must be the user's own. The administrator's
    // (as running the launcher with sudo leaves them) can be trusted but not
    // written: SQLite reads such a database and fails only at the first
    // write, and such a folder takes no new files. Looked at first: a folder
    // of the administrator's that the user cannot enter would otherwise be
    // reported as one whose permissions cannot be examined. Other accounts'
    // entries are refused below, as others can change them.
    for (const QString& path : QStringList{top, data} + databases) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        const uint account = ownerOf(path);
        if (account != kAdministrator || account == uint(::geteuid()))
            continue;
        const QString shown = QDir::toNativeSeparators(path);
        const QString owner = accountName(account);
        // Everything below the folder is given back with it: what sudo made
        // there is seldom one file only.
        const QString folder = QDir::toNativeSeparators(info.isDir() ? path : info.absolutePath());
        const QString text = info.isDir()
            ? tr("Priečinok \"%1\" patrí inému účtu (%2), preto doň aplikácia Movanta 2 nemôže zapisovať.")
                  .arg(shown, owner)
            : tr("Súbor \"%1\" patrí inému účtu (%2), preto doň aplikácia Movanta 2 nemôže zapisovať.")
                  .arg(shown, owner);
        return Result<void>::error(
            SOURCE_LOCATION, QStringLiteral("\"%1\" belongs to the account %2; refused").arg(shown, owner),
            UserMessage(text, tr("Vráťte priečinok so súbormi aplikácie svojmu účtu príkazom:\n"
                                 "sudo chown -R \"$USER\" %1")
                                  .arg(PrivatePath::shellQuoted(folder))));
    }

    const QStringList read = QStringList{data, top + QStringLiteral("/network.xml"), DataFolder::installationRecord(false),
                                         data + QStringLiteral("/repository.xml")}
        + databases;
    for (const QString& path : read) {
        const Result<void> checked = PrivatePath::check(path);
        if (checked.isError())
            return checked;
    }
    return Result<void>::success();
}

bool InstallationFileManager::settingsFileTrusted()
{
    for (const QString& path : databaseFiles(DataFolder::user(), QStringLiteral("/database.sqlite"))) {
        if (PrivatePath::check(path).isError())
            return false;
    }
    return true;
}

QString InstallationFileManager::binDir()
{
    return homeDir() + QStringLiteral("/.torvi/movanta2-bin");
}

QString InstallationFileManager::installationTempFilePath(bool system)
{
    return DataFolder::installationRecord(system) + QStringLiteral(".tmp");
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
    if (!system)
        DataFolder::makeUser();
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
    return platform::writeFileAtomically(DataFolder::installationRecord(system), buffer.data(),
                                         system ? platform::kSharedFilePermissions
                                                : (QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

void InstallationFileManager::removeInstallationFile(bool system)
{
    QFile::remove(DataFolder::installationRecord(system));
    QFile::remove(installationTempFilePath(system));
}
