// movanta2-demo-server: publishes the demo product and serves it on
// 127.0.0.1 on a free port, until it is ended (SIGTERM, Ctrl+C).
//
//   movanta2-demo-server <path of movanta2-demo> [<folder>]
//
// Packs the program into a zip archive and signs its launch descriptor with
// the development PKI (demopublish.h); with a folder, also writes both files
// there to look at. Prints the descriptor's URL as the first line of its
// standard output, and each request it answers on standard error. The
// descriptor answers conditional requests with 304, as a web server does
// for a file that has not changed.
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
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2 || arguments.size() > 3)
        return fail(QStringLiteral("usage: movanta2-demo-server <path of movanta2-demo> [<folder>]"));

    demo::Publication publication;
    QString error;
    if (!demo::publish(arguments.at(1), &publication, &error))
        return fail(error);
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
    server.route(QLatin1Char('/') + demo::descriptorName,
                 logged(HttpServer::conditional(publication.descriptor, etag, lastModified)));
    server.route(QLatin1Char('/') + demo::archiveName, logged([&publication](const HttpServer::Request&) {
                     return HttpServer::ok(publication.archive, "application/zip");
                 }));

    std::printf("%s\n", server.url(QLatin1Char('/') + demo::descriptorName).toEncoded().constData());
    std::fflush(stdout);
    return app.exec();
}
