#include "data/lockmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlError>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include "data/database.h"
#include "utils/datafolder.h"
#include "data/sqlitefilerepair.h"
#include "utils/utils.h"

namespace {

const char* const kConnectionName = "LOCK_CONNECTION";
const char* const kRefreshConnectionName = "LOCK_REFRESH_CONNECTION";
const char* const kConnectOptions = "QSQLITE_BUSY_TIMEOUT=5000";

const char* const kCreateTable = "CREATE TABLE IF NOT EXISTS lock (id INTEGER PRIMARY KEY, path TEXT NOT NULL, "
                                 "type NUMERIC NOT NULL, valid_to TEXT NOT NULL, bid TEXT, pid TEXT)";
const char* const kBeginTransaction = "BEGIN IMMEDIATE TRANSACTION";

// What lock.sqlite must hold: its table, with every column the calls use.
StateFileSchema lockSchema()
{
    return StateFileSchema{{QString::fromLatin1(kCreateTable)},
                           {QStringLiteral("SELECT id, path, type, valid_to, bid, pid FROM lock")}};
}

// Inserts a row for a lock with `tag` on `path`; false when the statement
// failed (its error in the query).
bool insertRow(QSqlQuery& query, const QString& path, int type, const QString& tag)
{
    if (!query.prepare(QStringLiteral(
            "INSERT INTO lock (path, type, valid_to, bid) VALUES (:path, :type, :valid_to, :bid)")))
        return false;
    query.bindValue(QStringLiteral(":path"), path);
    query.bindValue(QStringLiteral(":type"), type);
    query.bindValue(QStringLiteral(":valid_to"), LockManager::validTo(LockManager::LockType(type)));
    query.bindValue(QStringLiteral(":bid"), tag);
    return query.exec();
}

// How long confirm waits between its attempts to take a lost install lock.
constexpr int kConfirmRetryMs = 200;

// SQLite's result code for a database that another connection has locked.
const char* const kBusyCode = "5";

// Executes a statement. Every attempt waits up to the busy timeout inside
// SQLite; while another process keeps the file locked longer, the attempt is
// repeated for as long as it takes. False on any other failure.
bool execWaitingWhileBusy(QSqlQuery& query, const QString& statement)
{
    while (!query.exec(statement)) {
        if (query.lastError().nativeErrorCode() != QLatin1String(kBusyCode))
            return false;
        qWarning().noquote() << QStringLiteral("Lock database is locked. Retrying...");
    }
    return true;
}

// Begins a write transaction: from here on no other process can write.
Result<void> beginImmediateTransaction(QSqlQuery& query)
{
    if (!execWaitingWhileBusy(query, QString::fromLatin1(kBeginTransaction)))
        return sqlError<void>(SOURCE_LOCATION, query, QStringLiteral("Could not start lock transaction"));
    return Result<void>::success();
}

// Commits the transaction of `query`'s connection; the error when it
// failed. The statement runs as a query, whose error carries SQLite's own
// code: the connection's commit call reports none, and a damaged file that
// SQLite finds only when it commits (auto-vacuum fields that disagree with
// the pages, say) must be told apart from a busy or full one.
QSqlError commitOn(QSqlQuery* query)
{
    if (query->exec(QStringLiteral("COMMIT")))
        return QSqlError();
    return query->lastError();
}

// A new lock's tag; only hex digits and dashes, so it may stand in a statement.
QString newTag()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

LockManager::LockManager()
    : m_database(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromLatin1(kConnectionName)))
{
    m_database.setDatabaseName(
        QFileInfo(QDir(DataFolder::makeUser()), QStringLiteral("lock.sqlite")).absoluteFilePath());
    m_database.setConnectOptions(QString::fromLatin1(kConnectOptions));
}

LockManager* LockManager::instance()
{
    static LockManager* const manager = [] {
        auto* created = new LockManager();
        // Never stopped: it refreshes this process's locks until the process ends.
        auto* thread = new RefreshThread(created);
        thread->start();
        return created;
    }();
    return manager;
}

QDateTime LockManager::validTo(LockType type)
{
    return QDateTime::currentDateTimeUtc().addSecs(type == InstallLock ? kInstallLockValiditySeconds
                                                                       : kUseLockValiditySeconds);
}

void LockManager::deleteLock(Lock* lock)
{
    instance()->unlock(*lock);
    delete lock;
}

