#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "httpserver.h"
#include "store/installationmanager.h"
#include "installtestutil.h"
#include "launch/ozlolauncher.h"
#include "descriptor/ozlomanager.h"
#include "platform/registry.h"
#include "repositorytestutil.h"
#include "accesschange.h"
#include "testenvironment.h"
#include "warningcatcher.h"
#include "descriptor/xml/xmldocument.h"

namespace {

using platform::RegistryKey;

const QString kToken = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

QString fakeProduct()
{
    return testenv::binDir() + QStringLiteral("/fake_product");
}

QString recordPath()
{
    return testenv::root() + QStringLiteral("/record.json");
}

// What the fake product recorded, after the process launcher reported its
// end; an empty object when it did not record.
struct Started
{
    int code = -1;
    int appCode = -1;
    QString devMessage;
    QJsonObject record;

    QStringList arguments() const
    {
        QStringList list;
        for (const QJsonValue& value : record.value(QStringLiteral("arguments")).toArray())
            list.append(value.toString());
        return list;
    }
    QJsonObject environment() const { return record.value(QStringLiteral("environment")).toObject(); }
};

Started run(const QSharedPointer<ProcessLauncher>& launcher)
{
    Started started;
    QFile::remove(recordPath());
    QSignalSpy finished(launcher.data(), &ProcessLauncher::finished);
    launcher->start();
    if (!finished.wait(60000) || finished.isEmpty())
        return started;
    started.code = finished.first().at(0).toInt();
    started.appCode = finished.first().at(1).toInt();
    started.devMessage = finished.first().at(2).toString();
    started.record = QJsonDocument::fromJson(testenv::readBytes(recordPath())).object();
    return started;
}

QByteArray information(const QString& id, const QString& version, const QString& platform = QString())
{
    QByteArray info = repotest::information(id, version);
    if (!platform.isEmpty())
        info += "<Platform>" + platform.toUtf8() + "</Platform>";
    return info;
}

const QByteArray kRunAction = "<Actions><Action><Id>run</Id><Name>Run</Name><Path>bin/fake_product</Path>"
                              "<Arguments><Argument>-v</Argument><ForwardArguments/></Arguments>"
                              "<EnvironmentVariables><EnvironmentVariable name=\"APP_HOME\">${sk.test.app}"
                              "</EnvironmentVariable></EnvironmentVariables></Action></Actions>";

QString registryPath(const QString& id)
{
    return QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products\\") + id;
}

// A pre-registered product: its descriptor file (unsigned, as other
// installers leave them) with the fake product beside it, named in the
// registry. Returns the product's directory.
QString registerProduct(const QString& id, const QByteArray& actions, const QByteArray& outside = {})
{
    const QString dir = testenv::root() + QStringLiteral("/registered/") + id;
    testpki::Descriptor descriptor;
    descriptor.information = repotest::information(id, QStringLiteral("2.5"));
    descriptor.signedContent = actions;
    descriptor.outside = outside;
    const QString file = dir + QLatin1Char('/') + id + QStringLiteral(".xml");
    if (!repotest::writeFile(file, descriptor.toXml()))
        return QString();
    QDir().mkpath(dir + QStringLiteral("/bin"));
    for (const QString& copy : {dir + QStringLiteral("/bin/fake_product"), dir + QStringLiteral("/fake_product")}) {
        if (!QFileInfo::exists(copy) && !QFile::copy(fakeProduct(), copy))
            return QString();
    }
    if (!RegistryKey(RegistryKey::CurrentUser, registryPath(id), RegistryKey::View32)
             .setValue(QStringLiteral("Default"), file))
        return QString();
    return dir;
}

// The permissions of a file mode ("0755").
QFileDevice::Permissions permissionsOf(int mode)
{
    const QList<QPair<int, QFileDevice::Permission>> bits{
        {0400, QFileDevice::ReadOwner}, {0200, QFileDevice::WriteOwner}, {0100, QFileDevice::ExeOwner},
        {040, QFileDevice::ReadGroup},  {020, QFileDevice::WriteGroup},  {010, QFileDevice::ExeGroup},
        {04, QFileDevice::ReadOther},   {02, QFileDevice::WriteOther},   {01, QFileDevice::ExeOther}};
    QFileDevice::Permissions permissions;
    for (const auto& [bit, permission] : bits) {
        if (mode & bit)
            permissions |= permission;
    }
    return permissions;
}

// Replaces "@APP@" and "@DEP@" with the two registered products' directories.
QString expand(QString text, const QString& app, const QString& dep)
{
    return text.replace(QStringLiteral("@APP@"), app).replace(QStringLiteral("@DEP@"), dep);
}

} // namespace

class TestOzloLauncher : public QObject
{
    Q_OBJECT

private:
    // Publishes a signed descriptor at /<id>/<version>.xml, with its archive
    // at /<id>/<version>/app.zip when it has entries; returns its URL.
    QUrl publish(HttpServer& server, const QString& id, const QString& version, const QByteArray& zip,
                 const QByteArray& outside = {}, const QString& platform = QString(),
                 const QByteArray& actions = kRunAction)
    {
        const QString base = QLatin1Char('/') + id + QLatin1Char('/') + version;
        QByteArray resources = "<Resources>";
        if (!zip.isEmpty()) {
            server.route(base + QStringLiteral("/app.zip"), HttpServer::ok(zip));
            resources += "<Archive sha256=\"" + installtest::sha256Text(zip).toUtf8() + "\">" + version.toUtf8()
                + "/app.zip</Archive>";
        }
        resources += "</Resources>";
        testpki::Descriptor descriptor;
        descriptor.information = information(id, version, platform);
        descriptor.signedContent = resources + actions;
        descriptor.outside = outside;
        descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
        QString error;
        const QByteArray xml = testpki::sign(descriptor.toXml(), QStringLiteral("signer"), {},
                                             {QStringLiteral("SignedData"), QStringLiteral("Information")}, &error);
        if (xml.isEmpty())
            qWarning().noquote() << error;
        server.route(base + QStringLiteral(".xml"), HttpServer::ok(xml, "application/xml"));
        return server.url(base + QStringLiteral(".xml"));
    }

