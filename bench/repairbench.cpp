// The repair of a large damaged database.sqlite: the time it takes and the
// most disk room that the file, the copy of its content and the new file
// take at once, against the file's size, for a file whose header alone is
// damaged (write version 3: the rows are read through a mended header) and
// for one with a damaged page (every row that can be read is put into a new
// file). A plain copy of the file is the floor: the repair keeps one.
// Beside each repair stands the manual recovery a user would pick: SQLite's
// own `.dump` of the damaged file (the sqlite3 program) loaded into a new
// file, with the rows that each kept.
//
//   repairbench [--sizes MiB,MiB,...] [--dir PATH]
//
// The state files (default 2, 8 and 32 MiB: settings, remembered choices
// and cached descriptors as the launcher keeps them) are made below PATH
// (default: the system's temporary folder).
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>

#include "data/database.h"
#include "data/sqlitefilerepair.h"

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Makes a state file of about `mebibytes` MiB at `path`.
bool makeStateFile(const QString& path, int mebibytes)
{
    const int cached = mebibytes * 1024 * 1024 / 1400;
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            made = query.exec(QStringLiteral("BEGIN"));
            for (const QString& statement : Database::fileSchema().tables)
                made = made && query.exec(statement);
            made = made
                && query.exec(QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                    "INSERT INTO settings SELECT 'setting-' || i, 'value ' || i FROM n"))
                && query.exec(QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                    "INSERT INTO product_settings2 SELECT 'https://example.invalid/p/' || i || '.xml', "
                    "'sk.torvi.product' || i, 1, 'CN=Publisher ' || i FROM n"))
                && query.exec(QStringLiteral(
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                  "INSERT INTO http_cache SELECT 'https://example.invalid/d/' || i || '.xml', "
                                  "'Tue, 15 Dec 2026 10:00:00 GMT', i, 'sk.torvi.product' || i, '1.' || i, "
                                  "randomblob(1250) FROM n")
                                  .arg(cached))
                && query.exec(QStringLiteral("COMMIT"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make"));
    return made;
}

// The bytes that the files in `dir` take together.
qint64 bytesIn(const QString& dir)
{
    qint64 total = 0;
    QDirIterator files(dir, QDir::Files | QDir::Hidden);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

// Samples bytesIn(dir) every millisecond while it runs; the most it saw.
class DiskSampler : public QThread
{
public:
    explicit DiskSampler(QString dir)
        : dir(std::move(dir))
    {
    }
    void stop()
    {
        stopping = true;
        wait();
    }
    qint64 peak() const { return most; }

protected:
    void run() override
    {
        while (!stopping) {
            most = qMax(most.load(), bytesIn(dir));
            QThread::usleep(1000);
        }
        most = qMax(most.load(), bytesIn(dir));
    }

private:
    const QString dir;
    std::atomic<bool> stopping{false};
    std::atomic<qint64> most{0};
};

// The rows in the tables of the state file at `path`; -1 when it cannot be
// opened.
int rowsIn(const QString& path)
{
    int rows = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            for (const QString& table :
                 {QStringLiteral("settings"), QStringLiteral("product_settings2"), QStringLiteral("http_cache")}) {
                // A table that is not there holds no rows.
                if (query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && query.next())
                    rows += query.value(0).toInt();
                query.finish();
            }
        } else {
            rows = -1;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return rows;
}

// What the manual recovery came to: its time, the rows in the new file, the
// rows that the dump itself holds, and the dump's last line.
struct DumpRecovery
{
    double seconds = 0;
    int rows = -1;
    int dumped = 0;
    QString ending;
    QString failure;
};

// `sqlite3 damaged.sqlite .dump > dump.sql; sqlite3 recovered.sqlite < dump.sql`
// in `dir`, for the file content `damaged`.
DumpRecovery recoverByDump(const QString& sqlite3, const QString& dir, const QByteArray& damaged)
{
    DumpRecovery recovery;
    const QString source = dir + QStringLiteral("/damaged.sqlite");
    const QString dump = dir + QStringLiteral("/dump.sql");
    const QString recovered = dir + QStringLiteral("/recovered.sqlite");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(damaged) != damaged.size()) {
        recovery.failure = QStringLiteral("cannot write ") + source;
        return recovery;
    }
    file.close();
    QElapsedTimer timer;
    timer.start();
    QProcess dumper;
    dumper.setStandardOutputFile(dump);
    dumper.start(sqlite3, {source, QStringLiteral(".dump")});
    QProcess loader;
    if (dumper.waitForFinished(-1)) {
        loader.setStandardInputFile(dump);
        loader.start(sqlite3, {recovered});
        loader.waitForFinished(-1);
    }
    recovery.seconds = timer.nsecsElapsed() / 1e9;
    if (dumper.exitStatus() != QProcess::NormalExit || loader.state() != QProcess::NotRunning
        || loader.exitStatus() != QProcess::NormalExit) {
        recovery.failure = QStringLiteral("sqlite3 did not run to its end");
        return recovery;
    }
    QFile text(dump);
    if (text.open(QIODevice::ReadOnly)) {
        QByteArray last;
        while (!text.atEnd()) {
            const QByteArray line = text.readLine();
            if (line.startsWith("INSERT INTO "))
                ++recovery.dumped;
            last = line;
        }
        recovery.ending = QString::fromUtf8(last.trimmed());
    }
    recovery.rows = QFileInfo::exists(recovered) ? rowsIn(recovered) : 0;
    return recovery;
}

double mebibytes(qint64 bytes)
{
    return double(bytes) / (1024 * 1024);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QList<int> sizes{2, 8, 32};
    QString base = QDir::tempPath();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& size : arguments[i + 1].split(QLatin1Char(',')))
                sizes << qMax(1, size.toInt());
        } else if (arguments[i] == QLatin1String("--dir")) {
            base = arguments[i + 1];
        }
    }
    QTemporaryDir work(base + QStringLiteral("/repairbench-XXXXXX"));
    if (!work.isValid()) {
        say(QStringLiteral("cannot make a folder below %1").arg(base));
        return 1;
    }

    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty())
        say(QStringLiteral("no sqlite3 program found: the manual recovery is left out"));

    for (const int size : std::as_const(sizes)) {
        const QString source = work.filePath(QStringLiteral("source-%1.sqlite").arg(size));
        if (!makeStateFile(source, size)) {
            say(QStringLiteral("cannot make a state file of %1 MiB").arg(size));
            return 1;
        }
        QFile sourceFile(source);
        if (!sourceFile.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray content = sourceFile.readAll();
        sourceFile.close();
        const int rows = rowsIn(source);

        // The floor: one copy of the file, written and read back.
        {
            const QString copy = work.filePath(QStringLiteral("floor.sqlite"));
            QElapsedTimer timer;
            timer.start();
            if (!QFile::copy(source, copy))
                return 1;
            say(QStringLiteral("floor (copy of the file) %1 MiB: %2 s")
                    .arg(mebibytes(content.size()), 0, 'f', 1)
                    .arg(timer.nsecsElapsed() / 1e9, 0, 'f', 3));
            QFile::remove(copy);
        }

        struct Damage
        {
            const char* name;
            QByteArray content;
        };
        QByteArray header = content;
        header[18] = 3;
        QByteArray page = content;
        // A page in the middle of the cached descriptors, overwritten.
        const int pageSize = 4096;
        const int middle = int(content.size() / pageSize / 2);
        for (int i = 0; i < pageSize; ++i)
            page[middle * pageSize + i] = char((i * 7919) & 0xff);
        page[middle * pageSize] = 0;
        for (const Damage& damage : {Damage{"header damage", header}, Damage{"damaged page", page}}) {
            const QString dir = work.filePath(QStringLiteral("%1-%2").arg(QLatin1String(damage.name)).arg(size));
            QDir().mkpath(dir);
            const QString path = dir + QStringLiteral("/database.sqlite");
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(damage.content) != damage.content.size())
                return 1;
            file.close();
            const QString dumpDir = dir + QStringLiteral("-dump");
            QDir().mkpath(dumpDir);
            const DumpRecovery dumped =
                sqlite3.isEmpty() ? DumpRecovery() : recoverByDump(sqlite3, dumpDir, damage.content);
            DiskSampler sampler(dir);
            sampler.start();
            QElapsedTimer timer;
            timer.start();
            const Result<QString> repaired = SqliteFileRepair::repairIfUnusable(path, Database::fileSchema());
            const double seconds = timer.nsecsElapsed() / 1e9;
            sampler.stop();
            if (repaired.isError() || repaired.value().isEmpty()) {
                say(QStringLiteral("%1: the repair failed\n%2").arg(QLatin1String(damage.name), repaired.trace()));
                return 1;
            }
            say(QStringLiteral("%1 %2 MiB: %3 s, peak disk %4 MiB (%5 times the file), %6 of %7 rows kept")
                    .arg(QLatin1String(damage.name))
                    .arg(mebibytes(damage.content.size()), 0, 'f', 1)
                    .arg(seconds, 0, 'f', 3)
                    .arg(mebibytes(sampler.peak()), 0, 'f', 1)
                    .arg(double(sampler.peak()) / damage.content.size(), 0, 'f', 2)
                    .arg(rowsIn(path))
                    .arg(rows));
            if (sqlite3.isEmpty())
                continue;
            if (!dumped.failure.isEmpty()) {
                say(QStringLiteral("%1 %2 MiB, sqlite3 .dump: %3")
                        .arg(QLatin1String(damage.name))
                        .arg(mebibytes(damage.content.size()), 0, 'f', 1)
                        .arg(dumped.failure));
                continue;
            }
            say(QStringLiteral("%1 %2 MiB, sqlite3 .dump loaded into a new file: %3 s, %4 of %5 rows kept (the "
                               "dump holds %6 rows and ends in \"%7\")")
                    .arg(QLatin1String(damage.name))
                    .arg(mebibytes(damage.content.size()), 0, 'f', 1)
                    .arg(dumped.seconds, 0, 'f', 3)
                    .arg(dumped.rows)
                    .arg(rows)
                    .arg(dumped.dumped)
                    .arg(dumped.ending));
        }
    }
    return 0;
}
