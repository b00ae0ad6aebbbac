#include "data/sqlitefilerepair.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QScopeGuard>
#include <QHash>
#include <QSqlDriver>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QtEndian>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "data/sqliterowsalvage.h"
#include "platform/files.h"
#include "utils/diskspace.h"
#include "utils/fileerror.h"

namespace {

// SQLite's primary result codes that tell of a file that cannot serve its
// purpose: a generic error (an unusable header, no such table or column), a
// malformed file, a file that is no database, and the read-only code that a
// connection gets once its file was replaced (SQLITE_READONLY_DBMOVED). The
// driver may report extended codes, whose low byte is the primary code.
constexpr int kErrorCode = 1;
constexpr int kCorruptCode = 11;
constexpr int kNotADatabaseCode = 26;
constexpr int kReadOnlyMovedCode = 1032;
// The read-only code itself, without an extended part: the file or its
// header allows no writes (SQLITE_READONLY).
constexpr int kReadOnlyCode = 8;

// The primary codes of a failure that says nothing about the file's content:
// permission, busy, locked, out of memory, read-only, interrupted, I/O,
// full, cannot open (a missing file), locking protocol, authorisation.
constexpr int kTransientCodes[] = {3, 5, 6, 7, 8, 9, 10, 13, 14, 15, 23};

// The lock file is never taken over by age: a live repair of a large file
// may take longer than any wait, and a second repairer must not reset the
// file again behind it. Only a dead holder's lock file is stale (QLockFile
// checks its process). A waiter that gives up reports the failure.
constexpr int kStaleLockNever = 0;

// The native code of `error` as a number; -1 when it has none.
int nativeCode(const QSqlError& error)
{
    bool isNumber = false;
    const int code = error.nativeErrorCode().toInt(&isNumber);
    return isNumber ? code : -1;
}

// True when the failure of a look at the file says that the file cannot
// serve its purpose; a file that could not be looked at now is no verdict.
bool isVerdictUnusable(const QSqlError& failure)
{
    if (!failure.isValid())
        return false;
    const int code = nativeCode(failure);
    if (code == kReadOnlyMovedCode)
        return false;
    if (code < 0)
        return true;
    for (const int transient : kTransientCodes) {
        if ((code & 0xff) == transient)
            return false;
    }
    return true;
}

QString lockErrorText(QLockFile::LockError error)
{
    switch (error) {
    case QLockFile::LockFailedError:
        return QStringLiteral("another process keeps it locked");
    case QLockFile::PermissionError:
        return QStringLiteral("the lock file cannot be created (permission denied)");
    default:
        return QStringLiteral("the lock file cannot be created");
    }
}

// Waits for `lock` up to `timeoutMs`, trying again every few milliseconds.
// QLockFile's own wait doubles its pause up to seconds: threads that found
// the file damaged at the same moment would all wake together, one would
// win and the others sleep for seconds again, so a dozen short repairs in a
// row could outlast the timeout.
bool tryLockSteadily(QLockFile& lock, int timeoutMs)
{
    constexpr int kPollMs = 20;
    const QDeadlineTimer deadline(timeoutMs);
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        QThread::msleep(kPollMs);
    }
    return true;
}

