#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QNetworkProxyFactory>
#include <QScopeGuard>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUrl>
#include <QtTest>

#include "dialogdriver.h"
#include "httpserver.h"
#include "store/installationfilemanager.h"
#include "data/languagemanager.h"
#include "network/networkmanager.h"
#include "openerstandin.h"
#include "platform/desktopopener.h"
#include "testenvironment.h"
#include "ui/aboutdialog.h"
#include "ui/kvohyperlinkbutton.h"
#include "ui/kvospinbox.h"
#include "ui/networksettingsdialog.h"
#include "urlrecorder.h"
#include "warningcatcher.h"
#include "descriptor/xml/xmldocument.h"

namespace {

using Settings = NetworkManager::NetworkSettings;

// Object names of the four mode radio buttons. Tests loop over all four to check that exactly the
// chosen one is checked and bold.
const QString kRadios[] = {QStringLiteral("rbProxyAtomatic"), QStringLiteral("rbProxyDirect"),
                           QStringLiteral("rbProxyManual"), QStringLiteral("rbProxyPac")};

// The settings that the test stores before a page loads them: every field
// filled, with proxy credentials.
Settings storedSettings(NetworkManager::ProxyType type)
{
    // Every value differs from what the save test types (typed.example, 8080, b.example), so a
    // saved value shows whether it came from the store or from the keyboard.
    Settings settings;
    settings.type = type;
    settings.server = QStringLiteral("stored.example");
    settings.port = 3128;
    settings.bypass = QStringLiteral("localhost;intranet.example");
    settings.pacUrl = QStringLiteral("http://pac.example/stored.pac");
    settings.username = QStringLiteral("proxyuser");
    // This password is the text searched for in fields and log messages by
    // networkPasswordStaysSecret, so it must stay distinctive enough not to turn up by chance.
    settings.password = QStringLiteral("Pr0xy-Secret-4711");
    return settings;
}

void store(const Settings& settings)
{
    // Writes through the manager's own saveSettings, so the file at getSettingsFilePath holds
    // these values before a page is built. Tests read the fields right after construction, so the
    // page must load them in its constructor.
    NetworkManager::instance()->saveSettings(settings);
}

template<typename T>
T* child(QWidget* page, const QString& name)
{
    // Looks up a descendant by object name. When none is found it logs the name and returns null,
    // so a renamed widget can be spotted by name in the test log.
    T* found = page->findChild<T*>(name);
    if (!found)
        qWarning() << "no" << name;
    return found;
}

bool isBold(QWidget* widget)
{
    // A radio button's bold font marks the chosen mode. The weight must equal QFont::Bold exactly.
    return widget->font().weight() == QFont::Bold;
}

// The proxies that the application's proxy factory gives for one request.
QList<QNetworkProxy> appliedProxies(const QString& url)
{
    // QNetworkProxyFactory::proxyForQuery asks the application proxy factory if one is set, and
    // the system's otherwise, so this shows what a save actually put into effect.
    return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(url)));
}

QString proxiesText(const QList<QNetworkProxy>& proxies)
{
    QStringList parts;
    for (const QNetworkProxy& proxy : proxies) {
        // Each proxy becomes "type host:port user/password", and NoProxy becomes "DIRECT". For
        // example, an HTTP proxy at typed.example:8080 without credentials gives "3
        // typed.example:8080 /", where 3 is QNetworkProxy::HttpProxy. Several proxies are joined
        // with ';'.
        parts.append(proxy.type() == QNetworkProxy::NoProxy
                         ? QStringLiteral("DIRECT")
                         : QStringLiteral("%1 %2:%3 %4/%5")
                               .arg(int(proxy.type()))
                               .arg(proxy.hostName())
                               .arg(proxy.port())
                               .arg(proxy.user(), proxy.password()));
    }
    return parts.join(QLatin1Char(';'));
}

QString licensesDir()
{
    // The trailing slash lets callers append a file name directly.
    return InstallationFileManager::applicationDirPath() + QStringLiteral("/licenses/");
}

// The text a component link must show: its files from the folder beside the
// programs, each checked to be the licence text of the sources.
QString expectedLicense(const QStringList& files)
{
    QStringList texts;
    for (const QString& name : files) {
        // Each file must exist both beside the program and in the source tree, with identical,
        // non-empty bytes. Instead of failing here, it returns a marker such as "<missing>" or
        // "<different>", so the caller's QCOMPARE fails with the marker in plain view.
        QFile built(licensesDir() + name);
        if (!built.open(QIODevice::ReadOnly)) {
            qWarning() << "missing beside the programs:" << built.fileName();
            return QStringLiteral("<missing>");
        }
        QFile source(QStringLiteral(MOVANTA_SOURCE_DIR "/resources/licenses/") + name);
        if (!source.open(QIODevice::ReadOnly)) {
            qWarning() << "missing in the sources:" << source.fileName();
            return QStringLiteral("<missing>");
        }
        const QByteArray content = built.readAll();
        // An empty file counts as different, so two empty copies cannot pass as a licence text.
        if (content != source.readAll() || content.isEmpty()) {
            qWarning() << "not the licence text of the sources:" << built.fileName();
            return QStringLiteral("<different>");
        }
        texts.append(QString::fromUtf8(content));
    }
    // Several files are joined by one newline in list order. The two Qt files give the first text,
    // a newline, then the second.
    return texts.join(QLatin1Char('\n'));
}

