/*
 * A layer over SQLite's default file layer that forwards every call to it, except that reads of a
 * main database file opened with a "header" URI parameter see those bytes in place of the file's
 * first kHeaderSize bytes, so the file on disk is never changed. uriOf registers the layer on
 * first use, which sets base for every later call, and builds the URI that opens a path through
 * it. mendedHeaders derives candidate headers from a damaged file's own first bytes for a caller
 * to try one by one.
 */
#include "data/sqlitemendlayer.h"

#include <QUrl>
#include <QtEndian>

#include <sqlite3.h>

#include <cstring>

namespace {

constexpr const char* kName = "movanta2-mend";
constexpr int kHeaderSize = SqliteMendLayer::kHeaderSize;

sqlite3_vfs* base = nullptr;

struct File
{
    // Must stay the first member: SQLite passes the layer's methods a pointer to it, which they
    // cast back to File.
    sqlite3_file file;
    // Points into the same allocation at kRealOffset, where the base layer keeps its own file.
    sqlite3_file* real;
    bool mended;
    unsigned char header[kHeaderSize];
};

// Where the base layer's file lies behind ours, aligned as SQLite aligns
// its own structures.
constexpr int kRealOffset = int((sizeof(File) + 7) & ~size_t(7));

sqlite3_file* real(sqlite3_file* file)
{
    return reinterpret_cast<File*>(file)->real;
}

int close(sqlite3_file* file)
{
    return real(file)->pMethods->xClose(real(file));
}

int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    const int rc = real(file)->pMethods->xRead(real(file), buffer, amount, offset);
    const File* own = reinterpret_cast<File*>(file);
    // On a short read the base layer fills the rest with zeros, so the header is still laid over
    // what lies within it.
    if (own->mended && (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ)) {
        // Only the bytes overlapping the header are replaced: a read of 20 bytes at offset 90
        // takes header[90..99] into buffer[0..9]; a read at offset 1024 replaces nothing.
        for (sqlite3_int64 position = offset; position < offset + amount && position < kHeaderSize; ++position)
            static_cast<unsigned char*>(buffer)[position - offset] = own->header[position];
    }
    return rc;
}

int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
}

int truncate(sqlite3_file* file, sqlite3_int64 size)
{
    return real(file)->pMethods->xTruncate(real(file), size);
}

int sync(sqlite3_file* file, int flags)
{
    return real(file)->pMethods->xSync(real(file), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return real(file)->pMethods->xFileSize(real(file), size);
}

int lock(sqlite3_file* file, int level)
{
    return real(file)->pMethods->xLock(real(file), level);
}

int unlock(sqlite3_file* file, int level)
{
    return real(file)->pMethods->xUnlock(real(file), level);
}

int checkReservedLock(sqlite3_file* file, int* reserved)
{
    return real(file)->pMethods->xCheckReservedLock(real(file), reserved);
}

int fileControl(sqlite3_file* file, int operation, void* argument)
{
    return real(file)->pMethods->xFileControl(real(file), operation, argument);
}

int sectorSize(sqlite3_file* file)
{
    return real(file)->pMethods->xSectorSize(real(file));
}

int deviceCharacteristics(sqlite3_file* file)
{
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}

int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped)
{
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, mapped);
}

int shmLock(sqlite3_file* file, int offset, int count, int flags)
{
    return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
}

void shmBarrier(sqlite3_file* file)
{
    real(file)->pMethods->xShmBarrier(real(file));
}

int shmUnmap(sqlite3_file* file, int deleteFlag)
{
    return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}

// No memory mapping: every read of the header goes through read().
int fetch(sqlite3_file*, sqlite3_int64, int, void** pointer)
{
    *pointer = nullptr;
    return SQLITE_OK;
}

int unfetch(sqlite3_file*, sqlite3_int64, void*)
{
    return SQLITE_OK;
}

// All methods up to version 3; the base layer's files of this system have
// them all.
const sqlite3_io_methods methods = {
    3,
    close,
    read,
    write,
    truncate,
    sync,
    fileSize,
    lock,
    unlock,
    checkReservedLock,
    fileControl,
    sectorSize,
    deviceCharacteristics,
    shmMap,
    shmLock,
    shmBarrier,
    shmUnmap,
    fetch,
    unfetch,
};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* own = reinterpret_cast<File*>(file);
    // Stays null unless the base layer opens, so SQLite calls close() only when there is a base
    // file to close.
    own->file.pMethods = nullptr;
    own->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    own->mended = false;
    // Journals and other files opened beside the database pass through unmended.
    const char* header = (flags & SQLITE_OPEN_MAIN_DB) && name ? sqlite3_uri_parameter(name, "header") : nullptr;
    if (header) {
        const QByteArray bytes = QByteArray::fromHex(QByteArray(header));
        // A parameter that does not decode to exactly kHeaderSize bytes refuses the open rather
        // than mend part of the header.
        if (bytes.size() != kHeaderSize)
            return SQLITE_CANTOPEN;
        std::memcpy(own->header, bytes.constData(), kHeaderSize);
        own->mended = true;
    }
    const int rc = base->xOpen(base, name, own->real, flags, outFlags);
    if (own->real->pMethods)
        own->file.pMethods = &methods;
    return rc;
}

