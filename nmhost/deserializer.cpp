/*
 * Runs a reader thread that turns a product's binary value stream into JSON messages. run() first
 * reads a handshake (byte 2, then a version) and settles it under m_handshakeMutex; other threads
 * wait on or abandon that settlement through the same mutex and condition variable. An accepted
 * handshake is followed by an endless readValue() loop that only an exception ends. Reads go
 * through one buffer that refill() replaces, tracked by m_readPos and m_fill. Strings and byte
 * arrays are split into chunks sized so that each message's frame stays within kMaxMessageLength.
 */
#include "deserializer.h"

#include "closedchannelexception.h"
#include "exceptiontext.h"
#include "hostlogger.h"
#include "hostwakeup.h"
#include "ioconnection.h"
#include "messagechannel.h"
#include "sablonmtransport.h"

#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Every message carries its type code under "op"; value-less codes send nothing else.
QJsonObject valueMessage(int code)
{
    return QJsonObject{{QStringLiteral("op"), code}};
}

QJsonObject valueMessage(int code, const QJsonValue& value)
{
    return QJsonObject{{QStringLiteral("op"), code}, {QStringLiteral("value"), value}};
}

// "end" is present only on a value's last chunk and absent otherwise.
QJsonObject chunkMessage(int code, const QString& value, bool end)
{
    QJsonObject message = valueMessage(code, value);
    if (end)
        message.insert(QStringLiteral("end"), true);
    return message;
}

// The bytes of a chunk's frame text that the chunk's value may take: the
// frame limit less the rest of the message, counted with "end" and with the
// widest "jSeq" that sendMessage can stamp on it.
qsizetype chunkValueBudget(int code)
{
    // The worst case is measured: an empty value (its quotes already counted), "end", and jSeq at
    // qint32's minimum, whose decimal text "-2147483648" is the longest a qint32 can have. What
    // remains of the limit is the room for the characters between the value's quotes.
    QJsonObject message = chunkMessage(code, QString(), true);
    message.insert(QStringLiteral("jSeq"), std::numeric_limits<qint32>::min());
    return qsizetype(kMaxMessageLength) - messageText(message).size();
}

// Bytes of each ASCII unit inside a JSON string as Qt's writer writes it:
// the quote, the backslash and \b \f \n \r \t as two-character escapes,
// the other control characters as "\u00XX", the rest as they are.
constexpr std::array<quint8, 128> asciiJsonBytes()
{
    std::array<quint8, 128> bytes{};
    for (int unit = 0; unit < 128; ++unit)
        bytes[unit] = unit < 0x20 ? 6 : 1;
    for (int unit : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
        bytes[unit] = 2;
    return bytes;
}

} // namespace

qsizetype Deserializer::stringChunkLength(QStringView units)
{
    // Both are computed once per process; code 9 is the string chunk's op.
    static constexpr std::array<quint8, 128> ascii = asciiJsonBytes();
    static const qsizetype budget = chunkValueBudget(9);
    // Text is mostly plain units (no escape, no surrogate: 1 to 3 bytes of
    // UTF-8 each); blocks of those are counted without a branch per unit.
    constexpr qsizetype block = 64;
    const char16_t* const data = units.utf16();
    const qsizetype size = units.size();
    // The unit cap applies to where a unit starts. A pair starting at unit 449999 is taken whole,
    // so taken can end at 450001.
    const qsizetype end = std::min<qsizetype>(size, kStringChunkUnits);
    qsizetype taken = 0;
    qsizetype bytes = 0;
    while (taken < end) {
        // The fast path runs only when a full 64-unit block lies before `end`.
        if (end - taken >= block) {
            unsigned irregular = 0;
            unsigned blockBytes = 0;
            const char16_t* const first = data + taken;
            for (qsizetype i = 0; i < block; ++i) {
                const unsigned unit = first[i];
                // Flags controls, quote, backslash and every surrogate: the mask 0xF800 equal to
                // 0xD800 covers 0xD800 to 0xDFFF. For a block without these, blockBytes is exact.
                // Example: U+00E9 counts 1+1+0 = 2, U+20AC counts 3.
                irregular |= unsigned(unit < 0x20) | unsigned(unit == '"') | unsigned(unit == '\\')
                    | unsigned((unit & 0xF800) == 0xD800);
                blockBytes += 1 + unsigned(unit >= 0x80) + unsigned(unit >= 0x800);
            }
            // A block is never taken in part. If it is irregular or would pass the budget, the
            // same units are recounted one by one below, which finds the exact stopping point.
            if (irregular == 0 && bytes + blockBytes <= budget) {
                bytes += blockBytes;
                taken += block;
                continue;
            }
        }
        // Unit by unit up to the next block.
        const qsizetype stop = std::min(taken + block, end);
        while (taken < stop) {
            const char16_t unit = data[taken];
            qsizetype width = 1;
            qsizetype cost;
            if (unit < 0x80) {
                cost = ascii[unit];
            } else if (unit < 0x800) {
                cost = 2;
            } else if (!QChar::isSurrogate(unit)) {
                cost = 3;
            } else if (QChar::isHighSurrogate(unit) && taken + 1 < size && QChar::isLowSurrogate(data[taken + 1])) {
                cost = 4; // the pair as one UTF-8 sequence, and at the unit limit one unit more
                width = 2;
            } else {
                cost = 6; // a surrogate without its partner: "\uXXXX"
            }
            // Returns the count of units before the first one that would overflow; the units up to
            // it all fit.
            if (bytes + cost > budget)
                return taken;
            bytes += cost;
            taken += width;
        }
    }
    return taken;
}