// A file opened through SQLite's own file layer: POSIX locks belong to the
// process, so a file descriptor of the database opened and closed beside
// SQLite would drop the locks that this process's connections hold on it.
// SQLite's layer shares them and defers the close while they are held.
class RawFile
{
public:
    RawFile(const QString& path, bool writable)
        : vfs(sqlite3_vfs_find(nullptr))
        , name(sqlite3_create_filename(QFile::encodeName(path).constData(), "", "", 0, nullptr))
        , file(static_cast<sqlite3_file*>(sqlite3_malloc(vfs ? vfs->szOsFile : 0)))
    {
        if (!vfs || !name || !file) {
            rc = SQLITE_NOMEM;
            return;
        }
        std::memset(file, 0, size_t(vfs->szOsFile));
        int flags = 0;
        rc = vfs->xOpen(vfs, name, file,
                        (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_MAIN_DB, &flags);
    }

    ~RawFile()
    {
        if (file && file->pMethods) {
            file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
            file->pMethods->xClose(file);
        }
        sqlite3_free(file);
        sqlite3_free_filename(name);
    }

    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // SQLite's code of the first failure; SQLITE_OK while there was none.
    int error() const { return rc; }
    QString errorText() const { return QString::fromUtf8(sqlite3_errstr(rc)); }

    // The content, up to `limit` bytes when that is not negative.
    QByteArray read(qint64 limit = -1)
    {
        sqlite3_int64 size = 0;
        if (rc == SQLITE_OK)
            rc = file->pMethods->xFileSize(file, &size);
        if (limit >= 0)
            size = qMin<sqlite3_int64>(size, limit);
        if (rc == SQLITE_OK && size > std::numeric_limits<int>::max() / 2)
            rc = SQLITE_TOOBIG;
        QByteArray content;
        if (rc == SQLITE_OK) {
            content.resize(int(size));
            for (qint64 offset = 0; rc == SQLITE_OK && offset < size; offset += kChunk)
                rc = file->pMethods->xRead(file, content.data() + offset, int(qMin<qint64>(kChunk, size - offset)),
                                           offset);
        }
        return rc == SQLITE_OK ? content : QByteArray();
    }

    // Makes the file hold `content` and nothing else, on disk when this
    // returns true. What lies beyond the old end is written first: where
    // the disk has no room for it, the file is cut back to its old size and
    // nothing that was there has been touched.
    bool replaceContent(const QByteArray& content)
    {
        sqlite3_int64 size = 0;
        if (rc == SQLITE_OK)
            rc = file->pMethods->xFileSize(file, &size);
        if (rc != SQLITE_OK)
            return false;
        if (content.size() > size && !writeRange(content, size, content.size())) {
            const int failure = rc;
            file->pMethods->xTruncate(file, size);
            rc = failure;
            return false;
        }
        return writeRange(content, 0, qMin<qint64>(size, content.size()))
            && (rc = file->pMethods->xTruncate(file, content.size())) == SQLITE_OK
            && (rc = file->pMethods->xSync(file, SQLITE_SYNC_FULL)) == SQLITE_OK;
    }

    // Takes SQLite's exclusive lock of the file, as a connection that
    // writes does, waiting up to `timeoutMs` for the readers and writers of
    // every process to finish.
    bool lockExclusive(int timeoutMs)
    {
        constexpr int kPollMs = 20;
        const QDeadlineTimer deadline(timeoutMs);
        if (rc != SQLITE_OK)
            return false;
        for (;;) {
            int level = SQLITE_LOCK_NONE;
            for (const int next : {SQLITE_LOCK_SHARED, SQLITE_LOCK_RESERVED, SQLITE_LOCK_EXCLUSIVE}) {
                rc = file->pMethods->xLock(file, next);
                // A pending lock, once held, keeps new readers out while the
                // present ones finish.
                while (rc == SQLITE_BUSY && next == SQLITE_LOCK_EXCLUSIVE && !deadline.hasExpired()) {
                    QThread::msleep(kPollMs);
                    rc = file->pMethods->xLock(file, next);
                }
                if (rc != SQLITE_OK)
                    break;
                level = next;
            }
            if (level == SQLITE_LOCK_EXCLUSIVE)
                return true;
            // A writer that holds its reserved lock needs this process's
            // shared one gone to commit: nothing is held while waiting.
            file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
            if (rc != SQLITE_BUSY || deadline.hasExpired())
                return false;
            rc = SQLITE_OK;
            QThread::msleep(kPollMs);
        }
    }

private:
    static constexpr int kChunk = 1 << 16;

    bool writeRange(const QByteArray& content, qint64 from, qint64 to)
    {
        for (qint64 offset = from; rc == SQLITE_OK && offset < to; offset += kChunk)
            rc = file->pMethods->xWrite(file, content.constData() + offset, int(qMin<qint64>(kChunk, to - offset)),
                                        offset);
        return rc == SQLITE_OK;
    }

    sqlite3_vfs* vfs = nullptr;
    sqlite3_filename name = nullptr;
    sqlite3_file* file = nullptr;
    int rc = SQLITE_OK;
};

// The SQLite handle behind a Qt connection to an SQLite file.
sqlite3* handleOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// The first failure of reading the whole database of `db` and of preparing
// the statements of `schema` that its users run; no error when it serves.
QSqlError checkContent(const QSqlDatabase& db, const StateFileSchema& schema)
{
    QSqlQuery query(db);
    QSqlError failure;
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        failure = query.lastError();
    } else if (!query.next() || query.value(0).toString() != QLatin1String("ok")) {
        failure = QSqlError(QString(), QStringLiteral("quick check: ") + query.value(0).toString(),
                            QSqlError::StatementError, QString::number(kCorruptCode));
    }
    query.finish();
    for (const QString& use : schema.uses) {
        if (failure.isValid())
            break;
        if (!query.prepare(use))
            failure = query.lastError();
        query.finish();
    }
    return failure;
}

