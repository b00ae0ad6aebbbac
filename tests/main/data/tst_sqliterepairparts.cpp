#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <unistd.h>

#include "data/sqliterawfile.h"
#include "data/sqliterepairlock.h"
#include "data/sqliterepairmessages.h"
#include "testenvironment.h"

namespace {

QString helperPath()
{
    return testenv::binDir() + QStringLiteral("/database_helper");
}

// Runs `statements` on a connection of the test's own to the file at
// `path`; the first failure's text, empty when all went through.
QString runOn(const QString& path, const QStringList& statements)
{
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("parts"));
        db.setDatabaseName(path);
        if (!db.open())
            failure = db.lastError().text();
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            if (failure.isEmpty() && !query.exec(statement))
                failure = statement + QStringLiteral(": ") + query.lastError().text();
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("parts"));
    return failure;
}

// The settings of the database file at `path` that do not hold their
// first value ("v<n>"), as a line; what went wrong when they cannot be read.
QString changedSettingsIn(const QString& path)
{
    QString found;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("changed"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery query(db);
        if (!db.open()) {
            found = QStringLiteral("cannot open: ") + db.lastError().text();
        } else if (!query.exec(QStringLiteral("SELECT COUNT(*), SUM(value <> 'v' || key) FROM settings"))
                   || !query.next()) {
            found = QStringLiteral("cannot read: ") + query.lastError().text();
        } else {
            found = QStringLiteral("rows=%1 changed=%2").arg(query.value(0).toString(), query.value(1).toString());
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("changed"));
    return found;
}

// A process of its own that holds the repair lock of `databasePath` until
// it is ended, marking it as at work within every `quietMs`.
std::unique_ptr<QProcess> startHolder(const QString& databasePath, int quietMs = SqliteRepairLock::kQuietMs)
{
    auto holder = std::make_unique<QProcess>();
    holder->start(helperPath(), {QStringLiteral("--hold-repair-lock"), databasePath, QString::number(quietMs)});
    QDeadlineTimer deadline(60000);
    while (!holder->canReadLine() && holder->state() != QProcess::NotRunning && !deadline.hasExpired())
        holder->waitForReadyRead(1000);
    return holder;
}

} // namespace

class TestSqliteRepairParts : public QObject
{
    Q_OBJECT

private slots:
    void hotJournalIsPlayedBackBeforeTheLock();
    void repairLockNamingOthersIsTaken_data();
    void repairLockNamingOthersIsTaken();
    void repairLockOfAKilledHolderIsTakenAtOnce();
    void workingHolderIsWaitedFor();
    void stoppedHolderIsGivenUpOn();
    void unwritableFolderIsNamedWithAdvice();
};

// A writer killed in the middle of a transaction leaves the file half
// written and its journal beside it: the raw file's exclusive lock plays the
// journal back first, so what it reads (and what a repair writes) is the
// last committed content, and no journal is left to be played over it.
void TestSqliteRepairParts::hotJournalIsPlayedBackBeforeTheLock()
{
    const QString path = testenv::root() + QStringLiteral("/hot-journal.sqlite");
    QFile::remove(path);
    QVERIFY2(runOn(path, {QStringLiteral("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)"),
                          QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                                         "INSERT INTO settings SELECT i, 'v' || i FROM n")})
                 .isEmpty(),
             "fixture");
    QProcess writer;
    writer.start(helperPath(), {QStringLiteral("--die-in-transaction"), path});
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    QVERIFY2(QFileInfo(path + QStringLiteral("-journal")).size() > 0, "no journal was left");

    QByteArray content;
    {
        SqliteRawFile file(path, true);
        QVERIFY2(file.lockExclusive(60000), qPrintable(file.errorText()));
        content = file.read();
        QCOMPARE(file.error(), 0);
    }
    const QString read = testenv::root() + QStringLiteral("/hot-journal-read.sqlite");
    QVERIFY(testenv::writeFile(read, content));
    QCOMPARE(changedSettingsIn(read), QStringLiteral("rows=400 changed=0"));
    QCOMPARE(changedSettingsIn(path), QStringLiteral("rows=400 changed=0"));
}

// What a lock file says keeps nobody out: only a live holder does.
void TestSqliteRepairParts::repairLockNamingOthersIsTaken_data()
{
    QTest::addColumn<QByteArray>("content");
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    QTest::newRow("another computer") << QByteArray("4242\nmovanta2\nroaming-profile-pc\n");
    QTest::newRow("a live process that repairs nothing")
        << self + '\n' + program + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
    QTest::newRow("no words at all") << QByteArray();
}

void TestSqliteRepairParts::repairLockNamingOthersIsTaken()
{
    QFETCH(QByteArray, content);
    const QString database = testenv::root() + QStringLiteral("/named-lock.sqlite");
    const QString lockPath = SqliteRepairLock::pathFor(database);
    QVERIFY(testenv::writeFile(lockPath, content));
    {
        SqliteRepairLock lock(database);
        QCOMPARE(lock.lock(), SqliteRepairLock::Outcome::Taken);
        // Another repairer of this process waits for it meanwhile.
        SqliteRepairLock other(database, 100, 100);
        QCOMPARE(other.lock(), SqliteRepairLock::Outcome::Held);
    }
    QVERIFY(!QFileInfo::exists(lockPath));
}

