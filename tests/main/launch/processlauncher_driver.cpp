// Runs one ProcessLauncher the way the launcher does, in a process of its
// own, so that a test can choose which standard channels it has (closed,
// files, pipes) before the program starts.
//
//   processlauncher_driver <result-file> <working-directory> <program> [arguments...]
//
// Logging is set up as the launcher's main does it: on when the log folder
// exists under HOME. The product gets the driver's whole environment. The
// result file receives a JSON object with the reported codes and message,
// how often `started` and `finished` came, what the driver's descriptors 0,
// 1 and 2 referred to at start ("" when closed), the error file's path and
// the driver's peak resident memory in KiB.
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <cstdio>
#include <unistd.h>

#include "utils/logger.h"
#include "launch/processlauncher.h"

namespace {

QString descriptorTarget(int fd)
{
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof(target));
    return length < 0 ? QString() : QString::fromLocal8Bit(target, static_cast<qsizetype>(length));
}

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    const QJsonObject descriptors{{QStringLiteral("fd0"), descriptorTarget(0)},
                                  {QStringLiteral("fd1"), descriptorTarget(1)},
                                  {QStringLiteral("fd2"), descriptorTarget(2)}};
    Logger::init();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fputs("usage: processlauncher_driver <result-file> <working-directory> <program> [arguments...]\n",
                   stderr);
        return 2;
    }

    QJsonObject result{{QStringLiteral("descriptors"), descriptors}};
    int startedCount = 0;
    int finishedCount = 0;
    ProcessLauncher launcher(args.at(2), args.at(3), args.mid(4), QProcessEnvironment::systemEnvironment());
    QObject::connect(&launcher, &ProcessLauncher::started, [&] { ++startedCount; });
    QObject::connect(&launcher, &ProcessLauncher::finished,
                     [&](MovantaExitCode code, int appCode, const QString& devMessage, const QString&,
                         const UserMessage&) {
                         if (++finishedCount == 1) {
                             result.insert(QStringLiteral("code"), static_cast<int>(code));
                             result.insert(QStringLiteral("appCode"), appCode);
                             result.insert(QStringLiteral("devMessage"), devMessage);
                         }
                         QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
                     });
    launcher.start();
    app.exec();

    result.insert(QStringLiteral("started"), startedCount);
    result.insert(QStringLiteral("finished"), finishedCount);
    result.insert(QStringLiteral("errFile"), Logger::errFile ? Logger::errFile->fileName() : QString());
    result.insert(QStringLiteral("peakRssKiB"), peakResidentKiB());
    QFile file(args.at(1));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 3;
    file.write(QJsonDocument(result).toJson());
    return 0;
}