// Registers the layer once; false when SQLite has no default layer to
// build on or the base layer lacks what this one passes on.
bool registered()
{
    // Runs once per process, so base and the layer are set before any connection uses them.
    static const bool done = [] {
        base = sqlite3_vfs_find(nullptr);
        if (!base || base->iVersion < 1)
            return false;
        // A copy of the base layer, so every method but xOpen stays the base's; static, as SQLite
        // keeps the pointer.
        static sqlite3_vfs layer = *base;
        layer.zName = kName;
        layer.pNext = nullptr;
        // Each file holds our File, padded, followed by the base layer's file.
        layer.szOsFile = kRealOffset + base->szOsFile;
        layer.xOpen = open;
        // Registered without becoming the default, so only URIs naming it use it.
        return sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
    }();
    return done;
}

} // namespace

QString SqliteMendLayer::uriOf(const QString& path, const QByteArray& header)
{
    // Without the layer, the connection fails to open, and the file is
    // read as no database.
    registered();
    // immutable=1 has SQLite read the file without locks or a journal, so the copy is only read.
    QString uri = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()) + QStringLiteral("?vfs=")
        + QLatin1String(kName) + QStringLiteral("&immutable=1");
    // An empty header leaves every read as it is on disk.
    if (!header.isEmpty())
        uri += QStringLiteral("&header=") + QString::fromLatin1(header.toHex());
    return uri;
}

quint32 SqliteMendLayer::bigEndianAt(const QByteArray& bytes, int offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

void SqliteMendLayer::putBigEndian(QByteArray& bytes, int offset, quint32 value)
{
    qToBigEndian<quint32>(value, bytes.data() + offset);
}

int SqliteMendLayer::pageSizeOf(const QByteArray& header)
{
    const int named = quint8(header.at(16)) << 8 | quint8(header.at(17));
    const int size = named == 1 ? 65536 : named;
    // Bytes 16 and 17 name the page size; 1 stands for 65536. Example: 0x10 0x00 gives 4096, while
    // 0x03 0x00 gives 768, which is not a power of two and so yields 0.
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

QList<QByteArray> SqliteMendLayer::mendedHeaders(const QByteArray& content)
{
    if (content.size() < kHeaderSize)
        return {};
    QByteArray base = content.left(kHeaderSize);
    std::memcpy(base.data(), "SQLite format 3", 16);
    // Fixed values the format requires for these header bytes, whatever the damaged file held
    // there.
    base[18] = 1;
    base[19] = 1;
    base[21] = 64;
    base[22] = 32;
    base[23] = 32;

    // The file's own page size is tried first where valid, then common sizes no larger than the
    // content.
    QList<int> pageSizes;
    if (pageSizeOf(base) != 0)
        pageSizes << pageSizeOf(base);
    for (const int size : {4096, 1024, 2048, 8192, 16384, 32768, 65536, 512}) {
        if (!pageSizes.contains(size) && size <= content.size())
            pageSizes << size;
    }
    constexpr int kLeastUsable = 480;
    QList<QByteArray> headers;
    for (const int pageSize : std::as_const(pageSizes)) {
        QByteArray sized = base;
        sized[16] = char(pageSize == 65536 ? 0 : pageSize >> 8);
        sized[17] = char(pageSize == 65536 ? 1 : pageSize & 0xff);
        QList<int> reserved;
        // The file's reserved byte count is kept only where it leaves at least 480 usable bytes:
        // page 512 with 40 reserved leaves 472, so only 0 is tried.
        if (pageSize - quint8(base.at(20)) >= kLeastUsable)
            reserved << quint8(base.at(20));
        if (!reserved.contains(0))
            reserved << 0;
        for (const int bytes : std::as_const(reserved)) {
            QByteArray header = sized;
            header[20] = char(bytes);
            headers << header;
            // Offsets 52 and 64 hold auto-vacuum fields; a variant with both cleared is tried
            // after the one that keeps them.
            if (bigEndianAt(header, 52) != 0 || bigEndianAt(header, 64) != 0) {
                putBigEndian(header, 52, 0);
                putBigEndian(header, 64, 0);
                headers << header;
            }
        }
    }
    return headers;
}
