// The plug-in module as a browser loads it: entry points, instances, the
// scripting object's methods, properties and events, against a scripted
// bridge and against the real native host.

#include "INativeBridge.h"
#include "platform/registry.h"
#include "scriptedbridge.h"
#include "testbrowser.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using platform::RegistryKey;

namespace {

const std::string kMime = "application/x-varqo";
const std::string kPage = "https://app.torvi.sk/start/page.html";
const char kHostName[] = "sk.torvi.movanta2";

void registerBridge(const QString& library)
{
    RegistryKey key(RegistryKey::CurrentUser,
                    QStringLiteral("Software\\Classes\\")
                        + QString::fromStdString(platform::inprocServerKey(CLSID_NativeBridge)));
    if (library.isEmpty())
        QVERIFY(key.removeKey());
    else
        QVERIFY(key.setValue(QString(), library));
}

void allowOrigins(const QStringList& origins)
{
    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Torvi\\Movanta2\\Varqo"));
    QVERIFY(key.setValue(QStringLiteral("AllowedOrigins"), origins));
}

QJsonObject json(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Ends the test program with a message when a call made on the browser's
// thread has not returned in time, so that a hanging call fails the test
// instead of stalling it.
class Watchdog
{
public:
    Watchdog(const char* call, int timeoutMs)
        : m_thread([this, call, timeoutMs] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_returned; }))
                qFatal("%s has not returned within %d ms", call, timeoutMs);
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_returned = true;
        }
        m_condition.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_returned = false;
    std::thread m_thread; // last: it uses the members above
};

// This process's standard error, where the plug-in's console log goes (as
// in a browser), caught in a file from construction until text().
class CaughtStandardError
{
public:
    CaughtStandardError()
    {
        if (!m_file.open())
            return;
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        if (m_saved >= 0)
            dup2(m_file.handle(), STDERR_FILENO);
    }
    ~CaughtStandardError() { restore(); }
    CaughtStandardError(const CaughtStandardError&) = delete;
    CaughtStandardError& operator=(const CaughtStandardError&) = delete;

    bool catching() const { return m_saved >= 0; }
    // What was written, standard error given back.
    QByteArray text()
    {
        restore();
        QFile written(m_file.fileName());
        return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class PluginTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void moduleEntryPointsAndIdentity();
    void moduleExportsOnlyItsEntryPoints_data();
    void moduleExportsOnlyItsEntryPoints();
    void scriptableObjectMembers_data();
    void scriptableObjectMembers();
    void withoutBridge_data();
    void withoutBridge();
    void connectMessagesAndLoss();
    void logHoldsNoPasswordOrToken();
    void failedConnectionAndBridgeErrors_data();
    void failedConnectionAndBridgeErrors();
    void callsWithoutConnection();
    void pagesThatMayNotConnect_data();
    void pagesThatMayNotConnect();
    void allowedPagesConnect_data();
    void allowedPagesConnect();
    void originsAllowedWithTheRegistryTool_data();
    void originsAllowedWithTheRegistryTool();
    void eventsReachThePageOnlyOnItsThread();
    void destroyingTheInstanceEndsTheReader();
    void secondConnectEndsTheEarlierReader();
    void handlerConnectsAgain_data();
    void handlerConnectsAgain();
    void disconnectEndsTheConnection_data();
    void disconnectEndsTheConnection();
    void connectDisconnectReconnectLoop();
    void realHostAnswersThroughThePlugin_data();
    void realHostAnswersThroughThePlugin();
    void realHostUnknownName();
    void realHostConnectDisconnectLoop();
    void registrationWritesAndRemovesEverything();

private:
    TestBrowser::Page* connectedPage(TestBrowser& browser);
    ScriptedBridgeState* m_state = nullptr;
    QString m_scripted;
    QString m_host;
    std::unique_ptr<TestBrowser> m_browser;
    int m_baseThreads = 0;
};

void PluginTest::initTestCase()
{
    m_scripted = QStringLiteral(VARQO_SCRIPTED_BRIDGE);
    m_host = QStringLiteral(VARQO_HOST_BRIDGE);
    void* handle = dlopen(m_scripted.toLocal8Bit().constData(), RTLD_NOW);
    QVERIFY2(handle, dlerror());
    auto stateOf = reinterpret_cast<ScriptedBridgeStateFunction>(dlsym(handle, "scriptedBridgeState"));
    QVERIFY(stateOf);
    m_state = stateOf();
    allowOrigins({QStringLiteral("https://app.torvi.sk")});
}

void PluginTest::init()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->reset();
    }
    registerBridge(m_scripted);
    allowOrigins({QStringLiteral("https://app.torvi.sk")});
    m_baseThreads = threadCount();
    m_browser = std::make_unique<TestBrowser>();
    QString error;
    QVERIFY2(m_browser->load(QStringLiteral(VARQO_MODULE), &error), qPrintable(error));
}

void PluginTest::cleanup()
{
    m_browser.reset();
    // Every reader has ended, and no released bridge was called.
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), m_baseThreads, 10000);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    QCOMPARE(m_state->callsOnReleasedObjects, 0);
    QCOMPARE(m_state->live, 0);
}

