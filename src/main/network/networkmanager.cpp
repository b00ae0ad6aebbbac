/*
 * Reads and writes the process-wide proxy settings in network.xml and installs them as Qt's
 * application proxy factory. loadSettings parses the file through loadXml and reads each value,
 * deciphering the password with cipherPassword. saveSettings loads the same document, or starts an
 * empty one, and finds or creates the Proxy element and each value element with createElement, so
 * other content in the file stays. It then writes an owner-only temporary file and renames it over
 * network.xml. applySettings keeps the settings in memory and replaces the factory; loading and
 * saving apply nothing themselves.
 */
#include "network/networkmanager.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <memory>

#include <openssl/evp.h>
#include <xercesc/dom/DOM.hpp>

#include "network/networkproxyfactory.h"
#include "platform/files.h"
#include "utils/fileerror.h"
#include "utils/result.h"
#include "descriptor/xml/xmldocument.h"
#include "descriptor/xml/xmlnamespaces.h"

using namespace xercesc;

// The 16-byte key, which is also the initialisation vector, as 32 hex digits;
// a setting of the build (MOVANTA_PROXY_PASSWORD_KEY in CMake).
#ifndef MOVANTA_PROXY_PASSWORD_KEY
#error "MOVANTA_PROXY_PASSWORD_KEY must be defined by the build"
#endif
// sizeof of a string literal counts its terminating null, so 33 means exactly 32 characters;
// whether they are hex digits is found out only in runCipher.
static_assert(sizeof(MOVANTA_PROXY_PASSWORD_KEY) == 33, "the proxy password key must be 32 hex digits");

namespace {

// Names used only for elements this file creates; existing ones are found by name.
const QString kDocumentElement = QStringLiteral("NetworkSettings");
const QString kProxyElement = QStringLiteral("Proxy");

// Lets unique_ptr free the OpenSSL context on every early return of runCipher.
struct EvpContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-128-CBC with PKCS#7 padding; false on any failure of the cipher.
bool runCipher(const QByteArray& input, bool encrypt, QByteArray* output)
{
    // Converted once per process; if the setting does not yield exactly 16 bytes, every call fails
    // here, so storing and reading passwords both give empty strings.
    static const QByteArray key = QByteArray::fromHex(MOVANTA_PROXY_PASSWORD_KEY);
    if (key.size() != 16)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, EvpContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context)
        return false;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    // The same 16 bytes serve as key and initialisation vector; the last argument picks the
    // direction, and padding stays at OpenSSL's default.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, keyBytes, encrypt ? 1 : 0) != 1)
        return false;

    // Room for the input plus one block: encryption adds up to a full block of padding, e.g. 20
    // bytes in give 32 out, while decryption yields fewer bytes than it reads.
    QByteArray result(input.size() + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                         int(input.size()))
        != 1)
        return false;
    int finalWritten = 0;
    // On decryption this step checks and strips the padding, so text enciphered with another key
    // or damaged in the file usually fails here.
    if (EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return false;
    // Only the bytes the cipher actually wrote are kept.
    result.truncate(written + finalWritten);
    *output = result;
    return true;
}

// network.xml parsed, or null: a missing file is silent, others are logged.
std::unique_ptr<XmlDocument> loadXml()
{
    const QString path = NetworkManager::getSettingsFilePath();
    QFile file(path);
    QByteArray data;
    // A read error after a successful open is treated like a failed open.
    bool read = file.open(QIODevice::ReadOnly);
    if (read) {
        data = file.readAll();
        read = file.error() == QFileDevice::NoError;
    }
    if (!read) {
        // A missing file just gives no document; an existing one that could not be opened or read
        // is logged.
        if (file.exists())
            qWarning().noquote()
                << Result<void>::error(SOURCE_LOCATION, FileError::fromFile(file, QString(), UserMessage())).trace();
        return nullptr;
    }

    Result<XmlDocument*> parsed = XmlDocument::newInstance(data);
    if (parsed.isError()) {
        qWarning().noquote()
            << Result<void>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Could not parse ") + path, parsed).trace();
        return nullptr;
    }
    // The parsed document is handed to the unique_ptr, which deletes it when the caller drops it.
    return std::unique_ptr<XmlDocument>(parsed.value());
}

// Unknown enumerators are written as AUTO, and typeOf reads any unrecognised or missing text as
// AUTO, so every type survives a save and load. Comparison is case-sensitive: "direct" reads as
// AUTO.
QString typeText(NetworkManager::ProxyType type)
{
    switch (type) {
    case NetworkManager::DIRECT:
        return QStringLiteral("DIRECT");
    case NetworkManager::MANUAL:
        return QStringLiteral("MANUAL");
    case NetworkManager::PAC:
        return QStringLiteral("PAC");
    default:
        return QStringLiteral("AUTO");
    }
}

