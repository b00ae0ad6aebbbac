#include "VarqoAPI.h"

#include "Varqo.h"
#include "kit/logging.h"
#include "platform/integritylevel.h"
#include "platform/registry.h"
#include "utils/urlutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <chrono>

using platform::BSTR;

namespace {

const char kLowIntegrityNotice[] = "{\"op\":\"log\", \"msg\":\"Plugin is running with Low Integrity Level.\"}";
const char kLowIntegrityText[] = "Plugin is running with Low Integrity Level.";
const char kVersion[] = "1.0.0.0";

// How long disconnectNative waits for the bridge to report the connection
// gone before it stops the reader itself.
constexpr std::chrono::seconds kReaderEndWait(5);

// Where the origins allowed to use the plug-in are kept (a string list, or
// one string with the origins separated by ";").
const QString kSettingsKey = QStringLiteral("Software\\Torvi\\Movanta2\\Varqo");
const QString kAllowedOrigins = QStringLiteral("AllowedOrigins");

QStringList allowedOrigins()
{
    for (const auto hive : {platform::RegistryKey::CurrentUser, platform::RegistryKey::LocalMachine}) {
        const platform::RegistryKey key(hive, kSettingsKey);
        if (!key.contains(kAllowedOrigins))
            continue;
        const QVariant value = key.value(kAllowedOrigins);
        if (value.typeId() == QMetaType::QStringList)
            return value.toStringList();
        return value.toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return QStringList(); // no setting: no page may use the plug-in
}

QString originOf(const QUrl& url)
{
    QString origin = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower();
    if (url.port() != -1)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

// The members of a page's message that hold a pipe token: the launch's
// "reconnectToken", and "token", under which the host hands a token out.
bool isTokenMember(const QString& name)
{
    return name == QLatin1String("reconnectToken") || name == QLatin1String("token");
}

QJsonValue shownValue(const QJsonValue& value);

// The launch URIs as the launcher shows them: each with its password masked
// as the launcher reads it.
QJsonValue shownUris(const QJsonValue& uris)
{
    if (!uris.isArray())
        return shownValue(uris);
    QJsonArray shown;
    for (const QJsonValue& uri : uris.toArray())
        shown.append(uri.isString() ? QJsonValue(maskUriPassword(uri.toString())) : shownValue(uri));
    return shown;
}

QJsonValue shownValue(const QJsonValue& value)
{
    if (value.isString())
        return maskUrlPasswords(value.toString());
    if (value.isArray()) {
        QJsonArray shown;
        for (const QJsonValue& item : value.toArray())
            shown.append(shownValue(item));
        return shown;
    }
    if (!value.isObject())
        return value;
    QJsonObject shown;
    const QJsonObject object = value.toObject();
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (isTokenMember(member.key()))
            shown.insert(member.key(), QStringLiteral("***"));
        else if (member.key() == QLatin1String("uriList"))
            shown.insert(member.key(), shownUris(member.value()));
        else
            shown.insert(member.key(), shownValue(member.value()));
    }
    return shown;
}

// Frees a BSTR that the bridge handed out, after its text was copied.
std::string takeBstr(BSTR text)
{
    std::string result = platform::utf8FromBstr(text);
    platform::SysFreeString(text);
    return result;
}

} // namespace

VarqoAPI::VarqoAPI(const std::shared_ptr<Varqo>& plugin, const FB::BrowserHostPtr& host)
    : plugin(plugin)
    , host(host)
{
    registerMethod("connectNative", [this](const FB::VariantList& args) {
        connectNative(FB::stringArgument(args, 0));
        return FB::variant();
    });
    registerMethod("postMessage", [this](const FB::VariantList& args) {
        postMessage(FB::stringArgument(args, 0));
        return FB::variant();
    });
    registerMethod("disconnectNative", [this](const FB::VariantList&) {
        disconnectNative();
        return FB::variant();
    });
    registerProperty("version", [this] { return FB::variant(getVersion()); });
    registerProperty("errorCode", [this] { return FB::variant(getErrorCode()); });
    registerProperty("errorMessage", [this] { return FB::variant(getErrorMessage()); });
    registerEvent("connect");
    registerEvent("message");
    registerEvent("disconnect");

    platform::IUnknown* unknown = nullptr;
    if (!platform::failed(platform::CoCreateInstance(CLSID_NativeBridge, nullptr, platform::CLSCTX_ALL,
                                                     platform::IID_IUnknown, reinterpret_cast<void**>(&unknown)))
        && unknown) {
        if (!platform::failed(platform::OleRun(unknown)))
            unknown->QueryInterface(IID_INativeBridge, reinterpret_cast<void**>(&varqo_net));
        unknown->Release();
    }

    connected = platform::VARIANT_FALSE;
    lowIntegrity = isLowIntegrityLevel() ? 1 : 0;
}

VarqoAPI::~VarqoAPI()
{
    // No reader may poll the bridge or read this object once it is released.
    endReader();
    if (varqo_net)
        varqo_net->Release();
    varqo_net = nullptr;
}

INativeBridge* VarqoAPI::bridge()
{
    if (!varqo_net)
        throw FB::script_error("Invalid pointer (E_POINTER)");
    return varqo_net;
}

bool VarqoAPI::refusedForLowIntegrity()
{
    if (!lowIntegrity)
        return false;
    fireMessage(kLowIntegrityNotice);
    return true;
}

void VarqoAPI::connectNative(const std::string& hostName)
{
    if (refusedForLowIntegrity())
        return;
    FBLOG_INFO("VarqoAPI::connectNative", "Start!");
    std::string location;
    if (!host->getWindowLocation(&location))
        return;
    FBLOG_INFO("VarqoAPI::connectNative", location);
    if (!isOriginAllowed(location)) {
        // The page learns why nothing happens; the bridge is not called.
        const std::string refusal = originRefusal(location);
        FBLOG_ERROR("VarqoAPI::connectNative", refusal);
        throw FB::script_error(refusal);
    }
    INativeBridge* net = bridge();

    // A reader of an earlier connection stops first: only one reader polls
    // the bridge, and each one is joined.
    endReader();

    BSTR name = platform::bstrFromUtf8(hostName);
    net->ConnectNative(name);
    platform::SysFreeString(name);
    FBLOG_INFO("VarqoAPI::connectNative", "End!");

    platform::VARIANT_BOOL state = connected;
    net->IsConnected(&state);
    connected = state;
    FBLOG_INFO("VarqoAPI::connectNative", "End!");

    if (connected) {
        FBLOG_INFO("VarqoAPI::connectNative", "Connected!");
        fireConnect();
    } else {
        FBLOG_ERROR("VarqoAPI::connectNative", "Disconnected!");
        fireDisconnect();
    }

    // The page's handler has just run and may have called connectNative
    // again, which started a reader of its own; that one stops here, so one
    // reader polls the bridge and the handle is free to take the new one.
    endReader();
    m_readerEnded = false;
    readerThread = std::thread(&VarqoAPI::checkNativeApp, this);
    FBLOG_INFO("VarqoAPI::connectNative", "End!");
}

void VarqoAPI::checkNativeApp()
{
    FBLOG_INFO("VarqoAPI::checkNativeApp", "Start!");
    while (connected) {
        FBLOG_INFO("VarqoAPI::checkNativeApp", "Loop!");
        {
            // The sleep is where the reader can be told to stop; it then ends
            // without firing anything.
            std::unique_lock<std::mutex> lock(m_readerMutex);
            if (m_readerCondition.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopRequested; }))
                return;
        }
        BSTR message = nullptr;
        varqo_net->GetNativeMessage(&message);
        const std::string text = takeBstr(message);
        if (!text.empty()) {
            FBLOG_INFO("VarqoAPI::checkNativeApp", "Message event!");
            fireMessage(text);
        }
        platform::VARIANT_BOOL state = connected;
        varqo_net->IsConnected(&state);
        connected = state;
    }
    FBLOG_INFO("VarqoAPI::checkNativeApp", "Disconnect!");
    fireDisconnect();
    FBLOG_INFO("VarqoAPI::checkNativeApp", "End!");
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        m_readerEnded = true;
    }
    m_readerCondition.notify_all();
}

