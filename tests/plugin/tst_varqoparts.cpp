// The plug-in's parts on their own: MIME descriptions, the integrity-level
// rule, the factory and the plug-in's event answers, and the BSTRs that
// cross the bridge's interface.

#include "Varqo.h"
#include "VarqoAPI.h"
#include "kit/factorybase.h"
#include "platform/com.h"
#include "testenvironment.h"

#include <QtTest>

class VarqoPartsTest : public QObject
{
    Q_OBJECT

private slots:
    void descriptions_data();
    void descriptions();
    void integrityLevels_data();
    void integrityLevels();
    void thisPlatformIsNeverLow();
    void factoryMakesAPluginForAnyType();
    void logLinesMaskUrlPasswords();
    void messagesAsTheLogShowsThem_data();
    void messagesAsTheLogShowsThem();
    void noEventIsHandled();
    void bstrRoundTrip_data();
    void bstrRoundTrip();
    void bridgeMethodTableKeepsItsPositions();
};

void VarqoPartsTest::descriptions_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("description");
    QTest::newRow("own type") << "application/x-varqo" << "Sablo 2";
    QTest::newRow("other type") << "application/x-other" << "Unknown Description";
    QTest::newRow("case differs") << "Application/X-Varqo" << "Unknown Description";
    QTest::newRow("empty") << "" << "Unknown Description";
}

void VarqoPartsTest::descriptions()
{
    QFETCH(QString, mimeType);
    QFETCH(QString, description);
    QCOMPARE(QString::fromStdString(pluginDescription(mimeType.toStdString())), description);
    QCOMPARE(QString::fromStdString(pluginName()), QStringLiteral("Varqo"));
}

void VarqoPartsTest::integrityLevels_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<uint>("rid");
    QTest::addColumn<bool>("low");
    QTest::newRow("untrusted") << true << 0x0000u << true;
    QTest::newRow("low") << true << 0x1000u << true;
    QTest::newRow("just below medium") << true << 0x1FFFu << true;
    QTest::newRow("medium") << true << 0x2000u << false;
    QTest::newRow("medium plus") << true << 0x2100u << false;
    QTest::newRow("high") << true << 0x3000u << false;
    QTest::newRow("system") << true << 0x4000u << false;
    QTest::newRow("token unreadable") << false << 0x1000u << false;
}

void VarqoPartsTest::integrityLevels()
{
    QFETCH(bool, known);
    QFETCH(uint, rid);
    QFETCH(bool, low);
    QCOMPARE(VarqoAPI::isLowIntegrityRid(known, rid), low);
}

void VarqoPartsTest::thisPlatformIsNeverLow()
{
    QVERIFY(!VarqoAPI::isLowIntegrityLevel());
}

void VarqoPartsTest::factoryMakesAPluginForAnyType()
{
    for (const char* type : {"application/x-varqo", "text/plain", ""}) {
        const FB::PluginCorePtr plugin = getPluginFactory()->createPlugin(type);
        QVERIFY(std::dynamic_pointer_cast<Varqo>(plugin));
        QVERIFY(!plugin->isWindowless());
    }
    QCOMPARE(getPluginFactory(), getPluginFactory());
    FB::Log::LogMethodList methods;
    getPluginFactory()->getLoggingMethods(methods);
    QCOMPARE(int(methods.size()), 1);
    QCOMPARE(methods.front().first, FB::Log::LogMethod_Console);
    QVERIFY(methods.front().second.empty());
}

// Every line of the plug-in's log passes the launcher's rule; a line
// without an "@" keeps its bytes, whatever they are.
void VarqoPartsTest::logLinesMaskUrlPasswords()
{
    const FB::Log::LineFilter filter = getPluginFactory()->getLogFilter();
    QVERIFY(filter);
    QCOMPARE(filter("Page https://jane:s3cr3t@app.torvi.sk/p.html"), std::string("Page https://jane:***@app.torvi.sk/p.html"));
    QCOMPARE(filter("torvi-movanta2:jane:Q3secret@127.0.0.1:8000/a.xml and //user:Q7pw@127.0.0.1/a.xml"),
             std::string("torvi-movanta2:jane:***@127.0.0.1:8000/a.xml and //user:***@127.0.0.1/a.xml"));
    const std::string notUtf8 = "Loop! \xff\xfe http://host/";
    QCOMPARE(filter(notUtf8), notUtf8);
}

void VarqoPartsTest::messagesAsTheLogShowsThem_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::addRow("no secret") << R"({"op":"checkEnvironment","jSeq":0})" << R"({"jSeq":0,"op":"checkEnvironment"})";
    QTest::addRow("launch") << R"({"op":"launch","args":{"uriList":["jane:pw1@h/a.xml","//u:pw2@h/a.xml",)"
                               R"("torvi-movanta2:u:pw3@h/a.xml","http://u:p/w4@h/a.xml",7],)"
                               R"("reconnectToken":"6a0d2f4e-93b1","reconnectTimeout":5}})"
                            << R"({"args":{"reconnectTimeout":5,"reconnectToken":"***","uriList":["jane:***@h/a.xml",)"
                               R"("//u:***@h/a.xml","torvi-movanta2:u:***@h/a.xml","http://u:***@h/a.xml",7]},)"
                               R"("op":"launch"})";
    QTest::addRow("token not a string") << R"({"op":"launch","args":{"reconnectToken":{"a":"6a0d2f4e"}}})"
                                        << R"({"args":{"reconnectToken":"***"},"op":"launch"})";
    QTest::addRow("token handed back") << R"({"op":"launch","token":"6a0d2f4e-93b1","code":"QZ0"})"
                                       << R"({"code":"QZ0","op":"launch","token":"***"})";
    QTest::addRow("URL in a value") << R"({"op":4,"value":["see http://u:pw5@h/x"]})"
                                    << R"({"op":4,"value":["see http://u:***@h/x"]})";
    QTest::addRow("no JSON") << R"({"reconnectToken":"6a0d2f4e",})" << "a message that is no JSON object (30 bytes)";
    QTest::addRow("JSON, no object") << R"(["6a0d2f4e"])" << "a message that is no JSON object (12 bytes)";
}

