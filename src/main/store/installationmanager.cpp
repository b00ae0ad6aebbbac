#include "store/installationmanager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "data/database.h"
#include "store/storefolder.h"
#include "descriptor/ozlomanager.h"
#include "platform/registry.h"
#include "utils/logger.h"
#include "utils/privatepath.h"
#include "utils/urlutils.h"
#include "utils/datafolder.h"

namespace {

using DescriptorResult = Result<QSharedPointer<OzloFile>>;

const QString kProductsKey = QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products");

// The four places of pre-registered products, in the order they are searched.
QList<platform::RegistryKey> productsKeys(const QString& subKey)
{
    const QString path = subKey.isEmpty() ? kProductsKey : kProductsKey + QLatin1Char('\\') + subKey;
    using platform::RegistryKey;
    return {RegistryKey(RegistryKey::CurrentUser, path, RegistryKey::View32),
            RegistryKey(RegistryKey::CurrentUser, path, RegistryKey::View64),
            RegistryKey(RegistryKey::LocalMachine, path, RegistryKey::View32),
            RegistryKey(RegistryKey::LocalMachine, path, RegistryKey::View64)};
}

// Whether a descriptor found for an id is that product's: ids that differ
// only in the characters a directory name drops share one descriptor file,
// and the registry finds keys whatever their case.
bool declaresId(const OzloFile& descriptor, const QString& id)
{
    return descriptor.getId() == id;
}

} // namespace

QStringList InstallationManager::subdirectories(const QString& path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
}

InstallationManager* InstallationManager::instance()
{
    static InstallationManager* manager = [] {
        auto* store = new InstallationManager();
        // Choices remembered by earlier launchers go to whoever owns the
        // product now.
        Database::setChoiceOwnerLookup([store](const QString& id) { return store->rememberedChoiceOwner(id); },
            [store] { store->resetCache(); });
        return store;
    }();
    return manager;
}

void InstallationManager::resetCache()
{
    installedCache.clear();
    registeredCache.clear();
    recoveredOwners.clear();
}

QString InstallationManager::getProductsDir()
{
    // Only a path: what reads the store leaves the file system as it is, and
    // what writes there makes the folders (installCopy).
    return DataFolder::user() + QStringLiteral("/products");
}

Result<QString> InstallationManager::productDirName(const QString& id)
{
    QString name = id;
    name.remove(QLatin1Char('/'));
    name.remove(QLatin1Char('\\'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0))) {
        QString shown = id;
        shown.replace(QChar(0), QStringLiteral("\\0"));
        return Result<QString>::error(
            SOURCE_LOCATION, QStringLiteral("Product id \"%1\" cannot name a product directory").arg(shown),
            UserMessage(tr("Identifikátor produktu \"%1\" je neplatný.").arg(shown), QString()));
    }
    return Result<QString>::success(name);
}

QString InstallationManager::getProductDir(const QString& id)
{
    const Result<QString> name = productDirName(id);
    if (name.isError())
        return QString();
    return QDir(getProductsDir()).filePath(name.value());
}

QString InstallationManager::getProductVersionDir(const QString& id, const QVersionNumber& version)
{
    const QString productDir = getProductDir(id);
    if (productDir.isEmpty())
        return QString();
    return QDir(productDir).filePath(version.toString());
}

Result<QString> InstallationManager::getOfflineDescriptorPath(const QString& id, const QVersionNumber& version)
{
    const Result<QString> name = productDirName(id);
    if (name.isError())
        return name;
    const QString versionDir = QDir(QDir(getProductsDir()).filePath(name.value())).filePath(version.toString());
    return Result<QString>::success(QDir(versionDir).filePath(name.value() + QStringLiteral(".xml")));
}

bool InstallationManager::parseVersionDirName(const QString& name, QVersionNumber* version)
{
    qsizetype suffixIndex = -1;
    const QVersionNumber parsed = QVersionNumber::fromString(name, &suffixIndex);
    if (parsed.segmentCount() == 0 || suffixIndex != name.size())
        return false;
    if (version)
        *version = parsed;
    return true;
}

QList<QVersionNumber> InstallationManager::getInstalledVersions(const QString& productDir)
{
    QList<QVersionNumber> versions;
    for (const QString& name : subdirectories(productDir)) {
        QVersionNumber version;
        if (parseVersionDirName(name, &version))
            versions.append(version);
    }
    return versions;
}