void VarqoAPI::endReader()
{
    if (!readerThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        m_stopRequested = true;
    }
    m_readerCondition.notify_all();
    readerThread.join();
    std::lock_guard<std::mutex> lock(m_readerMutex);
    m_stopRequested = false;
}

void VarqoAPI::postMessage(const std::string& message)
{
    if (refusedForLowIntegrity())
        return;
    INativeBridge* net = bridge();
    FBLOG_INFO("VarqoAPI::postMessage", "Start: " << shownMessage(message));
    BSTR text = platform::bstrFromUtf8(message);
    net->PostNativeMessage(text);
    platform::SysFreeString(text);
    FBLOG_INFO("VarqoAPI::postMessage", "End!");
}

void VarqoAPI::disconnectNative()
{
    if (refusedForLowIntegrity())
        return;
    INativeBridge* net = bridge();
    FBLOG_INFO("VarqoAPI::disconnectNative", "Start!");
    net->DisconnectNative();
    if (readerThread.joinable()) {
        // The reader ends once the bridge reports the connection gone, and
        // fires ondisconnect on its way out. A bridge that stays connected
        // must not hold the browser's thread for good: after a while the
        // reader is stopped and the page is told here instead.
        {
            std::unique_lock<std::mutex> lock(m_readerMutex);
            m_readerCondition.wait_for(lock, kReaderEndWait, [this] { return m_readerEnded; });
        }
        endReader();
        if (!m_readerEnded) {
            FBLOG_INFO("VarqoAPI::disconnectNative", "Reader stopped: the bridge still reports a connection.");
            fireDisconnect();
        }
    }
    FBLOG_INFO("VarqoAPI::disconnectNative", "End!");
}

