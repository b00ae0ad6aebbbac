#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The file layer through which the repair reads the copy of a damaged file
// under another header than its own: where only the header is damaged
// (a page size of 0, a write version that SQLite refuses, auto-vacuum
// fields that disagree with the pages), the rows are read through a sound
// one, and the copy itself stays as it is. The header to be read is given
// as the "header" parameter of the file's URI (200 hex digits); everything
// else is passed to SQLite's own layer.
class SqliteMendLayer
{
public:
    static constexpr int kHeaderSize = 100;

    // The name under which a read-only connection opens the file at
    // `path`, which nobody else writes, through this layer, reading
    // `header` (when not empty) instead of its own.
    static QString uriOf(const QString& path, const QByteArray& header);

    // The headers under which the content of a file whose header may be
    // damaged is to be read, the file's own values first: the fields that
    // SQLite only ever writes one way (its magic, the payload fractions) as
    // it writes them, the versions those of a file without a write-ahead
    // log, and for the page size, the reserved bytes and the auto-vacuum
    // fields each value that the file's own may stand for.
    static QList<QByteArray> mendedHeaders(const QByteArray& content);

    // The page size that bytes 16 and 17 of `header` name, or 0 when they
    // name none that SQLite knows.
    static int pageSizeOf(const QByteArray& header);

    // A header field of four bytes, most significant first.
    static quint32 bigEndianAt(const QByteArray& bytes, int offset);
    static void putBigEndian(QByteArray& bytes, int offset, quint32 value);
};