Result<void> LockManager::openConnection(QSqlError* failure)
{
    if (!m_database.open()) {
        *failure = m_database.lastError();
        return sqlDatabaseError<void>(SOURCE_LOCATION, m_database, QStringLiteral("Could not open lock database"));
    }
    // Reading the schema waits for a busy file like the transaction does.
    QSqlQuery create(m_database);
    if (!execWaitingWhileBusy(create, QString::fromLatin1(kCreateTable))) {
        *failure = create.lastError();
        return sqlError<void>(SOURCE_LOCATION, create, QStringLiteral("Could not create lock table"));
    }
    return Result<void>::success();
}

Result<void> LockManager::openTransaction(QSqlQuery& query)
{
    QSqlError failure;
    const Result<void> opened = openConnection(&failure);
    if (opened.isError()) {
        m_failure = failure;
        return opened;
    }
    const Result<void> begun = beginImmediateTransaction(query);
    if (begun.isError())
        m_failure = query.lastError();
    return begun;
}

template <typename T>
Result<T> LockManager::inTransaction(const std::function<Result<T>(QSqlQuery&)>& body)
{
    QMutexLocker connection(&m_connectionMutex);
    for (bool repaired = false;; repaired = true) {
        m_failure = QSqlError();
        Result<T> result;
        {
            QSqlQuery query(m_database);
            const Result<void> opened = openTransaction(query);
            result = opened.isError() ? Result<T>::errorCausedBy(SOURCE_LOCATION, QString(), opened) : body(query);
        }
        // The connection lasts one transaction: the process keeps the file
        // open only while it uses it.
        m_database.close();
        if (result.isOk() || repaired || !SqliteFileRepair::mayBeUnusable(m_failure))
            return result;
        // Any statement may meet a damaged page, an unusable header or a
        // table that is not ours: the file is made a new database with the
        // rows that can still be read (its content kept aside) and the
        // transaction runs once more. A holder whose row is lost notices it
        // at its next refresh or confirm.
        const Result<QString> reset = SqliteFileRepair::repairIfUnusable(m_database.databaseName(), lockSchema());
        if (reset.isError()) {
            return Result<T>::errorCausedBy(
                SOURCE_LOCATION,
                QStringLiteral("Lock database is damaged (%1) and could not be repaired").arg(m_failure.text()),
                reset);
        }
    }
}

UserMessage LockManager::unwritableMessage() const
{
    return SqliteFileRepair::unwritableMessage(m_database.databaseName());
}

Result<void> LockManager::purgeLocks(QSqlQuery& query)
{
    const QString statement = QStringLiteral("DELETE FROM lock WHERE (datetime(valid_to) < datetime('now')) OR "
                                             "(datetime(valid_to) > datetime('now', '+%1 seconds'))")
                                  .arg(kPurgeWindowSeconds);
    if (query.exec(statement))
        return Result<void>::success();
    m_failure = query.lastError();
    return sqlError<void>(SOURCE_LOCATION, query, QStringLiteral("Could not purge expired locks"));
}

Result<bool> LockManager::runFindLock(QSqlQuery& query, const QString& statement, const QString& path, int type)
{
    if (!query.prepare(statement)) {
        m_failure = query.lastError();
        return sqlError<bool>(SOURCE_LOCATION, query, QString());
    }
    query.bindValue(QStringLiteral(":path"), path);
    if (type >= 0)
        query.bindValue(QStringLiteral(":type"), type);
    if (!query.exec()) {
        m_failure = query.lastError();
        return sqlError<bool>(SOURCE_LOCATION, query, QString());
    }
    const bool exists = query.next() && query.value(0).toBool();
    // Ends the statement before the transaction ends.
    query.finish();
    return Result<bool>::success(exists);
}

Result<bool> LockManager::findLock(QSqlQuery& query, const QString& path)
{
    return runFindLock(query, QStringLiteral("SELECT EXISTS(SELECT 1 FROM lock WHERE path=:path)"), path, -1);
}

Result<bool> LockManager::findLock(QSqlQuery& query, const QString& path, LockType type)
{
    return runFindLock(query, QStringLiteral("SELECT EXISTS(SELECT 1 FROM lock WHERE path=:path AND type=:type)"),
                       path, int(type));
}

