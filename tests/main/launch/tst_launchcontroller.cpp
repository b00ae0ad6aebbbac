#include <QDir>
#include <QFile>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

#include "data/database.h"
#include "httpserver.h"
#include "childprocess.h"
#include "store/installationfilemanager.h"
#include "store/installationmanager.h"
#include "installtestutil.h"
#include "lockdatabase.h"
#include "lockhelperprocess.h"
#include "launch/launchcontroller.h"
#include "descriptor/ozlomanager.h"
#include "platform/registry.h"
#include "repositorytestutil.h"
#include "testenvironment.h"
#include "utils/datafolder.h"
#include "utils/urlutils.h"
#include "utils/utils.h"
#include "warningcatcher.h"
#include "descriptor/xml/xmldocument.h"

namespace {

using LaunchInfo = LaunchController::LaunchInfo;
using installtest::ZipEntry;

constexpr int kTimeoutMs = 180000;

const QString kAppId = QStringLiteral("sk.torvi.ctl.app");
const QString kLibId = QStringLiteral("sk.torvi.ctl.lib");
const QString kToken = QStringLiteral("0f3c6a2e-5d41-4b7c-9a88-2c1d7e6f9b30");
// A path the test server has no answer for.
const QString kNowhere = QStringLiteral("/nowhere/1.0.xml");

QString recordPath()
{
    return testenv::root() + QStringLiteral("/product-record.json");
}

// What the fake product recorded about its start; empty when it did not run.
QJsonObject productRecord()
{
    return QJsonDocument::fromJson(testenv::readBytes(recordPath())).object();
}

QStringList recordedArguments()
{
    QStringList arguments;
    for (const QJsonValue& value : productRecord().value(QStringLiteral("arguments")).toArray())
        arguments.append(value.toString());
    return arguments;
}

// How long a lock row that a test writes for another launcher holds: less
// than the lock database's purge window, beyond which it takes the row for
// garbage, and more than a launch needs.
constexpr int kHeldSeconds = 100;

// A lock row's valid_to, `seconds` from now.
QString validToIn(int seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODateWithMs);
}

// One launch through a controller of its own, as the main window drives it:
// every signal is recorded in the order of arrival.
class Launch : public QObject
{
public:
    struct Finished
    {
        MovantaExitCode code = UnknownError;
        int appCode = -1;
        QString devMessage;
        QString title;
        UserMessage message;
    };

    Launch()
        : controller(new LaunchController())
    {
        connect(controller.get(), &LaunchController::confirmationRequired, this, [this](QList<LaunchInfo> infos) {
            events.append(QStringLiteral("confirmationRequired"));
            candidates = infos;
        });
        connect(controller.get(), &LaunchController::launched, this,
                [this] { events.append(QStringLiteral("launched")); });
        connect(controller.get(), &LaunchController::finished, this,
                [this](MovantaExitCode code, int appCode, QString dev, QString title, UserMessage message) {
                    events.append(QStringLiteral("finished %1").arg(int(code)));
                    finishes.append({code, appCode, dev, title, message});
                });
        connect(controller.get(), &LaunchController::choiceNotKept, this, [this](UserMessage message) {
            events.append(QStringLiteral("choiceNotKept"));
            notKept.append(message);
        });
        connect(controller.get(), &LaunchController::progress, this,
                [this](bool overall, QString text, double pct) {
                    progress.append({overall, text, pct});
                    if (!text.isEmpty())
                        progressTexts.append(text);
                });
    }

    // Offers the URIs; true when the candidates came.
    bool offer(const QStringList& uris, const QStringList& args = {})
    {
        const qsizetype before = events.size();
        controller->launch(uris, args);
        return QTest::qWaitFor([&] { return events.size() > before; }, kTimeoutMs)
            && events.last() == QLatin1String("confirmationRequired");
    }

    // Answers and waits for the end of the launch.
    bool answer(const LaunchInfo& info, LaunchController::ConfirmationResponse response,
                LaunchController::AutoConfirmation remember = LaunchController::None)
    {
        controller->confirm(info, response, remember);
        return waitForFinished();
    }

    bool waitForFinished()
    {
        return QTest::qWaitFor([&] { return !finishes.isEmpty(); }, kTimeoutMs);
    }

    // Waits until everything the worker emitted before now has arrived: an
    // answer without a candidate always ends with 63, behind any earlier
    // signal of the same queue. Returns the events that came after `mark`
    // up to that answer's end, which it removes.
    QStringList settle(qsizetype mark)
    {
        const qsizetype count = finishes.size();
        controller->confirm(LaunchInfo(), LaunchController::Cancel, LaunchController::None);
        if (!QTest::qWaitFor([&] { return finishes.size() > count; }, kTimeoutMs))
            return {QStringLiteral("<no barrier>")};
        QStringList after = events.mid(mark);
        if (after.isEmpty() || after.last() != QLatin1String("finished 63"))
            return after;
        after.removeLast();
        events.removeLast();
        finishes.removeLast();
        return after;
    }

    // The launch's events, checked to end with one `finished` and nothing
    // after it.
    QStringList settledEvents()
    {
        const QStringList late = settle(events.size());
        return late.isEmpty() ? events : events + QStringList{QStringLiteral("late:")} + late;
    }

    Finished finished() const { return finishes.value(0); }

    struct Progress
    {
        bool overall;
        QString text;
        double pct;
    };

    std::unique_ptr<LaunchController> controller;
    QStringList events;
    QList<LaunchInfo> candidates;
    QList<Finished> finishes;
    // What choiceNotKept said, in order.
    QList<UserMessage> notKept;
    QList<Progress> progress;
    QStringList progressTexts;
};

} // namespace

Q_DECLARE_METATYPE(LaunchController::ConfirmationResponse)
Q_DECLARE_METATYPE(LaunchController::AutoConfirmation)

class TestLaunchController : public QObject
{
    Q_OBJECT

private:
    // Every message the launcher logs, from any thread.
    std::unique_ptr<WarningCatcher> log;
    std::unique_ptr<HttpServer> server;

    // The fake product as the archive's bin/app, executable.
    QList<ZipEntry> appFiles()
    {
        const QByteArray program = testenv::readBytes(testenv::binDir() + QStringLiteral("/fake_product"));
        return {{"bin/app", program, 0755}, {"data/readme.txt", "app"}};
    }

    QString archivePath(const QString& id)
    {
        return QLatin1Char('/') + id + QStringLiteral("/1.0/app.zip");
    }

    QString descriptorPath(const QString& id)
    {
        return QLatin1Char('/') + id + QStringLiteral("/1.0.xml");
    }

    // Publishes the product (depending on the library) and the library on
    // `on`; returns the product's descriptor URL. `program` is the action's
    // path below the product's directory.
    QUrl publish(HttpServer& on, const QString& program = QStringLiteral("bin/app"),
                 bool breakSignature = false)
    {
        const QByteArray libZip = installtest::zipBytes({{"lib/lib.txt", "library"}});
        on.route(archivePath(kLibId), HttpServer::ok(libZip));
        QString error;
        const QByteArray lib = installtest::signedProduct(
            kLibId, QStringLiteral("1.0"), {{QStringLiteral("1.0/app.zip"), installtest::sha256Text(libZip)}}, {},
            {}, &error);
        if (lib.isEmpty())
            qWarning().noquote() << error;
        on.route(descriptorPath(kLibId), HttpServer::ok(lib, "application/xml"));

        const QByteArray appZip = installtest::zipBytes(appFiles());
        on.route(archivePath(kAppId), HttpServer::ok(appZip));
        const QByteArray dependencies =
            "<Dependencies><Dependency>" + on.url(descriptorPath(kLibId)).toString().toUtf8()
            + "</Dependency></Dependencies>";
        const QByteArray actions = "<Actions><Action><Id>run</Id><Name>Run</Name><Path>${" + kAppId.toUtf8() + "}/"
            + program.toUtf8()
            + "</Path><Arguments><Argument>${MV2_OFFLINE}</Argument><ForwardArguments/></Arguments>"
              "</Action></Actions>";
        QByteArray app = installtest::signedProduct(
            kAppId, QStringLiteral("1.0"), {{QStringLiteral("1.0/app.zip"), installtest::sha256Text(appZip)}},
            dependencies, actions, &error);
        if (app.isEmpty())
            qWarning().noquote() << error;
        if (breakSignature)
            app.replace("<Version>1.0</Version>", "<Version>1.1</Version>");
        on.route(descriptorPath(kAppId), HttpServer::ok(app, "application/xml"));
        return on.url(descriptorPath(kAppId));
    }

    // Publishes the fake product under `id` as `signer` signs it, at
    // /<signer>/<id>/<version>.xml with its archive beside it; `dependencies`
    // go outside the signed part, `signedDependencies` inside it.
    QUrl publishAs(const QString& signer, const QString& id, const QString& version,
                   const QByteArray& dependencies = {}, const QByteArray& signedDependencies = {})
    {
        const QString base = QLatin1Char('/') + signer + QLatin1Char('/') + id + QLatin1Char('/') + version;
        const QByteArray zip = installtest::zipBytes(appFiles());
        server->route(base + QStringLiteral("/app.zip"), HttpServer::ok(zip));
        const QByteArray actions = signedDependencies
            + "<Actions><Action><Id>run</Id><Name>Run</Name><Path>bin/app</Path></Action></Actions>";
        QString error;
        const QByteArray xml = installtest::signedProduct(
            id, version, {{version + QStringLiteral("/app.zip"), installtest::sha256Text(zip)}}, dependencies,
            actions, &error, signer);
        if (xml.isEmpty())
            qWarning().noquote() << error;
        server->route(base + QStringLiteral(".xml"), HttpServer::ok(xml, "application/xml"));
        return server->url(base + QStringLiteral(".xml"));
    }

    // The product directories of the chain the fake product was started
    // with; empty when it did not run.
    QString ranIn()
    {
        return productRecord().value(QStringLiteral("environment")).toObject().value(QStringLiteral("MV2_PATH")).toString();
    }

    int downloads(const QString& id) { return server->requests(archivePath(id)).size(); }

    QString versionDir(const QString& id)
    {
        return InstallationManager::instance()->getProductVersionDir(id, QVersionNumber(1, 0));
    }

