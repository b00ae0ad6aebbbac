// Downloads one large file from a local HTTP server through
// DownloadManager::download and with curl, in the same run, and prints both
// throughputs, their ratio and how far the launcher's resident memory grew
// while it downloaded. The server generates the body as it sends it.
//
// Usage: downloadbench [size in MiB, default 512] [rounds, default 2]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

#include "benchsupport.h"
#include "network/downloadmanager.h"
#include "httpserver.h"

using namespace bench;

namespace {

// The file matches the generated body at a spread of offsets.
bool looksRight(const QString& path, qint64 size)
{
    // Fails at once when the file cannot be opened or its size differs, so the probes below never
    // read past the end of a short file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    // Seventeen probes of 4096 bytes (i from 0 to 16) spread over the file, and the last one
    // covers its tail.
    const qint64 probe = 4096;
    for (int i = 0; i <= 16; ++i) {
        // The offset is size/16*i, clamped to [0, size-probe]. For 512 MiB, i = 16 gives
        // 536870912, which is clamped to 536866816. A file smaller than one probe is read from
        // offset 0 only.
        const qint64 offset = qMax<qint64>(0, qMin(size - probe, size / 16 * i));
        // Each probe is compared with what the server generated at the same offset; qMin keeps the
        // expected length at the file size when the file is shorter than a probe.
        if (!file.seek(offset) || file.read(probe) != HttpServer::generatedData(offset, qMin(probe, size)))
            return false;
    }
    return true;
}

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    // Converts bytes to MiB and nanoseconds to seconds: 512 MiB in 2e9 ns gives 256 MiB/s.
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The first argument counts MiB, so 64 gives 67108864 bytes; text that does not parse as a
    // number gives 0, which the check below rejects.
    const qint64 size = (arguments.size() > 1 ? arguments.at(1).toLongLong() : 512) * 1024 * 1024;
    const int rounds = arguments.size() > 2 ? arguments.at(2).toInt() : 2;
    if (size <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: downloadbench [size in MiB] [rounds]\n");
        return 2;
    }
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl is not installed (scripts/setup.sh installs it)\n");
        return 2;
    }

    HttpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the local server\n");
        return 1;
    }
    HttpServer::Response body;
    // The route answers with a body of exactly size generated bytes, the same bytes looksRight
    // compares against.
    body.generatedLength = size;
    server.route(QStringLiteral("/archive.zip"), body);
    const QUrl url = server.url(QStringLiteral("/archive.zip"));

    QTemporaryDir dir;
    const QString launcherFile = dir.filePath(QStringLiteral("launcher.zip"));
    const QString curlFile = dir.filePath(QStringLiteral("curl.zip"));
    DownloadManager* manager = DownloadManager::instance();

    std::printf("download of %lld MiB from %s, %d round(s)\n", size / (1024 * 1024), qPrintable(url.toString()),
                rounds);
    qint64 bestLauncher = 0;
    qint64 bestCurl = 0;
    qint64 largestGrowth = 0;
    for (int round = 1; round <= rounds; ++round) {
        // Leftovers of an earlier round are removed, so each download writes a new file.
        QFile::remove(launcherFile);
        QFile::remove(curlFile);

        // The launcher: a worker thread blocks in download, as the
        // installation does, while the body streams into the file.
        const qint64 residentBefore = statusKib("VmRSS");
        // When peakReset is false, VmHWM was not restarted and may hold an older peak, so growth
        // is reported as -1.
        const bool peakReset = resetPeakMemory();
        qint64 launcherNs = 0;
        QString failure;
        // The lambda captures by reference; wait() below returns only after the thread ends, so
        // failure and launcherNs are read only after the worker has written them.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            QFile file(launcherFile);
            if (!file.open(QIODevice::WriteOnly)) {
                failure = file.errorString();
                return;
            }
            // Timing starts after the file is open and stops after close, so it covers the
            // download and the final flush only.
            QElapsedTimer timer;
            timer.start();
            const Result<HeaderList> result = manager->download(url, &file, {});
            file.close();
            launcherNs = timer.nsecsElapsed();
            if (result.isError())
                failure = result.devMessage();
        }));
        worker->start();
        worker->wait();
        const qint64 peak = statusKib("VmHWM");
        // Growth in KiB over the resident size before the download: VmRSS 50000 and VmHWM 52048
        // give 2048 KiB.
        const qint64 growth = peakReset ? peak - residentBefore : -1;
        if (!failure.isEmpty() || !looksRight(launcherFile, size)) {
            std::fprintf(stderr, "launcher download failed: %s\n", qPrintable(failure));
            return 1;
        }
        QFile::remove(launcherFile);

        QProcess process;
        QElapsedTimer timer;
        timer.start();
        // --noproxy * makes curl ignore the environment's proxy settings and reach the local
        // server directly; the timed span includes starting the curl process.
        process.start(curl, {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--noproxy"),
                             QStringLiteral("*"), QStringLiteral("--output"), curlFile, url.toString()});
        // Waits at most ten minutes, and a timeout counts as a failure.
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        const qint64 curlNs = timer.nsecsElapsed();
        if (!looksRight(curlFile, size)) {
            std::fprintf(stderr, "curl's file is not the generated body\n");
            return 1;
        }
        QFile::remove(curlFile);

        const double launcherRate = mibPerSecond(size, launcherNs);
        const double curlRate = mibPerSecond(size, curlNs);
        std::printf("round %d: launcher %.1f MiB/s (%.2f s), curl %.1f MiB/s (%.2f s), launcher/curl %.2f; "
                    "launcher memory growth %lld KiB (VmRSS before %lld KiB, VmHWM during %lld KiB)\n",
                    round, launcherRate, double(launcherNs) / 1e9, curlRate, double(curlNs) / 1e9,
                    launcherRate / curlRate, growth, residentBefore, peak);
        // Zero marks that there is no best yet, so the first round always sets it; after that the
        // best is the shortest time.
        if (!bestLauncher || launcherNs < bestLauncher)
            bestLauncher = launcherNs;
        if (!bestCurl || curlNs < bestCurl)
            bestCurl = curlNs;
        // largestGrowth starts at 0, so a round whose growth is -1 never lowers it.
        largestGrowth = qMax(largestGrowth, growth);
    }

    const double launcherRate = mibPerSecond(size, bestLauncher);
    const double curlRate = mibPerSecond(size, bestCurl);
    std::printf("best: launcher %.1f MiB/s, curl %.1f MiB/s, ratio launcher/curl %.2f; "
                "largest launcher memory growth %lld KiB (%.2f %% of the file)\n",
                launcherRate, curlRate, launcherRate / curlRate, largestGrowth,
                100.0 * double(largestGrowth) * 1024.0 / double(size));
    return 0;
}