NetworkManager::ProxyType typeOf(const QString& text)
{
    if (text == QLatin1String("DIRECT"))
        return NetworkManager::DIRECT;
    if (text == QLatin1String("MANUAL"))
        return NetworkManager::MANUAL;
    if (text == QLatin1String("PAC"))
        return NetworkManager::PAC;
    return NetworkManager::AUTO;
}

// A new element in the settings namespace; null when the DOM refuses.
DOMElement* newElement(const XmlElement& relative, const QString& name)
{
    try {
        // The element is created in the document that owns `relative` but not attached; the caller
        // inserts it. Xerces reports refusals as DOMException, turned into null here.
        return relative.domElement()->getOwnerDocument()->createElementNS(
            toXmlCh(NetworkManager::settingsNamespace()), toXmlCh(name));
    } catch (const DOMException& e) {
        qWarning().noquote() << QStringLiteral("Could not create element %1: %2").arg(name, fromXmlCh(e.getMessage()));
        return nullptr;
    }
}

// Removes the file when it goes out of scope, unless it has been renamed.
class FileRemover
{
public:
    explicit FileRemover(const QString& path)
        : m_path(path)
    {
    }
    ~FileRemover()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    // Called once the rename has succeeded, when the temporary path no longer names a leftover
    // file.
    void release() { m_path.clear(); }

private:
    QString m_path;
};

} // namespace

NetworkManager::NetworkManager() = default;

NetworkManager* NetworkManager::instance()
{
    // The lambda runs once even when first calls race, by the rules for function-local statics;
    // the manager is never deleted.
    static NetworkManager* const manager = [] {
        auto* created = new NetworkManager;
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return created;
    }();
    return manager;
}

NetworkManager::NetworkSettings NetworkManager::getSettings() const
{
    return settings;
}

void NetworkManager::applySettings(NetworkSettings newSettings)
{
    settings = newSettings;
    // Qt takes the factory over and deletes the one it replaces.
    QNetworkProxyFactory::setApplicationProxyFactory(new NetworkProxyFactory(newSettings));
}

void NetworkManager::applySavedSettings()
{
    applySettings(loadSettings());
}

QString NetworkManager::settingsNamespace()
{
    static const QString uri = XmlNamespaces::network;
    return uri;
}

QString NetworkManager::getSettingsFilePath()
{
    // The flag is set only after the directories were created, so a failed attempt is retried on
    // the next call; the path is built on every call.
    static QAtomicInteger<int> directoryMade(0);
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/.torvi/");
    if (!directoryMade.loadAcquire() && platform::createOwnerOnlyDirectories(directory))
        directoryMade.storeRelease(1);
    return directory + QStringLiteral("network.xml");
}

NetworkManager::NetworkSettings NetworkManager::loadSettings()
{
    // Default-constructed settings are what a missing or unreadable file yields.
    NetworkSettings loaded;
    const std::unique_ptr<XmlDocument> document = loadXml();
    if (!document)
        return loaded;

    const XmlElement root = document->getDocumentElement();
    const auto textOf = [&root](const QString& name) {
        return root.singleElement({name}).text();
    };
    loaded.type = typeOf(textOf(QStringLiteral("Type")));
    loaded.server = textOf(QStringLiteral("Server"));
    loaded.bypass = textOf(QStringLiteral("Bypass"));
    loaded.pacUrl = textOf(QStringLiteral("PacUrl"));
    loaded.username = textOf(QStringLiteral("Username"));
    // A port outside 0 to 65535 becomes 0 instead of wrapping in the cast: 70000 would otherwise
    // become 4464.
    const int port = root.singleElement({QStringLiteral("Port")}).intText(0);
    loaded.port = port < 0 || port > 65535 ? 0 : quint16(port);
    // A missing or undecipherable password gives an empty string, since cipherPassword returns one
    // on any failure.
    loaded.password = cipherPassword(textOf(QStringLiteral("Password")), false);
    return loaded;
}

XmlElement NetworkManager::createElement(const XmlElement& parent, const QString& name, const XmlElement& previous)
{
    // An existing element is reused where it stands and never moved; only missing ones are placed.
    const QList<XmlElement> existing = parent.elements({name});
    if (!existing.isEmpty())
        return existing.first();
    if (parent.isNull())
        return XmlElement();

    DOMElement* created = newElement(parent, name);
    if (!created)
        return XmlElement();
    // A new element goes right after `previous`, so values keep saveSettings' order: if Type
    // exists but Server does not, Server is inserted after Type. Without a usable previous it
    // becomes the parent's first element child.
    if (previous.isValid() && previous.domElement()->getParentNode()) {
        DOMNode* after = previous.domElement();
        after->getParentNode()->insertBefore(created, after->getNextSibling());
    } else {
        parent.domElement()->insertBefore(created, parent.domElement()->getFirstElementChild());
    }
    return XmlElement(created);
}