Result<QSharedPointer<LockManager::Lock>> LockManager::createAndInsertLock(QSqlQuery& query, const QString& path,
                                                                           LockType type)
{
    using LockResult = Result<QSharedPointer<Lock>>;
    const QString tag = newTag();
    if (!insertRow(query, path, int(type), tag)) {
        m_failure = query.lastError();
        return sqlError<QSharedPointer<Lock>>(SOURCE_LOCATION, query, QString());
    }
    const qint64 id = query.lastInsertId().toLongLong();
    return LockResult::success(QSharedPointer<Lock>(new Lock(id, type, tag, path), &LockManager::deleteLock));
}

bool LockManager::commitOrRollback()
{
    QSqlQuery query(m_database);
    if (!commitOn(&query).isValid())
        return true;
    m_database.rollback();
    return false;
}

Result<void> LockManager::commit(const QString& failure)
{
    QSqlQuery query(m_database);
    m_failure = commitOn(&query);
    if (!m_failure.isValid())
        return Result<void>::success();
    const Result<void> error = sqlError<void>(SOURCE_LOCATION, query, failure);
    query.finish();
    m_database.rollback();
    return error;
}

Result<QSharedPointer<LockManager::Lock>> LockManager::lockUseLock(const QString& path)
{
    using LockResult = Result<QSharedPointer<Lock>>;
    const QString key = normalizePath(path);
    const QString failure = QStringLiteral("Could not acquire use lock for \"%1\"").arg(key);

    const LockResult taken = inTransaction<QSharedPointer<Lock>>([&](QSqlQuery& query) {
        const LockResult created = createAndInsertLock(query, key, UseLock);
        if (created.isError()) {
            m_database.rollback();
            return created;
        }
        const Result<void> committed = commit(failure);
        // A handle whose insert was rolled back never enters the refresh
        // list, so the caller's dropping it deletes no row.
        return committed.isError() ? LockResult::errorCausedBy(SOURCE_LOCATION, QString(), committed) : created;
    });
    return recordHeld(taken, failure, &m_useLocks);
}

Result<QSharedPointer<LockManager::Lock>> LockManager::lockInstallLock(const QString& path)
{
    using LockResult = Result<QSharedPointer<Lock>>;
    const QString key = normalizePath(path);
    const QString failure = QStringLiteral("Could not acquire install lock for \"%1\"").arg(key);

    const LockResult taken = inTransaction<QSharedPointer<Lock>>([&](QSqlQuery& query) {
        const Result<void> purged = purgeLocks(query);
        if (purged.isError()) {
            m_database.rollback();
            return LockResult::errorCausedBy(SOURCE_LOCATION, QString(), purged);
        }
        const Result<bool> found = findLock(query, key, InstallLock);
        if (found.isError()) {
            commitOrRollback();
            return LockResult::errorCausedBy(SOURCE_LOCATION, QString(), found);
        }
        if (found.value()) {
            commitOrRollback();
            return LockResult::success(QSharedPointer<Lock>());
        }
        const LockResult created = createAndInsertLock(query, key, InstallLock);
        if (created.isError()) {
            commitOrRollback();
            return created;
        }
        const Result<void> committed = commit(failure);
        return committed.isError() ? LockResult::errorCausedBy(SOURCE_LOCATION, QString(), committed) : created;
    });
    return recordHeld(taken, failure, &m_installLocks);
}

Result<QSharedPointer<LockManager::Lock>> LockManager::recordHeld(const Result<QSharedPointer<Lock>>& taken,
                                                                  const QString& failure, QList<HeldLock>* list)
{
    if (taken.isError())
        return Result<QSharedPointer<Lock>>::errorCausedBy(SOURCE_LOCATION, failure, unwritableMessage(), taken);
    if (taken.value()) {
        QMutexLocker locks(&m_mutex);
        list->append(HeldLock{taken.value()->getId(), taken.value()->getTag(), taken.value()->getPath()});
    }
    return taken;
}

