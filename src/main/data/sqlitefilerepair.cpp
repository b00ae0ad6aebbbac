#include "data/sqlitefilerepair.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include "utils/fileerror.h"

namespace {

// SQLite's result codes for a malformed file and for a file that is no
// database; the driver may report extended codes, whose low byte is these.
constexpr int kCorruptCode = 11;
constexpr int kNotADatabaseCode = 26;

// A lock file whose holder has not touched it for this long belongs to a
// process that hangs; a dead holder's lock file is taken over at once.
constexpr int kStaleLockMs = 30000;

// The files that SQLite keeps beside a database and that belong to it.
const char* const kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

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

Result<QString> SqliteFileRepair::moveAsideIfDamaged(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QLockFile lock(path + QStringLiteral("-repair.lock"));
    lock.setStaleLockTime(kStaleLockMs);
    if (!lock.tryLock(kLockWaitMs)) {
        return Result<QString>::error(SOURCE_LOCATION,
                                      QStringLiteral("Could not lock \"%1\" for its repair: %2")
                                          .arg(QDir::toNativeSeparators(path), lockErrorText(lock.error())),
                                      folderMessage(folder));
    }

    // Another process may have moved the file aside and made a new one
    // since this one found it damaged; a busy file is no damage either.
    const QSqlError failure = probe(path);
    if (!isDamage(failure))
        return Result<QString>::success(QString());

    const QString aside = asidePath(path);
    QFile file(path);
    if (!file.rename(aside)) {
        const UserMessage message = folderMessage(folder);
        return Result<QString>::error(
            SOURCE_LOCATION,
            FileError::fromFile(file, QStringLiteral("Could not move damaged \"%1\" aside").arg(path), message));
    }
    for (const char* suffix : kCompanionSuffixes) {
        const QString companion = path + QLatin1String(suffix);
        // A journal left in place would be played back into the new file.
        if (QFileInfo::exists(companion) && !QFile::rename(companion, aside + QLatin1String(suffix)))
            qWarning().noquote()
                << QStringLiteral("Could not move \"%1\" aside").arg(QDir::toNativeSeparators(companion));
    }
    qWarning().noquote() << QStringLiteral("\"%1\" is not a usable database (%2); moved it to \"%3\", a new one is "
                                           "made in its place")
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
