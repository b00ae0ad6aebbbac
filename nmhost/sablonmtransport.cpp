#include "sablonmtransport.h"

#include "closedchannelexception.h"
#include "deserializer.h"
#include "exceptiontext.h"
#include "hostlogger.h"
#include "hostwakeup.h"
#include "ioconnection.h"
#include "launcherprocess.h"
#include "messagechannel.h"
#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/namedpipe.h"
#include "serializer.h"
#include "utils/datafolder.h"
#include "utils/urlutils.h"
#include "win32namedpipeclient.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include <QXmlStreamReader>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace {

const QString kOp = QStringLiteral("op");

// How soon the host looks again for a ready product's pipe that was not
// there yet.
constexpr int kPipeRetryMs = 100;

// The path of a log file that the started launcher's channel goes to, made
// empty and readable by the user only before the launcher writes to it (the
// process facility would create it readable by all).
QString privateLogFile(const QString& path)
{
    QFile file(path);
    if (!platform::openPrivateFile(file, QIODevice::WriteOnly | QIODevice::Truncate))
        qWarning().noquote() << QStringLiteral("Cannot open \"%1\": %2").arg(path, file.errorString());
    return path;
}
const QString kCode = QStringLiteral("code");
const QString kMsg = QStringLiteral("msg");

// A JSON number that is a whole number within 32 bits.
bool toInt32(const QJsonValue& value, qint32* result)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < INT32_MIN || number > INT32_MAX)
        return false;
    *result = static_cast<qint32>(number);
    return true;
}

qint32 int32Member(const QJsonObject& object, const QString& name, qint32 fallback)
{
    qint32 result;
    return toInt32(object.value(name), &result) ? result : fallback;
}

QStringList uriListOf(const QJsonObject& arguments)
{
    QStringList uris;
    const QJsonValue list = arguments.value(QStringLiteral("uriList"));
    if (!list.isArray())
        return uris;
    for (const QJsonValue& uri : list.toArray())
        uris.append(uri.isString() ? uri.toString() : QString());
    return uris;
}

// A text followed by a value as the debug stream prints it.
template <typename T>
QString followedBy(const QString& text, const T& value)
{
    QString printed;
    QDebug(&printed).nospace() << value;
    return text + QLatin1Char(' ') + printed;
}

// The launcher reads an argument that begins with "-" as an option, also in
// place of a URI.
bool refuseOptionLikeUris(const QStringList& uriList)
{
    for (const QString& uri : uriList) {
        if (uri.startsWith(QLatin1Char('-'))) {
            qWarning().noquote() << followedBy(QStringLiteral("Refused URI"), maskUriPassword(uri));
            return true;
        }
    }
    return false;
}

QString newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

SabloNmTransport::SabloNmTransport() = default;

// Never runs: the one transport lives as long as the process.
SabloNmTransport::~SabloNmTransport() = default;

SabloNmTransport& SabloNmTransport::instance()
{
    static SabloNmTransport* transport = new SabloNmTransport;
    return *transport;
}

void SabloNmTransport::onMessage(const QJsonObject& message)
{
    const QJsonValue op = message.value(kOp);
    if (op == QJsonValue(QStringLiteral("launch"))) {
        // A launch that is still waiting for its product's handshake is
        // answered when its connection is released, or before this launch
        // is answered without a connection.
        onLaunch(message);
        return;
    }
    // Replies leave in the order of the requests: an earlier launch's reply
    // goes out before the answer to this message, or the error it causes.
    waitForPendingLaunch();
    if (op.isDouble()) {
        onValue(message);
    } else if (op == QJsonValue(QStringLiteral("launchDetached"))) {
        onLaunchDetached(message);
    } else if (op == QJsonValue(QStringLiteral("checkEnvironment"))) {
        onCheckEnvironment(message);
    } else {
        sendMessage(QJsonObject{{kOp, op.isUndefined() ? QJsonValue(QJsonValue::Null) : op}});
    }
}

