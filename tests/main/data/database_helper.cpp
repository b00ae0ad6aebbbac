// A launcher-like process on database.sqlite, for the tests of a file that
// is no database: every thread of it opens its own connection at the same
// moment and stores one setting, then the process prints what it reads back.
//
//   database_helper <key> <value> [threads]
//     -> puts <value> under "<key>-<n>" in each thread n, then prints the
//        stored values, one a line, in thread order ("failed: <user text>"
//        for a write that failed)
#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

#include "data/database.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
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
