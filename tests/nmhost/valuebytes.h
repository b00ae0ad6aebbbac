#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>

// Value-stream encodings written by hand, for the product side of tests and
// benchmarks (independent of the host's own serializer).
namespace valuebytes {

inline QByteArray intValue(qint32 value)
{
    QByteArray bytes(5, Qt::Uninitialized);
    bytes[0] = 2;
    qToLittleEndian(value, bytes.data() + 1);
    return bytes;
}

inline QByteArray stringValue(const QString& text)
{
    QByteArray bytes(5 + text.size() * 2, Qt::Uninitialized);
    bytes[0] = 9;
    qToLittleEndian(static_cast<qint32>(text.size()), bytes.data() + 1);
    qToLittleEndian<quint16>(text.utf16(), text.size(), bytes.data() + 5);
    return bytes;
}

} // namespace valuebytes
