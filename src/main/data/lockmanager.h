#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QThread>

#include <functional>
#include <utility>

#include "utils/result.h"

// Path locks shared by every launcher process of the user, kept in
// lock.sqlite in the user data directory. A use lock marks a directory as in
// use; an install lock is exclusive among installers. A directory is moved
// only while nobody holds a lock on it. The process's locks are refreshed
// every 5 seconds by a thread of its own; the locks of a process that died
// expire and are purged. A lock whose row a repair of the file lost is
// noticed by the refresh and taken again at once, unless another process
// holds an install lock on the path by then (see confirm). A release whose
// row could not be deleted is retried by the refresh until it is gone.
class LockManager : public QObject
{
    Q_OBJECT

public:
    enum LockType { UseLock = 0, InstallLock = 1 };

    // One held lock. Only ever held through the QSharedPointer that the lock
    // calls return; dropping its last copy releases the lock.
    class Lock
    {
    public:
        Lock(qint64 id, LockType type, QString tag, QString path = QString())
            : id(id)
            , type(type)
            , tag(std::move(tag))
            , path(std::move(path))
        {
        }
        qint64 getId() const { return id; }
        LockType getType() const { return type; }
        // A random text unique to this lock, kept in the bid column of its
        // row. SQLite gives the id of a purged newest row to the next
        // insert, so a refresh or release matches the tag besides the id:
        // a holder whose row was purged never touches another holder's row.
        QString getTag() const { return tag; }
        // The locked path as the lock table keeps it (normalised).
        QString getPath() const { return path; }

    private:
        qint64 id;
        LockType type;
        QString tag;
        QString path;
    };

    static LockManager* instance();

    Result<QSharedPointer<Lock>> lockUseLock(const QString& path);
    // A null handle when an unexpired install lock on the path exists.
    Result<QSharedPointer<Lock>> lockInstallLock(const QString& path);
    // True when moved or when `from` does not exist; false when a lock names
    // `from` or the rename failed.
    Result<bool> moveDir(const QString& from, const QString& to);
    void unlock(const Lock& lock);

    // Makes sure that `lock` is still held before the caller does what it
    // relies on (a rename, a removal): a repair of the lock file may have
    // lost its row. A lost lock is taken again, under the same tag, waiting
    // while another process holds an install lock on the path; between
    // attempts `whileWaiting` runs (it may throw to stop the wait). The
    // refresh thread also takes lost use locks again, which never wait.
    Result<void> confirm(const QSharedPointer<Lock>& lock, const std::function<void()>& whileWaiting = {});

    // How long a lock stays valid without a refresh, how often the refresh
    // thread renews the process's locks, and how far ahead a valid_to may
    // lie before the row is taken for garbage (a clock moved back).
    static constexpr int kInstallLockValiditySeconds = 10;
    static constexpr int kUseLockValiditySeconds = 60;
    static constexpr int kRefreshPeriodSeconds = 5;
    static constexpr int kPurgeWindowSeconds = 120;

    // The expiry instant of a lock of the type taken or refreshed now (UTC).
    static QDateTime validTo(LockType type);

private:
    friend class RefreshThread;

    // What a refresh or release matches of a lock that this process holds.
    struct HeldLock
    {
        qint64 id = 0;
        QString tag;
        QString path;
        bool operator==(const HeldLock& other) const { return id == other.id && tag == other.tag; }
    };

    LockManager();

    // The deleter of every handle: releases the lock, then frees the handle.
    static void deleteLock(Lock* lock);

    // Opens the connection and creates the table; on failure leaves the
    // failed call's SQL error in *failure.
    Result<void> openConnection(QSqlError* failure);
    // The user text of a failed lock call that names the lock file or its
    // folder when one of them cannot be written; empty when both can.
    UserMessage unwritableMessage() const;

    // Runs `body` in a write transaction on the manager's connection, which
    // is opened for it and closed after it. When a statement found the file
    // damaged (kept in m_failure), the file is repaired (see
    // SqliteFileRepair) and `body` runs once more. `body` commits or rolls
    // back itself.
    template <typename T>
    Result<T> inTransaction(const std::function<Result<T>(QSqlQuery&)>& body);
    // Opens the connection and begins the transaction.
    Result<void> openTransaction(QSqlQuery& query);
    // Fails (with the error in m_failure) when the statement failed.
    Result<void> purgeLocks(QSqlQuery& query);
    // One attempt of confirm: true when held (found or taken again), false
    // when another process holds an install lock on the path.
    Result<bool> confirmOnce(const Lock& lock);
    Result<bool> findLock(QSqlQuery& query, const QString& path);
    Result<bool> findLock(QSqlQuery& query, const QString& path, LockType type);
    Result<QSharedPointer<Lock>> createAndInsertLock(QSqlQuery& query, const QString& path, LockType type);
    Result<bool> runFindLock(QSqlQuery& query, const QString& statement, const QString& path, int type);
    // Commits; rolls back when the commit fails. False when the commit failed.
    bool commitOrRollback();
    // Commits; on failure rolls back and returns the error.
    Result<void> commit(const QString& failure);
    // Adds a lock taken to `list`, the locks that the refresh renews; a
    // failure gets `failure` and the text that names an unwritable file.
    Result<QSharedPointer<Lock>> recordHeld(const Result<QSharedPointer<Lock>>& taken, const QString& failure,
                                            QList<HeldLock>* list);

    QSqlDatabase m_database;
    // Guards the two lists only; may be taken while the connection is held.
    QMutex m_mutex;
    QList<HeldLock> m_useLocks;
    QList<HeldLock> m_installLocks;
    // Released locks whose row could not be deleted yet; the refresh thread
    // deletes them and renews them no more.
    QList<HeldLock> m_releases;
    // Gives one thread at a time the connection, from the opening of a
    // transaction to its end. Never taken while m_mutex is held.
    QMutex m_connectionMutex;
    // The error of the current transaction's failed statement.
    QSqlError m_failure;
};

// Renews the process's locks every few seconds on a connection of its own,
// for as long as the process lives.
class RefreshThread : public QThread
{
public:
    explicit RefreshThread(LockManager* manager);

    // One refresh pass: pushes valid_to of every held lock forward and
    // deletes the rows of releases that failed. Runs no SQL when the
    // process holds no lock and has no release left.
    void iteration();

protected:
    void run() override;

private:
    // Renews the locks that the process holds when its transaction has
    // begun, in that transaction, and takes lost ones again; deletes the
    // rows of failed releases. Failures are logged, and the error is
    // returned.
    QSqlError refresh();

    LockManager* m_manager;
    QSqlDatabase m_database;
    // The tags of lost install locks that another process holds, already
    // reported.
    QStringList m_reportedLost;
};