// The link colour of an unchosen component link. Only its appearance in the label's HTML is
// checked.
const QColor kLinkColor(0, 101, 179);
// The colour of the component link whose licence the view shows.
const QColor kChosenColor(76, 44, 146);

// The colour in which a link label draws its link, from its HTML.
bool drawnIn(KvoHyperlinkButton* link, const QColor& color)
{
    // The cast reaches QLabel::text, which holds the label's HTML. The button's own text(),
    // compared in aboutManualLinkNamesItsLanguage, gives the plain caption.
    const QString html = static_cast<QLabel*>(link)->text();
    // Matches the exact "rgba(r,g,b,255)" spelling without spaces. kLinkColor, for example, looks
    // for "color: rgba(0,101,179,255)".
    return html.contains(QStringLiteral("color: rgba(%1,%2,%3,255)").arg(color.red()).arg(color.green()).arg(color.blue()));
}

// A mouse click on the start of a link label's text, where its link is.
void clickLink(QLabel* link)
{
    const QRect area = link->contentsRect();
    // Clicks 4 pixels in from the left of the contents, at mid height. This stays within the first
    // characters even of a short caption, where a click at the label's centre could land past the
    // end of the text.
    QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(area.left() + 4, area.center().y()));
}

} // namespace

// Lets ProxyType serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(NetworkManager::ProxyType)

class TestSettingsPages : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any test.
    void initTestCase();
    // Runs before each test function and before each data row.
    void init();
    void cleanup();

    // Network page.
    void networkPageLoadsTheSavedMode_data();
    void networkPageLoadsTheSavedMode();
    void networkPanelsFollowTheMode();
    void networkPageSavesAndAppliesEachMode_data();
    void networkPageSavesAndAppliesEachMode();
    void networkPortStaysInRange();
    void networkTypingEnablesSave_data();
    void networkTypingEnablesSave();
    void networkCancelKeepsEditsUntilReload();
    void networkPasswordStaysSecret();

    // About page.
    void aboutShowsVersionAndFirstLicence();
    void aboutLicenceLinksShowTheFilesBesideThePrograms_data();
    void aboutLicenceLinksShowTheFilesBesideThePrograms();
    void aboutMissingLicenceFilesAreNamed_data();
    void aboutMissingLicenceFilesAreNamed();
    void aboutDocumentLinksOpenThroughTheDesktop_data();
    void aboutDocumentLinksOpenThroughTheDesktop();
    void aboutDocumentWithoutHandlerIsReported_data();
    void aboutDocumentWithoutHandlerIsReported();
    void aboutManualLinkNamesItsLanguage_data();
    void aboutManualLinkNamesItsLanguage();
    void aboutCloseEmitsClosedFalse();

private:
    // Lives for the whole run and serves the PAC script that the PAC rows point at.
    HttpServer server;
};

void TestSettingsPages::initTestCase()
{
    // Sets up XML support before any settings file is written or read. A failure here stops every
    // test.
    QVERIFY(XmlDocument::init().isOk());
    QVERIFY(server.start());
    server.route(QStringLiteral("/proxy.pac"),
                 HttpServer::ok("function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:3999\"; }"));
}

void TestSettingsPages::init()
{
    // Each test and row starts with no stored settings; store() writes a fresh file when a test
    // needs one.
    QFile::remove(NetworkManager::getSettingsFilePath());
}