    static QStringList ids(const QList<QSharedPointer<OzloFile>>& chain)
    {
        QStringList list;
        for (const QSharedPointer<OzloFile>& descriptor : chain)
            list.append(descriptor ? descriptor->getId() : QStringLiteral("<null>"));
        return list;
    }

    static QString dirOf(const QString& id, const QString& version)
    {
        return QFileInfo(InstallationManager::instance()->getProductVersionDir(id, QVersionNumber::fromString(version)))
            .absoluteFilePath();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        QVERIFY(QFileInfo(fakeProduct()).isExecutable());
        qputenv("FAKE_PRODUCT_RECORD", QFile::encodeName(recordPath()));
    }

    void init()
    {
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
    }

    // A product with a dependency from the server: installed, started with
    // both in MV2_PATH and CLASSPATH, started again without a download, and
    // started offline from the installed copies when the server is gone.
    void installRunReuseAndOffline()
    {
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        auto server = std::make_unique<HttpServer>();
        QVERIFY(server->start());
        const QByteArray product = testenv::readBytes(fakeProduct());
        QVERIFY(!product.isEmpty());

        publish(*server, QStringLiteral("sk.test.lib"), QStringLiteral("1.0"),
                installtest::zipBytes({{"lib/lib.jar", "jar"}}));
        publish(*server, QStringLiteral("sk.test.mac"), QStringLiteral("1.0"), {}, {}, QStringLiteral("mac"));
        const QByteArray dependencies = "<Dependencies>"
                                        "<Dependency>../sk.test.lib/1.0.xml</Dependency>"
                                        "<Dependency optional=\"true\">../sk.test.mac/1.0.xml</Dependency>"
                                        "</Dependencies>";
        const QUrl descriptorUrl =
            publish(*server, QStringLiteral("sk.test.app"), QStringLiteral("1.0"),
                    installtest::zipBytes({{"bin/fake_product", product, 0755}, {"data/readme.txt", "hello"}}),
                    dependencies);
        QUrl launchUrl = descriptorUrl;
        launchUrl.setFragment(QStringLiteral("arg=a%20b&arg=c"));
        const QString app = dirOf(QStringLiteral("sk.test.app"), QStringLiteral("1.0"));
        const QString lib = dirOf(QStringLiteral("sk.test.lib"), QStringLiteral("1.0"));
        const QStringList forwarded{QStringLiteral("--sablo2-token"), kToken};

        QList<int> reports;
        OzloLauncher first(launchUrl, [&](bool overall, QString text, int pct) {
            if (overall && text.isNull())
                reports.append(pct);
        });
        QVERIFY(first.prepare().isOk());
        QCOMPARE(ids(first.getOnlineOzloFiles()), QStringList({"sk.test.app", "sk.test.lib"}));
        QCOMPARE(ids(first.getInstalledOzloFiles()), QStringList({"<null>", "<null>"}));
        QVERIFY(!first.hasOfflineOzloFiles());
        QVERIFY(!first.isInstalledUpToDate());
        QVERIFY(!first.isUnavailable());
        QCOMPARE(first.getProductId(), QStringLiteral("sk.test.app"));
        QCOMPARE(first.getProductName(), QStringLiteral("sk.test.app"));
        QVERIFY(first.getUserMessage().text.isEmpty());
        QCOMPARE(first.createProcessLauncher(false, forwarded).devMessage(), QStringLiteral("Product \"sk.test.app\" is not installed."));

        const Result<void> installed = first.install();
        QVERIFY2(installed.isOk(), qPrintable(installed.trace()));
        QVERIFY(first.isInstalledUpToDate());
        QCOMPARE(reports.mid(0, 4), QList<int>({0, 0, 33, 66}));
        QCOMPARE(reports.last(), 100);
        QCOMPARE(server->requests(QStringLiteral("/sk.test.app/1.0/app.zip")).size(), 1);
        QCOMPARE(server->requests(QStringLiteral("/sk.test.lib/1.0/app.zip")).size(), 1);

        WarningCatcher log(WarningCatcher::AllLevels);
        const auto made = first.createProcessLauncher(false, forwarded);
        QVERIFY2(made.isOk(), qPrintable(made.trace()));
        const Started started = run(made.value());
        QCOMPARE(started.code, 0);
        QCOMPARE(started.arguments(), QStringList({"-v", "a b", "c", "--sablo2-token", kToken}));
        QCOMPARE(started.record.value(QStringLiteral("cwd")).toString(), app);
        const QJsonObject env = started.environment();
        QCOMPARE(env.value("MV2_PATH").toString(), app + ":" + lib);
        QCOMPARE(env.value("CLASSPATH").toString(), app + "/*:" + lib + "/*:");
        QCOMPARE(env.value("MV2_OZLO_PATH").toString(),
                 app + "/sk.test.app.xml:" + lib + "/sk.test.lib.xml");
        QCOMPARE(env.value("MV2_LIST_SEPARATOR").toString(), QStringLiteral(":"));
        QCOMPARE(env.value("sk.test.app").toString(), app);
        QCOMPARE(env.value("sk.test.lib").toString(), lib);
        QCOMPARE(env.value("APP_HOME").toString(), app);
        QCOMPARE(env.value("MV2_URL").toString(), launchUrl.toString());
        QCOMPARE(env.value("MV2_UPDATE_URL").toString(), descriptorUrl.toString());
        QCOMPARE(env.value("MV2_VERSION").toString(), QStringLiteral("1.0"));
        QCOMPARE(env.value("MV2_OFFLINE").toString(), QStringLiteral("false"));
        QVERIFY(!env.contains("sk.test.mac"));
        // The pipe token reaches the product whole, the log only masked.
        QVERIFY(!log.containing(QStringLiteral("--sablo2-token")).isEmpty());
        QVERIFY2(log.containing(kToken).isEmpty(), qPrintable(log.warnings().join(QLatin1Char('\n'))));

        // A second launch finds everything installed and downloads nothing.
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        OzloLauncher second(launchUrl, {});
        QVERIFY(second.prepare().isOk());
        QVERIFY(second.isInstalledUpToDate());
        QCOMPARE(ids(second.getOfflineOzloFiles()), QStringList({"sk.test.app", "sk.test.lib"}));
        const auto again = second.createProcessLauncher(false, {});
        QVERIFY2(again.isOk(), qPrintable(again.trace()));
        QCOMPARE(run(again.value()).arguments(), QStringList({"-v", "a b", "c"}));
        QCOMPARE(server->requests(QStringLiteral("/sk.test.app/1.0/app.zip")).size(), 1);
        QCOMPARE(server->requests(QStringLiteral("/sk.test.lib/1.0/app.zip")).size(), 1);

        // The server is gone: no online chain, the installed chain offline.
        server.reset();
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        OzloLauncher offline(launchUrl, {});
        QVERIFY(offline.prepare().isOk());
        QVERIFY(!offline.hasOnlineOzloFiles());
        QVERIFY(!offline.isInstalledUpToDate());
        QVERIFY(!offline.isUnavailable());
        QCOMPARE(offline.getProductId(), QStringLiteral("sk.test.app"));
        QVERIFY2(offline.getUserMessage().text.startsWith(
                     QStringLiteral("Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.\nDôvod: ")),
                 qPrintable(offline.getUserMessage().text));
        QCOMPARE(ids(offline.getOfflineOzloFiles()), QStringList({"sk.test.app", "sk.test.lib"}));
        QCOMPARE(offline.createProcessLauncher(false, {}).devMessage(), QStringLiteral("No OZLO files."));
        const auto offlineRun = offline.createProcessLauncher(true, {});
        QVERIFY2(offlineRun.isOk(), qPrintable(offlineRun.trace()));
        const Started ranOffline = run(offlineRun.value());
        QCOMPARE(ranOffline.code, 0);
        QCOMPARE(ranOffline.environment().value("MV2_OFFLINE").toString(), QStringLiteral("true"));
        QCOMPARE(ranOffline.environment().value("MV2_PATH").toString(), app + ":" + lib);
        QVERIFY(!ranOffline.environment().contains("MV2_VERSION"));
        QVERIFY(!ranOffline.environment().contains("MV2_UPDATE_URL"));
    }

