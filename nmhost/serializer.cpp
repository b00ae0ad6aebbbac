/*
 * Each write method checks that no chunked value is open, then emits its type code and payload
 * through the put helpers, which fill m_buffer from m_pos and pass it to the connection as soon as
 * it is full. Strings and byte arrays are tracked by m_state and by a count of what their first
 * chunk promised, so later chunks are checked against that count. Bytes left in the buffer reach
 * the connection only on the next flush(), which the caller has to make once a message is
 * complete.
 */
#include "serializer.h"

#include "hostlogger.h"
#include "ioconnection.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Written as the one byte that comes before the origin text's string value.
constexpr char kOriginMarker = static_cast<char>(0xFA);

} // namespace

Serializer::Serializer(IoConnection* connection)
    : m_connection(connection)
{
    // The buffer is sized by this value and putByte flushes when m_pos reaches that size, so a
    // size of 0 would leave no room for even one byte.
    if (connection->writeChunkSize() < 1)
        throw std::invalid_argument("Pipe write chunk size is 0");
    // Uninitialized is enough because only the first m_pos bytes are ever passed to the
    // connection.
    m_buffer = QByteArray(connection->writeChunkSize(), Qt::Uninitialized);
}

void Serializer::requireIdle() const
{
    // A value between the chunks of a string or byte array would be read by
    // the product as part of that string or array.
    if (m_state == InsideString)
        logCritical(QStringLiteral("Invalid state: a value before the string's last chunk (%1 units still due)")
                        .arg(m_stringRemaining));
    if (m_state == InsideByteArray)
        logCritical(QStringLiteral("Invalid state: a value before the byte array's last chunk (%1 bytes still due)")
                        .arg(m_arrayRemaining));
}

void Serializer::writeNull()
{
    requireIdle();
    putByte(0);
}

void Serializer::writeBool(bool value)
{
    requireIdle();
    putByte(1);
    putByte(value ? 1 : 0);
}

void Serializer::writeInt(qint32 value)
{
    requireIdle();
    putByte(2);
    putInt32(value);
}

void Serializer::writeLong(qint64 value)
{
    requireIdle();
    putByte(3);
    putInt64(value);
}

void Serializer::writeDouble(double value)
{
    requireIdle();
    // The double's raw bit pattern is copied into an integer and sent like a long, low byte first.
    qint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    putByte(5);
    putInt64(bits);
}

void Serializer::writeChar(char16_t unit)
{
    requireIdle();
    putByte(7);
    // The UTF-16 unit goes low byte first, so 0x20AC becomes 0xAC and then 0x20.
    putByte(static_cast<char>(unit & 0xFF));
    putByte(static_cast<char>(unit >> 8));
}

void Serializer::writeMarker(qint8 code)
{
    requireIdle();
    putByte(static_cast<char>(code));
}

void Serializer::writeOrigin(const QString& text)
{
    requireIdle();
    putByte(kOriginMarker);
    // Passing the text's own size as the length makes this one chunk complete the string, so the
    // state is Idle again afterwards.
    writeStringChunk(text, static_cast<qint32>(text.size()));
}

bool Serializer::writeStringChunk(const QString& text, qint32 length)
{
    if (m_state == InsideByteArray)
        logCritical(QStringLiteral("Unfinieshed message"));
    const qint64 units = text.size();
    // The page's "length" is the only word on where a string ends: the
    // refusals say which rule the chunk broke.
    if (length >= 0) {
        if (m_stringRemaining != 0)
            logCritical(QStringLiteral("Invalid state: a string's first chunk (with \"length\") before the last "
                                       "chunk of the string before it (%1 units still due)")
                            .arg(m_stringRemaining));
        if (units > length)
            logCritical(QStringLiteral("Invalid state: a string chunk of %1 UTF-16 units, more than its \"length\" %2")
                            .arg(units)
                            .arg(length));
        // A non-negative length marks a first chunk, which opens the string and writes code 9 with
        // the total. For example, length 5 with "abc" leaves 2 due and returns false. A later
        // chunk "de" with length -1 brings the count to 0, returns true and sets the state back to
        // Idle.
        m_state = InsideString;
        m_stringRemaining = length;
        putByte(9);
        putInt32(length);
    } else if (m_state != InsideString) {
        logCritical(QStringLiteral("Invalid state: a string without \"length\"; a string's first chunk gives its "
                                   "length in UTF-16 units"));
    } else if (units > m_stringRemaining) {
        logCritical(QStringLiteral("Invalid state: a string chunk of %1 UTF-16 units where %2 are still due")
                        .arg(units)
                        .arg(m_stringRemaining));
    }
    putUnits(text);
    m_stringRemaining -= static_cast<qint32>(units);
    // A length of 0 with empty text writes only the code and the 0, and returns true at once.
    if (m_stringRemaining == 0) {
        m_state = Idle;
        return true;
    }
    return false;
}