// A connection of its own to `databaseName` with `options`, for `use`;
// removed again afterwards.
template <typename T>
T withConnection(const QString& databaseName, const QString& options, const std::function<T(QSqlDatabase&)>& use)
{
    const QString name = QStringLiteral("REPAIR_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    T result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseName);
        db.setConnectOptions(options);
        result = use(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// The first failure of reading the whole file at `path` and of preparing
// the statements of `schema` that its users run, on a connection that
// creates nothing and writes nothing; no error when the file serves as it
// is. SQLite opens a file whose header names a file format write version
// above 2 read-only: it reads, but every write fails as on a read-only
// file, so a file that the user may write and that SQLite serves read-only
// cannot serve a program that writes its state. Whether it does is asked
// of SQLite, which reads the header where it lies now (in the write-ahead
// log, when the file has one), not of the bytes in the file.
QSqlError probe(const QString& path, const StateFileSchema& schema)
{
    return withConnection<QSqlError>(
        QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()) + QStringLiteral("?mode=rw"),
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"), [&](QSqlDatabase& db) {
            if (!db.open())
                return db.lastError();
            const QSqlError failure = checkContent(db, schema);
            if (failure.isValid())
                return failure;
            sqlite3* handle = handleOf(db);
            if (handle && sqlite3_db_readonly(handle, "main") == 1 && QFileInfo(path).isWritable()) {
                return QSqlError(QString(), QStringLiteral("its header makes it read-only"),
                                 QSqlError::StatementError, QString::number(kNotADatabaseCode));
            }
            return QSqlError();
        });
}

// Writes `content` to the new file `aside`, the user's alone like the
// database it keeps (whatever the umask); a part written is removed.
Result<void> writeCopy(const QString& aside, const QByteArray& content)
{
    QFile copy(aside);
    if (platform::openPrivateFile(copy, QIODevice::WriteOnly | QIODevice::NewOnly)
        && copy.write(content) == content.size() && copy.flush()) {
        copy.close();
        if (copy.error() == QFileDevice::NoError)
            return Result<void>::success();
    }
    const FileError failure =
        FileError::fromFile(copy, QStringLiteral("Could not keep a copy of a damaged database"), UserMessage());
    copy.close();
    copy.remove();
    return Result<void>::error(SOURCE_LOCATION, failure);
}

// The file layer through which the repair reads the copy of a damaged file
// under another header than its own: where only the header is damaged
// (a page size of 0, a write version that SQLite refuses, auto-vacuum
// fields that disagree with the pages), the rows are read through a sound
// one, and the copy itself stays as it is. The header to be read is given
// as the "header" parameter of the file's URI (200 hex digits); everything
// else is passed to SQLite's own layer.
namespace mendlayer {

constexpr const char* kName = "movanta2-mend";
constexpr int kHeaderSize = 100;

sqlite3_vfs* base = nullptr;

struct File
{
    sqlite3_file file;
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
    if (own->mended && (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ)) {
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
    own->file.pMethods = nullptr;
    own->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    own->mended = false;
    const char* header = (flags & SQLITE_OPEN_MAIN_DB) && name ? sqlite3_uri_parameter(name, "header") : nullptr;
    if (header) {
        const QByteArray bytes = QByteArray::fromHex(QByteArray(header));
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
    static const bool done = [] {
        base = sqlite3_vfs_find(nullptr);
        if (!base || base->iVersion < 1)
            return false;
        static sqlite3_vfs layer = *base;
        layer.zName = kName;
        layer.pNext = nullptr;
        layer.szOsFile = kRealOffset + base->szOsFile;
        layer.xOpen = open;
        return sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
    }();
    return done;
}

// The name under which a read-only connection opens the file at `path`,
// which nobody else writes, through this layer, reading `header` (when not
// empty) instead of its own.
QString uriOf(const QString& path, const QByteArray& header)
{
    // Without the layer, the connection fails to open, and the file is
    // read as no database.
    registered();
    QString uri = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()) + QStringLiteral("?vfs=")
        + QLatin1String(kName) + QStringLiteral("&immutable=1");
    if (!header.isEmpty())
        uri += QStringLiteral("&header=") + QString::fromLatin1(header.toHex());
    return uri;
}

} // namespace mendlayer

constexpr int kHeaderSize = mendlayer::kHeaderSize;

quint32 bigEndianAt(const QByteArray& bytes, int offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

void putBigEndian(QByteArray& bytes, int offset, quint32 value)
{
    qToBigEndian<quint32>(value, bytes.data() + offset);
}

// The page size that bytes 16 and 17 of `header` name, or 0 when they name
// none that SQLite knows.
int pageSizeOf(const QByteArray& header)
{
    const int named = quint8(header.at(16)) << 8 | quint8(header.at(17));
    const int size = named == 1 ? 65536 : named;
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

// The headers under which the content of a file whose header may be
// damaged is to be read, the file's own values first: the fields that
// SQLite only ever writes one way (its magic, the payload fractions) as it
// writes them, the versions those of a file without a write-ahead log,
// and for the page size, the reserved bytes and the auto-vacuum fields
// each value that the file's own may stand for.
QList<QByteArray> mendedHeaders(const QByteArray& content)
{
    if (content.size() < kHeaderSize)
        return {};
    QByteArray base = content.left(kHeaderSize);
    std::memcpy(base.data(), "SQLite format 3", 16);
    base[18] = 1;
    base[19] = 1;
    base[21] = 64;
    base[22] = 32;
    base[23] = 32;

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
        if (pageSize - quint8(base.at(20)) >= kLeastUsable)
            reserved << quint8(base.at(20));
        if (!reserved.contains(0))
            reserved << 0;
        for (const int bytes : std::as_const(reserved)) {
            QByteArray header = sized;
            header[20] = char(bytes);
            headers << header;
            if (bigEndianAt(header, 52) != 0 || bigEndianAt(header, 64) != 0) {
                putBigEndian(header, 52, 0);
                putBigEndian(header, 64, 0);
                headers << header;
            }
        }
    }
    return headers;
}

// How the copy of a damaged file is read: under which header, and whether
// it then serves as it is.
struct Reading
{
    // Empty: the copy's own header.
    QByteArray header;
    bool whole = false;
};

// The first of mendedHeaders under which the copy at `aside` serves
// `schema` whole; else the first under which its schema can be read, to
// read its rows through; else its own header.
Reading readingOf(const QString& aside, const QByteArray& content, const StateFileSchema& schema)
{
    Reading readable;
    for (const QByteArray& header : mendedHeaders(content)) {
        const int outcome = withConnection<int>(
            mendlayer::uriOf(aside, header), QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"),
            [&](QSqlDatabase& db) {
                if (!db.open())
                    return 0;
                if (!checkContent(db, schema).isValid())
                    return 2;
                QSqlQuery query(db);
                return query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && query.next()
                        && query.value(0).toInt() > 0
                    ? 1
                    : 0;
            });
        if (outcome == 2)
            return Reading{header, true};
        if (outcome == 1 && readable.header.isEmpty())
            readable.header = header;
    }
    return readable;
}

// Where a repair builds the new file, and where it lies once proven, until
// it has taken the damaged file's place.
QString freshPath(const QString& path)
{
    return path + QStringLiteral("-repair.new");
}

QString provenPath(const QString& path)
{
    return path + QStringLiteral("-repair.proven");
}

// Where the copy of the content is written before it takes its name.
QString copyPath(const QString& path)
{
    return path + QStringLiteral("-repair.copy");
}

// Gives the new content `made` (for the file whose content was `old`) a
// change counter and a schema cookie that differ from the old file's, so
// that every connection that read the old file reads the new one anew, and
// the size in pages that the file has.
void markAsNew(QByteArray& made, const QByteArray& old)
{
    if (made.size() < kHeaderSize)
        return;
    const quint32 counter = old.size() >= kHeaderSize ? bigEndianAt(old, 24) + 1 : 1;
    putBigEndian(made, 24, counter);
    putBigEndian(made, 92, counter);
    const quint32 cookie = old.size() >= kHeaderSize ? qMax(bigEndianAt(old, 40), bigEndianAt(made, 40)) : 0;
    putBigEndian(made, 40, cookie + 1);
    if (const int pageSize = pageSizeOf(made))
        putBigEndian(made, 28, quint32(made.size() / pageSize));
}

// A failure of the repair with SQLite's error, for the log.
Result<void> sqlFailure(const SourceLocation& location, const QString& what, const QSqlError& error)
{
    return Result<void>::error(location, what + QStringLiteral(": ") + error.text().simplified());
}

// Writes `content` into the new file `target`, the user's alone, and to
// disk; a part written is removed.
Result<void> writeToDisk(const QString& target, const QByteArray& content)
{
    const Result<void> written = writeCopy(target, content);
    if (written.isError())
        return written;
    if (!platform::syncFileSystem(QFileInfo(target).absolutePath())) {
        QFile::remove(target);
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could not write \"%1\" to disk").arg(QDir::toNativeSeparators(target)),
                                   UserMessage());
    }
    return Result<void>::success();
}

// Makes the new file at `fresh` with the tables of `schema` and every row
// that the copy at `aside` still gives, read through `reading`; its content.
Result<QByteArray> buildFromRows(const QString& fresh, const QString& aside, const Reading& reading,
                                 const StateFileSchema& schema, int* rows)
{
    QFile::remove(fresh);
    const Result<void> built = withConnection<Result<void>>(
        fresh, QString(), [&](QSqlDatabase& db) {
            if (!db.open())
                return sqlFailure(SOURCE_LOCATION, QStringLiteral("Could not make a new database"), db.lastError());
            QSqlQuery query(db);
            // The file is made whole or thrown away: it needs no journal.
            const QStringList statements = QStringList{QStringLiteral("PRAGMA journal_mode = OFF"),
                                                       QStringLiteral("PRAGMA synchronous = OFF"),
                                                       QStringLiteral("BEGIN")}
                + schema.tables;
            for (const QString& statement : statements) {
                if (!query.exec(statement))
                    return sqlFailure(SOURCE_LOCATION, QStringLiteral("Could not make its tables"), query.lastError());
                query.finish();
            }
            if (!aside.isEmpty()) {
                *rows = withConnection<int>(mendlayer::uriOf(aside, reading.header),
                                            QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"),
                                            [&](QSqlDatabase& copy) {
                                                return copy.open() ? SqliteRowSalvage::putBackRows(query, copy) : 0;
                                            });
            }
            if (!query.exec(QStringLiteral("COMMIT")))
                return sqlFailure(SOURCE_LOCATION, QStringLiteral("Could not write its rows"), query.lastError());
            return Result<void>::success();
        });
    if (built.isError()) {
        QFile::remove(fresh);
        return Result<QByteArray>::errorCausedBy(SOURCE_LOCATION, QString(), built);
    }
    QFile made(fresh);
    if (!made.open(QIODevice::ReadOnly)) {
        QFile::remove(fresh);
        return Result<QByteArray>::error(SOURCE_LOCATION,
                                         FileError::fromFile(made, QStringLiteral("Could not read the new database"),
                                                             UserMessage()));
    }
    const QByteArray content = made.readAll();
    made.close();
    QFile::remove(fresh);
    return Result<QByteArray>::success(content);
}

// The number of rows in the tables of the database at `path`; -1 when they
// cannot be counted.
int rowsOf(const QString& path)
{
    return withConnection<int>(path, QStringLiteral("QSQLITE_OPEN_READONLY"), [](QSqlDatabase& db) {
        if (!db.open())
            return -1;
        QSqlQuery query(db);
        QStringList tables;
        if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
            return -1;
        while (query.next())
            tables << query.value(0).toString();
        int rows = 0;
        for (const QString& table : std::as_const(tables)) {
            if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(SqliteRowSalvage::quoted(table)))
                || !query.next())
                return -1;
            rows += query.value(0).toInt();
        }
        return rows;
    });
}