QVersionNumber InstallationManager::getLatestInstalledVersion(const QString& id)
{
    QVersionNumber latest;
    const QString productDir = getProductDir(id);
    if (productDir.isEmpty())
        return latest;
    for (const QVersionNumber& version : getInstalledVersions(productDir)) {
        if (QVersionNumber::compare(version, latest) > 0)
            latest = version;
    }
    return latest;
}

QStringList InstallationManager::getProductIds(bool onlyInstalled)
{
    const QString productsDir = getProductsDir();
    QStringList ids;
    for (const QString& name : subdirectories(productsDir)) {
        if (onlyInstalled && getInstalledVersions(QDir(productsDir).filePath(name)).isEmpty())
            continue;
        ids.append(name);
    }
    ids.sort(Qt::CaseSensitive);
    return ids;
}

Result<QSharedPointer<OzloFile>> InstallationManager::loadStoredDescriptor(const QString& id,
                                                                          const QVersionNumber& version, bool keep)
{
    const Result<QString> path = getOfflineDescriptorPath(id, version);
    if (path.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), path);
    // Keyed by the file: ids that share it share the one descriptor.
    const QString filePath = QFileInfo(path.value()).absoluteFilePath();
    const auto cached = installedCache.constFind(filePath);
    if (cached != installedCache.constEnd())
        return cached.value();
    // No file, no copy, wherever it would lie: nothing is read.
    if (!QFileInfo::exists(filePath))
        return DescriptorResult::success(QSharedPointer<OzloFile>());
    // What a folder that others can change holds may be theirs, and so may a
    // file that they can write: the copy carries no signature.
    const Result<void> safe = StoreFolder::checkPath(filePath);
    if (safe.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), safe);

    const DescriptorResult loaded = OzloFile::loadOfflineFromFile(filePath, false);
    if (keep && loaded.isOk() && loaded.value())
        installedCache.insert(filePath, loaded);
    return loaded;
}

Result<QSharedPointer<OzloFile>> InstallationManager::readInstalledCopy(const QString& id,
                                                                       const QVersionNumber& version, bool keep)
{
    DescriptorResult found = loadStoredDescriptor(id, version, keep);
    if (found.isOk() && (!found.value() || !found.value()->getId().isEmpty()))
        return found;
    // A file with no product in it (empty, say) tells as little as one that
    // cannot be parsed.
    if (found.isOk())
        found = DescriptorResult::error(SOURCE_LOCATION, QStringLiteral("The offline descriptor names no product"));
    const QString versionDir = QDir::toNativeSeparators(QFileInfo(getProductVersionDir(id, version)).absoluteFilePath());
    // The cause's own text (a folder that others can change, a file that
    // cannot be opened) says what failed.
    const UserMessage cause = found.effectiveUserMessage();
    QString text = tr("Produkt \"%1\" sa nedá nainštalovať, lebo jeho nainštalovanú verziu %2 sa nepodarilo prečítať.")
                       .arg(id, version.toString());
    if (!isBlank(cause.text))
        text += QLatin1Char('\n') + cause.text;
    const QString advice = !isBlank(cause.advice)
                               ? cause.advice
                               : tr("Ak ho chcete nahradiť, odinštalujte všetky produkty v nastaveniach aplikácie "
                                    "Movanta 2 v časti Nastavenie produktov alebo vymažte priečinok \"%1\".")
                                     .arg(versionDir);
    return DescriptorResult::errorCausedBy(
        SOURCE_LOCATION, QStringLiteral("Could not read installed product in \"%1\"").arg(versionDir),
        UserMessage(text, advice), found);
}

Result<QSharedPointer<OzloFile>> InstallationManager::findInstalled(
    const QString& id, const QVersionNumber& version, const std::function<bool(const OzloFile&)>& accepts)
{
    const Result<QString> name = productDirName(id);
    if (name.isError())
        return DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), name);

    const auto counts = [&](const OzloFile& descriptor) { return declaresId(descriptor, id) && accepts(descriptor); };
    if (version.segmentCount() > 0) {
        const DescriptorResult found = loadStoredDescriptor(id, version);
        if (found.isOk() && found.value() && !counts(*found.value()))
            return DescriptorResult::success(QSharedPointer<OzloFile>());
        return found;
    }

    // The newest version of this product: a newer version directory whose
    // descriptor declares another id (one that shares the product directory)
    // or is not accepted is passed over.
    QList<QVersionNumber> versions = getInstalledVersions(getProductDir(id));
    std::sort(versions.begin(), versions.end(),
              [](const QVersionNumber& a, const QVersionNumber& b) { return QVersionNumber::compare(a, b) > 0; });
    for (const QVersionNumber& candidate : versions) {
        const DescriptorResult found = loadStoredDescriptor(id, candidate);
        if (found.isError() || !found.value() || counts(*found.value()))
            return found;
    }
    return DescriptorResult::success(QSharedPointer<OzloFile>());
}

