/*
 * Drives UpdateController through whole update checks against a local HttpServer that serves a
 * signed launcher descriptor and its zip package. The user's repository list points at that
 * server, and the controller's signals are recorded in order by the Update helper. A run is check,
 * then possibly a confirmationRequired offer, then answer, and it ends with one `finished`
 * carrying an exit code. The package's installer is the fake_installer program. It takes its
 * behaviour from FAKE_INSTALLER_MODE and writes a JSON record of how it ran to recordPath(), which
 * lets the tests see whether and how it ran. The tests cover version comparison, publisher and
 * product checks, installer failures, repository lists and cancelling.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

#include "httpserver.h"
#include "store/installationfilemanager.h"
#include "store/installationmanager.h"
#include "installtestutil.h"
#include "descriptor/ozlomanager.h"
#include "testenvironment.h"
#include "testpki.h"
#include "update/installerworker.h"
#include "update/updatecontroller.h"
#include "update/updatecontrollerworker.h"
#include "descriptor/xml/xmldocument.h"
#include "utils/datafolder.h"

namespace {

using installtest::ZipEntry;

// Upper bound of three minutes for any wait on a signal, long enough for a download, an unpack and
// an installer run.
constexpr int kTimeoutMs = 180000;

const QString kDescriptorPath = QStringLiteral("/apps/launcher.xml");
const QString kArchivePath = QStringLiteral("/apps/launcher.zip");

// The fake installer writes its record here, since initTestCase exports the path in
// FAKE_INSTALLER_RECORD. init deletes the file so that each test starts without a record.
QString recordPath()
{
    return testenv::root() + QStringLiteral("/installer-record.json");
}

// What the stand-in installer recorded; empty when it did not run.
QJsonObject installerRecord()
{
    // A missing file or invalid JSON gives an empty object, so isEmpty() means the installer did
    // not run in this test.
    return QJsonDocument::fromJson(testenv::readBytes(recordPath())).object();
}

// The user's repository list, which the update check reads in preference to the built-in one.
QString userRepositoryPath()
{
    return DataFolder::user() + QStringLiteral("/repository.xml");
}

// A repository list that names the URLs under any root element.
QByteArray repositoryXml(const QStringList& urls)
{
    // URLs are HTML-escaped so that characters such as & keep the XML well formed. The namespace
    // is arbitrary because the list is read under any root.
    QByteArray xml = "<Repository xmlns=\"urn:test\">";
    for (const QString& url : urls)
        xml += "<Url>" + url.toHtmlEscaped().toUtf8() + "</Url>";
    return xml + "</Repository>";
}

// One update check through a controller of its own, as the main window
// drives it: the signals are recorded in the order of arrival.
class Update : public QObject
{
public:
    // What one `finished` signal carried. The defaults (UnknownError and empty texts) are what
    // finished() returns when no signal came.
    struct Finished
    {
        MovantaExitCode code = UnknownError;
        QString devMessage;
        UserMessage message;
    };

    // Each Update owns its own controller, so the tests never share controller state. The lambdas
    // are bound to `this` and stop when Update is destroyed.
    Update()
        : controller(new UpdateController())
    {
        connect(controller.get(), &UpdateController::confirmationRequired, this,
                [this](LaunchController::ProductInfo info) {
                    events.append(QStringLiteral("confirmationRequired"));
                    offers.append(info);
                });
        connect(controller.get(), &UpdateController::finished, this,
                [this](MovantaExitCode code, QString dev, UserMessage message) {
                    events.append(QStringLiteral("finished %1").arg(int(code)));
                    finishes.append({code, dev, message});
                });
        connect(controller.get(), &UpdateController::progress, this,
                [this](bool overall, QString text, double pct) {
                    // Only step texts that are not overall and overall percentages with no text
                    // are kept. Other combinations are dropped.
                    if (!overall && !text.isEmpty())
                        progressTexts.append(text);
                    if (overall && text.isEmpty())
                        overallPct.append(pct);
                });
    }

    // Runs `launch` and waits for its answer.
    bool check()
    {
        // Waits for any new event, an offer or a `finished`, and returns false if none arrives
        // within kTimeoutMs.
        const qsizetype before = events.size();
        controller->launch();
        return QTest::qWaitFor([&] { return events.size() > before; }, kTimeoutMs);
    }

    bool answer(bool allow)
    {
        const qsizetype before = events.size();
        // Like check(), but answers a pending offer. A declined or refused run adds `finished`,
        // and an accepted one adds `finished` once the installation is over.
        controller->confirm(allow);
        return QTest::qWaitFor([&] { return events.size() > before; }, kTimeoutMs);
    }

    // The run's events, after a further check has gone through the worker's
    // queue: anything the run emitted late shows up before that check's
    // answer.
    QStringList settledEvents()
    {
        // The further check works as a barrier. Its own answer is the last event and is removed,
        // so anything left between is late output of the run. For example, with events
        // [confirmationRequired, finished 0], a barrier that adds only its answer returns those
        // two unchanged.
        const QStringList run = events;
        if (!check())
            return run + QStringList{QStringLiteral("<no barrier>")};
        QStringList late = events.mid(run.size());
        late.removeLast();
        return late.isEmpty() ? run : run + QStringList{QStringLiteral("late:")} + late;
    }

    // value(0) gives the first `finished`, or the default Finished when none arrived.
    Finished finished() const { return finishes.value(0); }

    std::unique_ptr<UpdateController> controller;
    QStringList events;
    QList<LaunchController::ProductInfo> offers;
    QList<Finished> finishes;
    QStringList progressTexts;
    QList<double> overallPct;
};

} // namespace

class TestUpdateController : public QObject
{
    Q_OBJECT

private:
    // A new server for each test, so routes and request counts never carry over between tests.
    std::unique_ptr<HttpServer> server;

    // The stand-in installer under the installer's name, and the launcher.
    QList<ZipEntry> packageFiles()
    {
        // The package holds the fake_installer binary under the installer's name, plus a launcher
        // file with placeholder content. Both are marked executable.
        const QByteArray installer = testenv::readBytes(testenv::binDir() + QStringLiteral("/fake_installer"));
        return {{"movanta2-installer", installer, 0755}, {"movanta2", "launcher", 0755}};
    }

    // Publishes a launcher descriptor of the version, signed by `signer`,
    // with the package; returns its URL.
    QUrl publish(const QString& version, const QString& signer = QStringLiteral("signer-maker"),
                 const QString& id = InstallationManager::launcherAppId(), const QList<ZipEntry>& files = {},
                 const QString& vendor = QStringLiteral("Torvi, a.s."))
    {
        // An empty `files` list means the default package, so callers can change the signer, id or
        // vendor without building files.
        return publishZip(installtest::zipBytes(files.isEmpty() ? packageFiles() : files), version, signer, id, vendor);
    }

    QUrl publishZip(const QByteArray& zip, const QString& version, const QString& signer, const QString& id,
                    const QString& vendor)
    {
        // The SHA-256 of these exact bytes goes into the signed content. The served zip and the
        // digest must come from the same bytes, or the download fails its check.
        server->route(kArchivePath, HttpServer::ok(zip));
        testpki::Descriptor descriptor;
        descriptor.information = "<Id>" + id.toUtf8() + "</Id><Name xml:lang=\"sk\">Movanta 2</Name>"
                                 "<Vendor>" + vendor.toUtf8() + "</Vendor><Version>" + version.toUtf8() + "</Version>";
        descriptor.signedContent = "<Resources><Archive sha256=\"" + installtest::sha256Text(zip).toUtf8()
            + "\">launcher.zip</Archive></Resources>"
              "<Actions><Action><Id>run</Id><Name>Run</Name><Path>movanta2</Path></Action></Actions>";
        descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
        QString error;
        // Both the signed data and the Information block with id, name, vendor and version are
        // covered by the signature. A failed signing is logged and publishes an empty descriptor.
        const QByteArray signedXml = testpki::sign(descriptor.toXml(), signer, {},
                                                   {QStringLiteral("SignedData"), QStringLiteral("Information")}, &error);
        if (signedXml.isEmpty())
            qWarning().noquote() << error;
        server->route(kDescriptorPath, HttpServer::ok(signedXml, "application/xml"));
        return server->url(kDescriptorPath);
    }

    // Each request for the archive counts as one download, so 0 proves that nothing was fetched.
    int downloads() const { return server->requests(kArchivePath).size(); }

    // Offers the newer version and answers yes.
    void acceptUpdate(Update& update)
    {
        // The offer must be the only event before the answer, and the answer must produce a
        // further event within the timeout.
        QVERIFY(update.check());
        QCOMPARE(update.events, QStringList({QStringLiteral("confirmationRequired")}));
        QVERIFY(update.answer(true));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        // User texts are compared in Slovak, so the default locale is fixed before any controller
        // runs.
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        // The descriptors are signed by the test PKI, and checking them only works when the
        // built-in trust anchor is its development root.
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        qputenv("FAKE_INSTALLER_RECORD", recordPath().toLocal8Bit());
    }

    void init()
    {
        server = std::make_unique<HttpServer>();
        QVERIFY(server->start());
        // Every test starts with a user repository list that names only this test's descriptor
        // URL, since the server port changes per test.
        QVERIFY(testenv::writeFile(userRepositoryPath(), repositoryXml({server->url(kDescriptorPath).toString()})));
        // The product store and the installer record are cleared, and the mode is unset, so that
        // each test sees only its own installation.
        QDir(InstallationManager::getProductsDir()).removeRecursively();
        QFile::remove(recordPath());
        qunsetenv("FAKE_INSTALLER_MODE");
    }

    void cleanup()
    {
        server.reset();
    }

    void versions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("offered");
        // Equal and older versions are not offered, while a newer build or minor version is
        // offered.
        QTest::addRow("running") << QStringLiteral(MOVANTA_VERSION) << false;
        QTest::addRow("older") << QStringLiteral("2.0.4.9") << false;
        QTest::addRow("newer build") << QStringLiteral("2.0.5.1") << true;
        QTest::addRow("newer minor") << QStringLiteral("2.1") << true;
    }

    // Only a newer version is offered; declining it ends with 63 and
    // installs nothing.
    void versions()
    {
        QFETCH(QString, version);
        QFETCH(bool, offered);
        const QUrl url = publish(version);
        Update update;
        QVERIFY(update.check());
        if (!offered) {
            // No offer ends with 60, without any message, and nothing is downloaded. settledEvents
            // also proves that no late event follows.
            QCOMPARE(update.settledEvents(), QStringList({QStringLiteral("finished 60")}));
            QCOMPARE(update.finished().devMessage, QString());
            QCOMPARE(update.finished().message.text, QString());
            QCOMPARE(downloads(), 0);
            return;
        }
        QCOMPARE(update.events, QStringList({QStringLiteral("confirmationRequired")}));
        // The offer carries the descriptor's Information fields and the URL it was read from.
        const LaunchController::ProductInfo info = update.offers.first();
        QCOMPARE(info.getId(), InstallationManager::launcherAppId());
        QCOMPARE(info.getName(), QStringLiteral("Movanta 2"));
        QCOMPARE(info.getVendor(), QStringLiteral("Torvi, a.s."));
        QCOMPARE(info.getVersion(), QVersionNumber::fromString(version));
        QCOMPARE(info.getUrl(), url);

        // Declining ends with 63 before any download.
        QVERIFY(update.answer(false));
        QCOMPARE(update.events, QStringList({QStringLiteral("confirmationRequired"), QStringLiteral("finished 63")}));
        QCOMPARE(update.finished().devMessage, QString());
        QCOMPARE(downloads(), 0);
        QVERIFY(installerRecord().isEmpty());
    }

    // An answer after a run that offered nothing installs nothing and adds
    // no second `finished`.
    void answerWithoutOfferIsIgnored()
    {
        publish(QStringLiteral(MOVANTA_VERSION));
        Update update;
        QVERIFY(update.check());
        // There is no pending offer here, so this answer must be dropped. The barrier in
        // settledEvents catches a second `finished` if the answer is not ignored.
        update.controller->confirm(true);
        QCOMPARE(update.settledEvents(), QStringList({QStringLiteral("finished 60")}));
        QCOMPARE(downloads(), 0);
        QVERIFY(installerRecord().isEmpty());
    }

    // The accepted update is downloaded, unpacked and handed to the
    // package's installer, which runs headless from the unpacked package;
    // the package never enters the product store.
    void installsThroughInstaller()
    {
        publish(QStringLiteral("2.0.6"));
        Update update;
        acceptUpdate(update);
        QCOMPARE(update.settledEvents(), QStringList({QStringLiteral("confirmationRequired"), QStringLiteral("finished 0")}));
        QCOMPARE(update.finished().devMessage, QString());
        QCOMPARE(update.finished().message.text, QString());

        const QJsonObject record = installerRecord();
        // The installer gets `--install --headless` and sees both package files, taken from its
        // record.
        QCOMPARE(record.value(QStringLiteral("arguments")).toArray(),
                 QJsonArray({QStringLiteral("--install"), QStringLiteral("--headless")}));
        QCOMPARE(record.value(QStringLiteral("files")).toArray(),
                 QJsonArray({QStringLiteral("movanta2"), QStringLiteral("movanta2-installer")}));
        const QString packageDir = record.value(QStringLiteral("dir")).toString();
        // The package was unpacked under the launcher's product directory, removed after the
        // installer ran, and not registered as an installed version there.
        QVERIFY2(packageDir.startsWith(InstallationManager::instance()->getProductDir(InstallationManager::launcherAppId())),
                 qPrintable(packageDir));
        QVERIFY(!QFileInfo::exists(packageDir));
        QVERIFY(InstallationManager::instance()->getInstalledVersions(
                    InstallationManager::instance()->getProductDir(InstallationManager::launcherAppId()))
                    .isEmpty());
        QCOMPARE(downloads(), 1);
        QVERIFY(update.progressTexts.contains(QStringLiteral("Prebieha aktualizácia produktu Movanta 2...")));
        // Overall progress runs from exactly 0 to exactly 100.
        QCOMPARE(update.overallPct.first(), 0.0);
        QCOMPARE(update.overallPct.last(), 100.0);
    }

    void installerFails_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("program"); // what the package holds as its installer
        QTest::addColumn<QString>("devMessage");
        QTest::addColumn<QString>("userText");
        // `mode` sets how the fake installer behaves, and `program` sets what the package holds
        // under the installer's name. The expected developer text is matched anywhere after the
        // installation prefix, so a row can give only its start.
        QTest::addRow("reported failure") << "fail" << "installer" << "Could not copy the package"
                                          << QStringLiteral("Inštalácia zlyhala.");
        QTest::addRow("failure without developer message")
            << "text-only" << "installer" << "The installer ended with 62; its log tells why"
            << QStringLiteral("Inštalácia zlyhala.");
        QTest::addRow("crash") << "crash" << "installer" << "Failed to execute installer: " << QString();
        QTest::addRow("no installer") << "" << "none" << "Installer not found" << QString();
        QTest::addRow("not executable") << "" << "plain file" << "Installer not found" << QString();
        QTest::addRow("not a program") << "" << "garbage" << "Failed to execute installer: " << QString();
    }

    // A failing installer fails the update with 62: the trace names the
    // installation and, further down, the installer's own report.
    void installerFails()
    {
        QFETCH(QString, mode);
        QFETCH(QString, program);
        QFETCH(QString, devMessage);
        QFETCH(QString, userText);
        // An empty mode leaves FAKE_INSTALLER_MODE unset, as init left it.
        if (!mode.isEmpty())
            qputenv("FAKE_INSTALLER_MODE", mode.toLocal8Bit());
        // The base package holds only the launcher, so the "none" row has no installer at all.
        QList<ZipEntry> files = {{"movanta2", "launcher", 0755}};
        if (program == QLatin1String("installer"))
            files = packageFiles();
        else if (program == QLatin1String("plain file"))
            files.append({"movanta2-installer", testenv::readBytes(testenv::binDir() + QStringLiteral("/fake_installer")), 0644});
        else if (program == QLatin1String("garbage"))
            files.append({"movanta2-installer", QByteArray(64, '\x7f'), 0755});
        publish(QStringLiteral("2.0.6"), QStringLiteral("signer-maker"), InstallationManager::launcherAppId(), files);

        Update update;
        acceptUpdate(update);
        QCOMPARE(update.settledEvents(), QStringList({QStringLiteral("confirmationRequired"), QStringLiteral("finished 62")}));
        const QString trace = update.finished().devMessage;
        const QString installation = QStringLiteral("Installation failed: ") + InstallationManager::launcherAppId();
        QVERIFY2(trace.startsWith(installation), qPrintable(trace));
        // The installer's own report has to come after the "Installation failed:" prefix. A text
        // that is missing gives -1 and fails too.
        QVERIFY2(trace.indexOf(devMessage) > installation.size(), qPrintable(trace));
        QCOMPARE(update.finished().message.text, userText);
        QCOMPARE(update.finished().message.advice, QString());
        // A record exists only when the fake installer actually ran, which is just the "installer"
        // rows.
        QCOMPARE(installerRecord().isEmpty(), program != QLatin1String("installer"));
    }

    void publisherRefused_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("vendor"); // the signer's common name, as every descriptor needs
        // The vendor is each signer's common name, so the descriptors pass their own checks and
        // only the publisher rule refuses them.
        QTest::addRow("another publisher") << QStringLiteral("other-publisher") << QStringLiteral("Iny vydavatel s.r.o.");
        QTest::addRow("maker's name without country") << QStringLiteral("signer") << QStringLiteral("Torvi, a.s.");
    }

    // A trusted descriptor whose signer is not the maker is not offered.
    void publisherRefused()
    {
        QFETCH(QString, signer);
        QFETCH(QString, vendor);
        publish(QStringLiteral("2.0.6"), signer, InstallationManager::launcherAppId(), {}, vendor);
        Update update;
        QVERIFY(update.check());
        QCOMPARE(update.events, QStringList({QStringLiteral("finished 62")}));
        QCOMPARE(update.finished().message.text, QStringLiteral("Kontrola vydavateľa aplikácie zlyhala."));
        QCOMPARE(update.finished().message.advice, QString());
        // The developer trace names the worker's source file where the refusal was raised.
        QVERIFY(update.finished().devMessage.contains(QStringLiteral("updatecontrollerworker.cpp")));
        // After a refusal there is no offer, so this answer must add nothing and download nothing.
        update.controller->confirm(true);
        QCOMPARE(update.settledEvents(), QStringList({QStringLiteral("finished 62")}));
        QCOMPARE(downloads(), 0);
    }

    // The maker's descriptor of another product is not the launcher's.
    void otherProductRefused()
    {
        // A correctly signed descriptor with a different id is rejected as a damaged file, and the
        // message names its URL.
        const QUrl url = publish(QStringLiteral("2.0.6"), QStringLiteral("signer-maker"), QStringLiteral("sk.torvi.other"));
        Update update;
        QVERIFY(update.check());
        QCOMPARE(update.events, QStringList({QStringLiteral("finished 62")}));
        QCOMPARE(update.finished().message.text, QStringLiteral("Súbor \"%1\" je poškodený.").arg(url.toString()));
    }

    // The first repository that gives a descriptor is used; a list without
    // URLs ends with 62 and no user message.
    void repositoriesInOrder()
    {
        publish(QStringLiteral("2.0.6"));
        const QString missing = server->url(QStringLiteral("/missing.xml")).toString();
        const QString good = server->url(kDescriptorPath).toString();
        const QString unused = server->url(QStringLiteral("/unused.xml")).toString();
        // The missing URL comes first, so the check must get past a failed fetch to the good one
        // and never try the third.
        QVERIFY(testenv::writeFile(userRepositoryPath(), repositoryXml({missing, good, unused})));
        {
            // The inner scope destroys this Update and its controller before the request counts
            // are read and the second check starts.
            Update update;
            QVERIFY(update.check());
            QCOMPARE(update.events, QStringList({QStringLiteral("confirmationRequired")}));
        }
        QCOMPARE(server->requests(QStringLiteral("/missing.xml")).size(), 1);
        QCOMPARE(server->requests(QStringLiteral("/unused.xml")).size(), 0);

        // A list with no Url elements ends the check with 62 and no user text.
        QVERIFY(testenv::writeFile(userRepositoryPath(), "<Other><Nothing/></Other>"));
        Update update;
        QVERIFY(update.check());
        QCOMPARE(update.events, QStringList({QStringLiteral("finished 62")}));
        QCOMPARE(update.finished().message.text, QString());
    }

    void repositoryList_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("urls");
        // Url elements are read only as direct children of any root and matched by local name,
        // whatever their namespace. Text is trimmed and blank entries are skipped. Reading stops
        // at an element inside a Url or at broken XML, keeping the URLs read before.
        QTest::addRow("maker's root") << QByteArray("<Repository xmlns=\"https://x.invalid/r\"><Url>http://a/1</Url>"
                                                    "<Url>http://b/2</Url></Repository>")
                                      << QStringList{"http://a/1", "http://b/2"};
        QTest::addRow("other root, no namespace")
            << QByteArray("<List><Url> http://a/1 \n</Url></List>") << QStringList{"http://a/1"};
        QTest::addRow("blank and nested skipped")
            << QByteArray("<R><Url>  </Url><Group><Url>http://n/1</Url></Group><x:Url xmlns:x=\"urn:x\">http://c/3"
                          "</x:Url></R>")
            << QStringList{"http://c/3"};
        QTest::addRow("no Url") << QByteArray("<R><Other>http://a/1</Other></R>") << QStringList();
        QTest::addRow("element inside Url ends the list")
            << QByteArray("<R><Url>http://a/1</Url><Url>http://b/<b/>2</Url><Url>http://c/3</Url></R>")
            << QStringList{"http://a/1"};
        QTest::addRow("broken XML keeps what was read")
            << QByteArray("<R><Url>http://a/1</Url><Url>http://b/2</Ur") << QStringList{"http://a/1"};
    }

    void repositoryList()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, urls);
        QVERIFY(testenv::writeFile(userRepositoryPath(), xml));
        // Read straight from the static loader, without a controller.
        QCOMPARE(UpdateControllerWorker::loadRepositoryUrls(), urls);
    }

    // Without a list of the user's, the built-in one names two hosts.
    void builtInRepositoryList()
    {
        // init always writes the user list, so the remove must succeed. Afterwards the loader
        // falls back to the built-in list.
        QVERIFY(QFile::remove(userRepositoryPath()));
        const QStringList urls = UpdateControllerWorker::loadRepositoryUrls();
        QCOMPARE(urls.size(), 2);
        // Both built-in URLs use the same path, built from the launcher's app id, and differ only
        // in host.
        const QString path =
            QStringLiteral("/static/zuz/apps/movanta2_2.x/") + InstallationManager::launcherAppId() + QStringLiteral(".xml");
        for (const QString& url : urls)
            QCOMPARE(QUrl(url).path(), path);
        QVERIFY(QUrl(urls.at(0)).host() != QUrl(urls.at(1)).host());
    }

    // The package's own installer copies the package into the user's bin
    // directory and registers the launcher there.
    void realInstaller()
    {
        const QString bin = testenv::binDir();
        QList<ZipEntry> files;
        // The package holds the real programs from the build directory, as InstallerWorker lists
        // them, plus a license file without an explicit mode.
        for (const QString& name : InstallerWorker::packagePrograms())
            files.append(ZipEntry{name.toUtf8(), testenv::readBytes(bin + QLatin1Char('/') + name), 0755});
        files.append(ZipEntry{"licenses/package.txt", "update"});
        QTemporaryDir dir;
        const QString zipPath = dir.filePath(QStringLiteral("launcher.zip"));
        QVERIFY(installtest::writeZip(zipPath, files, true));
        publishZip(testenv::readBytes(zipPath), QStringLiteral("2.0.6"), QStringLiteral("signer-maker"),
                   InstallationManager::launcherAppId(), QStringLiteral("Torvi, a.s."));
        const QString binDir = InstallationFileManager::binDir();
        // The user's bin directory is emptied first, so every file checked below was copied by
        // this installation.
        QDir(binDir).removeRecursively();

        Update update;
        acceptUpdate(update);
        QCOMPARE(update.settledEvents(), QStringList({QStringLiteral("confirmationRequired"), QStringLiteral("finished 0")}));
        QCOMPARE(update.finished().devMessage, QString());
        QCOMPARE(testenv::readBytes(binDir + QStringLiteral("/licenses/package.txt")), QByteArray("update"));
        // The copied programs must keep their executable bit.
        QVERIFY(QFileInfo(binDir + QStringLiteral("/movanta2")).isExecutable());
        QVERIFY(QFileInfo(binDir + QStringLiteral("/movanta2-installer")).isExecutable());
    }

    // Cancelling while the package downloads ends with -1 at the next
    // cancellation point; the installer never runs.
    void interruptedInstallation()
    {
        // The delayed response serves the published bytes: the same files
        // zipped again may record another time and fail the digest check.
        const QByteArray zip = installtest::zipBytes(packageFiles());
        // The descriptor and the delayed route are given the same bytes, so the digest in the
        // descriptor matches what is finally served.
        publishZip(zip, QStringLiteral("2.0.6"), QStringLiteral("signer-maker"), InstallationManager::launcherAppId(),
                   QStringLiteral("Torvi, a.s."));
        HttpServer::Response slow = HttpServer::ok(zip);
        // The archive response is held back for 1500 ms, which leaves time to cancel while the
        // download is in progress.
        slow.delay = 1500;
        server->route(kArchivePath, slow);
        Update update;
        QVERIFY(update.check());
        update.controller->confirm(true);
        // The cancel is sent only after the archive request has reached the server, so it falls
        // inside the download.
        QVERIFY(QTest::qWaitFor([&] { return downloads() > 0; }, kTimeoutMs));
        update.controller->interrupt();
        QVERIFY(QTest::qWaitFor([&] { return !update.finishes.isEmpty(); }, kTimeoutMs));
        // Cancelling ends with -1 as the only event after the offer, without a developer message.
        QCOMPARE(update.events, QStringList({QStringLiteral("confirmationRequired"), QStringLiteral("finished -1")}));
        QCOMPARE(update.finished().devMessage, QString());
        QVERIFY(installerRecord().isEmpty());
    }
};

MOVANTA_TEST_MAIN_CORE(TestUpdateController)
#include "tst_updatecontroller.moc"
