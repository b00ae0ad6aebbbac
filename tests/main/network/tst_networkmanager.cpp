/*
 * Tests the process-wide network settings manager: how it is created and where its settings file
 * lives, how proxy passwords are enciphered (checked against the openssl command line), how the
 * XML settings file is loaded and saved, and how settings are applied to the application's proxy
 * factory. The tests share the singleton and one settings directory under the test home, read and
 * written through the helpers below. QtTest runs the slots in declaration order.
 * creationAndSettingsPath must come first because it expects the directory not to exist yet. After
 * every test, cleanup wipes the directory and recreates it empty, so each later test starts from
 * no file in an existing directory. Every test that parses XML depends on initTestCase having
 * initialised the parser.
 */
#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <memory>

#include <sys/stat.h>

#include <xercesc/dom/DOM.hpp>

#include "network/networkmanager.h"
#include "testenvironment.h"
#include "descriptor/xml/xmldocument.h"

using Settings = NetworkManager::NetworkSettings;

namespace {

// The namespace a freshly saved file is expected to carry on its root, on Proxy and on Proxy's
// children; the load tests use it as the ordinary case.
const QString kNamespace = QStringLiteral("http://www.torvi.sk/commons/configuration/network/v1.0");

QString settingsDir()
{
    return testenv::home() + QStringLiteral("/.torvi");
}

QString settingsPath()
{
    return settingsDir() + QStringLiteral("/network.xml");
}

// Makes the directory first so a test can write the file even after it removed the directory. A
// failing QVERIFY or QCOMPARE here records the failure and returns only from this helper, not from
// the calling test.
void writeSettingsFile(const QByteArray& content)
{
    QDir().mkpath(settingsDir());
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Gives an empty array for a missing or unreadable file, so content checks fail instead of
// erroring.
QByteArray readSettingsFile()
{
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The unique_ptr takes ownership of the parsed document; it is null when the bytes do not parse,
// and callers that QVERIFY it stop there.
std::unique_ptr<XmlDocument> parseSettingsFile()
{
    Result<XmlDocument*> parsed = XmlDocument::newInstance(readSettingsFile());
    return parsed.isOk() ? std::unique_ptr<XmlDocument>(parsed.value()) : nullptr;
}

// Local names drop any prefix, so "o:Proxy" and "Proxy" compare alike; the list keeps document
// order.
QStringList childNames(const XmlElement& element)
{
    QStringList names;
    for (const XmlElement& child : element.childElements())
        names.append(child.localName());
    return names;
}

// Runs openssl enc with the build's key as key and IV.
QByteArray openssl(const QStringList& arguments, const QByteArray& input)
{
    // The same build key is passed as -K and -iv, and -base64 -A gives one unwrapped base64 line.
    // Extra arguments follow the fixed ones. Input goes in through stdin, which is then closed so
    // openssl sees end of input.
    QProcess process;
    QStringList all = {QStringLiteral("enc"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-K"),
                       QStringLiteral(PROXY_PASSWORD_KEY), QStringLiteral("-iv"), QStringLiteral(PROXY_PASSWORD_KEY),
                       QStringLiteral("-base64"), QStringLiteral("-A")};
    all += arguments;
    process.start(QStringLiteral("openssl"), all);
    process.write(input);
    process.closeWriteChannel();
    // On a time-out or a non-zero exit, returns readable error text, so the comparison that uses
    // it fails and shows openssl's message.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QByteArray("openssl failed: ") + process.readAllStandardError();
    return process.readAllStandardOutput().trimmed();
}

// A manual proxy with non-ASCII user and password, to exercise UTF-8 handling on the way into and
// out of the file.
Settings sampleSettings()
{
    Settings settings;
    settings.type = NetworkManager::MANUAL;
    settings.server = QStringLiteral("proxy.example");
    settings.port = 3128;
    settings.bypass = QStringLiteral("a.example; b.example");
    settings.pacUrl = QStringLiteral("http://wpad.example/proxy.pac");
    settings.username = QStringLiteral("jožko");
    settings.password = QStringLiteral("tajné heslo");
    return settings;
}

// Compares field by field, so a failure names the field that differs.
void compareSettings(const Settings& actual, const Settings& expected)
{
    QCOMPARE(actual.type, expected.type);
    QCOMPARE(actual.server, expected.server);
    QCOMPARE(actual.port, expected.port);
    QCOMPARE(actual.bypass, expected.bypass);
    QCOMPARE(actual.pacUrl, expected.pacUrl);
    QCOMPARE(actual.username, expected.username);
    QCOMPARE(actual.password, expected.password);
}

} // namespace

class TestNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Runs first: nothing before it has created the manager or the directory.
    void creationAndSettingsPath();

    void passwordRoundTrip_data();
    void passwordRoundTrip();
    void passwordMatchesOpenSsl();
    void undecipherablePasswordIsEmpty_data();
    void undecipherablePasswordIsEmpty();

    void missingFileGivesDefaultsSilently();
    void loadReadsTypeAndPort_data();
    void loadReadsTypeAndPort();
    void loadIgnoresNamespaces_data();
    void loadIgnoresNamespaces();
    void repeatedElementReadsEmpty();
    void malformedFileGivesDefaultsAndIsReplaced();

    void saveCreatesTheWholeFile();
    void saveKeepsWhatOthersWrote();
    void saveWritesOwnerOnly();
    void saveReplacesTheFileAtomically();
    void failedSaveKeepsTheOldFile();
    void saveWithoutDirectoryWarns();

    void applySettingsInstallsFactory();

private:
    // Set by the first test only; later tests call instance() directly.
    NetworkManager* manager = nullptr;
};

void TestNetworkManager::initTestCase()
{
    // The XML parser has to be initialised before any helper or manager call parses a file.
    QVERIFY(XmlDocument::init().isOk());
}

// QFile::remove clears a plain file left at the directory's path (saveWithoutDirectoryWarns leaves
// one). removeRecursively clears a real directory. mkpath then leaves an empty directory for the
// next test.
void TestNetworkManager::cleanup()
{
    // The manager makes the directory once per process, as the launcher does;
    // later tests find it in place.
    QFile::remove(settingsDir());
    QDir(settingsDir()).removeRecursively();
    QVERIFY(QDir().mkpath(settingsDir()));
}

void TestNetworkManager::creationAndSettingsPath()
{
    // Switched off before the first instance(), so the check below shows that creating the manager
    // turns the system configuration on.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    manager = NetworkManager::instance();
    QVERIFY(manager);
    QCOMPARE(NetworkManager::instance(), manager);
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    compareSettings(manager->getSettings(), Settings());

    // The directory is absent before getSettingsFilePath and present after it, so asking for the
    // path creates the directory but not the file.
    QVERIFY(!QFileInfo::exists(settingsDir()));
    QCOMPARE(NetworkManager::getSettingsFilePath(), settingsPath());
    QVERIFY(QFileInfo(settingsDir()).isDir());
    QVERIFY(!QFileInfo::exists(settingsPath()));
}

// Lengths chosen around the 16-byte cipher block: empty, short, exactly one block, multi-byte
// UTF-8, and many blocks.
void TestNetworkManager::passwordRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("secret");
    QTest::newRow("one full block") << QStringLiteral("0123456789abcdef");
    QTest::newRow("non-latin") << QStringLiteral("ľščťžýáíé 密码 🙂");
    QTest::newRow("long") << QString(300, QLatin1Char('x'));
}

// Worked example: "secret" is 6 bytes and pads to one 16-byte block, 24 base64 characters.
// "0123456789abcdef" is 16 bytes and gains a whole padding block, giving 32 bytes; that is why the
// ciphertext must be strictly longer than the UTF-8 plaintext.
void TestNetworkManager::passwordRoundTrip()
{
    QFETCH(QString, password);
    const QString stored = NetworkManager::cipherPassword(password, true);
    // Whole cipher blocks, with at least one block of padding.
    const QByteArray cipherText = QByteArray::fromBase64(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QCOMPARE(cipherText.size() % 16, 0);
    QVERIFY(cipherText.size() > password.toUtf8().size());
    QCOMPARE(NetworkManager::cipherPassword(stored, false), password);
}

void TestNetworkManager::passwordMatchesOpenSsl()
{
    // The stored form is plain AES-128-CBC/PKCS#7 with the key as IV, so the
    // maker's other programs read what the launcher writes and vice versa.
    const QString password = QStringLiteral("tajné heslo");
    // A byte-for-byte match with openssl needs a deterministic cipher: with a fixed key and IV,
    // the same password always gives the same stored text. The second check deciphers openssl's
    // output.
    QCOMPARE(NetworkManager::cipherPassword(password, true).toLatin1(), openssl({}, password.toUtf8()));
    const QByteArray fromOpenSsl = openssl({}, QByteArrayLiteral("from another program"));
    QCOMPARE(NetworkManager::cipherPassword(QString::fromLatin1(fromOpenSsl), false),
             QStringLiteral("from another program"));
    // An empty password still gets one 16-byte padding block, which encodes to 24 base64
    // characters.
    QCOMPARE(NetworkManager::cipherPassword(QString(), true).size(), 24);
}

void TestNetworkManager::undecipherablePasswordIsEmpty_data()
{
    // The 30-byte plaintext fills two blocks (32 bytes). The "truncated" row keeps only the first
    // 16 bytes, which is whole blocks and valid base64 yet still expected to read back empty.
    const QString good = NetworkManager::cipherPassword(QStringLiteral("long enough to need two blocks"), true);
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << QString();
    QTest::newRow("not base64") << QStringLiteral("***");
    QTest::newRow("not whole blocks") << QStringLiteral("QUJD");
    QTest::newRow("truncated") << QString::fromLatin1(
        QByteArray::fromBase64(good.toLatin1()).left(16).toBase64());
    QTest::newRow("plain text") << QStringLiteral("password");
}

void TestNetworkManager::undecipherablePasswordIsEmpty()
{
    QFETCH(QString, stored);
    // Every malformed stored form is expected to decipher to an empty string rather than to
    // garbage.
    QCOMPARE(NetworkManager::cipherPassword(stored, false), QString());
}

void TestNetworkManager::missingFileGivesDefaultsSilently()
{
    // Any warning fails the test: a missing file is the normal first-run case and must load
    // defaults without logging.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    compareSettings(NetworkManager::instance()->loadSettings(), Settings());
}

// The rows show that type matching is case-sensitive: lower-case or unknown text falls back to
// AUTO. A numeric port outside 0–65535 gives 0 silently; a port that is not a number also gives 0
// but warns. An empty port gives 0 with no warning.
void TestNetworkManager::loadReadsTypeAndPort_data()
{
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("warns");

    QTest::newRow("direct") << "DIRECT" << "8080" << int(NetworkManager::DIRECT) << 8080 << false;
    QTest::newRow("manual") << "MANUAL" << "65535" << int(NetworkManager::MANUAL) << 65535 << false;
    QTest::newRow("pac") << "PAC" << "0" << int(NetworkManager::PAC) << 0 << false;
    QTest::newRow("auto") << "AUTO" << "" << int(NetworkManager::AUTO) << 0 << false;
    QTest::newRow("lower case") << "manual" << "3128" << int(NetworkManager::AUTO) << 3128 << false;
    QTest::newRow("unknown type") << "SOCKS" << "1" << int(NetworkManager::AUTO) << 1 << false;
    QTest::newRow("empty type") << "" << "1" << int(NetworkManager::AUTO) << 1 << false;
    QTest::newRow("port above range") << "DIRECT" << "70000" << int(NetworkManager::DIRECT) << 0 << false;
    QTest::newRow("negative port") << "DIRECT" << "-1" << int(NetworkManager::DIRECT) << 0 << false;
    QTest::newRow("port not a number") << "DIRECT" << "80a" << int(NetworkManager::DIRECT) << 0 << true;
}

void TestNetworkManager::loadReadsTypeAndPort()
{
    QFETCH(QString, typeText);
    QFETCH(QString, portText);
    QFETCH(int, type);
    QFETCH(int, port);
    QFETCH(bool, warns);

    // Server is included to show the rest of Proxy is still read when Type or Port is bad.
    writeSettingsFile(QStringLiteral("<NetworkSettings xmlns=\"%1\"><Proxy><Type>%2</Type><Port>%3</Port>"
                                     "<Server>s.example</Server></Proxy></NetworkSettings>")
                          .arg(kNamespace, typeText, portText)
                          .toUtf8());
    // ignoreMessage must be registered before the call that logs; an expected warning that never
    // comes also fails the test.
    if (warns)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Port")));
    const Settings loaded = NetworkManager::instance()->loadSettings();
    QCOMPARE(int(loaded.type), type);
    QCOMPARE(int(loaded.port), port);
    QCOMPARE(loaded.server, QStringLiteral("s.example"));
}

void TestNetworkManager::loadIgnoresNamespaces_data()
{
    // Enciphered when the data rows are built, so each row holds the stored form and the test
    // expects the plain "pw" back.
    const QString password = NetworkManager::cipherPassword(QStringLiteral("pw"), true);
    const QString children = QStringLiteral("<Type>PAC</Type><Server>s</Server><Port>81</Port><Bypass>b</Bypass>"
                                            "<PacUrl>http://p/x.pac</PacUrl><Username>u</Username>"
                                            "<Password>%1</Password>")
                                 .arg(password);
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("settings namespace")
        << QStringLiteral("<NetworkSettings xmlns=\"%1\"><Proxy>%2</Proxy></NetworkSettings>")
               .arg(kNamespace, children)
               .toUtf8();
    QTest::newRow("no namespace")
        << QStringLiteral("<NetworkSettings><Proxy>%1</Proxy></NetworkSettings>").arg(children).toUtf8();
    // Each "<" becomes "<o:", and the resulting "<o:/" becomes "</o:"; for example "</Type>" turns
    // into "<o:/Type>" and then "</o:Type>". The root has another name and Proxy sits one level
    // deeper, inside Section, yet every value is expected to load.
    QTest::newRow("other namespace, prefixed")
        << QStringLiteral("<o:Config xmlns:o=\"urn:other\"><o:Section><o:Proxy>%1</o:Proxy></o:Section></o:Config>")
               .arg(QString(children).replace(QStringLiteral("<"), QStringLiteral("<o:"))
                        .replace(QStringLiteral("<o:/"), QStringLiteral("</o:")))
               .toUtf8();
}

void TestNetworkManager::loadIgnoresNamespaces()
{
    QFETCH(QByteArray, content);
    writeSettingsFile(content);
    Settings expected;
    expected.type = NetworkManager::PAC;
    expected.server = QStringLiteral("s");
    expected.port = 81;
    expected.bypass = QStringLiteral("b");
    expected.pacUrl = QStringLiteral("http://p/x.pac");
    expected.username = QStringLiteral("u");
    expected.password = QStringLiteral("pw");
    compareSettings(NetworkManager::instance()->loadSettings(), expected);
}

// With two Server elements, the value is expected to be empty rather than either one, while the
// other fields still load.
void TestNetworkManager::repeatedElementReadsEmpty()
{
    writeSettingsFile("<NetworkSettings><Proxy><Type>DIRECT</Type><Server>a</Server><Server>b</Server>"
                      "<Username>u</Username></Proxy></NetworkSettings>");
    const Settings loaded = NetworkManager::instance()->loadSettings();
    QCOMPARE(loaded.type, NetworkManager::DIRECT);
    QCOMPARE(loaded.server, QString());
    QCOMPARE(loaded.username, QStringLiteral("u"));
}

void TestNetworkManager::malformedFileGivesDefaultsAndIsReplaced()
{
    // The file is cut off before its closing tags, so it does not parse.
    writeSettingsFile("<NetworkSettings><Proxy><Type>DIRECT</Type>");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Could not parse .*network.xml")));
    compareSettings(NetworkManager::instance()->loadSettings(), Settings());

    // Saving parses the existing file again and warns again, then writes a complete new file in
    // place of the broken one instead of giving up.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Could not parse .*network.xml")));
    NetworkManager::instance()->saveSettings(sampleSettings());
    compareSettings(NetworkManager::instance()->loadSettings(), sampleSettings());
}

void TestNetworkManager::saveCreatesTheWholeFile()
{
    // Any warning fails the test: saving into an empty directory must not log anything.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    NetworkManager::instance()->saveSettings(sampleSettings());

    const std::unique_ptr<XmlDocument> document = parseSettingsFile();
    QVERIFY(document);
    const XmlElement root = document->getDocumentElement();
    QCOMPARE(root.localName(), QStringLiteral("NetworkSettings"));
    QCOMPARE(fromXmlCh(root.domElement()->getNamespaceURI()), kNamespace);
    QCOMPARE(childNames(root), QStringList{QStringLiteral("Proxy")});
    const XmlElement proxy = root.childElements().first();
    QCOMPARE(fromXmlCh(proxy.domElement()->getNamespaceURI()), kNamespace);
    // On a fresh file the Proxy children appear in this fixed order; the indexes below rely on it:
    // Type at 0, Port at 2 and Password at 6.
    QCOMPARE(childNames(proxy), QStringList({QStringLiteral("Type"), QStringLiteral("Server"), QStringLiteral("Port"),
                                             QStringLiteral("Bypass"), QStringLiteral("PacUrl"),
                                             QStringLiteral("Username"), QStringLiteral("Password")}));
    const QList<XmlElement> children = proxy.childElements();
    QCOMPARE(children.at(0).text(), QStringLiteral("MANUAL"));
    QCOMPARE(children.at(2).text(), QStringLiteral("3128"));
    QCOMPARE(fromXmlCh(children.at(6).domElement()->getNamespaceURI()), kNamespace);
    // The password is stored enciphered, never in plain text.
    QVERIFY(!readSettingsFile().contains("tajn"));
    // Equality works only because enciphering is deterministic.
    QCOMPARE(children.at(6).text(), NetworkManager::cipherPassword(QStringLiteral("tajné heslo"), true));

    compareSettings(NetworkManager::instance()->loadSettings(), sampleSettings());

    // An empty password is stored as one enciphered block and reads back empty.
    Settings withoutPassword = sampleSettings();
    withoutPassword.password.clear();
    NetworkManager::instance()->saveSettings(withoutPassword);
    // 24 characters is the base64 form of the single 16-byte padding block.
    QCOMPARE(parseSettingsFile()->getDocumentElement().singleElement({QStringLiteral("Password")}).text().size(), 24);
    compareSettings(NetworkManager::instance()->loadSettings(), withoutPassword);
}

void TestNetworkManager::saveKeepsWhatOthersWrote()
{
    // A file from another writer: prefixed names, attributes, unknown elements around and inside
    // Proxy, and Proxy's children in a different order.
    writeSettingsFile(QStringLiteral("<n:NetworkSettings xmlns:n=\"%1\" version=\"3\">"
                                     "<n:Other>keep me</n:Other>"
                                     "<n:Proxy extra=\"1\">"
                                     "<n:Port>1</n:Port><n:Type>DIRECT</n:Type><n:Custom>x</n:Custom>"
                                     "<n:Username>old</n:Username>"
                                     "</n:Proxy>"
                                     "<n:Tail/>"
                                     "</n:NetworkSettings>")
                          .arg(kNamespace)
                          .toUtf8());
    NetworkManager::instance()->saveSettings(sampleSettings());

    const std::unique_ptr<XmlDocument> document = parseSettingsFile();
    QVERIFY(document);
    const XmlElement root = document->getDocumentElement();
    QCOMPARE(root.attribute(QStringLiteral("version")), QStringLiteral("3"));
    // Root attributes and foreign siblings survive in their order, and no second Proxy is added.
    QCOMPARE(childNames(root), QStringList({QStringLiteral("Other"), QStringLiteral("Proxy"), QStringLiteral("Tail")}));
    QCOMPARE(root.singleElement({QStringLiteral("Other")}).text(), QStringLiteral("keep me"));
    // Trace of the expected order, handling Type, Server, Port, Bypass, PacUrl, Username, Password
    // in turn. Type, Port and Username exist and stay put. Server is missing and goes after Type.
    // Bypass goes after Port, and PacUrl after Bypass. Password goes after Username.
    const XmlElement proxy = root.singleElement({QStringLiteral("Proxy")});
    QCOMPARE(proxy.attribute(QStringLiteral("extra")), QStringLiteral("1"));
    // Existing elements keep their places; each missing one follows the
    // element handled before it.
    QCOMPARE(childNames(proxy),
             QStringList({QStringLiteral("Port"), QStringLiteral("Bypass"), QStringLiteral("PacUrl"),
                          QStringLiteral("Type"), QStringLiteral("Server"), QStringLiteral("Custom"),
                          QStringLiteral("Username"), QStringLiteral("Password")}));
    QCOMPARE(proxy.singleElement({QStringLiteral("Custom")}).text(), QStringLiteral("x"));
    compareSettings(NetworkManager::instance()->loadSettings(), sampleSettings());

    // Without a Proxy element, one goes before the first element child.
    writeSettingsFile("<NetworkSettings xmlns=\"urn:other\"><First/><Second/></NetworkSettings>");
    // Here the root has a different namespace and no Proxy child, and values are still expected to
    // round-trip.
    NetworkManager::instance()->saveSettings(sampleSettings());
    const std::unique_ptr<XmlDocument> second = parseSettingsFile();
    QCOMPARE(childNames(second->getDocumentElement()),
             QStringList({QStringLiteral("Proxy"), QStringLiteral("First"), QStringLiteral("Second")}));
    compareSettings(NetworkManager::instance()->loadSettings(), sampleSettings());
}

void TestNetworkManager::saveWritesOwnerOnly()
{
    writeSettingsFile("<NetworkSettings/>");
    // Starts from group- and world-readable and world-writable bits, so an exact 0600 afterwards
    // shows the save sets the mode itself rather than keeping the old file's mode.
    QVERIFY(QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                      | QFile::ReadOther | QFile::WriteOther));
    NetworkManager::instance()->saveSettings(sampleSettings());

    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(settingsPath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    // Hidden is included so a leftover dot-named temporary file would also appear in the listing.
    QCOMPARE(QDir(settingsDir()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("network.xml")});
}

void TestNetworkManager::saveReplacesTheFileAtomically()
{
    // Makes sure a whole file exists before the reader starts; otherwise its first reads would
    // count as bad.
    NetworkManager::instance()->saveSettings(sampleSettings());

    // Other programs read the file at any time: they must always find a
    // whole file, never none or a partial one.
    QAtomicInt stop(0);
    QAtomicInt bad(0);
    QAtomicInt reads(0);
    // A missing file reads as empty, so both an absent file and a partial one are counted in bad.
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!stop.loadAcquire()) {
            QFile file(settingsPath());
            const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            if (!content.contains("</NetworkSettings>"))
                bad.fetchAndAddRelaxed(1);
            reads.fetchAndAddRelaxed(1);
        }
    }));
    reader->start();
    Settings settings = sampleSettings();
    // 150 saves with ports 1000 to 1149; the last one written, 1149, is what the final load must
    // return.
    for (int i = 0; i < 150; ++i) {
        settings.port = quint16(1000 + i);
        NetworkManager::instance()->saveSettings(settings);
    }
    stop.storeRelease(1);
    QVERIFY(reader->wait(120000));
    // Shows the reader really read during the saves, so a bad count of zero means something.
    QVERIFY(reads.loadAcquire() > 0);
    QCOMPARE(bad.loadAcquire(), 0);
    QCOMPARE(NetworkManager::instance()->loadSettings().port, quint16(1149));
    // No temporary files may remain after the repeated saves.
    QCOMPARE(QDir(settingsDir()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("network.xml")});
}