qint32 Deserializer::byteArrayChunkLength(qint32 remaining)
{
    // Base64 needs no escapes: 4 characters for every 3 bytes.
    static const qint32 fitting = static_cast<qint32>(chunkValueBudget(10) / 4 * 3);
    // fitting is a multiple of 3 and base64 encodes 3 bytes as 4 characters, so a chunk of
    // `fitting` bytes exactly fills its room. A chunk is shorter than both caps only when it takes
    // all of `remaining`.
    return std::min({remaining, kByteArrayChunkBytes, fitting});
}

Deserializer::Deserializer(IoConnection* connection, qint32 protocolMin, qint32 protocolMax, const QString& token)
    : m_connection(connection)
    , m_protocolMin(protocolMin)
    , m_protocolMax(protocolMax)
    , m_token(token)
{
    // m_buffer is sized from this value, and refill() reads at most one buffer at a time.
    if (connection->readChunkSize() < 1)
        throw std::invalid_argument("Pipe read chunk size is 0");
    m_buffer = QByteArray(connection->readChunkSize(), Qt::Uninitialized);
}

bool Deserializer::replied() const
{
    // Atomic, so it can be read from any thread without the handshake mutex.
    return m_replied.load();
}

void Deserializer::reply(const QString& code, qint32 protocolVersion, const QString& token)
{
    replyLaunch(code, protocolVersion, token);
    // Set only after replyLaunch returns; if that throws, replied() stays false.
    m_replied.store(true);
}

bool Deserializer::waitForHandshake()
{
    std::unique_lock<std::mutex> lock(m_handshakeMutex);
    // The predicate covers a settlement that happened before this call and any spurious wakeup.
    m_handshakeSettled.wait(lock, [this] { return m_handshake != Handshake::Pending; });
    return m_handshake == Handshake::Accepted;
}

bool Deserializer::handshakeSettled()
{
    std::lock_guard<std::mutex> lock(m_handshakeMutex);
    return m_handshake != Handshake::Pending;
}

bool Deserializer::abandonHandshake()
{
    {
        std::lock_guard<std::mutex> lock(m_handshakeMutex);
        // Only the first settlement counts: once accepted, refused or abandoned, the state never
        // changes again.
        if (m_handshake != Handshake::Pending)
            return false;
        m_handshake = Handshake::Abandoned;
    }
    m_handshakeSettled.notify_all();
    HostWakeUp::notify();
    return true;
}

bool Deserializer::handshakeAbandoned()
{
    std::lock_guard<std::mutex> lock(m_handshakeMutex);
    return m_handshake == Handshake::Abandoned;
}

bool Deserializer::settleWithReply(Handshake outcome, const QString& code, qint32 protocolVersion, const QString& token)
{
    {
        std::lock_guard<std::mutex> lock(m_handshakeMutex);
        if (m_handshake != Handshake::Pending)
            return false;
        // The reply is sent while the mutex is held. abandonHandshake therefore cannot slip in
        // between it and the settlement: either the reply went out and the handshake is settled,
        // or it was abandoned and no reply is sent.
        reply(code, protocolVersion, token);
        m_handshake = outcome;
    }
    m_handshakeSettled.notify_all();
    HostWakeUp::notify();
    return true;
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
    HostWakeUp::notify();
}