void TestSettingsPages::cleanup()
{
    // A null factory restores Qt's default, so a proxy applied by one row's save cannot decide
    // appliedProxies in the next.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    platform::setDesktopOpener(QString());
    // Removes the recording handler even where a test set it without a guard.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestSettingsPages::networkPageLoadsTheSavedMode_data()
{
    QTest::addColumn<NetworkManager::ProxyType>("type");
    QTest::addColumn<QString>("typeText"); // replaces the stored type name when set
    QTest::addColumn<QString>("checked");
    QTest::addColumn<bool>("manualShown");
    QTest::addColumn<bool>("pacShown");

    QTest::addRow("auto") << NetworkManager::AUTO << QString() << "rbProxyAtomatic" << false << false;
    QTest::addRow("direct") << NetworkManager::DIRECT << QString() << "rbProxyDirect" << false << false;
    QTest::addRow("manual") << NetworkManager::MANUAL << QString() << "rbProxyManual" << true << false;
    QTest::addRow("pac") << NetworkManager::PAC << QString() << "rbProxyPac" << false << true;
    // Stores MANUAL, then replaces the type name in the file with one the page does not know. The
    // page must fall back to rbProxyAtomatic and show neither panel.
    QTest::addRow("unknown type name") << NetworkManager::MANUAL << "SOCKS" << "rbProxyAtomatic" << false << false;
}

void TestSettingsPages::networkPageLoadsTheSavedMode()
{
    QFETCH(NetworkManager::ProxyType, type);
    QFETCH(QString, typeText);
    QFETCH(QString, checked);
    QFETCH(bool, manualShown);
    QFETCH(bool, pacShown);

    store(storedSettings(type));
    if (!typeText.isEmpty()) {
        QByteArray xml = testenv::readBytes(NetworkManager::getSettingsFilePath());
        // Proves the type name appears in the file, so the replace really changes it and the row
        // cannot quietly test MANUAL again.
        QVERIFY(xml.contains(">MANUAL<"));
        xml.replace(">MANUAL<", ">" + typeText.toUtf8() + "<");
        QVERIFY(testenv::writeFile(NetworkManager::getSettingsFilePath(), xml));
    }

    // Not shown: isVisibleTo(&page) judges a panel relative to the page, which works on a hidden
    // window, unlike isVisible.
    NetworkSettingsDialog page(nullptr);
    for (const QString& name : kRadios) {
        auto* radio = child<QRadioButton>(&page, name);
        QCOMPARE(radio->isChecked(), name == checked);
        QCOMPARE(isBold(radio), name == checked);
    }
    QCOMPARE(child<QWidget>(&page, QStringLiteral("pnlProxyManual"))->isVisibleTo(&page), manualShown);
    QCOMPARE(child<QWidget>(&page, QStringLiteral("pnlProxyPac"))->isVisibleTo(&page), pacShown);

    // Every field holds its stored value, shown or not.
    QCOMPARE(child<QLineEdit>(&page, QStringLiteral("txtProxyServer"))->text(), QStringLiteral("stored.example"));
    QCOMPARE(child<KvoSpinBox>(&page, QStringLiteral("txtProxyPort"))->value(), 3128);
    QCOMPARE(child<QLineEdit>(&page, QStringLiteral("txtProxyBypass"))->text(),
             QStringLiteral("localhost;intranet.example"));
    QCOMPARE(child<QLineEdit>(&page, QStringLiteral("txtProxyPac"))->text(),
             QStringLiteral("http://pac.example/stored.pac"));
    // Loading stored values does not count as an edit, so Save starts disabled.
    QVERIFY(!child<QPushButton>(&page, QStringLiteral("btnSave"))->isEnabled());
}

void TestSettingsPages::networkPanelsFollowTheMode()
{
    store(storedSettings(NetworkManager::MANUAL));
    NetworkSettingsDialog page(nullptr);
    // Shown and exposed, because the isVisible checks below need a real window on screen.
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    auto* manual = child<QWidget>(&page, QStringLiteral("pnlProxyManual"));
    auto* pac = child<QWidget>(&page, QStringLiteral("pnlProxyPac"));
    auto* save = child<QPushButton>(&page, QStringLiteral("btnSave"));
    QVERIFY(manual->isVisible());
    QVERIFY(!pac->isVisible());

    struct Step
    {
        const char* radio;
        bool manualShown;
        bool pacShown;
    };
    // Starts from the stored manual mode and passes through every mode. By the end, each panel has
    // been shown and hidden at least once.
    const Step steps[] = {{"rbProxyPac", false, true},
                          {"rbProxyDirect", false, false},
                          {"rbProxyManual", true, false},
                          {"rbProxyAtomatic", false, false},
                          {"rbProxyPac", false, true}};
    // The previous step's size. Each step may only keep the page's size or make it larger.
    QSize size = page.size();
    for (const Step& step : steps) {
        const QString chosen = QLatin1String(step.radio);
        child<QRadioButton>(&page, chosen)->click();
        QVERIFY2(manual->isVisible() == step.manualShown, step.radio);
        QVERIFY2(pac->isVisible() == step.pacShown, step.radio);
        for (const QString& name : kRadios)
            QVERIFY2(isBold(child<QRadioButton>(&page, name)) == (name == chosen), qPrintable(chosen + name));
        QVERIFY(save->isEnabled());

        // The page's window is fixed in size; it grows for a panel and does
        // not shrink when one goes.
        QCOMPARE(page.minimumSize(), page.maximumSize());
        QVERIFY2(page.width() >= size.width() && page.height() >= size.height(), step.radio);
        // The page must be at least as tall as its layout wants, so a newly shown panel is not
        // clipped.
        QVERIFY(page.height() >= page.layout()->sizeHint().height());
        size = page.size();
        // Disabling Save again makes the next click prove on its own that a mode change enables
        // it. Otherwise only the first step would test this.
        save->setEnabled(false);
    }
}

void TestSettingsPages::networkPageSavesAndAppliesEachMode_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("bypass");
    QTest::addColumn<QString>("pacUrl"); // "{pac}" stands for the test server's script
    QTest::addColumn<NetworkManager::ProxyType>("type");
    QTest::addColumn<QString>("applied"); // the proxies for http://a.example/; empty: the system's

    QTest::addRow("auto") << "rbProxyAtomatic" << "typed.example" << 8080 << "b.example" << "{pac}"
                          << NetworkManager::AUTO << QString();
    QTest::addRow("direct") << "rbProxyDirect" << "typed.example" << 8080 << "b.example" << "{pac}"
                            << NetworkManager::DIRECT << "DIRECT";
    QTest::addRow("manual") << "rbProxyManual" << "typed.example" << 8080 << "b.example" << "{pac}"
                            << NetworkManager::MANUAL << "3 typed.example:8080 /";
    // The bypass list holds the queried host a.example, with a space after the separator, so the
    // manual proxy is skipped and the request goes DIRECT.
    QTest::addRow("manual bypassing the host") << "rbProxyManual" << "typed.example" << 8080 << "a.example; b.example"
                                               << "{pac}" << NetworkManager::MANUAL << "DIRECT";
    // Values are taken as typed: nothing is trimmed or checked.
    QTest::addRow("manual as typed") << "rbProxyManual" << " spaced.example " << 0 << "" << ""
                                     << NetworkManager::MANUAL << "3  spaced.example :0 /";
    QTest::addRow("pac") << "rbProxyPac" << "typed.example" << 8080 << "b.example" << "{pac}"
                         << NetworkManager::PAC << "3 127.0.0.1:3999 /";
    // PAC mode with an empty script location leaves requests DIRECT.
    QTest::addRow("pac without location") << "rbProxyPac" << "typed.example" << 8080 << "b.example" << ""
                                          << NetworkManager::PAC << "DIRECT";
}

