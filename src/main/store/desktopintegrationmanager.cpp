#include "store/desktopintegrationmanager.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <memory>

#include "data/languagemanager.h"
#include "store/installationfilemanager.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/shelllinks.h"
#include "utils/fileerror.h"
#include "utils/platformmatch.h"
#include "descriptor/xml/xmldocument.h"

struct DesktopIntegrationManager::Data
{
    // Empty when the folder could not be found.
    QString desktopPath;
    // The user's menu of programs (the Start menu's Programs folder on
    // Windows).
    QString startMenuPath;
};

namespace {

const QString kClassesKey = QStringLiteral("Software\\Classes");
const QString kGroupPrefix = QStringLiteral("mv2.");
constexpr int kProgIdLength = 30;
// How much of a class registration's path a refusal names.
constexpr qsizetype kShownPathLength = 200;

Result<void> lastErrorResult(const SourceLocation& location, const QString& message)
{
    // Taken first: building the text may change the last error.
    const std::uint32_t code = getLastError();
    QString text = message;
    if (!text.isEmpty())
        text += QStringLiteral(": ");
    return Result<void>::error(location, text + win32ErrorText(code));
}

QString withoutTrailingSlash(QString path)
{
    path = QDir::fromNativeSeparators(path);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The folder of the running platform's integration files inside a version
// directory.
QString integrationsFolder(const QString& versionDir)
{
    return QDir(versionDir).filePath(QStringLiteral("integrations/") + currentPlatformOs());
}

Result<void> createShellLink(DesktopIntegrationManager* manager, DesktopIntegrationManager::Data* data,
                             QString target, QString productDir, XmlElement& shortcut)
{
    const QLocale locale = LanguageManager::interfaceLocale();
    const QString name = shortcut.localizedElement({ QStringLiteral("Name") }, locale).text();
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    const QStringList parts = name.split(separator);
    QString folder;
    QString linkName;
    if (parts.size() == 1) {
        linkName = parts.at(0).trimmed();
    } else if (parts.size() == 2) {
        folder = parts.at(0).trimmed();
        linkName = parts.at(1).trimmed();
    }
    // A folder of "." or ".." would put the link beside or above the folder
    // that is meant to hold it.
    if (parts.size() > 2 || linkName.isEmpty() || folder == QLatin1String(".") || folder == QLatin1String(".."))
        return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Invalid shortcut name: \"%1\"").arg(name));

    QString linkPath;
    if (folder.toLower() == QLatin1String("desktop")) {
        if (data->desktopPath.isEmpty())
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Desktop folder not found"));
        linkPath = data->desktopPath + QLatin1Char('/') + linkName;
    } else {
        if (data->startMenuPath.isEmpty())
            return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Start menu folder not found"));
        linkPath = data->startMenuPath;
        if (!folder.isEmpty()) {
            linkPath += QLatin1Char('/') + folder;
            // The user's alone whatever the umask; a failure shows when the
            // link is saved.
            platform::createOwnerOnlyDirectories(linkPath);
        }
        linkPath += QLatin1Char('/') + linkName;
    }
    // Desktops know link files only by the exact ending.
    const QString suffix = platform::shellLinkSuffix();
    if (linkPath.endsWith(suffix, Qt::CaseInsensitive))
        linkPath.chop(suffix.size());
    linkPath += suffix;

    platform::ShellLink link;
    link.target = QDir::toNativeSeparators(target);
    link.workingDirectory = QDir::toNativeSeparators(productDir);
    link.arguments = manager->resolveVariables(shortcut.localizedElement({ QStringLiteral("Arguments") }, locale).text());
    link.description = shortcut.localizedElement({ QStringLiteral("Description") }, locale).text();

