// movanta2-demo-server: publishes the demo product and serves it on
// 127.0.0.1 on a free port, until it is ended (SIGTERM, Ctrl+C).
//
//   movanta2-demo-server [<option>...] <path of movanta2-demo> [<folder>]
//
// Packs the program into a zip archive and signs its launch descriptor with
// the development PKI (demopublish.h); with a folder, also writes both files
// there to look at. Prints the descriptor's URL as the first line of its
// standard output, and each request it answers on standard error. The
// descriptor answers conditional requests with 304, as a web server does
// for a file that has not changed.
//
// The options make the server misbehave in the ways that show the
// launcher's other windows (scripts/screenshots.sh):
//
//   --descriptor-delay <ms>  answer the descriptor only after this long
//   --stall-archive          send half of the archive slowly, then nothing
//                            more
//   --ask-credentials        ask for Basic credentials (user "demo",
//                            password "demo") before serving anything
//   --bad-signature          serve the descriptor altered after signing
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <cstdio>

#include "demopublish.h"
#include "httpserver.h"

namespace {

int fail(const QString& text)
{
    std::fprintf(stderr, "movanta2-demo-server: %s\n", qPrintable(text));
    return 1;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The handler, with a line on standard error for each answer.
HttpServer::Handler logged(HttpServer::Handler inner)
{
    return [inner](const HttpServer::Request& request) {
        HttpServer::Response response = inner(request);
        std::fprintf(stderr, "movanta2-demo-server: %s %s -> %d (%lld bytes)\n", request.method.constData(),
                     request.target.constData(), response.status, static_cast<long long>(response.body.size()));
        return response;
    };
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    int descriptorDelay = 0;
    bool stallArchive = false;
    bool askCredentials = false;
    bool badSignature = false;
    while (arguments.size() > 1 && arguments.at(1).startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeAt(1);
        bool ok = true;
        if (option == QLatin1String("--descriptor-delay") && arguments.size() > 1)
            descriptorDelay = arguments.takeAt(1).toInt(&ok);
        else if (option == QLatin1String("--stall-archive"))
            stallArchive = true;
        else if (option == QLatin1String("--ask-credentials"))
            askCredentials = true;
        else if (option == QLatin1String("--bad-signature"))
            badSignature = true;
        else
            ok = false;
        if (!ok || descriptorDelay < 0)
            return fail(QStringLiteral("bad option %1").arg(option));
    }
    if (arguments.size() < 2 || arguments.size() > 3)
        return fail(QStringLiteral("usage: movanta2-demo-server [--descriptor-delay <ms>] [--stall-archive] "
                                   "[--ask-credentials] [--bad-signature] <path of movanta2-demo> [<folder>]"));

    demo::Publication publication;
    QString error;
    if (!demo::publish(arguments.at(1), &publication, &error))
        return fail(error);
    if (badSignature) {
        // A text inside the signed part, changed the way a tampering proxy would.
        const QByteArray signedText = QStringLiteral("Malý program").toUtf8();
        if (!publication.descriptor.contains(signedText))
            return fail(QStringLiteral("the descriptor has no text to alter"));
        publication.descriptor.replace(signedText, QStringLiteral("Iný program").toUtf8());
    }
    if (arguments.size() == 3) {
        const QDir folder(arguments.at(2));
        if (!QDir().mkpath(folder.path()) || !writeFile(folder.filePath(demo::descriptorName), publication.descriptor)
            || !writeFile(folder.filePath(demo::archiveName), publication.archive))
            return fail(QStringLiteral("cannot write the files into %1").arg(folder.path()));
    }

    HttpServer server;
    if (!server.start())
        return fail(QStringLiteral("cannot listen on 127.0.0.1"));
    const QByteArray etag = '"' + QCryptographicHash::hash(publication.descriptor, QCryptographicHash::Sha256)
                                      .toHex().left(16) + '"';
    const QByteArray lastModified = QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
    HttpServer::Handler descriptor = HttpServer::conditional(publication.descriptor, etag, lastModified);
    if (descriptorDelay > 0) {
        descriptor = [descriptor, descriptorDelay](const HttpServer::Request& request) {
            HttpServer::Response response = descriptor(request);
            response.delay = descriptorDelay;
            return response;
        };
    }
    HttpServer::Handler archive = [&publication, stallArchive](const HttpServer::Request&) {
        HttpServer::Response response = HttpServer::ok(publication.archive, "application/zip");
        if (stallArchive) {
            response.stallAfter = publication.archive.size() / 2;
            response.pieceInterval = 500;
        }
        return response;
    };
    if (askCredentials) {
        const QByteArray realm = "Movanta 2 Demo";
        descriptor = HttpServer::basicAuth("demo", "demo", realm, descriptor);
        archive = HttpServer::basicAuth("demo", "demo", realm, archive);
    }
    server.route(QLatin1Char('/') + demo::descriptorName, logged(descriptor));
    server.route(QLatin1Char('/') + demo::archiveName, logged(archive));

    std::printf("%s\n", server.url(QLatin1Char('/') + demo::descriptorName).toEncoded().constData());
    std::fflush(stdout);
    return app.exec();
}
