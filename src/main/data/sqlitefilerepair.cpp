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
#include <QSqlRecord>
#include <QThread>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDriver>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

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

QByteArray readThroughSqlite(const QString& path, QString* error, qint64 limit);

// SQLite opens a file whose header names a file format write version above
// 2 read-only: it reads, but every write fails as on a read-only file. Such
// a file cannot serve a program that writes its state; this is the failure
// that says so, or none.
QSqlError headerRefusesWrites(const QString& path)
{
    constexpr int kWriteVersionByte = 18;
    constexpr int kHighestWriteVersion = 2;
    QString readError;
    const QByteArray header = readThroughSqlite(path, &readError, 100);
    if (header.size() <= kWriteVersionByte || quint8(header.at(kWriteVersionByte)) <= kHighestWriteVersion)
        return QSqlError();
    return QSqlError(QString(),
                     QStringLiteral("the header's file format write version %1 makes it read-only")
                         .arg(quint8(header.at(kWriteVersionByte))),
                     QSqlError::StatementError, QString::number(kNotADatabaseCode));
}

// The first failure of reading the whole file at `path` and of preparing
// the statements of `schema` that its users run, on a read-only connection
// that creates nothing; no error when the file serves as it is.
QSqlError probe(const QString& path, const StateFileSchema& schema)
{
    const QString name = QStringLiteral("REPAIR_PROBE_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlError failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            failure = db.lastError();
        } else {
            QSqlQuery query(db);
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
            if (!failure.isValid())
                failure = headerRefusesWrites(path);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return failure;
}

// The whole content of the file at `path`, read through SQLite's own file
// layer: POSIX locks belong to the process, so a file descriptor of the
// database opened and closed beside SQLite would drop the locks that this
// process's connections hold on it. SQLite's layer shares them and defers
// the close while they are held. Sets `error` and gives nothing on failure.
QByteArray readThroughSqlite(const QString& path, QString* error, qint64 limit = -1)
{
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    sqlite3_filename name = sqlite3_create_filename(QFile::encodeName(path).constData(), "", "", 0, nullptr);
    auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs ? vfs->szOsFile : 0));
    auto release = qScopeGuard([&] {
        if (file && file->pMethods)
            file->pMethods->xClose(file);
        sqlite3_free(file);
        sqlite3_free_filename(name);
    });
    if (!vfs || !name || !file) {
        *error = QStringLiteral("out of memory");
        return QByteArray();
    }
    std::memset(file, 0, size_t(vfs->szOsFile));
    int flags = 0;
    int rc = vfs->xOpen(vfs, name, file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags);
    sqlite3_int64 size = 0;
    if (rc == SQLITE_OK)
        rc = file->pMethods->xFileSize(file, &size);
    if (limit >= 0)
        size = qMin<sqlite3_int64>(size, limit);
    QByteArray content;
    if (rc == SQLITE_OK && size > std::numeric_limits<int>::max() / 2)
        rc = SQLITE_TOOBIG;
    if (rc == SQLITE_OK) {
        content.resize(int(size));
        constexpr int kChunk = 1 << 16;
        for (qint64 offset = 0; rc == SQLITE_OK && offset < size; offset += kChunk)
            rc = file->pMethods->xRead(file, content.data() + offset, int(qMin<qint64>(kChunk, size - offset)),
                                       offset);
    }
    if (rc != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errstr(rc));
        return QByteArray();
    }
    return content;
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