    // The copy of the version as a launcher that recorded no publisher left
    // it: no digest, no publishers.
    bool forgetPublisher(const QString& id, const QString& version = QStringLiteral("1.0"))
    {
        const QString path = InstallationManager::instance()->getProductVersionDir(id, QVersionNumber::fromString(version))
            + QLatin1Char('/') + id + QStringLiteral(".xml");
        QString xml = QString::fromUtf8(testenv::readBytes(path));
        const qsizetype size = xml.size();
        xml.remove(QRegularExpression(QStringLiteral(" (signerSha256|publisher)=\"[^\"]*\"")));
        InstallationManager::instance()->resetCache();
        return xml.size() < size && testenv::writeFile(path, xml.toUtf8());
    }

    // What a launch says of an installed version 1.0 whose copy waits to be
    // put back after an interrupted installation.
    static QString waitingCopyHint()
    {
        return QStringLiteral("Nainštalovaná verzia 1.0 produktu \"%1\" čaká po prerušenej inštalácii "
                              "na obnovenie. Skúste to znova o minútu.")
            .arg(kAppId);
    }

    // A launch of the URI offers the product with nothing to run and says
    // that its copy waits to be put back; cancelled, it ends with 63.
    void launchSaysTheCopyWaits(const QString& uri)
    {
        Launch launch;
        QVERIFY(launch.offer({uri}));
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        QVERIFY(!info.isOfflineAvailable());
        QVERIFY(!info.isOnlineAvailable());
        QVERIFY2(info.getUserMessage().text.endsWith(waitingCopyHint()), qPrintable(info.getUserMessage().text));
        QVERIFY(launch.answer(info, LaunchController::Cancel));
        QCOMPARE(launch.settledEvents(), QStringList({"confirmationRequired", "finished 63"}));
    }

    // A launch of the URI, without the server, finds the copy put back in
    // `dir` and runs it from there.
    void launchRunsThePutBackCopy(const QString& uri, const QString& dir)
    {
        Launch launch;
        QVERIFY(launch.offer({uri}));
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        QVERIFY2(info.isOfflineAvailable(), qPrintable(info.getUserMessage().text));
        QVERIFY2(!info.getUserMessage().text.contains(waitingCopyHint()), qPrintable(info.getUserMessage().text));
        QVERIFY(launch.answer(info, LaunchController::RunOffline));
        QCOMPARE(launch.finished().code, Success);
        QCOMPARE(ranIn().split(QDir::listSeparator()).value(0), QFileInfo(dir).absoluteFilePath());
    }

    // Installs and runs the product once through a launch of its own.
    bool installFirst(const QUrl& url)
    {
        Launch launch;
        if (!launch.offer({url.toString()}) || launch.candidates.size() != 1)
            return false;
        return launch.answer(launch.candidates.first(), LaunchController::InstallAndRun)
            && launch.finished().code == Success;
    }

    QStringList forwarded() const
    {
        return {QStringLiteral("x"), QStringLiteral("--sablo2-token"), kToken};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        log = std::make_unique<WarningCatcher>(WarningCatcher::AllLevels);
    }

    void init()
    {
        server = std::make_unique<HttpServer>();
        QVERIFY(server->start());
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        QDir(InstallationManager::getProductsDir()).removeRecursively();
        Database::connection()->clearAllConfirmations();
        QFile::remove(recordPath());
        qputenv("FAKE_PRODUCT_RECORD", recordPath().toLocal8Bit());
        qunsetenv("FAKE_PRODUCT_MODE");
        qputenv("FAKE_PRODUCT_EXIT", "7");
        if (log)
            log->clear();
    }

    void cleanup()
    {
        server.reset();
    }

    // The first launch installs the chain and runs the product; the second
    // finds it installed and downloads nothing.
    void firstLaunchInstallsSecondReuses()
    {
        const QUrl url = publish(*server);
        {
            Launch launch;
            QVERIFY(launch.offer({url.toString()}, forwarded()));
            QCOMPARE(launch.candidates.size(), 1);
            const LaunchInfo info = launch.candidates.first();
            QCOMPARE(info.getIndex(), 0);
            QCOMPARE(info.getProductId(), kAppId);
            QCOMPARE(info.getUrl(), url);
            QVERIFY(info.isOnlineAvailable());
            QVERIFY(!info.isOfflineAvailable());
            QVERIFY(!info.isInstalledUpToDate());
            QCOMPARE(info.getUserMessage().text, QString());
            QCOMPARE(info.getAutoConfirmation(), LaunchController::None);
            QCOMPARE(info.getProducts().size(), 2);
            QCOMPARE(info.getProducts().at(0).getId(), kAppId);
            QCOMPARE(info.getProducts().at(1).getId(), kLibId);
            QCOMPARE(info.getProducts().at(1).getVersion(), QVersionNumber(1, 0));
            QCOMPARE(info.getProducts().at(1).getUrl(), server->url(descriptorPath(kLibId)));

            QVERIFY(launch.answer(info, LaunchController::InstallAndRun));
            QCOMPARE(launch.settledEvents(), QStringList({"confirmationRequired", "launched", "finished 0"}));
            QCOMPARE(launch.finished().appCode, 7);
            QCOMPARE(launch.finished().devMessage, QStringLiteral("The process terminated successfully"));

            // The installation's own reports, as doubles.
            QList<double> overall;
            for (const Launch::Progress& report : std::as_const(launch.progress)) {
                if (report.overall && report.text.isNull())
                    overall.append(report.pct);
            }
            QCOMPARE(overall, QList<double>({0, 0, 33, 66, 100}));
            QVERIFY(launch.progressTexts.contains(QStringLiteral("Prebieha inštalácia produktu %1...").arg(kLibId)));
        }
        QCOMPARE(recordedArguments(), QStringList({QStringLiteral("false")}) + forwarded());
        QCOMPARE(downloads(kAppId), 1);
        QCOMPARE(downloads(kLibId), 1);
        QVERIFY(QFile::exists(versionDir(kLibId) + QStringLiteral("/lib/lib.txt")));

        QFile::remove(recordPath());
        Launch again;
        QVERIFY(again.offer({url.toString()}));
        QCOMPARE(again.candidates.size(), 1);
        QVERIFY(again.candidates.first().isInstalledUpToDate());
        QVERIFY(again.candidates.first().isOfflineAvailable());
        QVERIFY(again.answer(again.candidates.first(), LaunchController::Run));
        QCOMPARE(again.settledEvents(), QStringList({"confirmationRequired", "launched", "finished 0"}));
        QCOMPARE(again.finished().appCode, 7);
        QCOMPARE(recordedArguments(), QStringList({QStringLiteral("false")}));
        QCOMPARE(downloads(kAppId), 1);
        QCOMPARE(downloads(kLibId), 1);

        // The pipe token went to the product whole, and nowhere into the log.
        QVERIFY(!log->containing(QStringLiteral("--sablo2-token")).isEmpty());
        QCOMPARE(log->containing(kToken), QStringList());
    }

    // With the server gone, the installed chain runs offline.
    void offlineLaunchWhenServerIsDown()
    {
        const QUrl url = publish(*server);
        QVERIFY(installFirst(url));
        server.reset();
        QFile::remove(recordPath());

        Launch launch;
        QVERIFY(launch.offer({url.toString()}));
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        QVERIFY(!info.isOnlineAvailable());
        QVERIFY(info.isOfflineAvailable());
        QVERIFY(!info.isInstalledUpToDate());
        QVERIFY2(info.getUserMessage().text.startsWith(
                     QStringLiteral("Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.")),
                 qPrintable(info.getUserMessage().text));
        QCOMPARE(info.getProducts().size(), 2);
        QCOMPARE(info.getProducts().at(0).getId(), kAppId);

        QVERIFY(launch.answer(info, LaunchController::RunOffline));
        QCOMPARE(launch.settledEvents(), QStringList({"confirmationRequired", "launched", "finished 0"}));
        QCOMPARE(launch.finished().appCode, 7);
        QCOMPARE(recordedArguments(), QStringList({QStringLiteral("true")}));
    }

    // A launcher killed between moving the copy it replaces aside
    // ("1.0.<x>.del.del") and moving its new copy into place
    // ("1.0.<y>.tmp" to "1.0") left the version missing. The next launch,
    // offline or online, puts a copy back before it decides anything: the
    // new one when it is complete (its descriptor written, no archive file
    // beside it), else the old one. What an uninstallation moved aside stays
    // removed. Each copy's data/readme.txt says which it is.
    void interruptedSwapIsPutBack_data()
    {
        QTest::addColumn<QString>("newCopy"); // none, complete, no descriptor, archive beside
        QTest::addColumn<QString>("oldCopy"); // none, complete, no descriptor
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("runs"); // the copy that runs; "" when none is put back

        for (const bool online : {false, true}) {
            const char* mode = online ? "online" : "offline";
            QTest::addRow("%s: both complete", mode) << "complete" << "complete" << online << "new";
            QTest::addRow("%s: new without descriptor", mode) << "no descriptor" << "complete" << online << "old";
            QTest::addRow("%s: archive file beside the new", mode) << "archive beside" << "complete" << online << "old";
            QTest::addRow("%s: first install, complete", mode) << "complete" << "none" << online << "new";
            QTest::addRow("%s: first install, incomplete", mode) << "no descriptor" << "none" << online << "";
            QTest::addRow("%s: uninstalled", mode) << "none" << "complete" << online << "";
            QTest::addRow("%s: neither complete", mode) << "archive beside" << "no descriptor" << online << "";
        }
    }