void SabloNmTransport::onCheckEnvironment(const QJsonObject&)
{
    replyCheckEnvironment(launcherPath().isEmpty() ? QStringLiteral("QZ207") : QStringLiteral("QZ0"));
}

void SabloNmTransport::onLaunch(const QJsonObject& message)
{
    const QJsonObject arguments = message.value(QStringLiteral("args")).toObject();
    const QJsonValue reconnectToken = arguments.value(QStringLiteral("reconnectToken"));
    launch(uriListOf(arguments), reconnectToken.isString() ? reconnectToken.toString() : QString(),
           int32Member(arguments, QStringLiteral("reconnectTimeout"), -1),
           int32Member(message, QStringLiteral("protocolMin"), 0),
           int32Member(message, QStringLiteral("protocolMax"), 0));
}

void SabloNmTransport::onLaunchDetached(const QJsonObject& message)
{
    const QJsonObject arguments = message.value(QStringLiteral("args")).toObject();
    const QJsonValue quiet = message.value(QStringLiteral("quiet"));
    launchDetached(uriListOf(arguments), quiet.isBool() && quiet.toBool(), QStringList());
}

void SabloNmTransport::launch(const QStringList& uriList, const QString& reconnectToken, qint32 reconnectTimeout,
                              qint32 protocolMin, qint32 protocolMax)
{
    releasePreviousLaunch();
    m_client = std::make_unique<Win32NamedPipeClient>();
    IoClient* client = m_client.get();
    std::unique_ptr<IoConnection> connection;
    QString token;

    if (!reconnectToken.isEmpty()) {
        try {
            client->setAddress(reconnectToken);
            connection.reset(client->connect());
        } catch (const std::exception& e) {
            qWarning().noquote() << withText(QStringLiteral("Reconnection failed"), e);
        } catch (...) {
            qWarning().noquote() << QStringLiteral("Reconnection failed");
        }
    }

    if (connection == nullptr) {
        if (refuseOptionLikeUris(uriList)) {
            replyUnconnectedLaunch(QStringLiteral("QZ200"));
            return;
        }
        // The product will serve its pipe in the user's pipe folder; where
        // that cannot be, nothing is started (no product that runs without
        // the page being able to reach it).
        const QString pipeFolderProblem = platform::namedPipeDirectoryProblem();
        if (!pipeFolderProblem.isEmpty()) {
            qWarning().noquote() << QStringLiteral("The pipe folder \"%1\" %2; the launcher is not started")
                                        .arg(QDir::toNativeSeparators(platform::namedPipeDirectory()),
                                             pipeFolderProblem);
            replyUnconnectedLaunch(QStringLiteral("QZ212"));
            return;
        }
        try {
            token = newToken();
            m_launcher = startLauncher(uriList, token, reconnectTimeout, QStringList());
            if (m_launcher == nullptr) {
                replyUnconnectedLaunch(QStringLiteral("QZ207"));
                return;
            }
            // The product is ready: its pipe must be there soon. Nothing
            // reports the pipe's coming, so it is looked for again shortly
            // after each miss, for at most kProductAnswerSeconds.
            const QDeadlineTimer deadline{std::chrono::seconds(kProductAnswerSeconds)};
            LauncherProcess* const launcher = m_launcher.get();
            while (!launcher->hasEnded()) {
                client->setAddress(token);
                connection.reset(client->connect());
                if (connection != nullptr)
                    break;
                if (deadline.hasExpired()) {
                    qWarning().noquote() << QStringLiteral("The product did not serve its pipe within %1 s")
                                                .arg(kProductAnswerSeconds);
                    replyUnconnectedLaunch(QStringLiteral("QZ200"));
                    return;
                }
                QDeadlineTimer retry{std::chrono::milliseconds(kPipeRetryMs)};
                if (deadline < retry)
                    retry = deadline;
                waitUntil([launcher] { return launcher->hasEnded(); }, retry);
            }
        } catch (const std::exception& e) {
            qWarning().noquote() << withText(QStringLiteral("Launch failed"), e);
            replyUnconnectedLaunch(QStringLiteral("QZ200"));
            return;
        } catch (...) {
            qWarning().noquote() << QStringLiteral("Launch failed");
            replyUnconnectedLaunch(QStringLiteral("QZ200"));
            return;
        }
        if (connection == nullptr) {
            replyUnconnectedLaunch(m_launcher->crashed() ? QStringLiteral("QZ200")
                                                         : launcherExitCode(m_launcher->exitCode()));
            return;
        }
    }

    // Only version 1 of the value stream exists. A range without it is
    // refused before the connection becomes the one that values go to: the
    // product, which waits for the handshake, never sees a value, and the
    // connection of an earlier launch stays in use.
    if (protocolMin < 1 || protocolMin > 1 || protocolMax < 1) {
        m_unusedConnection = std::move(connection);
        replyUnconnectedLaunch(QStringLiteral("QZ211"));
        return;
    }
    const qint32 lowest = std::max(protocolMin, 1);
    const qint32 highest = std::min(protocolMax, 1);

    releaseConnection();
    m_connection = std::move(connection);
    m_token = token;
    m_serializer = std::make_unique<Serializer>(m_connection.get());
    m_deserializer = std::make_unique<Deserializer>(m_connection.get(), lowest, highest, m_token);
    // A reader whose handshake the host gave up on ends because the host
    // closes its pipe, not because the product went away.
    Deserializer* const deserializer = m_deserializer.get();
    connect(
        deserializer, &QThread::finished, this,
        [this, deserializer] {
            if (!deserializer->handshakeAbandoned())
                onDeserializerFinished();
        },
        Qt::DirectConnection);
    m_handshakeDeadline.setRemainingTime(std::chrono::seconds(kProductAnswerSeconds));
    m_deserializer->start();

    m_serializer->writeInt(highest);
    m_serializer->flush();
}

