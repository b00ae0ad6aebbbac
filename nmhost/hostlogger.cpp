#include "hostlogger.h"

#include "messagechannel.h"
#include "utils/datafolder.h"
#include "platform/files.h"
#include "utils/urlutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTime>

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace {

QString logFile;
std::mutex fileMutex;
thread_local bool insideHandler = false;

QString levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("D");
    case QtInfoMsg:
        return QStringLiteral("I");
    case QtWarningMsg:
        return QStringLiteral("W");
    case QtCriticalMsg:
        return QStringLiteral("C");
    case QtFatalMsg:
        return QStringLiteral("F");
    }
    return QStringLiteral("U");
}

void writeToFile(const QString& line)
{
    std::lock_guard<std::mutex> lock(fileMutex);
    QFile file(logFile);
    if (!platform::openPrivateFile(file, QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line.toUtf8());
}

} // namespace

void installLogger(bool makeDataFolder)
{
    // Taking the log folder makes the user's data folder (not the log
    // folder) when it is missing, owner-only, as the launcher's paths do;
    // not where another user can change a folder it would lie in, where the
    // launcher would refuse it.
    QString changeable;
    if (makeDataFolder && !QFileInfo::exists(DataFolder::user())
        && platform::findChangeableByOthers(DataFolder::user(), &changeable) && changeable.isEmpty())
        DataFolder::makeUser();
    const QString dir = DataFolder::log();
    if (QFileInfo(dir).isDir()) {
        // The folder that an older version made is closed to other users.
        platform::restrictToOwner(dir);
        logFile = dir + QLatin1Char('/') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"))
            + QLatin1Char('_') + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-nm.txt");
    }
    qInstallMessageHandler(logMessageHandler);
}

QString logFilePath()
{
    return logFile;
}

QString formatLogLine(const QString& level, const QMessageLogContext& context, const QString& message)
{
    return QStringLiteral("%1 [%2] %3 (%4:%5, %6)\n")
        .arg(QTime::currentTime().toString(Qt::ISODateWithMs), level, message,
             QString::fromUtf8(context.file), QString::number(context.line), QString::fromUtf8(context.function));
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A password in a URL is cut out of every line, as the launcher does.
    const QString line = formatLogLine(levelLetter(type), context, maskUrlPasswords(message));
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    const bool fatal = type == QtCriticalMsg || type == QtFatalMsg;

    // A line logged while this thread is already inside the handler (a
    // failing write of a log message) goes to standard error only.
    if (!insideHandler) {
        insideHandler = true;
        if (logToBrowser())
            sendMessage(QJsonObject{{QStringLiteral("op"), QStringLiteral("log")}, {QStringLiteral("msg"), line}});
        if (!logFile.isEmpty())
            writeToFile(line);
        insideHandler = false;
    }
    if (fatal)
        endProcess(-1);
}

void logCritical(const QString& message)
{
    qCritical().noquote() << message;
    throw std::runtime_error(message.toStdString());
}
