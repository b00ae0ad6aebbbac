#include "messagechannel.h"

#include "closedchannelexception.h"
#include "exceptiontext.h"
#include "hostlogger.h"
#include "sablonmtransport.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

std::FILE* input = stdin;
std::FILE* output = stdout;
std::recursive_mutex sendMutex;
qint32 outgoing = 0;
std::atomic<bool> browserLogging{false};

// The message's "jSeq"; 0 when it is missing or not a whole number within
// 32 bits.
qint32 jSeqOf(const QJsonObject& message)
{
    const QJsonValue value = message.value(QStringLiteral("jSeq"));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < INT32_MIN || number > INT32_MAX)
        return 0;
    return static_cast<qint32>(number);
}

bool outputEnded()
{
    // The browser side has closed our standard output.
    return std::feof(output) || errno == EPIPE;
}

} // namespace

void setMessageStreams(std::FILE* in, std::FILE* out)
{
    input = in;
    output = out;
}

QJsonObject readMessage(quint32* textLength)
{
    unsigned char header[4];
    errno = 0;
    if (std::fread(header, 1, sizeof header, input) != sizeof header) {
        if (std::feof(input))
            endProcess(0);
        logCritical(QStringLiteral("Error reading message length, errno: %1").arg(errno));
    }
    const quint32 length = quint32(header[0]) | quint32(header[1]) << 8 | quint32(header[2]) << 16 | quint32(header[3]) << 24;
    if (length > kMaxMessageLength)
        logCritical(QStringLiteral("Message is too long: %1").arg(length));
    QByteArray text(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (length > 0 && std::fread(text.data(), 1, length, input) != length) {
        if (std::feof(input))
            endProcess(0);
        logCritical(QStringLiteral("Error reading message, errno: %1").arg(errno));
    }
    if (textLength != nullptr)
        *textLength = length;
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isObject() ? document.object() : QJsonObject();
}

QByteArray messageText(const QJsonObject& message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Indented);
}

void writeMessage(const QJsonObject& message)
{
    const QByteArray text = messageText(message);
    const quint32 length = static_cast<quint32>(text.size());
    const unsigned char header[4] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    errno = 0;
    if (std::fwrite(header, 1, sizeof header, output) != sizeof header) {
        if (outputEnded())
            endProcess(0);
        logCritical(QStringLiteral("Error writing message length, errno: %1").arg(errno));
    }
    if (std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), output) != static_cast<size_t>(text.size())) {
        if (outputEnded())
            endProcess(0);
        logCritical(QStringLiteral("Error writing message, errno: %1").arg(errno));
    }
    if (std::fflush(output) != 0) {
        if (outputEnded())
            endProcess(0);
        logCritical(QStringLiteral("Error writing message, errno: %1").arg(errno));
    }
}

void sendMessage(QJsonObject message)
{
    std::lock_guard<std::recursive_mutex> lock(sendMutex);
    message.insert(QStringLiteral("jSeq"), outgoing);
    ++outgoing;
    writeMessage(message);
}

void setLogToBrowser(bool enabled)
{
    browserLogging.store(enabled);
}

bool logToBrowser()
{
    return browserLogging.load();
}

void runMessageLoop()
{
    struct Held
    {
        QJsonObject message;
        quint32 length; // bytes of its frame text
    };
    qint32 expected = 0;
    std::map<qint32, Held> hold;
    qsizetype heldBytes = 0;
    SabloNmTransport& transport = SabloNmTransport::instance();
    for (;;) {
        quint32 length = 0;
        const QJsonObject message = readMessage(&length);
        const qint32 number = jSeqOf(message);
        try {
            if (number == expected) {
                transport.onMessage(message);
                ++expected;
                for (auto held = hold.find(expected); held != hold.end(); held = hold.find(expected)) {
                    const QJsonObject next = held->second.message;
                    heldBytes -= held->second.length;
                    hold.erase(held);
                    transport.onMessage(next);
                    ++expected;
                }
            } else if (number < expected) {
                logCritical(QStringLiteral("Wrong jSeq number"));
            } else {
                // A message already held under the number is replaced.
                const auto replaced = hold.find(number);
                const qsizetype count = qsizetype(hold.size()) + (replaced == hold.end() ? 1 : 0);
                const qsizetype bytes = heldBytes + length - (replaced == hold.end() ? 0 : replaced->second.length);
                if (count > kMaxHeldMessages || bytes > kMaxHeldBytes) {
                    logCritical(QStringLiteral("Too many messages ahead of jSeq %1: %2 messages, %3 bytes")
                                    .arg(expected)
                                    .arg(count)
                                    .arg(bytes));
                }
                hold[number] = Held{message, length};
                heldBytes = bytes;
            }
        } catch (const ClosedChannelException&) {
            endProcess(0);
        } catch (const std::exception& e) {
            logCritical(withText(QStringLiteral("Exception"), e));
        } catch (...) {
            logCritical(QStringLiteral("Exception"));
        }
    }
}

void endProcess(int exitCode)
{
    std::lock_guard<std::recursive_mutex> lock(sendMutex);
    std::fflush(output);
    std::fflush(stderr);
    // Other threads may still block in the pipe or the launcher's process
    // object: leave without running destructors.
    std::_Exit(exitCode);
}