    const QString iconText = manager->resolveVariables(shortcut.localizedElement({ QStringLiteral("Icon") }, locale).text());
    QString iconFile = iconText;
    const qsizetype comma = iconText.lastIndexOf(QLatin1Char(','));
    if (comma >= 0) {
        bool ok = false;
        const int index = iconText.mid(comma + 1).toInt(&ok);
        link.iconIndex = ok ? index : 0;
        iconFile = iconText.left(comma);
    }
    // Without an icon file the link keeps the desktop's default icon.
    if (!iconFile.isEmpty()) {
        QString iconPath = QFileInfo(QDir(productDir), iconFile).absoluteFilePath();
        if (!QFileInfo::exists(iconPath)) {
            const QString bundled = QFileInfo(QDir(integrationsFolder(productDir)), iconFile).absoluteFilePath();
            if (QFileInfo::exists(bundled))
                iconPath = bundled;
        }
        link.iconLocation = QDir::toNativeSeparators(iconPath);
    }

    if (!platform::saveShellLink(QDir::toNativeSeparators(linkPath), link))
        return lastErrorResult(SOURCE_LOCATION, QStringLiteral("Shortcut save failed"));
    return Result<void>::success();
}

bool deleteShellLinksInDir(const QString& prefix, const QString& folder, const std::function<bool(QString)>& predicate)
{
    bool result = true;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // A linked folder may lead back up the tree; links are searched
            // only in the folders themselves.
            if (!entry.isSymLink())
                result = deleteShellLinksInDir(prefix, entry.filePath(), predicate) && result;
            continue;
        }
        if (!entry.fileName().endsWith(platform::shellLinkSuffix(), Qt::CaseInsensitive))
            continue;
        platform::ShellLink link;
        if (!platform::loadShellLink(entry.filePath(), &link))
            continue;
        const QString workingDirectory = withoutTrailingSlash(link.workingDirectory);
        if (!workingDirectory.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString rest = workingDirectory.mid(prefix.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0)
            continue;
        if (predicate(rest.left(slash)) && !QFile::remove(entry.filePath())) {
            qWarning().noquote() << QStringLiteral("Cannot delete shortcut %1")
                                        .arg(QDir::toNativeSeparators(entry.filePath()));
            result = false;
        }
    }
    return result;
}

// Deletes the links in the menu of programs whose working directory lies in
// a product directory that the predicate accepts. Links on the desktop stay.
bool deleteShellLinks(DesktopIntegrationManager::Data* data, const std::function<bool(QString)>& predicate)
{
    // Without the folder there is nothing of ours to search; searching
    // anywhere else could delete links that are not ours.
    if (data->startMenuPath.isEmpty())
        return true;
    const QString prefix = withoutTrailingSlash(InstallationManager::getProductsDir()) + QLatin1Char('/');
    return deleteShellLinksInDir(prefix, data->startMenuPath + QLatin1Char('/'), predicate);
}

void warnWithTrace(const Result<void>& result)
{
    qWarning() << result.trace();
}

// Whether a group name begins with the class identifier, so that removing
// the product's groups (removeClasses) takes it along.
bool isOwnGroup(const QString& progId, const QString& group)
{
    return !progId.isEmpty() && group.left(kProgIdLength) == progId;
}

bool isDefaultValueName(const QString& name)
{
    return name.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0 || name == QLatin1String(".");
}

// A product writes only what goes with it or what points at it: values in
// its own groups (their names begin with its class identifier, in the case
// in which removal looks for them, also when the registry already lists the
// group), and a file type's default value or OpenWithProgids entry naming
// one of its groups. Anything else (another class's shell command, say)
// would stay behind after the product's removal, or serve another program.
bool isOwnRegistration(const QString& progId, const QStringList& groups, const QStringList& levels,
                       const QString& name, const QString& data)
{
    const QString group = levels.isEmpty() ? QString() : levels.first();
    if (isOwnGroup(progId, group)) {
        // Key names are compared without regard to case: the values would
        // go into a group listed as "mv2...." that removal leaves alone.
        for (const QString& existing : groups) {
            if (existing.compare(group, Qt::CaseInsensitive) == 0)
                return existing == group;
        }
        return true;
    }
    if (group.size() < 2 || !group.startsWith(QLatin1Char('.')))
        return false;
    if (levels.size() == 1)
        return isDefaultValueName(name) && isOwnGroup(progId, data);
    return levels.size() == 2 && levels.at(1).compare(QLatin1String("OpenWithProgids"), Qt::CaseInsensitive) == 0
        && isOwnGroup(progId, name);
}

} // namespace

