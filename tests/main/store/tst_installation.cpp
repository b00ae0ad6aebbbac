/*
 * Tests the product installation of InstallationManager end to end against a local HttpServer.
 * Each test publishes signed descriptors and zip archives on server routes, fetches a descriptor
 * through OzloManager, and installs it on a worker thread with install() or in separate
 * install_helper processes. The checks then cover the store's directory tree, the progress texts,
 * the server's request counts, and the user and developer messages. init() resets both managers'
 * caches and empties the product store, the applications and desktop folders and the recorded
 * requests before every test function and data row. Helpers such as forgetSigner and leaveSwap
 * reshape the store by hand, and some tests edit the lock database directly, to reach states that
 * only interrupted or older launchers leave.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QXmlStreamReader>

#include <optional>
#include <memory>
#include <unistd.h>
#include <vector>

#include "data/database.h"
#include "desktoptools.h"
#include "network/downloadmanager.h"
#include "httpserver.h"
#include "store/installationmanager.h"
#include "installtestutil.h"
#include "lockdatabase.h"
#include "data/lockmanager.h"
#include "descriptor/ozlomanager.h"
#include "platform/folderclaim.h"
#include "platform/shelllinks.h"
#include "repositorytestutil.h"
#include "testenvironment.h"
#include "warningcatcher.h"
#include "utils/urlutils.h"
#include "utils/utils.h"
#include "descriptor/xml/xmldocument.h"
#include "utils/datafolder.h"

namespace {

using DescriptorResult = Result<QSharedPointer<OzloFile>>;
using installtest::ZipEntry;

// One call of the progress callback as install() records it. A null text marks a report that
// carries only a percentage; the cancellation triggers treat these as the download's progress.
struct Report
{
    bool overall;
    QString text;
    // Passed through unchanged; the final report of a successful installation carries -2, which
    // firstInstallAndReuse checks as it stands.
    int pct;
};

// One installProduct on a worker thread of its own, as the launcher runs it.
struct Run
{
    // Stays empty when installProduct threw InterruptedException, so a Run holds either a result
    // or interrupted set, never both; ok() and userText() check that a result is present first.
    std::optional<DescriptorResult> result;
    bool interrupted = false;
    // Appended under install()'s mutex in the order the callbacks arrived, from whichever thread
    // reported.
    QList<Report> reports;
    // Each path given to the self-update callback, recorded before the test's own SelfUpdate, if
    // any, runs.
    QStringList selfUpdates;

    // Keeps every report whose text is not null. An empty but non-null text, such as the
    // QString("") that firstInstallAndReuse expects, stays in the list as an empty entry.
    QStringList texts() const
    {
        QStringList list;
        for (const Report& report : reports) {
            if (!report.text.isNull())
                list.append(report.text);
        }
        return list;
    }
    // False both for an error result and for an interrupted run, which has no result.
    bool ok() const { return result && result->isOk(); }
    QString userText() const { return result ? result->effectiveUserMessage().text : QStringLiteral("<no result>"); }
};

using SelfUpdate = std::function<Result<void>(QString, StepProgressCallback)>;
using Trigger = std::function<bool(const Report&)>;

// Runs installProduct for the descriptor on a fresh QThread and blocks until it ends, collecting
// every report and self-update path into the returned Run. interruptWhen is asked about each
// report, and on true the installing thread is asked to stop. interruptFirst sets that request
// before installProduct starts. selfUpdate, when given, decides the self-update's result; without
// it the self-update succeeds.
Run install(const QSharedPointer<OzloFile>& descriptor, const Trigger& interruptWhen = {},
            bool interruptFirst = false, SelfUpdate selfUpdate = {})
{
    Run run;
    // Guards run's lists. Progress arrives from the installing thread and, for downloads, from the
    // network thread, so appends can come from two threads.
    QMutex mutex;
    // Captured by reference in progress; it is assigned before start(), so no report can reach
    // requestInterruption while it is still null.
    QThread* thread = nullptr;
    const StepProgressCallback progress = [&](bool overall, QString text, int pct) {
        QMutexLocker locker(&mutex);
        const Report report{overall, text, pct};
        run.reports.append(report);
        // Download reports come from the network thread: the request goes
        // to the installation's thread, as a cancel button's would.
        if (interruptWhen && interruptWhen(report))
            thread->requestInterruption();
    };
    // Wraps the test's SelfUpdate so that every path is recorded even when no SelfUpdate was
    // given; the forwarded progress callback is handed on unchanged.
    const SelfUpdate callback = [&](QString path, StepProgressCallback forwarded) {
        {
            QMutexLocker locker(&mutex);
            run.selfUpdates.append(path);
        }
        return selfUpdate ? selfUpdate(path, forwarded) : Result<void>::success();
    };
    // Every local is captured by reference. The lambda cannot outlive them, because wait() below
    // returns only once it has finished, or qFatal ends the process.
    thread = QThread::create([&] {
        // The flag is already set when installProduct begins; the first cancellation row relies on
        // this.
        if (interruptFirst)
            QThread::currentThread()->requestInterruption();
        // An interruption surfaces as an exception rather than as an error Result, so run.result
        // stays empty and interrupted is set instead.
        try {
            run.result = InstallationManager::instance()->installProduct(descriptor, progress, callback);
        } catch (const InterruptedException&) {
            run.interrupted = true;
        }
    });
    thread->start();
    // A three-minute ceiling: a hung installation aborts the whole test binary instead of blocking
    // the suite.
    if (!thread->wait(180000))
        qFatal("the installation did not end");
    // The thread from QThread::create has no parent, so it is deleted here once it has finished.
    delete thread;
    return run;
}

// Prefix match on the report's text; a null text gives false for any non-empty prefix, so bare
// percentage reports never trigger.
bool startsWith(const Report& report, const char* text)
{
    return report.text.startsWith(QString::fromUtf8(text));
}

// Gives a null QString when the file cannot be opened, so a comparison with the expected contents
// fails instead of crashing.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The local names of every element of the document, in document order.
QStringList elementNames(const QByteArray& xml)
{
    QStringList names;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        // Only start tags count. On malformed input atEnd() turns true and the loop stops with the
        // names read so far.
        if (reader.readNext() == QXmlStreamReader::StartElement)
            names.append(reader.name().toString());
    }
    return names;
}

// Collects the trimmed text of every element with the given local name, including the text of
// child elements. An empty element adds an empty string, as the unresolved dependency in
// offlineCopy does.
QStringList elementTexts(const QByteArray& xml, const QString& name)
{
    QStringList texts;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            texts.append(reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed());
    }
    return texts;
}

QString productsDir()
{
    return InstallationManager::getProductsDir();
}

// Parses the version text with QVersionNumber::fromString and asks the manager for that version's
// directory, so tests name versions as the descriptors do, e.g. "2.0.1".
QString versionDir(const QString& id, const QString& version)
{
    return InstallationManager::instance()->getProductVersionDir(id, QVersionNumber::fromString(version));
}

// Builds a minimal integrations.xml with one Shortcut per name. Names are HTML-escaped so that
// characters such as & or < keep the document well formed. In shortcutsFollowTheNewestVersion,
// "Tools/Linked App" is expected under the applications folder and "desktop/Linked App" on the
// desktop.
QByteArray integration(const QStringList& names)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Integration><Shortcuts>";
    for (const QString& name : names)
        xml += "<Shortcut><Name>" + name.toHtmlEscaped().toUtf8() + "</Name></Shortcut>";
    return xml + "</Shortcuts></Integration>\n";
}

// A launcher process that installs the descriptor at the URL (install_helper).
class InstallHelper
{
public:
    // With `program`, the helper runs it from the installed copy afterwards.
    explicit InstallHelper(const QUrl& url, const QString& program = QString())
    {
        // Standard output stays a pipe, read line by line by waitForLine and finish. Standard
        // error is appended to one file under the test root that all helper runs share.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(testenv::root() + QStringLiteral("/install-helper.err"),
                                     QIODevice::Append);
        // The helper's arguments: the descriptor URL, then the program to run from the installed
        // copy when one is given.
        QStringList arguments{url.toString()};
        if (!program.isEmpty())
            arguments << program;
        process.start(testenv::binDir() + QStringLiteral("/install_helper"), arguments);
    }
    ~InstallHelper()
    {
        // Kills a helper that a failed test left running, so the process does not outlive this
        // object.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Reads output until a line contains the text; false after the timeout.
    bool waitForLine(const QString& text, int timeoutMs = 60000)
    {
        // Scans every line read so far, not only new ones, so a line that arrived during an
        // earlier wait still counts.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process.canReadLine())
                lines.append(QString::fromUtf8(process.readLine()).trimmed());
            for (const QString& line : std::as_const(lines)) {
                if (line.contains(text))
                    return true;
            }
            // The helper has ended and nothing more is buffered: the text cannot arrive any more,
            // so the wait ends early with false.
            if (process.state() == QProcess::NotRunning && !process.canReadLine())
                return false;
            // At most 100 ms per round, so the elapsed time is checked at least that often.
            process.waitForReadyRead(100);
        }
        return false;
    }

    // Waits up to two minutes for the helper to end, then drains the remaining lines and any last
    // partial line without a newline. It returns every line seen over the object's life, and
    // callers read the ok or error verdict from the last one.
    QStringList finish()
    {
        process.waitForFinished(120000);
        while (process.canReadLine())
            lines.append(QString::fromUtf8(process.readLine()).trimmed());
        // A final line without a newline is not a readable line, so readAll picks it up here.
        const QString rest = QString::fromUtf8(process.readAll()).trimmed();
        if (!rest.isEmpty())
            lines.append(rest);
        return lines;
    }

    // Simulates a launcher killed mid-installation. The wait makes sure the process is gone before
    // the test inspects the store.
    void kill()
    {
        process.kill();
        process.waitForFinished(10000);
    }

    QProcess process;
    // Every trimmed line read so far; waitForLine and finish both append here, so finish returns
    // the whole output.
    QStringList lines;
};

} // namespace

// Registered so that these types can serve as data-table columns read with QFETCH.
Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(HttpServer::Response)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestInstallation : public QObject
{
    Q_OBJECT

private:
    // One server for the whole class, started in initTestCase. init() clears only its recorded
    // requests, so routes set by earlier tests stay until they are routed again.
    HttpServer server;

    // Publishes a product on the server: its archive at /<id>/<version>/app.zip
    // and its descriptor at /<id>/<version>.xml; returns the descriptor's URL.
    QUrl publish(const QString& id, const QString& version, const QList<ZipEntry>& entries,
                 std::optional<QString> sha256 = std::nullopt, const QByteArray& outside = {})
    {
        return publishZip(id, version, installtest::zipBytes(entries), sha256, outside);
    }

    // The same with the archive's bytes. A test that serves the archive
    // again (with a delay, say) serves these bytes: the same entries zipped
    // again may differ, since each entry records the time it was zipped.
    QUrl publishZip(const QString& id, const QString& version, const QByteArray& zip,
                    std::optional<QString> sha256 = std::nullopt, const QByteArray& outside = {})
    {
        // For id "sk.torvi.app" and version "1.0" this is /sk.torvi.app/1.0, giving the routes
        // /sk.torvi.app/1.0/app.zip and /sk.torvi.app/1.0.xml.
        const QString base = QLatin1Char('/') + id + QLatin1Char('/') + version;
        server.route(base + QStringLiteral("/app.zip"), HttpServer::ok(zip));
        QString error;
        // The archive is listed with the relative href "1.0/app.zip", which resolves against the
        // descriptor's URL /id/1.0.xml to the archive's route. A given sha256 replaces the zip's
        // real digest, so a test can publish a wrong one.
        const QByteArray xml = installtest::signedProduct(
            id, version,
            {{version + QStringLiteral("/app.zip"), sha256 ? *sha256 : installtest::sha256Text(zip)}}, outside, {},
            &error);
        // On a signing failure the empty descriptor is still routed. The warning carries the
        // reason, and the test fails later when fetch returns null.
        if (xml.isEmpty())
            qWarning().noquote() << error;
        server.route(base + QStringLiteral(".xml"), HttpServer::ok(xml, "application/xml"));
        return server.url(base + QStringLiteral(".xml"));
    }

    // The same product published by another signer of the development PKI,
    // below /<signer>/; returns the descriptor's URL.
    // `delay` holds the archive's answer back that many milliseconds.
    QUrl publishAs(const QString& signer, const QString& id, const QString& version, const QList<ZipEntry>& entries,
                   int delay = 0)
    {
        const QByteArray zip = installtest::zipBytes(entries);
        // The signer's name is a top-level path segment, so the same id and version from two
        // signers use separate routes, e.g. /other-publisher/sk.torvi.contested/2.0/app.zip.
        const QString base = QLatin1Char('/') + signer + QLatin1Char('/') + id + QLatin1Char('/') + version;
        HttpServer::Response archive = HttpServer::ok(zip);
        // Delays only the archive, so a helper reaches its download report and stays there;
        // twoPublishersRaceForOneId uses 3000 ms.
        archive.delay = delay;
        server.route(base + QStringLiteral("/app.zip"), archive);
        QString error;
        const QByteArray xml = installtest::signedProduct(
            id, version, {{version + QStringLiteral("/app.zip"), installtest::sha256Text(zip)}}, {}, {}, &error, signer);
        if (xml.isEmpty())
            qWarning().noquote() << error;
        server.route(base + QStringLiteral(".xml"), HttpServer::ok(xml, "application/xml"));
        return server.url(base + QStringLiteral(".xml"));
    }

    // The offline copy of an installed version as a launcher that did not
    // record signers wrote it: without the record (digest and publishers),
    // or with the given text as the digest.
    bool forgetSigner(const QString& id, const QString& version, const QByteArray& record = {})
    {
        // The offline copy lies in the version directory as <id>.xml, e.g.
        // .../1.0/sk.torvi.movanta2.demo.xml.
        const QString path = versionDir(id, version) + QLatin1Char('/') + id + QStringLiteral(".xml");
        QByteArray xml = testenv::readBytes(path);
        // Every publisher attribute is removed, wherever it stands, before the signerSha256
        // attribute is looked for.
        xml = QString::fromUtf8(xml).remove(QRegularExpression(QStringLiteral(" publisher=\"[^\"]*\""))).toUtf8();
        const qsizetype start = xml.indexOf(" signerSha256=\"");
        // 15 is the length of ` signerSha256="` with its leading space, so the search for the
        // closing quote starts right after the opening one.
        const qsizetype end = start < 0 ? -1 : xml.indexOf('"', start + 15);
        // Without a signerSha256 attribute the file is not rewritten, and false fails the caller's
        // QVERIFY.
        if (end < 0)
            return false;
        // Replaces the whole attribute, from the leading space to the closing quote. An empty
        // record removes it; any other text, such as "not-a-digest" or an upper-case fingerprint,
        // is written back as the attribute's value.
        xml.replace(start, end + 1 - start, record.isEmpty() ? QByteArray() : " signerSha256=\"" + record + "\"");
        // Drops the manager's cached view of the store, so the next lookup reads the rewritten
        // file.
        InstallationManager::instance()->resetCache();
        return repotest::writeFile(path, xml);
    }

    // The archive's server path as publishZip routes it, for counting requests.
    QString archivePath(const QString& id, const QString& version)
    {
        return QLatin1Char('/') + id + QLatin1Char('/') + version + QStringLiteral("/app.zip");
    }

    QSharedPointer<OzloFile> fetch(const QUrl& url)
    {
        // Resets OzloManager's cache so that each fetch reads the descriptor from the server,
        // which matters when a test republishes at a URL already fetched.
        OzloManager::instance()->resetCache();
        const DescriptorResult fetched = OzloManager::instance()->getOnlineOzloFileByWebUrl(url).result;
        if (fetched.isError())
            qWarning().noquote() << fetched.trace();
        // A null pointer on error; callers either QVERIFY it or hand it to install(), which then
        // has nothing valid to install.
        return fetched.isOk() ? fetched.value() : QSharedPointer<OzloFile>();
    }

    // What install_helper printed when it installed on a disk of its own.
    struct OwnDiskRun
    {
        // Set when the environment offers no private mount; the caller skips the test with this
        // text.
        QString skipped; // why it could not run; empty when it ran
        // Stays -1 until known, and is also -1 when the process crashed or was killed.
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Runs install_helper for the URL on a file system of `size` (tmpfs
    // sizes: "6m") mounted over the product store, which only that process
    // sees (a user and mount namespace of its own).
    OwnDiskRun installOnOwnDisk(const QString& size, const QUrl& url)
    {
        OwnDiskRun run;
        // Without unshare the private file system cannot be made, and the test is skipped rather
        // than failed.
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty()) {
            run.skipped = QStringLiteral("unshare is not installed");
            return run;
        }
        // The mount point has to exist before mount runs inside the new namespace.
        if (!QDir().mkpath(productsDir())) {
            run.skipped = QStringLiteral("the product store cannot be made");
            return run;
        }
        QProcess process;
        // In a new user namespace with root mapped and a new mount namespace, sh mounts a tmpfs of
        // the given size over the products directory ($1) and exits with 99 if that fails,
        // otherwise it execs install_helper ($2) with the URL ($3). The second "sh" fills $0. The
        // mount exists only in that namespace, so this test process keeps seeing the real
        // directory.
        process.start(unshare,
                      {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                       QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount -t tmpfs -o size=%1,mode=0700 movanta-test \"$1\" || exit 99; "
                                      "exec \"$2\" \"$3\"")
                           .arg(size),
                       QStringLiteral("sh"), productsDir(), testenv::binDir() + QStringLiteral("/install_helper"),
                       url.toString()});
        // Three minutes, then the process is killed so that the test goes on with whatever output
        // there is.
        const bool finished = process.waitForFinished(180000);
        if (!finished) {
            process.kill();
            process.waitForFinished();
        }
        // A crash or kill is reported as -1 rather than as whatever exitCode() holds.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        if (!finished)
            run.err += QStringLiteral("\n(install_helper did not end within 180 seconds)");
        // Exit code 99 means mount failed, and standard error starting with "unshare:" means the
        // namespaces were refused. Either way the environment, not the installation, is at fault,
        // so the run is marked skipped.
        if (run.exitCode == 99 || run.err.startsWith(QStringLiteral("unshare:")))
            run.skipped = QStringLiteral("no file system of its own here: ") + run.err;
        return run;
    }

    // Two files whose contents carry the tag: tag "new" makes data/readme.txt hold "hello new".
    // Tests read that file back to tell which copy sits in a directory.
    QList<ZipEntry> appFiles(const QByteArray& tag = "1")
    {
        return {{"bin/app", "binary " + tag}, {"data/readme.txt", "hello " + tag}};
    }

    // The store a reinstallation killed between its two renames leaves:
    // the copy it replaced moved aside, its complete new copy beside it, no
    // version directory. Each copy's data/readme.txt says which it is.
    struct SwapLeftovers
    {
        // The version directory, which leaveSwap leaves absent. The two paths beside it carry the
        // suffixes .N3wc0p.tmp for the new copy and .0ldc0p.del.del for the old one.
        QString dir;
        QString newPath;
        QString oldPath;
    };

    // Installs 1.0 normally and duplicates it with cp -a as the new copy. It then writes "new" and
    // "old" into the two copies' readme files and renames the installed directory to the old
    // copy's path, so neither copy lies at dir.
    SwapLeftovers leaveSwap(const QString& id, const QUrl& url)
    {
        SwapLeftovers left{versionDir(id, QStringLiteral("1.0")), QString(), QString()};
        left.newPath = left.dir + QStringLiteral(".N3wc0p.tmp");
        left.oldPath = left.dir + QStringLiteral(".0ldc0p.del.del");
        // Any failing step only warns; the calling test then fails on its own checks, such as the
        // version directory still existing. cp -a keeps modes and timestamps, so the new copy
        // matches the installed one.
        if (!install(fetch(url)).ok() || QProcess::execute(QStringLiteral("cp"), {"-a", left.dir, left.newPath}) != 0
            || !repotest::writeFile(left.newPath + QStringLiteral("/data/readme.txt"), "new")
            || !repotest::writeFile(left.dir + QStringLiteral("/data/readme.txt"), "old")
            || !QDir().rename(left.dir, left.oldPath))
            qWarning("could not leave the store as a killed swap leaves it");
        // The installation cached version 1.0; the reset makes the manager see that its directory
        // is gone.
        InstallationManager::instance()->resetCache();
        return left;
    }

private slots:
    // Slovak is the default locale, so user messages are compared in Slovak, with decimal commas
    // as in "65,00 MiB". Every descriptor here is signed within the development PKI, so the suite
    // is skipped, not failed, when the built-in anchor is another root.
    void initTestCase()
    {
        // The XML layer is set up once, before any descriptor is parsed or signed.
        QVERIFY(XmlDocument::init().isOk());
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        QVERIFY(server.start());
    }

    void init()
    {
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        QDir(productsDir()).removeRecursively();
        QDir(testenv::applicationsDir()).removeRecursively();
        QDir(testenv::desktopDir()).removeRecursively();
        server.clearRequests();
    }

    // The offline copy: no Resources, no signatures, this platform's
    // dependencies as local product URIs and its actions only.
    void offlineCopy()
    {
        QString error;
        // Two dependency descriptors signed by the test PKI. The linux one is served at a path
        // that only a relative href reaches.
        const QByteArray linuxDep = repotest::signedDescriptor(QStringLiteral("sk.torvi.dep.linux"), "2.0", &error);
        const QByteArray anyDep = repotest::signedDescriptor(QStringLiteral("sk.torvi.dep.any"), "1.0", &error);
        QVERIFY2(!linuxDep.isEmpty() && !anyDep.isEmpty(), qPrintable(error));
        // The relative href "deps/linux.xml" resolves against /copy/1.0.xml to this route.
        server.route(QStringLiteral("/copy/deps/linux.xml"), HttpServer::ok(linuxDep));
        server.route(QStringLiteral("/deps/any.xml"), HttpServer::ok(anyDep));

        // Four dependencies: one for win, one linux-only given by a relative href, one for any
        // platform, and one whose URL has no route. A foreign namespaced Signature element holding
        // a Resources child also sits outside the signed part. The expected copy keeps three of
        // the dependencies.
        const QByteArray outside = "<Dependencies>"
                                   "<Dependency platform=\"win\">" + server.url("/deps/win.xml").toString().toUtf8()
            + "</Dependency>"
              "<Dependency platform=\"linux\">deps/linux.xml</Dependency>"
              "<Dependency>" + server.url("/deps/any.xml").toString().toUtf8() + "</Dependency>"
              "<Dependency>" + server.url("/deps/missing.xml").toString().toUtf8() + "</Dependency>"
              "</Dependencies>"
              "<x:Signature xmlns:x=\"urn:other\"><Resources/></x:Signature>";
        // Two actions; the win one is expected to be gone from the copy, leaving run.
        const QByteArray actions = "<Actions>"
                                   "<Action><Id>run</Id><Name>Run</Name><Path>bin/app</Path></Action>"
                                   "<Action platform=\"win\"><Id>win</Id><Name>Win</Name><Path>app.exe</Path></Action>"
                                   "</Actions>";
        QByteArray xml = installtest::signedProduct(QStringLiteral("sk.torvi.copy"), "1.0",
                                                    {{"a.zip", "AAAA"}, {"b.zip", "BBBB"}}, outside, actions, &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        // A record of another signer, outside the signed part, is replaced.
        xml.replace("<Ozlo ", "<Ozlo signerSha256=\"" + testpki::fingerprint(QStringLiteral("other-publisher"))
                                  + "\" publisher=\"Iny vydavatel s.r.o.\" ");
        server.route(QStringLiteral("/copy/1.0.xml"), HttpServer::ok(xml));
        const QSharedPointer<OzloFile> online = fetch(server.url(QStringLiteral("/copy/1.0.xml")));
        QVERIFY(online);

        // The copy is written into a temporary directory but told its final place; the result must
        // report the final one.
        const QString tempDir = testenv::root() + QStringLiteral("/copy.tmp");
        const QString finalDir = testenv::root() + QStringLiteral("/copy-final");
        QVERIFY(QDir().mkpath(tempDir));
        const QString filePath = tempDir + QStringLiteral("/sk.torvi.copy.xml");
        const DescriptorResult copy =
            online->convertAndSaveOfflineFile(filePath, finalDir + QStringLiteral("/sk.torvi.copy.xml"));
        QVERIFY2(copy.isOk(), qPrintable(copy.trace()));

        QFile file(filePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        // Matching local names also catches the namespaced x:Signature from outside the signed
        // part.
        const QStringList names = elementNames(written);
        QVERIFY(!names.contains(QStringLiteral("Resources")));
        QVERIFY(!names.contains(QStringLiteral("Archive")));
        QVERIFY(!names.contains(QStringLiteral("Signature")));
        // Resolved dependencies become product URIs built by makeProductUrl from the id alone; the
        // missing one keeps an empty Dependency element.
        QCOMPARE(elementTexts(written, QStringLiteral("Dependency")),
                 QStringList({makeProductUrl(QStringLiteral("sk.torvi.dep.linux"), {}, {}).toString(),
                              makeProductUrl(QStringLiteral("sk.torvi.dep.any"), {}, {}).toString(), QString()}));
        // Id elements in document order: the product's own id, then that of run, the only action
        // left.
        QCOMPARE(elementTexts(written, QStringLiteral("Id")),
                 QStringList({QStringLiteral("sk.torvi.copy"), QStringLiteral("run")}));

        // The copy reports the final directory, keeps the signer, and holds
        // that directory in use; the online descriptor is unchanged.
        QCOMPARE(copy.value()->getLocalPath(), QFileInfo(finalDir).absoluteFilePath());
        QVERIFY(!copy.value()->getSignerCertificate().isNull());
        QCOMPARE(copy.value()->getSignerCertificate(), online->getSignerCertificate());
        QCOMPARE(copy.value()->getArchives().size(), 0);
        QCOMPARE(online->getArchives().size(), 2);
        QVERIFY(QDir().mkpath(finalDir));
        QCOMPARE(LockManager::instance()->moveDir(finalDir, finalDir + QStringLiteral(".moved")).value(), false);

        // Read back as an installed copy, it is a descriptor of its own.
        const DescriptorResult reread = OzloFile::loadOfflineFromFile(filePath, false);
        QVERIFY(reread.isOk());
        QCOMPARE(reread.value()->getId(), QStringLiteral("sk.torvi.copy"));
        QCOMPARE(reread.value()->getActions().size(), 1);
        // All three Dependency elements come back, the empty one included.
        QCOMPARE(reread.value()->getDependencies().size(), 3);
        QCOMPARE(reread.value()->getPublisher(), QStringLiteral("Torvi, a.s."));
        // The resolved dependencies carry the publisher from their signed descriptors; the missing
        // one carries none, and each records that its provider was recorded.
        QStringList dependencyPublishers;
        QList<bool> byRegistration;
        for (const OzloFile::Dependency& dependency : reread.value()->getDependencies()) {
            dependencyPublishers.append(dependency.getPublisher());
            QVERIFY(dependency.isProviderRecorded());
            byRegistration.append(dependency.isProvidedByRegistration());
        }
        QCOMPARE(dependencyPublishers, QStringList({QStringLiteral("Torvi, a.s."), QStringLiteral("Torvi, a.s."), QString()}));
        // The one not found may only be filled by a registration.
        QCOMPARE(byRegistration, QList<bool>({false, false, true}));
        // What an online descriptor says under that name is never read.
        QCOMPARE(online->getPublisher(), QStringLiteral("Torvi, a.s."));
        for (const OzloFile::Dependency& dependency : online->getDependencies())
            QCOMPARE(dependency.getPublisher(), QString());
        // Both the copy and its reread hold the real signer's fingerprint; the other-publisher
        // record planted in the online XML is not what they carry.
        QCOMPARE(reread.value()->getSignerFingerprint(), testpki::fingerprint(QStringLiteral("signer")));
        QCOMPARE(copy.value()->getSignerFingerprint(), testpki::fingerprint(QStringLiteral("signer")));
    }

    // The first installation downloads once, unpacks into the version directory with the offline
    // copy beside the files, and reports each step. A second installation of the same version
    // finds it in the store and downloads nothing.
    void firstInstallAndReuse()
    {
        const QUrl url = publish(QStringLiteral("sk.torvi.app"), QStringLiteral("1.0"), appFiles());
        const QSharedPointer<OzloFile> descriptor = fetch(url);
        QVERIFY(descriptor);
        const QString dir = versionDir(QStringLiteral("sk.torvi.app"), QStringLiteral("1.0"));

        const Run first = install(descriptor);
        QVERIFY2(first.ok(), qPrintable(first.result ? first.result->trace() : QString()));
        QCOMPARE(first.result->value()->getLocalPath(), QFileInfo(dir).absoluteFilePath());
        // The offline descriptor is named after the id and lies at the top of the version
        // directory.
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(QStringLiteral("sk.torvi.app"))),
                 QStringList({"1.0/", "1.0/bin/", "1.0/bin/app", "1.0/data/", "1.0/data/readme.txt",
                              "1.0/sk.torvi.app.xml"}));
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("hello 1"));
        const QString archiveUrl = server.url(archivePath("sk.torvi.app", "1.0")).toString();
        // The exact texts in order: the start, waiting for another installation, preparation,
        // download, unpacking, an empty text, and success. Bare percentage reports are not in
        // texts().
        QCOMPARE(first.texts(),
                 QStringList({QStringLiteral("Prebieha inštalácia produktu sk.torvi.app..."),
                              QStringLiteral("Čakanie na ukončenie inej inštalácie."),
                              QStringLiteral("Príprava inštalácie."),
                              QStringLiteral("Sťahovanie archívu \"%1\".").arg(archiveUrl),
                              QStringLiteral("Rozbaľovanie archívu \"%1\".").arg(archiveUrl), QString(""),
                              QStringLiteral("Inštalácia produktu úspešne ukončená.")}));
        QCOMPARE(first.reports.last().pct, -2);
        // Self-update is offered the version directory's absolute path exactly once, even for an
        // ordinary product.
        QCOMPARE(first.selfUpdates, QStringList({QFileInfo(dir).absoluteFilePath()}));
        QCOMPARE(server.requests(archivePath("sk.torvi.app", "1.0")).size(), 1);

        // The same version again: found in the store, nothing downloaded.
        InstallationManager::instance()->resetCache();
        // The reset above means the lookup goes to the directory on disk rather than to the
        // manager's cache.
        const Run again = install(fetch(url));
        QVERIFY(again.ok());
        QCOMPARE(again.result->value()->getLocalPath(), QFileInfo(dir).absoluteFilePath());
        // The reused run stops after preparation: no download or unpacking text follows it.
        QCOMPARE(again.texts().last(), QStringLiteral("Príprava inštalácie."));
        QCOMPARE(server.requests(archivePath("sk.torvi.app", "1.0")).size(), 1);
    }

    // Both rows plant no offline copy; a row could plant one as the directory's <id>.xml through
    // this column.
    void brokenVersionDirectoryIsReplaced_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("offlineCopy");
        QTest::addColumn<bool>("readOnly"); // directories as older launchers unpacked them
        QTest::addRow("no offline copy") << std::optional<QByteArray>() << false;
        QTest::addRow("no offline copy, read-only directories") << std::optional<QByteArray>() << true;
    }

    // A version directory with stray files and no usable offline copy is removed, stray
    // subdirectory included, and the version is installed afresh.
    void brokenVersionDirectoryIsReplaced()
    {
        QFETCH(std::optional<QByteArray>, offlineCopy);
        QFETCH(bool, readOnly);
        const QUrl url = publish(QStringLiteral("sk.torvi.app"), QStringLiteral("1.0"), appFiles("new"));
        const QString dir = versionDir(QStringLiteral("sk.torvi.app"), QStringLiteral("1.0"));
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/stray.txt"), "left over"));
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/old/stray.txt"), "left over"));
        if (offlineCopy)
            QVERIFY(repotest::writeFile(dir + QStringLiteral("/sk.torvi.app.xml"), *offlineCopy));
        // Owner read and execute only, on the directory and on its old subdirectory. Deleting
        // entries needs write permission, so the removal can succeed only if the installation
        // makes them writable again.
        if (readOnly) {
            const QFileDevice::Permissions readOnlyDir = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
            QVERIFY(QFile::setPermissions(dir + QStringLiteral("/old"), readOnlyDir));
            QVERIFY(QFile::setPermissions(dir, readOnlyDir));
        }

        const Run run = install(fetch(url));
        QVERIFY2(run.ok(), qPrintable(run.result->trace()));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/stray.txt")));
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("hello new"));
        // The manager now finds version 1.0 installed.
        QVERIFY(InstallationManager::instance()
                    ->getInstalledProductById(QStringLiteral("sk.torvi.app"), QVersionNumber(1, 0))
                    .value());
    }

    // The remains of an installation are not deleted while a process still
    // works in them; the installation fails and tries again next time.
    void brokenVersionDirectoryInUseIsKept()
    {
        const QUrl url = publish(QStringLiteral("sk.torvi.app"), QStringLiteral("1.0"), appFiles("new"));
        const QString dir = versionDir(QStringLiteral("sk.torvi.app"), QStringLiteral("1.0"));
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/stray.txt"), "left over"));
        // A sleep process whose working directory is the broken version directory, running 120
        // seconds unless killed.
        QProcess user;
        user.setWorkingDirectory(dir);
        user.start(QStandardPaths::findExecutable(QStringLiteral("sleep")), {QStringLiteral("120")});
        QVERIFY2(user.waitForStarted(), qPrintable(user.errorString()));

        const Run refused = install(fetch(url));
        QVERIFY(!refused.ok());
        // The refusal's trace says the directory is in use, and the stray file shows that nothing
        // was deleted.
        QVERIFY2(refused.result->trace().contains(QStringLiteral("is in use")), qPrintable(refused.result->trace()));
        QCOMPARE(readAll(dir + QStringLiteral("/stray.txt")), QStringLiteral("left over"));

        // Once the process is gone, the same installation replaces the directory.
        user.kill();
        user.waitForFinished();
        const Run run = install(fetch(url));
        QVERIFY2(run.ok(), qPrintable(run.result->trace()));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/stray.txt")));
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("hello new"));
    }

    // Directories that an archive marks read-only stay writable by their
    // owner: the versions can be uninstalled and cleaned up, and what a
    // failed installation unpacked goes away with it.
    void readOnlyArchiveDirectories()
    {
        const QString id = QStringLiteral("sk.torvi.readonly");
        // Adds a read-only file and directories with modes 0555 and 0500 to the usual two files;
        // the third field gives the octal mode recorded in the archive.
        const auto files = [this](const QByteArray& tag) {
            QList<ZipEntry> entries = appFiles(tag);
            entries.append({"docs/deep/notes.txt", "notes " + tag, 0444});
            entries.append({"docs/", QByteArray(), 0555});
            entries.append({"docs/deep/", QByteArray(), 0500});
            return entries;
        };
        const StepProgressCallback ignore = [](bool, QString, int) {};
        const QString productDir = InstallationManager::instance()->getProductDir(id);

        QVERIFY(install(fetch(publish(id, QStringLiteral("1.0"), files("1")))).ok());
        QVERIFY(install(fetch(publish(id, QStringLiteral("2.0"), files("2")))).ok());
        QCOMPARE(readAll(versionDir(id, "2.0") + QStringLiteral("/docs/deep/notes.txt")), QStringLiteral("notes 2"));
        // Removing 1.0 has to empty docs/deep despite its 0500 mode, leaving only 2.0 in the
        // product directory.
        const Result<bool> removed =
            InstallationManager::instance()->uninstallProductByIdAndVersion(id, QVersionNumber(1, 0), ignore);
        QVERIFY2(removed.isOk() && removed.value(), qPrintable(removed.trace()));
        QCOMPARE(QDir(productDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"2.0"}));
        // uninstallProducts returns 1 for the one product left; afterwards the dirty setting reads
        // "false" and the product directory itself is gone.
        QCOMPARE(InstallationManager::instance()->uninstallProducts(ignore), 1);
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
        QVERIFY(!QFileInfo::exists(productDir));

        // The first archive is unpacked, the second cannot be fetched.
        const QByteArray zip = installtest::zipBytes(files("3"));
        server.route(QStringLiteral("/readonly/app.zip"), HttpServer::ok(zip));
        QString error;
        // gone.zip has no route, so its fetch fails after app.zip was fetched once.
        const QByteArray xml = installtest::signedProduct(
            id, "3.0", {{"readonly/app.zip", installtest::sha256Text(zip)}, {"readonly/gone.zip", "AAAA"}}, {}, {},
            &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        server.route(QStringLiteral("/readonly.xml"), HttpServer::ok(xml));
        const Run failed = install(fetch(server.url(QStringLiteral("/readonly.xml"))));
        QVERIFY(failed.result && failed.result->isError());
        QCOMPARE(server.requests(QStringLiteral("/readonly/app.zip")).size(), 1);
        // The partial 3.0, read-only directories included, is removed, and the product directory
        // holds no entries.
        QCOMPARE(installtest::tree(productDir), QStringList());
    }

    // A complete installation whose copy cannot be loaded now (the lock
    // database refuses use locks) is neither deleted nor reinstalled.
    void lookupErrorKeepsVersionDirectory()
    {
        const QUrl url = publish(QStringLiteral("sk.torvi.app"), QStringLiteral("1.0"), appFiles());
        QVERIFY(install(fetch(url)).ok());
        InstallationManager::instance()->resetCache();
        const QString dir = versionDir(QStringLiteral("sk.torvi.app"), QStringLiteral("1.0"));
        const QStringList before = installtest::tree(dir);

        // The trigger aborts every insert into the lock table whose type is 0. It exists only
        // between these two statements, so later tests see the database as before.
        QVERIFY(lockDatabase(QStringLiteral("CREATE TRIGGER refuse_use_locks BEFORE INSERT ON lock "
                                            "WHEN NEW.type = 0 BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        const Run run = install(fetch(url));
        QVERIFY(lockDatabase(QStringLiteral("DROP TRIGGER refuse_use_locks")));

        // The tree is unchanged, and only the first installation requested the archive.
        QCOMPARE(installtest::tree(dir), before);
        QVERIFY(run.result && run.result->isError());
        QVERIFY2(run.result->trace().contains(QStringLiteral("Could not read installed product")),
                 qPrintable(run.result->trace()));
        QCOMPARE(server.requests(archivePath("sk.torvi.app", "1.0")).size(), 1);
    }

    // Ids that differ only in "/" share a directory; one never deletes the
    // other's installation.
    void otherProductSharingTheDirectoryIsKept()
    {
        const QUrl plain = publish(QStringLiteral("ab"), QStringLiteral("1.0"), appFiles("ab"));
        QVERIFY(install(fetch(plain)).ok());
        const QString dir = versionDir(QStringLiteral("ab"), QStringLiteral("1.0"));
        const QStringList before = installtest::tree(dir);

        const QUrl slashed = publish(QStringLiteral("a/b"), QStringLiteral("1.0"), appFiles("a/b"));
        // Expected to end in an error, with ab's tree and readme as they were.
        const Run run = install(fetch(slashed));
        QVERIFY(run.result && run.result->isError());
        QCOMPARE(installtest::tree(dir), before);
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("hello ab"));
    }

    // Each installed copy records its signer, and the id belongs to that
    // signer while any of its versions remain: another signer's copy of the
    // id is refused, also for the very version installed.
    void signerOwnsTheId_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("uninstallFirst");
        QTest::addColumn<bool>("installed");

        // installed tells whether the second installation succeeds; signer names a certificate of
        // the development PKI.
        QTest::addRow("same signer, same version") << "signer" << "1.0" << false << true;
        QTest::addRow("same signer, newer version") << "signer" << "2.0" << false << true;
        // A renewed certificate: the same publisher with another certificate.
        QTest::addRow("renewed certificate, same version") << "signer-anyeku" << "1.0" << false << true;
        QTest::addRow("renewed certificate, newer version") << "signer-anyeku" << "2.0" << false << true;
        QTest::addRow("other signer, same version") << "other-publisher" << "1.0" << false << false;
        QTest::addRow("other signer, newer version") << "other-publisher" << "99" << false << false;
        // After 1.0 is uninstalled no version of the id remains, so another publisher may install
        // it.
        QTest::addRow("other signer, nothing left") << "other-publisher" << "99" << true << true;
    }

    void signerOwnsTheId()
    {
        QFETCH(QString, signer);
        QFETCH(QString, version);
        QFETCH(bool, uninstallFirst);
        QFETCH(bool, installed);
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");

        {
            // Installs 1.0 as the default signer and checks that the stored copy carries the
            // fingerprint but not the certificate.
            const Run first = install(fetch(publish(id, QStringLiteral("1.0"), appFiles("own"))));
            QVERIFY2(first.ok(), qPrintable(first.result->trace()));
            QCOMPARE(first.result->value()->getSignerFingerprint(), testpki::fingerprint(QStringLiteral("signer")));
            InstallationManager::instance()->resetCache();
            const QSharedPointer<OzloFile> stored =
                InstallationManager::instance()->getInstalledProductById(id, QVersionNumber(1, 0)).value();
            QVERIFY(stored);
            QCOMPARE(stored->getSignerFingerprint(), testpki::fingerprint(QStringLiteral("signer")));
            // Read back from the store, the copy has only the fingerprint; its certificate is
            // null.
            QVERIFY(stored->getSignerCertificate().isNull());
            InstallationManager::instance()->resetCache();
        }
        if (uninstallFirst) {
            QVERIFY(InstallationManager::instance()
                        ->uninstallProductByIdAndVersion(id, QVersionNumber(1, 0), [](bool, QString, int) {})
                        .value());
        }
        // The product directory before the second installation, compared after a refusal.
        const QStringList before = installtest::tree(InstallationManager::instance()->getProductDir(id));
        InstallationManager::instance()->resetCache();

        // The default signer publishes at the plain routes, any other signer at routes under its
        // name.
        const QUrl url = signer == QLatin1String("signer") ? publish(id, version, appFiles("second"))
                                                           : publishAs(signer, id, version, appFiles("other"));
        const Run second = install(fetch(url));
        QVERIFY(second.result);
        QCOMPARE(second.result->isOk(), installed);
        if (installed) {
            QVERIFY2(second.ok(), qPrintable(second.result->trace()));
            // The result's publisher is the signing certificate's common name, which for the
            // renewed certificate rows is that certificate's own.
            QCOMPARE(second.result->value()->getPublisher(), testpki::commonName(signer));
            // The same version is the installed copy, not downloaded again.
            if (signer != QLatin1String("signer"))
                QCOMPARE(server.requests(QLatin1Char('/') + signer + archivePath(id, version)).size(),
                         version == QLatin1String("1.0") ? 0 : 1);
            return;
        }
        // The refusal names the id, the newcomer's publisher and the owner's, and the advice says
        // to uninstall the installed product first.
        QCOMPARE(second.userText(),
                 QStringLiteral("Produkt \"%1\" od vydavateľa \"%2\" sa nedá nainštalovať, lebo v počítači je "
                                "nainštalovaný produkt s tým istým identifikátorom od vydavateľa \"%3\".")
                     .arg(id, testpki::commonName(signer), testpki::commonName(QStringLiteral("signer"))));
        QCOMPARE(second.result->effectiveUserMessage().advice,
                 QStringLiteral("Ak ho chcete nahradiť, najprv ho odinštalujte v nastaveniach aplikácie Movanta 2 "
                                "v časti Nastavenie produktov."));
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), before);
        QCOMPARE(readAll(versionDir(id, QStringLiteral("1.0")) + QStringLiteral("/data/readme.txt")),
                 QStringLiteral("hello own"));
        // The owner check comes before the download: the refused archive is not requested at all.
        QCOMPARE(server.requests(QLatin1Char('/') + signer + archivePath(id, version)).size(), 0);
    }

    // A copy that records no publisher (installed by a launcher that did not
    // record them) is taken as its publisher's when the stored online
    // descriptor of its version says so. Otherwise its publisher installs
    // it again: beside it, replacing it only once the new copy is complete,
    // so a failed download leaves it working.
    void unrecordedCopyIsInstalledAgain_data()
    {
        // record replaces the signerSha256 attribute, and an empty record removes it;
        // archiveStatus is what the archive route answers on the second installation.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("stored"); // the stored online descriptor kept
        QTest::addColumn<int>("archiveStatus");
        QTest::addRow("no record, descriptor stored") << QByteArray() << true << 200;
        QTest::addRow("no record") << QByteArray() << false << 200;
        QTest::addRow("no digest") << QByteArray("not-a-digest") << false << 200;
        // An upper-case fingerprint reads back as no fingerprint at all, so this row takes the
        // reinstallation path like the rows without a record.
        QTest::addRow("upper case") << testpki::fingerprint(QStringLiteral("signer")).toUpper() << false << 200;
        QTest::addRow("no record, archive answers 503") << QByteArray() << false << 503;
    }

    void unrecordedCopyIsInstalledAgain()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, stored);
        QFETCH(int, archiveStatus);
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");
        const QUrl url = publish(id, QStringLiteral("1.0"), appFiles("new"));
        QVERIFY(install(fetch(url)).ok());
        const QString dir = versionDir(id, QStringLiteral("1.0"));
        // The copy loses its publishers and signer record, and its readme becomes "planted" so
        // that a reinstallation shows.
        QVERIFY(forgetSigner(id, QStringLiteral("1.0"), record));
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/data/readme.txt"), "planted"));
        const QStringList before = installtest::tree(InstallationManager::instance()->getProductDir(id));
        {
            const QSharedPointer<OzloFile> old =
                InstallationManager::instance()->getInstalledProductById(id, QVersionNumber(1, 0)).value();
            QVERIFY(old);
            // With the record removed, garbled or upper-cased, the copy reads back with an empty
            // fingerprint and no publisher.
            QCOMPARE(old->getSignerFingerprint(), QByteArray());
            QCOMPARE(old->getPublisher(), QString());
            InstallationManager::instance()->resetCache();
        }

        const QSharedPointer<OzloFile> descriptor = fetch(url);
        QVERIFY(descriptor);
        // Clearing OzloManager's HTTP cache for the id removes the stored online descriptor, so
        // nothing vouches for the copy.
        if (!stored)
            OzloManager::instance()->clearHttpCache(id);
        // A response that sets only the status, e.g. 503, makes the second download fail.
        if (archiveStatus != 200) {
            HttpServer::Response failing;
            failing.status = archiveStatus;
            server.route(archivePath(id, "1.0"), failing);
        }
        const Run again = install(descriptor);
        QVERIFY(again.result);
        // Two kept cases. With the stored descriptor the copy is accepted without a download,
        // leaving one request, that of the first installation. With the failing archive the
        // download is tried and fails, leaving two requests, and the copy stays.
        if (stored || archiveStatus != 200) {
            // The working copy is kept as it was.
            QCOMPARE(again.result->isOk(), stored);
            QCOMPARE(server.requests(archivePath(id, "1.0")).size(), stored ? 1 : 2);
            QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("planted"));
            QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), before);
            InstallationManager::instance()->resetCache();
            const QSharedPointer<OzloFile> kept =
                InstallationManager::instance()->getInstalledProductById(id, QVersionNumber(1, 0)).value();
            QVERIFY(kept);
            // ownerOf names the publisher in both kept cases; verified is true only when the
            // stored descriptor vouched for the copy.
            QCOMPARE(InstallationManager::instance()->ownerOf(*kept).publisher, QStringLiteral("Torvi, a.s."));
            QCOMPARE(InstallationManager::instance()->ownerOf(*kept).verified, stored);
            return;
        }
        QVERIFY2(again.ok(), qPrintable(again.result->trace()));
        // The second request fetched the new copy, which replaced the planted one, and the product
        // directory holds only the version directory.
        QCOMPARE(server.requests(archivePath(id, "1.0")).size(), 2);
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("hello new"));
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)),
                 QStringList({"1.0/", "1.0/bin/", "1.0/bin/app", "1.0/data/", "1.0/data/readme.txt",
                              "1.0/sk.torvi.movanta2.demo.xml"}));
        InstallationManager::instance()->resetCache();
        const QSharedPointer<OzloFile> replaced =
            InstallationManager::instance()->getInstalledProductById(id, QVersionNumber(1, 0)).value();
        // The replaced copy records the signer and publisher again.
        QCOMPARE(replaced->getSignerFingerprint(), testpki::fingerprint(QStringLiteral("signer")));
        QCOMPARE(replaced->getPublisher(), QStringLiteral("Torvi, a.s."));
    }

    // A copy without a record claims its id for its vendor: another
    // publisher may not take the id over, stored descriptor or not.
    void unrecordedCopyKeepsTheId()
    {
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");
        QVERIFY(install(fetch(publish(id, QStringLiteral("1.0"), appFiles("own")))).ok());
        QVERIFY(forgetSigner(id, QStringLiteral("1.0")));
        // No stored descriptor vouches for the copy, yet it still keeps other publishers out.
        OzloManager::instance()->clearHttpCache(id);
        const QStringList before = installtest::tree(InstallationManager::instance()->getProductDir(id));

        // Both the installed version and a newer one are refused, and each message names the
        // unrecorded copy's publisher.
        for (const QString& version : {QStringLiteral("1.0"), QStringLiteral("2.0")}) {
            const Run other = install(fetch(publishAs(QStringLiteral("other-publisher"), id, version, appFiles("o"))));
            QVERIFY(other.result);
            QVERIFY2(other.result->isError(), qPrintable(version));
            QVERIFY2(other.userText().contains(QStringLiteral("od vydavateľa \"Torvi, a.s.\"")),
                     qPrintable(other.userText()));
            QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), before);
        }
    }

    // A copy whose offline descriptor is there but cannot be read claims its
    // id: no one can tell whose it is, so no installation of the id takes
    // its place or goes beside it, whichever the publisher and version. The
    // user is told which version and folder to remove; nothing is
    // downloaded and the copy stays as it was.
    void unreadableCopyKeepsTheId_data()
    {
        // Rows cross both signers with damaged offline copies: a file cut after an opening
        // SignedData tag, an empty file, non-XML text, and a file without read permission, where
        // readable is false.
        QTest::addColumn<QByteArray>("offlineCopy");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("version");
        const QByteArray cut = "<?xml version=\"1.0\"?><Ozlo><SignedData>";
        // Four rows per signer for the cut and empty files at versions 1.0 and 2.0, plus a not-XML
        // and an unreadable row at 2.0: twelve rows in all.
        for (const char* signer : {"signer", "other-publisher"}) {
            for (const char* version : {"1.0", "2.0"}) {
                QTest::addRow("cut short, %s, %s", signer, version) << cut << true << signer << version;
                QTest::addRow("empty, %s, %s", signer, version) << QByteArray() << true << signer << version;
            }
            QTest::addRow("not XML, %s", signer) << QByteArray("not xml") << true << signer << "2.0";
            QTest::addRow("unreadable file, %s", signer) << QByteArray() << false << signer << "2.0";
        }
    }

    void unreadableCopyKeepsTheId()
    {
        QFETCH(QByteArray, offlineCopy);
        QFETCH(bool, readable);
        QFETCH(QString, signer);
        QFETCH(QString, version);
        // Root bypasses file permissions, so the unreadable row cannot be staged when the test
        // runs as root.
        if (!readable && geteuid() == 0)
            QSKIP("root reads unreadable files; run the tests as a normal user (scripts/test.sh does)");
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");
        QVERIFY(install(fetch(publish(id, QStringLiteral("1.0"), appFiles("own")))).ok());
        InstallationManager::instance()->resetCache();
        const QString dir = versionDir(id, QStringLiteral("1.0"));
        const QString file = dir + QLatin1Char('/') + id + QStringLiteral(".xml");
        if (readable) {
            QVERIFY(repotest::writeFile(file, offlineCopy));
        } else {
            // No permission bits at all, so the owner cannot open the file.
            QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
        }
        // Gives the owner read and write back when the test ends, even after a failed check, so
        // that the next init() can remove the store.
        const auto restore = qScopeGuard([&] { QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner); });
        const QStringList before = installtest::tree(InstallationManager::instance()->getProductDir(id));

        const QUrl url = signer == QLatin1String("signer") ? publish(id, version, appFiles("second"))
                                                           : publishAs(signer, id, version, appFiles("other"));
        // Request paths for other signers carry the signer's prefix. The count taken before the
        // run shows that the run requested nothing more.
        const QString prefix = signer == QLatin1String("signer") ? QString() : QLatin1Char('/') + signer;
        const qsizetype downloads = server.requests(prefix + archivePath(id, version)).size();
        const Run run = install(fetch(url));
        QVERIFY(run.result);
        QVERIFY2(run.result->isError(),
                 qPrintable(installtest::tree(InstallationManager::instance()->getProductDir(id)).join(' ')));
        // The message begins with the id and the unreadable version, 1.0; the advice names the
        // folder in native separators.
        QVERIFY2(run.userText().startsWith(
                     QStringLiteral("Produkt \"%1\" sa nedá nainštalovať, lebo jeho nainštalovanú verziu 1.0 sa "
                                    "nepodarilo prečítať.")
                         .arg(id)),
                 qPrintable(run.userText()));
        // A file that cannot be opened says so on the line below.
        if (!readable)
            QVERIFY2(run.userText().contains(QStringLiteral("Nepodarilo sa otvoriť súbor")), qPrintable(run.userText()));
        QCOMPARE(run.result->effectiveUserMessage().advice,
                 QStringLiteral("Ak ho chcete nahradiť, odinštalujte všetky produkty v nastaveniach aplikácie "
                                "Movanta 2 v časti Nastavenie produktov alebo vymažte priečinok \"%1\".")
                     .arg(QDir::toNativeSeparators(QFileInfo(dir).absoluteFilePath())));
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), before);
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("hello own"));
        QCOMPARE(server.requests(prefix + archivePath(id, version)).size(), downloads);

        // The launch road refuses it before anything is fetched, too.
        const Result<void> owned = InstallationManager::instance()->checkProductPublisher(id, testpki::commonName(signer));
        // checkProductPublisher, asked with the newcomer's publisher name, refuses with the same
        // user text as the failed installation.
        QVERIFY(owned.isError());
        QCOMPARE(owned.effectiveUserMessage().text, run.userText());
    }

    // An unrecorded copy in use is replaced once nothing uses it; the wait
    // can be cancelled, which leaves the copy as it was.
    void unrecordedCopyInUse_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addRow("released") << false;
        QTest::addRow("cancelled") << true;
    }

    void unrecordedCopyInUse()
    {
        QFETCH(bool, cancel);
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");
        const QUrl url = publish(id, QStringLiteral("1.0"), appFiles("new"));
        QVERIFY(install(fetch(url)).ok());
        const QString dir = versionDir(id, QStringLiteral("1.0"));
        QVERIFY(forgetSigner(id, QStringLiteral("1.0")));
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/data/readme.txt"), "planted"));

        // Nothing tells whose the copy is: it is installed again.
        const QSharedPointer<OzloFile> descriptor = fetch(url);
        OzloManager::instance()->clearHttpCache(id);

        QMutex mutex;
        // A use lock on the version directory held by this test; resetting the pointer releases
        // it.
        QSharedPointer<LockManager::Lock> inUse = LockManager::instance()->lockUseLock(dir).value();
        QVERIFY(inUse);
        const QString waiting = QStringLiteral("Čakanie na ukončenie aplikácie, ktorá používa jej predchádzajúcu "
                                               "inštaláciu.");
        int waits = 0;
        // The trigger counts the reports of waiting for the product. On the second it either
        // interrupts, for cancel, or releases the use lock and lets the installation go on.
        const Run run = install(descriptor, [&](const Report& report) {
            if (report.text != waiting)
                return false;
            QMutexLocker locker(&mutex);
            // Seen waiting twice: the product has ended, or the user cancels.
            if (++waits < 2)
                return false;
            if (cancel)
                return true;
            inUse.reset();
            return false;
        });
        // At least two waiting reports were seen, so the trigger acted.
        QVERIFY(waits >= 2);
        QCOMPARE(run.interrupted, cancel);
        // The new copy is complete before the old one is moved aside.
        QCOMPARE(server.requests(archivePath(id, "1.0")).size(), 2);
        // Cancelled, the planted copy stays; released, the downloaded copy takes its place.
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), cancel ? QStringLiteral("planted")
                                                                           : QStringLiteral("hello new"));
    }

    void archiveDigests_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("sha256"); // "good": the archive's own digest
        QTest::addColumn<QString>("userText"); // empty: installed
        QTest::addColumn<int>("downloads");
        // What the trace says about the descriptor's value; "%1" stands for
        // the archive's digest in Base64.
        QTest::addColumn<QString>("why");
        // %1 in both texts is filled with the archive's URL.
        const QString corrupted = QStringLiteral("Súbor \"%1\" je poškodený.");
        const QString refused = QStringLiteral("Archív \"%1\" sa nedá bezpečne stiahnuť, lebo nemá kontrolný súčet.");
        const QString other = installtest::sha256Text("other");
        // downloads counts requests to the server's archive route; the file rows read the archive
        // from disk, so they count 0.
        QTest::addRow("http, matching") << "http" << "good" << QString() << 1 << QString();
        QTest::addRow("http, other digest") << "http" << other << corrupted << 1 << QString();
        // "good*" puts a * into the real Base64 digest after eight characters.
        QTest::addRow("http, not Base64") << "http" << "good*" << corrupted << 1
                                          << "The descriptor's value is not Base64.";
        // The real digest plus one byte, written in Base64: 33 bytes.
        QTest::addRow("http, too long") << "http" << "long" << corrupted << 1
                                        << "The descriptor's value decodes to 33 bytes, a SHA-256 digest has 32.";
        // The first 24 bytes of the real digest, written in Base64.
        QTest::addRow("http, only a part") << "http" << "short" << corrupted << 1
                                           << "The descriptor's value decodes to 24 bytes, a SHA-256 digest has 32.";
        // The real digest in hexadecimal; the trace shows its Base64 form, which is the archive's
        // own.
        QTest::addRow("http, hexadecimal") << "http" << "hex" << corrupted << 1
                                           << "The descriptor's value is written in hexadecimal (\"%1\" in Base64); "
                                              "as such it names the archive's digest.";
        QTest::addRow("http, other digest in hexadecimal")
            << "http" << QString::fromLatin1(QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex())
            << corrupted << 1 << "The descriptor's value is written in hexadecimal (\"" + other + "\" in Base64).";
        // An empty or blank digest refuses an http archive before any request is made.
        QTest::addRow("http, no digest") << "http" << "" << refused << 0 << QString();
        QTest::addRow("http, blank digest") << "http" << " " << refused << 0 << QString();
        QTest::addRow("file, no digest") << "file" << "" << QString() << 0 << QString();
        // A file archive without a digest installs, but a wrong digest is still checked and
        // rejected.
        QTest::addRow("file, other digest") << "file" << other << corrupted << 0 << QString();
    }

    void archiveDigests()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, sha256);
        QFETCH(QString, userText);
        QFETCH(int, downloads);
        QFETCH(QString, why);

        const QString id = QStringLiteral("sk.torvi.digest");
        const QByteArray zip = installtest::zipBytes(appFiles());
        const QByteArray digest = QCryptographicHash::hash(zip, QCryptographicHash::Sha256);
        const QString base64 = QString::fromLatin1(digest.toBase64());
        // The sha256 value written in the descriptor. A keyword row's value is derived from the
        // real digest; any other row's value is used as given.
        QString text = sha256;
        if (sha256 == QLatin1String("good"))
            text = base64;
        else if (sha256 == QLatin1String("good*"))
            text = QString(base64).insert(8, QLatin1Char('*'));
        else if (sha256 == QLatin1String("long"))
            text = QString::fromLatin1((digest + "x").toBase64());
        else if (sha256 == QLatin1String("short"))
            text = QString::fromLatin1(digest.left(24).toBase64());
        else if (sha256 == QLatin1String("hex"))
            text = QString::fromLatin1(digest.toHex());

        QString archiveUrl;
        // A file row writes the zip under the test root and lists it by file URL; an http row
        // routes it on the server.
        if (scheme == QLatin1String("file")) {
            const QString path = testenv::root() + QStringLiteral("/local-app.zip");
            QVERIFY(repotest::writeFile(path, zip));
            archiveUrl = QUrl::fromLocalFile(path).toString();
        } else {
            server.route(QStringLiteral("/digest/app.zip"), HttpServer::ok(zip));
            archiveUrl = server.url(QStringLiteral("/digest/app.zip")).toString();
        }
        QString error;
        const QByteArray xml = installtest::signedProduct(id, "1.0", {{archiveUrl, text}}, {}, {}, &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        server.route(QStringLiteral("/digest.xml"), HttpServer::ok(xml));

        const Run run = install(fetch(server.url(QStringLiteral("/digest.xml"))));
        QVERIFY(run.result);
        // The request count shows whether the archive was refused before it was fetched.
        QCOMPARE(server.requests(QStringLiteral("/digest/app.zip")).size(), downloads);
        const QString productDir = InstallationManager::instance()->getProductDir(id);
        if (userText.isEmpty()) {
            QVERIFY2(run.ok(), qPrintable(run.result->trace()));
            QCOMPARE(installtest::tree(productDir).filter(QStringLiteral("readme")),
                     QStringList({"1.0/data/readme.txt"}));
            return;
        }
        QVERIFY(run.result->isError());
        QCOMPARE(run.userText(), userText.arg(archiveUrl));
        // Nothing is left but, at most, the empty product directory.
        QCOMPARE(installtest::tree(productDir), QStringList());
        // Only the corrupted cases go on to check the trace.
        if (!userText.contains(QLatin1String("poškodený")))
            return;
        // The log tells why: the archive, both digests, what the value must
        // be, and what is wrong with a value that is no Base64 digest.
        const QString trace = run.result->trace();
        // No "Caused by:" line may be blank after its label.
        for (const QString& line : trace.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Caused by:")))
                QVERIFY2(!isBlank(line.mid(int(strlen("Caused by:")))), qPrintable(trace));
        }
        // %2 is the descriptor's value trimmed, %3 the archive's real digest in Base64.
        const QString cause =
            QStringLiteral("Archive \"%1\" does not match its digest: the descriptor's sha256 is \"%2\", the "
                           "archive's is \"%3\". The sha256 value is the SHA-256 digest of the archive in Base64.")
                .arg(archiveUrl, text.trimmed(), base64);
        QVERIFY2(trace.contains(QStringLiteral("Caused by: ") + cause), qPrintable(trace));
        // With an explanation, the cause is followed by one space and the explanation, with %1
        // replaced by the real Base64 digest, and then the line ends; without one, the cause alone
        // ends the line.
        if (!why.isEmpty())
            QVERIFY2(trace.contains(cause + QLatin1Char(' ') + QString(why).replace(QLatin1String("%1"), base64) + QLatin1Char('\n')), qPrintable(trace));
        else
            QVERIFY2(trace.contains(cause + QLatin1Char('\n')), qPrintable(trace));
    }

    // An archive href with no route: the user is told the file could not be opened and is advised
    // to check the connection, and nothing stays in the product directory.
    void downloadFailure()
    {
        const QString id = QStringLiteral("sk.torvi.missing");
        QString error;
        const QByteArray xml = installtest::signedProduct(id, "1.0", {{"gone.zip", "AAAA"}}, {}, {}, &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        server.route(QStringLiteral("/missing.xml"), HttpServer::ok(xml));

        const Run run = install(fetch(server.url(QStringLiteral("/missing.xml"))));
        QVERIFY(run.result && run.result->isError());
        const UserMessage message = run.result->effectiveUserMessage();
        QCOMPARE(message.text, QStringLiteral("Nepodarilo sa otvoriť súbor \"%1\".")
                                   .arg(server.url(QStringLiteral("/gone.zip")).toString()));
        QVERIFY(message.advice.startsWith(QStringLiteral("Skontrolujte svoje pripojenie na internet")));
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), QStringList());
    }

    void cancellation_data()
    {
        // checkpoint numbers the moment the trigger fires, in the order the installation reaches
        // them.
        QTest::addColumn<int>("checkpoint");
        QTest::addColumn<Trigger>("trigger");
        // No trigger: install() sets the interruption before the installation starts.
        QTest::addRow("1: before anything") << 1 << Trigger();
        // Fires on the first waiting report; in this row another process holds the version's
        // install lock.
        QTest::addRow("2: waiting for the lock")
            << 2 << Trigger([](const Report& r) { return startsWith(r, "Čakanie na ukončenie"); });
        QTest::addRow("3: before the archive")
            << 3 << Trigger([](const Report& r) { return startsWith(r, "Príprava inštalácie."); });
        // Once the download's last report is in: a cancel during the
        // download breaks it off before it reaches the server.
        QTest::addRow("4: after the download")
            << 4 << Trigger([](const Report& r) { return r.text.isNull() && r.pct == 100; });
        QTest::addRow("5: after unpacking")
            << 5 << Trigger([](const Report& r) { return startsWith(r, "Rozbaľovanie archívu"); });
    }

    void cancellation()
    {
        QFETCH(int, checkpoint);
        QFETCH(Trigger, trigger);
        const QString id = QStringLiteral("sk.torvi.cancel");
        const QUrl url = publish(id, QStringLiteral("1.0"), appFiles());
        const QSharedPointer<OzloFile> descriptor = fetch(url);
        QVERIFY(descriptor);

        // Another installer of the same version, in another process.
        repotest::LockHelper other;
        // Only the second row has the helper process take the version's install lock; it holds it
        // as long as other lives.
        if (checkpoint == 2)
            QVERIFY(other.call(QStringLiteral("install\t") + versionDir(id, QStringLiteral("1.0"))).startsWith("ok"));

        const Run run = install(descriptor, trigger, checkpoint == 1);
        QVERIFY(run.interrupted);
        QVERIFY(!run.result);
        // Rows 4 and 5 fire after the archive was requested, giving one request; the earlier rows
        // give none.
        QCOMPARE(server.requests(archivePath(id, "1.0")).size(), checkpoint >= 4 ? 1 : 0);
        QVERIFY(!run.texts().contains(QStringLiteral("Inštalácia produktu úspešne ukončená.")));
        const QString productDir = InstallationManager::instance()->getProductDir(id);
        // Up to the lock wait nothing was created; later the product directory may exist but must
        // hold nothing.
        if (checkpoint <= 2)
            QVERIFY(!QFileInfo::exists(productDir));
        else
            QCOMPARE(installtest::tree(productDir), QStringList());
    }

    // A cancel during the download breaks it off: it does not wait for the
    // download's end, which for a stalled one is its time-out.
    void cancelBreaksOffTheDownload()
    {
        const QString id = QStringLiteral("sk.torvi.stalled");
        const QSharedPointer<OzloFile> descriptor = fetch(publish(id, QStringLiteral("1.0"), appFiles()));
        QVERIFY(descriptor);
        const QString archive = archivePath(id, QStringLiteral("1.0"));
        HttpServer::Response stalled;
        // An eighth of the archive in paced pieces, whose progress is
        // reported, then nothing; cancelled while the pieces come.
        stalled.generatedLength = 4 * 1024 * 1024;
        // 4 MiB are announced and 512 KiB sent, an eighth, in pieces 50 ms apart.
        stalled.stallAfter = 512 * 1024;
        stalled.pieceInterval = 50;
        server.route(archive, stalled);

        QElapsedTimer timer;
        timer.start();
        // Interrupts at the first bare percentage report of 5 or more, while pieces still arrive.
        const Run run = install(descriptor, [](const Report& r) { return r.text.isNull() && r.pct >= 5; });
        QVERIFY(run.interrupted);
        // Less than half the transfer time-out shows that the cancel did not wait for the stall to
        // time out.
        QVERIFY2(timer.elapsed() < DownloadManager::kTransferTimeout / 2, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), QStringList());
    }

    // An archive that trickles in ends as stalled, and says so.
    void tricklingArchiveStalls()
    {
        const QString id = QStringLiteral("sk.torvi.trickle");
        const QSharedPointer<OzloFile> descriptor = fetch(publish(id, QStringLiteral("1.0"), appFiles()));
        QVERIFY(descriptor);
        HttpServer::Response trickle;
        trickle.generatedLength = 5000; // 500 bytes a second for 10 seconds
        trickle.pieceSize = 100;
        trickle.pieceInterval = 200;
        server.route(archivePath(id, QStringLiteral("1.0")), trickle);
        DownloadManager* manager = DownloadManager::instance();
        const DownloadManager::Limits saved = manager->limits();
        // Puts the manager's limits back however the test ends.
        const auto restore = qScopeGuard([&] { manager->setLimits(saved); });
        DownloadManager::Limits limits = saved;
        // 1000 bytes needed in each 500 ms window, against about 250 bytes arriving in that time,
        // so the transfer counts as stalled early on.
        limits.lowSpeedWindow = 500;
        limits.lowSpeedBytes = 1000;
        manager->setLimits(limits);

        QElapsedTimer timer;
        timer.start();
        const Run run = install(descriptor);
        QVERIFY(run.result && run.result->isError());
        // Under 5 seconds, well before the trickle would finish at 10.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(run.result->effectiveDevMessage(),
                 QStringLiteral("Could not fetch archive \"%1\"")
                     .arg(server.url(archivePath(id, QStringLiteral("1.0"))).toString()));
        QVERIFY2(run.result->trace().contains(QStringLiteral("Transfer stalled: fewer than 1000 bytes in 0.5 seconds")),
                 qPrintable(run.result->trace()));
        // The user is told that the server was too slow, not to look at the
        // connection or the disk.
        const QString archiveUrl = server.url(archivePath(id, QStringLiteral("1.0"))).toString();
        // The user text blames the server's pace, and the advice suggests trying again later.
        QCOMPARE(run.userText(), QStringLiteral("Server neposlal súbor \"%1\" včas: posiela údaje príliš pomaly "
                                                "alebo ich prestal posielať.")
                                     .arg(archiveUrl));
        QCOMPARE(run.result->effectiveUserMessage().advice,
                 QStringLiteral("Skúste to znova neskôr. Ak problém pretrváva, obráťte sa na prevádzkovateľa servera."));
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), QStringList());
    }

    // An archive that holds a name too long for this system is told as the
    // archive's fault, with the name, and not as a matter of disk space.
    void nameTooLongIsTheArchives()
    {
        const QString id = QStringLiteral("sk.torvi.longname");
        // 256 bytes is one more than the 255-byte name limit of common Linux file systems, so
        // creating this entry fails with "File name too long".
        const QByteArray name = QByteArray(256, 'n');
        const QSharedPointer<OzloFile> descriptor =
            fetch(publish(id, QStringLiteral("1.0"), {{"bin/app", "binary"}, {"data/" + name, "long"}}));
        QVERIFY(descriptor);

        const Run run = install(descriptor);
        QVERIFY(run.result && run.result->isError());
        const QString archiveUrl = server.url(archivePath(id, QStringLiteral("1.0"))).toString();
        const UserMessage message = run.result->effectiveUserMessage();
        // The message names the archive, then on a new line says the entry's name is too long,
        // ending in /data/ and the long name.
        const QString expected = QStringLiteral("Nepodarilo sa rozbaliť archív \"%1\"\nArchív obsahuje súbor alebo "
                                                "adresár, ktorého názov je pre tento systém príliš dlhý: \"")
                                     .arg(archiveUrl);
        QVERIFY2(message.text.startsWith(expected), qPrintable(message.text));
        QVERIFY2(message.text.endsWith(QStringLiteral("/data/") + QString::fromLatin1(name) + QStringLiteral("\".")),
                 qPrintable(message.text));
        QCOMPARE(message.advice, QStringLiteral("Obráťte sa na vydavateľa aplikácie."));
        QVERIFY2(run.result->trace().contains(QStringLiteral("File name too long")), qPrintable(run.result->trace()));
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), QStringList());
    }

    // Unpacking that fills the disk tells the user that the disk is full,
    // and the log the system's reason, never an unknown error. The disk is
    // a file system of 40 MiB over the product store that only the
    // installing process sees (a user and mount namespace of its own); the
    // archive's many small files each reach the disk as they are closed.
    void unpackingThatFillsTheDisk()
    {
        const QString id = QStringLiteral("sk.torvi.filling");
        QList<ZipEntry> entries{{"bin/app", "binary"}};
        // 4200 files of 10 KiB, about 41 MiB, more than the 40 MiB file system holds; the content
        // cycles through the letters a to z.
        for (int i = 0; i < 4200; ++i)
            entries.append({"data/part" + QByteArray::number(i), QByteArray(10 * 1024, char('a' + i % 26))});
        const QUrl url = publish(id, QStringLiteral("1.0"), entries);
        const OwnDiskRun run = installOnOwnDisk(QStringLiteral("40m"), url);
        if (!run.skipped.isEmpty())
            QSKIP(qPrintable(run.skipped));
        const QString& out = run.out;
        const QString& err = run.err;
        // install_helper ends with exit code 1, and its error follows "error" and a tab on a new
        // line.
        QCOMPARE(run.exitCode, 1);
        const QString archiveUrl = server.url(archivePath(id, QStringLiteral("1.0"))).toString();
        // Everything after the first "\nerror\t": the checks expect the Slovak user text, a "|"
        // and then the system's reason.
        const QString error = out.section(QStringLiteral("\nerror\t"), 1);
        QVERIFY2(error.startsWith(QStringLiteral("Nepodarilo sa rozbaliť archív \"%1\" // Zápis do súboru \"")
                                      .arg(archiveUrl)),
                 qPrintable(out + err));
        QVERIFY2(error.contains(QStringLiteral("\" zlyhal. Dôvod: Nedostatok voľného miesta.|")), qPrintable(out));
        QVERIFY2(error.contains(QStringLiteral(") No space left on device")), qPrintable(out));
        // The reason is the system's own text, not an unknown error.
        QVERIFY2(!error.contains(QStringLiteral("Unknown error")), qPrintable(out));
    }

    // A small product on a disk of 6 MiB: the launcher keeps 32 MiB free,
    // and the user is told how much the download needs (the archive and
    // that reserve) and how much is free, in the units of the larger.
    void smallArchiveOnANearlyFullDisk()
    {
        const QString id = QStringLiteral("sk.torvi.small");
        const QUrl url = publish(id, QStringLiteral("1.0"), appFiles());
        // Under 1 KiB, so the message states the archive's size in bytes.
        const qint64 archive = installtest::zipBytes(appFiles()).size();
        QVERIFY(archive < 1024);
        const OwnDiskRun run = installOnOwnDisk(QStringLiteral("6m"), url);
        if (!run.skipped.isEmpty())
            QSKIP(qPrintable(run.skipped));
        QCOMPARE(run.exitCode, 1);
        // Only the user text: the error up to the first "|".
        const QString error = run.out.section(QStringLiteral("\nerror\t"), 1).section(QLatin1Char('|'), 0, 0);
        // The helper writes numbers as its system's language does, with a
        // decimal point or a comma.
        const QRegularExpression told(
            QStringLiteral("^Na disku s priečinkom \"%1\" nie je dosť voľného miesta: potrebných je 32[.,]00 MiB, "
                           "voľných je ([0-9]+)[.,]([0-9]{2}) MiB\\. Sťahovaný súbor má %2 B a aplikácia Movanta 2 "
                           "necháva na disku voľných 32[.,]00 MiB\\.$")
                .arg(QRegularExpression::escape(
                         QFileInfo(InstallationManager::instance()->getProductDir(id)).absoluteFilePath()),
                     QString::number(archive)));
        // The 32,00 MiB needed is the reserve plus an archive too small to show in hundredths; the
        // free space is captured as a whole part and hundredths.
        const QRegularExpressionMatch match = told.match(error);
        QVERIFY2(match.hasMatch(), qPrintable(run.out + run.err));
        // "5,87" gives 587. A 6 MiB file system with a little already used must lie above 5,00 and
        // at most 6,00.
        const int hundredths = match.captured(1).toInt() * 100 + match.captured(2).toInt();
        QVERIFY2(hundredths > 500 && hundredths <= 600, qPrintable(error));
        // The log names the announced byte count.
        QVERIFY2(run.out.contains(QStringLiteral("Not enough free space for %1 announced bytes").arg(archive)),
                 qPrintable(run.out));
    }

    void archiveMustFitTheDisk_data()
    {
        QTest::addColumn<HttpServer::Response>("archive");
        // What the user is told after the amount needed, where the archive's
        // size is known before it comes.
        QTest::addColumn<QString>("told");
        HttpServer::Response archive;
        // 64 MiB announced in advance, and nothing sent.
        archive.generatedLength = 64 * 1024 * 1024;
        archive.stallAfter = 0; // refused on the announced length alone
        // With this test's 8 MiB disk and 1 MiB reserve: 64 + 1 = 65,00 MiB needed against 8,00
        // MiB free.
        QTest::addRow("announced length beyond the free space")
            << archive
            << QStringLiteral("65,00 MiB, voľných je 8,00 MiB. Sťahovaný súbor má 64,00 MiB a aplikácia Movanta 2 "
                              "necháva na disku voľných 1,00 MiB.");
        archive = HttpServer::Response();
        archive.generatedLength = 64 * 1024 * 1024;
        // Chunked framing announces no length, so the limit is met while the data comes, and the
        // text says the file has at least some size.
        archive.framing = HttpServer::Framing::Chunked;
        QTest::addRow("chunked, larger than the free space") << archive << QString();
    }

    // A disk of 8 MiB that holds the product directory: the archive stops
    // before it eats into the reserve, and the user is told about the disk,
    // not the network.
    void archiveMustFitTheDisk()
    {
        QFETCH(HttpServer::Response, archive);
        QFETCH(QString, told);
        constexpr qint64 capacity = 8 * 1024 * 1024;
        constexpr qint64 reserve = 1024 * 1024;
        const QString id = QStringLiteral("sk.torvi.large");
        const QSharedPointer<OzloFile> descriptor = fetch(publish(id, QStringLiteral("1.0"), appFiles()));
        QVERIFY(descriptor);
        server.route(archivePath(id, QStringLiteral("1.0")), archive);
        const QString productDir = QFileInfo(InstallationManager::instance()->getProductDir(id)).absoluteFilePath();

        QMutex mutex;
        QStringList asked;
        // The least free space that any call reported; the final check shows that the download
        // stopped with the reserve intact.
        qint64 leastFree = capacity;
        DownloadManager* manager = DownloadManager::instance();
        const DownloadManager::Limits saved = manager->limits();
        const auto restore = qScopeGuard([&] { manager->setLimits(saved); });
        DownloadManager::Limits limits = saved;
        limits.diskReserve = reserve;
        // A simulated disk: free space is 8 MiB minus the sizes of all files under the asked
        // folder, counted anew on each call, so archive bytes written there reduce it.
        limits.freeSpace = [&](const QString& folder) {
            qint64 used = 0;
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                used += it.fileInfo().size();
            }
            QMutexLocker locker(&mutex);
            // Every asked folder is recorded; the first must be the product directory.
            asked.append(folder);
            leastFree = std::min(leastFree, capacity - used);
            return capacity - used;
        };
        manager->setLimits(limits);

        const Run run = install(descriptor);
        QVERIFY(run.result && run.result->isError());
        const UserMessage message = run.result->effectiveUserMessage();
        const QString start = QStringLiteral("Na disku s priečinkom \"%1\" nie je dosť voľného miesta: potrebných je ")
                                  .arg(QDir::toNativeSeparators(productDir));
        if (!told.isEmpty())
            QCOMPARE(message.text, start + told);
        else
            QVERIFY2(message.text.startsWith(start)
                         && message.text.endsWith(QStringLiteral(" a aplikácia Movanta 2 necháva na disku voľných "
                                                                 "1,00 MiB."))
                         && message.text.contains(QStringLiteral(". Sťahovaný súbor má aspoň ")),
                     qPrintable(message.text));
        QCOMPARE(message.advice, QStringLiteral("Skontrolujte miesto na disku."));
        QVERIFY2(run.result->effectiveDevMessage().startsWith(QStringLiteral("Could not store archive")),
                 qPrintable(run.result->trace()));
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.first(), productDir);
        // The free space reported did not fall below the 1 MiB reserve.
        QVERIFY2(leastFree >= reserve, qPrintable(QString::number(leastFree)));
        QCOMPARE(installtest::tree(productDir), QStringList());
    }

    void launcherPackageGoesToSelfUpdate_data()
    {
        QTest::addColumn<bool>("updateFails");
        QTest::addRow("installer succeeds") << false;
        QTest::addRow("installer fails") << true;
    }

    void launcherPackageGoesToSelfUpdate()
    {
        QFETCH(bool, updateFails);
        // The launcher's own id: its package goes to the self-update instead of into the store.
        const QString id = InstallationManager::launcherAppId();
        const QUrl url = publish(id, QStringLiteral("2.0"), {{"setup/installer", "run me"}});
        QStringList seen;
        // The self-update records the tree of the path it gets, then fails or succeeds as the row
        // says.
        const Run run = install(fetch(url), {}, false, [&](QString path, StepProgressCallback) {
            seen = installtest::tree(path);
            if (updateFails)
                return Result<void>::error(SOURCE_LOCATION, QStringLiteral("installer said no"));
            return Result<void>::success();
        });
        QCOMPARE(run.selfUpdates.size(), 1);
        // The package, and the claim that keeps it this process's while
        // its installer runs.
        QCOMPARE(seen, QStringList({QString::fromLatin1(platform::FolderClaim::kFileName), "setup/", "setup/installer"}));
        // The package lay in a .tmp directory that is gone after the self-update, and the product
        // directory is empty.
        QVERIFY(run.selfUpdates.first().endsWith(QStringLiteral(".tmp")));
        QVERIFY(!QFileInfo::exists(run.selfUpdates.first()));
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), QStringList());
        QVERIFY(run.result);
        if (updateFails) {
            QVERIFY(run.result->isError());
            QVERIFY(run.result->trace().contains(QStringLiteral("installer said no")));
        } else {
            QVERIFY(run.result->isOk());
            // On success the result holds a null descriptor, since nothing was installed in the
            // store.
            QVERIFY(!run.result->value());
        }
    }

    // Shortcuts belong to the newest installed version only.
    void shortcutsFollowTheNewestVersion()
    {
        const QString id = QStringLiteral("sk.torvi.linked");
        // A "desktop/" prefix puts the shortcut on the desktop; other names go under the
        // applications folder, as the link paths below expect.
        const QStringList names{QStringLiteral("Tools/Linked App"), QStringLiteral("desktop/Linked App")};
        const auto files = [&](const QByteArray& tag) {
            QList<ZipEntry> entries = appFiles(tag);
            entries.append({"integrations/linux/integrations.xml", integration(names)});
            return entries;
        };
        const QString menuLink = testenv::applicationsDir() + QStringLiteral("/Tools/Linked App") + platform::shellLinkSuffix();
        const QString desktopLink = testenv::desktopDir() + QStringLiteral("/Linked App") + platform::shellLinkSuffix();
        // Reads a link back through platform::loadShellLink; a link that cannot be loaded gives an
        // empty string, so the comparison fails.
        const auto workingDirectory = [](const QString& link) {
            platform::ShellLink loaded;
            return platform::loadShellLink(link, &loaded) ? QDir::fromNativeSeparators(loaded.workingDirectory)
                                                          : QString();
        };

        QVERIFY(install(fetch(publish(id, "2.0", files("2")))).ok());
        QCOMPARE(workingDirectory(menuLink), QFileInfo(versionDir(id, "2.0")).absoluteFilePath());
        QCOMPARE(workingDirectory(desktopLink), QFileInfo(versionDir(id, "2.0")).absoluteFilePath());
        QCOMPARE(desktoptools::validate(menuLink), QString());
        QCOMPARE(desktoptools::validate(desktopLink), QString());

        // Installing the older 1.0 afterwards leaves the links on 2.0.
        QVERIFY(install(fetch(publish(id, "1.0", files("1")))).ok());
        QCOMPARE(workingDirectory(menuLink), QFileInfo(versionDir(id, "2.0")).absoluteFilePath());

        // 2.0.1 is newer than 2.0, so the links move to it, and the Tools folder still holds one
        // link.
        QVERIFY(install(fetch(publish(id, "2.0.1", files("3")))).ok());
        QCOMPARE(workingDirectory(menuLink), QFileInfo(versionDir(id, "2.0.1")).absoluteFilePath());
        QCOMPARE(workingDirectory(desktopLink), QFileInfo(versionDir(id, "2.0.1")).absoluteFilePath());
        QCOMPARE(desktoptools::validate(menuLink), QString());
        QCOMPARE(QDir(testenv::applicationsDir() + QStringLiteral("/Tools")).entryList(QDir::Files).size(), 1);
    }

    // Two launcher processes install the same version at once: one
    // downloads, the other waits and takes the first one's installation.
    void twoProcessesInstallOnce()
    {
        const QString id = QStringLiteral("sk.torvi.shared");
        const QByteArray zip = installtest::zipBytes(appFiles());
        // Publishes fixed zip bytes, so that the slow route below serves the very archive whose
        // digest the descriptor holds.
        const QUrl url = publishZip(id, QStringLiteral("1.0"), zip);
        HttpServer::Response slow = HttpServer::ok(zip);
        // Three seconds of delay keep the first helper in its download while the second starts.
        slow.delay = 3000;
        server.route(archivePath(id, "1.0"), slow);

        InstallHelper first(url);
        QVERIFY(first.waitForLine(QStringLiteral("Sťahovanie archívu")));
        InstallHelper second(url);
        QVERIFY(second.waitForLine(QStringLiteral("Čakanie na ukončenie inej inštalácie.")));
        const QStringList firstLines = first.finish();
        const QStringList secondLines = second.finish();
        QVERIFY2(firstLines.last().startsWith(QStringLiteral("ok\t")), qPrintable(firstLines.join('\n')));
        QVERIFY2(secondLines.last().startsWith(QStringLiteral("ok\t")), qPrintable(secondLines.join('\n')));
        // Both report the same ok line, the same installed copy, and the server saw one archive
        // request.
        QCOMPARE(firstLines.last(), secondLines.last());
        QVERIFY(secondLines.filter(QStringLiteral("Sťahovanie")).isEmpty());
        QCOMPARE(server.requests(archivePath(id, "1.0")).size(), 1);
    }

    // A reinstallation cancelled after it moved the copy in place aside,
    // while it waits for the id's lock (a repair of the lock file lost it,
    // and another process holds it now), puts that copy back: the version
    // stays installed as it was, and nothing of either copy is left beside.
    void cancelAfterTheOldCopyWasMovedAsidePutsItBack()
    {
        const QString id = QStringLiteral("sk.torvi.movanta2.demo");
        const QUrl url = publish(id, QStringLiteral("1.0"), appFiles("new"));
        QVERIFY(install(fetch(url)).ok());
        const QString dir = versionDir(id, QStringLiteral("1.0"));
        // The copy loses its signer record here, and its stored descriptor below, so the
        // installation installs it again beside it.
        QVERIFY(forgetSigner(id, QStringLiteral("1.0")));
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/data/readme.txt"), "old"));
        const QStringList before = installtest::tree(InstallationManager::instance()->getProductDir(id));
        const QSharedPointer<OzloFile> descriptor = fetch(url);
        QVERIFY(descriptor);
        OzloManager::instance()->clearHttpCache(id);
        InstallationManager::instance()->resetCache();

        // In use: the installation waits before it moves the copy aside.
        auto inUse = LockManager::instance()->lockUseLock(dir);
        // Holding a use lock stops the installation at its wait for the product, before it moves
        // the copy aside.
        QVERIFY2(inUse.isOk() && inUse.value(), qPrintable(inUse.trace()));
        // Collects warnings, so the test can see the message about the id's lock.
        WarningCatcher catcher;
        QMutex mutex;
        QStringList texts;
        bool interrupted = false;
        std::optional<DescriptorResult> result;
        // A thread of its own rather than install(), so that the test can edit the lock database
        // while the installation waits.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            try {
                result = InstallationManager::instance()->installProduct(
                    descriptor,
                    [&](bool, QString text, int) {
                        QMutexLocker locker(&mutex);
                        texts << text;
                    },
                    [](QString, StepProgressCallback) { return Result<void>::success(); });
            } catch (const InterruptedException&) {
                interrupted = true;
            }
        }));
        thread->start();
        // If a check fails, the guard interrupts and joins the thread before the locals it
        // captures go away.
        auto end = qScopeGuard([&] {
            thread->requestInterruption();
            thread->wait(180000);
        });
        const auto reported = [&](const QString& text) {
            QMutexLocker locker(&mutex);
            return texts.contains(text);
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            reported(QStringLiteral("Čakanie na ukončenie aplikácie, ktorá používa jej predchádzajúcu inštaláciu.")),
            120000);
        // The id's lock passes to another holder, as a repair and another
        // launcher would leave it; the copy is free to move.
        QVERIFY(lockDatabase(QStringLiteral("UPDATE lock SET bid = 'another-launcher', valid_to = '%1' WHERE type = 1 "
                                            "AND path = '%2'")
                                 .arg(QDateTime::currentDateTimeUtc().addSecs(100).toString(Qt::ISODateWithMs),
                                      normalizePath(InstallationManager::instance()->getProductDir(id)))));
        // The UPDATE above gives the id's install lock, keyed on the normalized product directory,
        // to another holder for 100 seconds; this guard deletes that row when the test ends.
        auto cleanUp = qScopeGuard([] { lockDatabase(QStringLiteral("DELETE FROM lock WHERE bid = 'another-launcher'")); });
        // Assigning an empty result releases the use lock, so the installation moves the copy
        // aside and then waits for the id's lock.
        inUse = Result<QSharedPointer<LockManager::Lock>>();
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.containing(QStringLiteral("another process holds it now; waiting")).isEmpty(),
                                 120000);
        // The version directory is gone while the installation waits, so the copy was moved aside.
        QVERIFY(!QFileInfo::exists(dir));
        thread->requestInterruption();
        QVERIFY(thread->wait(180000));
        // The thread has ended, so the guard has nothing left to do.
        end.dismiss();
        QVERIFY2(interrupted, result ? qPrintable(result->trace()) : "no result");

        // After the cancel the old copy is back, and the product directory looks as it did before.
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("old"));
        QCOMPARE(installtest::tree(InstallationManager::instance()->getProductDir(id)), before);
        InstallationManager::instance()->resetCache();
    }

    // Several launchers install one version while the lock file is damaged
    // under them: the first downloads, and the repair (by whichever process
    // meets the damage first) loses its version lock. A copy that a live
    // process writes is never taken for an abandoned one, so the others wait
    // for it instead of downloading again, and a version placed meanwhile is
    // used by an installer that finds it. Every launcher runs the product
    // from the one copy in the store.
    void launchersShareOneInstallationAcrossALockFileRepair()
    {
        const QString id = QStringLiteral("sk.torvi.repaired");
        // Incompressible, so that the archive takes a while to arrive.
        QByteArray filler(256 * 1024, Qt::Uninitialized);
        // Random bytes do not compress, so the 256 KiB stay that large in the archive.
        for (qsizetype i = 0; i < filler.size(); ++i)
            filler[i] = char(QRandomGenerator::global()->bounded(256));
        // bin/app is a shell script with mode 0755 that prints its working directory, so each
        // helper's last line shows which copy it ran from.
        const QByteArray zip = installtest::zipBytes(
            {{"bin/app", "#!/bin/sh\necho \"running from $(pwd)\"\n", 0755}, {"data/filler", filler}});
        const QUrl url = publishZip(id, QStringLiteral("1.0"), zip);
        HttpServer::Response slow = HttpServer::ok(zip);
        // 16 KiB every 1.5 seconds: the 256 KiB take at least 24 seconds to arrive.
        slow.pieceSize = 16 * 1024;
        slow.pieceInterval = 1500;
        server.route(archivePath(id, "1.0"), slow);
        const QString lockFile = DataFolder::user() + QStringLiteral("/lock.sqlite");
        // Damaged lock files already set aside, counted so that the final check sees exactly one
        // more.
        const int asideBefore = QDir(DataFolder::user())
                                    .entryList({QStringLiteral("lock.sqlite.damaged-*")}, QDir::Files)
                                    .size();

        // Four helpers: the first downloads, the other three must wait.
        constexpr int kLaunchers = 4;
        std::vector<std::unique_ptr<InstallHelper>> launchers;
        launchers.push_back(std::make_unique<InstallHelper>(url, QStringLiteral("bin/app")));
        QVERIFY(launchers.front()->waitForLine(QStringLiteral("Sťahovanie archívu")));
        for (int i = 1; i < kLaunchers; ++i) {
            launchers.push_back(std::make_unique<InstallHelper>(url, QStringLiteral("bin/app")));
            QVERIFY2(launchers.back()->waitForLine(QStringLiteral("Čakanie na ukončenie inej inštalácie.")),
                     qPrintable(launchers.back()->lines.join('\n')));
        }
        // The first still downloads.
        QVERIFY2(!launchers.front()->waitForLine(QStringLiteral("Rozbaľovanie archívu"), 1),
                 qPrintable(launchers.front()->lines.join('\n')));
        // A 1 ms wait only checks the lines read so far: the first has not reported unpacking. The
        // lock database is then overwritten with a damaged copy of itself while the first
        // downloads and the others wait.
        QVERIFY(testenv::writeFile(lockFile, testenv::withDamagedPage(testenv::readBytes(lockFile), 2, 4096)));

        QStringList outcomes;
        QString copy;
        for (auto& launcher : launchers) {
            const QStringList lines = launcher->finish();
            const QString all = lines.join('\n');
            QVERIFY2(launcher->process.state() == QProcess::NotRunning, qPrintable(all));
            QVERIFY2(launcher->process.exitStatus() == QProcess::NormalExit && launcher->process.exitCode() == 0,
                     qPrintable(QStringLiteral("exit code %1:\n%2").arg(launcher->process.exitCode()).arg(all)));
            const QStringList ok = lines.filter(QRegularExpression(QStringLiteral("^ok\t")));
            QVERIFY2(ok.size() == 1, qPrintable(all));
            // The first ok line becomes the reference that every helper must match.
            if (copy.isEmpty())
                copy = ok.first();
            QCOMPARE(ok.first(), copy);
            QCOMPARE(lines.last(),
                     QStringLiteral("ran\t0\trunning from ") + QFileInfo(versionDir(id, "1.0")).canonicalFilePath());
        }
        // One archive request across all four helpers.
        QCOMPARE(server.requests(archivePath(id, "1.0")).size(), 1);
        QCOMPARE(InstallationManager::instance()->getInstalledVersions(InstallationManager::instance()->getProductDir(id)),
                 QList<QVersionNumber>{QVersionNumber(1, 0)});
        // Nothing of a second copy is left beside it.
        QCOMPARE(QDir(InstallationManager::instance()->getProductDir(id))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("1.0")});
        // The damage was met and repaired.
        QCOMPARE(QDir(DataFolder::user())
                     .entryList({QStringLiteral("lock.sqlite.damaged-*")}, QDir::Files)
                     .size(),
                 asideBefore + 1);
    }

    // Two launchers install different versions of one id from two
    // publishers at the same moment. Both find the id free before they
    // download; the check under the id's lock before the rename lets only
    // one of them into the store.
    void twoPublishersRaceForOneId()
    {
        const QString id = QStringLiteral("sk.torvi.contested");
        // Different signers and versions, each archive held back 3000 ms.
        const QUrl own = publishAs(QStringLiteral("signer"), id, QStringLiteral("1.0"), appFiles("own"), 3000);
        const QUrl other =
            publishAs(QStringLiteral("other-publisher"), id, QStringLiteral("2.0"), appFiles("other"), 3000);

        InstallHelper first(own);
        InstallHelper second(other);
        QVERIFY(first.waitForLine(QStringLiteral("Sťahovanie archívu")));
        QVERIFY(second.waitForLine(QStringLiteral("Sťahovanie archívu")));
        // A "--" separates the two outputs; across both, exactly one ok line and one error line
        // appear.
        const QStringList lines = first.finish() + QStringList{QStringLiteral("--")} + second.finish();
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^ok\t"))).size(), 1);
        const QStringList refused = lines.filter(QRegularExpression(QStringLiteral("^error\t")));
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(QStringLiteral("nainštalovaný produkt s tým istým identifikátorom")),
                 qPrintable(lines.join('\n')));
        QCOMPARE(InstallationManager::instance()->getInstalledVersions(InstallationManager::instance()->getProductDir(id))
                     .size(),
                 1);
    }

    // An installation of a version that an interrupted one left missing
    // takes the complete copy beside it under its locks: nothing is
    // downloaded again.
    void installationTakesTheCopyLeftAside()
    {
        const QString id = QStringLiteral("sk.torvi.swapped");
        const QUrl url = publish(id, QStringLiteral("1.0"), appFiles());
        const SwapLeftovers left = leaveSwap(id, url);
        // leaveSwap left no version directory, only the two copies beside it.
        QVERIFY(!QFileInfo::exists(left.dir));

        const Run run = install(fetch(url));
        QVERIFY2(run.ok(), qPrintable(run.result->trace()));
        QCOMPARE(run.result->value()->getLocalPath(), QFileInfo(left.dir).absoluteFilePath());
        // The copy marked "new" is taken, and the single request is the one leaveSwap's
        // installation made.
        QCOMPARE(readAll(left.dir + QStringLiteral("/data/readme.txt")), QStringLiteral("new"));
        QCOMPARE(server.requests(archivePath(id, "1.0")).size(), 1);
        // The replaced copy goes with the next clean-up, which is due.
        QVERIFY(QFileInfo::exists(left.oldPath));
        // dirty reads "true", so the next clean-up is due; clean() then removes the old copy.
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));
        QVERIFY(InstallationManager::instance()->clean([](bool, QString, int) {}));
        QCOMPARE(QDir(InstallationManager::instance()->getProductDir(id))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"1.0"}));
    }

    // The copy that a killed reinstallation left is put back without the
    // claim file that its installer held: nothing of the dead process stays
    // in the installed version.
    void copyPutBackHoldsNoLapsedClaim()
    {
        const QString id = QStringLiteral("sk.torvi.swapped");
        const SwapLeftovers left = leaveSwap(id, publish(id, QStringLiteral("1.0"), appFiles()));
        const QString claim = QStringLiteral("/") + QLatin1String(platform::FolderClaim::kFileName);
        // An empty claim file that no process holds, so isClaimed reports the folder free.
        QVERIFY(testenv::writeFile(left.newPath + claim, QByteArray()));
        QVERIFY(!platform::FolderClaim::isClaimed(left.newPath));

        // The new copy is moved into place, without the claim file.
        InstallationManager::instance()->restoreInterruptedInstallations();
        QCOMPARE(readAll(left.dir + QStringLiteral("/data/readme.txt")), QStringLiteral("new"));
        QVERIFY(!QFileInfo::exists(left.dir + claim));
    }

    // The clean-up puts a missing version back before it removes what
    // installations left: a copy moved aside is removed at once otherwise.
    // While another launcher process holds the version's or the id's
    // install lock, the version may be its installation's: nothing is put
    // back, and what lies beside it stays, however old.
    void cleanUpPutsBackBeforeItRemoves_data()
    {
        QTest::addColumn<QString>("held"); // the install lock another process holds
        QTest::addRow("no lock held") << "";
        QTest::addRow("version lock held") << "version";
        QTest::addRow("id lock held") << "id";
    }

    void cleanUpPutsBackBeforeItRemoves()
    {
        QFETCH(QString, held);
        const QString id = QStringLiteral("sk.torvi.swapped");
        const SwapLeftovers left = leaveSwap(id, publish(id, QStringLiteral("1.0"), appFiles()));
        // The new copy is incomplete: the old one is the copy to put back.
        QVERIFY(QFile::remove(left.newPath + QStringLiteral("/sk.torvi.swapped.xml")));

        repotest::LockHelper other;
        if (!held.isEmpty()) {
            // The version row locks the version directory, the id row the product directory.
            const QString locked = held == QLatin1String("version")
                                       ? left.dir
                                       : InstallationManager::instance()->getProductDir(id);
            QVERIFY(other.call(QStringLiteral("install\t") + locked).startsWith(QLatin1String("ok")));
        }
        // A moment two days ahead makes every leftover count as old; cleanTemp is expected to
        // return true only in the row with no lock held.
        const bool cleaned =
            InstallationManager::instance()->cleanTemp([](bool, QString, int) {}, QDateTime::currentDateTime().addDays(2));
        QCOMPARE(cleaned, held.isEmpty());
        if (held.isEmpty()) {
            QCOMPARE(readAll(left.dir + QStringLiteral("/data/readme.txt")), QStringLiteral("old"));
            QVERIFY(InstallationManager::instance()->getInstalledProductById(id, QVersionNumber(1, 0)).value());
        } else {
            // With a lock held nothing moves: no version directory, and both copies still beside
            // it.
            QVERIFY(!QFileInfo::exists(left.dir));
            QCOMPARE(readAll(left.oldPath + QStringLiteral("/data/readme.txt")), QStringLiteral("old"));
            QVERIFY(QFileInfo::exists(left.newPath));
        }
        QVERIFY(other.quit());
    }

    // A copy is put back only for the publisher who owns the id: a new copy
    // of another publisher never continues the copy it was to replace.
    void copyPutBackIsTheOwners()
    {
        const QString id = QStringLiteral("sk.torvi.swapped");
        const QString dir = versionDir(id, QStringLiteral("1.0"));
        QVERIFY(install(fetch(publish(id, QStringLiteral("1.0"), appFiles("own")))).ok());
        InstallationManager::instance()->resetCache();
        // The owner's 1.0 moves to the old copy's name, so the id looks free and the other
        // publisher installs its own 1.0.
        QVERIFY(QDir().rename(dir, dir + QStringLiteral(".0ldc0p.del.del")));
        QVERIFY(install(fetch(publishAs(QStringLiteral("other-publisher"), id, QStringLiteral("1.0"),
                                        appFiles("other"))))
                    .ok());
        InstallationManager::instance()->resetCache();
        // The other publisher's copy takes the new copy's name, leaving the store as a swap
        // interrupted between its renames.
        QVERIFY(QDir().rename(dir, dir + QStringLiteral(".N3wc0p.tmp")));

        InstallationManager::instance()->restoreInterruptedInstallations();
        // The owner's old copy is restored, not the other publisher's new one.
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("hello own"));
        InstallationManager::instance()->resetCache();
        const QSharedPointer<OzloFile> copy =
            InstallationManager::instance()->getInstalledProductById(id, QVersionNumber(1, 0)).value();
        QVERIFY(copy);
        QCOMPARE(copy->getPublisher(), QStringLiteral("Torvi, a.s."));
    }

    // A launcher killed in the middle of an installation leaves nothing
    // half-moved, and the next installation succeeds.
    void killedInstallation_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addRow("during the download") << "download";
        QTest::addRow("during unpacking") << "unpack";
        QTest::addRow("right before the rename") << "rename";
    }

    void killedInstallation()
    {
        QFETCH(QString, point);
        const QString id = QStringLiteral("sk.torvi.killed");
        QList<ZipEntry> entries = appFiles();
        // 3000 extra files of 200 bytes make unpacking long enough to kill it in the middle.
        if (point == QLatin1String("unpack")) {
            for (int i = 0; i < 3000; ++i)
                entries.append({"many/file" + QByteArray::number(i), QByteArray(200, char('a' + i % 26))});
        }
        const QByteArray zip = installtest::zipBytes(entries);
        QString error;
        const QByteArray dependency = repotest::signedDescriptor(QStringLiteral("sk.torvi.killed.dep"), "1.0", &error);
        QVERIFY2(!dependency.isEmpty(), qPrintable(error));
        // A dependency served from a route that the rename row delays by 60 seconds.
        const QByteArray outside =
            "<Dependencies><Dependency>" + server.url("/killed/dep.xml").toString().toUtf8() + "</Dependency></Dependencies>";
        const QByteArray xml = installtest::signedProduct(id, "1.0", {{"killed/app.zip", installtest::sha256Text(zip)}},
                                                          outside, {}, &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        server.route(QStringLiteral("/killed.xml"), HttpServer::ok(xml));

        HttpServer::Response archive = HttpServer::ok(zip);
        // The download row stops sending at half the archive.
        if (point == QLatin1String("download"))
            archive.stallAfter = zip.size() / 2;
        server.route(QStringLiteral("/killed/app.zip"), archive);
        HttpServer::Response dep = HttpServer::ok(dependency);
        if (point == QLatin1String("rename"))
            dep.delay = 60000;
        server.route(QStringLiteral("/killed/dep.xml"), dep);

        // Cleared first, so that the test can see the killed installation mark the clean-up as
        // due.
        Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("false"));
        {
            InstallHelper helper(server.url(QStringLiteral("/killed.xml")));
            if (point == QLatin1String("download")) {
                QVERIFY(helper.waitForLine(QStringLiteral("Sťahovanie archívu")));
                QTRY_VERIFY_WITH_TIMEOUT(!server.requests(QStringLiteral("/killed/app.zip")).isEmpty(), 30000);
                // 200 ms after the first request reaches the server, the helper is killed in
                // mid-download.
                QThread::msleep(200);
            } else if (point == QLatin1String("unpack")) {
                QVERIFY(helper.waitForLine(QStringLiteral("Rozbaľovanie archívu")));
                // 20 ms after the unpacking report, the helper is killed.
                QThread::msleep(20);
            } else {
                // Once the dependency is requested, its 60-second delay holds the helper there.
                QTRY_VERIFY_WITH_TIMEOUT(!server.requests(QStringLiteral("/killed/dep.xml")).isEmpty(), 60000);
            }
            // The helper's destructor finds the process already stopped at the end of the block.
            helper.kill();
        }
        const QString dir = versionDir(id, "1.0");
        const QStringList left = installtest::tree(InstallationManager::instance()->getProductDir(id));
        // Never a version directory without its offline copy.
        QVERIFY2(!QFileInfo::exists(dir) || QFileInfo::exists(dir + QStringLiteral("/sk.torvi.killed.xml")),
                 qPrintable(left.join(' ')));
        // The next launch's clean-up is due.
        QVERIFY(QVariant(Database::connection()->getSettingsValue(QStringLiteral("dirty"))).toBool());

        // Normal routes again for the retry.
        server.route(QStringLiteral("/killed/app.zip"), HttpServer::ok(zip));
        server.route(QStringLiteral("/killed/dep.xml"), HttpServer::ok(dependency));
        const Run run = install(fetch(server.url(QStringLiteral("/killed.xml"))));
        QVERIFY2(run.ok(), qPrintable(run.result->trace()));
        QCOMPARE(readAll(dir + QStringLiteral("/data/readme.txt")), QStringLiteral("hello 1"));
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/sk.torvi.killed.xml")));
        // All 3000 extra files arrive in the retry.
        if (point == QLatin1String("unpack"))
            QCOMPARE(QDir(dir + QStringLiteral("/many")).entryList(QDir::Files).size(), 3000);
        // Besides the version only what the killed process left: its
        // temporary directory and archive file.
        for (const QString& entry : QDir(InstallationManager::instance()->getProductDir(id))
                                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            QVERIFY2(entry == QLatin1String("1.0") || entry.startsWith(QLatin1String("1.0.")), qPrintable(entry));
            // Anything beside 1.0 starts with "1.0." and does not itself parse as a version
            // directory name.
            QVERIFY2(entry == QLatin1String("1.0") || !InstallationManager::parseVersionDirName(entry, nullptr),
                     qPrintable(entry));
        }
        // The clean-up removes what the killed process left at once: no
        // live process claims it.
        QVERIFY(InstallationManager::instance()->cleanTemp([](bool, QString, int) {}));
        QCOMPARE(QDir(InstallationManager::instance()->getProductDir(id))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"1.0"}));
    }
};

MOVANTA_TEST_MAIN_CORE(TestInstallation)

#include "tst_installation.moc"