// The SQLite handle behind a Qt connection to an SQLite file.
sqlite3* handleOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// Calls `take` with every row of `table` on `db` that can still be read
// (the rowid first), in rowid order. Each row is sought anew, so that a
// damaged page costs only the rows on it: where a seek fails, the walk
// finds the first rowid past the damage whose seek succeeds (doubling the
// step, then halving the gap) and goes on from there.
void forEachReadableRow(const QSqlDatabase& db, const QString& table, const std::function<void(const QSqlRecord&)>& take)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(
            QStringLiteral("SELECT rowid, * FROM \"%1\" WHERE rowid >= :from ORDER BY rowid LIMIT 1").arg(table)))
        return;
    enum class Seek { Found, End, Failed };
    QSqlRecord record;
    qint64 found = 0;
    auto seek = [&](qint64 from) {
        query.bindValue(QStringLiteral(":from"), from);
        Seek outcome = Seek::Failed;
        if (query.exec()) {
            if (query.next()) {
                record = query.record();
                found = query.value(0).toLongLong();
                outcome = Seek::Found;
            } else if (!query.lastError().isValid()) {
                outcome = Seek::End;
            }
        }
        query.finish();
        return outcome;
    };
    constexpr qint64 kFirst = std::numeric_limits<qint64>::min();
    constexpr qint64 kLast = std::numeric_limits<qint64>::max();
    qint64 from = kFirst;
    for (;;) {
        const Seek outcome = seek(from);
        if (outcome == Seek::End)
            return;
        if (outcome == Seek::Found) {
            take(record);
            if (found == kLast)
                return;
            from = found + 1;
            continue;
        }
        qint64 failed = from;
        qint64 step = 1;
        qint64 passed = 0;
        for (;;) {
            const qint64 next = failed > kLast - step ? kLast : failed + step;
            if (seek(next) != Seek::Failed) {
                passed = next;
                break;
            }
            if (next == kLast)
                return;
            failed = next;
            step = step > kLast / 2 ? kLast : step * 2;
        }
        while (quint64(passed) - quint64(failed) > 1) {
            const qint64 middle = qint64(quint64(failed) + (quint64(passed) - quint64(failed)) / 2);
            if (seek(middle) == Seek::Failed)
                failed = middle;
            else
                passed = middle;
        }
        from = passed;
    }
}

// Quotes a table or column name for a statement.
QString quoted(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Puts every row that the copy at `copyPath` still gives into the tables
// that `target`'s transaction has made, column by column where the names
// agree; a row that the new table refuses is left out. The number of rows
// put back.
int putBackRows(QSqlQuery& target, const QString& copyPath)
{
    QStringList tables;
    if (target.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        while (target.next())
            tables << target.value(0).toString();
    }
    target.finish();

    int rows = 0;
    const QString name = QStringLiteral("REPAIR_COPY_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase copy = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        copy.setDatabaseName(copyPath);
        copy.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (copy.open()) {
            for (const QString& table : std::as_const(tables)) {
                QStringList columns;
                if (target.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)))) {
                    while (target.next())
                        columns << target.value(1).toString();
                }
                target.finish();
                forEachReadableRow(copy, table, [&](const QSqlRecord& record) {
                    QStringList names;
                    QStringList places;
                    QVariantList values;
                    // Field 0 is the rowid; the table's own columns follow.
                    for (int field = 1; field < record.count(); ++field) {
                        if (!columns.contains(record.fieldName(field)) || names.contains(record.fieldName(field)))
                            continue;
                        names << quoted(record.fieldName(field));
                        places << QStringLiteral("?");
                        values << record.value(field);
                    }
                    if (names.isEmpty())
                        return;
                    target.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                                       .arg(quoted(table), names.join(QLatin1Char(',')),
                                            places.join(QLatin1Char(','))));
                    for (int i = 0; i < values.size(); ++i)
                        target.bindValue(i, values.at(i));
                    if (target.exec() && target.numRowsAffected() > 0)
                        ++rows;
                    target.finish();
                });
            }
        }
        copy.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// The file layer of the connection that resets a damaged file. SQLite takes