void SabloNmTransport::releasePreviousLaunch()
{
    m_client.reset();
    m_unusedConnection.reset();
    if (m_launcher != nullptr)
        m_earlierLaunchers.push_back(std::move(m_launcher));
    // A launcher that still runs is never stopped (it serves its product);
    // the objects of those that have ended are freed.
    m_earlierLaunchers.erase(std::remove_if(m_earlierLaunchers.begin(), m_earlierLaunchers.end(),
                                            [](const std::unique_ptr<LauncherProcess>& launcher) {
                                                return launcher->isFinished();
                                            }),
                             m_earlierLaunchers.end());
}

void SabloNmTransport::replyUnconnectedLaunch(const QString& code)
{
    waitForPendingLaunch();
    replyLaunch(code, 0, QString());
}

void SabloNmTransport::waitForPendingLaunch()
{
    // Answering a launch whose time is up releases its reader.
    waitUntil([this] { return m_deserializer == nullptr || m_deserializer->handshakeSettled(); });
}

QDeadlineTimer SabloNmTransport::pendingLaunchDeadline()
{
    if (m_deserializer == nullptr || m_deserializer->handshakeSettled())
        return QDeadlineTimer(QDeadlineTimer::Forever);
    return m_handshakeDeadline;
}

void SabloNmTransport::checkPendingLaunch()
{
    if (m_deserializer == nullptr || !m_handshakeDeadline.hasExpired() || !m_deserializer->abandonHandshake())
        return;
    // The product connected but never answered: its pipe is closed and the
    // launch answered as failed; the host goes on without a connection.
    qWarning().noquote() << QStringLiteral("The product did not answer the handshake within %1 s")
                                .arg(kProductAnswerSeconds);
    releaseConnection();
    m_token.clear();
}

void SabloNmTransport::whileWaiting()
{
    endIfPageGone();
    checkPendingLaunch();
}