void TestSettingsPages::networkPageSavesAndAppliesEachMode()
{
    QFETCH(QString, radio);
    QFETCH(QString, server);
    QFETCH(int, port);
    QFETCH(QString, bypass);
    QFETCH(QString, pacUrl);
    QFETCH(NetworkManager::ProxyType, type);
    QFETCH(QString, applied);
    // The server's URL carries the port it got when it started, so the placeholder is replaced at
    // run time.
    pacUrl.replace(QStringLiteral("{pac}"), this->server.url(QStringLiteral("/proxy.pac")).toString());

    // Stored before: another mode, with proxy credentials.
    store(storedSettings(type == NetworkManager::DIRECT ? NetworkManager::PAC : NetworkManager::DIRECT));
    // The stored mode always differs from the row's mode (PAC for the DIRECT row, DIRECT
    // otherwise), so clicking the radio is a real change.
    NetworkSettingsDialog page(nullptr);
    QSignalSpy closed(&page, &NetworkSettingsDialog::closed);

    child<QRadioButton>(&page, radio)->click();
    // Each edit is cleared and then typed key by key, so the page receives user edits rather than
    // a programmatic setText.
    for (const auto& [name, text] : {std::pair{"txtProxyServer", server}, std::pair{"txtProxyBypass", bypass},
                                     std::pair{"txtProxyPac", pacUrl}}) {
        auto* edit = child<QLineEdit>(&page, QLatin1String(name));
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    auto* portField = child<KvoSpinBox>(&page, QStringLiteral("txtProxyPort"));
    // Selecting all makes the typed digits replace the stored 3128. The check below confirms the
    // spin box accepted them, including 0 in the "manual as typed" row.
    portField->selectAll();
    QTest::keyClicks(portField, QString::number(port));
    QCOMPARE(portField->value(), port);

    child<QPushButton>(&page, QStringLiteral("btnSave"))->click();
    // Save closes the page once, with true.
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toBool(), true);

    // Only the chosen mode's fields are stored; the credentials are cleared.
    const bool manual = type == NetworkManager::MANUAL;
    // loadSettings reads the file back, so this checks what was written, not what the page holds.
    const Settings saved = NetworkManager::instance()->loadSettings();
    QCOMPARE(saved.type, type);
    QCOMPARE(saved.server, manual ? server : QString());
    QCOMPARE(int(saved.port), manual ? port : 0);
    QCOMPARE(saved.bypass, manual ? bypass : QString());
    QCOMPARE(saved.pacUrl, type == NetworkManager::PAC ? pacUrl : QString());
    QCOMPARE(saved.username, QString());
    QCOMPARE(saved.password, QString());

    // The same settings are in effect.
    const Settings current = NetworkManager::instance()->getSettings();
    // getSettings gives the settings in effect, which must match what was written field for field.
    QCOMPARE(current.type, saved.type);
    QCOMPARE(current.server, saved.server);
    QCOMPARE(current.port, saved.port);
    QCOMPARE(current.bypass, saved.bypass);
    QCOMPARE(current.pacUrl, saved.pacUrl);
    QCOMPARE(current.username, QString());
    QCOMPARE(current.password, QString());
    const QString url = QStringLiteral("http://a.example/");
    // An empty expectation means automatic mode, and the same URL must then resolve as the system
    // resolves it.
    if (applied.isEmpty())
        applied = proxiesText(QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(url))));
    QCOMPARE(proxiesText(appliedProxies(url)), applied);
}

void TestSettingsPages::networkPortStaysInRange()
{
    store(storedSettings(NetworkManager::MANUAL));
    NetworkSettingsDialog page(nullptr);
    auto* portField = child<KvoSpinBox>(&page, QStringLiteral("txtProxyPort"));
    portField->selectAll();
    // Typing 70000 must not leave more than 65535 in the field. Whatever the field keeps is
    // accepted here.
    QTest::keyClicks(portField, QStringLiteral("70000"));
    QVERIFY(portField->value() <= 65535);
    const int shown = portField->value();
    portField->selectAll();
    QTest::keyClicks(portField, QStringLiteral("-1"));
    // A minus sign must not produce a negative port.
    QVERIFY(portField->value() >= 0);

    portField->selectAll();
    // The value the field kept above is typed again and saved, so the stored port must equal the
    // value shown, not the typed text.
    QTest::keyClicks(portField, QString::number(shown));
    child<QPushButton>(&page, QStringLiteral("btnSave"))->click();
    QCOMPARE(int(NetworkManager::instance()->loadSettings().port), shown);
}

void TestSettingsPages::networkTypingEnablesSave_data()
{
    QTest::addColumn<NetworkManager::ProxyType>("type");
    QTest::addColumn<QString>("field");

    QTest::addRow("server") << NetworkManager::MANUAL << "txtProxyServer";
    QTest::addRow("port") << NetworkManager::MANUAL << "txtProxyPort";
    QTest::addRow("bypass") << NetworkManager::MANUAL << "txtProxyBypass";
    // The stored type is chosen so that each row's field sits on the panel that is shown.
    QTest::addRow("pac") << NetworkManager::PAC << "txtProxyPac";
}

void TestSettingsPages::networkTypingEnablesSave()
{
    QFETCH(NetworkManager::ProxyType, type);
    QFETCH(QString, field);

    store(storedSettings(type));
    NetworkSettingsDialog page(nullptr);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* save = child<QPushButton>(&page, QStringLiteral("btnSave"));
    QVERIFY(!save->isEnabled());
    // A single typed character in the one field must be enough to enable Save.
    QTest::keyClicks(child<QWidget>(&page, field), QStringLiteral("1"));
    QVERIFY(save->isEnabled());
}