// Brings what the write-ahead log of the file at `path` still holds into
// the file, where there is such a log: a copy and a new file are made of
// the file alone, and a log left beside the new file would be played back
// over it. The log's path.
QString bringInLog(const QString& path)
{
    const QString wal = path + QStringLiteral("-wal");
    if (QFileInfo(wal).size() > 0) {
        withConnection<bool>(path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"), [](QSqlDatabase& db) {
            return db.open() && QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        });
    }
    return wal;
}

// Writes the proven new file into the damaged one's place, in the same
// file (see SqliteFileRepair), under SQLite's exclusive lock of it (held by
// `file`), and removes the proven file once the content is on disk. Where
// the write fails, the old content `old` is put back, when given; where
// that fails too, the proven file stays, for the next repair to finish.
Result<void> putInPlace(const QString& path, RawFile& file, const QByteArray& made, const QByteArray* old)
{
    const QString proven = provenPath(path);
    if (!file.replaceContent(made)) {
        const QString written = file.errorText();
        const bool restored = old && file.replaceContent(*old);
        if (restored) {
            QFile::remove(proven);
            platform::syncFileSystem(QFileInfo(path).absolutePath());
        }
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could not write the new database into \"%1\" (%2); %3")
                                       .arg(QDir::toNativeSeparators(path), written,
                                            restored ? QStringLiteral("its old content is back")
                                                     : QStringLiteral("\"%1\" finishes it later")
                                                           .arg(QDir::toNativeSeparators(proven))),
                                   UserMessage());
    }
    QFile::remove(proven);
    platform::syncFileSystem(QFileInfo(path).absolutePath());
    return Result<void>::success();
}