bool SabloNmTransport::waitUntil(const std::function<bool()>& done, QDeadlineTimer deadline)
{
    for (;;) {
        if (done())
            return true;
        whileWaiting();
        if (deadline.hasExpired())
            return done();
        QDeadlineTimer wakeAt = pendingLaunchDeadline();
        if (deadline < wakeAt)
            wakeAt = deadline;
        HostWakeUp::wait([&done] { return pageGone() || done(); }, wakeAt);
    }
}

void SabloNmTransport::releaseConnection()
{
    if (m_deserializer != nullptr) {
        // The reader ends because the host closes its pipe, not because the
        // product went away: the host goes on.
        disconnect(m_deserializer.get(), &QThread::finished, this, nullptr);
        m_connection->close();
        m_deserializer->wait();
        // A launch that never had its reply gets one, so that every launch
        // request is answered once.
        if (!m_deserializer->replied())
            replyLaunch(QStringLiteral("QZ200"), 0, QString());
    }
    m_deserializer.reset();
    m_serializer.reset();
    m_connection.reset();
}

std::unique_ptr<LauncherProcess> SabloNmTransport::startLauncher(const QStringList& uriList, const QString& token,
                                                                 qint32 reconnectTimeout,
                                                                 const QStringList& furtherArguments)
{
    const QString program = launcherPath();
    if (program.isEmpty())
        return nullptr;
    QStringList arguments{QStringLiteral("--quiet")};
    arguments += uriList;
    arguments << QStringLiteral("--") << QStringLiteral("--sablo2-token") << token;
    if (reconnectTimeout >= 0)
        arguments << QStringLiteral("--sablo2-reconnect-timeout") << QString::number(reconnectTimeout);
    arguments += furtherArguments;

    const QString logFile = logFilePath();
    auto launcher = std::make_unique<LauncherProcess>(
        program, arguments, logFile.isEmpty() ? QString() : privateLogFile(logFile + QStringLiteral(".err.txt")));
    if (!launcher->startLauncher())
        throw std::runtime_error("Could not start the launcher: " + launcher->errorString().toStdString());
    // The product writes one byte to the launcher's standard output (which it
    // inherits) once its pipe is ready. Until then the user may be choosing
    // or an installation running: no time limit.
    LauncherProcess* const started = launcher.get();
    waitUntil([started] { return started->hasFirstByteOrEnded(); });
    return launcher;
}

void SabloNmTransport::launchDetached(const QStringList& uriList, bool quiet, const QStringList& furtherArguments)
{
    try {
        const QString program = launcherPath();
        if (program.isEmpty()) {
            replyLaunchDetached(QStringLiteral("QZ207"));
            return;
        }
        if (refuseOptionLikeUris(uriList)) {
            replyLaunchDetached(QStringLiteral("QZ200"));
            return;
        }
        QStringList arguments;
        if (quiet)
            arguments << QStringLiteral("--quiet");
        arguments += uriList;
        arguments << QStringLiteral("--");
        arguments += furtherArguments;

        // No job object exists here that the launcher would have to leave:
        // a child process outlives the host on this platform anyway.
        const QString logFile = logFilePath();
        LauncherProcess process(
            program, arguments,
            logFile.isEmpty() ? QString() : privateLogFile(logFile + QStringLiteral(".err.txt")),
            logFile.isEmpty() ? QProcess::nullDevice() : privateLogFile(logFile + QStringLiteral(".out.txt")));
        if (!process.startLauncher())
            throw std::runtime_error("Could not start the launcher: " + process.errorString().toStdString());
        waitUntil([&process] { return process.hasEnded(); });
        // A crash leaves no exit code of the launcher to report.
        if (process.crashed())
            throw std::runtime_error("The launcher crashed");
        replyLaunchDetached(launcherExitCode(process.exitCode()));
    } catch (const std::exception& e) {
        qWarning().noquote() << withText(QStringLiteral("Launch failed"), e);
        replyLaunchDetached(QStringLiteral("QZ200"));
    }
}