TestBrowser::Page* PluginTest::connectedPage(TestBrowser& browser)
{
    TestBrowser::Page* page = browser.createInstance(kMime, kPage);
    if (!page || !browser.listen(page) || !browser.invoke(page, "connectNative", {kHostName}))
        return nullptr;
    return page;
}

void PluginTest::moduleEntryPointsAndIdentity()
{
    QCOMPARE(m_browser->mimeDescription(), "application/x-varqo::Sablo 2;");
    std::string value;
    QVERIFY(m_browser->moduleValue(NPPVpluginNameString, &value));
    QCOMPARE(value, std::string("Varqo"));
    QVERIFY(m_browser->moduleValue(NPPVpluginDescriptionString, &value));
    QCOMPARE(value, std::string("Sablo 2"));
    const NPPluginFuncs& functions = m_browser->pluginFunctions();
    QVERIFY(functions.newp && functions.destroy && functions.setwindow && functions.getvalue);

    TestBrowser::Page* page = m_browser->createInstance(kMime, kPage);
    QVERIFY(page);
    // A windowed plug-in.
    NPBool needsXEmbed = 0;
    QCOMPARE(functions.getvalue(&page->npp, NPPVpluginNeedsXEmbed, &needsXEmbed), NPERR_NO_ERROR);
    QCOMPARE(needsXEmbed, NPBool(1));
    NPWindow window{reinterpret_cast<void*>(0x1234), 0, 0, 10, 10};
    QCOMPARE(functions.setwindow(&page->npp, &window), NPERR_NO_ERROR);
    QCOMPARE(functions.setwindow(&page->npp, nullptr), NPERR_NO_ERROR);
    QCOMPARE(m_browser->destroyInstance(page), NPERR_NO_ERROR);
}

void PluginTest::moduleExportsOnlyItsEntryPoints_data()
{
    QTest::addColumn<QByteArray>("symbol");
    QTest::addColumn<bool>("exported");
    for (const char* entryPoint : {"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown", "NP_GetMIMEDescription",
                                   "NP_GetValue", "DllCanUnloadNow", "DllInstall", "DllRegisterServer",
                                   "DllUnregisterServer"})
        QTest::newRow(entryPoint) << QByteArray(entryPoint) << true;
    // The plug-in's, the kit's and the platform layer's own functions stay inside.
    QTest::newRow("getPluginFactory()") << QByteArray("_Z16getPluginFactoryv") << false;
    QTest::newRow("VarqoAPI::isLowIntegrityLevel()") << QByteArray("_ZN8VarqoAPI19isLowIntegrityLevelEv") << false;
    QTest::newRow("platform::processIntegrityLevel(uint*)")
        << QByteArray("_ZN8platform21processIntegrityLevelEPj") << false;
}

void PluginTest::moduleExportsOnlyItsEntryPoints()
{
    QFETCH(QByteArray, symbol);
    QFETCH(bool, exported);
    void* module = dlopen(VARQO_MODULE, RTLD_NOW | RTLD_NOLOAD);
    QVERIFY(module);
    const bool found = dlsym(module, symbol.constData()) != nullptr;
    dlclose(module);
    QCOMPARE(found, exported);
}

void PluginTest::scriptableObjectMembers_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::newRow("its own type") << QString::fromStdString(kMime);
    QTest::newRow("another type") << QStringLiteral("application/x-other");
}

void PluginTest::scriptableObjectMembers()
{
    QFETCH(QString, mimeType);
    TestBrowser::Page* page = m_browser->createInstance(mimeType.toStdString(), kPage);
    QVERIFY(page);
    for (const char* method : {"connectNative", "postMessage", "disconnectNative"})
        QVERIFY2(m_browser->hasMethod(page, method), method);
    for (const char* property : {"version", "errorCode", "errorMessage", "onconnect", "onmessage", "ondisconnect"})
        QVERIFY2(m_browser->hasProperty(page, property), property);
    QVERIFY(!m_browser->hasMethod(page, "launch"));
    QCOMPARE(m_browser->stringProperty(page, "version"), QStringLiteral("1.0.0.0"));

    // Read-only: the page cannot set them.
    NPVariant value;
    INT32_TO_NPVARIANT(5, value);
    QVERIFY(!m_browser->setProperty(page, "errorCode", value));
    QVERIFY(m_browser->lastException().contains(QStringLiteral("read-only")));
    QCOMPARE(m_browser->intProperty(page, "errorCode"), 0);
    QVERIFY(m_browser->destroyInstance(page) == NPERR_NO_ERROR);
}

void PluginTest::withoutBridge_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("refuse");
    QTest::newRow("not registered") << QString() << false;
    QTest::newRow("library missing") << QDir::temp().filePath(QStringLiteral("no-such-bridge.so")) << false;
    QTest::newRow("creation refused") << m_scripted << true;
}

