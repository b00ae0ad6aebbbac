// The warm launch: the demo product already installed, its launch choice
// remembered (so no dialog waits) and the server answering 304 for the
// descriptor. Times `movanta2 --quiet <URL> -- --close-after 0` on Qt's
// offscreen platform from its start to the product's first byte on standard
// output, and in the same run two floors, each followed by the same product
// started directly, to its first byte: curl making the same conditional
// request, and bareqtwindow, a bare Qt Widgets program that loads the same
// shared libraries as movanta2, shows one window and quits. Prints the
// medians, the ratios to both floors and where the launcher's time goes:
//  - from the launcher's own log lines in its log file (their times, to
//    the millisecond; logging is on): process and Qt start up to "Starting...", the main
//    window and the launch worker up to "Launch of", the descriptor check and
//    the answer up to the action line, the product's process up to its start
//    line and on to the first byte;
//  - from `movanta2 --version`, which prints after the whole start-up;
//  - from the start-up's and the launch worker's pieces run one by one with
//    the launcher's libraries in a fresh process each time (first use of everything, as
//    in a launch): loading up to main, the XML libraries, the application
//    object, the launcher's names and look (icon, fonts, style sheet,
//    palette), the databases, the network's first request, the descriptor's
//    304 and verification, the installed chain with its use locks, the
//    remembered choice, the product's command line, the main window and the
//    choice dialog that the remembered choice answers.
//
// Usage: warmlaunch [runs, default 20]
//
// HOME, ProgramData, the XDG folders and the runtime folder point into a
// temporary folder, as in the tests, so the user's own store and databases
// are never touched. Needs movanta2, movanta2-demo and bareqtwindow beside it
// (the launcher with its command line and main window) and curl.

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QMap>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "descriptor/crypto/certificateverifier.h"
#include "data/database.h"
#include "demopublish.h"
#include "network/downloadmanager.h"
#include "httpserver.h"
#include "store/installationmanager.h"
#include "launch/launchcontroller.h"
#include "data/lockmanager.h"
#include "utils/logger.h"
#include "launch/ozlolauncher.h"
#include "descriptor/ozlomanager.h"
#include "testenvironment.h"
#include "ui/launchconfirmationdialog.h"
#include "ui/launcherlook.h"
#include "ui/mainwindow.h"
#include "descriptor/xml/xmldocument.h"
#include "utils/datafolder.h"

namespace {

const QByteArray kEtag = "\"demo-1\"";
const QByteArray kLastModified = "Mon, 14 Dec 2026 10:00:00 GMT";
const QStringList kProductArgs = {QStringLiteral("--close-after"), QStringLiteral("0")};
constexpr int kTimeoutMs = 120000;
// The launch's phases between its log lines, in their order; phase i runs
// from mark i to mark i + 1 of the marks taken from each launch.
const char* const kPhaseNames[] = {"process and Qt start, up to \"Starting...\"",
                                   "main window and launch worker, up to \"Launch of\"",
                                   "descriptor check, choice, locks, up to the action",
                                   "product command line, up to its start line",
                                   "product process, up to its first byte"};

int fail(const QString& text)
{
    std::fprintf(stderr, "warmlaunch: %s\n", qPrintable(text));
    return 1;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// The wall clock in nanoseconds, which a child process shares.
qint64 realtimeNs()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Milliseconds since midnight, the clock of the launcher's log lines.
int clockMs()
{
    return QTime::currentTime().msecsSinceStartOfDay();
}

// One process, timed from its start to its first byte on standard output
// and to its end.
struct Run
{
    double firstByteMs = -1;
    double endMs = -1;
    int startClock = 0;     // clockMs() at the start
    int firstByteClock = 0; // clockMs() at the first byte
    int exitCode = -1;
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments, const QString& workingDir = QString())
{
    Run result;
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    QElapsedTimer timer;
    result.startClock = clockMs();
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(kTimeoutMs))
        return result;
    // Standard output is the read channel: wait for its first byte only.
    while (process.bytesAvailable() == 0 && process.state() == QProcess::Running)
        process.waitForReadyRead(kTimeoutMs);
    if (process.bytesAvailable() > 0) {
        result.firstByteMs = ms(timer.nsecsElapsed());
        result.firstByteClock = clockMs();
    }
    if (!process.waitForFinished(kTimeoutMs))
        process.kill();
    result.endMs = ms(timer.nsecsElapsed());
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitCode();
    result.ok = process.exitStatus() == QProcess::NormalExit;
    return result;
}

// The clock time of the first log line that holds the text, or -1.
int logClock(const QByteArray& log, const QByteArray& text)
{
    for (const QByteArray& line : log.split('\n')) {
        if (!line.contains(text))
            continue;
        const QTime time = QTime::fromString(QString::fromLatin1(line.left(12)), Qt::ISODateWithMs);
        if (time.isValid())
            return time.msecsSinceStartOfDay();
    }
    return -1;
}

// The launcher's log lines since the last call, taken from its log files,
// which are removed: the run's "Starting..." line goes to the file only.
QByteArray takeLauncherLog()
{
    QByteArray log;
    const QDir dir(DataFolder::log());
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files)) {
        if (!file.fileName().endsWith(QLatin1String(".err.txt")))
            log += testenv::readBytes(file.absoluteFilePath());
        QFile::remove(file.absoluteFilePath());
    }
    return log;
}