Result<QSharedPointer<OzloFile>> InstallationManager::getInstalledProductById(const QString& id,
                                                                             const QVersionNumber& version)
{
    return findInstalled(id, version, [](const OzloFile&) { return true; });
}

Result<QSharedPointer<OzloFile>> InstallationManager::getInstalledProductByPublisher(const QString& id,
                                                                                    const QVersionNumber& version,
                                                                                    const QString& publisher)
{
    return findInstalled(id, version, [&](const OzloFile& descriptor) {
        return !publisher.isEmpty() && ownerOf(descriptor).publisher == publisher;
    });
}

InstallationManager::Owner InstallationManager::ownerOf(const OzloFile& copy)
{
    if (!copy.getPublisher().isEmpty())
        return {copy.getPublisher(), true};
    const QString key = copy.getLocalPath();
    const auto known = recoveredOwners.constFind(key);
    if (known != recoveredOwners.constEnd())
        return known.value();

    // A launcher that recorded no publisher kept the online descriptor it
    // installed from: its signature still tells who published this version.
    Owner owner{copy.getVendor(), false};
    for (const QSharedPointer<OzloFile>& stored :
         OzloManager::instance()->getStoredOzloFiles(copy.getId(), copy.getVersion())) {
        if (stored->getPublisher() == copy.getVendor()) {
            owner.verified = true;
            break;
        }
    }
    recoveredOwners.insert(key, owner);
    return owner;
}

QString InstallationManager::publisherOf(const OzloFile& descriptor)
{
    if (descriptor.isRegistered())
        return QString();
    if (!descriptor.getSignerCertificate().isNull())
        return descriptor.getPublisher();
    return ownerOf(descriptor).publisher;
}

Result<void> InstallationManager::checkProductPublisher(const QString& id, const QString& publisher)
{
    const QString productDir = getProductDir(id);
    if (productDir.isEmpty())
        return Result<void>::success();
    for (const QVersionNumber& version : getInstalledVersions(productDir)) {
        // The copies are only read here: kept, their use locks would stop
        // the clean-up and the uninstall of versions this process never runs.
        const DescriptorResult found = readInstalledCopy(id, version, false);
        if (found.isError())
            return Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), found);
        if (!found.value() || !declaresId(*found.value(), id))
            continue;
        const Owner owner = ownerOf(*found.value());
        if (owner.publisher != publisher) {
            return Result<void>::error(
                SOURCE_LOCATION,
                QStringLiteral("Product \"%1\" %2 in the store belongs to publisher \"%3\"%4, not to \"%5\"")
                    .arg(id, version.toString(), owner.publisher,
                         owner.verified ? QString() : QStringLiteral(" (its vendor, no record)"), publisher),
                UserMessage(tr("Produkt \"%1\" od vydavateľa \"%2\" sa nedá nainštalovať, lebo v počítači je "
                               "nainštalovaný produkt s tým istým identifikátorom od vydavateľa \"%3\".")
                                .arg(id, publisher, owner.publisher),
                            tr("Ak ho chcete nahradiť, najprv ho odinštalujte v nastaveniach aplikácie Movanta 2 "
                               "v časti Nastavenie produktov.")));
        }
    }
    return Result<void>::success();
}

QString InstallationManager::getProductPublisher(const QString& id)
{
    const DescriptorResult found = getInstalledProductById(id, QVersionNumber());
    if (found.isError()) {
        logFailure(found);
        return QString();
    }
    return found.value() ? ownerOf(*found.value()).publisher : QString();
}

std::optional<QString> InstallationManager::rememberedChoiceOwner(const QString& id)
{
    if (getLatestInstalledVersion(id).segmentCount() > 0) {
        const DescriptorResult found = getInstalledProductById(id, QVersionNumber());
        if (found.isError()) {
            logFailure(found);
            return std::nullopt;
        }
        // A vendor taken at its word is not known to be the one the user
        // chose: the choice would run the copy of whoever placed it there.
        const Owner owner = found.value() ? ownerOf(*found.value()) : Owner();
        if (!owner.verified || owner.publisher.isEmpty())
            return std::nullopt;
        return owner.publisher;
    }
    if (!getRegisteredProductPath(id).isEmpty())
        return QStringLiteral("");
    return std::nullopt;
}