void PluginTest::withoutBridge()
{
    QFETCH(QString, library);
    QFETCH(bool, refuse);
    registerBridge(library);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->refuseCreation = refuse;
    }
    TestBrowser::Page* page = m_browser->createInstance(kMime, kPage);
    QVERIFY(page);
    QVERIFY(m_browser->listen(page));
    const int threads = threadCount();
    QVERIFY(!m_browser->invoke(page, "connectNative", {kHostName}));
    QVERIFY(m_browser->lastException().contains(QStringLiteral("E_POINTER")));
    QVERIFY(!m_browser->invoke(page, "postMessage", {"x"}));
    QVERIFY(!m_browser->invoke(page, "disconnectNative"));
    bool ok = true;
    m_browser->intProperty(page, "errorCode", &ok);
    QVERIFY(!ok);
    m_browser->stringProperty(page, "errorMessage", &ok);
    QVERIFY(!ok);
    QCOMPARE(m_browser->stringProperty(page, "version"), QStringLiteral("1.0.0.0"));
    m_browser->pump(150);
    QCOMPARE(threadCount(), threads);
    QVERIFY(m_browser->events(page).empty());
}

void PluginTest::connectMessagesAndLoss()
{
    TestBrowser::Page* page = connectedPage(*m_browser);
    QVERIFY(page);
    QCOMPARE(m_browser->countEvents(page, "onconnect"), 1);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        QCOMPARE(m_state->calls.front(), std::string("ConnectNative:") + kHostName);
        m_state->messages = {"first", "", "second \xc5\xbe"};
    }
    QVERIFY(m_browser->waitFor([&] { return m_browser->countEvents(page, "onmessage") == 2; }, 10000));
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->connected = false; // the bridge loses the connection
    }
    QVERIFY(m_browser->waitFor([&] { return m_browser->countEvents(page, "ondisconnect") == 1; }, 10000));
    m_browser->pump(300);

    const auto events = m_browser->events(page);
    QCOMPARE(int(events.size()), 4);
    QCOMPARE(events[0].name, std::string("onconnect"));
    QCOMPARE(events[1].arguments, QStringList{QStringLiteral("first")});
    QCOMPARE(events[2].arguments, QStringList{QString::fromUtf8("second \xc5\xbe")});
    QCOMPARE(events[3].name, std::string("ondisconnect"));
    for (const auto& event : events)
        QVERIFY2(event.onMainThread, event.name.c_str());
}

// The log (standard error, on by default) shows the page's location and
// a launch message with every password masked as the launcher masks it,
// and never the page's token; the bridge gets the message as it is.
void PluginTest::logHoldsNoPasswordOrToken()
{
    const QStringList uris{QStringLiteral("https://jane:Q1secret@127.0.0.1/app.xml"),
                           QStringLiteral("torvi-movanta2:jane:Q3secret@127.0.0.1:8000/app.xml"),
                           QStringLiteral("//user:Q7pw@127.0.0.1/app.xml"),
                           QStringLiteral("jane_doe:Q8pw@127.0.0.1/app.xml"),
                           QStringLiteral("http://user:Q9/pw@127.0.0.1/app.xml")};
    const QString token = QStringLiteral("6a0d2f4e-93b1-4c8e-b7a5-0e9c3d1f2b84");
    const QJsonObject launch{{"op", "launch"},
                             {"jSeq", 3},
                             {"args", QJsonObject{{"uriList", QJsonArray::fromStringList(uris)},
                                                  {"reconnectToken", token},
                                                  {"reconnectTimeout", 30}}},
                             {"protocolMin", 1},
                             {"protocolMax", 1}};
    const std::string message = QJsonDocument(launch).toJson(QJsonDocument::Compact).toStdString();
    // A text that is no JSON may hold a token anywhere.
    const std::string broken = "{\"op\":\"launch\",\"args\":{\"reconnectToken\":\"" + token.toStdString() + "\",}}";

    CaughtStandardError caught;
    QVERIFY(caught.catching());
    TestBrowser::Page* page = m_browser->createInstance(kMime, "https://jane:P4gepw@app.torvi.sk/start/page.html");
    const bool connected = page && m_browser->listen(page) && m_browser->invoke(page, "connectNative", {kHostName});
    const bool posted = connected && m_browser->invoke(page, "postMessage", {message})
        && m_browser->invoke(page, "postMessage", {broken});
    const QString logged = QString::fromUtf8(caught.text());
    QVERIFY2(connected && posted, qPrintable(m_browser->lastException() + QLatin1Char('\n') + logged));
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const auto sent = std::find(m_state->calls.begin(), m_state->calls.end(), "PostNativeMessage:" + message);
        QVERIFY(sent != m_state->calls.end());
    }

    QVERIFY2(logged.contains(QStringLiteral("https://jane:***@app.torvi.sk/start/page.html")), qPrintable(logged));
    const qsizetype start = logged.indexOf(QStringLiteral("Start: {"));
    QVERIFY2(start >= 0, qPrintable(logged));
    const QJsonObject shown =
        QJsonDocument::fromJson(logged.mid(start + 7, logged.indexOf(QLatin1Char('\n'), start) - start - 7).toUtf8())
            .object();
    const QJsonObject shownArgs = shown.value("args").toObject();
    QCOMPARE(shownArgs.value("reconnectToken").toString(), QStringLiteral("***"));
    QCOMPARE(shownArgs.value("reconnectTimeout").toInt(), 30);
    QCOMPARE(shownArgs.value("uriList").toArray().toVariantList(),
             QVariantList({"https://jane:***@127.0.0.1/app.xml", "torvi-movanta2:jane:***@127.0.0.1:8000/app.xml",
                           "//user:***@127.0.0.1/app.xml", "jane_doe:***@127.0.0.1/app.xml",
                           "http://user:***@127.0.0.1/app.xml"}));
    QCOMPARE(shown.value("op").toString(), QStringLiteral("launch"));
    QVERIFY2(logged.contains(QStringLiteral("Start: a message that is no JSON object (%1 bytes)").arg(broken.size())),
             qPrintable(logged));
    for (const char* secret : {"P4gepw", "Q1secret", "Q3secret", "Q7pw", "Q8pw", "Q9/pw", "6a0d", "0e9c3d1f2b84"})
        QVERIFY2(!logged.contains(QLatin1String(secret)), qPrintable(logged));
}

