// A launcher-like process on database.sqlite, for the tests of a file that
// is no database: every thread of it opens its own connection at the same
// moment and stores one setting, then the process prints what it reads back.
//
//   database_helper <key> <value> [threads]
//     -> puts <value> under "<key>-<n>" in each thread n, then prints the
//        stored values, one a line, in thread order ("failed: <user text>"
//        for a write that failed)
//   database_helper --die-in-transaction <file>
//     -> changes many rows of the settings table of <file> in one
//        transaction, more than SQLite keeps in memory, and is killed
//        before it commits: the file is half written, and its journal is
//        left for the next reader to play back
//   database_helper --hold-repair-lock <file> [quiet ms]
//     -> takes the repair lock of <file>, prints "held" and keeps it until
//        its input ends, marking it as at work as often as a holder whose
//        waiters give up after the quiet time does
//   database_helper --choice <product id> <key>
//     -> remembers a choice for the product, then puts a value under <key>,
//        and prints what each came to, one a line: "saved", or
//        "failed: <user text>|<advice>"
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "data/database.h"
#include "data/sqliterepairlock.h"

namespace {

void printOutcome(const Result<void>& outcome)
{
    const UserMessage told = outcome.effectiveUserMessage();
    const QString line = outcome.isOk() ? QStringLiteral("saved")
                                        : QStringLiteral("failed: ") + told.text + QLatin1Char('|') + told.advice;
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("--die-in-transaction")) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        db.setDatabaseName(arguments.value(2));
        if (!db.open())
            return 2;
        QSqlQuery query(db);
        const bool changed = query.exec(QStringLiteral("PRAGMA cache_size = 2"))
            && query.exec(QStringLiteral("BEGIN"))
            && query.exec(QStringLiteral("UPDATE settings SET value = hex(randomblob(600))"));
        if (!changed)
            return 3;
        std::raise(SIGKILL);
    }
    if (arguments.value(1) == QLatin1String("--hold-repair-lock")) {
        const int quietMs = arguments.value(3).toInt();
        SqliteRepairLock lock(arguments.value(2), quietMs > 0 ? quietMs : SqliteRepairLock::kQuietMs);
        if (lock.lock() != SqliteRepairLock::Outcome::Taken)
            return 2;
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) {
        }
        return 0;
    }
    if (arguments.value(1) == QLatin1String("--choice")) {
        const QString productId = arguments.value(2);
        printOutcome(Database::connection()->saveConfirmation({productId}, productId, RememberedChoice::Remember));
        printOutcome(Database::connection()->putSettingsValue(arguments.value(3), QStringLiteral("value")));
        return 0;
    }
    const QString key = arguments.value(1);
    const QString value = arguments.value(2);
    const int count = qMax(1, arguments.value(3).toInt());

    // What each thread's write came to: empty when stored, else the text
    // that the user is told.
    std::vector<QString> failures(size_t(count) + 1);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int n = 1; n <= count; ++n) {
        threads.emplace_back(QThread::create([key, value, n, &failures] {
            const Result<void> stored =
                Database::connection()->putSettingsValue(key + QLatin1Char('-') + QString::number(n), value);
            if (stored.isError())
                failures[size_t(n)] = stored.effectiveUserMessage().text;
        }));
    }
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        thread->wait();

    for (int n = 1; n <= count; ++n) {
        const QString stored = failures[size_t(n)].isEmpty()
            ? Database::connection()->getSettingsValue(key + QLatin1Char('-') + QString::number(n))
            : QStringLiteral("failed: ") + failures[size_t(n)];
        std::fputs((stored + QLatin1Char('\n')).toUtf8().constData(), stdout);
    }
    return 0;
}
