#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include "lockhelperprocess.h"
#include "data/lockmanager.h"
#include "testenvironment.h"
#include "warningcatcher.h"
#include "utils/utils.h"
#include "utils/datafolder.h"

namespace {

const char* const kBusyWarning = "Lock database is locked. Retrying...";
const char* const kDiskFullText = "Nedostatok voľného miesta na disku.";

QString lockFilePath()
{
    return DataFolder::user() + QStringLiteral("/lock.sqlite");
}

QString cmd(const QString& name, const QString& a, const QString& b = QString())
{
    return b.isNull() ? name + QLatin1Char('\t') + a : name + QLatin1Char('\t') + a + QLatin1Char('\t') + b;
}

// "ok <slot> <row id>" -> slot / row id.
QString slotOf(const QString& answer)
{
    return answer.section(QLatin1Char(' '), 1, 1);
}

qint64 rowIdOf(const QString& answer)
{
    return answer.section(QLatin1Char(' '), 2, 2).toLongLong();
}

// A connection of the test's own to lock.sqlite, beside the lock manager's.
QSqlDatabase plainConnection()
{
    const QString name = QStringLiteral("plain");
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(lockFilePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    db.open();
    return db;
}

bool execPlain(const QString& statement)
{
    QSqlQuery query(plainConnection());
    const bool ok = query.exec(statement);
    if (!ok)
        qWarning() << "plain SQL failed:" << statement << query.lastError().text();
    return ok;
}

QVariant scalar(const QString& statement, const QVariantMap& values = QVariantMap())
{
    QSqlQuery query(plainConnection());
    query.prepare(statement);
    for (auto it = values.begin(); it != values.end(); ++it)
        query.bindValue(it.key(), it.value());
    if (!query.exec() || !query.next())
        return QVariant();
    return query.value(0);
}

int rowsFor(const QString& path)
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM lock WHERE path=:path"),
                  {{QStringLiteral(":path"), normalizePath(path)}})
        .toInt();
}

QDateTime validToOf(qint64 id)
{
    return QDateTime::fromString(
        scalar(QStringLiteral("SELECT valid_to FROM lock WHERE id=:id"), {{QStringLiteral(":id"), id}}).toString(),
        Qt::ISODateWithMs);
}

qint64 insertRow(const QString& path, LockManager::LockType type, int secondsFromNow)
{
    QSqlQuery query(plainConnection());
    query.prepare(QStringLiteral("INSERT INTO lock (path, type, valid_to) VALUES (:path, :type, :valid_to)"));
    query.bindValue(QStringLiteral(":path"), normalizePath(path));
    query.bindValue(QStringLiteral(":type"), int(type));
    query.bindValue(QStringLiteral(":valid_to"),
                    QDateTime::currentDateTimeUtc().addSecs(secondsFromNow).toString(Qt::ISODateWithMs));
    if (!query.exec())
        return -1;
    return query.lastInsertId().toLongLong();
}

// A fresh directory below the test's root; the name has capitals on purpose.
QString makeDir(const QString& name)
{
    static int number = 0;
    const QString path = testenv::root() + QStringLiteral("/Store/%1-%2").arg(name).arg(++number);
    QDir().mkpath(path);
    return path;
}

// How long a test waits for a busy warning: the busy timeout inside
// SQLite, a refresh period, and plenty of room for a busy machine.
constexpr int kBusyDeadlineMs = 120000;

