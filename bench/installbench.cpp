// Installs a product whose archive (about 200 MB in about 5000 files, built
// with libzip) comes from a local HTTP server, digest checked, with
// InstallationManager::installProduct, and in the same run the floor: curl
// to a file, sha256sum of it and unzip into a folder. Prints both times,
// their ratio and how far the installation's resident memory grew.
//
// The store lies below the current directory (HOME is pointed there), so
// that the file system is a real one, not a memory one.
//
// Usage: installbench [size in MiB, default 200] [files, default 5000] [rounds, default 2]

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#include <unistd.h>

#include "benchsupport.h"
#include "httpserver.h"
#include "store/installationmanager.h"
#include "descriptor/ozlomanager.h"
#include "testpki.h"
#include "descriptor/xml/xmldocument.h"

using namespace bench;

namespace {

// Runs one tool to completion, forwarding its standard error to ours and discarding its standard
// output; returns true only for a normal exit with code 0 within ten minutes.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Everything the launcher writes stays below the current directory.
    const QString root = QDir::currentPath() + QStringLiteral("/installbench-home");
    // A tree left by an earlier run is removed first, so no installed product or cache carries
    // over into this one.
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    // The variables are set before QCoreApplication exists and before any manager is used, so
    // paths derived from them land below root.
    qputenv("HOME", QFile::encodeName(root));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/xdg-data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/xdg-config")));

    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qint64 size = (arguments.size() > 1 ? arguments.at(1).toLongLong() : 200) * 1024 * 1024;
    const int files = arguments.size() > 2 ? arguments.at(2).toInt() : 5000;
    const int rounds = arguments.size() > 3 ? arguments.at(3).toInt() : 2;
    // At least 5 files are required, so at least one small file follows the four large entries
    // that makeArchive writes.
    if (size <= 0 || files < 5 || rounds <= 0) {
        std::fprintf(stderr, "usage: installbench [size in MiB] [files, at least 5] [rounds]\n");
        return 2;
    }
    QStringList tools;
    // Order matters: tools.at(0), at(1) and at(2) are used below as curl, sha256sum and unzip.
    for (const char* name : {"curl", "sha256sum", "unzip"}) {
        tools.append(QStandardPaths::findExecutable(QString::fromLatin1(name)));
        if (tools.last().isEmpty()) {
            std::fprintf(stderr, "%s is not installed\n", name);
            return 2;
        }
    }
    // The XML library must be ready before descriptors are signed and parsed; a failure ends the
    // run with code 1 and no message.
    if (XmlDocument::init().isError())
        return 1;

    const QString work = root + QStringLiteral("/work");
    QDir().mkpath(work + QStringLiteral("/source"));
    const QString archivePath = work + QStringLiteral("/archive.zip");
    const qint64 contentSize = makeArchive(work + QStringLiteral("/source"), archivePath, size, files);
    // The source files are removed whether or not the archive was built, since only the zip is
    // needed from here on.
    QDir(work + QStringLiteral("/source")).removeRecursively();
    QFile archiveFile(archivePath);
    if (contentSize < 0 || !archiveFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot build the archive\n");
        return 1;
    }
    // The whole archive is held in memory: the server serves these bytes, and the digest below is
    // taken from the same bytes.
    const QByteArray archive = archiveFile.readAll();
    archiveFile.close();
    std::printf("archive of %d files, %.1f MiB of content, %.1f MiB packed\n", files,
                double(contentSize) / (1024.0 * 1024.0), double(archive.size()) / (1024.0 * 1024.0));

    HttpServer server;
    if (!server.start())
        return 1;
    server.route(QStringLiteral("/bench/app.zip"), HttpServer::ok(archive));
    // The descriptor carries the archive's SHA-256 in Base64, not in hex.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toBase64());

