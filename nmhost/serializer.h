#pragma once

#include <QByteArray>
#include <QString>

class IoConnection;

// Writes typed values into the product's pipe: a one-byte type code and its
// little-endian payload per value. Bytes collect in a buffer as large as the
// pipe's output buffer; flush() passes them on in one write call.
//
// Strings and byte arrays may arrive from the page in chunks; between the
// first and the last chunk no other value may be written. Every refusal is
// a critical log line, which ends the host; nothing of the refused value
// reaches the pipe.
class Serializer
{
public:
    // Refuses a connection with a write chunk size below 1
    // (std::invalid_argument).
    explicit Serializer(IoConnection* connection);

    void writeNull();
    void writeBool(bool value);
    void writeInt(qint32 value);
    void writeLong(qint64 value);
    void writeDouble(double value);
    void writeChar(char16_t unit);
    void writeMarker(qint8 code);
    // The origin marker followed by the whole text as a string value.
    void writeOrigin(const QString& text);

    // `length` is the total number of units on the first chunk and negative
    // on every later one. True when the value is complete.
    bool writeStringChunk(const QString& text, qint32 length);
    // The same for byte arrays; `base64` is one chunk in standard base64,
    // decoded by itself.
    bool writeByteArrayChunk(const QString& base64, qint32 length);

    void flush();

    void putInt32(qint32 value);
    void putInt64(qint64 value);
    void putUnits(const QString& text);
    // Appends the bytes; buffer-sized pieces of long arrays go to the pipe
    // directly.
    void putBytes(const QByteArray& bytes);

private:
    enum State { Idle = 0, InsideString = 1, InsideByteArray = 2 };

    void putByte(char byte);
    void requireIdle() const;

    State m_state = Idle;
    IoConnection* m_connection;
    QByteArray m_buffer;
    qint32 m_pos = 0;
    qint32 m_stringRemaining = 0;
    qint32 m_arrayRemaining = 0;
};