    // Dependencies that resolve to nothing for this platform: an optional
    // one is dropped, a required one empties the online chain.
    void missingDescriptors_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("dependencies");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("chain");
        QTest::addColumn<bool>("message");
        QTest::addColumn<bool>("unavailable");

        QTest::addRow("optional dependency for another platform")
            << "sk.test.opt" << QByteArray("<Dependency>../sk.test.dep/1.0.xml</Dependency>"
                                           "<Dependency optional=\"true\">../sk.test.mac/1.0.xml</Dependency>")
            << QString() << QStringList({"sk.test.opt", "sk.test.dep"}) << false << false;
        QTest::addRow("first dependency optional and unknown")
            << "sk.test.first" << QByteArray("<Dependency optional=\"true\">torvi-movanta2:sk.test.nowhere</Dependency>"
                                             "<Dependency>../sk.test.dep/1.0.xml</Dependency>")
            << QString() << QStringList({"sk.test.first"}) << false << false;
        QTest::addRow("required dependency for another platform")
            << "sk.test.req" << QByteArray("<Dependency>../sk.test.mac/1.0.xml</Dependency>") << QString()
            << QStringList() << true << false;
        QTest::addRow("required dependency of an optional one")
            << "sk.test.nested" << QByteArray("<Dependency optional=\"true\">../sk.test.needsmac/1.0.xml</Dependency>")
            << QString() << QStringList({"sk.test.nested"}) << false << false;
        QTest::addRow("the product itself for another platform")
            << "sk.test.own" << QByteArray() << QStringLiteral("mac") << QStringList() << true << true;
    }

    void missingDescriptors()
    {
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        QFETCH(QString, id);
        QFETCH(QByteArray, dependencies);
        QFETCH(QString, platform);
        QFETCH(QStringList, chain);
        QFETCH(bool, message);
        QFETCH(bool, unavailable);

        HttpServer server;
        QVERIFY(server.start());
        publish(server, QStringLiteral("sk.test.dep"), QStringLiteral("1.0"), {});
        publish(server, QStringLiteral("sk.test.mac"), QStringLiteral("1.0"), {}, {}, QStringLiteral("mac"));
        publish(server, QStringLiteral("sk.test.needsmac"), QStringLiteral("1.0"), {},
                "<Dependencies><Dependency>../sk.test.mac/1.0.xml</Dependency></Dependencies>");
        const QUrl url = publish(server, id, QStringLiteral("1.0"), {},
                                 dependencies.isEmpty() ? QByteArray()
                                                        : "<Dependencies>" + dependencies + "</Dependencies>",
                                 platform);

        OzloLauncher launcher(url, {});
        QVERIFY(launcher.prepare().isOk());
        QCOMPARE(ids(launcher.getOnlineOzloFiles()), chain);
        QCOMPARE(launcher.getInstalledOzloFiles().size(), chain.size());
        QCOMPARE(launcher.getUserMessage().text,
                 message ? QStringLiteral("Aplikáciu nie je možné nainštalovať, pretože nie sú splnené všetky "
                                          "systémové požiadavky.")
                         : QString());
        QCOMPARE(launcher.isUnavailable(), unavailable);
        QVERIFY(!launcher.hasOfflineOzloFiles());
        if (chain.isEmpty())
            QCOMPARE(launcher.createProcessLauncher(false, {}).devMessage(), QStringLiteral("No OZLO files."));
    }

    // The command line and environment that a started product receives, with
    // pre-registered products (the product and one dependency).
    void commandLine_data()
    {
        QTest::addColumn<QByteArray>("actions");
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QStringList>("forwarded");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("arguments");
        // Expected variables ("@APP@", "@DEP@": the directories); a null
        // value means that the variable must be absent.
        QTest::addColumn<QVariantMap>("environment");

        const auto action = [](const QByteArray& arguments, const QByteArray& variables = {},
                               const QByteArray& path = "bin/fake_product") {
            return "<Actions><Action><Id>run</Id><Name>Run</Name><Path>" + path + "</Path><Arguments>" + arguments
                + "</Arguments><EnvironmentVariables>" + variables + "</EnvironmentVariables></Action>"
                  "<Action><Id>second</Id><Name>Second</Name><Path>bin/fake_product</Path>"
                  "<Arguments><Argument>second</Argument></Arguments></Action></Actions>";
        };
        const QStringList xy{QStringLiteral("x"), QStringLiteral("y")};
        const QString ab = QStringLiteral("arg=a&arg=b");

        QTest::addRow("forwarded range among arguments")
            << action("<Argument>-v</Argument><ForwardArguments from=\"2\" to=\"3\"/><Argument>${MV2_OFFLINE}</Argument>")
            << ab << xy << false << QString() << QStringList({"-v", "x", "y", "false"}) << QVariantMap();
        QTest::addRow("forward without attributes")
            << action("<ForwardArguments/>") << ab << xy << false << QString() << QStringList({"a", "b", "x", "y"})
            << QVariantMap();
        QTest::addRow("from past the end")
            << action("<Argument>k</Argument><ForwardArguments from=\"5\"/>") << ab << xy << false << QString()
            << QStringList({"k"}) << QVariantMap();
        QTest::addRow("negative from")
            << action("<ForwardArguments from=\"-3\" to=\"0\"/>") << ab << xy << false << QString()
            << QStringList({"a"}) << QVariantMap();
        QTest::addRow("ranges repeat and are not resolved")
            << action("<ForwardArguments to=\"0\"/><Argument>m</Argument><ForwardArguments from=\"1\" to=\"1\"/>"
                      "<ForwardArguments from=\"0\" to=\"0\"/>")
            << QStringLiteral("arg=%24%7BMV2_OFFLINE%7D&arg=b") << QStringList() << false << QString()
            << QStringList({"${MV2_OFFLINE}", "m", "b", "${MV2_OFFLINE}"}) << QVariantMap();
        QTest::addRow("action chosen by id")
            << action("<Argument>first</Argument>") << QStringLiteral("action=second") << QStringList() << false
            << QString() << QStringList({"second"}) << QVariantMap();
        QTest::addRow("blank action id: the first action")
            << action("<Argument>first</Argument>") << QStringLiteral("action=%20%20") << QStringList() << false
            << QString() << QStringList({"first"}) << QVariantMap();
        QTest::addRow("action id in other letter case")
            << action("") << QStringLiteral("action=Second") << QStringList() << false
            << QStringLiteral("Unknown or unavailable action: \"Second\".") << QStringList() << QVariantMap();
        QTest::addRow("unknown action id")
            << action("") << QStringLiteral("action=none") << QStringList() << false
            << QStringLiteral("Unknown or unavailable action: \"none\".") << QStringList() << QVariantMap();
        QTest::addRow("no action for this platform")
            << QByteArray("<Actions><Action platform=\"win\"><Id>run</Id><Path>app.exe</Path></Action></Actions>")
            << QString() << QStringList() << false << QStringLiteral("No actions defined.") << QStringList()
            << QVariantMap();
        QTest::addRow("lists and separator")
            << action("") << QString() << QStringList() << false << QString() << QStringList()
            << QVariantMap({{"MV2_PATH", "@APP@:@DEP@"},
                            {"CLASSPATH", "@APP@/*:@DEP@/*:"},
                            {"MV2_OZLO_PATH", "@APP@/sk.test.cmd.xml:@DEP@/sk.test.cmddep.xml"},
                            {"MV2_LIST_SEPARATOR", ":"},
                            {"sk.test.cmd", "@APP@"},
                            {"sk.test.cmddep", "@DEP@"},
                            {"MV2_VERSION", "2.5"},
                            {"MV2_OFFLINE", "false"},
                            {"MV2_URL", "torvi-movanta2:sk.test.cmd"}});
        QTest::addRow("offline run keeps the online version")
            << action("<Argument>${MV2_OFFLINE}</Argument>") << QString() << QStringList() << true << QString()
            << QStringList({"true"}) << QVariantMap({{"MV2_OFFLINE", "true"}, {"MV2_VERSION", "2.5"}});
        QTest::addRow("variable names resolve, in name order")
            << action("", "<EnvironmentVariable name=\"${MV2_OFFLINE}_MODE\">on</EnvironmentVariable>"
                          "<EnvironmentVariable name=\"B_SECOND\">${A_FIRST}-${Z_LAST}-${false_MODE}</EnvironmentVariable>"
                          "<EnvironmentVariable name=\"Z_LAST\">z</EnvironmentVariable>"
                          "<EnvironmentVariable name=\"A_FIRST\">1</EnvironmentVariable>"
                          "<EnvironmentVariable name=\"${NOT_SET_ANYWHERE}\">dropped</EnvironmentVariable>")
            << QString() << QStringList() << false << QString() << QStringList()
            << QVariantMap({{"false_MODE", "on"}, {"A_FIRST", "1"}, {"B_SECOND", "1--on"}, {"Z_LAST", "z"}});
        QTest::addRow("CLASSPATH replaced by the action")
            << action("", "<EnvironmentVariable name=\"CLASSPATH\">own.jar${MV2_LIST_SEPARATOR}${CLASSPATH}"
                          "</EnvironmentVariable>")
            << QString() << QStringList() << false << QString() << QStringList()
            << QVariantMap({{"CLASSPATH", "own.jar:@APP@/*:@DEP@/*:"}});
        // A name with "=" would set another variable in the child.
        QTest::addRow("variable name with '=' is not set")
            << action("", "<EnvironmentVariable name=\"INJECTED=x\">y</EnvironmentVariable>") << QString()
            << QStringList() << false << QString() << QStringList() << QVariantMap({{"INJECTED", QVariant()}});
        // An unresolved reference would make "/bin/fake_product" of it.
        QTest::addRow("program with an unset reference")
            << action("", "", "${sk.test.absent}/bin/fake_product") << QString() << QStringList() << false
            << QStringLiteral("The program \"${sk.test.absent}/bin/fake_product\" of action \"run\" refers to the "
                              "unset variable \"sk.test.absent\".")
            << QStringList() << QVariantMap();
        QTest::addRow("program through a product variable")
            << action("<Argument>dep</Argument>", "", "${sk.test.cmddep}/bin/fake_product") << QString()
            << QStringList() << false << QString() << QStringList({"dep"}) << QVariantMap();
        // A bare name is the product's file, not a program found on PATH.
        QTest::addRow("bare program name")
            << action("<Argument>bare</Argument>", "", "fake_product") << QString() << QStringList() << false
            << QString() << QStringList({"bare"}) << QVariantMap();
    }

    void commandLine()
    {
        QFETCH(QByteArray, actions);
        QFETCH(QString, fragment);
        QFETCH(QStringList, forwarded);
        QFETCH(bool, offline);
        QFETCH(QString, error);
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, environment);

        const QString dep = registerProduct(QStringLiteral("sk.test.cmddep"), kRunAction);
        const QString app = registerProduct(QStringLiteral("sk.test.cmd"), actions,
                                            "<Dependencies><Dependency>torvi-movanta2:sk.test.cmddep</Dependency>"
                                            "</Dependencies>");
        QVERIFY(!dep.isEmpty() && !app.isEmpty());

        // An impostor on PATH that records nothing and fails.
        const QString impostorDir = testenv::root() + QStringLiteral("/impostor");
        QVERIFY(repotest::writeFile(impostorDir + QStringLiteral("/fake_product"), "#!/bin/sh\nexit 3\n"));
        QFile::setPermissions(impostorDir + QStringLiteral("/fake_product"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(impostorDir) + ':' + path);
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        QUrl url(QStringLiteral("torvi-movanta2:sk.test.cmd"));
        if (!fragment.isEmpty())
            url.setFragment(fragment, QUrl::TolerantMode);
        OzloLauncher launcher(url, {});
        QVERIFY(launcher.prepare().isOk());
        QCOMPARE(ids(launcher.getOnlineOzloFiles()), QStringList({"sk.test.cmd", "sk.test.cmddep"}));
        QVERIFY(launcher.isInstalledUpToDate());

        const auto made = launcher.createProcessLauncher(offline, forwarded);
        if (!error.isEmpty()) {
            QVERIFY(made.isError());
            QCOMPARE(made.devMessage(), error);
            return;
        }
        QVERIFY2(made.isOk(), qPrintable(made.trace()));
        const Started started = run(made.value());
        QCOMPARE(started.code, 0);
        QCOMPARE(started.appCode, 0);
        QCOMPARE(started.arguments(), arguments);
        QCOMPARE(started.record.value(QStringLiteral("cwd")).toString(), app);
        const QJsonObject env = started.environment();
        for (auto it = environment.constBegin(); it != environment.constEnd(); ++it) {
            if (it.value().isNull()) {
                QVERIFY2(!env.contains(it.key()), qPrintable(it.key()));
                continue;
            }
            QCOMPARE(env.value(it.key()).toString(), expand(it.value().toString(), app, dep));
        }
    }

    // A product id with "=" would set another variable in the child: it is
    // left out, its directory is still in the lists.
    void productIdThatCannotNameVariable()
    {
        const QString app = registerProduct(QStringLiteral("sk.test=inject"), kRunAction);
        QVERIFY(!app.isEmpty());
        OzloLauncher launcher(QUrl(QStringLiteral("torvi-movanta2:sk.test=inject")), {});
        QVERIFY(launcher.prepare().isOk());
        QCOMPARE(ids(launcher.getInstalledOzloFiles()), QStringList({"sk.test=inject"}));
        const auto made = launcher.createProcessLauncher(false, {});
        QVERIFY2(made.isOk(), qPrintable(made.trace()));
        const Started started = run(made.value());
        QCOMPARE(started.code, 0);
        QVERIFY(!started.environment().contains(QStringLiteral("sk.test")));
        QCOMPARE(started.environment().value(QStringLiteral("MV2_PATH")).toString(), app);
    }

    // A dependency's id names a variable that holds its folder, also in
    // place of an inherited value of that name (a product started by a
    // product inherits that one's variables), but never a variable that
    // steers the programs it runs: otherwise a publisher could put its
    // folder on PATH, its code into every program the main product runs,
    // its certificate authorities into every TLS connection or its own
    // display before the user's. Such a name keeps what it inherited (or stays
    // unset); the dependency is still on MV2_PATH.
    void productIdVariables_data()
    {
        QTest::addColumn<QString>("id");
        // What the launcher's environment holds under the id; null: nothing.
        QTest::addColumn<QVariant>("inherited");
        // The value that the started product must see; null: absent.
        QTest::addColumn<QVariant>("value");

        const QVariant none;
        const QVariant users(QStringLiteral("the user's"));
        const QVariant dep(QStringLiteral("@DEP@"));
        QTest::addRow("other id") << "sk.test.plain" << none << dep;
        QTest::addRow("inherited value replaced") << "SK_TEST_INHERITED" << users << dep;
        QTest::addRow("PATH") << "PATH" << QVariant(QString::fromLocal8Bit(qgetenv("PATH")))
                              << QVariant(QString::fromLocal8Bit(qgetenv("PATH")));
        QTest::addRow("HOME") << "HOME" << QVariant(QString::fromLocal8Bit(qgetenv("HOME")))
                              << QVariant(QString::fromLocal8Bit(qgetenv("HOME")));
        for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "IFS", "BASH_ENV", "PYTHONPATH", "PYTHONSTARTUP",
                                 "PERL5LIB", "PERLLIB", "RUBYLIB", "RUBYOPT", "NODE_OPTIONS", "NODE_PATH",
                                 "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "QT_PLUGIN_PATH",
                                 "GTK_MODULES", "GIO_EXTRA_MODULES", "GCONV_PATH", "LOCPATH", "NLSPATH",
                                 "XDG_DATA_DIRS", "SSL_CERT_DIR", "SSL_CERT_FILE", "OPENSSL_CONF",
                                 "CURL_CA_BUNDLE", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                 "DBUS_SESSION_BUS_ADDRESS", "TMP", "TEMP", "USER", "LOGNAME"}) {
            QTest::addRow("%s, not set", name) << name << none << none;
            QTest::addRow("%s, inherited value kept", name) << name << users << users;
        }
    }

    void productIdVariables()
    {
        QFETCH(QString, id);
        QFETCH(QVariant, inherited);
        QFETCH(QVariant, value);
        const QByteArray name = id.toLocal8Bit();
        const bool wasSet = qEnvironmentVariableIsSet(name.constData());
        const QByteArray before = qgetenv(name.constData());
        if (inherited.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), inherited.toString().toLocal8Bit());
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv(name.constData(), before);
            else
                qunsetenv(name.constData());
        });

        const QString dep = registerProduct(id, kRunAction);
        const QString app = registerProduct(QStringLiteral("sk.test.envmain"), kRunAction,
                                            "<Dependencies><Dependency>torvi-movanta2:" + id.toUtf8()
                                                + "</Dependency></Dependencies>");
        QVERIFY(!dep.isEmpty() && !app.isEmpty());
        OzloLauncher launcher(QUrl(QStringLiteral("torvi-movanta2:sk.test.envmain")), {});
        QVERIFY(launcher.prepare().isOk());
        QCOMPARE(ids(launcher.getInstalledOzloFiles()), QStringList({"sk.test.envmain", id}));

        WarningCatcher log;
        const auto made = launcher.createProcessLauncher(false, {});
        QVERIFY2(made.isOk(), qPrintable(made.trace()));
        const Started started = run(made.value());
        QCOMPARE(started.code, 0);
        const QJsonObject env = started.environment();
        QCOMPARE(env.value(QStringLiteral("MV2_PATH")).toString(), app + ":" + dep);
        QCOMPARE(env.value(QStringLiteral("sk.test.envmain")).toString(), app);
        if (value.isNull())
            QVERIFY2(!env.contains(id), qPrintable(env.value(id).toString()));
        else
            QCOMPARE(env.value(id).toString(), expand(value.toString(), app, dep));
        const bool set = value.toString() == QLatin1String("@DEP@");
        const QStringList skipped = log.containing(QStringLiteral("Product id \"%1\" names a variable that steers").arg(id));
        QCOMPARE(skipped.size(), set ? 0 : 1);
    }

    // The log and the error texts show the descriptor's references, never
    // the values that the product receives for them; the pipe token stays
    // cut.
    void resolvedValuesNotLogged_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("shownProgram");

        QTest::addRow("program in the product") << QByteArray("bin/fake_product") << true << "@APP@/bin/fake_product";
        QTest::addRow("program through the product's folder")
            << QByteArray("${sk.test.secret}/bin/fake_product") << true << "@APP@/bin/fake_product";
        QTest::addRow("program that cannot start")
            << QByteArray("${SK_TEST_SECRET_DIR}/fake_product") << false << "${SK_TEST_SECRET_DIR}/fake_product";
    }

    void resolvedValuesNotLogged()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, starts);
        QFETCH(QString, shownProgram);
        const QString secret = QStringLiteral("s3cr3t-value");
        qputenv("SK_TEST_SECRET", secret.toUtf8());
        qputenv("SK_TEST_SECRET_DIR", "/nonexistent-" + secret.toUtf8());
        qputenv("SK_TEST_SECRET_NAME", "BAD=" + secret.toUtf8());
        const auto unset = qScopeGuard([] {
            for (const char* name : {"SK_TEST_SECRET", "SK_TEST_SECRET_DIR", "SK_TEST_SECRET_NAME"})
                qunsetenv(name);
        });
        const QByteArray actions =
            "<Actions><Action><Id>run</Id><Name>Run</Name><Path>" + path + "</Path><Arguments>"
            "<Argument>--password=${SK_TEST_SECRET}</Argument><Argument>--data=${sk.test.secret}/data</Argument>"
            "<ForwardArguments/></Arguments>"
            "<EnvironmentVariables><EnvironmentVariable name=\"APP_SECRET\">${SK_TEST_SECRET}</EnvironmentVariable>"
            "<EnvironmentVariable name=\"${SK_TEST_SECRET_NAME}\">x</EnvironmentVariable>"
            "</EnvironmentVariables></Action></Actions>";
        const QString app = registerProduct(QStringLiteral("sk.test.secret"), actions);
        QVERIFY(!app.isEmpty());
        OzloLauncher launcher(QUrl(QStringLiteral("torvi-movanta2:sk.test.secret")), {});
        QVERIFY(launcher.prepare().isOk());

        WarningCatcher log(WarningCatcher::AllLevels);
        const auto made = launcher.createProcessLauncher(false, {QStringLiteral("--sablo2-token"), kToken});
        QVERIFY2(made.isOk(), qPrintable(made.trace()));
        const Started started = run(made.value());
        const QString shown = expand(shownProgram, app, QString());
        // The product folders that the launch sets are no secret and stay
        // readable.
        const QString arguments = QStringLiteral("--password=${SK_TEST_SECRET}, --data=") + app
            + QStringLiteral("/data, --sablo2-token, ") + kToken.left(4) + QStringLiteral("***");
        if (starts) {
            QCOMPARE(started.code, 0);
            QCOMPARE(started.arguments(), QStringList({QStringLiteral("--password=") + secret,
                                                       QStringLiteral("--data=") + app + QStringLiteral("/data"),
                                                       QStringLiteral("--sablo2-token"), kToken}));
            QCOMPARE(started.environment().value(QStringLiteral("APP_SECRET")).toString(), secret);
        } else {
            QCOMPARE(started.code, 62);
            QVERIFY2(started.devMessage.endsWith(QLatin1Char(' ') + shown
                                                 + QStringLiteral(" --password=${SK_TEST_SECRET} --data=") + app
                                                 + QStringLiteral("/data --sablo2-token ") + kToken.left(4)
                                                 + QStringLiteral("***")),
                     qPrintable(started.devMessage));
        }
        const QString all = log.warnings().join(QLatin1Char('\n'));
        QCOMPARE(log.containing(QStringLiteral("Action \"run\": \"%1\" with arguments [%2]").arg(shown, arguments)).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("Starting \"%1\" with arguments [%2]").arg(shown, arguments)).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("\"${SK_TEST_SECRET_NAME}\" of action \"run\" has an invalid name"))
                     .size(),
                 1);
        QVERIFY2(!all.contains(secret), qPrintable(all));
        QVERIFY2(!started.devMessage.contains(secret), qPrintable(started.devMessage));
        QVERIFY2(!all.contains(kToken), qPrintable(all));
    }

    // A store folder that other users can change (as earlier launchers made
    // them under a umask of 000) may hold what they put there: the copy in
    // it is neither run offline nor counted as installed, installing it
    // again is refused, and the user learns which folder it is. A folder
    // that others may only read is fine. The stored descriptor, which names
    // what runs and carries no signature, is judged as its folders are: one
    // that another account can write is refused, even where the folders let
    // that account only pass through.
    void storeFolderThatOthersCanChange_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("acl"); // entries for setfacl -m, or empty
        QTest::addColumn<bool>("refused");
        for (const char* folder : {"products", "product", "version"}) {
            QTest::addRow("%s writable by all", folder) << folder << 0777 << QString() << true;
            // The account's own group: what umask 002 leaves where every
            // user has a private group, as the test accounts do.
            QTest::addRow("%s writable by the owner's private group", folder) << folder << 0770 << QString() << false;
            QTest::addRow("%s writable by others only", folder) << folder << 0702 << QString() << true;
            QTest::addRow("%s readable by all", folder) << folder << 0755 << QString() << false;
            // An entry naming another account: the group's bits now show
            // the list's mask, not what the owner's own group may do.
            QTest::addRow("%s writable by an account through its ACL", folder)
                << folder << 0700 << "u:nobody:rwx" << true;
        }
        // Stored by earlier versions under a umask of 000.
        QTest::addRow("descriptor writable by all") << "descriptor" << 0666 << QString() << true;
        QTest::addRow("descriptor writable by others only") << "descriptor" << 0646 << QString() << true;
        QTest::addRow("descriptor readable by all") << "descriptor" << 0644 << QString() << false;
        QTest::addRow("descriptor writable by an account through its ACL")
            << "descriptor" << 0600 << "u:nobody:rw" << true;
    }

    void storeFolderThatOthersCanChange()
    {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        QFETCH(QString, acl);
        QFETCH(bool, refused);
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        auto server = std::make_unique<HttpServer>();
        QVERIFY(server->start());
        const QString id = QStringLiteral("sk.test.open.%1.%2%3")
                               .arg(folder)
                               .arg(mode, 0, 8)
                               .arg(acl.isEmpty() ? QString() : QStringLiteral(".acl"));
        const QUrl url = publish(*server, id, QStringLiteral("1.0"),
                                 installtest::zipBytes({{"bin/fake_product", testenv::readBytes(fakeProduct()), 0755}}));
        {
            OzloLauncher first(url, {});
            QVERIFY(first.prepare().isOk());
            const Result<void> installed = first.install();
            QVERIFY2(installed.isOk(), qPrintable(installed.trace()));
        }

        const QString path = folder == QLatin1String("products") ? InstallationManager::getProductsDir()
            : folder == QLatin1String("product")                  ? InstallationManager::instance()->getProductDir(id)
            : folder == QLatin1String("version")                  ? dirOf(id, QStringLiteral("1.0"))
            : InstallationManager::instance()->getOfflineDescriptorPath(id, QVersionNumber(1, 0)).value();
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        if (mode == 0770 && QFileInfo(path).group() != QFileInfo(path).owner())
            QSKIP("the account's primary group is not its own");
        const QFileDevice::Permissions before = QFileInfo(path).permissions();
        QVERIFY(QFile::setPermissions(path, permissionsOf(mode)));
        const auto restore = qScopeGuard([&] { QFile::setPermissions(path, before); });
        std::optional<testenv::AccessChange> opened;
        if (!acl.isEmpty()) {
            opened.emplace(path, acl);
            QVERIFY2(opened->error().isEmpty(), qPrintable(opened->error()));
        }

        // With the server: the copy does not count, and a new installation
        // is refused before anything is downloaded.
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        OzloLauncher online(url, {});
        QVERIFY(online.prepare().isOk());
        QCOMPARE(online.isInstalledUpToDate(), !refused);
        ResultBase refusedRun;
        if (refused) {
            // The copy keeps its id: the launch is refused, naming the folder.
            QVERIFY2(online.getUserMessage().text.contains(shown), qPrintable(online.getUserMessage().text));
            QVERIFY(online.install().isOk());
            refusedRun = online.createProcessLauncher(false, {});
            QVERIFY(refusedRun.isError());
            QCOMPARE(server->requests(QLatin1Char('/') + id + QStringLiteral("/1.0/app.zip")).size(), 1);
        } else {
            const auto made = online.createProcessLauncher(false, {});
            QVERIFY2(made.isOk(), qPrintable(made.trace()));
            QCOMPARE(run(made.value()).code, 0);
        }

        // Without the server: nothing to run offline, and the reason names
        // the folder.
        server.reset();
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        OzloLauncher offline(url, {});
        QVERIFY(offline.prepare().isOk());
        QCOMPARE(offline.hasOfflineOzloFiles(), !refused);
        if (refused) {
            QVERIFY2(offline.getUserMessage().text.contains(shown), qPrintable(offline.getUserMessage().text));
            // The user's own entry: the command that closes it, for a folder
            // with all it holds, and the access list's entries with it.
            const QString absolute = QFileInfo(path).absoluteFilePath();
            const QString recursive = folder == QLatin1String("descriptor") ? QString() : QStringLiteral("-R ");
            QString command = QStringLiteral("chmod %1go-w '%2'").arg(recursive, absolute);
            if (!acl.isEmpty())
                command.prepend(QStringLiteral("setfacl %1-b '%2' && ").arg(recursive, absolute));
            QCOMPARE(refusedRun.effectiveUserMessage().advice,
                     QStringLiteral("Skontrolujte, čo obsahuje, a odoberte iným používateľom právo zápisu príkazom:\n")
                         + command);
            QVERIFY(offline.createProcessLauncher(true, {}).isError());
        } else {
            const auto made = offline.createProcessLauncher(true, {});
            QVERIFY2(made.isOk(), qPrintable(made.trace()));
            QCOMPARE(run(made.value()).code, 0);
        }
    }

    // A product never installed, with a products folder that other users
    // can change: its installation is refused before anything is
    // downloaded, and the folder is the whole reason given, as no installed
    // version of it exists to blame.
    void neverInstalledProductInAStoreThatOthersCanChange_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addRow("writable by all") << 0777;
        QTest::addRow("writable by others only") << 0702;
    }

    void neverInstalledProductInAStoreThatOthersCanChange()
    {
        QFETCH(int, mode);
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        auto server = std::make_unique<HttpServer>();
        QVERIFY(server->start());
        const QString id = QStringLiteral("sk.test.never.%1").arg(mode, 0, 8);
        const QUrl url = publish(*server, id, QStringLiteral("1.0"),
                                 installtest::zipBytes({{"bin/fake_product", testenv::readBytes(fakeProduct()), 0755}}));
        const QString path = InstallationManager::getProductsDir();
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!QFileInfo::exists(InstallationManager::instance()->getProductDir(id)));
        const QFileDevice::Permissions before = QFileInfo(path).permissions();
        QVERIFY(QFile::setPermissions(path, permissionsOf(mode)));
        const auto restore = qScopeGuard([&] { QFile::setPermissions(path, before); });
        const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());

        OzloLauncher launcher(url, {});
        QVERIFY(launcher.prepare().isOk());
        QCOMPARE(launcher.getUserMessage().text, QString());
        QVERIFY(launcher.hasOnlineOzloFiles());
        const Result<void> installed = launcher.install();
        QVERIFY(installed.isError());
        const UserMessage message = installed.effectiveUserMessage();
        QCOMPARE(message.text, QStringLiteral("Priečinok \"%1\" môžu meniť aj iní používatelia, preto sa z neho nič "
                                              "nespustí a nič sa doň nenainštaluje.")
                                   .arg(shown));
        QVERIFY2(!installed.trace().contains(QStringLiteral("nepodarilo prečítať")), qPrintable(installed.trace()));
        QVERIFY2(!installed.trace().contains(QStringLiteral("Could not read installed product")),
                 qPrintable(installed.trace()));
        QCOMPARE(server->requests(QLatin1Char('/') + id + QStringLiteral("/1.0/app.zip")).size(), 0);
        QVERIFY(!QFileInfo::exists(dirOf(id, QStringLiteral("1.0"))));
    }

    // A password in the launch URL never goes into the log.
    void urlPasswordNotLogged()
    {
        WarningCatcher log(WarningCatcher::AllLevels);
        OzloLauncher launcher(QUrl(QStringLiteral("http://user:s3cr3t-pw@127.0.0.1:1/sk.test.pw/1.0.xml")), {});
        QVERIFY(launcher.prepare().isOk());
        QVERIFY(!launcher.getUserMessage().text.isEmpty());
        QVERIFY(!log.containing(QStringLiteral("Could not check updates")).isEmpty());
        QVERIFY2(log.containing(QStringLiteral("s3cr3t-pw")).isEmpty(),
                 qPrintable(log.warnings().join(QLatin1Char('\n'))));
    }
};

MOVANTA_TEST_MAIN_CORE(TestOzloLauncher)
#include "tst_ozlolauncher.moc"