void TestSettingsPages::networkCancelKeepsEditsUntilReload()
{
    store(storedSettings(NetworkManager::MANUAL));
    NetworkSettingsDialog page(nullptr);
    QSignalSpy closed(&page, &NetworkSettingsDialog::closed);
    auto* server = child<QLineEdit>(&page, QStringLiteral("txtProxyServer"));
    // The raw bytes of the file before any edit, so the cancel can be shown to leave it byte for
    // byte unchanged.
    const QByteArray before = testenv::readBytes(NetworkManager::getSettingsFilePath());
    QVERIFY(!before.isEmpty());

    QTest::keyClicks(server, QStringLiteral(".edited"));
    child<QRadioButton>(&page, QStringLiteral("rbProxyPac"))->click();
    child<QPushButton>(&page, QStringLiteral("btnCancel"))->click();
    QCOMPARE(closed.size(), 1);
    // Cancel closes the page once, with false.
    QCOMPARE(closed.at(0).at(0).toBool(), false);

    // Nothing stored or applied; the page keeps the edits meanwhile.
    QCOMPARE(testenv::readBytes(NetworkManager::getSettingsFilePath()), before);
    QCOMPARE(server->text(), QStringLiteral("stored.example.edited"));
    QVERIFY(child<QRadioButton>(&page, QStringLiteral("rbProxyPac"))->isChecked());

    // Reloading drops the kept edits. The stored server text, the manual radio, its panel and a
    // disabled Save all come back.
    page.loadSettings();
    QCOMPARE(server->text(), QStringLiteral("stored.example"));
    QVERIFY(child<QRadioButton>(&page, QStringLiteral("rbProxyManual"))->isChecked());
    QVERIFY(!isBold(child<QRadioButton>(&page, QStringLiteral("rbProxyPac"))));
    QVERIFY(child<QWidget>(&page, QStringLiteral("pnlProxyManual"))->isVisibleTo(&page));
    QVERIFY(!child<QWidget>(&page, QStringLiteral("pnlProxyPac"))->isVisibleTo(&page));
    QVERIFY(!child<QPushButton>(&page, QStringLiteral("btnSave"))->isEnabled());
}

// The stored proxy password never reaches the log, in clear or enciphered,
// nor any field of the page, also when saving fails.
void TestSettingsPages::networkPasswordStaysSecret()
{
    const Settings stored = storedSettings(NetworkManager::MANUAL);
    // The enciphered form is computed too, so the log can be searched for the password in both
    // forms.
    const QString enciphered = NetworkManager::cipherPassword(stored.password, true);
    // An empty string would match every message, so the enciphered form must have content.
    QVERIFY(!enciphered.isEmpty());
    // Every message of every level from here on.
    WarningCatcher log(WarningCatcher::AllLevels);

    store(stored);
    // The round trip shows the password really is stored. Its absence from the fields below is
    // therefore down to the page.
    QCOMPARE(NetworkManager::instance()->loadSettings().password, stored.password);
    {
        NetworkSettingsDialog page(nullptr);
        // Every line edit on the page is checked, shown or hidden.
        const auto fields = page.findChildren<QLineEdit*>();
        for (const QLineEdit* field : fields)
            QVERIFY2(!field->text().contains(stored.password), qPrintable(field->objectName()));
        QTest::keyClicks(child<QLineEdit>(&page, QStringLiteral("txtProxyServer")), QStringLiteral(".changed"));
        child<QPushButton>(&page, QStringLiteral("btnSave"))->click();
        // The changed server proves that the save happened.
        QCOMPARE(NetworkManager::instance()->loadSettings().server, QStringLiteral("stored.example.changed"));
    }
    // Stored again, because the save above cleared the credentials, as
    // networkPageSavesAndAppliesEachMode expects of any save.
    store(stored);
    {
        NetworkSettingsDialog page(nullptr);
        // network.xml becomes a folder: the save fails and is logged.
        const QString path = NetworkManager::getSettingsFilePath();
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        child<QRadioButton>(&page, QStringLiteral("rbProxyDirect"))->click();
        child<QPushButton>(&page, QStringLiteral("btnSave"))->click();
        // Even though the write failed, the chosen mode is in effect in memory.
        QCOMPARE(NetworkManager::instance()->getSettings().type, NetworkManager::DIRECT);
        // The folder must go, because the next test's init removes the path with QFile::remove,
        // which removes files only.
        QVERIFY(QDir(path).removeRecursively());
    }

    const QStringList messages = log.warnings();
    // The failed save must leave at least one message. None may contain the password in either
    // form.
    QVERIFY2(!messages.isEmpty(), "the failed save was not logged");
    for (const QString& message : messages) {
        QVERIFY2(!message.contains(stored.password), qPrintable(message));
        QVERIFY2(!message.contains(enciphered), qPrintable(message));
    }
}

