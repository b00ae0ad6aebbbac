// Stands in for a product that talks to a page: serves the pipe named by
// "--sablo2-token" as a product developer would (socket file in the user's
// pipe directory), writes its ready byte to standard output, answers the
// version handshake as the test's script says and then echoes every value
// it receives. With "record" set it keeps every byte the host sends in that
// file instead (answering the handshake only when the script gives an
// answer). With "transform" set it answers in place of echoing: strings in
// upper case, int values plus one, everything else as it came. String values
// that begin with "cmd:" are commands instead:
//   cmd:sink            stop echoing and count the values that arrive
//   cmd:count           send the count as an int value and start again at 0
//   cmd:echo            echo again
//   cmd:send-ints:N     send the int values 0 .. N-1
//   cmd:send-strings:N:U  send N strings of U units
//   cmd:send-repeated:U:HEX  send one string of U units that repeats the
//                       units given as UTF-16LE bytes in hex
//   cmd:send-bytes:N    send one byte array of N bytes (byte i is i % 251)
//   cmd:send-raw:B64    send these bytes as they are
//   cmd:close           close the connection
// Each connection that ends is logged with the token ("ended").
#include "fakescript.h"
#include "valuebytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <cstdio>

namespace {

QString pipeDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime + QStringLiteral("/movanta2-pipes");
}

bool writeAll(QLocalSocket* socket, const QByteArray& bytes)
{
    socket->write(bytes);
    while (socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(-1))
            return false;
    }
    return true;
}

// Reads until `count` bytes are buffered; false when the host closed.
bool fill(QLocalSocket* socket, QByteArray* buffer, qsizetype count)
{
    while (buffer->size() < count) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(-1))
            return false;
        buffer->append(socket->readAll());
    }
    return true;
}

// The length of the complete value at the start of `data`, 0 when more
// bytes are needed.
qsizetype valueLength(const QByteArray& data)
{
    if (data.isEmpty())
        return 0;
    const qint8 code = static_cast<qint8>(data[0]);
    qsizetype length = 1;
    switch (code) {
    case 1: length = 2; break;
    case 2: length = 5; break;
    case 3:
    case 5: length = 9; break;
    case 7: length = 3; break;
    case 9:
    case 10:
        if (data.size() < 5)
            return 0;
        length = 5 + qFromLittleEndian<qint32>(data.constData() + 1) * (code == 9 ? 2 : 1);
        break;
    default:
        break; // null and the markers have no payload
    }
    return data.size() >= length ? length : 0;
}

using valuebytes::intValue;
using valuebytes::stringValue;

// The handshake answer: "answerRaw" bytes, else the int "answer" (1).
QByteArray answerOf(const QJsonObject& script)
{
    if (script.contains(QLatin1String("answerRaw")))
        return QByteArray::fromBase64(script.value(QLatin1String("answerRaw")).toString().toLatin1());
    return intValue(script.value(QLatin1String("answer")).toInt(1));
}

// The product's answer to one value in "transform" mode.
QByteArray transformed(const QByteArray& value)
{
    if (value[0] == 9) {
        const QString text(reinterpret_cast<const QChar*>(value.constData() + 5), (value.size() - 5) / 2);
        return stringValue(text.toUpper());
    }
    if (value[0] == 2)
        return intValue(qFromLittleEndian<qint32>(value.constData() + 1) + 1);
    return value;
}

QString commandOf(const QByteArray& value)
{
    if (value.size() < 9 || value[0] != 9)
        return QString();
    const QString text = QString(reinterpret_cast<const QChar*>(value.constData() + 5), (value.size() - 5) / 2);
    return text.startsWith(QLatin1String("cmd:")) ? text.mid(4) : QString();
}