// Runs `body` with standard output sent to /dev/null: the product of an
// in-process launch writes to the benchmark's own standard output.
template<typename Body>
auto withoutStdout(Body body)
{
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    auto result = body();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return result;
}

// Child mode "--first-launch <URL>": the first launch through the launch
// controller, as the main window drives it when the user ticks the remember
// box and presses "install and run": installs the product and stores the
// remembered choice in product_settings2.
int firstLaunch(const QUrl& url)
{
    LaunchController controller;
    QList<LaunchController::LaunchInfo> candidates;
    bool offered = false;
    int code = -1;
    int appCode = -1;
    QString trace;
    QObject::connect(&controller, &LaunchController::confirmationRequired,
                     [&](QList<LaunchController::LaunchInfo> infos) {
                         candidates = infos;
                         offered = true;
                     });
    QObject::connect(&controller, &LaunchController::finished,
                     [&](MovantaExitCode qmExitCode, int appExitCode, QString devMessage, QString, UserMessage) {
                         code = qmExitCode;
                         appCode = appExitCode;
                         trace = devMessage;
                     });
    controller.launch({url.toString()}, kProductArgs);
    if (!QTest::qWaitFor([&] { return offered || code >= 0; }, kTimeoutMs) || candidates.size() != 1)
        return fail(QStringLiteral("the first launch offered no candidate: %1").arg(trace));
    controller.confirm(candidates.first(), LaunchController::InstallAndRun, LaunchController::Remember);
    if (!withoutStdout([&] { return QTest::qWaitFor([&] { return code >= 0; }, kTimeoutMs); }) || code != Success
        || appCode != 0)
        return fail(QStringLiteral("the first launch ended with %1/%2: %3").arg(code).arg(appCode).arg(trace));

    // A remembered choice counts only for the publisher it was made for.
    OzloLauncher launcher(url, [](bool, QString, int) {});
    launcher.prepare();
    const auto remembered =
        Database::connection()->loadConfirmation({demo::productId}, {{demo::productId, launcher.getPublisher()}});
    if (remembered.first != demo::productId || remembered.second != LaunchController::Remember)
        return fail(QStringLiteral("the choice was not remembered"));
    std::printf("%s\n", qPrintable(InstallationManager::instance()->getProductVersionDir(
                            demo::productId, QVersionNumber::fromString(demo::productVersion))));
    return 0;
}

