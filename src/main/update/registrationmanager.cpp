#include "update/registrationmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include "store/installationfilemanager.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "registrationconfig.h"
#include "utils/fileerror.h"
#include "utils/datafolder.h"

using platform::RegistryKey;

namespace {

const QString kChromeHostsKey = QStringLiteral("Software\\Google\\Chrome\\NativeMessagingHosts");
const QString kFirefoxHostsKey = QStringLiteral("Software\\Mozilla\\NativeMessagingHosts");
const QString kBridgeKey = QStringLiteral("Software\\Torvi\\Movanta2\\VarqoIE");
const QString kDefaultValue = QStringLiteral("Default");
const QString kEnabledLogging = QStringLiteral("EnabledLogging");
const QString kLoggingPath = QStringLiteral("LoggingPath");


RegistryKey::Hive hiveOf(bool system)
{
    return system ? RegistryKey::LocalMachine : RegistryKey::CurrentUser;
}

// All users: both registry views, as on 64-bit Windows; per user: the
// process's own view.
QList<RegistryKey::View> viewsOf(bool system)
{
    if (system)
        return {RegistryKey::View32, RegistryKey::View64};
    return {RegistryKey::NativeView};
}

QString withBackslashes(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString hostKey(const QString& parent)
{
    return parent + QLatin1Char('\\') + RegistrationManager::hostName();
}

// The user's configuration folder as the browsers find it: XDG_CONFIG_HOME
// when it is set to an absolute path, else ~/.config.
QString userConfigDir()
{
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configHome.isEmpty() && QDir::isAbsolutePath(configHome))
        return QDir::cleanPath(configHome);
    return QDir::homePath() + QStringLiteral("/.config");
}

QString dataDir(bool system)
{
    return system ? DataFolder::system() : DataFolder::user();
}

Result<void> registryError(const QString& devMessage, const RegistryKey& key)
{
    return Result<void>::errorCausedBy(SOURCE_LOCATION, devMessage,
                                       Result<void>::error(SOURCE_LOCATION, key.errorString()));
}

// Writes the value in every view of the scope, stopping at the first failure.
Result<void> setRegistryValue(bool system, const QString& keyPath, const QString& name, const QVariant& value)
{
    for (const RegistryKey::View view : viewsOf(system)) {
        RegistryKey key(hiveOf(system), keyPath, view);
        if (!key.setValue(name, value))
            return registryError(QStringLiteral("Could not set system registry value"), key);
    }
    return Result<void>::success();
}

// Removes the key (or only a value of it) in every view of the scope; what
// is missing is no error.
Result<void> removeRegistryEntry(bool system, const QString& keyPath, const QString& valueName = QString())
{
    Result<void> result = Result<void>::success();
    for (const RegistryKey::View view : viewsOf(system)) {
        RegistryKey key(hiveOf(system), keyPath, view);
        const bool removed = valueName.isNull() ? key.removeKey() : key.removeValue(valueName);
        if (!removed && result.isOk())
            result = registryError(QStringLiteral("Could not remove system registry value"), key);
    }
    return result;
}

// A missing file is no error; one that is still there after the attempt is.
Result<void> removeFile(const QString& path)
{
    if (QFile::remove(path))
        return Result<void>::success();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return Result<void>::success();
    return Result<void>::error(SOURCE_LOCATION,
                               FileError::fromLastError(path, QString(), QFileDevice::RemoveError, UserMessage()));
}

// The steps of one registration or removal: the first failure is kept; all
// users stop there, a single user's steps go on.
class Steps
{
public:
    explicit Steps(bool stopAtFailure)
        : m_stopAtFailure(stopAtFailure)
    {
    }

    // False when the caller must stop.
    bool add(const Result<void>& step)
    {
        if (step.isError() && m_result.isOk())
            m_result = step;
        return !(m_stopAtFailure && m_result.isError());
    }

    Result<void> result() const { return m_result; }

private:
    bool m_stopAtFailure;
    Result<void> m_result = Result<void>::success();
};

} // namespace