void Deserializer::run()
{
    try {
        try {
            if (readByte() == 2) {
                const qint32 version = readInt32();
                // Version 0 is refused even when it lies inside the accepted range.
                if (version >= m_protocolMin && version <= m_protocolMax && version != 0) {
                    // The reply (with its token) goes out before the
                    // handshake counts as settled: whatever a later message
                    // of the page causes, an error ending the host included,
                    // waits for the settlement and so follows the reply. An
                    // answer that comes after the host gave up waiting is
                    // not taken.
                    if (!settleWithReply(Handshake::Accepted, QStringLiteral("QZ0"), version, m_token))
                        return;
                    // This loop only ends through an exception; a closed pipe arrives as
                    // ClosedChannelException.
                    for (;;)
                        readValue();
                }
            }
            // The reply goes out first: a value waiting for the handshake
            // ends the host once it is settled.
            settleWithReply(Handshake::Refused, QStringLiteral("QZ211"), 0, QString());
        } catch (const ClosedChannelException&) {
            // A closed pipe before the handshake ends it refused without any reply. After an
            // accepted handshake this changes nothing, and only the connection is closed.
            settleHandshake(Handshake::Refused);
            m_connection->close();
        }
    } catch (const std::exception& e) {
        // Other failures settle and log but leave the connection open.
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
    // A read of 0 bytes is retried, so the buffer is replaced only once bytes arrive, and reading
    // restarts at its start.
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
    // Little-endian: bytes 01 00 00 00 give 1, and FF FF FF FF gives -1.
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
    // The string is allocated at its final length and filled in place, without a copy.
    QString text(count, Qt::Uninitialized);
    readUnitsInto(reinterpret_cast<char16_t*>(text.data()), count);
    return text;
}

void Deserializer::readUnitsInto(char16_t* units, qint32 count)
{
    qint32 filled = 0;
    while (filled < count) {
        if (m_readPos >= m_fill)
            refill();
        const qint32 available = m_fill - m_readPos;
        // The buffer holds one byte of a two-byte unit. The second readByte() triggers the refill,
        // so the unit is joined across two reads.
        if (available == 1) {
            const quint8 low = readByte();
            const quint8 high = readByte();
            units[filled++] = static_cast<char16_t>(low | high << 8);
            continue;
        }
        // Only whole units are converted in bulk; an odd trailing byte is left for the one-byte
        // branch on the next round.
        const qint32 take = std::min(available / 2, count - filled);
        qFromLittleEndian<quint16>(m_buffer.constData() + m_readPos, take, units + filled);
        m_readPos += take * 2;
        filled += take;
    }
}

void Deserializer::readValue()
{
    const qint8 code = static_cast<qint8>(readByte());
    // The code is read as a signed byte; any negative code is passed on as an op with no value.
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
        // Sent as decimal text, because a JSON number is a double and cannot hold every 64-bit
        // integer exactly.
        sendMessage(valueMessage(3, QString::number(readInt64())));
        return;
    case 5: {
        // The eight little-endian bytes are the double's bit pattern, copied unchanged.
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
        // An unknown code sends nothing. Reading continues with the next byte as a new code.
        logCritical(QStringLiteral("Sablo deserialization error: Unsupported datatype code: %1").arg(code));
    }
}

void Deserializer::readString()
{
    qint32 remaining = readInt32();
    if (remaining < 0)
        logCritical(QStringLiteral("Invalid string length"));
    if (remaining == 0) {
        // An empty string still sends one chunk, marked as the end.
        sendMessage(chunkMessage(9, QString(), true));
        return;
    }
    // Units read but not sent yet: topped up to one chunk's worth, and never
    // ending with a high surrogate whose partner is still unread.
    QString pending;
    // The extra unit is room for the partner read after a trailing high surrogate.
    pending.reserve(std::min(remaining, kStringChunkUnits) + 1);
    const auto readMore = [&](qint32 count) {
        const qsizetype held = pending.size();
        pending.resize(held + count);
        readUnitsInto(reinterpret_cast<char16_t*>(pending.data()) + held, count);
        remaining -= count;
    };
    while (remaining > 0 || !pending.isEmpty()) {
        // Tops pending up to the unit cap. After an extra partner unit, pending can hold 450001
        // units, and the max clamps -1 to 0.
        const qint32 more = std::min(remaining, std::max(kStringChunkUnits - static_cast<qint32>(pending.size()), 0));
        if (more > 0) {
            readMore(more);
            // Reading the partner keeps stringChunkLength's precondition. A high surrogate that is
            // the string's very last unit stays alone and is counted as an escape.
            if (remaining > 0 && pending.back().isHighSurrogate())
                readMore(1);
        }
        const qsizetype take = stringChunkLength(pending);
        if (take == pending.size()) {
            // All of pending fits, and it is the end only when the stream has no more units;
            // otherwise the next round refills pending from empty.
            sendMessage(chunkMessage(9, pending, remaining == 0));
            pending.clear();
        } else {
            sendMessage(chunkMessage(9, pending.left(take), false));
            // The unsent tail stays in front and is topped up to the cap in the next round.
            pending.remove(0, take);
        }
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
        const qint32 take = byteArrayChunkLength(remaining);
        // The chunk buffer is reused and resized to each chunk's length.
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
        // Every chunk but the last is a multiple of 3 bytes, so its base64 has no padding and the
        // chunk texts join into the base64 of the whole array.
        sendMessage(chunkMessage(10, QString::fromLatin1(chunk.toBase64()), remaining == 0));
    }
}