QList<QSharedPointer<OzloFile>> InstallationManager::getInstalledProducts()
{
    QList<QSharedPointer<OzloFile>> products;
    const QString productsDir = getProductsDir();
    for (const QString& name : subdirectories(productsDir)) {
        for (const QVersionNumber& version : getInstalledVersions(QDir(productsDir).filePath(name))) {
            // Whatever product the descriptor declares: its id may hold
            // characters that the directory name dropped.
            const DescriptorResult found = loadStoredDescriptor(name, version);
            if (found.isError()) {
                logFailure(found);
                continue;
            }
            if (found.value())
                products.append(found.value());
        }
    }
    return products;
}

Result<QSharedPointer<OzloFile>> InstallationManager::getInstalledProductByUrl(const QUrl& url)
{
    const QSharedPointer<OzloFile> described = OzloManager::instance()->getOzloFileByUrl(url);
    const QString id = described ? described->getId() : productIdFromUrl(url);
    if (id.isEmpty())
        return DescriptorResult::success(QSharedPointer<OzloFile>());
    // A signed descriptor stands for its publisher's product only.
    if (described && !described->getSignerCertificate().isNull())
        return instance()->getInstalledProductByPublisher(id, QVersionNumber(), described->getPublisher());
    return instance()->getInstalledProductById(id, QVersionNumber());
}

QString InstallationManager::getRegisteredProductPath(const QString& id)
{
    // An id with a separator would name a different key; one that names no
    // key of its own (empty, ".", "..") or holds a NUL is never looked up.
    if (id.contains(QLatin1Char('\\')) || id.contains(QLatin1Char('/')) || productDirName(id).isError())
        return QString();
    for (const platform::RegistryKey& key : productsKeys(id)) {
        const QString path = key.value(QStringLiteral("Default")).toString();
        // A hive that cannot be read, or that others could have written, names nothing.
        if (!key.errorString().isEmpty())
            qWarning().noquote() << key.errorString();
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

Result<QSharedPointer<OzloFile>> InstallationManager::getRegisteredProductById(const QString& id)
{
    const auto cached = registeredCache.constFind(id);
    if (cached != registeredCache.constEnd())
        return cached.value();

    const QString path = getRegisteredProductPath(id);
    // Read without a signature check: its folders (with what it runs) and the
    // file must be no other user's to change.
    const Result<void> safe = path.isEmpty() ? Result<void>::success() : PrivatePath::check(path);
    DescriptorResult found = path.isEmpty() ? DescriptorResult::success(QSharedPointer<OzloFile>())
        : safe.isError()                    ? DescriptorResult::errorCausedBy(SOURCE_LOCATION, QString(), safe)
                                            : OzloFile::loadOfflineFromFile(path, true);
    if (found.isOk() && found.value() && !declaresId(*found.value(), id)) {
        qWarning().noquote() << QStringLiteral("Registered product \"%1\" names the descriptor %2 of product \"%3\"; "
                                               "it is not taken as registered")
                                    .arg(id, QDir::toNativeSeparators(path), found.value()->getId());
        found = DescriptorResult::success(QSharedPointer<OzloFile>());
    }
    registeredCache.insert(id, found);
    return found;
}

Result<QSharedPointer<OzloFile>> InstallationManager::getRegisteredProductByUrl(const QUrl& url)
{
    const QString id = productIdFromUrl(url);
    if (id.isEmpty())
        return DescriptorResult::success(QSharedPointer<OzloFile>());
    return getRegisteredProductById(id);
}

QList<QSharedPointer<OzloFile>> InstallationManager::getAllProducts()
{
    QMap<QString, QSharedPointer<OzloFile>> products;
    QStringList seen;
    for (const platform::RegistryKey& key : productsKeys(QString())) {
        for (const QString& name : key.subKeys()) {
            if (seen.contains(name))
                continue;
            seen.append(name);
            const DescriptorResult found = getRegisteredProductById(name);
            if (found.isError())
                logFailure(found);
            else if (found.value())
                products.insert(name, found.value());
        }
    }
    return products.values();
}