RegistrationManager::RegistrationManager(const QString& browserHostsRoot)
    : m_chromeManifestName(QStringLiteral("manifest-chrome.json"))
    , m_firefoxManifestName(QStringLiteral("manifest-firefox.json"))
    , m_browserHostsRoot(browserHostsRoot)
{
    if (m_browserHostsRoot.isEmpty())
        m_browserHostsRoot = qEnvironmentVariable("MOVANTA2_BROWSER_HOSTS_ROOT");
    if (m_browserHostsRoot.isEmpty())
        m_browserHostsRoot = QStringLiteral("/");
    m_browserHostsRoot = QDir::cleanPath(QDir::fromNativeSeparators(m_browserHostsRoot));
}

QString RegistrationManager::hostName()
{
    return QStringLiteral(MOVANTA_NM_HOST_NAME);
}

QStringList RegistrationManager::chromeExtensionOrigins()
{
    return QStringList{MOVANTA_CHROME_EXTENSION_ORIGINS};
}

QString RegistrationManager::firefoxExtensionId()
{
    return QStringLiteral(MOVANTA_FIREFOX_EXTENSION_ID);
}

QStringList RegistrationManager::chromeHostFolders(bool system) const
{
    if (system) {
        const QString root = m_browserHostsRoot == QLatin1String("/") ? QString() : m_browserHostsRoot;
        return {root + QStringLiteral("/etc/chromium/native-messaging-hosts"),
                root + QStringLiteral("/etc/opt/chrome/native-messaging-hosts")};
    }
    const QString config = userConfigDir();
    return {config + QStringLiteral("/chromium/NativeMessagingHosts"),
            config + QStringLiteral("/google-chrome/NativeMessagingHosts")};
}

QStringList RegistrationManager::firefoxHostFolders(bool system) const
{
    if (system) {
        const QString root = m_browserHostsRoot == QLatin1String("/") ? QString() : m_browserHostsRoot;
        return {root + QStringLiteral("/usr/lib/mozilla/native-messaging-hosts")};
    }
    return {QDir::homePath() + QStringLiteral("/.mozilla/native-messaging-hosts")};
}

Result<void> RegistrationManager::registerApp(bool system)
{
    if (system)
        platform::createSharedDirectory(DataFolder::system());

    // Without the record the host cannot find the launcher, so a registration
    // without it has failed.
    Steps steps(system);
    InstallationFileManager files;
    if (!files.writeInstallationFile(system)) {
        const FileError error = FileError::fromLastError(DataFolder::installationRecord(system),
                                                         QString(), QFileDevice::WriteError, UserMessage());
        if (!steps.add(Result<void>::error(SOURCE_LOCATION, error)))
            return steps.result();
    }
    steps.add(system ? regSystem() : regUser());
    return steps.result();
}

Result<void> RegistrationManager::unregisterApp(bool system)
{
    InstallationFileManager files;
    files.removeInstallationFile(system);
    Steps steps(false);
    steps.add(removeFile(DataFolder::installationRecord(system)));
    steps.add(system ? unregSystem() : unregUser());
    return steps.result();
}

Result<void> RegistrationManager::regSystem()
{
    return reg(true);
}

Result<void> RegistrationManager::regUser()
{
    return reg(false);
}

Result<void> RegistrationManager::unregSystem()
{
    return unreg(true);
}

Result<void> RegistrationManager::unregUser()
{
    return unreg(false);
}

Result<void> RegistrationManager::reg(bool system)
{
    const QString dir = dataDir(system);
    if (system)
        platform::createSharedDirectory(dir);
    else
        DataFolder::makeUser();
    Steps steps(system);

    for (const bool firefox : {false, true}) {
        const QString manifest = dir + QLatin1Char('/') + (firefox ? m_firefoxManifestName : m_chromeManifestName);
        const QString key = hostKey(firefox ? kFirefoxHostsKey : kChromeHostsKey);
        if (!steps.add(setRegistryValue(system, key, kDefaultValue, withBackslashes(manifest))))
            return steps.result();
        if (!steps.add(firefox ? createNmManifestFirefox(manifest) : createNmManifestChrome(manifest)))
            return steps.result();
        if (!steps.add(writeBrowserManifests(system, firefox)))
            return steps.result();
    }

    if (!steps.add(setRegistryValue(system, hostKey(kBridgeKey), kDefaultValue,
                                    withBackslashes(InstallationFileManager::nmHostPath()))))
        return steps.result();

    // The bridge's logging settings; left unchecked, they only steer its log.
    const QString loggingPath = system ? QStringLiteral("%USERPROFILE%\\.torvi\\movanta2\\log")
                                       : withBackslashes(DataFolder::log());
    for (const RegistryKey::View view : viewsOf(system)) {
        RegistryKey key(hiveOf(system), kBridgeKey, view);
        key.setValue(kEnabledLogging, 1);
        key.setValue(kLoggingPath, loggingPath);
    }
    return steps.result();
}