// Child mode "--pieces <URL> <spawn time>": the launcher's start-up and the
// launch worker's steps of a warm launch, each once and timed, in a fresh
// process; prints "<piece> <microseconds>" lines.
int pieces(int argc, char* argv[], const QUrl& url, qint64 spawnedNs)
{
    // From the parent's start of this process to main: exec, loading the
    // shared libraries and the static initialisation (this program links
    // the same library and nearly the same shared libraries as movanta2).
    std::printf("exec-and-loading-up-to-main %.1f\n", double(realtimeNs() - spawnedNs) / 1000.0);
    QElapsedTimer timer;
    auto lap = [&timer](const char* name) {
        std::printf("%s %.1f\n", name, double(timer.nsecsElapsed()) / 1000.0);
        timer.restart();
    };
    timer.start();
    Logger::init();
    lap("logger-init");
    if (XmlDocument::init().isError())
        return fail(QStringLiteral("the XML libraries did not start"));
    lap("xml-init");
    CertificateVerifier::codeSignPurposeId();
    lap("openssl-code-signing-purpose");
    QApplication app(argc, argv);
    lap("qapplication-offscreen");
    // The launcher's names and look, as its start-up sets them (the style
    // sheet takes effect when the first widgets are polished).
    applyLauncherNames();
    applyLauncherLook(app);
    lap("launcher-names-and-look");
    if (!QFontDatabase::families().contains(QStringLiteral("Source Sans 3")) || app.styleSheet().isEmpty())
        return fail(QStringLiteral("the launcher's fonts or style sheet are not among the resources"));
    timer.restart();

    // The databases' first use: opening them (and checking their tables).
    if (!Database::connection()->isOpen())
        return fail(QStringLiteral("the settings database did not open"));
    lap("settings-database-open");
    LockManager::instance();
    lap("lock-database-open");

    // The network's first use (its thread, the access manager, the proxy
    // settings, the connection): a plain request for the descriptor.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    if (DownloadManager::instance()->download(url, &sink, [](QUuid, QString, DownloadManager::State, double) {})
            .isError())
        return fail(QStringLiteral("the plain request failed"));
    lap("network-first-request");

    OzloLauncher launcher(url, [](bool, QString, int) {});
    // The descriptor first, alone: conditional request, 304, the stored copy
    // verified again. prepare() then finds it in the repository's cache.
    const Result<QSharedPointer<OzloFile>> descriptor = OzloManager::instance()->getOnlineOzloFileByUrl(url);
    if (descriptor.isError())
        return fail(descriptor.trace());
    lap("descriptor-304-and-verify (network warm)");
    // Of which the verification of the stored copy: the same once more.
    QSqlQuery query(*Database::connection());
    if (!query.exec(QStringLiteral("SELECT content FROM http_cache")) || !query.next())
        return fail(QStringLiteral("no cached descriptor"));
    const QByteArray stored = query.value(0).toByteArray();
    query.finish();
    timer.restart();
    if (OzloFile::loadOnlineFromArray(stored, url).isError())
        return fail(QStringLiteral("the stored descriptor did not verify"));
    lap("  of which verifying the stored copy (once more)");
    // The same resolution once more, everything warm: the rest of the first
    // one was the first use of the XML and signature libraries and the tables.
    OzloManager::instance()->resetCache();
    if (OzloManager::instance()->getOnlineOzloFileByUrl(url).isError())
        return fail(QStringLiteral("the second resolution failed"));
    lap("  the same resolution again, all warm");
    launcher.prepare();
    if (!launcher.isInstalledUpToDate())
        return fail(QStringLiteral("the product is not installed"));
    lap("installed-chain-and-use-locks");
    const QString productId = launcher.getProductId();
    const auto remembered =
        Database::connection()->loadConfirmation({productId}, {{productId, launcher.getPublisher()}});
    if (remembered.second != LaunchController::Remember)
        return fail(QStringLiteral("no remembered choice"));
    lap("choice-load");
    Database::connection()->saveConfirmation({productId}, productId, remembered.second, launcher.getPublisher());
    lap("choice-save");
    InstallationManager::instance()->cleanIfDirty([](bool, QString, int) {});
    lap("clean-if-dirty");
    const Result<QSharedPointer<ProcessLauncher>> process = launcher.createProcessLauncher(false, kProductArgs);
    if (process.isError())
        return fail(process.trace());
    lap("process-setup");

    // The windows on the GUI thread: the main window (splash, progress and
    // waiting dialogs, its own launch controller) and the choice dialog,
    // which a remembered choice accepts while it is being built.
    MainWindow window(false, false, nullptr);
    lap("main-window-and-splash");
    LaunchController controller;
    QList<LaunchController::LaunchInfo> candidates;
    bool offered = false;
    bool ended = false;
    QObject::connect(&controller, &LaunchController::confirmationRequired,
                     [&](QList<LaunchController::LaunchInfo> infos) {
                         candidates = infos;
                         offered = true;
                     });
    QObject::connect(&controller, &LaunchController::finished, [&] { ended = true; });
    controller.launch({url.toString()}, kProductArgs);
    if (!QTest::qWaitFor([&] { return offered || ended; }, kTimeoutMs) || candidates.size() != 1)
        return fail(QStringLiteral("the candidates did not come"));
    timer.restart();
    {
        LaunchConfirmationDialog dialog(candidates, &window);
        if (dialog.exec() != QDialog::Accepted || dialog.response() != LaunchController::Run)
            return fail(QStringLiteral("the remembered choice did not answer the dialog"));
    }
    lap("choice-dialog-remembered");
    controller.confirm(LaunchController::LaunchInfo(), LaunchController::Cancel, LaunchController::None);
    if (!QTest::qWaitFor([&] { return ended; }, kTimeoutMs))
        return fail(QStringLiteral("the launch did not end"));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const QStringList rawArguments = [&] {
        QStringList list;
        for (int i = 0; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    // The child modes write into the product store and the databases: only
    // below the temporary HOME that the benchmark made.
    const bool child = rawArguments.size() > 1 && rawArguments.at(1).startsWith(QLatin1String("--"));
    if (child && (qEnvironmentVariableIsEmpty("WARMLAUNCH_HOME")
                  || qEnvironmentVariable("WARMLAUNCH_HOME") != qEnvironmentVariable("HOME")))
        return fail(QStringLiteral("%1 is for the benchmark's own child processes").arg(rawArguments.at(1)));
    if (rawArguments.size() == 3 && rawArguments.at(1) == QLatin1String("--first-launch")) {
        QApplication app(argc, argv);
        if (XmlDocument::init().isError())
            return fail(QStringLiteral("the XML libraries did not start"));
        CertificateVerifier::codeSignPurposeId();
        return firstLaunch(QUrl(rawArguments.at(2)));
    }
    if (rawArguments.size() == 4 && rawArguments.at(1) == QLatin1String("--pieces"))
        return pieces(argc, argv, QUrl(rawArguments.at(2)), rawArguments.at(3).toLongLong());

    testenv::isolate();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("WARMLAUNCH_HOME", qgetenv("HOME"));

    QCoreApplication app(argc, argv);
    if (!QDir().mkpath(DataFolder::log()))
        return fail(QStringLiteral("the log folder could not be made"));
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs < 1)
        return fail(QStringLiteral("usage: warmlaunch [runs]"));
    const QString binDir = QCoreApplication::applicationDirPath();
    const QString launcher = binDir + QStringLiteral("/movanta2");
    const QString product = binDir + QStringLiteral("/movanta2-demo");
    const QString bareQt = binDir + QStringLiteral("/bareqtwindow");
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (!QFile::exists(launcher) || !QFile::exists(product) || !QFile::exists(bareQt))
        return fail(QStringLiteral("movanta2, movanta2-demo and bareqtwindow must lie beside warmlaunch"));
    if (curl.isEmpty())
        return fail(QStringLiteral("curl not found"));

    demo::Publication publication;
    QString error;
    if (!demo::publish(product, &publication, &error))
        return fail(error);
    HttpServer server;
    if (!server.start())
        return fail(QStringLiteral("the server did not start"));
    const QString descriptorPath = QLatin1Char('/') + demo::descriptorName;
    server.route(descriptorPath, HttpServer::conditional(publication.descriptor, kEtag, kLastModified));
    server.route(QLatin1Char('/') + demo::archiveName, HttpServer::ok(publication.archive, "application/zip"));
    const QUrl url = server.url(descriptorPath);

    // The first launch installs and remembers; it runs in a process of its
    // own, so that this one holds no database open during the runs.
    const Run first = run(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-launch"), url.toString()});
    if (!first.ok || first.exitCode != 0)
        return fail(QStringLiteral("the first launch failed:\n") + QString::fromLocal8Bit(first.err));
    const QString versionDir = QString::fromLocal8Bit(first.out.trimmed());
    server.clearRequests();

    const QStringList launcherArgs =
        QStringList{QStringLiteral("--quiet"), url.toString(), QStringLiteral("--")} + kProductArgs;
    const QStringList curlArgs = {QStringLiteral("--silent"), QStringLiteral("--output"), QStringLiteral("/dev/null"),
                                  QStringLiteral("--write-out"), QStringLiteral("%{http_code}"),
                                  QStringLiteral("--header"), QStringLiteral("If-None-Match: ") + QString::fromLatin1(kEtag),
                                  QStringLiteral("--header"),
                                  QStringLiteral("If-Modified-Since: ") + QString::fromLatin1(kLastModified),
                                  url.toString()};

    QList<double> launches, floors, curls, directs, versions, bareFloors, bares, bareDirects;
    QMap<QString, QList<double>> phases;
    for (int i = 0; i < runs; ++i) {
        // The launcher and the floor take turns, so that both see the same load.
        takeLauncherLog();
        const Run launch = run(launcher, launcherArgs);
        const QByteArray launchLog = takeLauncherLog();
        if (!launch.ok || launch.exitCode != 0 || launch.firstByteMs < 0
            || !launch.out.startsWith("movanta2-demo: started by Movanta 2"))
            return fail(QStringLiteral("launch %1 failed (exit code %2):\n%3\n%4")
                            .arg(i)
                            .arg(launch.exitCode)
                            .arg(QString::fromLocal8Bit(launch.out), QString::fromLocal8Bit(launch.err)));
        const Run request = run(curl, curlArgs);
        if (!request.ok || request.out != "304")
            return fail(QStringLiteral("curl did not get 304: %1").arg(QString::fromLocal8Bit(request.out)));
        const Run direct = run(product, kProductArgs, versionDir);
        if (!direct.ok || direct.exitCode != 0 || direct.firstByteMs < 0)
            return fail(QStringLiteral("the product did not run directly"));
        // The second floor: Qt's own start-up with the same libraries and
        // one window, to its end, then the product once more.
        const Run bare = run(bareQt, {});
        if (!bare.ok || bare.exitCode != 0 || bare.out != "shown\n")
            return fail(QStringLiteral("bareqtwindow failed: %1").arg(QString::fromLocal8Bit(bare.err)));
        const Run bareDirect = run(product, kProductArgs, versionDir);
        if (!bareDirect.ok || bareDirect.exitCode != 0 || bareDirect.firstByteMs < 0)
            return fail(QStringLiteral("the product did not run directly"));

        // The launcher's start-up alone: the parser prints the version after
        // the whole preparation of the process (Qt, style, language, proxy).
        const Run version = run(launcher, {QStringLiteral("--version")});
        if (version.ok && version.firstByteMs >= 0)
            versions.append(version.firstByteMs);

        launches.append(launch.firstByteMs);
        curls.append(request.endMs);
        directs.append(direct.firstByteMs);
        floors.append(request.endMs + direct.firstByteMs);
        bares.append(bare.endMs);
        bareDirects.append(bareDirect.firstByteMs);
        bareFloors.append(bare.endMs + bareDirect.firstByteMs);

        // The launch's phases from its log lines (clock milliseconds).
        const int marks[] = {launch.startClock,
                             logClock(launchLog, "Starting... "),
                             logClock(launchLog, "Launch of ["),
                             logClock(launchLog, "] Action \""),
                             logClock(launchLog, "Starting \""),
                             launch.firstByteClock};
        static_assert(std::size(marks) == std::size(kPhaseNames) + 1);
        for (std::size_t p = 0; p < std::size(kPhaseNames); ++p) {
            if (marks[p] >= 0 && marks[p + 1] >= 0)
                phases[QString::fromLatin1(kPhaseNames[p])].append((marks[p + 1] - marks[p] + 86400000) % 86400000);
        }
    }
    // Every launch asks for the descriptor and downloads nothing; curl asks once per run.
    const qsizetype launcherRequests = server.requests(descriptorPath).size() - runs;
    if (launcherRequests < runs || !server.requests(QLatin1Char('/') + demo::archiveName).isEmpty())
        return fail(QStringLiteral("the launches did not each ask for the descriptor, or downloaded the archive"));

    // The worker's pieces, each launch's worth in a fresh process.
    QMap<QString, QList<double>> pieceTimes;
    QStringList pieceOrder;
    for (int i = 0; i < runs; ++i) {
        const Run measured = run(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--pieces"), url.toString(), QString::number(realtimeNs())});
        if (!measured.ok || measured.exitCode != 0)
            return fail(QStringLiteral("the pieces failed:\n") + QString::fromLocal8Bit(measured.err));
        for (const QByteArray& line : measured.out.split('\n')) {
            const qsizetype space = line.lastIndexOf(' ');
            if (space <= 0)
                continue;
            const QString name = QString::fromUtf8(line.left(space));
            if (!pieceOrder.contains(name))
                pieceOrder.append(name);
            pieceTimes[name].append(line.mid(space + 1).toDouble() / 1000.0);
        }
    }

    const double launchMs = median(launches);
    const double floorMs = median(floors);
    const double bareFloorMs = median(bareFloors);
    std::printf("warm launches: %d (product installed, choice remembered, descriptor answered with 304)\n", runs);
    std::printf("movanta2 --quiet <URL> to the product's first byte:  %8.1f ms (median)\n", launchMs);
    std::printf("floor: curl conditional request + product directly:  %8.1f ms (median of the sums)\n", floorMs);
    std::printf("   curl conditional request (whole process):         %8.1f ms\n", median(curls));
    std::printf("   product started directly, to its first byte:      %8.1f ms\n", median(directs));
    std::printf("floor: bare Qt program + product directly:           %8.1f ms (median of the sums)\n", bareFloorMs);
    std::printf("   bareqtwindow (same libraries, one window, whole): %8.1f ms\n", median(bares));
    std::printf("   product started directly, to its first byte:      %8.1f ms\n", median(bareDirects));
    std::printf("descriptor requests per launch:                       %8.1f\n", double(launcherRequests) / runs);
    std::printf("ratio (launcher / curl floor):                        %8.2f\n", launchMs / floorMs);
    std::printf("ratio (launcher / bare Qt floor):                     %8.2f\n", launchMs / bareFloorMs);
    std::printf("\nwhere the launcher's time goes (its log lines, median, ms):\n");
    if (!versions.isEmpty())
        std::printf("   (movanta2 --version, start-up alone, to its output:  %8.1f)\n", median(versions));
    for (const char* name : kPhaseNames) {
        const QList<double> values = phases.value(QString::fromLatin1(name));
        if (values.isEmpty())
            std::printf("   %-52s      n/a (no such log line)\n", name);
        else
            std::printf("   %-52s %8.1f\n", name, median(values));
    }
    std::printf("\nthe start-up's and the launch worker's pieces with the launcher's libraries, first use in a fresh\n"
                "process (median, ms):\n");
    for (const QString& name : std::as_const(pieceOrder))
        std::printf("   %-52s %8.2f\n", qPrintable(name), median(pieceTimes.value(name)));
    return 0;
}