void PluginTest::failedConnectionAndBridgeErrors_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("hasText");
    QTest::addColumn<QString>("text");
    QTest::newRow("code and text") << 7 << true << QString::fromUtf8("Hostiteľ nenájdený");
    QTest::newRow("no text") << -2 << false << QString();
}

void PluginTest::failedConnectionAndBridgeErrors()
{
    QFETCH(int, code);
    QFETCH(bool, hasText);
    QFETCH(QString, text);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->connectSucceeds = false;
        m_state->errorCode = code;
        m_state->hasErrorText = hasText;
        m_state->errorText = text.toStdString();
    }
    TestBrowser::Page* page = connectedPage(*m_browser);
    QVERIFY(page);
    // Once from the call, once from the reader that ends at once.
    QVERIFY(m_browser->waitFor([&] { return m_browser->countEvents(page, "ondisconnect") == 2; }, 10000));
    m_browser->pump(200);
    QCOMPARE(int(m_browser->events(page).size()), 2);
    QCOMPARE(m_browser->intProperty(page, "errorCode"), code);
    bool ok = false;
    QCOMPARE(m_browser->stringProperty(page, "errorMessage", &ok), text);
    QVERIFY(ok);
}

void PluginTest::callsWithoutConnection()
{
    TestBrowser::Page* page = m_browser->createInstance(kMime, kPage);
    QVERIFY(page);
    QVERIFY(m_browser->listen(page));
    QVERIFY(m_browser->invoke(page, "postMessage", {"{\"op\":\"checkEnvironment\"}"}));
    QVERIFY(m_browser->invoke(page, "disconnectNative"));
    std::lock_guard<std::mutex> lock(m_state->mutex);
    QCOMPARE(m_state->calls, (std::vector<std::string>{"PostNativeMessage:{\"op\":\"checkEnvironment\"}",
                                                       "DisconnectNative"}));
}

void PluginTest::pagesThatMayNotConnect_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("refusal"); // what the script error says; empty: no error
    const QString notAllowed =
        QStringLiteral(" is not allowed to use the plug-in (allowed origins: registry value AllowedOrigins under "
                       "Software\\Torvi\\Movanta2\\Varqo)");
    QTest::newRow("no window") << QString() << QString();
    QTest::newRow("other host") << QStringLiteral("https://evil.example/page.html")
                                << QStringLiteral("Origin \"https://evil.example\"") + notAllowed;
    QTest::newRow("other scheme") << QStringLiteral("http://app.torvi.sk/page.html")
                                  << QStringLiteral("Origin \"http://app.torvi.sk\"") + notAllowed;
    QTest::newRow("other port") << QStringLiteral("https://app.torvi.sk:8443/page.html")
                                << QStringLiteral("Origin \"https://app.torvi.sk:8443\"") + notAllowed;
    QTest::newRow("host as prefix") << QStringLiteral("https://app.torvi.sk.evil.example/")
                                    << QStringLiteral("Origin \"https://app.torvi.sk.evil.example\"") + notAllowed;
    QTest::newRow("not a URL") << QStringLiteral("::")
                               << QStringLiteral("The page \"::\" has no origin and") + notAllowed;
}

void PluginTest::pagesThatMayNotConnect()
{
    QFETCH(QString, url);
    QFETCH(QString, refusal);
    TestBrowser::Page* page = m_browser->createInstance(kMime, url.toStdString());
    QVERIFY(page);
    QVERIFY(m_browser->listen(page));
    const int threads = threadCount();
    // A page with an origin that may not connect gets a script error that
    // names its origin; a page without a window is not told anything.
    QCOMPARE(m_browser->invoke(page, "connectNative", {kHostName}), refusal.isEmpty());
    if (!refusal.isEmpty())
        QCOMPARE(m_browser->lastException(), refusal);
    m_browser->pump(150);
    QVERIFY(m_browser->events(page).empty());
    QCOMPARE(threadCount(), threads);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    QVERIFY(m_state->calls.empty());
}

void PluginTest::allowedPagesConnect_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("url");
    QTest::newRow("the origin in a list")
        << QVariant(QStringList{QStringLiteral("https://other.example"), QStringLiteral("https://app.torvi.sk")})
        << QString::fromStdString(kPage);
    QTest::newRow("one text separated by ;")
        << QVariant(QStringLiteral("https://other.example;http://localhost:8080"))
        << QStringLiteral("http://localhost:8080/index.html");
    QTest::newRow("every origin") << QVariant(QStringLiteral("*")) << QStringLiteral("https://evil.example/");
}

