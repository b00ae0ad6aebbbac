#include "data/sqliterawfile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstring>
#include <limits>

#include "utils/steadypoll.h"

SqliteRawFile::SqliteRawFile(const QString& path, bool writable)
    : path(path)
    , vfs(sqlite3_vfs_find(nullptr))
    , name(sqlite3_create_filename(QFile::encodeName(path).constData(), "", "", 0, nullptr))
    , file(static_cast<sqlite3_file*>(sqlite3_malloc(vfs ? vfs->szOsFile : 0)))
{
    if (!vfs || !name || !file) {
        rc = SQLITE_NOMEM;
        return;
    }
    std::memset(file, 0, size_t(vfs->szOsFile));
    int flags = 0;
    rc = vfs->xOpen(vfs, name, file, (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_MAIN_DB,
                    &flags);
}

SqliteRawFile::~SqliteRawFile()
{
    if (file && file->pMethods) {
        unlock();
        file->pMethods->xClose(file);
    }
    sqlite3_free(file);
    sqlite3_free_filename(name);
}

QString SqliteRawFile::errorText() const
{
    return QString::fromUtf8(sqlite3_errstr(rc));
}

bool SqliteRawFile::wasBusy() const
{
    return (rc & 0xff) == SQLITE_BUSY;
}

QByteArray SqliteRawFile::read(qint64 limit)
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
            rc = file->pMethods->xRead(file, content.data() + offset, int(qMin<qint64>(kChunk, size - offset)), offset);
    }
    return rc == SQLITE_OK ? content : QByteArray();
}

bool SqliteRawFile::replaceContent(const QByteArray& content)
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

bool SqliteRawFile::writeRange(const QByteArray& content, qint64 from, qint64 to)
{
    for (qint64 offset = from; rc == SQLITE_OK && offset < to; offset += kChunk)
        rc = file->pMethods->xWrite(file, content.constData() + offset, int(qMin<qint64>(kChunk, to - offset)), offset);
    return rc == SQLITE_OK;
}

bool SqliteRawFile::lockExclusive(int timeoutMs)
{
    if (rc != SQLITE_OK)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    const bool locked = pollSteadily(deadline, [&] {
        for (const int next : {SQLITE_LOCK_SHARED, SQLITE_LOCK_RESERVED, SQLITE_LOCK_EXCLUSIVE}) {
            if (held >= next)
                continue;
            rc = file->pMethods->xLock(file, next);
            if (rc == SQLITE_OK) {
                held = next;
                continue;
            }
            if (rc != SQLITE_BUSY) {
                unlock();
                return PollStep::Stop;
            }
            // A pending lock, once held, keeps new readers out while the
            // present ones finish; a writer that holds its reserved lock
            // needs this process's shared one gone to commit, so nothing
            // else is held while waiting.
            if (next != SQLITE_LOCK_EXCLUSIVE)
                unlock();
            return PollStep::Again;
        }
        // Under the exclusive lock nobody writes: a journal with content is
        // one that a writer left when it died.
        if (!hasHotJournal())
            return PollStep::Done;
        unlock();
        rc = rollBackJournal(int(qMax<qint64>(0, deadline.remainingTime())));
        return rc == SQLITE_OK || rc == SQLITE_BUSY ? PollStep::Again : PollStep::Stop;
    });
    if (!locked) {
        unlock();
        if (rc == SQLITE_OK)
            rc = SQLITE_BUSY;
    }
    return locked;
}

bool SqliteRawFile::hasHotJournal() const
{
    // SQLite's own test: a journal with content whose header is not zeroed
    // (a persistent journal's header is, once its transaction is done).
    QFile journal(path + QStringLiteral("-journal"));
    if (journal.size() <= 0 || !journal.open(QIODevice::ReadOnly))
        return false;
    char first = 0;
    return journal.read(&first, 1) == 1 && first != 0;
}

int SqliteRawFile::rollBackJournal(int timeoutMs)
{
    // A connection plays a hot journal back as soon as it reads; whether
    // the content then serves does not matter here.
    sqlite3* db = nullptr;
    int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (opened == SQLITE_OK) {
        sqlite3_busy_timeout(db, timeoutMs);
        opened = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    if (!hasHotJournal())
        return SQLITE_OK;
    // Played back by nobody yet: another process holds the file.
    if (opened == SQLITE_OK || (opened & 0xff) == SQLITE_BUSY)
        return SQLITE_BUSY;
    return opened;
}

void SqliteRawFile::unlock()
{
    if (file && file->pMethods && held != SQLITE_LOCK_NONE)
        file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
    held = SQLITE_LOCK_NONE;
}