void TestSettingsPages::aboutShowsVersionAndFirstLicence()
{
    AboutDialog page(nullptr);
    // The label and the build's version macro are each compared with the same literal, so both
    // must change together.
    QCOMPARE(child<QLabel>(&page, QStringLiteral("lblVersion"))->text(), QStringLiteral("Verzia 2.0.5.0"));
    QCOMPARE(QStringLiteral(MOVANTA_VERSION), QStringLiteral("2.0.5.0"));

    // With nothing clicked, the view shows the first component's licence, and lblProd01 is drawn
    // as chosen.
    QCOMPARE(child<QTextEdit>(&page, QStringLiteral("txtLicense"))->toPlainText(),
             expectedLicense({QStringLiteral("Apache XML Security for Cpp_license.txt")}));
    for (int i = 1; i <= 9; ++i) {
        // Names are built as "lblProd0" plus a digit, which covers links 1 to 9 only.
        auto* link = child<KvoHyperlinkButton>(&page, QStringLiteral("lblProd0%1").arg(i));
        QVERIFY2(drawnIn(link, i == 1 ? kChosenColor : kLinkColor), qPrintable(link->objectName()));
    }
}

void TestSettingsPages::aboutLicenceLinksShowTheFilesBesideThePrograms_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("files");

    QTest::addRow("xml security") << "lblProd01" << QStringList{"Apache XML Security for Cpp_license.txt"};
    QTest::addRow("libzip") << "lblProd02" << QStringList{"libzip_license.txt"};
    QTest::addRow("openssl") << "lblProd03" << QStringList{"OpenSSL_license.txt"};
    QTest::addRow("pacparser") << "lblProd04" << QStringList{"pacparser_license.txt"};
    QTest::addRow("qt") << "lblProd05" << QStringList{"Qt_LICENSE.txt", "Qt_ThirdPartySoftware_Listing.txt"};
    QTest::addRow("sqlite") << "lblProd06" << QStringList{"SQLite_license.txt"};
    QTest::addRow("xcb") << "lblProd07" << QStringList{"xcb_license.txt"};
    QTest::addRow("xerces") << "lblProd08" << QStringList{"Xerces-Cpp_license.txt"};
    QTest::addRow("zlib") << "lblProd09" << QStringList{"zlib_license.txt"};
}

void TestSettingsPages::aboutLicenceLinksShowTheFilesBesideThePrograms()
{
    QFETCH(QString, link);
    QFETCH(QStringList, files);

    const QString expected = expectedLicense(files);
    AboutDialog page(nullptr);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* view = child<QTextEdit>(&page, QStringLiteral("txtLicense"));
    auto* chosen = child<KvoHyperlinkButton>(&page, link);
    // Always a different link from the chosen one: lblProd03 when the row tests lblProd02, and
    // lblProd02 otherwise.
    auto* other = child<KvoHyperlinkButton>(&page, link == QLatin1String("lblProd02") ? QStringLiteral("lblProd03")
                                                                                       : QStringLiteral("lblProd02"));

    // A click carries the link's target "#".
    emit chosen->linkActivated(QStringLiteral("#"));
    // After activation, the view holds the link's files joined as expectedLicense joins them. Only
    // that link is drawn in the chosen colour.
    QCOMPARE(view->toPlainText(), expected);
    for (int i = 1; i <= 9; ++i) {
        auto* each = child<KvoHyperlinkButton>(&page, QStringLiteral("lblProd0%1").arg(i));
        QVERIFY2(drawnIn(each, each == chosen ? kChosenColor : kLinkColor), qPrintable(each->objectName()));
    }

    // Space on the focused link, after another one was chosen.
    emit other->linkActivated(QStringLiteral("#"));
    // Choosing the other link must change the view. Otherwise the Space press below could not be
    // shown to bring the text back.
    QVERIFY(view->toPlainText() != expected);
    chosen->setFocus();
    // Space on a focused link must work like a click, both in the text it shows and in the
    // colours.
    QTest::keyClick(chosen, Qt::Key_Space);
    QCOMPARE(view->toPlainText(), expected);
    QVERIFY(drawnIn(chosen, kChosenColor));
    QVERIFY(drawnIn(other, kLinkColor));
}

void TestSettingsPages::aboutMissingLicenceFilesAreNamed_data()
{
    QTest::addColumn<QStringList>("missing"); // "*": no licenses folder at all
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("files"); // a leading "-" marks a missing file

    QTest::addRow("all present") << QStringList() << "lblProd05"
                                 << QStringList{"Qt_LICENSE.txt", "Qt_ThirdPartySoftware_Listing.txt"};
    // An empty link makes the helper run without an argument and report the view as the page first
    // shows it.
    QTest::addRow("first licence missing") << QStringList{"Apache XML Security for Cpp_license.txt"} << ""
                                           << QStringList{"-Apache XML Security for Cpp_license.txt"};
    QTest::addRow("one component missing") << QStringList{"zlib_license.txt"} << "lblProd09"
                                           << QStringList{"-zlib_license.txt"};
    QTest::addRow("only the qt listing") << QStringList{"Qt_LICENSE.txt"} << "lblProd05"
                                         << QStringList{"-Qt_LICENSE.txt", "Qt_ThirdPartySoftware_Listing.txt"};
    QTest::addRow("only the qt licence") << QStringList{"Qt_ThirdPartySoftware_Listing.txt"} << "lblProd05"
                                         << QStringList{"Qt_LICENSE.txt", "-Qt_ThirdPartySoftware_Listing.txt"};
    // The licenses folder is not created at all.
    QTest::addRow("no licenses folder") << QStringList{"*"} << "lblProd02" << QStringList{"-libzip_license.txt"};
}