void PluginTest::allowedPagesConnect()
{
    QFETCH(QVariant, setting);
    QFETCH(QString, url);
    RegistryKey key(RegistryKey::CurrentUser, QStringLiteral("Software\\Torvi\\Movanta2\\Varqo"));
    QVERIFY(key.setValue(QStringLiteral("AllowedOrigins"), setting));
    TestBrowser::Page* page = m_browser->createInstance(kMime, url.toStdString());
    QVERIFY(page);
    QVERIFY(m_browser->listen(page));
    QVERIFY2(m_browser->invoke(page, "connectNative", {kHostName}), qPrintable(m_browser->lastException()));
    QCOMPARE(m_browser->countEvents(page, "onconnect"), 1);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    QCOMPARE(m_state->calls.front(), std::string("ConnectNative:") + kHostName);
}

void PluginTest::originsAllowedWithTheRegistryTool_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("url");
    QTest::addRow("user's list") << QStringLiteral("HKCU") << QStringLiteral("REG_MULTI_SZ")
                                 << QStringLiteral("https://other.example\\0https://intranet.example.sk:8443")
                                 << QStringLiteral("https://intranet.example.sk:8443/start.html");
    QTest::addRow("machine's list") << QStringLiteral("HKLM") << QStringLiteral("REG_MULTI_SZ")
                                    << QStringLiteral("https://app.example.sk\\0https://intranet.example.sk:8443")
                                    << QStringLiteral("https://app.example.sk/page.html");
    QTest::addRow("machine's text separated by ;")
        << QStringLiteral("HKEY_LOCAL_MACHINE") << QStringLiteral("REG_SZ")
        << QStringLiteral("https://other.example;http://localhost:8080") << QStringLiteral("http://localhost:8080/index.html");
}

// An administrator's movanta2-reg add, with reg's arguments, lets pages of
// the origins it writes connect.
void PluginTest::originsAllowedWithTheRegistryTool()
{
    QFETCH(QString, root);
    QFETCH(QString, type);
    QFETCH(QString, data);
    QFETCH(QString, url);
    const QString varqoKey = QStringLiteral("Software\\Torvi\\Movanta2\\Varqo");
    const QString name = QStringLiteral("AllowedOrigins");
    // The user's setting comes first: only the machine's is left for its rows.
    RegistryKey user(RegistryKey::CurrentUser, varqoKey);
    RegistryKey machine(RegistryKey::LocalMachine, varqoKey);
    QVERIFY(user.removeValue(name));
    const auto restore = qScopeGuard([&] {
        machine.removeValue(name);
        allowOrigins({QStringLiteral("https://app.torvi.sk")});
    });

    const testenv::Run run = testenv::runToEnd(
        testenv::binDir() + QStringLiteral("/movanta2-reg"),
        {QStringLiteral("add"), root + QStringLiteral("\\SOFTWARE\\Torvi\\Movanta2\\Varqo"), QStringLiteral("/v"), name,
         QStringLiteral("/t"), type, QStringLiteral("/d"), data, QStringLiteral("/f")},
        QProcessEnvironment::systemEnvironment(), 30000);
    QVERIFY2(run.finished && run.exitCode == 0, run.output().constData());

    TestBrowser::Page* page = m_browser->createInstance(kMime, url.toStdString());
    QVERIFY(page);
    QVERIFY(m_browser->listen(page));
    QVERIFY2(m_browser->invoke(page, "connectNative", {kHostName}), qPrintable(m_browser->lastException()));
    QCOMPARE(m_browser->countEvents(page, "onconnect"), 1);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    QVERIFY(!m_state->calls.empty());
    QCOMPARE(m_state->calls.front(), std::string("ConnectNative:") + kHostName);
}

void PluginTest::eventsReachThePageOnlyOnItsThread()
{
    TestBrowser::Page* page = connectedPage(*m_browser);
    QVERIFY(page);
    m_browser->runPendingCalls();
    m_browser->clearEvents(page);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->messages = {"one", "two"};
        m_state->connected = false;
    }
    // The reader has read both and ended; while the browser's thread is busy
    // elsewhere, nothing reaches the page.
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), m_baseThreads, 10000);
    QVERIFY(m_browser->events(page).empty());
    QVERIFY(m_browser->pendingCallCount() > 0);
    // Once the browser runs its queued calls, the page sees them there.
    m_browser->runPendingCalls();
    const auto events = m_browser->events(page);
    QCOMPARE(int(events.size()), 3);
    QCOMPARE(events[0].arguments, QStringList{QStringLiteral("one")});
    QCOMPARE(events[1].arguments, QStringList{QStringLiteral("two")});
    QCOMPARE(events[2].name, std::string("ondisconnect"));
    for (const auto& event : events)
        QVERIFY(event.onMainThread);
}

void PluginTest::destroyingTheInstanceEndsTheReader()
{
    TestBrowser::Page* page = connectedPage(*m_browser);
    QVERIFY(page);
    QCOMPARE(threadCount(), m_baseThreads + 1);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->messages = {"late"};
    }
    QCOMPARE(m_browser->destroyInstance(page), NPERR_NO_ERROR);
    // Gone at once, not after its next poll.
    QCOMPARE(threadCount(), m_baseThreads);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        QCOMPARE(m_state->live, 0);
    }
    m_browser->pump(300);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    QCOMPARE(m_state->callsOnReleasedObjects, 0);
}