// A new file that a repair killed before its end left beside `path`: one
// not yet proven is removed (the damaged file is still whole), a proven one
// is written into the file's place. Runs under the repair's lock file.
Result<void> finishInterrupted(const QString& path)
{
    QFile::remove(freshPath(path));
    QFile::remove(copyPath(path));
    const QString proven = provenPath(path);
    if (!QFileInfo::exists(proven))
        return Result<void>::success();
    QFile source(proven);
    if (!source.open(QIODevice::ReadOnly)) {
        return Result<void>::error(SOURCE_LOCATION,
                                   FileError::fromFile(source, QStringLiteral("Could not read a repaired database"),
                                                       UserMessage()));
    }
    const QByteArray made = source.readAll();
    source.close();
    if (!QFileInfo::exists(path)) {
        QFile missing(path);
        if (!platform::openPrivateFile(missing, QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return Result<void>::error(SOURCE_LOCATION,
                                       FileError::fromFile(missing, QStringLiteral("Could not make the database again"),
                                                           UserMessage()));
        }
    }
    bringInLog(path);
    RawFile file(path, true);
    if (!file.lockExclusive(SqliteFileRepair::kLockWaitMs)) {
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("Could not lock \"%1\" to finish its repair (%2)")
                                       .arg(QDir::toNativeSeparators(path), file.errorText()),
                                   UserMessage());
    }
    const Result<void> put = putInPlace(path, file, made, nullptr);
    if (put.isOk()) {
        qWarning().noquote() << QStringLiteral("Finished the repair of \"%1\" that an earlier process began")
                                    .arg(QDir::toNativeSeparators(path));
    }
    return put;
}