void VarqoPartsTest::messagesAsTheLogShowsThem()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(VarqoAPI::shownMessage(message.toStdString())), shown);
}

void VarqoPartsTest::noEventIsHandled()
{
    const auto plugin = std::make_shared<Varqo>();
    FB::PluginWindow window(nullptr);
    FB::PluginEventSource notAWindow;
    FB::MouseDownEvent down;
    FB::MouseUpEvent up;
    FB::MouseMoveEvent move;
    FB::AttachedEvent attached;
    FB::DetachedEvent detached;
    FB::PluginEvent other;
    for (FB::PluginEvent* event : std::initializer_list<FB::PluginEvent*>{&down, &up, &move, &attached, &detached, &other}) {
        QVERIFY(!plugin->handleEvent(event, &window));
        QVERIFY(!plugin->handleEvent(event, &notAWindow));
    }
}

void VarqoPartsTest::bstrRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("{\"op\":\"checkEnvironment\"}");
    QTest::newRow("slovak") << QString::fromUtf8("Žltý kôň");
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xf0\x9f\x98\x80 x");
}

void VarqoPartsTest::bstrRoundTrip()
{
    QFETCH(QString, text);
    platform::BSTR bstr = platform::bstrFromUtf8(text.toStdString());
    QVERIFY(bstr);
    QCOMPARE(platform::SysStringLen(bstr), uint32_t(text.size()));
    QCOMPARE(bstr[text.size()], u'\0');
    QCOMPARE(QString::fromStdString(platform::utf8FromBstr(bstr)), text);
    platform::SysFreeString(bstr);
    QCOMPARE(platform::SysStringLen(nullptr), 0u);
    QVERIFY(platform::utf8FromBstr(nullptr).empty());
}

namespace {

// Notes which operation a call through the method table reached.
class RecordingBridge : public NativeBridgeBase
{
public:
    std::string last;
    platform::HRESULT ConnectNative(platform::BSTR) override { return note("ConnectNative"); }
    platform::HRESULT PostNativeMessage(platform::BSTR) override { return note("PostNativeMessage"); }
    platform::HRESULT DisconnectNative() override { return note("DisconnectNative"); }
    platform::HRESULT GetNativeMessage(platform::BSTR*) override { return note("GetNativeMessage"); }
    platform::HRESULT IsConnected(platform::VARIANT_BOOL*) override { return note("IsConnected"); }
    platform::HRESULT GetErrorCode(int32_t*) override { return note("GetErrorCode"); }
    platform::HRESULT GetErrorMessage(platform::BSTR*) override { return note("GetErrorMessage"); }

private:
    platform::HRESULT note(const char* name)
    {
        last = name;
        return platform::S_OK;
    }
};

} // namespace

// A bridge built elsewhere is called through its method table by position;
// the interface keeps those positions.
void VarqoPartsTest::bridgeMethodTableKeepsItsPositions()
{
    auto* bridge = new RecordingBridge;
    INativeBridge* object = bridge;
    void* const* table = *reinterpret_cast<void* const* const*>(object);
    using Slot = platform::HRESULT (*)(INativeBridge*, void*);
    using Plain = platform::HRESULT (*)(INativeBridge*);
    using Count = uint32_t (*)(INativeBridge*);
    const std::pair<int, const char*> positions[] = {{11, "ConnectNative"},   {12, "PostNativeMessage"},
                                                     {13, "DisconnectNative"}, {14, "GetNativeMessage"},
                                                     {15, "IsConnected"},      {18, "GetErrorCode"},
                                                     {19, "GetErrorMessage"}};
    for (const auto& position : positions) {
        bridge->last.clear();
        QCOMPARE(reinterpret_cast<Slot>(table[position.first])(object, nullptr), platform::S_OK);
        QCOMPARE(bridge->last, std::string(position.second));
    }
    for (const int unused : {3, 4, 5, 6, 7, 8, 9, 10, 16, 17})
        QCOMPARE(reinterpret_cast<Plain>(table[unused])(object), platform::E_NOTIMPL);
    // Positions 1 and 2 are AddRef and Release.
    QCOMPARE(reinterpret_cast<Count>(table[1])(object), 2u);
    QCOMPARE(reinterpret_cast<Count>(table[2])(object), 1u);
    object->Release();
}

MOVANTA_TEST_MAIN_CORE(VarqoPartsTest)
#include "tst_varqoparts.moc"