std::string VarqoAPI::getVersion()
{
    return kVersion;
}

int32_t VarqoAPI::getErrorCode()
{
    if (lowIntegrity)
        return -3;
    int32_t code = 0;
    bridge()->GetErrorCode(&code);
    return code;
}

std::string VarqoAPI::getErrorMessage()
{
    if (lowIntegrity)
        return kLowIntegrityText;
    BSTR text = nullptr;
    bridge()->GetErrorMessage(&text);
    return takeBstr(text);
}

void VarqoAPI::fireConnect()
{
    fireEvent("connect", FB::VariantList());
}

void VarqoAPI::fireMessage(const std::string& text)
{
    fireEvent("message", FB::VariantList{FB::variant(text)});
}

void VarqoAPI::fireDisconnect()
{
    fireEvent("disconnect", FB::VariantList());
}

bool VarqoAPI::isLowIntegrityRid(bool known, uint32_t rid)
{
    if (!known)
        return false;
    if (rid < platform::SECURITY_MANDATORY_MEDIUM_RID) {
        FBLOG_INFO("VarqoAPI::isLowIntegrityLevel", "Low Integrity Process.");
        return true;
    }
    if (rid >= platform::SECURITY_MANDATORY_HIGH_RID)
        FBLOG_INFO("VarqoAPI::isLowIntegrityLevel", "High Integrity Process.");
    else
        FBLOG_INFO("VarqoAPI::isLowIntegrityLevel", "Medium Integrity Process.");
    return false;
}

bool VarqoAPI::isLowIntegrityLevel()
{
    uint32_t rid = 0;
    if (!platform::processIntegrityLevel(&rid)) {
        FBLOG_INFO("VarqoAPI::isLowIntegrityLevel", "GetTokenInformation(pTIL) failed.");
        return false;
    }
    return isLowIntegrityRid(true, rid);
}

std::string VarqoAPI::shownMessage(const std::string& message)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(message), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return "a message that is no JSON object (" + std::to_string(message.size()) + " bytes)";
    return QJsonDocument(shownValue(document.object()).toObject()).toJson(QJsonDocument::Compact).toStdString();
}

std::string VarqoAPI::originRefusal(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString who = parsed.isValid() && !parsed.scheme().isEmpty()
        ? QStringLiteral("Origin \"%1\"").arg(originOf(parsed))
        : QStringLiteral("The page \"%1\" has no origin and").arg(QString::fromStdString(url));
    return QStringLiteral("%1 is not allowed to use the plug-in (allowed origins: registry value %2 under %3)")
        .arg(who, kAllowedOrigins, kSettingsKey)
        .toStdString();
}

bool VarqoAPI::isOriginAllowed(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return false;
    const QString origin = originOf(parsed);
    for (QString allowed : allowedOrigins()) {
        allowed = allowed.trimmed();
        while (allowed.endsWith(QLatin1Char('/')) && !allowed.endsWith(QStringLiteral("://")))
            allowed.chop(1);
        if (allowed == QLatin1String("*") || allowed.compare(origin, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
