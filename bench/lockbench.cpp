// Throughput of the lock database: takes and drops a use lock on one path in
// a loop, in one process and in eight processes at once, and runs the same
// SQL by hand (BEGIN IMMEDIATE, insert one row, COMMIT; BEGIN IMMEDIATE,
// delete it, COMMIT) as the floor that no lock manager can beat.
//
//   lockbench [--iterations N] [--workers K] [--dir PATH]
//
// N cycles are run by the single process and by each worker (default 500),
// K workers run at once (default 8). lock.sqlite lands below a temporary
// HOME inside PATH (default: the system's temporary folder), so the real
// user's locks are never touched. The eight-process run starts this program
// again as its workers (--worker). At the end the table is checked: every
// lock that was taken was released exactly once, and the locks that the
// workers hold throughout the run are still there, once each.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "data/lockmanager.h"
#include "utils/utils.h"
#include "utils/datafolder.h"

namespace {

const char* const kBusyCode = "5";

QString lockFile()
{
    return DataFolder::user() + QStringLiteral("/lock.sqlite");
}

QString benchPath()
{
    return DataFolder::user() + QStringLiteral("/Products/Bench");
}

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

std::string readLine()
{
    std::string line;
    std::getline(std::cin, line);
    return line;
}

// A connection of its own to lock.sqlite with the lock manager's options.
QSqlDatabase plainConnection(const QString& name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(lockFile());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        qFatal("cannot open %s: %s", qPrintable(lockFile()), qPrintable(db.lastError().text()));
    QSqlQuery(db).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS lock (id INTEGER PRIMARY KEY, path TEXT NOT NULL, "
                                      "type NUMERIC NOT NULL, valid_to TEXT NOT NULL, bid TEXT, pid TEXT)"));
    return db;
}

bool execRetrying(QSqlQuery& query, const QString& statement)
{
    while (!query.exec(statement)) {
        if (query.lastError().nativeErrorCode() != QLatin1String(kBusyCode))
            return false;
    }
    return true;
}

// The loops. Each returns the number of failed cycles.
int managerLoop(int iterations)
{
    int failures = 0;
    const QString path = benchPath();
    for (int i = 0; i < iterations; ++i) {
        const auto lock = LockManager::instance()->lockUseLock(path);
        if (lock.isError() || !lock.value())
            ++failures;
    }
    return failures;
}

int floorLoop(QSqlDatabase db, int iterations)
{
    int failures = 0;
    const QString key = normalizePath(benchPath());
    QSqlQuery query(db);
    for (int i = 0; i < iterations; ++i) {
        bool ok = execRetrying(query, QStringLiteral("BEGIN IMMEDIATE TRANSACTION"));
        ok = ok && query.prepare(QStringLiteral("INSERT INTO lock (path, type, valid_to) VALUES (:path, 0, :valid_to)"));
        if (ok) {
            query.bindValue(QStringLiteral(":path"), key);
            query.bindValue(QStringLiteral(":valid_to"), LockManager::validTo(LockManager::UseLock));
            ok = query.exec();
        }
        const qint64 id = query.lastInsertId().toLongLong();
        ok = ok && db.commit();
        ok = ok && execRetrying(query, QStringLiteral("BEGIN IMMEDIATE TRANSACTION"));
        ok = ok && query.exec(QStringLiteral("DELETE FROM lock WHERE id=%1").arg(id));
        ok = ok && db.commit();
        if (!ok) {
            db.rollback();
            ++failures;
        }
    }
    return failures;
}

// One of the processes of the parallel run: holds a lock of its own
// throughout (so that its refresh thread works as in a launcher), reports
// it, runs the loop on "go", and drops the held lock on "end".
int worker(const QString& mode, int iterations)
{
    const auto held = LockManager::instance()->lockUseLock(benchPath());
    if (held.isError() || !held.value()) {
        say(QStringLiteral("failed"));
        return 1;
    }
    QSqlDatabase db;
    if (mode == QLatin1String("floor"))
        db = plainConnection(QStringLiteral("floor"));
    say(QStringLiteral("ready %1").arg(held.value()->getId()));
    if (readLine() != "go")
        return 1;
    const int failures = mode == QLatin1String("floor") ? floorLoop(db, iterations) : managerLoop(iterations);
    say(QStringLiteral("done %1 %2").arg(iterations).arg(failures));
    readLine();
    return 0;
}

struct Figure
{
    QString name;
    int processes = 0;
    qint64 cycles = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? cycles / seconds : 0; }
};

class Checker
{
public:
    void check(bool ok, const QString& what)
    {
        if (!ok) {
            say(QStringLiteral("CHECK FAILED: ") + what);
            m_ok = false;
        }
    }
    bool ok() const { return m_ok; }

private:
    bool m_ok = true;
};

// The ids of the rows on the bench path, in id order.
QList<qint64> rowIds(QSqlDatabase db)
{
    QList<qint64> ids;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT id FROM lock WHERE path=:path AND type=0 ORDER BY id"));
    query.bindValue(QStringLiteral(":path"), normalizePath(benchPath()));
    query.exec();
    while (query.next())
        ids << query.value(0).toLongLong();
    return ids;
}

qint64 allRows(QSqlDatabase db)
{
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT COUNT(*) FROM lock"));
    return query.next() ? query.value(0).toLongLong() : -1;
}

Figure runSingle(const QString& mode, int iterations, QSqlDatabase check, Checker& checker)
{
    Figure figure{mode, 1, iterations, 0};
    QElapsedTimer timer;
    timer.start();
    const int failures = mode == QLatin1String("floor") ? floorLoop(check, iterations) : managerLoop(iterations);
    figure.seconds = timer.nsecsElapsed() / 1e9;
    checker.check(failures == 0, QStringLiteral("%1 failed cycles (%2, 1 process)").arg(failures).arg(mode));
    checker.check(allRows(check) == 0, QStringLiteral("rows left after %1, 1 process").arg(mode));
    return figure;
}