// the page size and the reserved bytes of each page from the file's header
// when it opens the file, also in its reset mode, and writes them into the
// new database: a damaged header (pages of 512 bytes with 255 of them
// reserved, say) would come back in a file that SQLite then refuses. This
// layer passes everything to SQLite's own one, except that the main
// database's header, as read, names neither: the new file has SQLite's own
// page size and no reserved bytes. The copy kept aside is read through
// SQLite's own layer, as it is.
namespace resetlayer {

constexpr const char* kName = "movanta2-reset";

sqlite3_vfs* base = nullptr;

struct File
{
    sqlite3_file file;
    sqlite3_file* real;
    bool mainDatabase;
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
    if (reinterpret_cast<File*>(file)->mainDatabase && (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ)) {
        // Bytes 16 and 17 hold the page size, byte 20 the reserved bytes.
        for (const sqlite3_int64 position : {16, 17, 20}) {
            if (position >= offset && position < offset + amount)
                static_cast<unsigned char*>(buffer)[position - offset] = 0;
        }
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
    own->mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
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

// The name under which the connection at `path` opens through this layer.
QString uriOf(const QString& path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()) + QStringLiteral("?vfs=") + QLatin1String(kName);
}

} // namespace resetlayer

// What the repair under the file's exclusive transaction came to.
struct ResetOutcome
{
    enum Kind { Reset, Sound, CopyFailed, ResetFailed } kind = ResetFailed;
    // Why the copy failed (CopyFailed), or the SQL error (ResetFailed).
    Result<void> copyFailure = Result<void>::success();
    QSqlError error;
    // The copy's check (Reset), and how many rows it gave back.
    QSqlError found;
    int rows = 0;
    bool empty = false;
};

// Whether the database of `query`'s connection (`handle`) has pages that
// SQLite reads: the space of a page left after its reserved bytes must
// hold at least 480 bytes, or SQLite takes the file for no database.
bool hasUsablePages(QSqlQuery& query, sqlite3* handle)
{
    constexpr int kLeastUsable = 480;
    int pageSize = 0;
    if (query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
        pageSize = query.value(0).toInt();
    query.finish();
    int reserved = -1;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved) != SQLITE_OK)
        return false;
    return pageSize - reserved >= kLeastUsable;
}

