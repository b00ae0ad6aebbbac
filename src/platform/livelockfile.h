#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// A lock file that one holder at a time holds while its process lives: the
// system drops the hold with the process, however it ends (an exclusive
// lock of the open file here, an open handle that denies others on
// Windows). A file that a killed holder left is a file that
// nobody holds: the next one takes it. What the file names (a process, a
// host) decides nothing: a reused process id or another computer's name
// in it keeps nobody out. The hold belongs to this object's open file, so
// threads of one process exclude each other too; it also keeps out
// QLockFile, whose holders take the same lock, and is kept out by them.
class LiveLockFile
{
public:
    explicit LiveLockFile(const QString& path);
    ~LiveLockFile();
    LiveLockFile(const LiveLockFile&) = delete;
    LiveLockFile& operator=(const LiveLockFile&) = delete;

    enum class Attempt { Taken, Held, Failed };
    // One try, without waiting: Held while a live holder has it; Failed
    // when the file cannot be made or locked (the last system error set).
    Attempt tryLock();
    bool isLocked() const { return m_file >= 0; }
    // Removes the file, then lets go of it: a waiter that opened the file
    // meanwhile sees that its name is gone and opens the next one.
    void release();
    // Marks the held file as changed now, for waiters to see a holder at
    // work.
    void touch();

    // When the file at `path` changed last, in nanoseconds since 1970; -1
    // when there is no such file.
    static qint64 changedAt(const QString& path);

private:
    QString m_path;
    int m_file = -1;
};

} // namespace platform