void NetworkManager::saveSettings(NetworkSettings newSettings)
{
    std::unique_ptr<XmlDocument> document = loadXml();
    if (!document) {
        // With no readable network.xml, an empty document is built and the settings start it
        // afresh.
        Result<XmlDocument*> created = XmlDocument::newInstance(QByteArray());
        if (created.isError()) {
            qWarning().noquote() << created.trace();
            return;
        }
        document.reset(created.value());
    }

    const XmlElement root = document->getOrCreateDocumentElement(settingsNamespace(), kDocumentElement);
    if (root.isNull())
        return;
    XmlElement proxy = root.singleElement({kProxyElement});
    if (proxy.isNull()) {
        DOMElement* created = newElement(root, kProxyElement);
        if (!created)
            return;
        // A new Proxy element is put before the root's other element children.
        root.domElement()->insertBefore(created, root.domElement()->getFirstElementChild());
        proxy = XmlElement(created);
    }

    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("Type"), typeText(newSettings.type)},
        {QStringLiteral("Server"), newSettings.server},
        {QStringLiteral("Port"), QString::number(newSettings.port)},
        {QStringLiteral("Bypass"), newSettings.bypass},
        {QStringLiteral("PacUrl"), newSettings.pacUrl},
        {QStringLiteral("Username"), newSettings.username},
        {QStringLiteral("Password"), cipherPassword(newSettings.password, true)},
    };
    // Tracks the last valid value element so each next one lands after it; an invalid element
    // leaves it unchanged.
    XmlElement previous;
    for (const auto& value : values) {
        XmlElement element = createElement(proxy, value.first, previous);
        element.setText(value.second);
        if (element.isValid())
            previous = element;
    }

    const QString path = getSettingsFilePath();
    // With the settings path as template, QTemporaryFile creates a file with a unique suffix in
    // the same folder; it only reserves that name and is removed when `reserved` leaves scope.
    QTemporaryFile reserved(path);
    if (!reserved.open()) {
        qWarning().noquote() << Result<void>::errorCausedBy(
                                    SOURCE_LOCATION,
                                    QStringLiteral("Could no create temporary file: ") + reserved.errorString(),
                                    Result<void>::error(SOURCE_LOCATION,
                                                        FileError::fromFile(reserved, QString(), UserMessage())))
                                    .trace();
        return;
    }

    // The file holds the proxy password: it is made readable by its owner
    // only before anything is written into it, and it replaces network.xml
    // in one rename, so that readers never miss the file and a failure leaves
    // the old one whole.
    const QString tempPath = reserved.fileName() + QStringLiteral(".tmp");
    // Every early return below deletes the temporary file; release keeps it only after the rename.
    FileRemover tempRemover(tempPath);
    QFile temp(tempPath);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // NewOnly fails if the path already exists, so no existing file with wider permissions is
    // reused. On Unix the umask may strip bits from the permissions given to open, and
    // setPermissions sets them exactly.
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly) || !temp.setPermissions(ownerOnly)) {
        qWarning().noquote() << Result<void>::error(SOURCE_LOCATION,
                                                    FileError::fromFile(temp, QString(), UserMessage()))
                                    .trace();
        return;
    }
    // Closed so writeToFile can open the path itself; the permissions stay with the file.
    temp.close();

    const Result<void> written = document->writeToFile(tempPath);
    if (written.isError()) {
        qWarning().noquote() << written.trace();
        return;
    }
    if (!platform::replaceFile(tempPath, path)) {
        qWarning().noquote() << Result<void>::error(SOURCE_LOCATION,
                                                    FileError::fromLastError(path, QStringLiteral("Could not replace"),
                                                                             UserMessage()))
                                    .trace();
        return;
    }
    tempRemover.release();
}

// Storing: UTF-8 bytes are enciphered and Base64-encoded, which is plain ASCII. A 5-byte password
// pads to one 16-byte block, giving 24 characters; an empty one still gives a full padding block.
QString NetworkManager::cipherPassword(const QString& text, bool storing)
{
    QByteArray output;
    if (storing) {
        if (!runCipher(text.toUtf8(), true, &output))
            return QString();
        return QString::fromLatin1(output.toBase64());
    }
    const QByteArray cipherText = QByteArray::fromBase64(text.toLatin1());
    // An empty or missing stored value decodes to no bytes and gives an empty password without
    // running the cipher.
    if (cipherText.isEmpty() || !runCipher(cipherText, false, &output))
        return QString();
    return QString::fromUtf8(output);
}