Result<void> RegistrationManager::unreg(bool system)
{
    const QString dir = dataDir(system);
    Steps steps(false);
    for (const bool firefox : {false, true}) {
        steps.add(removeFile(dir + QLatin1Char('/') + (firefox ? m_firefoxManifestName : m_chromeManifestName)));
        steps.add(removeBrowserManifests(system, firefox));
        steps.add(removeRegistryEntry(system, hostKey(firefox ? kFirefoxHostsKey : kChromeHostsKey)));
    }
    steps.add(removeRegistryEntry(system, hostKey(kBridgeKey)));
    steps.add(removeRegistryEntry(system, kBridgeKey, kEnabledLogging));
    steps.add(removeRegistryEntry(system, kBridgeKey, kLoggingPath));
    return steps.result();
}

Result<void> RegistrationManager::createNmManifestChrome(const QString& path)
{
    return writeManifest(path, false);
}

Result<void> RegistrationManager::createNmManifestFirefox(const QString& path)
{
    return writeManifest(path, true);
}

QString RegistrationManager::createNmManifest(bool firefox)
{
    QJsonObject manifest;
    manifest.insert(QStringLiteral("name"), hostName());
    manifest.insert(QStringLiteral("description"), QStringLiteral("Sablo 2 native messaging host"));
    // Forward slashes: the browsers on every platform take them.
    manifest.insert(QStringLiteral("path"), QDir::fromNativeSeparators(InstallationFileManager::nmHostPath()));
    manifest.insert(QStringLiteral("type"), QStringLiteral("stdio"));
    if (firefox)
        manifest.insert(QStringLiteral("allowed_extensions"), QJsonArray{firefoxExtensionId()});
    else
        manifest.insert(QStringLiteral("allowed_origins"), QJsonArray::fromStringList(chromeExtensionOrigins()));
    return QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Indented));
}

// A new file takes the place of the old one in one step: a browser never
// reads a partial manifest, and a link planted at the path is replaced, not
// followed.
Result<void> RegistrationManager::writeManifest(const QString& path, bool firefox)
{
    // Browsers run as the user and must be able to read a manifest written
    // for all users; a manifest holds nothing private.
    if (!platform::writeFileAtomically(path, createNmManifest(firefox).toUtf8(), platform::kSharedFilePermissions))
        return Result<void>::error(SOURCE_LOCATION,
                                   FileError::fromLastError(path, QString(), QFileDevice::WriteError, UserMessage()));
    return Result<void>::success();
}

Result<void> RegistrationManager::writeBrowserManifests(bool system, bool firefox)
{
    Steps steps(system);
    const QStringList folders = firefox ? firefoxHostFolders(system) : chromeHostFolders(system);
    for (const QString& folder : folders) {
        // The browser runs the program that a manifest names: the folders
        // made for the user (~/.config among them, which other programs
        // share) are the user's alone whatever the umask, so that no other
        // account can put a manifest of its own there. Folders that exist
        // stay as they are.
        if (!(system ? platform::createSharedDirectory(folder) : platform::createOwnerOnlyDirectories(folder))) {
            const FileError error = FileError::fromLastError(folder, QStringLiteral("Could not create the folder"),
                                                             QFileDevice::WriteError, UserMessage());
            if (!steps.add(Result<void>::error(SOURCE_LOCATION, error)))
                break;
            continue;
        }
        if (!steps.add(writeManifest(folder + QLatin1Char('/') + hostName() + QStringLiteral(".json"), firefox)))
            break;
    }
    return steps.result();
}

Result<void> RegistrationManager::removeBrowserManifests(bool system, bool firefox)
{
    Steps steps(false);
    const QStringList folders = firefox ? firefoxHostFolders(system) : chromeHostFolders(system);
    for (const QString& folder : folders)
        steps.add(removeFile(folder + QLatin1Char('/') + hostName() + QStringLiteral(".json")));
    return steps.result();
}
