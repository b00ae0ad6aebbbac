// The descriptor part of a warm launch: resolves one product's descriptor
// through OzloManager the way a repeated launch does (both caches reset
// before each resolution, the row already in http_cache, the server
// answering 304 and the stored bytes verified again), and prints the time
// per resolution next to the time of the bare conditional request made with
// curl against the same server in the same run, and their ratio.
//
// Two further lines split the launcher's time: the same conditional request
// made with Qt's access manager alone (on the calling thread, no download
// service around it), and the verification of the stored bytes alone; the
// last line is the launcher's ratio to their sum, the floor of a resolution
// that verifies after every 304.
//
// Usage: repobench [resolutions, default 300]
//
// HOME, ProgramData, the XDG folders and the runtime folder point into a
// temporary folder, as in the tests, so the user's own database is never
// touched.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "httpserver.h"
#include "store/installationmanager.h"
#include "descriptor/ozlomanager.h"
#include "testenvironment.h"
#include "testpki.h"
#include "descriptor/xml/xmldocument.h"

namespace {

const QByteArray kEtag = "\"rev-42\"";
const QByteArray kLastModified = "Mon, 14 Dec 2026 10:00:00 GMT";

QByteArray signedDescriptor(QString* error)
{
    testpki::Descriptor descriptor;
    descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
    return testpki::sign(descriptor.toXml(), QStringLiteral("signer"), {},
                         {QStringLiteral("SignedData"), QStringLiteral("Information")}, error);
}

int fail(const QString& text)
{
    std::fprintf(stderr, "repobench: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    testenv::isolate();

    QCoreApplication app(argc, argv);
    const int resolutions = argc > 1 ? std::atoi(argv[1]) : 300;
    if (resolutions < 1)
        return fail(QStringLiteral("usage: repobench [resolutions]"));
    if (XmlDocument::init().isError())
        return fail(QStringLiteral("the XML libraries did not start"));
    if (!testpki::anchorIsDevRoot())
        return fail(QStringLiteral("the built-in anchor is not the development root: cannot sign a trusted descriptor"));
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        return fail(QStringLiteral("curl not found"));

    QString error;
    const QByteArray body = signedDescriptor(&error);
    if (body.isEmpty())
        return fail(error);

    HttpServer server;
    if (!server.start())
        return fail(QStringLiteral("the server did not start"));
    server.route(QStringLiteral("/ozlo.xml"), HttpServer::conditional(body, kEtag, kLastModified));
    const QUrl url = server.url(QStringLiteral("/ozlo.xml"));

    OzloManager* repository = OzloManager::instance();
    InstallationManager* store = InstallationManager::instance();
    // The first launch: fetches the descriptor and stores the row.
    if (repository->getOnlineOzloFileByUrl(url).isError())
        return fail(QStringLiteral("the first fetch failed"));
    server.clearRequests();

    // Repeated launches, each with fresh per-process caches.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < resolutions; ++i) {
        repository->resetCache();
        store->resetCache();
        const Result<QSharedPointer<OzloFile>> resolved = repository->getOnlineOzloFileByUrl(url);
        if (resolved.isError() || !resolved.value())
            return fail(QStringLiteral("resolution %1 failed: %2").arg(i).arg(resolved.trace()));
    }
    const qint64 launcherNs = timer.nsecsElapsed();
    const QList<HttpServer::Request> asked = server.requests(QStringLiteral("/ozlo.xml"));
    if (asked.size() != resolutions || asked.last().header("If-None-Match") != kEtag)
        return fail(QStringLiteral("the resolutions did not each send one conditional request"));

    // The floor: the same conditional request from curl, all in one curl
    // process over one connection, as the launcher's access manager keeps it.
    QTemporaryDir curlDir;
    QFile config(curlDir.filePath(QStringLiteral("curl.cfg")));
    if (!config.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write the curl configuration"));
    config.write("silent\nwrite-out = \"%{http_code}\\n\"\n");
    config.write("header = \"If-None-Match: " + QByteArray(kEtag).replace("\"", "\\\"") + "\"\n");
    config.write("header = \"If-Modified-Since: " + kLastModified + "\"\n");
    for (int i = 0; i < resolutions; ++i)
        config.write("url = \"" + url.toEncoded() + "\"\noutput = \"/dev/null\"\n");
    config.close();
    QProcess process;
    timer.restart();
    process.start(curl, {QStringLiteral("--config"), config.fileName()});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return fail(QStringLiteral("curl failed"));
    const qint64 curlNs = timer.nsecsElapsed();
    const QList<QByteArray> codes = process.readAllStandardOutput().trimmed().split('\n');
    if (codes.size() != resolutions || codes.count("304") != resolutions)
        return fail(QStringLiteral("curl did not get %1 answers 304").arg(resolutions));

    // Qt's own cost of the request: the access manager alone, asked from
    // this thread and waited for in a local event loop.
    QNetworkAccessManager access;
    QNetworkRequest conditional(url);
    conditional.setRawHeader("If-None-Match", kEtag);
    conditional.setRawHeader("If-Modified-Since", kLastModified);
    timer.restart();
    for (int i = 0; i < resolutions; ++i) {
        QNetworkReply* reply = access.get(conditional);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        if (status != 304)
            return fail(QStringLiteral("Qt's access manager got %1 instead of 304").arg(status));
    }
    const double qtUs = double(timer.nsecsElapsed()) / resolutions / 1000.0;

    // Where the launcher's time goes: the verification of the stored bytes alone.
    timer.restart();
    for (int i = 0; i < resolutions; ++i) {
        if (OzloFile::loadOnlineFromArray(body, url).isError())
            return fail(QStringLiteral("the stored bytes did not verify"));
    }
    const double verifyUs = double(timer.nsecsElapsed()) / resolutions / 1000.0;

    const double launcherUs = double(launcherNs) / resolutions / 1000.0;
    const double curlUs = double(curlNs) / resolutions / 1000.0;
    std::printf("descriptor resolutions: %d (304 answers, %lld descriptor bytes verified each time)\n", resolutions,
                static_cast<long long>(body.size()));
    std::printf("OzloManager resolution:        %10.1f us\n", launcherUs);
    std::printf("curl conditional request:      %10.1f us\n", curlUs);
    std::printf("ratio (launcher / curl):       %10.2f\n", launcherUs / curlUs);
    std::printf("of which verifying the bytes:  %10.1f us\n", verifyUs);
    std::printf("Qt access manager alone:       %10.1f us (%.2f times curl)\n", qtUs, qtUs / curlUs);
    std::printf("the launcher's own remainder:  %10.1f us (resolution less Qt alone and the verification)\n",
                launcherUs - qtUs - verifyUs);
    std::printf("ratio (launcher / (Qt alone + verification)): %6.2f\n", launcherUs / (qtUs + verifyUs));
    return 0;
}