QString base32Encode(QByteArray data)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    QString text;
    text.reserve((data.size() * 8 + 4) / 5);
    quint64 bits = 0;
    int bitCount = 0;
    for (const char byte : std::as_const(data)) {
        bits = (bits << 8) | static_cast<quint8>(byte);
        bitCount += 8;
        while (bitCount >= 5) {
            bitCount -= 5;
            text += QLatin1Char(alphabet[(bits >> bitCount) & 0x1f]);
        }
    }
    // The last group's missing bits count as zero.
    if (bitCount > 0)
        text += QLatin1Char(alphabet[(bits << (5 - bitCount)) & 0x1f]);
    return text;
}

QString makeProgId(QString text)
{
    return QStringLiteral("MV2.") + base32Encode(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5));
}

DesktopIntegrationManager::DesktopIntegrationManager(QObject* parent)
    : QObject(parent)
    , d(new Data)
{
    d->desktopPath = platform::knownFolderPath(platform::KnownFolder::Desktop);
    if (d->desktopPath.isEmpty())
        warnWithTrace(lastErrorResult(SOURCE_LOCATION, QStringLiteral("SHGetKnownFolderPath failed")));
    d->startMenuPath = platform::knownFolderPath(platform::KnownFolder::Programs);
    if (d->startMenuPath.isEmpty())
        warnWithTrace(lastErrorResult(SOURCE_LOCATION, QStringLiteral("SHGetKnownFolderPath failed")));
}

DesktopIntegrationManager::~DesktopIntegrationManager()
{
    platform::notifyAssociationsChanged();
    delete d;
}

void DesktopIntegrationManager::ensureEnvironment()
{
    if (!environment.isEmpty())
        return;
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MOVANTA2"), QDir::toNativeSeparators(InstallationFileManager::launcherPath()));
}

QString DesktopIntegrationManager::resolveVariables(QString text)
{
    ensureEnvironment();
    return ::resolveVariables(text, environment);
}

void DesktopIntegrationManager::setProductEnvironment(const QString& productId, const QString& productDir)
{
    ensureEnvironment();
    environment.insert(QStringLiteral("MV2_PRODUCT_ID"), productId);
    environment.insert(QStringLiteral("MV2_PRODUCT_DIR"), productDir);
    environment.insert(QStringLiteral("MV2_PROGID"), makeProgId(productId));
}

Result<void> DesktopIntegrationManager::install(QSharedPointer<OzloFile> descriptor)
{
    const QString productId = descriptor->getId();
    const QString versionDir =
        InstallationManager::instance()->getProductVersionDir(productId, descriptor->getVersion());
    const QString productDir = QDir::toNativeSeparators(versionDir);
    setProductEnvironment(productId, productDir);

    const QString folder = integrationsFolder(descriptor->getLocalPath());
    QString path = QDir(folder).filePath(QStringLiteral("integrations.xml"));
    if (!QFile::exists(path)) {
        // The file is named as the product's directory is, so that an id
        // can never lead the lookup out of the folder.
        const Result<QString> dirName = InstallationManager::productDirName(productId);
        if (dirName.isError())
            return Result<void>::success();
        path = QDir(folder).filePath(dirName.value() + QStringLiteral(".xml"));
        if (!QFile::exists(path))
            return Result<void>::success();
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<void>::error(SOURCE_LOCATION, FileError::fromFile(file, QString(), UserMessage()));
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Result<void>::error(SOURCE_LOCATION, FileError::fromFile(file, QString(), UserMessage()));
    file.close();

    const Result<XmlDocument*> parsed = XmlDocument::newInstance(content);
    if (parsed.isError())
        return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), parsed);
    const std::unique_ptr<XmlDocument> document(parsed.value());
    const XmlElement root = document->getDocumentElement();

    const QString target = InstallationFileManager::launcherPath();
    for (XmlElement shortcut : root.elements({ QStringLiteral("Shortcuts"), QStringLiteral("Shortcut") })) {
        const Result<void> made = createShellLink(this, d, target, productDir, shortcut);
        if (made.isError())
            warnWithTrace(made);
    }
    return registerClasses(root.singleElement({ QStringLiteral("Classes") }));
}