void SabloNmTransport::onValue(const QJsonObject& message)
{
    const QJsonValue op = message.value(kOp);
    qint32 code;
    if (!toInt32(op, &code) || code == 65535)
        logCritical(followedBy(followedBy(QStringLiteral("Unexpected message op"), op), message));
    if (m_serializer == nullptr)
        logCritical(QStringLiteral("Application not launched"));
    // Nothing goes into a pipe whose product has not accepted the handshake.
    if (!m_deserializer->waitForHandshake())
        throw ClosedChannelException();
    if (m_connection->isClosed())
        throw ClosedChannelException();

    const QJsonValue value = message.value(QStringLiteral("value"));
    const qint32 length = int32Member(message, QStringLiteral("length"), -1);
    switch (code) {
    case 0:
        m_serializer->writeNull();
        break;
    case 1:
        if (!value.isBool())
            logCritical(followedBy(QStringLiteral("Invalid boolean value"), value));
        m_serializer->writeBool(value.toBool());
        break;
    case 2: {
        const double number = std::trunc(value.toDouble());
        if (!value.isDouble() || number < INT32_MIN || number > INT32_MAX)
            logCritical(followedBy(QStringLiteral("Invalid integer value"), value));
        m_serializer->writeInt(static_cast<qint32>(number));
        break;
    }
    case 3: {
        if (!value.isString())
            logCritical(followedBy(QStringLiteral("Invalid long value"), value));
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = value.toString();
        bool ok = false;
        const qint64 number = text.toLongLong(&ok, 10);
        if (!ok || !decimal.match(text).hasMatch())
            logCritical(followedBy(QStringLiteral("Invalid long value"), text));
        m_serializer->writeLong(number);
        break;
    }
    case 5:
        if (!value.isDouble())
            logCritical(QStringLiteral("Invalid double value"));
        m_serializer->writeDouble(value.toDouble());
        break;
    case 7:
        if (!value.isString() || value.toString().size() != 1)
            logCritical(QStringLiteral("Invalid char value"));
        m_serializer->writeChar(value.toString().at(0).unicode());
        break;
    case 9:
        if (!value.isString())
            logCritical(QStringLiteral("Invalid string value"));
        m_serializer->writeStringChunk(value.toString(), length);
        break;
    case 10:
        if (!value.isString())
            logCritical(QStringLiteral("Invalid byte array value"));
        m_serializer->writeByteArrayChunk(value.toString(), length);
        break;
    case -6:
        if (!value.isString())
            logCritical(QStringLiteral("Invalid origin value"));
        m_serializer->writeOrigin(value.toString());
        break;
    default:
        // The other negative codes are markers; a code must fit into one byte.
        if (code < 0 && code >= -128)
            m_serializer->writeMarker(static_cast<qint8>(code));
        else
            logCritical(QStringLiteral("Unknown type code: %1").arg(code));
        break;
    }
    m_serializer->flush();
}

void SabloNmTransport::replyCheckEnvironment(const QString& code)
{
    sendMessage(QJsonObject{{kOp, QStringLiteral("checkEnvironment")},
                            {kCode, code},
                            {kMsg, codeMessage(code)},
                            {QStringLiteral("movantaVersion"), QString::fromLatin1(kMovantaVersion)}});
}

void SabloNmTransport::replyLaunchDetached(const QString& code)
{
    sendMessage(QJsonObject{{kOp, QStringLiteral("launchDetached")}, {kCode, code}, {kMsg, codeMessage(code)}});
}

void SabloNmTransport::onDeserializerFinished()
{
    endProcess(0);
}

void replyLaunch(const QString& code, qint32 protocolVersion, const QString& token)
{
    sendMessage(QJsonObject{{kOp, QStringLiteral("launch")},
                            {kCode, code},
                            {kMsg, codeMessage(code)},
                            {QStringLiteral("token"), token},
                            {QStringLiteral("protocolVersion"), protocolVersion}});
}