void PluginTest::secondConnectEndsTheEarlierReader()
{
    TestBrowser::Page* page = connectedPage(*m_browser);
    QVERIFY(page);
    QCOMPARE(threadCount(), m_baseThreads + 1);
    QVERIFY(m_browser->invoke(page, "connectNative", {kHostName}));
    QVERIFY(m_browser->invoke(page, "connectNative", {kHostName}));
    // One reader polls the bridge, not three.
    QCOMPARE(threadCount(), m_baseThreads + 1);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->messages = {"only once"};
    }
    QVERIFY(m_browser->waitFor([&] { return m_browser->countEvents(page, "onmessage") == 1; }, 10000));
    m_browser->pump(300);
    QCOMPARE(m_browser->countEvents(page, "onmessage"), 1);
    QCOMPARE(m_browser->countEvents(page, "onconnect"), 3);
    QCOMPARE(m_browser->countEvents(page, "ondisconnect"), 0);
}

void PluginTest::handlerConnectsAgain_data()
{
    QTest::addColumn<bool>("firstSucceeds");
    QTest::addColumn<QString>("handler");
    QTest::newRow("ondisconnect retries") << false << QStringLiteral("ondisconnect");
    QTest::newRow("onconnect connects again") << true << QStringLiteral("onconnect");
}

// A page handler called while connectNative is still running calls it
// again; the page still ends up with one reader.
void PluginTest::handlerConnectsAgain()
{
    QFETCH(bool, firstSucceeds);
    QFETCH(QString, handler);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->connectSucceeds = firstSucceeds;
    }
    TestBrowser::Page* page = m_browser->createInstance(kMime, kPage);
    QVERIFY(page);
    QVERIFY(m_browser->listen(page));
    int again = 0;
    bool againOk = false;
    m_browser->onEvent(page, handler.toStdString(), [&] {
        if (again++)
            return;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->connectSucceeds = true;
        }
        againOk = m_browser->invoke(page, "connectNative", {kHostName});
    });
    QVERIFY(m_browser->invoke(page, "connectNative", {kHostName}));
    QVERIFY(againOk);
    const std::string first = handler.toStdString();
    auto names = [&] {
        std::vector<std::string> result;
        for (const auto& event : m_browser->events(page))
            result.push_back(event.name);
        return result;
    };
    QCOMPARE(names(), (std::vector<std::string>{first, "onconnect"}));
    QCOMPARE(threadCount(), m_baseThreads + 1);

    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->messages = {"only once"};
    }
    QVERIFY(m_browser->waitFor([&] { return m_browser->countEvents(page, "onmessage") == 1; }, 10000));
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->connected = false;
    }
    QVERIFY(m_browser->waitFor([&] { return m_browser->countEvents(page, "ondisconnect") == (firstSucceeds ? 1 : 2); },
                               10000));
    m_browser->pump(300);
    QCOMPARE(names(), (std::vector<std::string>{first, "onconnect", "onmessage", "ondisconnect"}));
    QCOMPARE(threadCount(), m_baseThreads);
}

void PluginTest::disconnectEndsTheConnection_data()
{
    QTest::addColumn<bool>("bridgeDisconnects");
    QTest::newRow("bridge ends the connection") << true;
    QTest::newRow("bridge stays connected") << false;
}

void PluginTest::disconnectEndsTheConnection()
{
    QFETCH(bool, bridgeDisconnects);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->disconnectEnds = bridgeDisconnects;
    }
    TestBrowser::Page* page = connectedPage(*m_browser);
    QVERIFY(page);
    QCOMPARE(m_browser->countEvents(page, "onconnect"), 1);
    QCOMPARE(threadCount(), m_baseThreads + 1);
    {
        Watchdog watchdog("disconnectNative", 60000);
        QVERIFY(m_browser->invoke(page, "disconnectNative"));
    }
    // The reader has ended either way, and the page learns once, on its
    // thread, that the connection is over.
    QCOMPARE(threadCount(), m_baseThreads);
    QVERIFY(m_browser->waitFor([&] { return m_browser->countEvents(page, "ondisconnect") == 1; }, 10000));
    m_browser->pump(300);
    const auto events = m_browser->events(page);
    QCOMPARE(int(events.size()), 2);
    QCOMPARE(events[1].name, std::string("ondisconnect"));
    for (const auto& event : events)
        QVERIFY2(event.onMainThread, event.name.c_str());
    std::lock_guard<std::mutex> lock(m_state->mutex);
    QCOMPARE(m_state->calls.back(), std::string("DisconnectNative"));
}