Result<bool> LockManager::moveDir(const QString& from, const QString& to)
{
    const QString key = normalizePath(from);
    const QString failure = QStringLiteral("Could not move directory \"%1\"").arg(key);
    // The key is lower case; the file system may not be, so the directory
    // itself is named by the path as given.
    const QDir source(from);
    const QDir target(to);

    // What one attempt came to: moved, refused, or to be tried again.
    enum Outcome { Moved, Refused, TryAgain };

    // Every attempt is a transaction of its own: nobody can take a lock on
    // the source between the test for locks and the rename, while between
    // attempts the other processes refresh and take their locks as usual. A
    // lock taken meanwhile stops the move at the next attempt.
    for (int attempt = 1;; ++attempt) {
        const Result<int> tried = inTransaction<int>([&](QSqlQuery& query) {
            if (attempt == 1 && !source.exists()) {
                m_database.rollback();
                return Result<int>::success(Moved);
            }
            const Result<void> purged = purgeLocks(query);
            if (purged.isError()) {
                m_database.rollback();
                return Result<int>::errorCausedBy(SOURCE_LOCATION, QString(), purged);
            }
            const Result<bool> found = findLock(query, key);
            if (found.isError()) {
                commitOrRollback();
                return Result<int>::errorCausedBy(SOURCE_LOCATION, QString(), found);
            }
            if (found.value()) {
                commitOrRollback();
                return Result<int>::success(Refused);
            }
            const RenameAttempt renamed = dirRenameAttempt(source, target);
            if (renamed == RenameAttempt::Renamed) {
                m_database.rollback();
                return Result<int>::success(Moved);
            }
            commitOrRollback();
            return Result<int>::success(renamed == RenameAttempt::Failed ? Refused : TryAgain);
        });
        if (tried.isError())
            return Result<bool>::errorCausedBy(SOURCE_LOCATION, failure, unwritableMessage(), tried);
        if (tried.value() != TryAgain)
            return Result<bool>::success(tried.value() == Moved);
        if (attempt == kDirRenameAttempts)
            return Result<bool>::success(false);
        QThread::msleep(kDirRenameRetryMs);
    }
}

void LockManager::unlock(const Lock& lock)
{
    const HeldLock held{lock.getId(), lock.getTag(), lock.getPath()};
    {
        QMutexLocker locks(&m_mutex);
        QList<HeldLock>& list = lock.getType() == InstallLock ? m_installLocks : m_useLocks;
        // A lock whose insert was rolled back was never held. Once out of
        // the list, the lock is neither renewed nor taken again by the
        // refresh, which reads the list inside its own transaction.
        if (!list.removeOne(held))
            return;
    }

    const QString failure = QStringLiteral("Could not release lock \"%1\"").arg(held.id);
    const Result<void> released = inTransaction<void>([&](QSqlQuery& query) {
        // The tag alone names the row: a lock taken again has a new id.
        if (!query.prepare(QStringLiteral("DELETE FROM lock WHERE bid=:bid"))) {
            m_failure = query.lastError();
            m_database.rollback();
            return sqlError<void>(SOURCE_LOCATION, query, failure);
        }
        query.bindValue(QStringLiteral(":bid"), held.tag);
        if (!query.exec()) {
            m_failure = query.lastError();
            m_database.rollback();
            return sqlError<void>(SOURCE_LOCATION, query, failure);
        }
        return commit(failure);
    });
    if (released.isError()) {
        // The row would keep the path locked until it lapses: the refresh
        // thread deletes it at its next pass, and at every pass after until
        // it is gone.
        qWarning().noquote() << failure + QStringLiteral("; it is released again later\n") + released.trace();
        QMutexLocker locks(&m_mutex);
        m_releases.append(held);
    }
}

Result<bool> LockManager::confirmOnce(const Lock& lock)
{
    const QString failure = QStringLiteral("Could not confirm lock on \"%1\"").arg(lock.getPath());
    return inTransaction<bool>([&](QSqlQuery& query) {
        const Result<void> purged = purgeLocks(query);
        if (purged.isError()) {
            m_database.rollback();
            return Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), purged);
        }
        // Still there: renewed here, so that it cannot lapse before the
        // caller's next step.
        if (!query.prepare(QStringLiteral("UPDATE lock SET valid_to = :valid_to WHERE bid = :bid"))) {
            m_failure = query.lastError();
            m_database.rollback();
            return sqlError<bool>(SOURCE_LOCATION, query, failure);
        }
        query.bindValue(QStringLiteral(":valid_to"), validTo(lock.getType()));
        query.bindValue(QStringLiteral(":bid"), lock.getTag());
        if (!query.exec()) {
            m_failure = query.lastError();
            m_database.rollback();
            return sqlError<bool>(SOURCE_LOCATION, query, failure);
        }
        if (query.numRowsAffected() == 0) {
            if (lock.getType() == InstallLock) {
                const Result<bool> found = findLock(query, lock.getPath(), InstallLock);
                if (found.isError() || found.value()) {
                    commitOrRollback();
                    return found.isError() ? Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), found)
                                           : Result<bool>::success(false);
                }
            }
            if (!insertRow(query, lock.getPath(), int(lock.getType()), lock.getTag())) {
                m_failure = query.lastError();
                m_database.rollback();
                return sqlError<bool>(SOURCE_LOCATION, query, failure);
            }
            qWarning().noquote() << QStringLiteral("The lock on \"%1\" was lost (its file was repaired, or it "
                                                   "lapsed); took it again")
                                        .arg(lock.getPath());
        }
        const Result<void> committed = commit(failure);
        return committed.isError() ? Result<bool>::errorCausedBy(SOURCE_LOCATION, QString(), committed)
                                   : Result<bool>::success(true);
    });
}

