#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3_file;
struct sqlite3_vfs;

// A state file opened through SQLite's own file layer, for the repair that
// reads it whole and writes it in place. POSIX locks belong to the process,
// so a file descriptor of the database opened and closed beside SQLite
// would drop the locks that this process's connections hold on it; SQLite's
// layer shares them and defers the close while they are held.
class SqliteRawFile
{
public:
    SqliteRawFile(const QString& path, bool writable);
    ~SqliteRawFile();
    SqliteRawFile(const SqliteRawFile&) = delete;
    SqliteRawFile& operator=(const SqliteRawFile&) = delete;

    // SQLite's code of the first failure; SQLITE_OK while there was none.
    // A failed call leaves it set: later calls do nothing and fail.
    int error() const { return rc; }
    QString errorText() const;
    // Whether the failure was that others kept the file busy.
    bool wasBusy() const;

    // The content, up to `limit` bytes when that is not negative.
    QByteArray read(qint64 limit = -1);

    // Makes the file hold `content` and nothing else, on disk when this
    // returns true. What lies beyond the old end is written first: where
    // the disk has no room for it, the file is cut back to its old size and
    // nothing that was there has been touched.
    bool replaceContent(const QByteArray& content);

    // Takes SQLite's exclusive lock of the file, as a connection that
    // writes does, waiting up to `timeoutMs` for the readers and writers of
    // every process to finish. A journal that a writer which died left
    // (a hot journal) is played back first, as SQLite does before it reads:
    // the content read and replaced under the lock is the file's last
    // committed one, and no journal is left to be played back over what
    // the repair writes.
    bool lockExclusive(int timeoutMs);

private:
    static constexpr int kChunk = 1 << 16;

    bool writeRange(const QByteArray& content, qint64 from, qint64 to);
    bool hasHotJournal() const;
    int rollBackJournal(int timeoutMs);
    void unlock();

    QString path;
    sqlite3_vfs* vfs = nullptr;
    const char* name = nullptr;
    sqlite3_file* file = nullptr;
    int rc = 0;
    int held = 0;
};
