#include "utils/logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include "utils/datafolder.h"
#include "utils/result.h"
#include "platform/files.h"
#include "utils/urlutils.h"

QFile* Logger::logFile = nullptr;
QFile* Logger::errFile = nullptr;
QStringList Logger::lines;
QMutex Logger::mutex;
std::atomic<Logger::CriticalHandler> Logger::criticalHandler{nullptr};

Q_LOGGING_CATEGORY(runRecord, "movanta.run", QtInfoMsg)
Q_LOGGING_CATEGORY(developerDetails, "movanta.details", QtInfoMsg)

namespace {

// A message that Qt emits while our handler writes (a file warning, say)
// must not take the lock a second time on the same thread.
thread_local bool insideHandler = false;

// Qt tells some troubles that it overcomes as critical: QStandardPaths
// reports a runtime folder that cannot be made (XDG_RUNTIME_DIR naming the
// folder of a session that ended, which the user may not make again) with
// the system's error, and goes on with a folder of its own choosing, as when the variable is
// unset. Such a message is a warning here: it ends nothing.
bool overcomeByQt(QtMsgType type, const QString& message)
{
    return type == QtCriticalMsg && message.startsWith(QLatin1String("QStandardPaths: "));
}

} // namespace

void Logger::init()
{
    const QString dir = DataFolder::log();
    if (QDir(dir).exists()) {
        // Log lines may name files, URLs and launch arguments of the user:
        // a folder made by an older version is closed to other users here.
        platform::restrictToOwner(dir);
        const QString stamp = QDateTime::currentDateTime().toString(
            QStringLiteral("yyyyMMdd_hhmmss'_") + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('\''));
        logFile = new QFile(dir + QLatin1Char('/') + stamp + QStringLiteral(".txt"));
        errFile = new QFile(dir + QLatin1Char('/') + stamp + QStringLiteral(".err.txt"));
    }
    qInstallMessageHandler(&Logger::messageHandler);
}

void Logger::setCriticalHandler(CriticalHandler handler)
{
    criticalHandler.store(handler);
}

QChar Logger::levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QLatin1Char('D');
    case QtInfoMsg: return QLatin1Char('I');
    case QtWarningMsg: return QLatin1Char('W');
    case QtCriticalMsg: return QLatin1Char('C');
    case QtFatalMsg: return QLatin1Char('F');
    }
    return QLatin1Char('U');
}

QString Logger::formatLine(QChar letter, const QMessageLogContext& context, const QString& message)
{
    // All seven values in one arg() call, so that "%1" inside the message
    // stays as it is.
    return QStringLiteral("%1 [%2%3] %4 (%5:%6, %7)\n")
        .arg(QTime::currentTime().toString(Qt::ISODateWithMs), QString(letter),
             QString::number(QCoreApplication::applicationPid()), message, QString::fromUtf8(context.file),
             QString::number(context.line), QString::fromUtf8(context.function));
}

void Logger::messageHandler(QtMsgType givenType, const QMessageLogContext& context, const QString& message)
{
    const QtMsgType type = overcomeByQt(givenType, message) ? QtWarningMsg : givenType;
    // Every line passes here, Qt's own included: a password in a URL is
    // cut out once for all of them.
    const QString line = formatLine(levelLetter(type), context, maskUrlPasswords(message));
    const bool toStandardError = qstrcmp(context.category, runRecord().categoryName()) != 0
        && qstrcmp(context.category, developerDetails().categoryName()) != 0;

    if (!insideHandler) {
        insideHandler = true;
        {
            QMutexLocker locker(&mutex);
            lines.append(line);
            if (toStandardError) {
                const QByteArray local = line.toLocal8Bit();
                std::fwrite(local.constData(), 1, static_cast<size_t>(local.size()), stderr);
                std::fflush(stderr);
            }
            if (logFile && platform::openPrivateFile(*logFile, QIODevice::Append | QIODevice::WriteOnly)) {
                logFile->write(line.toUtf8());
                logFile->close();
            }
        }
        insideHandler = false;
    } else if (toStandardError) {
        // Logged from inside the handler: standard error only.
        const QByteArray local = line.toLocal8Bit();
        std::fwrite(local.constData(), 1, static_cast<size_t>(local.size()), stderr);
    }

    if (type != QtCriticalMsg && type != QtFatalMsg)
        return;

    if (const CriticalHandler handler = criticalHandler.load()) {
        handler(message);
        std::fflush(nullptr);
        std::_Exit(-1);
    }

    // Nobody shows the message (no window code in this program): it is in
    // the log, and the process ends as it does without a display.
    std::fflush(nullptr);
    std::_Exit(-1);
}

QString Logger::logText()
{
    QMutexLocker locker(&mutex);
    QString text;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        text += *it;
    return text;
}

invokeLater::Event::Event(std::function<void()> callable)
    : QEvent(QEvent::None)
    , m_callable(std::move(callable))
{
}

invokeLater::Event::~Event()
{
    if (m_callable)
        m_callable();
}

invokeLater::invokeLater(std::function<void()> callable)
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new Event(std::move(callable)), Qt::HighEventPriority);
}

void logFailure(const ResultBase& failure)
{
    qCWarning(developerDetails).noquote() << failure.trace();
    const UserMessage message = failure.detailedUserMessage();
    if (isBlank(message.text))
        qWarning().noquote() << failure.effectiveDevMessage();
    else if (isBlank(message.advice))
        qWarning().noquote() << message.text;
    else
        qWarning().noquote() << message.text + QLatin1Char('\n') + message.advice;
}