Result<void> LockManager::confirm(const QSharedPointer<Lock>& lock, const std::function<void()>& whileWaiting)
{
    bool waiting = false;
    for (;;) {
        const Result<bool> held = confirmOnce(*lock);
        if (held.isError())
            return Result<void>::errorCausedBy(SOURCE_LOCATION,
                                               QStringLiteral("Could not confirm lock on \"%1\"").arg(lock->getPath()),
                                               unwritableMessage(), held);
        if (held.value()) {
            if (waiting)
                qInfo().noquote() << QStringLiteral("Took the lost lock on \"%1\" again").arg(lock->getPath());
            return Result<void>::success();
        }
        if (!waiting) {
            waiting = true;
            qWarning().noquote() << QStringLiteral("The install lock on \"%1\" was lost and another process holds "
                                                   "it now; waiting until it is free")
                                        .arg(lock->getPath());
        }
        if (whileWaiting)
            whileWaiting();
        QThread::msleep(kConfirmRetryMs);
    }
}

RefreshThread::RefreshThread(LockManager* manager)
    : m_manager(manager)
    // Made here, not when the thread runs: a process that ends at once would
    // otherwise clone while Qt's SQL registry is being destroyed.
    , m_database(QSqlDatabase::cloneDatabase(QString::fromLatin1(kConnectionName),
                                             QString::fromLatin1(kRefreshConnectionName)))
{
}

void RefreshThread::run()
{
    forever {
        iteration();
        QThread::sleep(LockManager::kRefreshPeriodSeconds);
    }
}

void RefreshThread::iteration()
{
    {
        QMutexLocker locker(&m_manager->m_mutex);
        if (m_manager->m_useLocks.isEmpty() && m_manager->m_installLocks.isEmpty() && m_manager->m_releases.isEmpty())
            return;
    }
    // Every pass opens the file and closes it again, as the transactions
    // of the manager do. A file that cannot be opened now is opened by a
    // later pass; one that cannot serve is repaired, and the pass runs once
    // more on the repaired file.
    for (bool repaired = false;; repaired = true) {
        QSqlError failure;
        if (!m_database.open()) {
            failure = m_database.lastError();
            qWarning().noquote()
                << sqlDatabaseError<void>(SOURCE_LOCATION, m_database, QStringLiteral("Could not open lock database"))
                       .trace();
        } else {
            failure = refresh();
        }
        m_database.close();
        if (repaired || !SqliteFileRepair::mayBeUnusable(failure))
            return;
        const Result<QString> reset = SqliteFileRepair::repairIfUnusable(m_database.databaseName(), lockSchema());
        if (reset.isError()) {
            qWarning().noquote() << reset.trace();
            return;
        }
    }
}