bool Serializer::writeByteArrayChunk(const QString& base64, qint32 length)
{
    if (m_state == InsideString)
        logCritical(QStringLiteral("Unfinieshed message"));
    // Decoded strictly: text that is not base64 would otherwise turn into
    // bytes the page never meant.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        logCritical(QStringLiteral("Invalid byte array value"));
    // The length counts decoded bytes, not base64 characters; for example, "AAAA" counts as 3
    // bytes.
    const qint64 bytes = decoded.decoded.size();
    if (length >= 0) {
        if (m_arrayRemaining != 0)
            logCritical(QStringLiteral("Invalid state: a byte array's first chunk (with \"length\") before the last "
                                       "chunk of the byte array before it (%1 bytes still due)")
                            .arg(m_arrayRemaining));
        if (bytes > length)
            logCritical(QStringLiteral("Invalid state: a byte array chunk of %1 bytes, more than its \"length\" %2")
                            .arg(bytes)
                            .arg(length));
        m_state = InsideByteArray;
        m_arrayRemaining = length;
        putByte(10);
        putInt32(length);
    } else if (m_state != InsideByteArray) {
        logCritical(QStringLiteral("Invalid state: a byte array without \"length\"; a byte array's first chunk "
                                   "gives its length in bytes"));
    } else if (bytes > m_arrayRemaining) {
        logCritical(QStringLiteral("Invalid state: a byte array chunk of %1 bytes where %2 are still due")
                        .arg(bytes)
                        .arg(m_arrayRemaining));
    }
    putBytes(decoded.decoded);
    m_arrayRemaining -= static_cast<qint32>(bytes);
    if (m_arrayRemaining == 0) {
        m_state = Idle;
        return true;
    }
    return false;
}

void Serializer::flush()
{
    // m_pos is reset before the write, and an empty buffer still makes one write call with a count
    // of 0.
    const qint32 count = m_pos;
    m_pos = 0;
    m_connection->write(m_buffer.constData(), 0, count);
}

void Serializer::putByte(char byte)
{
    m_buffer[m_pos++] = byte;
    if (m_pos == m_buffer.size())
        flush();
}

void Serializer::putInt32(qint32 value)
{
    // The unsigned copy makes the shifts well defined for negative values; bytes go low first, so
    // 0x01020304 is sent as 04 03 02 01.
    const quint32 bits = static_cast<quint32>(value);
    for (int shift = 0; shift < 32; shift += 8)
        putByte(static_cast<char>(bits >> shift));
}

void Serializer::putInt64(qint64 value)
{
    const quint64 bits = static_cast<quint64>(value);
    for (int shift = 0; shift < 64; shift += 8)
        putByte(static_cast<char>(bits >> shift));
}

void Serializer::putUnits(const QString& text)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    qsizetype left = text.size();
    while (left > 0) {
        // Room is counted in whole 2-byte units, so when only an odd number of bytes is free, the
        // last byte cannot hold a full unit.
        const qsizetype room = (m_buffer.size() - m_pos) / 2;
        if (room == 0) {
            // One byte of room: the unit straddles the flush.
            putByte(static_cast<char>(*units & 0xFF));
            putByte(static_cast<char>(*units >> 8));
            ++units;
            --left;
            continue;
        }
        const qsizetype count = std::min(room, left);
        qToLittleEndian<quint16>(units, count, m_buffer.data() + m_pos);
        m_pos += static_cast<qint32>(count * 2);
        units += count;
        left -= count;
        if (m_pos == m_buffer.size())
            flush();
    }
}

void Serializer::putBytes(const QByteArray& bytes)
{
    const qint32 size = static_cast<qint32>(m_buffer.size());
    const qint32 free = size - m_pos;
    const qint32 total = static_cast<qint32>(bytes.size());
    // Only a strictly shorter array stays in the buffer; one that exactly fills the buffer takes
    // the path below and is flushed.
    if (total < free) {
        std::memcpy(m_buffer.data() + m_pos, bytes.constData(), static_cast<size_t>(total));
        m_pos += total;
        return;
    }
    // For example, with a buffer of 8, m_pos 3 and 20 bytes: 5 bytes fill the buffer and are
    // flushed, bytes 5 to 12 go out in one direct write, and the last 7 wait in the buffer with
    // m_pos 7.
    std::memcpy(m_buffer.data() + m_pos, bytes.constData(), static_cast<size_t>(free));
    m_pos = size;
    flush();
    qint32 done = free;
    while (total - done >= size) {
        m_connection->write(bytes.constData(), done, size);
        done += size;
    }
    std::memcpy(m_buffer.data(), bytes.constData() + done, static_cast<size_t>(total - done));
    m_pos = total - done;
}