// A copy of `content` beside `path` that an earlier repair kept and that
// holds it byte for byte (one whose new file could not be made); empty when
// there is none.
QString keptCopyOf(const QString& path, const QByteArray& content)
{
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    for (const QFileInfo& kept : folder.entryInfoList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files,
                                                      QDir::Time)) {
        if (kept.size() != content.size())
            continue;
        QFile copy(kept.absoluteFilePath());
        if (copy.open(QIODevice::ReadOnly) && copy.readAll() == content)
            return kept.absoluteFilePath();
    }
    return QString();
}

// A name beside `path` that nothing uses yet, with the time in it.
QString asidePath(const QString& path)
{
    const QString base =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = base;
    for (int number = 2; QFileInfo::exists(aside); ++number)
        aside = base + QLatin1Char('-') + QString::number(number);
    return aside;
}

// The files whose repair failed in this process, with the failure: they
// are not repaired again by it, so that no copy follows another and no
// statement starts a repair that ends as the last one did. A later process
// tries again.
std::mutex givenUpMutex;
QHash<QString, Result<QString>> givenUpPaths;

std::optional<Result<QString>> givenUpFor(const QString& path)
{
    std::lock_guard<std::mutex> lock(givenUpMutex);
    const auto found = givenUpPaths.constFind(QFileInfo(path).absoluteFilePath());
    if (found == givenUpPaths.constEnd())
        return std::nullopt;
    return *found;
}

Result<QString> giveUp(const QString& path, const Result<QString>& failure)
{
    std::lock_guard<std::mutex> lock(givenUpMutex);
    givenUpPaths.insert(QFileInfo(path).absoluteFilePath(), failure);
    return failure;
}

UserMessage folderMessage(const QString& folder)
{
    // A folder that is not there yet cannot be made when its nearest
    // existing parent cannot be written: that parent is the one to name.
    QFileInfo info(folder);
    while (!info.exists() && !info.isRoot())
        info.setFile(info.absolutePath());
    if (info.isWritable())
        return UserMessage();
    return UserMessage(SqliteFileRepair::tr("Do adresára \"%1\" sa nedá zapisovať.")
                           .arg(QDir::toNativeSeparators(info.absoluteFilePath())),
                       QString());
}

// What the repair under the file's exclusive lock came to.
struct RepairOutcome
{
    enum Kind { Repaired, Sound, Busy, CopyFailed, Failed } kind = Failed;
    Result<void> failure = Result<void>::success();
    // The copy of the content, when one was kept (also by an earlier repair).
    QString aside;
    // The copy's check, and how many rows the new file holds.
    QSqlError found;
    int rows = 0;
    bool empty = false;
    // The content served whole under a mended header.
    bool whole = false;
};

