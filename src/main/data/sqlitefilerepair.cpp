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
#include <QSqlDriver>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <cstring>
#include <limits>

#include "utils/fileerror.h"

namespace {

// SQLite's result codes for a malformed file and for a file that is no
// database; the driver may report extended codes, whose low byte is these.
constexpr int kCorruptCode = 11;
constexpr int kNotADatabaseCode = 26;

// A lock file whose holder has not touched it for this long belongs to a
// process that hangs; a dead holder's lock file is taken over at once.
constexpr int kStaleLockMs = 30000;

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

// The first failure of reading the whole file, on a read-only connection
// that creates nothing; no error when the file reads as a sound database.
QSqlError probe(const QString& path)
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
QByteArray readThroughSqlite(const QString& path, QString* error)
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

// Writes `content` to the new file `aside`; a part written is removed.
Result<void> writeCopy(const QString& aside, const QByteArray& content)
{
    QFile copy(aside);
    if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) && copy.write(content) == content.size()
        && copy.flush()) {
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

// Makes the file at `path` an empty database with the tables of `schema`,
// whatever its content, in one exclusive transaction: a connection of any
// process sees either the damaged file or the new one with its tables. The
// content is first copied to `aside` under the same lock, so that no write
// of another connection falls between the copy and the reset; nothing is
// reset that was not copied. Fails with the reason of the copy's failure in
// `copyFailure` (and an empty SQL error) or with the SQL error.
QSqlError resetInPlace(const QString& path, const QStringList& schema, const QString& aside,
                       Result<void>* copyFailure)
{
    const QString name = QStringLiteral("REPAIR_RESET_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlError failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Waits for other connections to finish the statements they run.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SqliteFileRepair::kLockWaitMs));
        sqlite3* handle = nullptr;
        if (!db.open()) {
            failure = db.lastError();
        } else if (!(handle = handleOf(db))) {
            failure = QSqlError(QString(), QStringLiteral("no SQLite handle"), QSqlError::ConnectionError);
        } else {
            // With this flag SQLite takes the file for an empty database;
            // the transaction writes the new one over it.
            sqlite3_db_config(handle, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
            QSqlQuery query(db);
            bool ok = query.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            bool copied = false;
            if (ok) {
                QString readError;
                const QByteArray content = readThroughSqlite(path, &readError);
                *copyFailure = readError.isEmpty()
                    ? writeCopy(aside, content)
                    : Result<void>::error(SOURCE_LOCATION,
                                          QStringLiteral("Could not read \"%1\": %2")
                                              .arg(QDir::toNativeSeparators(path), readError),
                                          UserMessage());
                copied = copyFailure->isOk();
            }
            for (const QString& statement : schema) {
                if (ok && copied)
                    ok = query.exec(statement);
            }
            if (ok && copied)
                ok = query.exec(QStringLiteral("COMMIT"));
            if (!ok || !copied) {
                if (!ok)
                    failure = query.lastError();
                query.exec(QStringLiteral("ROLLBACK"));
            }
            query.finish();
            sqlite3_db_config(handle, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return failure;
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

bool SqliteFileRepair::isDamage(const QSqlError& error)
{
    if (!error.isValid())
        return false;
    bool isNumber = false;
    const int code = error.nativeErrorCode().toInt(&isNumber) & 0xff;
    return isNumber && (code == kCorruptCode || code == kNotADatabaseCode);
}

Result<QString> SqliteFileRepair::resetIfDamaged(const QString& path, const QStringList& schema)
{
    const QString folder = QFileInfo(path).absolutePath();
    QLockFile lock(path + QStringLiteral("-repair.lock"));
    lock.setStaleLockTime(kStaleLockMs);
    if (!tryLockSteadily(lock, kLockWaitMs)) {
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("Could not lock \"%1\" for its repair: %2")
                                          .arg(QDir::toNativeSeparators(path), lockErrorText(lock.error())),
                                      folderMessage(folder));
    }

    // Another process may have repaired the file since this one found it
    // damaged; a busy file is no damage either.
    const QSqlError failure = probe(path);
    if (!isDamage(failure))
        return Result<QString>::success(QString());

    const QString aside = asidePath(path);
    Result<void> copied = Result<void>::success();
    const QSqlError reset = resetInPlace(path, schema, aside, &copied);
    if (copied.isError()) {
        const UserMessage message = folderMessage(folder);
        return Result<QString>::errorCausedBy(
            SOURCE_LOCATION,
            QStringLiteral("Could not keep damaged \"%1\" aside; it is left as it is")
                .arg(QDir::toNativeSeparators(path)),
            message.text.isEmpty() ? copied.userMessage() : message, copied);
    }
    if (reset.isValid()) {
        // The transaction was rolled back: the content is still in the file,
        // and a copy of it would only be one more for each later attempt.
        QFile::remove(aside);
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("Could not make damaged \"%1\" a new database (%2); it is "
                                                     "left as it is")
                                          .arg(QDir::toNativeSeparators(path), reset.text().simplified()),
                                      unwritableMessage(path));
    }
    qWarning().noquote() << QStringLiteral("\"%1\" is not a usable database (%2); kept its content in \"%3\" "
                                           "and made it a new, empty one")
                                .arg(QDir::toNativeSeparators(path), failure.text().simplified(),
                                     QDir::toNativeSeparators(aside));
    return Result<QString>::success(aside);
}

UserMessage SqliteFileRepair::unwritableMessage(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return UserMessage(tr("Do súboru \"%1\" sa nedá zapisovať.").arg(QDir::toNativeSeparators(path)), QString());
    return folderMessage(info.absolutePath());
}