// Waits for a text in a helper's standard error.
bool waitForError(LockHelperProcess& helper, const QString& text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!helper.errorOutput().contains(text)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

// A fresh home of its own for helpers that need their own lock file; the
// user data directory in it is made.
QString freshHome(const QString& name)
{
    static int number = 0;
    const QString home = testenv::root() + QStringLiteral("/%1-%2").arg(name).arg(++number);
    QDir().mkpath(home + QStringLiteral("/.torvi/movanta2"));
    return home;
}

QString dataDirOf(const QString& home)
{
    return home + QStringLiteral("/.torvi/movanta2");
}

QProcessEnvironment environmentWithHome(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    return environment;
}

// The copies of damaged files that repairs kept in a data directory.
QStringList asideFiles(const QString& dataDir)
{
    return QDir(dataDir).entryList({QStringLiteral("lock.sqlite.damaged-*")}, QDir::Files, QDir::Name);
}

// The content of a lock file whose end is cut off: a real lock database with
// a few rows, cut in the middle.
QByteArray truncatedLockDatabase()
{
    const QString path = testenv::root() + QStringLiteral("/whole-lock.sqlite");
    QFile::remove(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("whole"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("CREATE TABLE lock (id INTEGER PRIMARY KEY, path TEXT NOT NULL, type NUMERIC "
                                      "NOT NULL, valid_to TEXT NOT NULL, bid TEXT, pid TEXT)"));
            for (int i = 0; i < 200; ++i) {
                query.exec(QStringLiteral("INSERT INTO lock (path, type, valid_to) VALUES ('/products/%1-%2', 0, "
                                          "'2020-01-01T00:00:00.000Z')")
                               .arg(i)
                               .arg(QString(100, QLatin1Char('p'))));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("whole"));
    const QByteArray whole = testenv::readBytes(path);
    return whole.left(whole.size() / 2);
}

// A whole database made by `statements` on a file of the test's own.
QByteArray madeDatabase(const QStringList& statements)
{
    const QString path = testenv::root() + QStringLiteral("/made.sqlite");
    QFile::remove(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("made"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            for (const QString& statement : statements)
                query.exec(statement);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("made"));
    return testenv::readBytes(path);
}

// A sound lock database whose header declares a schema format that SQLite
// does not know (the four bytes at offset 44, big-endian).
QByteArray unsupportedSchemaFormat()
{
    QByteArray content = madeDatabase({QStringLiteral(
        "CREATE TABLE lock (id INTEGER PRIMARY KEY, path TEXT NOT NULL, type NUMERIC NOT NULL, valid_to TEXT NOT "
        "NULL, bid TEXT, pid TEXT)")});
    if (content.size() < 48)
        return QByteArray();
    content[47] = char(9);
    return content;
}

// A lock database with rows, the bytes of its header at `changes` (offset,
// value) changed as a damaged disk or another program may leave them.
QByteArray withHeader(const QList<QPair<int, int>>& changes, int pageSize = 4096)
{
    QByteArray content = madeDatabase(
        {QStringLiteral("PRAGMA page_size = %1").arg(pageSize),
         QStringLiteral("CREATE TABLE lock (id INTEGER PRIMARY KEY, path TEXT NOT NULL, type NUMERIC NOT NULL, "
                        "valid_to TEXT NOT NULL, bid TEXT, pid TEXT)"),
         QStringLiteral("INSERT INTO lock (path, type, valid_to) VALUES ('/products/old', 0, "
                        "'2020-01-01T00:00:00.000Z')")});
    if (content.size() < 100)
        return QByteArray();
    for (const auto& [offset, value] : changes)
        content[offset] = char(value);
    return content;
}

// The lock file of a data directory with the page that holds the lock
// table overwritten, in place, as a damaged disk would leave it.
bool damageLockTable(const QString& dataDir)
{
    const QString file = dataDir + QStringLiteral("/lock.sqlite");
    const QByteArray content = testenv::withDamagedPage(testenv::readBytes(file), 2, 4096);
    return !content.isEmpty() && testenv::writeFile(file, content);
}

// A lock file that the launcher made and used, with its second page (the
// lock table's) overwritten by random bytes: it opens, and its schema
// reads, but every statement on the table fails.
QByteArray damagedSecondPage()
{
    const QString home = freshHome(QStringLiteral("second-page-home"));
    {
        LockHelperProcess maker(environmentWithHome(home));
        const QString taken = maker.call(cmd(QStringLiteral("install"), QStringLiteral("/products/made")));
        if (!taken.startsWith(QLatin1String("ok ")) || maker.call(cmd(QStringLiteral("release"), slotOf(taken)))
                != QLatin1String("released") || !maker.quit())
            return QByteArray();
    }
    return testenv::withDamagedPage(testenv::readBytes(dataDirOf(home) + QStringLiteral("/lock.sqlite")), 2, 4096);
}

// The first value that `statement` reads from the lock file of a data
// directory; empty when it cannot be read.
QString valueIn(const QString& dataDir, const QString& statement)
{
    const QString name = QStringLiteral("value-") + dataDir;
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dataDir + QStringLiteral("/lock.sqlite"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement) && query.next())
                value = query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// The number of rows in the lock file of a data directory.
int rowsIn(const QString& dataDir)
{
    const QString name = QStringLiteral("count-") + dataDir;
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dataDir + QStringLiteral("/lock.sqlite"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM lock")) && query.next())
                rows = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

} // namespace

class TestLockManager : public QObject
{
    Q_OBJECT

private:
    LockManager* manager = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(LockHelperProcess::path()).isExecutable(), qPrintable(LockHelperProcess::path()));
        manager = LockManager::instance();
        QCOMPARE(LockManager::instance(), manager);
        // The first transaction creates the file and the table.
        const auto lock = manager->lockUseLock(testenv::root());
        QVERIFY2(lock.isOk(), qPrintable(lock.trace()));
        QVERIFY(lock.value());
        QVERIFY(QFileInfo::exists(lockFilePath()));
        QVERIFY(plainConnection().isOpen());
    }

    void rowsRecordNormalisedPathTypeAndExpiry_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("validity");
        QTest::newRow("use lock") << int(LockManager::UseLock) << 60;
        QTest::newRow("install lock") << int(LockManager::InstallLock) << 10;
    }

    void rowsRecordNormalisedPathTypeAndExpiry()
    {
        QFETCH(int, type);
        QFETCH(int, validity);
        const QString dir = makeDir(QStringLiteral("Row"));
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const auto lock = type == LockManager::UseLock ? manager->lockUseLock(dir + QStringLiteral("/./"))
                                                       : manager->lockInstallLock(dir + QStringLiteral("/./"));
        QVERIFY2(lock.isOk(), qPrintable(lock.trace()));
        QVERIFY(lock.value());
        QCOMPARE(int(lock.value()->getType()), type);
        const qint64 id = lock.value()->getId();

        QSqlQuery query(plainConnection());
        QVERIFY(query.exec(QStringLiteral("SELECT path, type, valid_to, datetime(valid_to), bid, pid FROM lock "
                                          "WHERE id=%1")
                               .arg(id)));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), dir.toLower());
        QCOMPARE(query.value(1).toInt(), type);
        const QString validTo = query.value(2).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                     .match(validTo)
                     .hasMatch(),
                 qPrintable(validTo));
        QVERIFY(!query.value(3).isNull()); // SQLite reads the text as a time
        QVERIFY(!lock.value()->getTag().isEmpty());
        QCOMPARE(query.value(4).toString(), lock.value()->getTag());
        QVERIFY(query.value(5).isNull());
        const qint64 ahead = before.secsTo(QDateTime::fromString(validTo, Qt::ISODateWithMs));
        QVERIFY2(ahead >= validity - 1 && ahead <= validity + 1, qPrintable(QString::number(ahead)));
    }

    void installLockIsExclusiveAcrossProcesses()
    {
        const QString dir = makeDir(QStringLiteral("Exclusive"));
        LockHelperProcess first;
        LockHelperProcess second;

        const QString taken = first.call(cmd(QStringLiteral("install"), dir));
        QVERIFY2(taken.startsWith(QLatin1String("ok ")), qPrintable(taken));
        QCOMPARE(second.call(cmd(QStringLiteral("install"), dir)), QStringLiteral("null"));
        {
            const auto mine = manager->lockInstallLock(dir);
            QVERIFY2(mine.isOk(), qPrintable(mine.trace()));
            QVERIFY(!mine.value());
        }

        QCOMPARE(first.call(cmd(QStringLiteral("release"), slotOf(taken))), QStringLiteral("released"));
        QCOMPARE(rowsFor(dir), 0);
        const QString again = second.call(cmd(QStringLiteral("install"), dir));
        QVERIFY2(again.startsWith(QLatin1String("ok ")), qPrintable(again));
        QVERIFY(!manager->lockInstallLock(dir).value());
        QCOMPARE(second.call(cmd(QStringLiteral("release"), slotOf(again))), QStringLiteral("released"));

        // This process's own install lock blocks this process too.
        auto mine = manager->lockInstallLock(dir);
        QVERIFY(mine.isOk() && mine.value());
        QVERIFY(manager->lockInstallLock(dir).isOk());
        QVERIFY(!manager->lockInstallLock(dir).value());
        QCOMPARE(first.call(cmd(QStringLiteral("install"), dir)), QStringLiteral("null"));
        mine = Result<QSharedPointer<LockManager::Lock>>();
        QCOMPARE(rowsFor(dir), 0);
        QVERIFY(first.call(cmd(QStringLiteral("install"), dir)).startsWith(QLatin1String("ok ")));
        QCOMPARE(rowsFor(dir), 1);

        QVERIFY(first.quit());
        QVERIFY(second.quit());
        QCOMPARE(rowsFor(dir), 0);
    }

    void spellingsOfOnePathNameOneLock_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("other letter case") << QStringLiteral("upper");
        QTest::newRow("relative") << QStringLiteral("relative");
        QTest::newRow("dot components") << QStringLiteral("dots");
        QTest::newRow("trailing slash") << QStringLiteral("slash");
    }

    void spellingsOfOnePathNameOneLock()
    {
        QFETCH(QString, form);
        const QString dir = makeDir(QStringLiteral("Spelling"));
        const QFileInfo info(dir);
        const QString savedCurrent = QDir::currentPath();
        QString spelling;
        if (form == QLatin1String("upper")) {
            spelling = dir.toUpper();
        } else if (form == QLatin1String("relative")) {
            QVERIFY(QDir::setCurrent(info.absolutePath()));
            spelling = info.fileName();
        } else if (form == QLatin1String("dots")) {
            spelling = info.absolutePath() + QStringLiteral("/../") + QFileInfo(info.absolutePath()).fileName()
                + QStringLiteral("/./") + info.fileName() + QStringLiteral("/.");
        } else {
            spelling = dir + QLatin1Char('/');
        }

        LockHelperProcess holder;
        const QString taken = holder.call(cmd(QStringLiteral("install"), dir));
        QVERIFY2(taken.startsWith(QLatin1String("ok ")), qPrintable(taken));
        const auto other = manager->lockInstallLock(spelling);
        QVERIFY2(other.isOk(), qPrintable(other.trace()));
        QVERIFY(!other.value());
        // A spelling that exists on this file system also keeps the directory.
        if (form != QLatin1String("upper")) {
            const Result<bool> moved = manager->moveDir(spelling, dir + QStringLiteral("-moved"));
            QVERIFY(moved.isOk());
            QVERIFY(!moved.value());
            QVERIFY(info.exists());
        }
        QDir::setCurrent(savedCurrent);
        QCOMPARE(holder.call(cmd(QStringLiteral("release"), slotOf(taken))), QStringLiteral("released"));

        // And the other way round: the spelling's lock is the directory's lock.
        if (form == QLatin1String("relative"))
            QDir::setCurrent(info.absolutePath());
        const auto mine = manager->lockUseLock(spelling);
        QDir::setCurrent(savedCurrent);
        QVERIFY(mine.isOk() && mine.value());
        QCOMPARE(holder.call(cmd(QStringLiteral("move"), dir, dir + QStringLiteral("-moved"))),
                 QStringLiteral("false"));
        QCOMPARE(rowsFor(dir), 1);
    }

    void useAndInstallLocksCoexistButBothBlockMove_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("taken");
        QTest::newRow("use lock held, install lock taken") << QStringLiteral("use") << QStringLiteral("install");
        QTest::newRow("install lock held, use lock taken") << QStringLiteral("install") << QStringLiteral("use");
    }

    void useAndInstallLocksCoexistButBothBlockMove()
    {
        QFETCH(QString, held);
        QFETCH(QString, taken);
        const QString dir = makeDir(QStringLiteral("Coexist"));
        const QString target = dir + QStringLiteral("-moved");
        {
            QFile content(dir + QStringLiteral("/content"));
            QVERIFY(content.open(QIODevice::WriteOnly));
            content.write("product");
        }

        LockHelperProcess holder;
        const QString answer = holder.call(cmd(held, dir));
        QVERIFY2(answer.startsWith(QLatin1String("ok ")), qPrintable(answer));
        {
            const auto mine =
                taken == QLatin1String("use") ? manager->lockUseLock(dir) : manager->lockInstallLock(dir);
            QVERIFY2(mine.isOk(), qPrintable(mine.trace()));
            QVERIFY(mine.value());
            QCOMPARE(rowsFor(dir), 2);

            // Both locks held.
            const Result<bool> moved = manager->moveDir(dir, target);
            QVERIFY2(moved.isOk(), qPrintable(moved.trace()));
            QVERIFY(!moved.value());
        }
        // Only the other process's lock held.
        const Result<bool> moved = manager->moveDir(dir, target);
        QVERIFY(moved.isOk());
        QVERIFY(!moved.value());
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/content")));
        QVERIFY(!QFileInfo::exists(target));

        QCOMPARE(holder.call(cmd(QStringLiteral("release"), slotOf(answer))), QStringLiteral("released"));
        const Result<bool> free = manager->moveDir(dir, target);
        QVERIFY(free.isOk());
        QVERIFY(free.value());
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/content")));
    }

    void moveDirWithoutLocks_data()
    {
        QTest::addColumn<bool>("sourceExists");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("expected");
        QTest::newRow("moves the directory") << true << false << true;
        QTest::newRow("missing source counts as moved") << false << false << true;
        QTest::newRow("existing target refuses at once") << true << true << false;
    }

    void moveDirWithoutLocks()
    {
        QFETCH(bool, sourceExists);
        QFETCH(bool, targetExists);
        QFETCH(bool, expected);
        const QString dir = makeDir(QStringLiteral("Move"));
        const QString source = dir + QStringLiteral("/Source");
        const QString target = dir + QStringLiteral("/Target");
        if (sourceExists)
            QVERIFY(QDir().mkpath(source + QStringLiteral("/inner")));
        if (targetExists)
            QVERIFY(QDir().mkpath(target));

        QElapsedTimer timer;
        timer.start();
        const Result<bool> moved = manager->moveDir(source, target);
        QVERIFY2(moved.isOk(), qPrintable(moved.trace()));
        QCOMPARE(moved.value(), expected);
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(QFileInfo::exists(source), sourceExists && !expected);
        QCOMPARE(QFileInfo::exists(target + QStringLiteral("/inner")), sourceExists && expected);
        QCOMPARE(QFileInfo::exists(target), targetExists || (sourceExists && expected));
    }

    // A move whose rename has to wait (here the target's folder appears only
    // later; on Windows a file still open in the directory) keeps the other
    // processes going: a held install lock is refreshed for longer than its
    // validity and keeps a second installer out meanwhile.
    void waitingMoveLetsOtherLocksLive()
    {
        const QString heldDir = makeDir(QStringLiteral("Installing"));
        const QString source = makeDir(QStringLiteral("Leaving"));
        const QString later = makeDir(QStringLiteral("Later")) + QStringLiteral("/Folder");
        const QString target = later + QStringLiteral("/Target");
        LockHelperProcess holder;
        LockHelperProcess mover;
        LockHelperProcess installer;
        const QString held = holder.call(cmd(QStringLiteral("install"), heldDir));
        QVERIFY2(held.startsWith(QLatin1String("ok ")), qPrintable(held));

        mover.send(cmd(QStringLiteral("move"), source, target));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < (LockManager::kInstallLockValiditySeconds + 2) * 1000) {
            QVERIFY2(validToOf(rowIdOf(held)) > QDateTime::currentDateTimeUtc(),
                     qPrintable(QStringLiteral("the install lock lapsed after %1 ms").arg(timer.elapsed())));
            QThread::msleep(250);
        }
        QCOMPARE(installer.call(cmd(QStringLiteral("install"), heldDir), 10000), QStringLiteral("null"));
        QCOMPARE(mover.reply(0), QString());

        QVERIFY(QDir().mkpath(later));
        QCOMPARE(mover.reply(10000), QStringLiteral("true"));
        QVERIFY(!QFileInfo::exists(source));
        QVERIFY(QFileInfo::exists(target));
        QVERIFY(holder.quit());
        QVERIFY(mover.quit());
        QVERIFY(installer.quit());
    }

    // A lock taken on the source while a move waits for its rename stops the
    // move: the directory stays where its new holder expects it.
    void lockTakenWhileMoveWaitsStopsTheMove()
    {
        const QString source = makeDir(QStringLiteral("Wanted"));
        const QString later = makeDir(QStringLiteral("Later")) + QStringLiteral("/Folder");
        // An expired row, purged by the move's first attempt once it ends.
        const QString expiredDir = makeDir(QStringLiteral("Expired"));
        QVERIFY(insertRow(expiredDir, LockManager::UseLock, -5) > 0);
        LockHelperProcess mover;
        LockHelperProcess user;
        mover.send(cmd(QStringLiteral("move"), source, later + QStringLiteral("/Target")));
        QElapsedTimer timer;
        timer.start();
        while (rowsFor(expiredDir) > 0) {
            QVERIFY2(timer.elapsed() < 20000, "the move never ended an attempt");
            QThread::msleep(100);
        }
        const QString used = user.call(cmd(QStringLiteral("use"), source), 10000);
        QVERIFY2(used.startsWith(QLatin1String("ok ")), qPrintable(used));
        QVERIFY(QDir().mkpath(later));
        QCOMPARE(mover.reply(10000), QStringLiteral("false"));
        QVERIFY(QFileInfo::exists(source));
        QVERIFY(!QFileInfo::exists(later + QStringLiteral("/Target")));
        QVERIFY(mover.quit());
        QVERIFY(user.quit());
    }

    void twoUseLocksOnOnePathAreTwoRows()
    {
        const QString dir = makeDir(QStringLiteral("TwoUses"));
        const QString target = dir + QStringLiteral("-moved");
        LockHelperProcess other;
        const QString theirs = other.call(cmd(QStringLiteral("use"), dir));
        QVERIFY2(theirs.startsWith(QLatin1String("ok ")), qPrintable(theirs));
        auto mine = manager->lockUseLock(dir);
        auto mineToo = manager->lockUseLock(dir);
        QVERIFY(mine.isOk() && mine.value() && mineToo.isOk() && mineToo.value());
        QCOMPARE(rowsFor(dir), 3);
        QVERIFY(mine.value()->getId() != mineToo.value()->getId());
        QVERIFY(mine.value()->getId() != rowIdOf(theirs));

        // A copy of a handle is the same lock: dropping one copy keeps it.
        QSharedPointer<LockManager::Lock> copy = mine.value();
        mine = Result<QSharedPointer<LockManager::Lock>>();
        QCOMPARE(rowsFor(dir), 3);
        copy.reset();
        QCOMPARE(rowsFor(dir), 2);

        QCOMPARE(other.call(cmd(QStringLiteral("release"), slotOf(theirs))), QStringLiteral("released"));
        QCOMPARE(rowsFor(dir), 1);
        QCOMPARE(manager->moveDir(dir, target).value(), false);
        mineToo = Result<QSharedPointer<LockManager::Lock>>();
        QCOMPARE(rowsFor(dir), 0);
        QCOMPARE(manager->moveDir(dir, target).value(), true);
    }

    // A release deletes only a row that this process holds; another
    // process's row (or the id of a lock whose insert was rolled back and
    // whose id was reused) is left alone.
    void unlockOfAnIdNotHeldTouchesNoRow()
    {
        const QString dir = makeDir(QStringLiteral("Foreign"));
        LockHelperProcess other;
        const QString theirs = other.call(cmd(QStringLiteral("install"), dir));
        QVERIFY2(theirs.startsWith(QLatin1String("ok ")), qPrintable(theirs));
        const QString tag =
            scalar(QStringLiteral("SELECT bid FROM lock WHERE id=:id"), {{QStringLiteral(":id"), rowIdOf(theirs)}})
                .toString();
        manager->unlock(LockManager::Lock(rowIdOf(theirs), LockManager::InstallLock, tag));
        manager->unlock(LockManager::Lock(rowIdOf(theirs), LockManager::UseLock, tag));
        QCOMPARE(rowsFor(dir), 1);
        QVERIFY(!manager->lockInstallLock(dir).value());
    }

    void purgeRemovesExpiredAndFarFutureRows_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("secondsFromNow");
        QTest::addColumn<bool>("purged");
        QTest::newRow("use lock expired") << int(LockManager::UseLock) << -5 << true;
        QTest::newRow("use lock valid") << int(LockManager::UseLock) << 50 << false;
        QTest::newRow("use lock beyond the window") << int(LockManager::UseLock) << 200 << true;
        QTest::newRow("install lock expired") << int(LockManager::InstallLock) << -5 << true;
        QTest::newRow("install lock valid") << int(LockManager::InstallLock) << 8 << false;
        QTest::newRow("install lock beyond the window") << int(LockManager::InstallLock) << 130 << true;
    }

    void purgeRemovesExpiredAndFarFutureRows()
    {
        QFETCH(int, type);
        QFETCH(int, secondsFromNow);
        QFETCH(bool, purged);
        const QString dir = makeDir(QStringLiteral("Purge"));
        const qint64 id = insertRow(dir, LockManager::LockType(type), secondsFromNow);
        QVERIFY(id > 0);

        if (type == LockManager::InstallLock) {
            const auto lock = manager->lockInstallLock(dir);
            QVERIFY2(lock.isOk(), qPrintable(lock.trace()));
            QCOMPARE(bool(lock.value()), purged);
        }
        const Result<bool> moved = manager->moveDir(dir, dir + QStringLiteral("-moved"));
        QVERIFY2(moved.isOk(), qPrintable(moved.trace()));
        QCOMPARE(moved.value(), purged);
        // A move that succeeded rolls its purge back; an install lock's purge stays.
        QVERIFY(manager->lockInstallLock(makeDir(QStringLiteral("Purger"))).isOk());
        QCOMPARE(rowsFor(dir), purged ? 0 : 1);
        execPlain(QStringLiteral("DELETE FROM lock WHERE id=%1").arg(id));
    }

    // A held lock whose valid_to was pushed beyond the window (a clock moved
    // back) is purged; its holder's refresh and release then find no row.
    void purgedHeldLockIsReleasedQuietly()
    {
        const QString dir = makeDir(QStringLiteral("Ahead"));
        LockHelperProcess holder;
        const QString answer = holder.call(cmd(QStringLiteral("use"), dir));
        QVERIFY2(answer.startsWith(QLatin1String("ok ")), qPrintable(answer));
        QVERIFY(execPlain(QStringLiteral("UPDATE lock SET valid_to='2999-01-01T00:00:00.000Z' WHERE id=%1")
                              .arg(rowIdOf(answer))));
        QVERIFY(manager->lockInstallLock(makeDir(QStringLiteral("Purger"))).isOk());
        QCOMPARE(rowsFor(dir), 0);
        QCOMPARE(manager->moveDir(dir, dir + QStringLiteral("-moved")).value(), true);
        QCOMPARE(holder.call(cmd(QStringLiteral("release"), slotOf(answer))), QStringLiteral("released"));
        QVERIFY(holder.quit());
        QVERIFY2(!holder.errorOutput().contains(QLatin1String("Could not")), qPrintable(holder.errorOutput()));
    }

    // SQLite hands the id of a purged newest row out again. A holder whose
    // row was purged while it lived (it stalled, or the clock was moved
    // back) must then leave the row alone that another process got under
    // the same id: no refresh that keeps it alive after its holder died, no
    // release that frees it.
    void reusedRowIdIsLeftToItsNewHolder()
    {
        const QString keptDir = makeDir(QStringLiteral("Kept"));
        const QString dir = makeDir(QStringLiteral("Reused"));
        LockHelperProcess former;
        LockHelperProcess next;
        const QString kept = former.call(cmd(QStringLiteral("install"), keptDir));
        QVERIFY2(kept.startsWith(QLatin1String("ok ")), qPrintable(kept));
        // The newest row, so that the next insert gets its id again.
        const QString purged = former.call(cmd(QStringLiteral("install"), dir));
        QVERIFY2(purged.startsWith(QLatin1String("ok ")), qPrintable(purged));
        // As a purge would, while its holder still lives.
        QVERIFY(execPlain(QStringLiteral("DELETE FROM lock WHERE id=%1").arg(rowIdOf(purged))));
        const QString taken = next.call(cmd(QStringLiteral("install"), dir));
        QVERIFY2(taken.startsWith(QLatin1String("ok ")), qPrintable(taken));
        QCOMPARE(rowIdOf(taken), rowIdOf(purged));

        // The new holder dies: its row has to expire.
        next.kill();
        const QDateTime takenValidTo = validToOf(rowIdOf(taken));
        const QDateTime keptValidTo = validToOf(rowIdOf(kept));
        // A refresh pass of the former holder moves its other lock forward.
        QElapsedTimer timer;
        timer.start();
        while (validToOf(rowIdOf(kept)) == keptValidTo) {
            QVERIFY2(timer.elapsed() < 20000, "the former holder never refreshed its other lock");
            QThread::msleep(100);
        }
        QCOMPARE(validToOf(rowIdOf(taken)), takenValidTo);

        QCOMPARE(former.call(cmd(QStringLiteral("release"), slotOf(purged))), QStringLiteral("released"));
        QCOMPARE(rowsFor(dir), 1);
        QVERIFY(former.quit());
        QCOMPARE(rowsFor(keptDir), 0);
        QVERIFY(execPlain(QStringLiteral("DELETE FROM lock WHERE id=%1").arg(rowIdOf(taken))));
    }

    // The install lock of a killed process stops blocking within its
    // validity, while a live holder's lock stays in force well past it.
    void killedHolderExpiresWhileLiveHolderIsRefreshed()
    {
        const QString liveDir = makeDir(QStringLiteral("Live"));
        const QString deadDir = makeDir(QStringLiteral("Dead"));
        const QString deadUseDir = makeDir(QStringLiteral("DeadUse"));
        LockHelperProcess live;
        LockHelperProcess dead;
        QElapsedTimer sinceLiveLock;
        sinceLiveLock.start();
        const QString liveAnswer = live.call(cmd(QStringLiteral("install"), liveDir));
        QVERIFY2(liveAnswer.startsWith(QLatin1String("ok ")), qPrintable(liveAnswer));
        const QDateTime liveValidTo = validToOf(rowIdOf(liveAnswer));
        QVERIFY(dead.call(cmd(QStringLiteral("install"), deadDir)).startsWith(QLatin1String("ok ")));
        QVERIFY(dead.call(cmd(QStringLiteral("use"), deadUseDir)).startsWith(QLatin1String("ok ")));

        QThread::msleep(1500);
        dead.kill();
        QElapsedTimer sinceKill;
        sinceKill.start();
        qint64 freedAfter = -1;
        // When the last attempt that found the lock still held began; a busy
        // machine may make each attempt slow, so the attempt's start counts.
        qint64 lastRefusedAt = -1;
        QSharedPointer<LockManager::Lock> taken;
        while (sinceLiveLock.elapsed() < 16000 || freedAfter < 0) {
            QVERIFY2(sinceKill.elapsed() < 120000, "the killed holder's install lock never expired");
            const auto liveTry = manager->lockInstallLock(liveDir);
            QVERIFY2(liveTry.isOk(), qPrintable(liveTry.trace()));
            QVERIFY2(!liveTry.value(), qPrintable(QStringLiteral("live lock lost after %1 ms; the holder logged:\n%2")
                                                      .arg(sinceLiveLock.elapsed())
                                                      .arg(live.errorOutput())));
            if (freedAfter < 0) {
                const qint64 attemptAt = sinceKill.elapsed();
                const auto deadTry = manager->lockInstallLock(deadDir);
                QVERIFY2(deadTry.isOk(), qPrintable(deadTry.trace()));
                if (deadTry.value()) {
                    freedAfter = sinceKill.elapsed();
                    taken = deadTry.value();
                } else {
                    lastRefusedAt = attemptAt;
                }
            }
            QThread::msleep(250);
        }
        // Taken or refreshed at most 5 seconds before the kill, valid for 10,
        // purged within a second after it expired.
        QVERIFY2(freedAfter >= 4000 && lastRefusedAt <= 12500,
                 qPrintable(QStringLiteral("freed %1 ms after the kill, still held at %2 ms")
                                .arg(freedAfter)
                                .arg(lastRefusedAt)));
        QVERIFY(validToOf(rowIdOf(liveAnswer)) > liveValidTo.addSecs(4));
        // The dead process's use lock is valid for a minute and still blocks.
        QCOMPARE(manager->moveDir(deadUseDir, deadUseDir + QStringLiteral("-moved")).value(), false);
        QVERIFY(live.quit());
        QVERIFY(!live.errorOutput().contains(QLatin1String("Could not")));
        execPlain(QStringLiteral("DELETE FROM lock WHERE path='%1'").arg(normalizePath(deadUseDir)));
    }

    // Another connection holds the whole file beyond the busy timeout: lock
    // calls wait, say so, and succeed once the file is free; so does the
    // first call of a process, which still has to open the file. A process
    // without locks does not even try to refresh meanwhile.
    void lockedDatabaseIsWaitedFor()
    {
        const QString dir = makeDir(QStringLiteral("Busy"));
        LockHelperProcess idle;
        LockHelperProcess holder;
        LockHelperProcess waiter;
        LockHelperProcess newcomer;
        const QString once = idle.call(cmd(QStringLiteral("use"), dir));
        QVERIFY2(once.startsWith(QLatin1String("ok ")), qPrintable(once));
        QCOMPARE(idle.call(cmd(QStringLiteral("release"), slotOf(once))), QStringLiteral("released"));
        const QString before = waiter.call(cmd(QStringLiteral("use"), dir));
        QCOMPARE(waiter.call(cmd(QStringLiteral("release"), slotOf(before))), QStringLiteral("released"));
        QVERIFY(holder.call(cmd(QStringLiteral("use"), dir)).startsWith(QLatin1String("ok ")));

        QSqlQuery exclusive(plainConnection());
        QVERIFY2(exclusive.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(exclusive.lastError().text()));
        auto release = qScopeGuard([&exclusive] { exclusive.exec(QStringLiteral("ROLLBACK")); });
        waiter.send(cmd(QStringLiteral("install"), dir));
        newcomer.send(cmd(QStringLiteral("use"), dir));
        // Each call, and the holder's next refresh pass, waits 5 s inside
        // SQLite before it says that it waits; none of them answers.
        QVERIFY2(waitForError(waiter, QLatin1String(kBusyWarning), kBusyDeadlineMs), qPrintable(waiter.errorOutput()));
        QVERIFY2(waitForError(newcomer, QLatin1String(kBusyWarning), kBusyDeadlineMs),
                 qPrintable(newcomer.errorOutput()));
        QVERIFY2(waitForError(holder, QLatin1String(kBusyWarning), kBusyDeadlineMs), qPrintable(holder.errorOutput()));
        QCOMPARE(waiter.reply(0), QString());
        QCOMPARE(newcomer.reply(0), QString());
        QVERIFY2(!idle.errorOutput().contains(QLatin1String("Lock database"))
                     && !idle.errorOutput().contains(QLatin1String("SQL")),
                 qPrintable(idle.errorOutput()));

        QVERIFY(exclusive.exec(QStringLiteral("COMMIT")));
        release.dismiss();
        QElapsedTimer timer;
        timer.start();
        const QString answer = waiter.reply();
        QVERIFY2(answer.startsWith(QLatin1String("ok ")), qPrintable(answer + waiter.errorOutput()));
        const QString newAnswer = newcomer.reply();
        QVERIFY2(newAnswer.startsWith(QLatin1String("ok ")), qPrintable(newAnswer + newcomer.errorOutput()));
        // They go on as soon as the file is free, not after a pause of their
        // own; the bound leaves room for a busy machine.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(rowsFor(dir), 3);
        QVERIFY(waiter.quit());
        QVERIFY(newcomer.quit());
        QVERIFY(holder.quit());
        QVERIFY(!holder.errorOutput().contains(QLatin1String("Could not")));
        QCOMPARE(rowsFor(dir), 0);
    }

    void fullDiskIsReturnedAsError()
    {
        // The helper's user data directory is a small file system of its own,
        // mounted in a private mount namespace that ends with the helper.
        const QString home = testenv::root() + QStringLiteral("/small-home");
        const QString dataDir = home + QStringLiteral("/.torvi/movanta2");
        QVERIFY(QDir().mkpath(dataDir));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        LockHelperProcess helper(environment,
                      {QStringLiteral("unshare"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                       QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$0\" || exit 77; exec \"$1\""), dataDir});
        const QString first = helper.call(cmd(QStringLiteral("use"), QStringLiteral("/products/one")));
        if (first.isEmpty() && helper.process().state() == QProcess::NotRunning)
            QSKIP("cannot mount a small file system in a private mount namespace here");
        QVERIFY2(first.startsWith(QLatin1String("ok ")), qPrintable(first));

        QCOMPARE(helper.call(QStringLiteral("fill")), QStringLiteral("filled"));
        const QString use = helper.call(cmd(QStringLiteral("use"), QStringLiteral("/products/Two")));
        QVERIFY2(use.startsWith(QStringLiteral("error %1|").arg(QString::fromUtf8(kDiskFullText))), qPrintable(use));
        QVERIFY2(use.contains(QLatin1String("Could not acquire use lock for \"/products/two\"")), qPrintable(use));
        const QString install = helper.call(cmd(QStringLiteral("install"), QStringLiteral("/products/three")));
        QVERIFY2(install.startsWith(QStringLiteral("error %1|").arg(QString::fromUtf8(kDiskFullText))),
                 qPrintable(install));
        QVERIFY2(install.contains(QLatin1String("Could not acquire install lock for \"/products/three\"")),
                 qPrintable(install));
        // The held lock's refresh fails too, and is only logged.
        QVERIFY2(waitForError(helper, QStringLiteral("Could not update lock"), 8000),
                 qPrintable(helper.errorOutput()));

        QCOMPARE(helper.call(QStringLiteral("unfill")), QStringLiteral("unfilled"));
        const QString again = helper.call(cmd(QStringLiteral("use"), QStringLiteral("/products/two")));
        QVERIFY2(again.startsWith(QLatin1String("ok ")), qPrintable(again));
        QVERIFY(helper.quit());
    }

    // A release whose row cannot be deleted (the disk is full) is not lost:
    // the refresh deletes the row once it can, long before it would lapse.
    void releaseThatFailedIsDoneLater()
    {
        const QString home = testenv::root() + QStringLiteral("/small-release-home");
        const QString dataDir = home + QStringLiteral("/.torvi/movanta2");
        QVERIFY(QDir().mkpath(dataDir));
        const QString dir = makeDir(QStringLiteral("Released"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        LockHelperProcess helper(environment,
                      {QStringLiteral("unshare"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                       QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$0\" || exit 77; exec \"$1\""), dataDir});
        const QString used = helper.call(cmd(QStringLiteral("use"), dir));
        if (used.isEmpty() && helper.process().state() == QProcess::NotRunning)
            QSKIP("cannot mount a small file system in a private mount namespace here");
        QVERIFY2(used.startsWith(QLatin1String("ok ")), qPrintable(used));

        QCOMPARE(helper.call(QStringLiteral("fill")), QStringLiteral("filled"));
        QCOMPARE(helper.call(cmd(QStringLiteral("release"), slotOf(used))), QStringLiteral("released"));
        QVERIFY2(helper.errorOutput().contains(QStringLiteral("Could not release lock \"%1\"").arg(rowIdOf(used))),
                 qPrintable(helper.errorOutput()));
        const QString moved = dir + QStringLiteral(".moved");
        QCOMPARE(helper.call(QStringLiteral("unfill")), QStringLiteral("unfilled"));

        // Well before the row would lapse, a refresh pass has deleted it.
        QString answer;
        const bool answered = QTest::qWaitFor(
            [&] { return (answer = helper.call(cmd(QStringLiteral("move"), dir, moved))) != "false"; },
            (LockManager::kUseLockValiditySeconds - 10) * 1000);
        QVERIFY2(answered && answer == QLatin1String("true"),
                 qPrintable(QStringLiteral("%1 the move answered \"%2\" (\"false\": the released lock still holds "
                                           "the directory); the helper logged:\n")
                                .arg(answered ? QStringLiteral("At last") : QStringLiteral("Until the wait ended,"),
                                     answer)
                            + helper.errorOutput()));
        QVERIFY(QFileInfo(moved).isDir());
        QVERIFY(helper.quit());
    }

    void unusableDatabaseFileIsReturnedAsError_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("context");
        QTest::newRow("data directory is a file") << QStringLiteral("dir-is-file")
                                                  << QStringLiteral("Could not open lock database");
    }

    void unusableDatabaseFileIsReturnedAsError()
    {
        QFETCH(QString, damage);
        QFETCH(QString, context);
        static int number = 0;
        const QString home = testenv::root() + QStringLiteral("/damaged-home-%1").arg(++number);
        const QString dataDir = home + QStringLiteral("/.torvi/movanta2");
        QVERIFY(QDir().mkpath(QFileInfo(dataDir).absolutePath()));
        if (damage == QLatin1String("garbage"))
            QVERIFY(QDir().mkpath(dataDir));
        QFile blocker(damage == QLatin1String("garbage") ? dataDir + QStringLiteral("/lock.sqlite") : dataDir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write(QByteArray(4096, 'x'));
        blocker.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        LockHelperProcess helper(environment);
        const QString use = helper.call(cmd(QStringLiteral("use"), QStringLiteral("/products/a")));
        QVERIFY2(use.startsWith(QLatin1String("error ")), qPrintable(use));
        QVERIFY2(use.contains(QLatin1String("Could not acquire use lock for \"/products/a\"")), qPrintable(use));
        QVERIFY2(use.contains(context), qPrintable(use));
        const QString move = helper.call(cmd(QStringLiteral("move"), home, home + QStringLiteral("-moved")));
        QVERIFY2(move.startsWith(QLatin1String("error ")), qPrintable(move));
        QVERIFY2(move.contains(QStringLiteral("Could not move directory \"%1\"").arg(home.toLower())),
                 qPrintable(move));
        QVERIFY(QFileInfo::exists(home));

        // Once the cause is gone, the next call opens and creates anew.
        QVERIFY(blocker.remove());
        QVERIFY(QDir().mkpath(dataDir));
        const QString again = helper.call(cmd(QStringLiteral("install"), QStringLiteral("/products/a")));
        QVERIFY2(again.startsWith(QLatin1String("ok ")), qPrintable(again));
        QVERIFY(helper.quit());
    }

    // A lock file that SQLite cannot use, when it opens or at any later
    // statement, is kept aside and made a new database in place, by the
    // first of the processes that find it so; the others take their locks
    // in the new one.
    void damagedFileIsKeptAsideAndReset_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("processes");
        QByteArray random(8192, '\0');
        for (char& byte : random)
            byte = char(QRandomGenerator::global()->bounded(256));
        const QByteArray text("Toto nie je databáza.\nJust a text file.\n");
        QTest::newRow("random bytes") << random << 1;
        QTest::newRow("text file") << text << 1;
        QTest::newRow("truncated database") << truncatedLockDatabase() << 1;
        QTest::newRow("random bytes, four processes at once") << random << 4;
        QTest::newRow("truncated database, four processes at once") << truncatedLockDatabase() << 4;
        const QByteArray secondPage = damagedSecondPage();
        QVERIFY(!secondPage.isEmpty());
        QTest::newRow("damaged second page") << secondPage << 1;
        QTest::newRow("damaged second page, four processes at once") << secondPage << 4;
        const QByteArray unsupported = unsupportedSchemaFormat();
        QVERIFY(!unsupported.isEmpty());
        QTest::newRow("unsupported schema format") << unsupported << 1;
        QTest::newRow("unsupported schema format, four processes at once") << unsupported << 4;
        // Headers that name pages SQLite cannot use, or that allow no
        // writes: the file made anew has a header of SQLite's own.
        QByteArray header(23, '\0');
        std::memcpy(header.data(), "SQLite format 3", 16);
        header[16] = char(2); // pages of 512 bytes ...
        header[20] = char(255); // ... of which 255 are reserved
        QTest::newRow("header only: 512-byte pages, 255 bytes reserved") << header << 1;
        QTest::newRow("header only: 512-byte pages, 255 bytes reserved, four processes at once") << header << 4;
        QTest::newRow("512-byte pages, 33 bytes reserved") << withHeader({{20, 33}}, 512) << 1;
        QTest::newRow("pages of 4096 bytes named 512") << withHeader({{16, 2}, {17, 0}}) << 1;
        QTest::newRow("page size not a power of two") << withHeader({{16, 3}, {17, 0}}) << 1;
        QTest::newRow("255 bytes reserved") << withHeader({{20, 255}}) << 1;
        QTest::newRow("write version 3") << withHeader({{18, 3}}) << 1;
        QTest::newRow("write version 255, four processes at once") << withHeader({{18, 255}}) << 4;
        QTest::newRow("read version 3") << withHeader({{19, 3}}) << 1;
        QTest::newRow("payload fraction 65") << withHeader({{21, 65}}) << 1;
        // Fields that SQLite finds wrong only when a write commits.
        QTest::newRow("incremental vacuum named") << withHeader({{55, 1}}) << 1;
        QTest::newRow("incremental vacuum named, four processes at once") << withHeader({{55, 1}}) << 4;
        QTest::newRow("auto-vacuum fields") << withHeader({{52, 1}, {53, 1}, {54, 1}, {55, 1}}) << 1;
        QTest::newRow("a table named lock that is not ours")
            << madeDatabase({QStringLiteral("CREATE TABLE lock (name TEXT)"),
                             QStringLiteral("INSERT INTO lock VALUES ('someone else''s')")})
            << 1;
    }

    void damagedFileIsKeptAsideAndReset()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, processes);
        const QString home = freshHome(QStringLiteral("damaged-lock-home"));
        const QString dataDir = dataDirOf(home);
        const QString file = dataDir + QStringLiteral("/lock.sqlite");
        QVERIFY(testenv::writeFile(file, content));

        // While the test holds the repair's lock file, every process finds
        // the file damaged and waits to repair it; then they go one by one.
        QLockFile gate(file + QStringLiteral("-repair.lock"));
        if (processes > 1)
            QVERIFY(gate.tryLock(0));
        std::vector<std::unique_ptr<LockHelperProcess>> helpers;
        for (int i = 0; i < processes; ++i)
            helpers.push_back(std::make_unique<LockHelperProcess>(environmentWithHome(home)));
        for (int i = 0; i < processes; ++i)
            helpers[i]->send(cmd(QStringLiteral("use"), QStringLiteral("/products/%1").arg(i)));
        if (processes > 1) {
            QThread::msleep(2000);
            QVERIFY(testenv::readBytes(file) == content);
            gate.unlock();
        }
        QStringList heldSlots;
        for (auto& helper : helpers) {
            const QString answer = helper->reply();
            QVERIFY2(answer.startsWith(QLatin1String("ok ")), qPrintable(answer + helper->errorOutput()));
            heldSlots << slotOf(answer);
        }

        // Kept once, whole, under a name with the time.
        const QStringList aside = asideFiles(dataDir);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^lock\\.sqlite\\.damaged-\\d{8}-\\d{6}$"))
                     .match(aside.first())
                     .hasMatch(),
                 qPrintable(aside.first()));
        QCOMPARE(testenv::readBytes(dataDir + QLatin1Char('/') + aside.first()), content);
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-repair.lock")));
        // Every process's lock is in the one repaired file (beside the
        // expired rows that the repair could still read).
        QCOMPARE(valueIn(dataDir, QStringLiteral("SELECT COUNT(*) FROM lock WHERE datetime(valid_to) > "
                                                 "datetime('now')")),
                 QString::number(processes));

        // Logged once, with both paths.
        QStringList logged;
        for (auto& helper : helpers)
            logged << helper->errorOutput().split(QLatin1Char('\n')).filter(QStringLiteral("is not a usable database"));
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(QStringLiteral("\"%1\"").arg(file))
                     && logged.first().contains(QStringLiteral("\"%1/%2\"").arg(dataDir, aside.first())),
                 qPrintable(logged.first()));

        // The repaired file works for every kind of call.
        const QString install = helpers.front()->call(cmd(QStringLiteral("install"), QStringLiteral("/products/x")));
        QVERIFY2(install.startsWith(QLatin1String("ok ")), qPrintable(install));
        QCOMPARE(helpers.back()->call(cmd(QStringLiteral("install"), QStringLiteral("/products/x"))),
                 QStringLiteral("null"));
        QCOMPARE(helpers.front()->call(cmd(QStringLiteral("release"), slotOf(install))), QStringLiteral("released"));
        for (int i = 0; i < processes; ++i)
            QCOMPARE(helpers[i]->call(cmd(QStringLiteral("release"), heldSlots[i])), QStringLiteral("released"));
        for (auto& helper : helpers)
            QVERIFY(helper->quit());
        QCOMPARE(rowsIn(dataDir), 0);
        QCOMPARE(asideFiles(dataDir).size(), 1);

        // A header of SQLite's own: pages that it reads whole, none of
        // their bytes reserved, versions that let every reader write.
        const QByteArray repaired = testenv::readBytes(file);
        QVERIFY2(repaired.size() >= 100 && repaired.startsWith(QByteArray("SQLite format 3", 16)),
                 repaired.left(100).toHex().constData());
        const int pageSize = (quint8(repaired.at(16)) << 8 | quint8(repaired.at(17))) == 1
            ? 65536
            : quint8(repaired.at(16)) << 8 | quint8(repaired.at(17));
        QVERIFY2(pageSize >= 512 && (pageSize & (pageSize - 1)) == 0 && repaired.at(20) == 0
                     && quint8(repaired.at(18)) <= 2 && quint8(repaired.at(19)) <= 2,
                 repaired.left(32).toHex(' ').constData());
        QCOMPARE(valueIn(dataDir, QStringLiteral("PRAGMA quick_check")), QStringLiteral("ok"));

        // A later process finds it sound: nothing more is kept aside.
        LockHelperProcess later(environmentWithHome(home));
        const QString again = later.call(cmd(QStringLiteral("use"), QStringLiteral("/products/later")));
        QVERIFY2(again.startsWith(QLatin1String("ok ")), qPrintable(again + later.errorOutput()));
        QVERIFY(later.quit());
        QCOMPARE(asideFiles(dataDir).size(), 1);
    }

    // The refresh thread opened the damaged file when the process began;
    // once the file is repaired, the locks taken in it are refreshed.
    void locksInTheRepairedFileAreRefreshed()
    {
        const QString home = freshHome(QStringLiteral("refreshed-home"));
        QVERIFY(testenv::writeFile(dataDirOf(home) + QStringLiteral("/lock.sqlite"), QByteArray(4096, 'x')));
        LockHelperProcess holder(environmentWithHome(home));
        LockHelperProcess other(environmentWithHome(home));
        // Both refresh threads have opened the damaged file by now.
        QThread::msleep(1000);

        QElapsedTimer sinceTaken;
        sinceTaken.start();
        const QString taken = holder.call(cmd(QStringLiteral("install"), QStringLiteral("/products/a")));
        QVERIFY2(taken.startsWith(QLatin1String("ok ")), qPrintable(taken + holder.errorOutput()));
        QCOMPARE(asideFiles(dataDirOf(home)).size(), 1);
        const QString used = other.call(cmd(QStringLiteral("use"), QStringLiteral("/products/b")));
        QVERIFY2(used.startsWith(QLatin1String("ok ")), qPrintable(used + other.errorOutput()));
        // Unrefreshed, the install lock is purged within a second after it expires.
        while (sinceTaken.elapsed() < (LockManager::kInstallLockValiditySeconds + 2) * 1000) {
            QCOMPARE(other.call(cmd(QStringLiteral("install"), QStringLiteral("/products/a"))),
                     QStringLiteral("null"));
            QThread::msleep(1000);
        }
        QVERIFY2(!holder.errorOutput().contains(QLatin1String("Could not update lock")),
                 qPrintable(holder.errorOutput()));
        QVERIFY2(!other.errorOutput().contains(QLatin1String("Could not update lock")),
                 qPrintable(other.errorOutput()));
        QCOMPARE(asideFiles(dataDirOf(home)).size(), 1);
        QVERIFY(holder.quit());
        QVERIFY(other.quit());
    }

    // A process that used the lock file before another process repaired it
    // takes its next locks in the repaired file, where the others see them,
    // and refreshes them there.
    void processThatUsedTheFileFollowsItsRepair()
    {
        const QString home = freshHome(QStringLiteral("followed-home"));
        const QString dataDir = dataDirOf(home);
        const QString file = dataDir + QStringLiteral("/lock.sqlite");
        LockHelperProcess early(environmentWithHome(home));
        const QString first = early.call(cmd(QStringLiteral("install"), QStringLiteral("/products/a")));
        QVERIFY2(first.startsWith(QLatin1String("ok ")), qPrintable(first + early.errorOutput()));
        QCOMPARE(early.call(cmd(QStringLiteral("release"), slotOf(first))), QStringLiteral("released"));

        // The lock table's page is damaged in place.
        const QByteArray content = testenv::withDamagedPage(testenv::readBytes(file), 2, 4096);
        QVERIFY2(!content.isEmpty(), "the lock file has no second page");
        QVERIFY(testenv::writeFile(file, content));
        LockHelperProcess repairer(environmentWithHome(home));
        const QString used = repairer.call(cmd(QStringLiteral("use"), QStringLiteral("/products/b")));
        QVERIFY2(used.startsWith(QLatin1String("ok ")), qPrintable(used + repairer.errorOutput()));
        QCOMPARE(asideFiles(dataDir).size(), 1);

        const QString taken = early.call(cmd(QStringLiteral("install"), QStringLiteral("/products/c")));
        QVERIFY2(taken.startsWith(QLatin1String("ok ")), qPrintable(taken + early.errorOutput()));
        QCOMPARE(rowsIn(dataDir), 2);
        QCOMPARE(repairer.call(cmd(QStringLiteral("install"), QStringLiteral("/products/c"))), QStringLiteral("null"));
        // A refresh pass moves the lock's expiry forward in the repaired file.
        const QString expiry = QStringLiteral("SELECT valid_to FROM lock WHERE path = '/products/c'");
        const QString takenUntil = valueIn(dataDir, expiry);
        QVERIFY(!takenUntil.isEmpty());
        QElapsedTimer timer;
        timer.start();
        while (valueIn(dataDir, expiry) == takenUntil) {
            QVERIFY2(timer.elapsed() < 60000, qPrintable(QStringLiteral("never refreshed; the holder logged:\n")
                                                             + early.errorOutput()));
            QThread::msleep(200);
        }
        QVERIFY(early.quit());
        QVERIFY(repairer.quit());
        QCOMPARE(asideFiles(dataDir).size(), 1);
        QVERIFY2(!early.errorOutput().contains(QLatin1String("Could not")), qPrintable(early.errorOutput()));
    }

    // A repair that lost an install lock's row lets another process take
    // that lock. The first holder's refresh notices the loss, and before it
    // relies on the lock again (confirm, as the store does before a rename
    // or a removal) it waits until the other has released it: the two
    // installations never overlap.
    void lostInstallLockIsTakenAgainBeforeItIsReliedOn()
    {
        const QString home = freshHome(QStringLiteral("lost-install-home"));
        const QString dataDir = dataDirOf(home);
        const QString path = QStringLiteral("/products/a");
        LockHelperProcess first(environmentWithHome(home));
        const QString held = first.call(cmd(QStringLiteral("install"), path));
        QVERIFY2(held.startsWith(QLatin1String("ok ")), qPrintable(held + first.errorOutput()));

        QVERIFY(damageLockTable(dataDir));
        LockHelperProcess second(environmentWithHome(home));
        const QString taken = second.call(cmd(QStringLiteral("install"), path));
        QVERIFY2(taken.startsWith(QLatin1String("ok ")), qPrintable(taken + second.errorOutput()));
        QCOMPARE(asideFiles(dataDir).size(), 1);

        QVERIFY2(waitForError(first, QStringLiteral("The install lock on \"%1\" was lost").arg(path), 120000),
                 qPrintable(first.errorOutput()));
        first.send(cmd(QStringLiteral("confirm"), slotOf(held)));
        QVERIFY2(waitForError(first, QStringLiteral("another process holds it now; waiting"), 120000),
                 qPrintable(first.errorOutput()));
        // It keeps waiting while the other holds the lock: after a refresh
        // pass of the other's (its row renewed), the confirm has not
        // answered and no second row is there.
        const QString renewed = QStringLiteral("SELECT valid_to FROM lock WHERE id = %1").arg(rowIdOf(taken));
        const QString heldUntil = valueIn(dataDir, renewed);
        QVERIFY(!heldUntil.isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(valueIn(dataDir, renewed) != heldUntil,
                                  qPrintable(QStringLiteral("the holder's lock was not renewed; it logged:\n")
                                             + second.errorOutput()),
                                  120000);
        first.process().waitForReadyRead(0);
        QVERIFY2(!first.process().canReadLine(), qPrintable(QString::fromUtf8(first.process().peek(200))));
        QCOMPARE(valueIn(dataDir, QStringLiteral("SELECT COUNT(*) FROM lock WHERE type = 1")), QStringLiteral("1"));

        QCOMPARE(second.call(cmd(QStringLiteral("release"), slotOf(taken))), QStringLiteral("released"));
        QCOMPARE(first.reply(), QStringLiteral("confirmed"));
        QCOMPARE(valueIn(dataDir, QStringLiteral("SELECT COUNT(*) FROM lock WHERE type = 1")), QStringLiteral("1"));
        QCOMPARE(second.call(cmd(QStringLiteral("install"), path)), QStringLiteral("null"));
        // The lock taken again is the same handle: its release frees the path.
        QCOMPARE(first.call(cmd(QStringLiteral("release"), slotOf(held))), QStringLiteral("released"));
        QCOMPARE(rowsIn(dataDir), 0);
        const QString after = second.call(cmd(QStringLiteral("install"), path));
        QVERIFY2(after.startsWith(QLatin1String("ok ")), qPrintable(after));
        QVERIFY(first.quit());
        QVERIFY(second.quit());
    }

    // A lock whose row a repair lost is taken again by its holder's refresh
    // at once, as long as nobody else holds an install lock on the path: the
    // directory in use is not moved, and no other installer gets in.
    void lostLockIsTakenAgainByTheRefresh_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("use lock") << int(LockManager::UseLock);
        QTest::newRow("install lock") << int(LockManager::InstallLock);
    }

    void lostLockIsTakenAgainByTheRefresh()
    {
        QFETCH(int, type);
        const QString home = freshHome(QStringLiteral("lost-lock-home"));
        const QString dataDir = dataDirOf(home);
        const QString dir = makeDir(QStringLiteral("InUse"));
        LockHelperProcess holder(environmentWithHome(home));
        const QString held =
            holder.call(cmd(type == LockManager::UseLock ? QStringLiteral("use") : QStringLiteral("install"), dir));
        QVERIFY2(held.startsWith(QLatin1String("ok ")), qPrintable(held + holder.errorOutput()));

        QVERIFY(damageLockTable(dataDir));
        LockHelperProcess repairer(environmentWithHome(home));
        const QString taken = repairer.call(cmd(QStringLiteral("install"), QStringLiteral("/products/z")));
        QVERIFY2(taken.startsWith(QLatin1String("ok ")), qPrintable(taken + repairer.errorOutput()));
        QCOMPARE(asideFiles(dataDir).size(), 1);

        const QString count = QStringLiteral("SELECT COUNT(*) FROM lock WHERE type = %1").arg(type);
        QTRY_VERIFY2_WITH_TIMEOUT(
            valueIn(dataDir, count) == QLatin1String(type == LockManager::UseLock ? "1" : "2"),
            qPrintable(QStringLiteral("the lock was not taken again; the holder logged:\n") + holder.errorOutput()),
            120000);
        QCOMPARE(valueIn(dataDir, QStringLiteral("SELECT COUNT(*) FROM lock WHERE bid IS NOT NULL AND path = '%1'")
                                      .arg(normalizePath(dir))),
                 QStringLiteral("1"));
        QCOMPARE(repairer.call(cmd(QStringLiteral("move"), dir, dir + QStringLiteral(".moved"))),
                 QStringLiteral("false"));
        QVERIFY(QFileInfo(dir).isDir());
        if (type == LockManager::InstallLock)
            QCOMPARE(repairer.call(cmd(QStringLiteral("install"), dir)), QStringLiteral("null"));
        QVERIFY(holder.quit());
        QVERIFY(repairer.quit());
    }

    // A lock file or folder that cannot be written is named to the user; a
    // damaged file whose copy cannot be kept stays as it is.
    void unwritableFileOrFolderIsNamed_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("folderNamed");
        QTest::newRow("read-only folder, no file") << QStringLiteral("folder") << true;
        QTest::newRow("read-only folder, sound file") << QStringLiteral("folder+sound") << true;
        QTest::newRow("read-only folder, damaged file") << QStringLiteral("folder+damaged") << true;
        QTest::newRow("read-only file") << QStringLiteral("file") << false;
    }

    void unwritableFileOrFolderIsNamed()
    {
        QFETCH(QString, setup);
        QFETCH(bool, folderNamed);
        if (geteuid() == 0)
            QSKIP("root writes to read-only files and folders; run as a normal user (/work/as-user.sh)");
        const QString home = freshHome(QStringLiteral("read-only-home"));
        const QString dataDir = dataDirOf(home);
        const QString file = dataDir + QStringLiteral("/lock.sqlite");
        const QByteArray damaged(4096, 'x');
        if (setup.endsWith(QLatin1String("sound")) || setup == QLatin1String("file")) {
            LockHelperProcess maker(environmentWithHome(home));
            const QString made = maker.call(cmd(QStringLiteral("use"), QStringLiteral("/products/a")));
            QVERIFY2(made.startsWith(QLatin1String("ok ")), qPrintable(made));
            QVERIFY(maker.quit());
        } else if (setup.endsWith(QLatin1String("damaged"))) {
            QVERIFY(testenv::writeFile(file, damaged));
        }
        const QFileDevice::Permissions readOnly =
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
        const QFileDevice::Permissions writable = readOnly | QFileDevice::WriteOwner;
        const QString target = folderNamed ? dataDir : file;
        QVERIFY(QFile::setPermissions(target, folderNamed ? readOnly
                                                          : (QFileDevice::ReadOwner | QFileDevice::ReadGroup)));
        auto restore = qScopeGuard([&] {
            QFile::setPermissions(dataDir, writable);
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        });

        const QString expected = folderNamed ? QStringLiteral("Do adresára \"%1\" sa nedá zapisovať.").arg(dataDir)
                                             : QStringLiteral("Do súboru \"%1\" sa nedá zapisovať.").arg(file);
        LockHelperProcess helper(environmentWithHome(home));
        const QString use = helper.call(cmd(QStringLiteral("use"), QStringLiteral("/products/b")));
        QVERIFY2(use.startsWith(QStringLiteral("error %1|").arg(expected)), qPrintable(use));
        const QString install = helper.call(cmd(QStringLiteral("install"), QStringLiteral("/products/b")));
        QVERIFY2(install.startsWith(QStringLiteral("error %1|").arg(expected)), qPrintable(install));
        if (setup.endsWith(QLatin1String("damaged")))
            QCOMPARE(testenv::readBytes(file), damaged);
        QVERIFY(asideFiles(dataDir).isEmpty());

        // Once it can be written, the next process takes its locks.
        restore.dismiss();
        QVERIFY(QFile::setPermissions(dataDir, writable));
        if (QFileInfo::exists(file))
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(helper.quit());
        LockHelperProcess later(environmentWithHome(home));
        const QString again = later.call(cmd(QStringLiteral("use"), QStringLiteral("/products/b")));
        QVERIFY2(again.startsWith(QLatin1String("ok ")), qPrintable(again));
        QCOMPARE(asideFiles(dataDir).size(), setup.endsWith(QLatin1String("damaged")) ? 1 : 0);
        QVERIFY(later.quit());
    }

    // A process that found the lock database unusable at first (here a
    // folder stands in its place) refreshes its locks once the file can be
    // opened: a lock taken then is held past its validity.
    void refreshBeginsOnceTheDatabaseOpens()
    {
        const QString home = testenv::root() + QStringLiteral("/late-home");
        const QString blocker = home + QStringLiteral("/.torvi/movanta2/lock.sqlite");
        QVERIFY(QDir().mkpath(blocker));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        LockHelperProcess holder(environment);
        LockHelperProcess other(environment);

        const QString first = holder.call(cmd(QStringLiteral("use"), QStringLiteral("/products/a")));
        QVERIFY2(first.startsWith(QLatin1String("error ")) && first.contains(QLatin1String("Could not open lock database")),
                 qPrintable(first));
        QVERIFY(QDir().rmdir(blocker));

        QElapsedTimer sinceTaken;
        sinceTaken.start();
        const QString taken = holder.call(cmd(QStringLiteral("install"), QStringLiteral("/products/a")));
        QVERIFY2(taken.startsWith(QLatin1String("ok ")), qPrintable(taken));
        // Unrefreshed, the row is purged within a second after it expires.
        while (sinceTaken.elapsed() < (LockManager::kInstallLockValiditySeconds + 2) * 1000) {
            QCOMPARE(other.call(cmd(QStringLiteral("install"), QStringLiteral("/products/a"))),
                     QStringLiteral("null"));
            QThread::msleep(1000);
        }
        QVERIFY(holder.quit());
        const QString after = other.call(cmd(QStringLiteral("install"), QStringLiteral("/products/a")));
        QVERIFY2(after.startsWith(QLatin1String("ok ")), qPrintable(after));
        QVERIFY(other.quit());
    }

    // Several processes take and drop use locks on one directory while this
    // process keeps trying to move it away: a directory that existed when a
    // use lock was taken is never gone while the lock is held.
    void moveDirNeverTakesADirectoryInUse()
    {
        const QString dir = makeDir(QStringLiteral("Contended"));
        const QString away = dir + QStringLiteral("-away");
        constexpr int kHelpers = 4;
        constexpr int kRounds = 120;
        std::vector<std::unique_ptr<LockHelperProcess>> helpers;
        for (int i = 0; i < kHelpers; ++i) {
            helpers.push_back(std::make_unique<LockHelperProcess>());
            helpers.back()->send(cmd(QStringLiteral("stress-use"), dir, QString::number(kRounds)));
        }

        int refused = 0;
        int moved = 0;
        QStringList answers;
        // Every round of every helper commits twice to the lock file, and
        // each commit waits for the disk: on a machine busy with other
        // builds that takes many times as long as on an idle one. The
        // deadline stays inside the test function's own time limit.
        constexpr int kFinishDeadlineMs = 240000;
        QElapsedTimer timer;
        timer.start();
        while (answers.size() < kHelpers) {
            QVERIFY2(timer.elapsed() < kFinishDeadlineMs,
                     qPrintable(QStringLiteral("%1 of %2 helpers finished within %3 s (moveDir refused %4 times, "
                                               "moved %5 times); answers: %6")
                                    .arg(answers.size())
                                    .arg(kHelpers)
                                    .arg(kFinishDeadlineMs / 1000)
                                    .arg(refused)
                                    .arg(moved)
                                    .arg(answers.join(QStringLiteral(", ")))));
            const Result<bool> result = manager->moveDir(dir, away);
            QVERIFY2(result.isOk(), qPrintable(result.trace()));
            if (result.value() && QFileInfo::exists(away)) {
                ++moved;
                const Result<bool> back = manager->moveDir(away, dir);
                QVERIFY2(back.isOk() && back.value(), qPrintable(back.trace()));
            } else if (!result.value()) {
                ++refused;
            }
            for (auto& helper : helpers) {
                if (helper && helper->process().canReadLine()) {
                    answers << helper->reply(0);
                    QVERIFY(helper->quit());
                    helper.reset();
                }
                if (helper)
                    helper->process().waitForReadyRead(1);
            }
        }
        for (const QString& answer : answers)
            QCOMPARE(answer, QStringLiteral("done %1 0 0").arg(kRounds));
        QVERIFY2(refused > 0, "moveDir never met a lock");
        qInfo("moveDir refused %d times and moved %d times", refused, moved);
        QCOMPARE(rowsFor(dir), 0);
        QCOMPARE(manager->moveDir(dir, away).value(), true);
        QVERIFY(QFileInfo::exists(away));
    }

    // A release while the refresh waits for the file: the refresh renews
    // only what is still held, and never brings the released row back.
    // Each round holds the file until the refresh pass says that it waits,
    // then releases the lock on a thread of its own and lets the file go.
    void lockReleasedWhileTheRefreshWaitsStaysReleased()
    {
        const QString dir = makeDir(QStringLiteral("ReleasedDuringRefresh"));
        const auto kept = manager->lockUseLock(makeDir(QStringLiteral("KeptDuringRefresh")));
        QVERIFY2(kept.isOk() && kept.value(), qPrintable(kept.trace()));
        const qint64 keptId = kept.value()->getId();
        constexpr int kRounds = 3;
        for (int round = 0; round < kRounds; ++round) {
            auto lock = manager->lockUseLock(dir);
            QVERIFY2(lock.isOk() && lock.value(), qPrintable(lock.trace()));
            QCOMPARE(rowsFor(dir), 1);
            const QDateTime keptUntil = validToOf(keptId);

            WarningCatcher catcher;
            QSqlQuery exclusive(plainConnection());
            QVERIFY2(exclusive.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(exclusive.lastError().text()));
            auto end = qScopeGuard([&exclusive] { exclusive.exec(QStringLiteral("ROLLBACK")); });
            // Nothing else of this process uses the file now: the warning
            // is the refresh pass's, which waits.
            QTRY_VERIFY_WITH_TIMEOUT(!catcher.containing(QLatin1String(kBusyWarning)).isEmpty(), kBusyDeadlineMs);
            std::unique_ptr<QThread> releaser(QThread::create([&lock] { lock = {}; }));
            releaser->start();
            QVERIFY(exclusive.exec(QStringLiteral("ROLLBACK")));
            end.dismiss();
            QVERIFY2(releaser->wait(QDeadlineTimer(kBusyDeadlineMs)), "the release did not end");
            // The pass that waited has renewed the kept lock by now.
            QTRY_VERIFY_WITH_TIMEOUT(validToOf(keptId) > keptUntil, kBusyDeadlineMs);
            QVERIFY2(rowsFor(dir) == 0,
                     qPrintable(QStringLiteral("round %1: the released lock's row is back; logged:\n%2")
                                    .arg(round)
                                    .arg(catcher.warnings().join(QLatin1Char('\n')))));
        }
    }

    // Several processes compete for one install lock: only its holder may
    // own the marker file, so an overlap shows as a failed exclusive create.
    void installLockExcludesUnderContention()
    {
        const QString dir = makeDir(QStringLiteral("Installers"));
        constexpr int kHelpers = 4;
        constexpr int kRounds = 30;
        std::vector<std::unique_ptr<LockHelperProcess>> helpers;
        for (int i = 0; i < kHelpers; ++i) {
            helpers.push_back(std::make_unique<LockHelperProcess>());
            helpers.back()->send(cmd(QStringLiteral("stress-install"), dir, QString::number(kRounds)));
        }
        for (auto& helper : helpers)
            QCOMPARE(helper->reply(120000), QStringLiteral("done %1 0 0").arg(kRounds));
        for (auto& helper : helpers)
            QVERIFY(helper->quit());
        QCOMPARE(rowsFor(dir), 0);
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/owner")));
    }
};

MOVANTA_TEST_MAIN_CORE(TestLockManager)
#include "tst_lockmanager.moc"