    void interruptedSwapIsPutBack()
    {
        QFETCH(QString, newCopy);
        QFETCH(QString, oldCopy);
        QFETCH(bool, online);
        QFETCH(QString, runs);

        const QUrl url = publish(*server);
        QVERIFY(installFirst(url));
        QFile::remove(recordPath());

        // The store as the killed launcher left it.
        const QString dir = versionDir(kAppId);
        const QString descriptorFile = QStringLiteral("/") + kAppId + QStringLiteral(".xml");
        const QString newPath = dir + QStringLiteral(".N3wc0p.tmp");
        const QString oldPath = dir + QStringLiteral(".0ldc0p.del.del");
        if (newCopy != QLatin1String("none")) {
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), dir, newPath}), 0);
            QVERIFY(testenv::writeFile(newPath + QStringLiteral("/data/readme.txt"), "new"));
            if (newCopy == QLatin1String("no descriptor"))
                QVERIFY(QFile::remove(newPath + descriptorFile));
            if (newCopy == QLatin1String("archive beside"))
                QVERIFY(testenv::writeFile(newPath + QStringLiteral(".Zq81xk"), "PK"));
        }
        if (oldCopy != QLatin1String("none")) {
            QVERIFY(testenv::writeFile(dir + QStringLiteral("/data/readme.txt"), "old"));
            QVERIFY(QDir().rename(dir, oldPath));
            if (oldCopy == QLatin1String("no descriptor"))
                QVERIFY(QFile::remove(oldPath + descriptorFile));
        } else {
            QVERIFY(QDir(dir).removeRecursively());
        }
        if (!online)
            server.reset();
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();

        Launch launch;
        QVERIFY(launch.offer({url.toString()}));
        if (runs.isEmpty()) {
            QVERIFY(!QFileInfo::exists(dir));
            if (!online) {
                // Nothing can run: the user can only cancel (63).
                for (const LaunchInfo& info : std::as_const(launch.candidates))
                    QVERIFY(!info.isOfflineAvailable() && !info.isOnlineAvailable());
                return;
            }
            QCOMPARE(launch.candidates.size(), 1);
            QVERIFY(!launch.candidates.first().isInstalledUpToDate());
            QVERIFY(launch.answer(launch.candidates.first(), LaunchController::InstallAndRun));
            QCOMPARE(launch.finished().code, Success);
            QCOMPARE(downloads(kAppId), 2);
            QCOMPARE(testenv::readBytes(dir + QStringLiteral("/data/readme.txt")), QByteArray("app"));
            return;
        }
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        QVERIFY(info.isOfflineAvailable());
        QCOMPARE(info.isInstalledUpToDate(), online);
        QVERIFY(launch.answer(info, online ? LaunchController::Run : LaunchController::RunOffline));
        QCOMPARE(launch.settledEvents(), QStringList({"confirmationRequired", "launched", "finished 0"}));
        QCOMPARE(ranIn().split(QDir::listSeparator()).value(0), QDir::toNativeSeparators(QFileInfo(dir).absoluteFilePath()));
        QCOMPARE(testenv::readBytes(dir + QStringLiteral("/data/readme.txt")), runs.toUtf8());
        QVERIFY(QFileInfo::exists(dir + descriptorFile));
        if (server)
            QCOMPARE(downloads(kAppId), 1);
    }

    // Within a minute of a launcher killed while it replaced a version, its
    // install lock still holds: the copy it set aside is not put back yet.
    // A launch without the server then says that the copy waits and to try
    // again, rather than offering nothing; once the lock is gone the copy
    // is put back and runs offline. The other launcher holds the lock as
    // the killed one's would.
    void setAsideCopyWaitsForTheLockToLapse_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("cacheLost");
        QTest::addRow("web address") << false << false;
        QTest::addRow("local address") << true << false;
        // Then nothing at all names the product's descriptor.
        QTest::addRow("local address, descriptor cache lost") << true << true;
    }

    void setAsideCopyWaitsForTheLockToLapse()
    {
        QFETCH(bool, local);
        QFETCH(bool, cacheLost);
        const QUrl url = publish(*server);
        QVERIFY(installFirst(url));
        QFile::remove(recordPath());
        if (cacheLost) {
            QSqlQuery query(*Database::connection());
            QVERIFY(Database::connection()->run(query, QStringLiteral("DELETE FROM http_cache")));
        }

        const QString dir = versionDir(kAppId);
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), dir, dir + QStringLiteral(".N3wc0p.tmp")}),
                 0);
        QVERIFY(QDir().rename(dir, dir + QStringLiteral(".0ldc0p.del.del")));
        server.reset();
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();

        const QString uri = local ? makeProductUrl(kAppId, QVersionNumber(), QString()).toString() : url.toString();
        {
            LockHelperProcess killed;
            const QString held = killed.call(QStringLiteral("install\t") + dir);
            QVERIFY2(held.startsWith(QLatin1String("ok")), qPrintable(held + killed.errorOutput()));
            launchSaysTheCopyWaits(uri);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(!QFileInfo::exists(dir));
            QVERIFY(killed.quit());
        }
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();

        launchRunsThePutBackCopy(uri, dir);
    }

    // A real launcher process reinstalls the version (its copy records no
    // publisher) and is stopped between its two renames: the copy in place
    // is moved aside, and its new copy waits for the id's lock, which
    // another holder took meanwhile. Killed there, it leaves the version
    // missing with no install lock held, but its use lock on the new copy
    // lasts up to a minute; stopped, it still claims the new copy. Either
    // way a launch without the server says that the copy waits and to try
    // again, rather than offering nothing. Once the killed launcher's use
    // lock has lapsed the new copy is put back and runs; the stopped one,
    // let go on, puts it in place itself.
    void interruptedReinstallWaitsToBePutBack_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("local");
        QTest::addRow("killed, web address") << true << false;
        QTest::addRow("killed, local address") << true << true;
        QTest::addRow("stopped, web address") << false << false;
        QTest::addRow("stopped, local address") << false << true;
    }

    void interruptedReinstallWaitsToBePutBack()
    {
        QFETCH(bool, killed);
        QFETCH(bool, local);
        const QUrl url = publish(*server);
        QVERIFY(installFirst(url));
        QFile::remove(recordPath());
        QVERIFY(forgetPublisher(kAppId));
        const QString dir = versionDir(kAppId);
        QVERIFY(testenv::writeFile(dir + QStringLiteral("/data/readme.txt"), "old"));
        const QString productDir = InstallationManager::instance()->getProductDir(kAppId);

        // In use, the copy in place keeps the other launcher waiting before
        // its first rename.
        Result<QSharedPointer<LockManager::Lock>> inUse = LockManager::instance()->lockUseLock(dir);
        QVERIFY2(inUse.isOk() && inUse.value(), qPrintable(inUse.trace()));
        const QString errors = testenv::root() + QStringLiteral("/reinstall.err");
        QFile::remove(errors);
        ChildProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("INSTALL_HELPER_FORGET_STORED"), QStringLiteral("1"));
        other.setProcessEnvironment(environment);
        other.setStandardErrorFile(errors);
        other.start(testenv::binDir() + QStringLiteral("/install_helper"), {url.toString()});
        QVERIFY2(other.waitForStarted(kTimeoutMs), qPrintable(other.errorString()));
        QString said;
        const auto saw = [&](const QString& text) {
            while (other.canReadLine())
                said += QString::fromUtf8(other.readLine());
            return said.contains(text);
        };
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return saw(QStringLiteral("Čakanie na ukončenie aplikácie, ktorá používa jej "
                                                   "predchádzajúcu inštaláciu."))
                             || other.state() == QProcess::NotRunning;
                     },
                     kTimeoutMs)
                     && other.state() == QProcess::Running,
                 qPrintable(QStringLiteral("the other launcher never waited to move the copy aside:\n")
                            + said + QString::fromUtf8(testenv::readBytes(errors))));

        // The id's lock passes to another holder, as a repair of the lock
        // file and a third launcher would leave it; then the copy is free.
        // The third holder renews its lock as a live launcher does.
        QVERIFY(lockDatabase(QStringLiteral("UPDATE lock SET bid = 'third-launcher', valid_to = '%1' WHERE type = 1 "
                                            "AND path = '%2'")
                                 .arg(validToIn(kHeldSeconds), normalizePath(productDir))));
        const auto renewThird = [] {
            return lockDatabase(QStringLiteral("UPDATE lock SET valid_to = '%1' WHERE bid = 'third-launcher'")
                                    .arg(validToIn(kHeldSeconds)));
        };
        const auto dropThird = [] { return lockDatabase(QStringLiteral("DELETE FROM lock WHERE bid = 'third-launcher'")); };
        auto third = qScopeGuard(dropThird);
        inUse = Result<QSharedPointer<LockManager::Lock>>();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         renewThird();
                         return testenv::readBytes(errors).contains("another process holds it now; waiting")
                             || other.state() == QProcess::NotRunning;
                     },
                     kTimeoutMs)
                     && other.state() == QProcess::Running,
                 qPrintable(QStringLiteral("the other launcher did not stop between its renames:\n") + said
                            + QString::fromUtf8(testenv::readBytes(errors))));
        QVERIFY(!QFileInfo::exists(dir));
        const QStringList between = QDir(productDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(between.filter(QRegularExpression(QStringLiteral("^1\\.0\\.[^.]+\\.tmp$"))).size() == 1
                     && between.filter(QRegularExpression(QStringLiteral("^1\\.0\\.[^.]+\\.del\\.del$"))).size() == 1,
                 qPrintable(between.join(QLatin1Char(' '))));

        const qint64 pid = other.processId();
        if (killed) {
            other.end();
            // Its install locks are gone; only the use lock on its new copy
            // is left, for as long as the next launch comes within the
            // minute.
            QVERIFY(dropThird());
            QVERIFY(lockDatabase(QStringLiteral("UPDATE lock SET valid_to = '%1' WHERE type = 0 AND path LIKE '%2'")
                                     .arg(validToIn(kHeldSeconds), normalizePath(dir) + QStringLiteral(".%.tmp"))));
        } else {
            QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
            QVERIFY(renewThird());
        }
        auto resume = qScopeGuard([&] {
            if (!killed)
                ::kill(pid_t(pid), SIGCONT);
        });

        // Without the server, as the web address's descriptor is known.
        if (!local)
            QVERIFY(OzloManager::instance()->getOnlineOzloFileByWebUrl(url).result.isOk());
        server.reset();
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        const QString uri = local ? makeProductUrl(kAppId, QVersionNumber(), QString()).toString() : url.toString();
        launchSaysTheCopyWaits(uri);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFileInfo::exists(dir));

        if (killed) {
            // A minute later.
            QVERIFY(lockDatabase(QStringLiteral("UPDATE lock SET valid_to = '%1' WHERE type = 0 AND path LIKE '%2'")
                                     .arg(validToIn(-600), normalizePath(dir) + QStringLiteral(".%.tmp"))));
        } else {
            QVERIFY(dropThird());
            resume.dismiss();
            QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
            QVERIFY2(other.waitForFinished(kTimeoutMs) && other.exitStatus() == QProcess::NormalExit
                         && other.exitCode() == 0,
                     qPrintable(said + QString::fromUtf8(other.readAll() + testenv::readBytes(errors))));
        }
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();

        launchRunsThePutBackCopy(uri, dir);
        if (QTest::currentTestFailed())
            return;
        // The new copy, not the one it replaced.
        QCOMPARE(testenv::readBytes(dir + QStringLiteral("/data/readme.txt")), QByteArray("app"));
    }

    // A launch never waits for another launcher process's clean-up of the
    // store, which may take minutes: the product starts at once, and the
    // store stays marked for the next clean-up, also after the other one
    // has ended.
    void launchDoesNotWaitForAnotherCleanUp_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addRow("install and run") << false;
        QTest::addRow("run, store marked") << true;
    }

    void launchDoesNotWaitForAnotherCleanUp()
    {
        QFETCH(bool, installed);
        const QUrl url = publish(*server);
        if (installed) {
            QVERIFY(installFirst(url));
            QFile::remove(recordPath());
            Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("true"));
        } else {
            Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("false"));
        }

        // The other process's clean-up holds the store where it is about to
        // remove temporary files.
        LockHelperProcess other;
        QCOMPARE(other.call(QStringLiteral("clean\tOdstraňovanie dočasných súborov...")), QStringLiteral("paused"));

        {
            Launch launch;
            QVERIFY(launch.offer({url.toString()}));
            QCOMPARE(launch.candidates.size(), 1);
            QVERIFY(launch.answer(launch.candidates.first(),
                                  installed ? LaunchController::Run : LaunchController::InstallAndRun));
            QCOMPARE(launch.settledEvents(), QStringList({"confirmationRequired", "launched", "finished 0"}));
            QCOMPARE(launch.finished().appCode, 7);
        }
        QVERIFY(QFile::exists(recordPath()));
        QVERIFY2(!log->containing(QStringLiteral("the clean-up is left to the next one")).isEmpty(),
                 qPrintable(log->warnings().join('\n')));
        QVERIFY(QVariant(Database::connection()->getSettingsValue(QStringLiteral("dirty"))).toBool());

        // The other clean-up ends; the mark stays for the next one.
        QCOMPARE(other.call(QStringLiteral("resume")), QStringLiteral("cleaned true"));
        QVERIFY(other.quit());
        QVERIFY(QVariant(Database::connection()->getSettingsValue(QStringLiteral("dirty"))).toBool());
        QVERIFY(InstallationManager::instance()->clean([](bool, QString, int) {}));
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
    }

    // The answers of the confirmation, each ending the launch once, and the
    // answer that is remembered for the next launch.
    void answers_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<LaunchController::ConfirmationResponse>("response");
        QTest::addColumn<LaunchController::AutoConfirmation>("remember");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<LaunchController::AutoConfirmation>("remembered");
        QTest::addColumn<bool>("ran");

        const QStringList ranEvents{"confirmationRequired", "launched", "finished 0"};
        const QStringList cancelled{"confirmationRequired", "finished 63"};
        QTest::addRow("install and run, remembered")
            << false << LaunchController::InstallAndRun << LaunchController::Remember << ranEvents
            << LaunchController::Remember << true;
        QTest::addRow("run, remembered offline")
            << true << LaunchController::Run << LaunchController::RememberOffline << ranEvents
            << LaunchController::RememberOffline << true;
        QTest::addRow("run offline, not remembered")
            << true << LaunchController::RunOffline << LaunchController::None << ranEvents
            << LaunchController::None << true;
        QTest::addRow("cancel") << true << LaunchController::Cancel << LaunchController::Remember << cancelled
                                << LaunchController::None << false;
        // An answer that cannot be carried out still ends the launch once.
        QTest::addRow("run, nothing installed")
            << false << LaunchController::Run << LaunchController::None
            << QStringList({"confirmationRequired", "finished 62"}) << LaunchController::None << false;
    }

    void answers()
    {
        QFETCH(bool, installed);
        QFETCH(LaunchController::ConfirmationResponse, response);
        QFETCH(LaunchController::AutoConfirmation, remember);
        QFETCH(QStringList, events);
        QFETCH(LaunchController::AutoConfirmation, remembered);
        QFETCH(bool, ran);

        const QUrl url = publish(*server);
        if (installed) {
            QVERIFY(installFirst(url));
            QFile::remove(recordPath());
        }
        {
            Launch launch;
            QVERIFY(launch.offer({url.toString()}));
            QCOMPARE(launch.candidates.size(), 1);
            QVERIFY(launch.answer(launch.candidates.first(), response, remember));
            QCOMPARE(launch.settledEvents(), events);
        }
        QCOMPARE(QFile::exists(recordPath()), ran);

        Launch next;
        QVERIFY(next.offer({url.toString()}));
        QCOMPARE(next.candidates.size(), 1);
        QCOMPARE(next.candidates.first().getAutoConfirmation(), remembered);
    }

    // An answer that the user asked to be remembered but that the settings
    // file refuses (here a file that cannot be written) is reported, with
    // what the user is told, and the product starts all the same. An answer
    // not to be remembered is not reported.
    void choiceThatCannotBeKeptIsTold_data()
    {
        QTest::addColumn<LaunchController::AutoConfirmation>("remember");
        QTest::addColumn<QStringList>("events");
        const QStringList ran{"confirmationRequired", "launched", "finished 0"};
        QTest::addRow("remembered") << LaunchController::Remember
                                    << QStringList{"confirmationRequired", "choiceNotKept", "launched", "finished 0"};
        QTest::addRow("remembered offline")
            << LaunchController::RememberOffline
            << QStringList{"confirmationRequired", "choiceNotKept", "launched", "finished 0"};
        QTest::addRow("not to be remembered") << LaunchController::None << ran;
    }

    void choiceThatCannotBeKeptIsTold()
    {
        QFETCH(LaunchController::AutoConfirmation, remember);
        QFETCH(QStringList, events);
        if (geteuid() == 0)
            QSKIP("root writes to read-only files; run as a normal user");
        const QUrl url = publish(*server);
        QVERIFY(installFirst(url));
        QFile::remove(recordPath());
        const QString file = DataFolder::user() + QStringLiteral("/database.sqlite");
        const QFileDevice::Permissions permissions = QFile::permissions(file);
        auto restore = qScopeGuard([&] { QFile::setPermissions(file, permissions); });

        // Made read-only before the launch's thread opens its connection:
        // one opened before keeps writing through its open file.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        Launch launch;
        QVERIFY(launch.offer({url.toString()}));
        QCOMPARE(launch.candidates.size(), 1);
        QVERIFY(launch.answer(launch.candidates.first(), LaunchController::Run, remember));
        QCOMPARE(launch.settledEvents(), events);
        QVERIFY(QFile::exists(recordPath()));
        if (remember == LaunchController::None)
            return;
        QCOMPARE(launch.notKept.size(), 1);
        QCOMPARE(launch.notKept.first().text,
                 QStringLiteral("Voľbu sa nepodarilo uložiť do súboru \"%1\".").arg(QDir::toNativeSeparators(file)));
        QVERIFY2(!log->containing(QStringLiteral("SQL Error:Could not save confirmation: ")).isEmpty(),
                 qPrintable(log->warnings().join(QLatin1Char('\n'))));

        // Nothing was remembered: the next launch asks again.
        QVERIFY(QFile::setPermissions(file, permissions));
        restore.dismiss();
        Launch next;
        QVERIFY(next.offer({url.toString()}));
        QCOMPARE(next.candidates.first().getAutoConfirmation(), LaunchController::None);
    }

    // A remembered answer belongs to the list of offered products: it is
    // copied into every candidate of that product, and a launch that offers
    // another list finds nothing.
    void rememberedAnswerIsKeyedByTheOfferedProducts()
    {
        const QUrl url = publish(*server);
        QVERIFY(installFirst(url));
        {
            Launch twice;
            QVERIFY(twice.offer({url.toString(), url.toString()}));
            QCOMPARE(twice.candidates.size(), 2);
            QCOMPARE(twice.candidates.at(1).getIndex(), 1);
            QVERIFY(twice.answer(twice.candidates.at(1), LaunchController::Run, LaunchController::Remember));
            QCOMPARE(twice.settledEvents(), QStringList({"confirmationRequired", "launched", "finished 0"}));
        }
        Launch again;
        QVERIFY(again.offer({url.toString(), url.toString()}));
        QCOMPARE(again.candidates.size(), 2);
        QCOMPARE(again.candidates.at(0).getAutoConfirmation(), LaunchController::Remember);
        QCOMPARE(again.candidates.at(1).getAutoConfirmation(), LaunchController::Remember);

        Launch single;
        QVERIFY(single.offer({url.toString()}));
        QCOMPARE(single.candidates.first().getAutoConfirmation(), LaunchController::None);
    }

    // The end of a started product, as its process reports it.
    void productEnds_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("devMessage");

        QTest::addRow("crash") << "bin/app" << "crash"
                               << QStringList({"confirmationRequired", "launched", "finished 61"})
                               << "The process terminated unexpectedly";
        QTest::addRow("missing program") << "bin/missing" << "exit"
                                         << QStringList({"confirmationRequired", "finished 62"}) << "bin/missing";
    }

    void productEnds()
    {
        QFETCH(QString, program);
        QFETCH(QString, mode);
        QFETCH(QStringList, events);
        QFETCH(QString, devMessage);

        qputenv("FAKE_PRODUCT_MODE", mode.toLocal8Bit());
        const QUrl url = publish(*server, program);
        Launch launch;
        QVERIFY(launch.offer({url.toString()}, forwarded()));
        QVERIFY(launch.answer(launch.candidates.value(0), LaunchController::InstallAndRun));
        QCOMPARE(launch.settledEvents(), events);
        QCOMPARE(launch.finished().appCode, 0);
        QVERIFY2(launch.finished().devMessage.contains(devMessage), qPrintable(launch.finished().devMessage));
        QVERIFY2(!launch.finished().devMessage.contains(kToken), qPrintable(launch.finished().devMessage));
    }

    // The worker's end takes the process launcher with it, and with it the
    // process object, which ends a product that still runs.
    void processEndsWithTheController()
    {
        qputenv("FAKE_PRODUCT_MODE", "wait");
        const QUrl url = publish(*server);
        Launch launch;
        QVERIFY(launch.offer({url.toString()}, forwarded()));
        launch.controller->confirm(launch.candidates.value(0), LaunchController::InstallAndRun,
                                   LaunchController::None);
        QVERIFY(QTest::qWaitFor([&] { return launch.events.contains(QStringLiteral("launched")); }, kTimeoutMs));
        QVERIFY(QTest::qWaitFor([] { return productRecord().contains(QStringLiteral("pid")); }, kTimeoutMs));
        const qint64 pid = productRecord().value(QStringLiteral("pid")).toInteger();
        QVERIFY(pid > 0);
        const QString proc = QStringLiteral("/proc/%1").arg(pid);
        QVERIFY(QFileInfo::exists(proc));

        launch.controller.reset();
        const bool ended = !QFileInfo::exists(proc);
        if (!ended)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        QVERIFY2(ended, "the product outlived its launch controller");
        QCOMPARE(launch.events, QStringList({"confirmationRequired", "launched"}));
    }

    // A descriptor that does not verify is offered with the reason and
    // without chains; nothing is downloaded and nothing can run.
    void badSignature_data()
    {
        QTest::addColumn<LaunchController::ConfirmationResponse>("response");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("title");
        QTest::addRow("install and run") << LaunchController::InstallAndRun
                                         << QStringList({"confirmationRequired", "finished 62"})
                                         << QStringLiteral("Nepodarilo sa spustiť aplikáciu.");
        QTest::addRow("cancel") << LaunchController::Cancel << QStringList({"confirmationRequired", "finished 63"})
                                << QString();
    }

    void badSignature()
    {
        QFETCH(LaunchController::ConfirmationResponse, response);
        QFETCH(QStringList, events);
        QFETCH(QString, title);

        const QUrl url = publish(*server, QStringLiteral("bin/app"), true);
        Launch launch;
        QVERIFY(launch.offer({url.toString()}));
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        QVERIFY(!info.isOnlineAvailable());
        QVERIFY(!info.isOfflineAvailable());
        QVERIFY(info.getProducts().isEmpty());
        QVERIFY2(info.getUserMessage().text.startsWith(
                     QStringLiteral("Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.\nDôvod: ")),
                 qPrintable(info.getUserMessage().text));

        QVERIFY(launch.answer(info, response));
        QCOMPARE(launch.settledEvents(), events);
        QCOMPARE(launch.finished().title, title);
        QCOMPARE(downloads(kAppId), 0);
        QVERIFY(!QFile::exists(recordPath()));
    }

    // A launch that has nothing to run ends with the headline and, below
    // it, why: as a remembered answer ends it without the user seeing the
    // offer, the error dialog is where the reason is read.
    void failedLaunchNamesTheReason_data()
    {
        QTest::addColumn<QString>("kind");
        // The text of the outermost failure and, on the last line, the reason.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::addRow("refused publisher")
            << "publisher" << "je poškodený."
            << QStringLiteral("Vydavateľ \"%1\" nemá dovolené vydať tento produkt.")
                   .arg(testpki::commonName(QStringLiteral("signer-constrained")));
        QTest::addRow("broken signature") << "signature" << "je poškodený."
                                          << QStringLiteral("Podpis súboru nie je platný.");
        // %1: the descriptor's URL.
        QTest::addRow("descriptor not found") << "missing" << QStringLiteral("Nepodarilo sa otvoriť súbor \"%1\".")
                                              << QStringLiteral("Súbor sa na serveri nenašiel (HTTP 404).");
    }

    void failedLaunchNamesTheReason()
    {
        QFETCH(QString, kind);
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        QUrl url = server->url(kNowhere);
        if (kind == QLatin1String("publisher"))
            url = publishAs(QStringLiteral("signer-constrained"), QStringLiteral("com.other.tool"), QStringLiteral("1.0"));
        else if (kind == QLatin1String("signature"))
            url = publish(*server, QStringLiteral("bin/app"), true);

        Launch launch;
        QVERIFY(launch.offer({url.toString()}));
        QCOMPARE(launch.candidates.size(), 1);
        QVERIFY(launch.answer(launch.candidates.first(), LaunchController::InstallAndRun));
        QCOMPARE(launch.finished().code, UnknownError);
        QCOMPARE(launch.finished().title, QStringLiteral("Nepodarilo sa spustiť aplikáciu."));
        const QString shown = launch.finished().message.text;
        QVERIFY2(shown.startsWith(QStringLiteral("Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.\n"
                                                 "Dôvod: ")),
                 qPrintable(shown));
        QVERIFY2(shown.contains(failure.contains(QLatin1String("%1")) ? failure.arg(url.toString()) : failure),
                 qPrintable(shown));
        QVERIFY2(shown.endsWith(QLatin1Char('\n') + reason), qPrintable(shown));
        // The same reason as the offer showed it.
        QCOMPARE(launch.candidates.first().getUserMessage().text, shown);
        QVERIFY2(launch.finished().devMessage.contains(QStringLiteral("Caused by: ")),
                 qPrintable(launch.finished().devMessage));
        QVERIFY(!QFile::exists(recordPath()));
    }

    // Another publisher's copy of an id is never run for the real product:
    // not offered to run, not run by a remembered choice, and not replaced.
    void otherPublishersCopyIsNotRun()
    {
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");
        const QUrl other = publishAs(QStringLiteral("other-publisher"), id, QStringLiteral("1.0"));
        {
            Launch launch;
            QVERIFY(launch.offer({other.toString()}));
            QVERIFY(launch.answer(launch.candidates.value(0), LaunchController::InstallAndRun,
                                  LaunchController::Remember));
            QCOMPARE(launch.finished().code, Success);
        }
        const QString otherDir = QFileInfo(versionDir(id)).absoluteFilePath();
        QCOMPARE(ranIn(), otherDir);
        QFile::remove(recordPath());

        const QUrl real = publishAs(QStringLiteral("signer"), id, QStringLiteral("1.0"));
        const QString refused =
            QStringLiteral("Produkt \"%1\" od vydavateľa \"Torvi, a.s.\" sa nedá nainštalovať, lebo v počítači je "
                           "nainštalovaný produkt s tým istým identifikátorom od vydavateľa \"Iny vydavatel s.r.o.\".\n"
                           "Ak ho chcete nahradiť, najprv ho odinštalujte v nastaveniach aplikácie Movanta 2 v časti "
                           "Nastavenie produktov.")
                .arg(id);
        for (const LaunchController::ConfirmationResponse response :
             {LaunchController::Run, LaunchController::InstallAndRun}) {
            Launch launch;
            QVERIFY(launch.offer({real.toString()}));
            QCOMPARE(launch.candidates.size(), 1);
            const LaunchInfo info = launch.candidates.first();
            QVERIFY(!info.isInstalledUpToDate());
            QVERIFY(!info.isOnlineAvailable());
            QVERIFY(!info.isOfflineAvailable());
            QCOMPARE(info.getUserMessage().text, refused);
            QVERIFY(launch.answer(info, response));
            QCOMPARE(launch.finished().code, UnknownError);
            QVERIFY(!QFile::exists(recordPath()));
        }
        QCOMPARE(server->requests(QStringLiteral("/signer/%1/1.0/app.zip").arg(id)).size(), 0);
        QCOMPARE(testenv::readBytes(otherDir + QStringLiteral("/data/readme.txt")), QByteArray("app"));
    }

    // The local product address runs the version of the signer the id
    // belongs to, whatever another signer publishes for the id.
    void localAddressRunsTheOwnersProduct()
    {
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");
        const QUrl real = publishAs(QStringLiteral("signer"), id, QStringLiteral("1.0"));
        QVERIFY(installFirst(real));
        const QString realDir = QFileInfo(versionDir(id)).absoluteFilePath();

        const QUrl other = publishAs(QStringLiteral("other-publisher"), id, QStringLiteral("99"));
        {
            Launch launch;
            QVERIFY(launch.offer({other.toString()}));
            QVERIFY(!launch.candidates.value(0).isOnlineAvailable());
            QVERIFY(launch.answer(launch.candidates.value(0), LaunchController::InstallAndRun));
            QCOMPARE(launch.finished().code, UnknownError);
        }
        QVERIFY(!QFileInfo::exists(InstallationManager::instance()->getProductVersionDir(id, QVersionNumber(99))));
        QFile::remove(recordPath());

        const QString local = makeProductUrl(id, QVersionNumber(), QString()).toString();
        Launch launch;
        QVERIFY(launch.offer({local}));
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        QVERIFY(info.isInstalledUpToDate());
        QCOMPARE(info.getProducts().value(0).getVersion(), QVersionNumber(1, 0));
        QCOMPARE(info.getProducts().value(0).getVendor(), QStringLiteral("Torvi, a.s."));
        QVERIFY(launch.answer(info, LaunchController::Run));
        QCOMPARE(launch.finished().code, Success);
        QCOMPARE(ranIn(), realDir);
    }

    // A launch by the product's id after the HTTP cache has lost the
    // product's descriptor (a repaired database, a deleted row) asks where
    // the installed copy came from, as a launch of that address would: the
    // copy is current and the remembered choice answers and stays. With the
    // server gone the copy runs offline; a copy that recorded no source
    // runs offline without asking anyone. No requirement counts as unmet.
    void localAddressAfterTheCacheLostTheProduct_data()
    {
        QTest::addColumn<QString>("server"); // "up", "down", or "up" with a copy that recorded no source
        QTest::addRow("server up") << "up";
        QTest::addRow("server down") << "down";
        QTest::addRow("no source recorded") << "no source";
    }

    void localAddressAfterTheCacheLostTheProduct()
    {
        QFETCH(QString, server);
        const QUrl url = publish(*this->server);
        {
            Launch launch;
            QVERIFY(launch.offer({url.toString()}));
            QVERIFY(launch.answer(launch.candidates.value(0), LaunchController::InstallAndRun,
                                  LaunchController::Remember));
            QCOMPARE(launch.finished().code, Success);
        }
        QFile::remove(recordPath());
        const QString copy = versionDir(kAppId) + QLatin1Char('/') + kAppId + QStringLiteral(".xml");
        if (server == QLatin1String("no source")) {
            QString xml = QString::fromUtf8(testenv::readBytes(copy));
            xml.remove(QRegularExpression(QStringLiteral(" source=\"[^\"]*\"")));
            QVERIFY(testenv::writeFile(copy, xml.toUtf8()));
        }
        {
            QSqlQuery query(*Database::connection());
            QVERIFY(Database::connection()->run(query, QStringLiteral("DELETE FROM http_cache")));
        }
        if (server == QLatin1String("down"))
            this->server.reset();
        const qsizetype asked = this->server ? this->server->requests(descriptorPath(kAppId)).size() : 0;
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        log->clear();

        const QString local = makeProductUrl(kAppId, QVersionNumber(), QString()).toString();
        {
            Launch launch;
            QVERIFY(launch.offer({local}));
            QCOMPARE(launch.candidates.size(), 1);
            const LaunchInfo info = launch.candidates.first();
            const QString message = info.getUserMessage().text;
            QCOMPARE(log->containing(QStringLiteral("Missing product")), QStringList());
            QVERIFY2(!message.contains(QStringLiteral("systémové požiadavky")), qPrintable(message));
            QVERIFY(info.isOfflineAvailable());
            QCOMPARE(info.getAutoConfirmation(), LaunchController::Remember);
            QCOMPARE(info.getProducts().value(0).getId(), kAppId);
            if (server == QLatin1String("up")) {
                QCOMPARE(message, QString());
                QVERIFY(info.isOnlineAvailable());
                QVERIFY(info.isInstalledUpToDate());
                QCOMPARE(this->server->requests(descriptorPath(kAppId)).size(), asked + 1);
                // As the remembered choice answers it.
                QVERIFY(launch.answer(info, LaunchController::Run, LaunchController::Remember));
            } else {
                QVERIFY(!info.isOnlineAvailable());
                QVERIFY(!info.isInstalledUpToDate());
                if (server == QLatin1String("down"))
                    QVERIFY2(message.startsWith(
                                 QStringLiteral("Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.")),
                             qPrintable(message));
                else
                    QCOMPARE(message, QString());
                if (this->server)
                    QCOMPARE(this->server->requests(descriptorPath(kAppId)).size(), asked);
                QVERIFY(launch.answer(info, LaunchController::RunOffline));
            }
            QCOMPARE(launch.finished().code, Success);
        }
        QCOMPARE(ranIn().split(QDir::listSeparator()).value(0), QFileInfo(versionDir(kAppId)).absoluteFilePath());
        QCOMPARE(recordedArguments().value(0), server == QLatin1String("up") ? QStringLiteral("false")
                                                                              : QStringLiteral("true"));
        if (server != QLatin1String("up"))
            return;
        // The installed copy names where it came from.
        QVERIFY2(testenv::readBytes(copy).contains(" source=\"" + url.toString().toUtf8() + "\""),
                 testenv::readBytes(copy).constData());
        // The cache has the descriptor again, and the choice is still there.
        QCOMPARE(OzloManager::instance()->getProductWebUrlsById(kAppId, QVersionNumber()), QList<QUrl>({url}));
        Launch next;
        QVERIFY(next.offer({local}));
        QCOMPARE(next.candidates.value(0).getAutoConfirmation(), LaunchController::Remember);
        QVERIFY(next.candidates.value(0).isInstalledUpToDate());
    }

    // A descriptor reached through a redirect: its archive, named by a
    // relative address, comes from where the descriptor came from (only
    // that folder has it). The installed copy and the HTTP cache keep the
    // new address after a permanent redirect and the one asked for after a
    // temporary one: once the old address answers 404, a launch by the id
    // finds the product current after a permanent redirect, and after a
    // temporary one tells of the failed update check and offers the copy.
    // The launch by the id asks the address that the copy recorded first,
    // and after a permanent redirect never the old one, wherever the cache
    // lists it.
    void redirectedDescriptor_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<QString>("oldPath");
        const QString after = QStringLiteral("/old/product.xml");
        for (const int status : {301, 308})
            QTest::addRow("%d", status) << status << true << after;
        for (const int status : {302, 303, 307})
            QTest::addRow("%d", status) << status << false << after;
        // The cache lists this old address before the new one.
        const QString before = QStringLiteral("/a-old/product.xml");
        for (const int status : {301, 308})
            QTest::addRow("%d, old address listed first", status) << status << true << before;
        QTest::addRow("302, old address listed first") << 302 << false << before;
    }

    void redirectedDescriptor()
    {
        QFETCH(int, status);
        QFETCH(bool, permanent);
        QFETCH(QString, oldPath);
        const QString id = QStringLiteral("sk.torvi.ctl.moved");
        {
            // Earlier rows' servers listened on other ports.
            QSqlQuery query(*Database::connection());
            QVERIFY(Database::connection()->run(query, QStringLiteral("DELETE FROM http_cache")));
        }
        const QByteArray zip = installtest::zipBytes(appFiles());
        server->route(QStringLiteral("/moved/1.0/app.zip"), HttpServer::ok(zip));
        QString error;
        const QByteArray xml = installtest::signedProduct(
            id, QStringLiteral("1.0"), {{QStringLiteral("1.0/app.zip"), installtest::sha256Text(zip)}}, {},
            "<Actions><Action><Id>run</Id><Name>Run</Name><Path>bin/app</Path></Action></Actions>", &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        const QUrl old = server->url(oldPath);
        const QUrl moved = server->url(QStringLiteral("/moved/product.xml"));
        server->route(moved.path(), HttpServer::ok(xml, "application/xml"));
        server->route(old.path(), HttpServer::redirect(status, moved.toEncoded()));
        {
            Launch launch;
            QVERIFY(launch.offer({old.toString()}));
            QCOMPARE(launch.candidates.size(), 1);
            QVERIFY(launch.answer(launch.candidates.first(), LaunchController::InstallAndRun));
            QVERIFY2(launch.finished().code == Success, qPrintable(launch.finished().devMessage));
        }
        QCOMPARE(server->requests(QStringLiteral("/moved/1.0/app.zip")).size(), 1);
        QCOMPARE(server->requests(QStringLiteral("/old/1.0/app.zip")).size(), 0);

        const QUrl address = permanent ? moved : old;
        const QString copy = InstallationManager::instance()->getProductVersionDir(id, QVersionNumber(1, 0))
            + QLatin1Char('/') + id + QStringLiteral(".xml");
        QVERIFY2(testenv::readBytes(copy).contains(" source=\"" + address.toEncoded() + "\""),
                 testenv::readBytes(copy).constData());
        // The cache lists the descriptor under its address (and, after a
        // permanent redirect, under the old one too, for launches of it).
        QList<QUrl> listed = OzloManager::instance()->getProductWebUrlsById(id, QVersionNumber());
        std::sort(listed.begin(), listed.end());
        QList<QUrl> expected = permanent ? QList<QUrl>({moved, old}) : QList<QUrl>({old});
        std::sort(expected.begin(), expected.end());
        QCOMPARE(listed, expected);

        // The old address goes away.
        HttpServer::Response gone = HttpServer::ok("gone");
        gone.status = 404;
        server->route(old.path(), gone);
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        QFile::remove(recordPath());
        server->clearRequests();
        Launch launch;
        QVERIFY(launch.offer({makeProductUrl(id, QVersionNumber(), QString()).toString()}));
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        QVERIFY(info.isOfflineAvailable());
        // The descriptor addresses asked, in their order.
        QStringList asked;
        for (const HttpServer::Request& request : server->requests()) {
            if (request.path.endsWith("/product.xml"))
                asked.append(QString::fromLatin1(request.path));
        }
        QCOMPARE(asked.value(0), address.path());
        if (permanent)
            QCOMPARE(asked, QStringList{moved.path()});
        if (permanent) {
            QCOMPARE(info.getUserMessage().text, QString());
            QVERIFY(info.isOnlineAvailable());
            QVERIFY(info.isInstalledUpToDate());
            QVERIFY(launch.answer(info, LaunchController::Run));
        } else {
            QVERIFY2(info.getUserMessage().text.startsWith(
                         QStringLiteral("Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.")),
                     qPrintable(info.getUserMessage().text));
            QVERIFY(!info.isOnlineAvailable());
            QVERIFY(launch.answer(info, LaunchController::RunOffline));
        }
        QVERIFY2(launch.finished().code == Success, qPrintable(launch.finished().devMessage));
        QVERIFY(QFile::exists(recordPath()));
    }

    // Copies installed before publishers were recorded are their
    // publisher's when the stored online descriptors say so: they run as
    // installed, offline too, and are not downloaded again, so a failing
    // archive server changes nothing.
    void unrecordedCopiesAreRecovered_data()
    {
        QTest::addColumn<QString>("server"); // "up", "down" or "503" (archives fail)
        QTest::addRow("server up") << "up";
        QTest::addRow("server down, run offline") << "down";
        QTest::addRow("archives answer 503") << "503";
    }

    void unrecordedCopiesAreRecovered()
    {
        QFETCH(QString, server);
        const QUrl url = publish(*this->server);
        QVERIFY(installFirst(url));
        for (const QString& id : {kAppId, kLibId})
            QVERIFY(forgetPublisher(id));
        QFile::remove(recordPath());
        if (server == QLatin1String("down"))
            this->server.reset();
        if (server == QLatin1String("503")) {
            HttpServer::Response failing;
            failing.status = 503;
            for (const QString& id : {kAppId, kLibId})
                this->server->route(archivePath(id), failing);
        }

        Launch launch;
        QVERIFY(launch.offer({url.toString()}));
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        QVERIFY(info.isOfflineAvailable());
        QCOMPARE(info.isInstalledUpToDate(), server != QLatin1String("down"));
        QVERIFY(launch.answer(info, server == QLatin1String("down") ? LaunchController::RunOffline
                                                                    : LaunchController::Run));
        QCOMPARE(launch.finished().code, Success);
        QCOMPARE(ranIn(), QFileInfo(versionDir(kAppId)).absoluteFilePath() + QDir::listSeparator()
                              + QFileInfo(versionDir(kLibId)).absoluteFilePath());
        if (this->server) {
            QCOMPARE(downloads(kAppId), 1);
            QCOMPARE(downloads(kLibId), 1);
        }
    }

    // A renewed certificate (the same publisher, another certificate) goes
    // on with the product: a newer version installs, the same version
    // re-signed is the installed copy, the remembered choice holds, and the
    // installed version runs offline for the renewed descriptor.
    void renewedCertificateContinuesTheProduct_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addRow("new version") << "1.1";
        QTest::addRow("same version re-signed") << "1.0";
    }

    void renewedCertificateContinuesTheProduct()
    {
        QFETCH(QString, version);
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");
        {
            Launch launch;
            QVERIFY(launch.offer({publishAs(QStringLiteral("signer"), id, QStringLiteral("1.0")).toString()}));
            QVERIFY(launch.answer(launch.candidates.value(0), LaunchController::InstallAndRun,
                                  LaunchController::Remember));
            QCOMPARE(launch.finished().code, Success);
        }
        QFile::remove(recordPath());

        const QUrl renewed = publishAs(QStringLiteral("signer-anyeku"), id, version);
        const QString dir = QFileInfo(InstallationManager::instance()->getProductVersionDir(
                                          id, QVersionNumber::fromString(version)))
                                .absoluteFilePath();
        {
            Launch launch;
            QVERIFY(launch.offer({renewed.toString()}));
            QCOMPARE(launch.candidates.size(), 1);
            const LaunchInfo info = launch.candidates.first();
            QCOMPARE(info.getUserMessage().text, QString());
            QVERIFY(info.isOnlineAvailable());
            QVERIFY(info.isOfflineAvailable());
            QCOMPARE(info.isInstalledUpToDate(), version == QLatin1String("1.0"));
            QCOMPARE(info.getAutoConfirmation(), LaunchController::Remember);
            QVERIFY(launch.answer(info, LaunchController::InstallAndRun, LaunchController::Remember));
            QCOMPARE(launch.finished().code, Success);
        }
        QCOMPARE(ranIn(), dir);
        QCOMPARE(server->requests(QStringLiteral("/signer-anyeku/%1/%2/app.zip").arg(id, version)).size(),
                 version == QLatin1String("1.0") ? 0 : 1);

        server.reset();
        QFile::remove(recordPath());
        Launch offline;
        QVERIFY(offline.offer({renewed.toString()}));
        QCOMPARE(offline.candidates.size(), 1);
        QVERIFY(offline.candidates.first().isOfflineAvailable());
        QVERIFY(offline.answer(offline.candidates.first(), LaunchController::RunOffline));
        QCOMPARE(offline.finished().code, Success);
        QCOMPARE(ranIn(), dir);
    }

    // A remembered choice belongs to the product id and its publisher: once
    // the id has changed hands, the old desktop entry's address asks again.
    void rememberedChoiceAfterTheIdChangedHands()
    {
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");
        const QString local = makeProductUrl(id, QVersionNumber(), QString()).toString();
        {
            Launch launch;
            QVERIFY(launch.offer({publishAs(QStringLiteral("signer"), id, QStringLiteral("1.0")).toString()}));
            QVERIFY(launch.answer(launch.candidates.value(0), LaunchController::InstallAndRun,
                                  LaunchController::Remember));
            QCOMPARE(launch.finished().code, Success);
        }
        {
            Launch launch;
            QVERIFY(launch.offer({local}));
            QCOMPARE(launch.candidates.value(0).getAutoConfirmation(), LaunchController::Remember);
        }
        // The cached copies hold their directories in use.
        InstallationManager::instance()->resetCache();
        QVERIFY(InstallationManager::instance()
                    ->uninstallProductByIdAndVersion(id, QVersionNumber(1, 0), [](bool, QString, int) {})
                    .value());
        {
            // Offered twice, so that its answer is not kept under the
            // single product's key.
            const QString other = publishAs(QStringLiteral("other-publisher"), id, QStringLiteral("1.0")).toString();
            Launch launch;
            QVERIFY(launch.offer({other, other}));
            QVERIFY(launch.answer(launch.candidates.value(0), LaunchController::InstallAndRun));
            QCOMPARE(launch.finished().code, Success);
        }
        QFile::remove(recordPath());

        Launch launch;
        QVERIFY(launch.offer({local}));
        QCOMPARE(launch.candidates.size(), 1);
        QCOMPARE(launch.candidates.first().getProducts().value(0).getVendor(), QStringLiteral("Iny vydavatel s.r.o."));
        QCOMPARE(launch.candidates.first().getAutoConfirmation(), LaunchController::None);
    }

    // A dependency that the installed product names by id is the one of the
    // publisher it was installed from: after the library's id has changed
    // hands, the product does not run offline with the other publisher's.
    void dependencyByIdAfterItChangedHands()
    {
        const QUrl lib = publishAs(QStringLiteral("signer"), kLibId, QStringLiteral("1.0"));
        const QByteArray dependencies =
            "<Dependencies><Dependency>" + lib.toString().toUtf8() + "</Dependency></Dependencies>";
        const QUrl app = publishAs(QStringLiteral("signer"), kAppId, QStringLiteral("1.0"), {}, dependencies);
        QVERIFY(installFirst(app));
        InstallationManager::instance()->resetCache();
        QVERIFY(InstallationManager::instance()
                    ->uninstallProductByIdAndVersion(kLibId, QVersionNumber(1, 0), [](bool, QString, int) {})
                    .value());
        QVERIFY(installFirst(publishAs(QStringLiteral("other-publisher"), kLibId, QStringLiteral("1.0"))));
        QFile::remove(recordPath());

        for (const QString& uri : {app.toString(), makeProductUrl(kAppId, QVersionNumber(), QString()).toString()}) {
            server.reset();
            Launch launch;
            QVERIFY(launch.offer({uri}));
            QCOMPARE(launch.candidates.size(), 1);
            const LaunchInfo info = launch.candidates.first();
            QVERIFY2(!info.isOfflineAvailable(), qPrintable(uri));
            QVERIFY(launch.answer(info, LaunchController::RunOffline));
            QCOMPARE(launch.finished().code, UnknownError);
            QVERIFY(!QFile::exists(recordPath()));
        }
    }

    // A pre-registered runtime may be named outside the signed part: the
    // registration is the user's own trust.
    void registeredRuntimeOutsideTheSignedPart()
    {
        const QString runtime = QStringLiteral("sk.torvi.ctl.runtime");
        const QString dir = testenv::root() + QStringLiteral("/registered/") + runtime;
        testpki::Descriptor descriptor;
        descriptor.information = repotest::information(runtime, QStringLiteral("3.0"));
        const QString file = dir + QLatin1Char('/') + runtime + QStringLiteral(".xml");
        QVERIFY(repotest::writeFile(file, descriptor.toXml()));
        platform::RegistryKey key(platform::RegistryKey::CurrentUser,
                                  QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products\\") + runtime,
                                  platform::RegistryKey::View32);
        QVERIFY(key.setValue(QStringLiteral("Default"), file));
        const auto unregister = qScopeGuard([&] { key.removeKey(); });
        InstallationManager::instance()->resetCache();

        const QByteArray dependencies = "<Dependencies><Dependency>"
            + makeProductUrl(runtime, QVersionNumber(), QString()).toString().toUtf8()
            + "</Dependency></Dependencies>";
        const QUrl app = publishAs(QStringLiteral("signer"), kAppId, QStringLiteral("1.0"), dependencies);
        Launch launch;
        QVERIFY(launch.offer({app.toString()}));
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        QCOMPARE(info.getUserMessage().text, QString());
        QVERIFY(info.isOnlineAvailable());
        QCOMPARE(info.getProducts().size(), 2);
        QVERIFY(info.getProducts().at(1).isRegistered());
        QVERIFY(launch.answer(info, LaunchController::InstallAndRun));
        QCOMPARE(launch.finished().code, Success);
        QVERIFY2(ranIn().contains(QFileInfo(dir).absoluteFilePath()), qPrintable(ranIn()));
    }

    // A dependency that was a registration when the product was installed
    // is recorded as one: once the registration is gone and another
    // publisher has installed that id, the product neither runs with that
    // publisher's copy, online or offline, from its address or the local
    // one, nor is it offered.
    void registeredDependencyAfterTheRegistrationIsGone()
    {
        // An id that no earlier test's descriptor in the HTTP cache names.
        const QString lib = QStringLiteral("sk.torvi.ctl.reglib");
        const QString dir = testenv::root() + QStringLiteral("/registered/") + lib;
        testpki::Descriptor descriptor;
        descriptor.information = repotest::information(lib, QStringLiteral("1.0"));
        const QString file = dir + QLatin1Char('/') + lib + QStringLiteral(".xml");
        QVERIFY(repotest::writeFile(file, descriptor.toXml()));
        platform::RegistryKey key(platform::RegistryKey::CurrentUser,
                                  QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products\\") + lib,
                                  platform::RegistryKey::View32);
        QVERIFY(key.setValue(QStringLiteral("Default"), file));
        auto unregister = qScopeGuard([&] { key.removeKey(); });
        InstallationManager::instance()->resetCache();

        const QByteArray dependencies = "<Dependencies><Dependency>"
            + makeProductUrl(lib, QVersionNumber(), QString()).toString().toUtf8()
            + "</Dependency></Dependencies>";
        const QUrl app = publishAs(QStringLiteral("signer"), kAppId, QStringLiteral("1.0"), {}, dependencies);
        QVERIFY(installFirst(app));
        QVERIFY2(ranIn().contains(QFileInfo(dir).absoluteFilePath()), qPrintable(ranIn()));
        const QSharedPointer<OzloFile> installed =
            InstallationManager::instance()->getInstalledProductById(kAppId, QVersionNumber(1, 0)).value();
        QVERIFY(installed);
        QCOMPARE(installed->getDependencies().size(), 1);
        QVERIFY(installed->getDependencies().first().isProvidedByRegistration());

        unregister.dismiss();
        QVERIFY(key.removeKey());
        InstallationManager::instance()->resetCache();
        QVERIFY(installFirst(publishAs(QStringLiteral("other-publisher"), lib, QStringLiteral("1.0"))));
        const QString othersCopy = QFileInfo(versionDir(lib)).absoluteFilePath();
        QFile::remove(recordPath());

        // With the server up, the other publisher's descriptor of the id is
        // found online too.
        for (const bool serverUp : {true, false}) {
            if (!serverUp)
                server.reset();
            for (const QString& uri :
                 {app.toString(), makeProductUrl(kAppId, QVersionNumber(), QString()).toString()}) {
                InstallationManager::instance()->resetCache();
                Launch launch;
                QVERIFY(launch.offer({uri}));
                QCOMPARE(launch.candidates.size(), 1);
                const LaunchInfo info = launch.candidates.first();
                QVERIFY2(!info.isOfflineAvailable(), qPrintable(uri));
                QVERIFY2(!info.isOnlineAvailable(), qPrintable(uri));
                QVERIFY(launch.answer(info, LaunchController::RunOffline));
                QVERIFY(launch.finished().code != Success);
                QVERIFY2(!QFile::exists(recordPath()),
                         qPrintable(ranIn() + QStringLiteral(" ran with ") + othersCopy));
            }
        }
    }

    // A dependency named outside the signed part is taken only from the
    // signer of the descriptor that names it; another signer's product must
    // be named inside the signed part. Every product of the chain is
    // offered with its vendor.
    void dependencySigners_data()
    {
        QTest::addColumn<QString>("libSigner");
        QTest::addColumn<bool>("signedPart");
        QTest::addColumn<QString>("libVendor"); // empty: refused

        QTest::addRow("outside, same signer") << "signer" << false << "Torvi, a.s.";
        QTest::addRow("outside, renewed certificate") << "signer-anyeku" << false << "Torvi, a.s.";
        QTest::addRow("outside, other signer") << "other-publisher" << false << QString();
        QTest::addRow("inside, other signer") << "other-publisher" << true << "Iny vydavatel s.r.o.";
    }

    void dependencySigners()
    {
        QFETCH(QString, libSigner);
        QFETCH(bool, signedPart);
        QFETCH(QString, libVendor);

        const QUrl lib = publishAs(libSigner, kLibId, QStringLiteral("1.0"));
        const QByteArray dependencies =
            "<Dependencies><Dependency>" + lib.toString().toUtf8() + "</Dependency></Dependencies>";
        const QUrl app = publishAs(QStringLiteral("signer"), kAppId, QStringLiteral("1.0"),
                                   signedPart ? QByteArray() : dependencies, signedPart ? dependencies : QByteArray());

        Launch launch;
        QVERIFY(launch.offer({app.toString()}));
        QCOMPARE(launch.candidates.size(), 1);
        const LaunchInfo info = launch.candidates.first();
        if (libVendor.isEmpty()) {
            QVERIFY(!info.isOnlineAvailable());
            QVERIFY(info.getProducts().isEmpty());
            QCOMPARE(info.getUserMessage().text,
                     QStringLiteral("Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.\nDôvod: Produkt "
                                    "\"%1\" nemôže použiť produkt \"%2\" iného vydavateľa, lebo ho neuvádza vo "
                                    "svojej podpísanej časti.")
                         .arg(kAppId, kLibId));
            QVERIFY(launch.answer(info, LaunchController::InstallAndRun));
            QCOMPARE(launch.finished().code, UnknownError);
            QCOMPARE(server->requests(QStringLiteral("/%1/%2/1.0/app.zip").arg(libSigner, kLibId)).size(), 0);
            QVERIFY(!QFile::exists(recordPath()));
            return;
        }
        QVERIFY(info.isOnlineAvailable());
        QCOMPARE(info.getUserMessage().text, QString());
        QCOMPARE(info.getProducts().size(), 2);
        QCOMPARE(info.getProducts().at(0).getId(), kAppId);
        QCOMPARE(info.getProducts().at(0).getVendor(), QStringLiteral("Torvi, a.s."));
        QCOMPARE(info.getProducts().at(1).getId(), kLibId);
        QCOMPARE(info.getProducts().at(1).getVendor(), libVendor);
        QVERIFY(launch.answer(info, LaunchController::InstallAndRun));
        QCOMPARE(launch.finished().code, Success);
        QVERIFY(QFile::exists(versionDir(kLibId) + QStringLiteral("/data/readme.txt")));
        QVERIFY(QFile::exists(recordPath()));
    }

    // A URI that is no URL ends the launch at once; the launchers made for
    // the URIs before it are offered again by the next launch. A URL that
    // cannot be read as it is written is refused, not guessed into another;
    // its password is shown nowhere.
    void invalidUri_data()
    {
        QTest::addColumn<QString>("bad");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("advice");
        const QString unknown = QStringLiteral("Adresa \"%1\" nie je platná adresa aplikácie.");
        const QString unreadable = QStringLiteral("Adresu \"%1\" nie je možné prečítať tak, ako je napísaná.");
        const QString advice = QStringLiteral("Skontrolujte adresu. Znaky \"/\", \"?\" a \"#\" v mene používateľa "
                                              "alebo v hesle a znak \":\" v mene používateľa zapíšte ako %2F, %3F, "
                                              "%23 a %3A.");
        QTest::addRow("unknown scheme") << "ftp://example.org/a.xml" << "ftp://example.org/a.xml" << unknown
                                        << QString();
        QTest::addRow("unknown scheme with a password")
            << "ftp://user:s3cr3t@example.org/a.xml" << "ftp://user:***@example.org/a.xml" << unknown << QString();
        QTest::addRow("blank in the host, with a password")
            << "http://user:s3c@r3t@exa mple.org/a.xml" << "http://user:***@exa mple.org/a.xml" << unreadable
            << advice;
        QTest::addRow("/ in the password") << "https://user:s3c/r3t@example.org/a.xml"
                                           << "https://user:***@example.org/a.xml" << unreadable << advice;
        QTest::addRow("? and @ in the password") << "http://user:s3c?r@3t@example.org/a.xml"
                                                 << "http://user:***@example.org/a.xml" << unreadable << advice;
        QTest::addRow("no scheme, / in the password") << "jane_doe:s3c/r3t@example.org/a.xml"
                                                      << "jane_doe:***@example.org/a.xml" << unreadable << advice;
        QTest::addRow("no scheme, Qt's scheme") << "jane:s3c@r3t@example.org/a.xml"
                                                << "jane:***@example.org/a.xml" << unknown << QString();
        QTest::addRow("launcher's scheme, bad port") << "torvi-movanta2s://example.org:http/a.xml"
                                                     << "torvi-movanta2s://example.org:http/a.xml" << unreadable
                                                     << advice;
    }

    void invalidUri()
    {
        QFETCH(QString, bad);
        QFETCH(QString, shown);
        QFETCH(QString, text);
        QFETCH(QString, advice);
        const QUrl url = publish(*server);
        Launch launch;
        launch.controller->launch({url.toString(), bad}, {});
        QVERIFY(launch.waitForFinished());
        QCOMPARE(launch.finished().devMessage, QStringLiteral("Invalid URL: \"%1\"").arg(shown));
        QCOMPARE(launch.finished().title, QStringLiteral("Nepodarilo sa spustiť aplikáciu."));
        QCOMPARE(launch.finished().message.text, text.arg(shown));
        QCOMPARE(launch.finished().message.advice, advice);

        // Only the second launch offers candidates.
        QVERIFY(launch.offer({url.toString()}));
        QCOMPARE(launch.events, QStringList({"finished 62", "confirmationRequired"}));
        QCOMPARE(launch.candidates.size(), 2);
        QCOMPARE(launch.candidates.at(0).getIndex(), 0);
        QCOMPARE(launch.candidates.at(1).getIndex(), 1);
        QCOMPARE(launch.candidates.at(1).getUrl(), url);
    }

    // Texts written like a URL with a password that the launcher reads as
    // something of this computer: its scheme without "//" names a product
    // ("jane", not installed: no candidate), "//" without a scheme a file
    // on a network share (not found: a candidate that says why). What the
    // dialogs show of them holds no password; the end's texts neither.
    void passwordsOfLocalFormsNeverShown_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<int>("candidates");
        QTest::addRow("launcher's scheme without //")
            << "torvi-movanta2:jane:Q3secret@127.0.0.1:8000/app.xml" << "Q3secret" << 0;
        QTest::addRow("network path") << "//user:Q7pw@127.0.0.1/app.xml" << "Q7pw" << 1;
    }

    void passwordsOfLocalFormsNeverShown()
    {
        QFETCH(QString, uri);
        QFETCH(QString, secret);
        QFETCH(int, candidates);
        Launch launch;
        QVERIFY(launch.offer({uri}));
        QCOMPARE(launch.candidates.size(), candidates);
        QStringList shown;
        for (const LaunchInfo& candidate : std::as_const(launch.candidates)) {
            QVERIFY(!candidate.isOnlineAvailable() && !candidate.isOfflineAvailable());
            shown << candidate.getProductName() << candidate.getUserMessage().text
                  << candidate.getUserMessage().advice;
            for (const LaunchController::ProductInfo& product : candidate.getProducts())
                shown << product.getName() << product.getUrl().host();
        }
        QVERIFY(launch.answer(launch.candidates.value(0), LaunchController::Cancel));
        const Launch::Finished finished = launch.finished();
        shown << finished.devMessage << finished.title << finished.message.text << finished.message.advice;
        if (candidates > 0)
            QVERIFY2(shown.join(QLatin1Char('\n')).contains(QStringLiteral("//user:***@127.0.0.1/app.xml")),
                     qPrintable(shown.join(QLatin1Char('\n'))));
        QVERIFY2(!shown.join(QLatin1Char('\n')).contains(secret), qPrintable(shown.join(QLatin1Char('\n'))));
    }

    // A cancel while the installation waits for another launcher's install
    // lock ends the launch with 63; nothing is installed or run.
    void interruptWhileWaitingForInstallLock()
    {
        const QUrl url = publish(*server);
        repotest::LockHelper other;
        QVERIFY(other.call(QStringLiteral("install\t") + versionDir(kAppId)).startsWith(QLatin1String("ok")));

        Launch launch;
        QVERIFY(launch.offer({url.toString()}));
        launch.controller->confirm(launch.candidates.value(0), LaunchController::InstallAndRun,
                                   LaunchController::Remember);
        const QString waiting = QStringLiteral("Čakanie na ukončenie inej inštalácie.");
        QVERIFY(QTest::qWaitFor([&] { return launch.progressTexts.contains(waiting); }, kTimeoutMs));
        launch.controller->interrupt();
        QVERIFY(launch.waitForFinished());
        QCOMPARE(launch.settledEvents(), QStringList({"confirmationRequired", "finished 63"}));
        QCOMPARE(launch.finished().devMessage, QString());
        QVERIFY(!QFile::exists(versionDir(kAppId) + QStringLiteral("/bin/app")));
        QVERIFY(!QFile::exists(recordPath()));
        QCOMPARE(downloads(kAppId), 0);
        QVERIFY(other.quit());

        // The interrupted answer was not remembered.
        Launch next;
        QVERIFY(next.offer({url.toString()}));
        QCOMPARE(next.candidates.value(0).getAutoConfirmation(), LaunchController::None);
    }
};

MOVANTA_TEST_MAIN_CORE(TestLaunchController)
#include "tst_launchcontroller.moc"