void TestNetworkManager::failedSaveKeepsTheOldFile()
{
    // A directory in the file's place cannot be replaced by a file: the
    // save fails at the final rename and must leave nothing behind.
    QVERIFY(QDir().mkpath(settingsPath() + QStringLiteral("/inside")));
    // Two warnings are expected, one naming the file and one about the failed replace; both are
    // registered before the save.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("network.xml")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Could not replace")));
    NetworkManager::instance()->saveSettings(sampleSettings());
    QVERIFY(QFileInfo(settingsPath() + QStringLiteral("/inside")).isDir());
    // The only entry left is the blocking directory; AllEntries with Hidden would also list any
    // stray temporary file or directory.
    QCOMPARE(QDir(settingsDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("network.xml")});
}

void TestNetworkManager::saveWithoutDirectoryWarns()
{
    // A file where the directory belongs: no temporary file can be made.
    QVERIFY(QDir(settingsDir()).removeRecursively());
    QFile blocker(settingsDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a directory");
    blocker.close();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could no create temporary file: ")));
    NetworkManager::instance()->saveSettings(sampleSettings());
    // Its content is unchanged, so the failed save neither removed nor overwrote the blocking
    // file; cleanup removes it afterwards.
    QVERIFY(blocker.open(QIODevice::ReadOnly));
    QCOMPARE(blocker.readAll(), QByteArray("not a directory"));
}

void TestNetworkManager::applySettingsInstallsFactory()
{
    NetworkManager* manager = NetworkManager::instance();
    const Settings settings = sampleSettings();
    // Applying makes these the current settings and replaces the system proxy configuration with
    // the manager's own factory.
    manager->applySettings(settings);
    compareSettings(manager->getSettings(), settings);
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());

    // other.example is not on the bypass list, so the manual proxy and its credentials are
    // expected.
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("http://other.example/x"))));
    QCOMPARE(proxies.size(), 1);
    QCOMPARE(proxies.first().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxies.first().hostName(), QStringLiteral("proxy.example"));
    QCOMPARE(proxies.first().port(), quint16(3128));
    QCOMPARE(proxies.first().user(), settings.username);
    QCOMPARE(proxies.first().password(), settings.password);

    // The saved settings, applied.
    Settings saved;
    saved.type = NetworkManager::DIRECT;
    // Saving changes only the file: the current settings stay those applied above until
    // applySavedSettings reads the file back.
    manager->saveSettings(saved);
    compareSettings(manager->getSettings(), settings);
    manager->applySavedSettings();
    compareSettings(manager->getSettings(), saved);
    const QList<QNetworkProxy> direct =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("http://other.example/x"))));
    QCOMPARE(direct.size(), 1);
    // DIRECT is expected to give exactly one NoProxy entry rather than an empty list.
    QCOMPARE(direct.first().type(), QNetworkProxy::NoProxy);
}

MOVANTA_TEST_MAIN_CORE(TestNetworkManager)
#include "tst_networkmanager.moc"