// The page reads the folder beside its own program: a copy of the helper
// program in a folder of the test's own, with some licence files left out.
void TestSettingsPages::aboutMissingLicenceFilesAreNamed()
{
    QFETCH(QStringList, missing);
    QFETCH(QString, link);
    QFETCH(QStringList, files);

    // Made under the test environment's root and removed when dir goes out of scope.
    QTemporaryDir dir(testenv::root() + QStringLiteral("/about-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("aboutpage_helper"));
    QVERIFY(QFile::copy(testenv::binDir() + QStringLiteral("/aboutpage_helper"), program));
    const QString licenses = dir.filePath(QStringLiteral("licenses"));
    if (!missing.contains(QStringLiteral("*"))) {
        QVERIFY(QDir().mkpath(licenses));
        const QStringList all = QDir(licensesDir()).entryList(QDir::Files);
        // The nine links use ten files: eight with one file each, and two for lblProd05. Fewer
        // files here would mean the folder beside the programs is incomplete.
        QVERIFY(all.size() >= 10);
        for (const QString& name : all) {
            if (!missing.contains(name))
                QVERIFY(QFile::copy(licensesDir() + name, licenses + QLatin1Char('/') + name));
        }
    }

    QProcess helper;
    // The link name, when there is one, is passed to the helper as its only argument.
    helper.start(program, link.isEmpty() ? QStringList() : QStringList{link});
    QVERIFY(helper.waitForFinished(120000));
    const QByteArray errors = helper.readAllStandardError();
    // A crash or a nonzero exit fails the test, showing the helper's stderr.
    QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0, errors.constData());
    // The helper prints a JSON object on stdout. The value under the link's name, or under "" for
    // no link, is the text the view showed.
    const QJsonObject shown = QJsonDocument::fromJson(helper.readAllStandardOutput()).object();
    const QString text = shown.value(link).toString();

    QStringList expected;
    QStringList logged;
    // Builds the expected view in file order. Entries marked "-" are stripped of the mark and
    // become the Slovak message with the file's native path, and the English log line with the
    // same path is expected on stderr. For {"name.txt", "-other.txt"}, the view is name.txt's
    // text, a newline, then the message naming <dir>/licenses/other.txt.
    for (QString file : files) {
        if (file.startsWith(QLatin1Char('-'))) {
            // A line that names the file that could not be read, instead of
            // an empty view; the log says the same.
            file.remove(0, 1);
            const QString path = QDir::toNativeSeparators(licenses + QLatin1Char('/') + file);
            expected.append(QStringLiteral("Text licencie sa nepodarilo načítať zo súboru %1.").arg(path));
            logged.append(QStringLiteral("Could not read the licence text %1").arg(path));
        } else {
            expected.append(expectedLicense({file}));
        }
    }
    QCOMPARE(text, expected.join(QLatin1Char('\n')));
    for (const QString& line : logged)
        QVERIFY2(errors.contains(line.toUtf8()), errors.constData());
}

void TestSettingsPages::aboutDocumentLinksOpenThroughTheDesktop_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("agreement");

    QTest::addRow("slovak") << "sk_SK" << "/download/zuz/Licence.sk-sk.pdf";
    QTest::addRow("english") << "en_US" << "/download/zuz/Licence.en-us.pdf";
    // German uses the English agreement.
    QTest::addRow("german") << "de_DE" << "/download/zuz/Licence.en-us.pdf";
    // Without a translation the page shows in Slovak: the licence is the
    // Slovak one.
    QTest::addRow("czech") << "cs_CZ" << "/download/zuz/Licence.sk-sk.pdf";
    QTest::addRow("french") << "fr_FR" << "/download/zuz/Licence.sk-sk.pdf";
    QTest::addRow("C locale") << "C" << "/download/zuz/Licence.sk-sk.pdf";
}