// Makes the file at `path` a new database with the tables of `schema` and
// the rows that its content still gives, in one exclusive transaction: a
// connection of any process sees either the old file or the new one with
// its tables and rows. The content is first copied to `aside` under the
// same lock, so that no write of another connection falls between the copy
// and the reset, and the copy is looked at once more: a file that another
// repair made sound meanwhile, or that another process wrote its tables
// into, is left as it is. Nothing is reset that was not copied.
ResetOutcome resetInPlace(const QString& path, const StateFileSchema& schema, const QString& aside)
{
    const QString name = QStringLiteral("REPAIR_RESET_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ResetOutcome outcome;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(resetlayer::uriOf(path));
        // Waits for other connections to finish the statements they run.
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(SqliteFileRepair::kLockWaitMs));
        sqlite3* handle = nullptr;
        if (!resetlayer::registered()) {
            outcome.error =
                QSqlError(QString(), QStringLiteral("no SQLite file layer to reset on"), QSqlError::ConnectionError);
        } else if (!db.open()) {
            outcome.error = db.lastError();
        } else if (!(handle = handleOf(db))) {
            outcome.error = QSqlError(QString(), QStringLiteral("no SQLite handle"), QSqlError::ConnectionError);
        } else {
            // With this flag SQLite takes the file for an empty database;
            // the transaction writes the new one over it.
            sqlite3_db_config(handle, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
            QSqlQuery query(db);
            bool ok = query.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            if (!ok) {
                outcome.error = query.lastError();
            } else {
                QString readError;
                const QByteArray content = readThroughSqlite(path, &readError);
                outcome.empty = readError.isEmpty() && content.isEmpty();
                if (!readError.isEmpty()) {
                    outcome.kind = ResetOutcome::CopyFailed;
                    outcome.copyFailure = Result<void>::error(
                        SOURCE_LOCATION,
                        QStringLiteral("Could not read \"%1\": %2").arg(QDir::toNativeSeparators(path), readError),
                        UserMessage());
                } else if (!outcome.empty) {
                    outcome.copyFailure = writeCopy(aside, content);
                    if (outcome.copyFailure.isError())
                        outcome.kind = ResetOutcome::CopyFailed;
                    else
                        outcome.found = probe(aside, schema);
                }
                if (outcome.kind != ResetOutcome::CopyFailed && !outcome.empty && !isVerdictUnusable(outcome.found))
                    outcome.kind = ResetOutcome::Sound;
                if (outcome.kind == ResetOutcome::ResetFailed) {
                    for (const QString& statement : schema.tables) {
                        if (ok)
                            ok = query.exec(statement);
                    }
                    query.finish();
                    if (ok && !outcome.empty)
                        outcome.rows = putBackRows(query, aside);
                    if (ok && !hasUsablePages(query, handle)) {
                        // Committed, the file would be refused for good.
                        ok = false;
                        outcome.error = QSqlError(QString(),
                                                  QStringLiteral("the new database's pages would be too small "
                                                                 "for SQLite to use"),
                                                  QSqlError::StatementError);
                    }
                    if (ok)
                        ok = query.exec(QStringLiteral("COMMIT"));
                    if (ok)
                        outcome.kind = ResetOutcome::Reset;
                    else if (!outcome.error.isValid())
                        outcome.error = query.lastError();
                }
                if (outcome.kind != ResetOutcome::Reset)
                    query.exec(QStringLiteral("ROLLBACK"));
            }
            query.finish();
            sqlite3_db_config(handle, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return outcome;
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

// The files that a repair of this process made new and that still could
// not be used: they are not reset again, so that no copy follows another.
std::mutex givenUpMutex;
QSet<QString> givenUpPaths;

bool hasGivenUp(const QString& path)
{
    std::lock_guard<std::mutex> lock(givenUpMutex);
    return givenUpPaths.contains(QFileInfo(path).absoluteFilePath());
}

void giveUp(const QString& path)
{
    std::lock_guard<std::mutex> lock(givenUpMutex);
    givenUpPaths.insert(QFileInfo(path).absoluteFilePath());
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
    // A look without the lock first: most calls find the file sound.
    if (!isVerdictUnusable(probe(path, schema)))
        return Result<QString>::success(QString());
    if (hasGivenUp(path)) {
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("\"%1\" was made a new database once and still cannot be used; "
                                                     "it is not repaired again")
                                          .arg(QDir::toNativeSeparators(path)),
                                      UserMessage());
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

    // Another process may have repaired the file since this one found it
    // unusable; a busy file is no damage either.
    const QSqlError failure = probe(path, schema);
    if (!isVerdictUnusable(failure))
        return Result<QString>::success(QString());

    const QString aside = asidePath(path);
    const ResetOutcome outcome = resetInPlace(path, schema, aside);
    switch (outcome.kind) {
    case ResetOutcome::Sound:
        QFile::remove(aside);
        return Result<QString>::success(QString());
    case ResetOutcome::CopyFailed: {
        UserMessage message = folderMessage(folder);
        if (message.text.isEmpty())
            message = DiskSpace::fullMessage(folder);
        return Result<QString>::errorCausedBy(
            SOURCE_LOCATION,
            QStringLiteral("Could not keep damaged \"%1\" aside; it is left as it is")
                .arg(QDir::toNativeSeparators(path)),
            message.text.isEmpty() ? outcome.copyFailure.userMessage() : message, outcome.copyFailure);
    }
    case ResetOutcome::ResetFailed:
        // The transaction was rolled back: the content is still in the file,
        // and a copy of it would only be one more for each later attempt.
        QFile::remove(aside);
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("Could not make damaged \"%1\" a new database (%2); it is "
                                                     "left as it is")
                                          .arg(QDir::toNativeSeparators(path), outcome.error.text().simplified()),
                                      unwritableMessage(path));
    case ResetOutcome::Reset:
        break;
    }
    // What was made must serve; else the next repair would only keep one
    // more copy and make the same file again.
    const QSqlError after = probe(path, schema);
    if (isVerdictUnusable(after)) {
        giveUp(path);
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("\"%1\" was made a new database, but it still cannot be used "
                                                     "(%2); it is not repaired again")
                                          .arg(QDir::toNativeSeparators(path), after.text().simplified()),
                                      UserMessage());
    }
    if (outcome.empty) {
        qWarning().noquote() << QStringLiteral("\"%1\" was empty; made its tables").arg(QDir::toNativeSeparators(path));
        return Result<QString>::success(QString());
    }
    qWarning().noquote() << QStringLiteral("\"%1\" is not a usable database (%2); kept its content in \"%3\" "
                                           "and made it a new one with the %4 rows that could still be read")
                                .arg(QDir::toNativeSeparators(path), outcome.found.text().simplified(),
                                     QDir::toNativeSeparators(aside))
                                .arg(outcome.rows);
    return Result<QString>::success(aside);
}

UserMessage SqliteFileRepair::unwritableMessage(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return UserMessage(tr("Do súboru \"%1\" sa nedá zapisovať.").arg(QDir::toNativeSeparators(path)), QString());
    return folderMessage(info.absolutePath());
}
