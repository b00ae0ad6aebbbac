#include "deserializer.h"

#include "closedchannelexception.h"
#include "exceptiontext.h"
#include "hostlogger.h"
#include "ioconnection.h"
#include "messagechannel.h"
#include "sablonmtransport.h"

#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

QJsonObject valueMessage(int code)
{
    return QJsonObject{{QStringLiteral("op"), code}};
}

QJsonObject valueMessage(int code, const QJsonValue& value)
{
    return QJsonObject{{QStringLiteral("op"), code}, {QStringLiteral("value"), value}};
}

QJsonObject chunkMessage(int code, const QString& value, bool end)
{
    QJsonObject message = valueMessage(code, value);
    if (end)
        message.insert(QStringLiteral("end"), true);
    return message;
}

} // namespace

Deserializer::Deserializer(IoConnection* connection, qint32 protocolMin, qint32 protocolMax, const QString& token)
    : m_connection(connection)
    , m_protocolMin(protocolMin)
    , m_protocolMax(protocolMax)
    , m_token(token)
{
    if (connection->readChunkSize() < 1)
        throw std::invalid_argument("Pipe read chunk size is 0");
    m_buffer = QByteArray(connection->readChunkSize(), Qt::Uninitialized);
}

bool Deserializer::waitForHandshake()
{
    std::unique_lock<std::mutex> lock(m_handshakeMutex);
    m_handshakeSettled.wait(lock, [this] { return m_handshake != Handshake::Pending; });
    return m_handshake == Handshake::Accepted;
}

void Deserializer::settleHandshake(Handshake outcome)
{
    {
        std::lock_guard<std::mutex> lock(m_handshakeMutex);
        if (m_handshake != Handshake::Pending)
            return;
        m_handshake = outcome;
    }
    m_handshakeSettled.notify_all();
}

void Deserializer::run()
{
    try {
        try {
            if (readByte() == 2) {
                const qint32 version = readInt32();
                if (version >= m_protocolMin && version <= m_protocolMax && version != 0) {
                    settleHandshake(Handshake::Accepted);
                    replyLaunch(QStringLiteral("QZ0"), version, m_token);
                    for (;;)
                        readValue();
                }
            }
            // The reply goes out first: a value waiting for the handshake
            // ends the host once it is settled.
            replyLaunch(QStringLiteral("QZ211"), 0, QString());
            settleHandshake(Handshake::Refused);
        } catch (const ClosedChannelException&) {
            settleHandshake(Handshake::Refused);
            m_connection->close();
        }
    } catch (const std::exception& e) {
        settleHandshake(Handshake::Refused);
        logCritical(withText(QStringLiteral("Deserialize exception"), e));
    } catch (...) {
        settleHandshake(Handshake::Refused);
        logCritical(QStringLiteral("Deserialize exception"));
    }
}

void Deserializer::refill()
{
    int count = 0;
    do {
        count = m_connection->read(m_buffer.data(), 0, static_cast<int>(m_buffer.size()));
    } while (count == 0);
    m_fill = count;
    m_readPos = 0;
}

quint8 Deserializer::readByte()
{
    if (m_readPos >= m_fill)
        refill();
    return static_cast<quint8>(m_buffer[m_readPos++]);
}

qint32 Deserializer::readInt32()
{
    quint32 value = 0;
    for (int shift = 0; shift < 32; shift += 8)
        value |= quint32(readByte()) << shift;
    return static_cast<qint32>(value);
}

qint64 Deserializer::readInt64()
{
    quint64 value = 0;
    for (int shift = 0; shift < 64; shift += 8)
        value |= quint64(readByte()) << shift;
    return static_cast<qint64>(value);
}

QString Deserializer::readUnits(qint32 count)
{
    QString text(count, Qt::Uninitialized);
    char16_t* units = reinterpret_cast<char16_t*>(text.data());
    qint32 filled = 0;
    while (filled < count) {
        if (m_readPos >= m_fill)
            refill();
        const qint32 available = m_fill - m_readPos;
        if (available == 1) {
            const quint8 low = readByte();
            const quint8 high = readByte();
            units[filled++] = static_cast<char16_t>(low | high << 8);
            continue;
        }
        const qint32 take = std::min(available / 2, count - filled);
        qFromLittleEndian<quint16>(m_buffer.constData() + m_readPos, take, units + filled);
        m_readPos += take * 2;
        filled += take;
    }
    return text;
}

void Deserializer::readValue()
{
    const qint8 code = static_cast<qint8>(readByte());
    if (code < 0) {
        sendMessage(valueMessage(code));
        return;
    }
    switch (code) {
    case 0:
        sendMessage(valueMessage(0));
        return;
    case 1:
        sendMessage(valueMessage(1, readByte() != 0));
        return;
    case 2:
        sendMessage(valueMessage(2, readInt32()));
        return;
    case 3:
        sendMessage(valueMessage(3, QString::number(readInt64())));
        return;
    case 5: {
        const qint64 bits = readInt64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        sendMessage(valueMessage(5, value));
        return;
    }
    case 7: {
        const quint8 low = readByte();
        const quint8 high = readByte();
        sendMessage(valueMessage(7, QString(QChar(static_cast<char16_t>(low | high << 8)))));
        return;
    }
    case 9:
        readString();
        return;
    case 10:
        readByteArray();
        return;
    default:
        logCritical(QStringLiteral("Sablo deserialization error: Unsupported datatype code: %1").arg(code));
    }
}

void Deserializer::readString()
{
    qint32 remaining = readInt32();
    if (remaining < 0)
        logCritical(QStringLiteral("Invalid string length"));
    if (remaining == 0) {
        sendMessage(chunkMessage(9, QString(), true));
        return;
    }
    while (remaining > 0) {
        const qint32 take = std::min(remaining, kStringChunkUnits);
        QString chunk = readUnits(take);
        remaining -= take;
        // A surrogate pair never straddles two messages.
        if (remaining > 0 && chunk.back().isHighSurrogate()) {
            chunk += readUnits(1);
            --remaining;
        }
        sendMessage(chunkMessage(9, chunk, remaining == 0));
    }
}

void Deserializer::readByteArray()
{
    qint32 remaining = readInt32();
    if (remaining < 0)
        logCritical(QStringLiteral("Invalid array length length"));
    if (remaining == 0) {
        sendMessage(chunkMessage(10, QString(), true));
        return;
    }
    QByteArray chunk;
    while (remaining > 0) {
        const qint32 take = std::min(remaining, kByteArrayChunkBytes);
        chunk.resize(take);
        qint32 filled = 0;
        while (filled < take) {
            if (m_readPos >= m_fill)
                refill();
            const qint32 count = std::min(m_fill - m_readPos, take - filled);
            std::memcpy(chunk.data() + filled, m_buffer.constData() + m_readPos, static_cast<size_t>(count));
            m_readPos += count;
            filled += count;
        }
        remaining -= take;
        sendMessage(chunkMessage(10, QString::fromLatin1(chunk.toBase64()), remaining == 0));
    }
}