// Repairs the file at `path` without ever writing it before a new file has
// been proven: under SQLite's exclusive lock of the file (no connection of
// any process reads or writes it meanwhile), its content is kept in a copy
// beside it, on disk, and looked at once more (another repair may have
// made the file sound, or another process written its tables into it); a
// new file is made beside it (the copy under a mended header where that
// serves whole, else the tables of `schema` with every row that the copy
// still gives), written to disk and checked; it is then renamed to its
// proven name, and only then written into the file in place. A process
// killed at any instant leaves the old file whole (and at most a new file
// not yet proven, which the next repair removes) or a proven new file that
// the next repair writes into place.
RepairOutcome repairLocked(const QString& path, const StateFileSchema& schema)
{
    RepairOutcome outcome;
    if (!QFileInfo::exists(path)) {
        outcome.kind = RepairOutcome::Sound;
        return outcome;
    }
    const auto fail = [&outcome](RepairOutcome::Kind kind, const Result<void>& failure) {
        outcome.kind = kind;
        outcome.failure = failure;
        return outcome;
    };
    const QString wal = bringInLog(path);
    RawFile file(path, true);
    if (!file.lockExclusive(SqliteFileRepair::kLockWaitMs)) {
        return fail(file.error() == SQLITE_BUSY ? RepairOutcome::Busy : RepairOutcome::Failed,
                    Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not lock \"%1\" itself (%2)")
                                                             .arg(QDir::toNativeSeparators(path), file.errorText())));
    }
    if (QFileInfo(wal).size() > 0) {
        return fail(RepairOutcome::Failed,
                    Result<void>::error(SOURCE_LOCATION, QStringLiteral("its write-ahead log \"%1\" holds what could "
                                                                        "not be brought into it")
                                                             .arg(QDir::toNativeSeparators(wal))));
    }
    const QByteArray content = file.read();
    if (file.error() != SQLITE_OK) {
        return fail(RepairOutcome::CopyFailed,
                    Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not read \"%1\": %2")
                                                             .arg(QDir::toNativeSeparators(path), file.errorText())));
    }
    outcome.empty = content.isEmpty();
    const QString fresh = freshPath(path);
    QFile::remove(fresh);
    QByteArray made;
    if (outcome.empty) {
        const Result<QByteArray> built = buildFromRows(fresh, QString(), Reading(), schema, &outcome.rows);
        if (built.isError())
            return fail(RepairOutcome::Failed, Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), built));
        made = built.value();
    } else {
        outcome.aside = keptCopyOf(path, content);
        const bool keptBefore = !outcome.aside.isEmpty();
        if (!keptBefore) {
            // Written under a name of its own and renamed once on disk: a
            // copy under its lasting name is always whole.
            outcome.aside = asidePath(path);
            const QString part = copyPath(path);
            QFile::remove(part);
            Result<void> kept = writeToDisk(part, content);
            if (kept.isOk() && !QFile::rename(part, outcome.aside)) {
                QFile::remove(part);
                kept = Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not name the copy \"%1\"")
                                                                .arg(QDir::toNativeSeparators(outcome.aside)));
            }
            if (kept.isError()) {
                outcome.aside.clear();
                return fail(RepairOutcome::CopyFailed, kept);
            }
        }
        outcome.found = probe(outcome.aside, schema);
        if (!isVerdictUnusable(outcome.found)) {
            if (!keptBefore)
                QFile::remove(outcome.aside);
            outcome.aside.clear();
            outcome.kind = RepairOutcome::Sound;
            return outcome;
        }
        const Reading reading = readingOf(outcome.aside, content, schema);
        outcome.whole = reading.whole;
        if (reading.whole) {
            made = content;
            made.replace(0, kHeaderSize, reading.header);
        } else {
            const Result<QByteArray> built = buildFromRows(fresh, outcome.aside, reading, schema, &outcome.rows);
            if (built.isError())
                return fail(RepairOutcome::Failed, Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), built));
            made = built.value();
        }
    }
    markAsNew(made, content);
    const Result<void> written = writeToDisk(fresh, made);
    if (written.isError())
        return fail(RepairOutcome::Failed, written);
    const QSqlError proof = probe(fresh, schema);
    if (proof.isValid()) {
        QFile::remove(fresh);
        return fail(RepairOutcome::Failed,
                    sqlFailure(SOURCE_LOCATION, QStringLiteral("The new database would not serve"), proof));
    }
    if (outcome.whole)
        outcome.rows = rowsOf(fresh);
    const QString proven = provenPath(path);
    QFile::remove(proven);
    if (!QFile::rename(fresh, proven) || !platform::syncFileSystem(QFileInfo(path).absolutePath())) {
        QFile::remove(fresh);
        QFile::remove(proven);
        return fail(RepairOutcome::Failed,
                    Result<void>::error(SOURCE_LOCATION, QStringLiteral("Could not keep the new database as \"%1\"")
                                                             .arg(QDir::toNativeSeparators(proven))));
    }
    const Result<void> put = putInPlace(path, file, made, &content);
    if (put.isError())
        return fail(RepairOutcome::Failed, put);
    outcome.kind = RepairOutcome::Repaired;
    return outcome;
}

} // namespace

bool SqliteFileRepair::mayBeUnusable(const QSqlError& error)
{
    const int code = nativeCode(error);
    if (!error.isValid() || code < 0)
        return false;
    // A file that the user may write whose header allows no writes is met
    // as a read-only file: the look tells the two apart.
    if (code == kReadOnlyMovedCode || code == kReadOnlyCode)
        return true;
    const int primary = code & 0xff;
    return primary == kErrorCode || primary == kCorruptCode || primary == kNotADatabaseCode;
}