Figure runParallel(const QString& mode, int workers, int iterations, QSqlDatabase check, Checker& checker)
{
    Figure figure{mode, workers, qint64(workers) * iterations, 0};
    std::vector<std::unique_ptr<QProcess>> processes;
    QList<qint64> heldIds;
    auto readAnswer = [](QProcess& process) {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(120000))
                return QString();
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    };

    for (int i = 0; i < workers; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        processes.back()->start(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--worker"), mode, QString::number(iterations)});
    }
    for (auto& process : processes) {
        const QString ready = readAnswer(*process);
        checker.check(ready.startsWith(QLatin1String("ready ")), QStringLiteral("worker not ready: ") + ready);
        heldIds << ready.section(QLatin1Char(' '), 1).toLongLong();
    }
    std::sort(heldIds.begin(), heldIds.end());
    checker.check(rowIds(check) == heldIds, QStringLiteral("held locks missing before the %1 run").arg(mode));

    QElapsedTimer timer;
    timer.start();
    for (auto& process : processes)
        process->write("go\n");
    qint64 cycles = 0;
    for (auto& process : processes) {
        const QString done = readAnswer(*process);
        const QStringList fields = done.split(QLatin1Char(' '));
        checker.check(fields.value(0) == QLatin1String("done") && fields.value(2) == QLatin1String("0"),
                      QStringLiteral("worker reported: ") + done);
        cycles += fields.value(1).toLongLong();
    }
    figure.seconds = timer.nsecsElapsed() / 1e9;
    checker.check(cycles == figure.cycles, QStringLiteral("%1 cycles reported, %2 expected").arg(cycles).arg(figure.cycles));
    // Every loop lock released exactly once: only the held locks are left,
    // each once, none lost to another process's release.
    checker.check(rowIds(check) == heldIds, QStringLiteral("rows after the %1 run are not the held locks").arg(mode));
    checker.check(allRows(check) == workers, QStringLiteral("unexpected rows after the %1 run").arg(mode));

    for (auto& process : processes) {
        process->write("end\n");
        process->closeWriteChannel();
        checker.check(process->waitForFinished(30000) && process->exitCode() == 0, QStringLiteral("worker failed"));
    }
    checker.check(allRows(check) == 0, QStringLiteral("rows left after the %1 run").arg(mode));
    return figure;
}

} // namespace

int main(int argc, char* argv[])
{
    // Workers inherit HOME from the parent, which points it at its temporary folder.
    if (argc == 4 && std::string(argv[1]) == "--worker") {
        QCoreApplication app(argc, argv);
        return worker(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
    }

    int iterations = 500;
    int workers = 8;
    QString base = QDir::tempPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--iterations")
            iterations = std::atoi(argv[i + 1]);
        else if (option == "--workers")
            workers = std::atoi(argv[i + 1]);
        else if (option == "--dir")
            base = QString::fromLocal8Bit(argv[i + 1]);
    }
    QTemporaryDir home(base + QStringLiteral("/lockbench-XXXXXX"));
    if (!home.isValid() || iterations <= 0 || workers <= 0) {
        std::fprintf(stderr, "usage: lockbench [--iterations N] [--workers K] [--dir PATH]\n");
        return 2;
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);

    QDir().mkpath(benchPath());
    // The manager creates the file and the table on its first lock.
    LockManager::instance()->lockUseLock(benchPath());
    QSqlDatabase check = plainConnection(QStringLiteral("check"));
    Checker checker;

    say(QStringLiteral("lock.sqlite in %1, %2 cycles per process; a cycle is one lock and one release "
                       "(two write transactions)")
            .arg(lockFile())
            .arg(iterations));
    std::vector<Figure> figures;
    figures.push_back(runSingle(QStringLiteral("manager"), iterations, check, checker));
    figures.push_back(runSingle(QStringLiteral("floor"), iterations, check, checker));
    figures.push_back(runParallel(QStringLiteral("manager"), workers, iterations, check, checker));
    figures.push_back(runParallel(QStringLiteral("floor"), workers, iterations, check, checker));

    say(QStringLiteral("%1 %2 %3 %4 %5 %6")
            .arg(QStringLiteral("loop"), -26)
            .arg(QStringLiteral("processes"), 9)
            .arg(QStringLiteral("cycles"), 7)
            .arg(QStringLiteral("seconds"), 8)
            .arg(QStringLiteral("cycles/s"), 9)
            .arg(QStringLiteral("of floor"), 8));
    for (const Figure& figure : figures) {
        double floorRate = 0;
        for (const Figure& other : figures) {
            if (other.name == QLatin1String("floor") && other.processes == figure.processes)
                floorRate = other.rate();
        }
        const QString name = figure.name == QLatin1String("floor") ? QStringLiteral("plain SQLite (floor)")
                                                                   : QStringLiteral("LockManager use lock");
        say(QStringLiteral("%1 %2 %3 %4 %5 %6")
                .arg(name, -26)
                .arg(figure.processes, 9)
                .arg(figure.cycles, 7)
                .arg(figure.seconds, 8, 'f', 2)
                .arg(figure.rate(), 9, 'f', 0)
                .arg(floorRate > 0 ? figure.rate() / floorRate : 0, 8, 'f', 2));
    }
    say(checker.ok() ? QStringLiteral("check: no lock lost or doubled, no rows left")
                     : QStringLiteral("check: FAILED"));
    return checker.ok() ? 0 : 1;
}