Result<void> DesktopIntegrationManager::uninstall(const QString& productId)
{
    setProductEnvironment(productId, QString());
    // Links name the product by its directory; an id that names no
    // directory has no links.
    const Result<QString> dirName = InstallationManager::productDirName(productId);
    const bool linksDeleted =
        dirName.isError() || deleteShellLinks(d, [&](const QString& name) { return name == dirName.value(); });
    const QString progId = makeProgId(productId);
    const bool classesRemoved = removeClasses([&](const QString& id) { return id == progId; });
    if (linksDeleted && classesRemoved)
        return Result<void>::success();
    return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Uninstall failed"));
}

bool DesktopIntegrationManager::cleanup(QSet<QString> installedProducts, QSet<QString> installedIds,
                                        StepProgressCallback progress)
{
    Q_UNUSED(progress);
    const bool linksDeleted =
        deleteShellLinks(d, [&](const QString& name) { return !installedProducts.contains(name); });
    QSet<QString> installedProgIds;
    for (const QString& id : std::as_const(installedIds))
        installedProgIds.insert(makeProgId(id));
    const bool classesRemoved = removeClasses([&](const QString& id) { return !installedProgIds.contains(id); });
    return linksDeleted && classesRemoved;
}

Result<void> DesktopIntegrationManager::registerClasses(const XmlElement& classes)
{
    using platform::RegistryKey;
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    QStringList refused;
    ensureEnvironment();
    const QString progId = environment.value(QStringLiteral("MV2_PROGID"));
    const QStringList groups = RegistryKey(RegistryKey::CurrentUser, kClassesKey, RegistryKey::View64).subKeys();
    for (const XmlElement& value : classes.elements({ QStringLiteral("RegValue") })) {
        // Warnings show the path as written: resolved values stay out of
        // the log.
        const QString written = value.attribute(QStringLiteral("path"));
        const QString path = resolveVariables(written);
        const QString data = resolveVariables(value.text());
        QStringList levels = path.split(separator, Qt::SkipEmptyParts);
        if (levels.isEmpty()) {
            // Qt's registry settings refuse an empty key as well.
            qWarning().noquote() << QStringLiteral("Class registration without a value name: \"%1\"").arg(written);
            continue;
        }
        const QString name = levels.takeLast();
        if (!isOwnRegistration(progId, groups, levels, name, data)) {
            qWarning().noquote() << QStringLiteral("Class registration \"%1\" lies outside the product's own "
                                                   "registrations; not written")
                                        .arg(written);
            continue;
        }
        levels.prepend(kClassesKey);
        RegistryKey key(RegistryKey::CurrentUser, levels.join(QLatin1Char('\\')), RegistryKey::View64);
        // The caller logs the refusals.
        if (!key.setValue(name, data)) {
            const QString shown = written.size() > kShownPathLength ? written.left(kShownPathLength) + QStringLiteral("...") : written;
            refused.append(QStringLiteral("\"%1\": %2").arg(shown, key.errorString()));
        }
    }
    if (!refused.isEmpty())
        return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Class registrations not written: ")
                                                        + refused.join(QStringLiteral("; ")));
    return Result<void>::success();
}

bool DesktopIntegrationManager::removeClasses(std::function<bool(QString)> predicate)
{
    using platform::RegistryKey;
    const RegistryKey classes(RegistryKey::CurrentUser, kClassesKey, RegistryKey::View64);
    for (const QString& group : classes.subKeys()) {
        if (!group.toLower().startsWith(kGroupPrefix) || !predicate(group.left(kProgIdLength)))
            continue;
        RegistryKey key(RegistryKey::CurrentUser, kClassesKey + QLatin1Char('\\') + group, RegistryKey::View64);
        if (!key.removeKey())
            qWarning().noquote() << QStringLiteral("Class registration group \"%1\" not removed: %2").arg(group, key.errorString());
    }
    return true;
}