void PluginTest::connectDisconnectReconnectLoop()
{
    TestBrowser::Page* page = connectedPage(*m_browser);
    QVERIFY(page);
    for (int i = 0; i < 200; ++i) {
        QVERIFY(m_browser->invoke(page, "disconnectNative"));
        QCOMPARE(threadCount(), m_baseThreads);
        QVERIFY(m_browser->invoke(page, "connectNative", {kHostName}));
        QVERIFY(m_browser->invoke(page, "connectNative", {kHostName}));
        if (i % 10 == 0)
            m_browser->runPendingCalls();
    }
    m_browser->runPendingCalls();
    QCOMPARE(m_browser->countEvents(page, "ondisconnect"), 200);
    QCOMPARE(m_browser->countEvents(page, "onconnect"), 401);
    // Pages that close while connected, over and over.
    for (int i = 0; i < 100; ++i) {
        TestBrowser::Page* other = connectedPage(*m_browser);
        QVERIFY(other);
        if (i % 2)
            QVERIFY(m_browser->invoke(other, "connectNative", {kHostName}));
        QCOMPARE(m_browser->destroyInstance(other), NPERR_NO_ERROR);
        m_browser->runPendingCalls();
    }
    QCOMPARE(m_browser->destroyInstance(page), NPERR_NO_ERROR);
    QCOMPARE(threadCount(), m_baseThreads);
}

void PluginTest::realHostAnswersThroughThePlugin_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("code");
    QTest::newRow("launcher installed") << true << "QZ0";
    QTest::newRow("no launcher") << false << "QZ207";
}

void PluginTest::realHostAnswersThroughThePlugin()
{
    QFETCH(bool, installed);
    QFETCH(QString, code);
    registerBridge(m_host);
    RegistryKey hostKey(RegistryKey::CurrentUser,
                        QStringLiteral("Software\\Torvi\\Movanta2\\VarqoIE\\") + QLatin1String(kHostName));
    QVERIFY(hostKey.setValue(QString(), QString(testenv::binDir() + QStringLiteral("/sablo2Nm")).replace('/', '\\')));
    const QString record = testenv::home() + QStringLiteral("/.torvi/movanta2/installation.xml");
    QFile::remove(record);
    if (installed) {
        QVERIFY(QDir().mkpath(QFileInfo(record).absolutePath()));
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Installation><Version>2.0.5.0</Version><Path>"
                   + (testenv::binDir() + QStringLiteral("/nmhost_fake_launcher")).toUtf8()
                   + "</Path></Installation>\n");
    }

    TestBrowser::Page* page = connectedPage(*m_browser);
    QVERIFY(page);
    QCOMPARE(m_browser->countEvents(page, "onconnect"), 1);
    QVERIFY(m_browser->invoke(page, "postMessage", {"{\"op\":\"checkEnvironment\",\"jSeq\":0}"}));
    QJsonObject reply;
    QVERIFY(m_browser->waitFor(
        [&] {
            for (const auto& event : m_browser->events(page)) {
                if (event.name == "onmessage" && json(event.arguments.value(0)).value("op") == "checkEnvironment")
                    reply = json(event.arguments.value(0));
            }
            return !reply.isEmpty();
        },
        20000));
    QCOMPARE(reply.value("code").toString(), code);
    QCOMPARE(reply.value("movantaVersion").toString(), QStringLiteral("2.0.5.0"));
    QCOMPARE(m_browser->intProperty(page, "errorCode"), 0);

    // The host ends when the page disconnects; the reader fires ondisconnect.
    QVERIFY(m_browser->invoke(page, "disconnectNative"));
    QVERIFY(m_browser->waitFor([&] { return m_browser->countEvents(page, "ondisconnect") == 1; }, 10000));
    for (const auto& event : m_browser->events(page))
        QVERIFY(event.onMainThread);
    QCOMPARE(m_browser->destroyInstance(page), NPERR_NO_ERROR);
}

void PluginTest::realHostUnknownName()
{
    registerBridge(m_host);
    TestBrowser::Page* page = m_browser->createInstance(kMime, kPage);
    QVERIFY(page);
    QVERIFY(m_browser->listen(page));
    QVERIFY(m_browser->invoke(page, "connectNative", {"sk.torvi.nobody"}));
    QVERIFY(m_browser->waitFor([&] { return m_browser->countEvents(page, "ondisconnect") == 2; }, 10000));
    QCOMPARE(m_browser->countEvents(page, "onconnect"), 0);
    QCOMPARE(m_browser->intProperty(page, "errorCode"), 2);
    QCOMPARE(m_browser->stringProperty(page, "errorMessage"),
             QStringLiteral("Native host not registered: sk.torvi.nobody"));
}

void PluginTest::realHostConnectDisconnectLoop()
{
    registerBridge(m_host);
    RegistryKey hostKey(RegistryKey::CurrentUser,
                        QStringLiteral("Software\\Torvi\\Movanta2\\VarqoIE\\") + QLatin1String(kHostName));
    QVERIFY(hostKey.setValue(QString(), testenv::binDir() + QStringLiteral("/sablo2Nm")));
    TestBrowser::Page* page = m_browser->createInstance(kMime, kPage);
    QVERIFY(page);
    QVERIFY(m_browser->listen(page));
    const int rounds = 40;
    for (int i = 0; i < rounds; ++i) {
        QVERIFY(m_browser->invoke(page, "connectNative", {kHostName}));
        if (i % 2)
            QVERIFY(m_browser->invoke(page, "postMessage", {"{\"op\":\"checkEnvironment\"}"}));
        if (i % 3 != 2)
            QVERIFY(m_browser->invoke(page, "disconnectNative"));
        m_browser->runPendingCalls();
    }
    QVERIFY(m_browser->invoke(page, "disconnectNative"));
    m_browser->runPendingCalls();
    QCOMPARE(m_browser->countEvents(page, "onconnect"), rounds);
    // A page that closes while the host runs.
    QVERIFY(m_browser->invoke(page, "connectNative", {kHostName}));
    QCOMPARE(m_browser->destroyInstance(page), NPERR_NO_ERROR);
}