// A repairer killed while it held the lock leaves its file, which nobody
// holds: the next one takes it at once and removes it when done.
void TestSqliteRepairParts::repairLockOfAKilledHolderIsTakenAtOnce()
{
    const QString database = testenv::root() + QStringLiteral("/killed-holder.sqlite");
    const QString lockPath = SqliteRepairLock::pathFor(database);
    std::unique_ptr<QProcess> holder = startHolder(database);
    QVERIFY2(holder->readLine() == "held\n", holder->readAllStandardError().constData());
    holder->kill();
    QVERIFY(holder->waitForFinished(30000));
    QVERIFY(QFileInfo::exists(lockPath));
    {
        // Quiet for a minute would not end the wait before the test's own
        // time-out: the lock is free, not given up on.
        SqliteRepairLock lock(database, 60000, 60000);
        QCOMPARE(lock.lock(), SqliteRepairLock::Outcome::Taken);
    }
    QVERIFY(!QFileInfo::exists(lockPath));
}

// A holder that lives and works is waited for beyond the quiet time, and
// the waiter takes the lock once the holder is done.
void TestSqliteRepairParts::workingHolderIsWaitedFor()
{
    const QString database = testenv::root() + QStringLiteral("/working-holder.sqlite");
    // The holder marks its work ten times within a second; the waiter gives
    // up after two quiet ones.
    constexpr int kQuietMs = 2000;
    std::unique_ptr<QProcess> holder = startHolder(database, kQuietMs / 2);
    QVERIFY2(holder->readLine() == "held\n", holder->readAllStandardError().constData());

    std::atomic<int> outcome{-1};
    std::unique_ptr<QThread> waiter(QThread::create([&] {
        SqliteRepairLock lock(database, kQuietMs, 600000);
        outcome = int(lock.lock());
    }));
    QElapsedTimer waited;
    waited.start();
    waiter->start();
    QTRY_VERIFY_WITH_TIMEOUT(waited.elapsed() > 3 * kQuietMs || outcome != -1, 60000);
    QVERIFY2(outcome == -1, "the waiter gave up on a holder at work");
    holder->closeWriteChannel();
    QVERIFY(holder->waitForFinished(60000));
    QVERIFY(waiter->wait(60000));
    QCOMPARE(outcome.load(), int(SqliteRepairLock::Outcome::Taken));
}

// A holder that no longer works (a stopped process) is given up on once
// it has been quiet for the quiet time, and keeps its lock.
void TestSqliteRepairParts::stoppedHolderIsGivenUpOn()
{
    const QString database = testenv::root() + QStringLiteral("/stopped-holder.sqlite");
    std::unique_ptr<QProcess> holder = startHolder(database);
    QVERIFY2(holder->readLine() == "held\n", holder->readAllStandardError().constData());
    QVERIFY(::kill(pid_t(holder->processId()), SIGSTOP) == 0);
    auto resume = qScopeGuard([&] {
        ::kill(pid_t(holder->processId()), SIGCONT);
        holder->closeWriteChannel();
        holder->waitForFinished(60000);
    });
    SqliteRepairLock lock(database, 1000, 600000);
    QCOMPARE(lock.lock(), SqliteRepairLock::Outcome::Held);
    QVERIFY(QFileInfo::exists(SqliteRepairLock::pathFor(database)));
}

// A folder that cannot be written is named with what to do about it, and
// a full disk's advice is given only for a full disk.
void TestSqliteRepairParts::unwritableFolderIsNamedWithAdvice()
{
    if (::geteuid() == 0)
        QSKIP("root writes to read-only folders; run as a normal user");
    const QString folder = testenv::root() + QStringLiteral("/read-only-data");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/database.sqlite");
    QVERIFY(testenv::writeFile(path, QByteArray("x")));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    auto restore = qScopeGuard([&] {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    const QString advice = QStringLiteral("Povoľte svojmu používateľskému účtu zapisovať do \"%1\" alebo sa obráťte "
                                          "na správcu počítača.");
    const UserMessage cause = SqliteRepairMessages::cannotWrite(path);
    QCOMPARE(cause.text, QStringLiteral("Do adresára \"%1\" sa nedá zapisovať.").arg(folder));
    QCOMPARE(cause.advice, advice.arg(folder));
    const UserMessage missing = SqliteRepairMessages::cannotWrite(folder + QStringLiteral("/inner/database.sqlite"));
    QCOMPARE(missing.text, cause.text);

    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    const UserMessage file = SqliteRepairMessages::unwritable(path);
    QCOMPARE(file.text, QStringLiteral("Do súboru \"%1\" sa nedá zapisovať.").arg(path));
    QCOMPARE(file.advice, advice.arg(path));

    const UserMessage kept = SqliteRepairMessages::notRepaired(path, path + QStringLiteral(".damaged-1"));
    QVERIFY2(kept.advice.startsWith(file.text), qPrintable(kept.advice));
    QVERIFY2(!kept.advice.contains(QStringLiteral("Uvoľnite miesto")), qPrintable(kept.advice));
}

MOVANTA_TEST_MAIN_CORE(TestSqliteRepairParts)
#include "tst_sqliterepairparts.moc"