void TestSettingsPages::aboutDocumentLinksOpenThroughTheDesktop()
{
    QFETCH(QString, language);
    QFETCH(QString, agreement);

    // Applied as the start-up applies a stored choice.
    const QLocale before;
    // Clears the stored choice and restores the earlier locale, also when a check fails midway.
    const auto restore = qScopeGuard([before] {
        LanguageManager::instance()->saveUserLanguage(QString());
        LanguageManager::instance()->setLanguage(before);
    });
    // Stores the choice, checks that it reads back, and applies it through loadLanguage before the
    // page is built, so the page starts in that language.
    LanguageManager::instance()->saveUserLanguage(language);
    QCOMPARE(LanguageManager::instance()->getLanguage(), QLocale(language));
    LanguageManager::instance()->loadLanguage();
    AboutDialog page(nullptr);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTemporaryDir openerDir;
    const QString opener = openerstandin::make(openerDir.path(), 0);
    QVERIFY(!opener.isEmpty());
    platform::setDesktopOpener(opener);

    auto* agreementLink = child<KvoHyperlinkButton>(&page, QStringLiteral("lblLicenseAgreement"));
    auto* manualLink = child<KvoHyperlinkButton>(&page, QStringLiteral("lblUserManual"));
    // Records dialogs shown while it lives. No dialog is expected here.
    dialogdriver::DialogWatcher watcher;
    // A click on the one, Space on the other; one opener at a time, so that
    // they note in this order.
    clickLink(agreementLink);
    // Waits for the first URL before pressing the second link, so the two cannot swap places in
    // the list.
    QTRY_COMPARE_WITH_TIMEOUT(openerstandin::noted(opener).size(), 1, 60000);
    manualLink->setFocus();
    QTest::keyClick(manualLink, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(openerstandin::noted(opener).size(), 2, 60000);
    // The opener's answers reach the page; a success says nothing.
    QTest::qWait(300);
    QCOMPARE(watcher.seen.size(), 0);

    const QStringList noted = openerstandin::noted(opener);
    QCOMPARE(noted.size(), 2);
    // Strict parsing rejects malformed URLs. Both must use https and share one non-empty host.
    const QUrl opened(noted.at(0), QUrl::StrictMode);
    const QUrl manual(noted.at(1), QUrl::StrictMode);
    for (const QUrl& url : {opened, manual}) {
        QVERIFY2(url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(),
                 qPrintable(url.toString()));
        QCOMPARE(url.host(), opened.host());
    }
    QCOMPARE(opened.path(), agreement);
    QCOMPARE(agreementLink->toolTip(), agreementLink->href());
    // The agreement link's tooltip, href and opened URL all agree, and the path depends on the
    // language row.
    QCOMPARE(QUrl(agreementLink->href()), opened);

    // Fully decoded, so the Slovak characters of the file name compare as text.
    const QString manualPath = manual.path(QUrl::FullyDecoded);
    QVERIFY2(manualPath.startsWith(QLatin1String("/download/zuz/documentation/")), qPrintable(manualPath));
    QVERIFY2(manualPath.endsWith(QStringLiteral(".Movanta 2.x - Používateľská príručka.pdf")), qPrintable(manualPath));
    // The path must be longer than the folder and the title together, so something non-empty sits
    // between them.
    QVERIFY(manualPath.size() > int(strlen("/download/zuz/documentation/.Movanta 2.x - Používateľská príručka.pdf")));
    QCOMPARE(manualLink->toolTip(), manualLink->href());
}

void TestSettingsPages::aboutDocumentWithoutHandlerIsReported_data()
{
    QTest::addColumn<int>("openerExitCode"); // -1: there is no opener

    QTest::addRow("no opener") << -1;
    // The opener starts, finds no program for web addresses and says so in
    // its exit code only.
    QTest::addRow("opener finds no program") << 3;
}

void TestSettingsPages::aboutDocumentWithoutHandlerIsReported()
{
    QFETCH(int, openerExitCode);

    QTemporaryDir openerDir;
    // Makes an opener that behaves as the row's exit code says, or no opener for -1.
    const QString opener = openerstandin::forExitCode(openerDir.path(), openerExitCode);
    QVERIFY(!opener.isEmpty());
    platform::setDesktopOpener(opener);
    // Qt's desktop services report success as soon as they have started an
    // opener, whatever the opener then finds; the page must not trust them.
    UrlRecorder starts;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &starts, "open");
    // Unsets the recording handler on leaving, also after a failed check.
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
    AboutDialog page(nullptr);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    // The agreement link is clicked with the mouse, and the manual link gets Space while focused.
    // Both must report the failure.
    for (const char* name : {"lblLicenseAgreement", "lblUserManual"}) {
        auto* link = child<KvoHyperlinkButton>(&page, QLatin1String(name));
        const bool byMouse = link->objectName() == QLatin1String("lblLicenseAgreement");
        dialogdriver::DialogWatcher watcher;
        if (byMouse) {
            clickLink(link);
        } else {
            link->setFocus();
            QTest::keyClick(link, Qt::Key_Space);
        }
        // Waits up to 60 seconds for exactly one dialog per link.
        QVERIFY(watcher.waitFor(1, 60000));
        QCOMPARE(watcher.seen.size(), 1);
        const dialogdriver::SeenDialog& dialog = watcher.seen.first();
        // It must be an ErrorDialog with the Slovak title, carrying the link's URL as its
        // informative text and parented to the page.
        QCOMPARE(dialog.className, QStringLiteral("ErrorDialog"));
        QCOMPARE(dialog.title, QStringLiteral("Dokument sa nepodarilo otvoriť"));
        QCOMPARE(dialog.informativeText, QUrl(link->href()).toString());
        QCOMPARE(dialog.parent, &page);
    }
}

void TestSettingsPages::aboutManualLinkNamesItsLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");

    // The manual is written in Slovak only; the other languages say so.
    QTest::addRow("slovak") << "sk_SK" << QStringLiteral("Používateľská príručka");
    // Languages other than Slovak mark the caption with (SK).
    QTest::addRow("english") << "en_US" << QStringLiteral("User manual (SK)");
    QTest::addRow("german") << "de_DE" << QStringLiteral("Benutzerhandbuch (SK)");
}

void TestSettingsPages::aboutManualLinkNamesItsLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, text);

    const QLocale before;
    const auto restore = qScopeGuard([before] { LanguageManager::instance()->setLanguage(before); });
    // Set directly, without a stored choice. The guard restores the locale afterwards.
    LanguageManager::instance()->setLanguage(QLocale(language));
    AboutDialog page(nullptr);
    QCOMPARE(child<KvoHyperlinkButton>(&page, QStringLiteral("lblUserManual"))->text(), text);
}

void TestSettingsPages::aboutCloseEmitsClosedFalse()
{
    AboutDialog page(nullptr);
    QSignalSpy closed(&page, &AboutDialog::closed);
    auto* close = child<QPushButton>(&page, QStringLiteral("btnCancel"));
    // The close button has a Slovak caption, and clicking it emits closed once, with false.
    QCOMPARE(close->text(), QStringLiteral("Zavrieť"));
    close->click();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toBool(), false);
}

// The test main, followed by the moc output, which must be included because TestSettingsPages is
// declared with Q_OBJECT in this .cpp.
MOVANTA_TEST_MAIN_GUI(TestSettingsPages)
#include "tst_settingspages.moc"