void PluginTest::registrationWritesAndRemovesEverything()
{
    void* module = dlopen(VARQO_MODULE, RTLD_NOW | RTLD_NOLOAD);
    QVERIFY(module);
    using Call = platform::HRESULT (*)();
    auto registerServer = reinterpret_cast<Call>(dlsym(module, "DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<Call>(dlsym(module, "DllUnregisterServer"));
    QVERIFY(registerServer && unregisterServer);
    const QString classes = QStringLiteral("Software\\Classes\\");
    const QString clsid = QStringLiteral("{9E3A6F14-2B7D-4C61-A8E5-3F0B7C92D1A6}");
    const QString mozilla = testenv::home() + QStringLiteral("/.mozilla");
    const QString link = mozilla + QStringLiteral("/plugins/npVarqo.so");

    // The browser loads what the user's plug-in folder holds: the folders
    // made for it are the user's alone, whatever the umask.
    QDir(mozilla + QStringLiteral("/plugins")).removeRecursively();
    QDir().rmdir(mozilla);
    const bool mozillaMade = !QFileInfo::exists(mozilla);
    {
        const testenv::OpenUmask everything(0);
        QCOMPARE(registerServer(), platform::S_OK);
    }
    QVERIFY2(testenv::isPrivate(mozilla + QStringLiteral("/plugins")), qPrintable(mozilla + QStringLiteral("/plugins")));
    if (mozillaMade)
        QVERIFY2(testenv::isPrivate(mozilla), qPrintable(mozilla));
    QCOMPARE(registerServer(), platform::S_OK); // again: replaced, not doubled
    const QString control = classes + QStringLiteral("CLSID\\") + clsid;
    auto value = [](const QString& path, const QString& name = QString()) {
        return RegistryKey(RegistryKey::CurrentUser, path).value(name).toString();
    };
    QCOMPARE(value(classes + QStringLiteral("KVO.Varqo.1")), QStringLiteral("Sablo 2"));
    QCOMPARE(value(classes + QStringLiteral("KVO.Varqo\\CurVer")), QStringLiteral("KVO.Varqo.1"));
    QCOMPARE(value(classes + QStringLiteral("KVO.Varqo\\CLSID")), clsid);
    QCOMPARE(value(control), QStringLiteral("Sablo 2"));
    QCOMPARE(value(control + QStringLiteral("\\InprocServer32")), QFileInfo(VARQO_MODULE).absoluteFilePath());
    QCOMPARE(value(control + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel")),
             QStringLiteral("Apartment"));
    QCOMPARE(value(control + QStringLiteral("\\MiscStatus\\1")), QStringLiteral("131473"));
    QCOMPARE(value(classes + QStringLiteral("MIME\\Database\\Content Type\\application/x-varqo"),
                   QStringLiteral("CLSID")),
             clsid);
    QCOMPARE(value(QStringLiteral("Software\\MozillaPlugins\\torvi.sk/Varqo"), QStringLiteral("Path")),
             QFileInfo(VARQO_MODULE).absoluteFilePath());
    QVERIFY(RegistryKey(RegistryKey::CurrentUser,
                        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Stats\\") + clsid
                            + QStringLiteral("\\iexplore\\AllowedDomains\\*"))
                .exists());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).canonicalFilePath(), QFileInfo(VARQO_MODULE).canonicalFilePath());

    // The bridge's own class stays registered: unregistration takes only what it added.
    QCOMPARE(unregisterServer(), platform::S_OK);
    for (const QString& gone :
         {control, classes + QStringLiteral("KVO.Varqo"), classes + QStringLiteral("KVO.Varqo.1"),
          classes + QStringLiteral("MIME\\Database\\Content Type\\application"),
          QStringLiteral("Software\\MozillaPlugins\\torvi.sk"),
          QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Stats\\") + clsid,
          QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved\\") + clsid})
        QVERIFY2(!RegistryKey(RegistryKey::CurrentUser, gone).exists(), qPrintable(gone));
    for (const QString& kept : {classes + QStringLiteral("CLSID"), classes + QStringLiteral("AppID"),
                                classes + QStringLiteral("MIME\\Database\\Content Type"),
                                QStringLiteral("Software\\MozillaPlugins")})
        QVERIFY2(RegistryKey(RegistryKey::CurrentUser, kept).exists(), qPrintable(kept));
    QVERIFY(!QFileInfo(link).isSymLink() && !QFileInfo::exists(link));
    QVERIFY(RegistryKey(RegistryKey::CurrentUser,
                        classes + QString::fromStdString(platform::inprocServerKey(CLSID_NativeBridge)))
                .exists());
    dlclose(module);
}

MOVANTA_TEST_MAIN_CORE(PluginTest)
#include "tst_plugin.moc"