QSqlError RefreshThread::refresh()
{
    QSqlQuery query(m_database);
    if (!execWaitingWhileBusy(query, QString::fromLatin1(kBeginTransaction))) {
        qWarning().noquote()
            << sqlError<void>(SOURCE_LOCATION, query, QStringLiteral("Could not start lock transaction")).trace();
        return query.lastError();
    }

    // Read only now that no other process can write: a lock released while
    // this pass waited for the file is no longer in the lists, and its row,
    // deleted meanwhile, is not brought back. A release that begins from
    // here on deletes its row after this transaction.
    QList<LockManager::HeldLock> useLocks;
    QList<LockManager::HeldLock> installLocks;
    QList<LockManager::HeldLock> releases;
    {
        QMutexLocker locker(&m_manager->m_mutex);
        useLocks = m_manager->m_useLocks;
        installLocks = m_manager->m_installLocks;
        releases = m_manager->m_releases;
    }

    const auto quoted = [](const QList<LockManager::HeldLock>& locks) {
        QStringList tags;
        for (const LockManager::HeldLock& lock : locks)
            tags << QLatin1Char('\'') + lock.tag + QLatin1Char('\'');
        return tags.join(QLatin1Char(','));
    };

    // Runs the refresh of one lock type; false when a statement failed. A
    // lock whose row is gone (a repair of the file lost it, or it lapsed) is
    // noticed here and taken again at once; an install lock only while no
    // other process holds one on the path, else its holder waits for it in
    // confirm before it relies on it.
    auto refreshType = [&](const QList<LockManager::HeldLock>& locks, LockManager::LockType type) -> bool {
        if (locks.isEmpty())
            return true;
        const QString tags = quoted(locks);
        // The tags are unique, so a row matches only if it is one of ours.
        const QString statement =
            QStringLiteral("UPDATE lock SET valid_to = :valid_to WHERE type=:type and bid in (") + tags + QLatin1Char(')');
        if (!query.prepare(statement))
            return false;
        query.bindValue(QStringLiteral(":type"), int(type));
        query.bindValue(QStringLiteral(":valid_to"), LockManager::validTo(type));
        if (!query.exec())
            return false;
        if (query.numRowsAffected() == locks.size())
            return true;
        QStringList present;
        if (!query.exec(QStringLiteral("SELECT bid FROM lock WHERE bid in (") + tags + QLatin1Char(')')))
            return false;
        while (query.next())
            present << query.value(0).toString();
        query.finish();
        for (const LockManager::HeldLock& lock : locks) {
            if (present.contains(lock.tag)) {
                m_reportedLost.removeAll(lock.tag);
                continue;
            }
            if (type == LockManager::InstallLock) {
                if (!query.prepare(QStringLiteral("SELECT EXISTS(SELECT 1 FROM lock WHERE path=:path AND type=:type "
                                                  "AND datetime(valid_to) >= datetime('now'))")))
                    return false;
                query.bindValue(QStringLiteral(":path"), lock.path);
                query.bindValue(QStringLiteral(":type"), int(type));
                if (!query.exec())
                    return false;
                const bool taken = query.next() && query.value(0).toBool();
                query.finish();
                if (taken) {
                    if (!m_reportedLost.contains(lock.tag)) {
                        m_reportedLost << lock.tag;
                        qWarning().noquote() << QStringLiteral("The install lock on \"%1\" was lost and another "
                                                               "process holds it now; it is taken again before it "
                                                               "is relied on")
                                                    .arg(lock.path);
                    }
                    continue;
                }
            }
            if (!insertRow(query, lock.path, int(type), lock.tag))
                return false;
            m_reportedLost.removeAll(lock.tag);
            qWarning().noquote() << QStringLiteral("The %1 lock on \"%2\" was lost; took it again")
                                        .arg(type == LockManager::InstallLock ? QStringLiteral("install")
                                                                              : QStringLiteral("use"),
                                             lock.path);
        }
        return true;
    };

    // Deletes the rows of the releases that failed.
    auto deleteReleased = [&]() -> bool {
        return releases.isEmpty()
            || query.exec(QStringLiteral("DELETE FROM lock WHERE bid in (") + quoted(releases) + QLatin1Char(')'));
    };

    const QString failure = QStringLiteral("Could not update lock");
    Result<void> result = Result<void>::success();
    QSqlError error;
    if (!deleteReleased() || !refreshType(useLocks, LockManager::UseLock)
        || !refreshType(installLocks, LockManager::InstallLock)) {
        error = query.lastError();
        result = sqlError<void>(SOURCE_LOCATION, query, failure);
    } else if ((error = commitOn(&query)).isValid()) {
        result = sqlError<void>(SOURCE_LOCATION, query, failure);
    }
    if (result.isError()) {
        qWarning().noquote() << result.trace();
        m_database.rollback();
        return error;
    }
    if (!releases.isEmpty()) {
        QMutexLocker locker(&m_manager->m_mutex);
        for (const LockManager::HeldLock& released : std::as_const(releases))
            m_manager->m_releases.removeOne(released);
        qInfo().noquote() << QStringLiteral("Released %1 lock(s) whose release had failed").arg(releases.size());
    }
    return error;
}