    qint64 bestOurs = 0;
    qint64 bestFloor = 0;
    qint64 largestGrowth = 0;
    for (int round = 1; round <= rounds; ++round) {
        // A new version each round, so nothing is reused.
        const QString version = QStringLiteral("1.%1").arg(round);
        testpki::Descriptor descriptor;
        descriptor.information = "<Id>sk.torvi.bench</Id><Name>Bench</Name><Vendor>Torvi, a.s.</Vendor><Version>"
            + version.toUtf8() + "</Version>";
        // The Archive element names app.zip along with the digest; the server serves that file
        // beside app.xml under /bench/.
        descriptor.signedContent = "<Resources><Archive sha256=\"" + sha256.toUtf8() + "\">app.zip</Archive></Resources>"
                                   "<Actions><Action><Id>run</Id><Name>Run</Name><Path>app</Path></Action></Actions>";
        descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
        QString error;
        // Signs as signer over the SignedData and Information parts; an empty result means the
        // signing failed, and error holds the reason.
        const QByteArray xml = testpki::sign(descriptor.toXml(), QStringLiteral("signer"), {},
                                             {QStringLiteral("SignedData"), QStringLiteral("Information")}, &error);
        if (xml.isEmpty()) {
            std::fprintf(stderr, "cannot sign: %s\n", qPrintable(error));
            return 1;
        }
        server.route(QStringLiteral("/bench/app.xml"), HttpServer::ok(xml));
        // Both caches are reset, so this round's descriptor is fetched and checked afresh instead
        // of one kept from an earlier round.
        OzloManager::instance()->resetCache();
        InstallationManager::instance()->resetCache();
        const auto fetched = OzloManager::instance()->getOnlineOzloFileByWebUrl(server.url("/bench/app.xml")).result;
        // An error and a null value both mean the descriptor was not accepted.
        if (fetched.isError() || !fetched.value()) {
            std::fprintf(stderr, "descriptor refused:\n%s", qPrintable(fetched.trace()));
            return 1;
        }
        // The product folder is emptied, so the installation finds no files from an earlier round.
        QDir(InstallationManager::instance()->getProductDir(QStringLiteral("sk.torvi.bench"))).removeRecursively();

        // What earlier steps wrote (the archive, the last round's trees) goes
        // to disk before each timed step: the installation's one sync of the
        // file system should pay for its own files only.
        ::sync();
        const qint64 residentBefore = statusKib("VmRSS");
        // As in the other benches, a failed reset leaves growth at -1.
        const bool peakReset = resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        // Progress reporting does nothing and the action step always succeeds, so the timed span
        // covers the installation itself.
        const auto installed = InstallationManager::instance()->installProduct(
            fetched.value(), [](bool, QString, int) {},
            [](QString, StepProgressCallback) { return Result<void>::success(); });
        const qint64 oursNs = timer.nsecsElapsed();
        const qint64 peak = statusKib("VmHWM");
        const qint64 growth = peakReset ? peak - residentBefore : -1;
        if (installed.isError() || !installed.value()) {
            std::fprintf(stderr, "installation failed:\n%s", qPrintable(installed.trace()));
            return 1;
        }

        const QString downloaded = work + QStringLiteral("/floor.zip");
        const QString unpacked = work + QStringLiteral("/floor");
        QFile::remove(downloaded);
        // The previous floor's outputs are removed, so curl and unzip write fresh files.
        QDir(unpacked).removeRecursively();
        ::sync();
        timer.restart();
        // curl -sf stays silent and fails on an HTTP error status, and the && chain stops at the
        // first tool that fails. The digest that sha256sum prints goes to the null device and is
        // never compared.
        const bool floorOk = run(tools.at(0), {QStringLiteral("-sf"), QStringLiteral("-o"), downloaded,
                                               server.url(QStringLiteral("/bench/app.zip")).toString()})
            && run(tools.at(1), {downloaded})
            && run(tools.at(2), {QStringLiteral("-q"), downloaded, QStringLiteral("-d"), unpacked});
        // The floor time includes starting three processes.
        const qint64 floorNs = timer.nsecsElapsed();
        if (!floorOk) {
            std::fprintf(stderr, "the floor failed\n");
            return 1;
        }

        std::printf("round %d: installation %.3f s, floor (curl + sha256sum + unzip) %.3f s, ratio %.2f, "
                    "memory growth %lld KiB (VmRSS before %lld KiB)\n",
                    round, double(oursNs) / 1e9, double(floorNs) / 1e9, double(oursNs) / double(floorNs), growth,
                    residentBefore);
        // round == 1 seeds both bests from the first round; later rounds keep the shorter time.
        if (round == 1 || oursNs < bestOurs)
            bestOurs = oursNs;
        if (round == 1 || floorNs < bestFloor)
            bestFloor = floorNs;
        // Since largestGrowth starts at 0, a growth of -1 never appears in the summary.
        largestGrowth = qMax(largestGrowth, growth);
    }
    std::printf("best: installation %.3f s, floor %.3f s, ratio %.2f, largest memory growth %lld KiB\n",
                double(bestOurs) / 1e9, double(bestFloor) / 1e9, double(bestOurs) / double(bestFloor), largestGrowth);
    // Removes the whole tree, including the store and the installed product; an early return above
    // leaves the tree in place.
    QDir(root).removeRecursively();
    return 0;
}