// Serves one connection until the host closes it.
void serve(QLocalSocket* socket, const QJsonObject& script)
{
    const QString log = script.value(QLatin1String("log")).toString();
    const QString record = script.value(QLatin1String("record")).toString();
    QByteArray buffer;

    if (!record.isEmpty()) {
        // Keeps every byte the host sends, from the first one on.
        QFile file(record);
        file.open(QIODevice::WriteOnly | QIODevice::Append);
        bool answered = !script.contains(QLatin1String("answer")) && !script.contains(QLatin1String("answerRaw"));
        qsizetype seen = 0;
        for (;;) {
            if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(-1))
                return;
            const QByteArray bytes = socket->readAll();
            file.write(bytes);
            file.flush();
            seen += bytes.size();
            if (!answered && seen >= 5) {
                answered = true;
                QThread::msleep(static_cast<unsigned long>(script.value(QLatin1String("answerDelayMs")).toInt()));
                writeAll(socket, answerOf(script));
            }
        }
    }

    if (!fill(socket, &buffer, 5))
        return;
    fakescript::appendLine(log, QJsonObject{{QStringLiteral("handshake"), QString::fromLatin1(buffer.left(5).toBase64())}});
    buffer.remove(0, 5);
    // A host that closes the pipe meanwhile ends the wait.
    const int answerDelay = script.value(QLatin1String("answerDelayMs")).toInt();
    if (answerDelay > 0 && socket->waitForDisconnected(answerDelay))
        return;
    writeAll(socket, answerOf(script));

    const bool transform = script.value(QLatin1String("transform")).toBool();
    bool echo = true;
    qint32 count = 0;
    QByteArray out;
    for (;;) {
        qsizetype used = 0;
        for (;;) {
            const QByteArray rest = QByteArray::fromRawData(buffer.constData() + used, buffer.size() - used);
            const qsizetype length = valueLength(rest);
            if (length == 0)
                break;
            const QByteArray value = rest.left(length);
            used += length;
            const QString command = commandOf(value);
            if (command.isEmpty()) {
                if (echo)
                    out += transform ? transformed(value) : value;
                else
                    ++count;
                continue;
            }
            const QStringList parts = command.split(QLatin1Char(':'));
            if (parts[0] == QLatin1String("sink")) {
                echo = false;
                count = 0;
            } else if (parts[0] == QLatin1String("echo")) {
                echo = true;
            } else if (parts[0] == QLatin1String("count")) {
                out += intValue(count);
                count = 0;
            } else if (parts[0] == QLatin1String("send-ints")) {
                const int n = parts.value(1).toInt();
                for (int i = 0; i < n; ++i) {
                    out += intValue(i);
                    if (out.size() >= 65536) {
                        writeAll(socket, out);
                        out.clear();
                    }
                }
            } else if (parts[0] == QLatin1String("send-strings")) {
                const int n = parts.value(1).toInt();
                const QString text(parts.value(2).toInt(), QLatin1Char('s'));
                const QByteArray one = stringValue(text);
                for (int i = 0; i < n; ++i) {
                    writeAll(socket, out + one);
                    out.clear();
                }
            } else if (parts[0] == QLatin1String("send-repeated")) {
                const QByteArray pattern = QByteArray::fromHex(parts.value(2).toLatin1());
                const QString units(reinterpret_cast<const QChar*>(pattern.constData()), pattern.size() / 2);
                QString text(parts.value(1).toInt(), Qt::Uninitialized);
                for (qsizetype i = 0; i < text.size(); ++i)
                    text[i] = units[i % units.size()];
                out += stringValue(text);
            } else if (parts[0] == QLatin1String("send-bytes")) {
                QByteArray bytes(parts.value(1).toInt(), Qt::Uninitialized);
                for (qsizetype i = 0; i < bytes.size(); ++i)
                    bytes[i] = static_cast<char>(i % 251);
                QByteArray value(5, Qt::Uninitialized);
                value[0] = 10;
                qToLittleEndian(static_cast<qint32>(bytes.size()), value.data() + 1);
                out += value + bytes;
            } else if (parts[0] == QLatin1String("send-raw")) {
                out += QByteArray::fromBase64(parts.value(1).toLatin1());
            } else if (parts[0] == QLatin1String("close")) {
                writeAll(socket, out);
                socket->disconnectFromServer();
                return;
            }
        }
        buffer.remove(0, used);
        if (!out.isEmpty()) {
            if (!writeAll(socket, out))
                return;
            out.clear();
        }
        if (!fill(socket, &buffer, buffer.size() + 1))
            return;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QJsonObject script = fakescript::section("product");
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    fakescript::appendLine(script.value(QLatin1String("log")).toString(),
                           QJsonObject{{QStringLiteral("args"), QJsonArray::fromStringList(arguments)}});
    const QString token = arguments.value(arguments.indexOf(QStringLiteral("--sablo2-token")) + 1);

    QLocalServer server;
    if (script.value(QLatin1String("serve")).toBool(true)) {
        QDir().mkpath(pipeDirectory());
        QFile::setPermissions(pipeDirectory(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString socketPath = pipeDirectory() + QLatin1Char('/') + token;
        QLocalServer::removeServer(socketPath);
        if (!server.listen(socketPath)) {
            std::fprintf(stderr, "cannot serve %s: %s\n", qPrintable(socketPath), qPrintable(server.errorString()));
            return 70;
        }
    }

    if (script.value(QLatin1String("ready")).toBool(true))
        std::fputc('R', stdout);
    // More output after the ready byte; the host must keep draining it.
    const QByteArray extra(script.value(QLatin1String("stdoutBytes")).toInt(), 'x');
    std::fwrite(extra.constData(), 1, static_cast<size_t>(extra.size()), stdout);
    std::fflush(stdout);

    const int exitCode = script.value(QLatin1String("exitCode")).toInt();
    if (!server.isListening()) {
        QThread::msleep(static_cast<unsigned long>(script.value(QLatin1String("lifetimeMs")).toInt(300)));
        return exitCode;
    }
    const int connections = script.value(QLatin1String("connections")).toInt(1);
    for (int served = 0; served < connections; ++served) {
        bool timedOut = false;
        if (!server.waitForNewConnection(script.value(QLatin1String("acceptTimeoutMs")).toInt(30000), &timedOut)
            || timedOut)
            break;
        QLocalSocket* socket = server.nextPendingConnection();
        serve(socket, script);
        delete socket;
        fakescript::appendLine(script.value(QLatin1String("log")).toString(), QJsonObject{{QStringLiteral("ended"), token}});
    }
    server.close();
    return exitCode;
}