namespace {

// Whether no other user can change `path` or a folder on its real path from
// the root: what the host reads there names the program it runs as the user.
// The entry that others can change is logged.
bool othersCannotChange(const QString& path)
{
    QString found;
    if (!platform::findChangeableByOthers(path, &found)) {
        qWarning().noquote() << QStringLiteral("Could not examine the permissions of \"%1\": %2")
                                    .arg(QDir::toNativeSeparators(found), platform::systemErrorText(platform::lastError()));
        return false;
    }
    if (found.isEmpty())
        return true;
    qWarning().noquote() << QStringLiteral("\"%1\" can be changed by other users; \"%2\" is ignored")
                                .arg(QDir::toNativeSeparators(found), QDir::toNativeSeparators(path));
    return false;
}

} // namespace

QString launcherPath()
{
    QString recordPath = DataFolder::installationRecord(false);
    if (!QFileInfo::exists(recordPath))
        recordPath = DataFolder::installationRecord(true);
    if (!othersCannotChange(recordPath))
        return QString();
    QFile record(recordPath);
    if (!record.open(QIODevice::ReadOnly)) {
        // No record at all is the usual answer for a missing launcher; a
        // record that cannot be read is worth a line.
        if (record.exists()) {
            qWarning().noquote() << QStringLiteral("Could not read installation record \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(recordPath), record.errorString());
        }
        return QString();
    }
    // The first element named Path, at any depth and in any namespace.
    QXmlStreamReader reader(&record);
    auto logParseError = [&reader, &recordPath] {
        qWarning().noquote() << QStringLiteral("Installation record \"%1\" is damaged: %2 (line %3, column %4)")
                                    .arg(QDir::toNativeSeparators(recordPath), reader.errorString())
                                    .arg(reader.lineNumber())
                                    .arg(reader.columnNumber());
    };
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("Path")) {
            const QString path = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            if (reader.hasError())
                logParseError();
            if (path.trimmed().isEmpty() || !QFileInfo(path).isFile()
                || !othersCannotChange(path))
                return QString();
            return path;
        }
    }
    if (reader.hasError()) {
        logParseError();
    } else {
        qWarning().noquote() << QStringLiteral("Installation record \"%1\" has no Path element")
                                    .arg(QDir::toNativeSeparators(recordPath));
    }
    return QString();
}

QString codeMessage(const QString& code)
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("QZ0"), QStringLiteral("Success")},
        {QStringLiteral("QZ200"), QStringLiteral("General error")},
        {QStringLiteral("QZ207"), QStringLiteral("Movanta 2 installation not found")},
        {QStringLiteral("QZ212"), QStringLiteral("Pipe folder not usable")},
        {QStringLiteral("QM0"), QStringLiteral("Success")},
        {QStringLiteral("QM58"), QStringLiteral("Java Runtime Enviroment not found")},
        {QStringLiteral("QM59"), QStringLiteral("Action not available")},
        {QStringLiteral("QM60"), QStringLiteral("No application available")},
        {QStringLiteral("QM61"), QStringLiteral("Application crashed")},
        {QStringLiteral("QM62"), QStringLiteral("Unknown error")},
        {QStringLiteral("QM63"), QStringLiteral("Operation cancelled by user")},
    };
    const auto known = texts.constFind(code);
    if (known != texts.constEnd())
        return known.value();
    if (code.startsWith(QLatin1String("QM"))) {
        bool number = false;
        code.mid(2).toInt(&number, 10);
        if (number)
            return QStringLiteral("Movanta exited with code: ") + code.mid(2);
    }
    return QStringLiteral("Unknown error: ") + code;
}

QString launcherExitCode(int exitCode)
{
    return QStringLiteral("QM") + QString::number(exitCode);
}
