// Unpacks one generated zip archive with ArchiveExtractor and with
// `unzip -q`, in the same run, and prints both times, their ratio and how
// far the extractor's resident memory grew while it worked. The archive
// (built with libzip in a temporary directory) mixes compressible text and
// incompressible bytes in many small files and a few large ones.
//
// Usage: extractbench [size in MiB, default 200] [files, default 5000] [rounds, default 2]

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#include <unistd.h>

#include "store/archiveextractor.h"
#include "benchsupport.h"

using namespace bench;

namespace {

// Number of files and their total size below a directory.
QPair<int, qint64> treeSize(const QString& root)
{
    int count = 0;
    qint64 bytes = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
        bytes += it.fileInfo().size();
    }
    return {count, bytes};
}

bool sameFile(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    return first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly) && first.readAll() == second.readAll();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qint64 size = (arguments.size() > 1 ? arguments.at(1).toLongLong() : 200) * 1024 * 1024;
    const int files = arguments.size() > 2 ? arguments.at(2).toInt() : 5000;
    const int rounds = arguments.size() > 3 ? arguments.at(3).toInt() : 2;
    if (size <= 0 || files < 5 || rounds <= 0) {
        std::fprintf(stderr, "usage: extractbench [size in MiB] [files, at least 5] [rounds]\n");
        return 2;
    }
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty()) {
        std::fprintf(stderr, "unzip is not installed (scripts/setup.sh installs it)\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString sourceDir = dir.filePath(QStringLiteral("source"));
    const QString archivePath = dir.filePath(QStringLiteral("archive.zip"));
    QDir().mkpath(sourceDir);
    const qint64 contentSize = makeArchive(sourceDir, archivePath, size, files);
    if (contentSize < 0) {
        std::fprintf(stderr, "cannot build the archive\n");
        return 1;
    }
    QDir(sourceDir).removeRecursively();
    std::printf("archive of %d files, %.1f MiB of content, %.1f MiB packed\n", files,
                double(contentSize) / (1024.0 * 1024.0), double(QFileInfo(archivePath).size()) / (1024.0 * 1024.0));

    qint64 bestOurs = 0;
    qint64 bestUnzip = 0;
    qint64 largestGrowth = 0;
    for (int round = 1; round <= rounds; ++round) {
        const QString ours = dir.filePath(QStringLiteral("ours"));
        const QString theirs = dir.filePath(QStringLiteral("theirs"));
        QDir(ours).removeRecursively();
        QDir(theirs).removeRecursively();
        QDir().mkpath(ours);

        // What earlier steps wrote (the archive, the last round's trees) goes
        // to disk before each timed step: the one sync after unpacking
        // should pay for its own files only.
        ::sync();
        const qint64 residentBefore = statusKib("VmRSS");
        const bool peakReset = resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        Result<void> result;
        {
            ArchiveExtractor extractor(archivePath);
            result = extractor.extractAll(QDir(ours));
            // The installation flushes what it unpacked once.
            if (result.isOk())
                result = syncToDisk(ours);
        }
        const qint64 oursNs = timer.nsecsElapsed();
        const qint64 peak = statusKib("VmHWM");
        const qint64 growth = peakReset ? peak - residentBefore : -1;
        if (result.isError()) {
            std::fprintf(stderr, "extraction failed:\n%s", qPrintable(result.trace()));
            return 1;
        }

        QProcess process;
        ::sync();
        timer.restart();
        process.start(unzip, {QStringLiteral("-q"), archivePath, QStringLiteral("-d"), theirs});
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            std::fprintf(stderr, "unzip failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        const qint64 unzipNs = timer.nsecsElapsed();

        const auto oursSize = treeSize(ours);
        const auto theirsSize = treeSize(theirs);
        if (oursSize != theirsSize || oursSize.first != files || oursSize.second != contentSize
            || !sameFile(ours + QStringLiteral("/dir000/file0.txt"), theirs + QStringLiteral("/dir000/file0.txt"))
            || !sameFile(ours + QStringLiteral("/dir000/file3.bin"), theirs + QStringLiteral("/dir000/file3.bin"))) {
            std::fprintf(stderr, "the two trees differ (%d files, %lld bytes against %d files, %lld bytes)\n",
                         oursSize.first, oursSize.second, theirsSize.first, theirsSize.second);
            return 1;
        }

        std::printf("round %d: extractor %.2f s, unzip %.2f s, extractor/unzip %.2f; "
                    "extractor memory growth %lld KiB (VmRSS before %lld KiB, VmHWM during %lld KiB)\n",
                    round, double(oursNs) / 1e9, double(unzipNs) / 1e9, double(oursNs) / double(unzipNs), growth,
                    residentBefore, peak);
        if (!bestOurs || oursNs < bestOurs)
            bestOurs = oursNs;
        if (!bestUnzip || unzipNs < bestUnzip)
            bestUnzip = unzipNs;
        largestGrowth = qMax(largestGrowth, growth);
    }

    std::printf("best: extractor %.2f s, unzip %.2f s, ratio extractor/unzip %.2f; "
                "largest extractor memory growth %lld KiB (%.3f %% of the content)\n",
                double(bestOurs) / 1e9, double(bestUnzip) / 1e9, double(bestOurs) / double(bestUnzip), largestGrowth,
                100.0 * double(largestGrowth) * 1024.0 / double(contentSize));
    return 0;
}