Result<QString> SqliteFileRepair::repairIfUnusable(const QString& path, const StateFileSchema& schema)
{
    // A look without the lock first: most calls find the file sound. A new
    // file that a killed repair left is seen to whatever the look says.
    const bool interrupted = QFileInfo::exists(freshPath(path)) || QFileInfo::exists(provenPath(path))
        || QFileInfo::exists(copyPath(path));
    if (!interrupted && !isVerdictUnusable(probe(path, schema)))
        return Result<QString>::success(QString());
    if (const std::optional<Result<QString>> failed = givenUpFor(path)) {
        return Result<QString>::errorCausedBy(SOURCE_LOCATION,
                                              QStringLiteral("\"%1\" could not be repaired before; it is not "
                                                             "repaired again")
                                                  .arg(QDir::toNativeSeparators(path)),
                                              failed->userMessage(), *failed);
    }
    const QString folder = QFileInfo(path).absolutePath();
    QLockFile lock(path + QStringLiteral("-repair.lock"));
    lock.setStaleLockTime(kStaleLockNever);
    if (!tryLockSteadily(lock, kLockWaitMs)) {
        // A lock file that cannot be written on a full disk is no lock held
        // by another: the user is told where the room is missing.
        const UserMessage unwritable = folderMessage(folder);
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("Could not lock \"%1\" for its repair: %2")
                                          .arg(QDir::toNativeSeparators(path), lockErrorText(lock.error())),
                                      unwritable.text.isEmpty() && lock.error() != QLockFile::LockFailedError
                                          ? DiskSpace::fullMessage(folder)
                                          : unwritable);
    }

    if (interrupted) {
        const Result<void> finished = finishInterrupted(path);
        if (finished.isError()) {
            UserMessage message = DiskSpace::fullMessage(folder);
            if (message.text.isEmpty())
                message = unwritableMessage(path);
            return giveUp(path, Result<QString>::errorCausedBy(
                                    SOURCE_LOCATION,
                                    QStringLiteral("Could not finish the repair of \"%1\" that an earlier process "
                                                   "began")
                                        .arg(QDir::toNativeSeparators(path)),
                                    message, finished));
        }
    }

    // Another process may have repaired the file since this one found it
    // unusable; a busy file is no damage either.
    const QSqlError failure = probe(path, schema);
    if (!isVerdictUnusable(failure))
        return Result<QString>::success(QString());

    const RepairOutcome outcome = repairLocked(path, schema);
    switch (outcome.kind) {
    case RepairOutcome::Sound:
        return Result<QString>::success(QString());
    case RepairOutcome::Busy:
        return Result<QString>::errorCausedBy(SOURCE_LOCATION,
                                              QStringLiteral("Could not repair \"%1\": other connections keep it "
                                                             "busy; it is left as it is")
                                                  .arg(QDir::toNativeSeparators(path)),
                                              outcome.failure);
    case RepairOutcome::CopyFailed: {
        UserMessage message = folderMessage(folder);
        if (message.text.isEmpty())
            message = DiskSpace::fullMessage(folder);
        return giveUp(path, Result<QString>::errorCausedBy(
                                SOURCE_LOCATION,
                                QStringLiteral("Could not keep damaged \"%1\" aside; it is left as it is")
                                    .arg(QDir::toNativeSeparators(path)),
                                message.text.isEmpty() ? outcome.failure.userMessage() : message, outcome.failure));
    }
    case RepairOutcome::Failed: {
        // The file is as it was, and so is the copy of its content: the
        // user is told where that lies, and why no new file could be made.
        const UserMessage full = DiskSpace::fullMessage(folder);
        const UserMessage unwritable = unwritableMessage(path);
        UserMessage message = outcome.aside.isEmpty()
            ? (full.text.isEmpty() ? unwritable : full)
            : UserMessage(tr("Súbor \"%1\" je poškodený a nepodarilo sa ho opraviť, preto sa do neho nič "
                             "neuloží. Jeho obsah je uschovaný v súbore \"%2\".")
                              .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(outcome.aside)),
                          !full.text.isEmpty() ? full.advice : unwritable.text);
        return giveUp(path, Result<QString>::errorCausedBy(
                                SOURCE_LOCATION,
                                QStringLiteral("Could not make damaged \"%1\" a new database; it is left as it "
                                               "is%2")
                                    .arg(QDir::toNativeSeparators(path),
                                         outcome.aside.isEmpty()
                                             ? QString()
                                             : QStringLiteral(", and its content is kept in \"%1\"")
                                                   .arg(QDir::toNativeSeparators(outcome.aside))),
                                message, outcome.failure));
    }
    case RepairOutcome::Repaired:
        break;
    }
    // What was made must serve; else the next repair would only keep one
    // more copy and make the same file again.
    const QSqlError after = probe(path, schema);
    if (isVerdictUnusable(after)) {
        return giveUp(path, Result<QString>::error(SOURCE_LOCATION,
                                                   QStringLiteral("\"%1\" was made a new database, but it still "
                                                                  "cannot be used (%2); it is not repaired again")
                                                       .arg(QDir::toNativeSeparators(path), after.text().simplified()),
                                                   UserMessage()));
    }
    if (outcome.empty) {
        qWarning().noquote() << QStringLiteral("\"%1\" was empty; made its tables").arg(QDir::toNativeSeparators(path));
        return Result<QString>::success(QString());
    }
    qWarning().noquote() << QStringLiteral("\"%1\" is not a usable database (%2); kept its content in \"%3\" "
                                           "and made it a new one with the %4 rows that could still be read%5")
                                .arg(QDir::toNativeSeparators(path), outcome.found.text().simplified(),
                                     QDir::toNativeSeparators(outcome.aside))
                                .arg(outcome.rows)
                                .arg(outcome.whole ? QStringLiteral(", under a mended header") : QString());
    return Result<QString>::success(outcome.aside);
}

UserMessage SqliteFileRepair::unwritableMessage(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return UserMessage(tr("Do súboru \"%1\" sa nedá zapisovať.").arg(QDir::toNativeSeparators(path)), QString());
    return folderMessage(info.absolutePath());
}
