// A launcher process's download for the download manager's tests: fetches
// the URL of its command line with the low-speed limit and prints one line
// once the body has begun to arrive and one for the outcome:
//
//   running
//   ok <body size>
//   error <developer text>|<user text>
//
// Arguments: <URL> <transfer time-out ms> <low-speed window ms> <low-speed bytes>
#include <QBuffer>
#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>
#include <cstdio>

#include "network/downloadmanager.h"

namespace {

void print(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5)
        return 2;
    // The tests' server is on 127.0.0.1.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    DownloadManager manager(arguments.at(2).toInt(), nullptr);
    DownloadManager::Limits limits;
    limits.lowSpeedWindow = arguments.at(3).toInt();
    limits.lowSpeedBytes = arguments.at(4).toLongLong();
    manager.setLimits(limits);
    DownloadManager::Options options;
    options.lowSpeedLimit = true;

    std::atomic<bool> running{false};
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    const Result<HeaderList> result = manager.get(
        QNetworkRequest(QUrl(arguments.at(1))), &body,
        [&running](QUuid, QString, DownloadManager::State state, double) {
            if (state == DownloadManager::Running && !running.exchange(true))
                print(QStringLiteral("running"));
        },
        options);
    manager.stop();
    if (result.isError()) {
        print(QStringLiteral("error\t") + result.devMessage() + QLatin1Char('|') + result.userMessage().text);
        return 1;
    }
    print(QStringLiteral("ok\t") + QString::number(body.data().size()));
    return 0;
}
