// A launcher-like process for the lock database tests: takes and releases
// locks on commands read from standard input, one command a line with its
// fields separated by tabs, and answers each with one line on standard output.
//
//   use <path>                  -> ok <slot> <row id> | error <user text>|<trace>
//   install <path>              -> ok <slot> <row id> | null | error ...
//   release <slot>              -> released
//   confirm <slot>              -> confirmed | error ... (takes a lost lock
//                                  again, waiting while another holds it)
//   move <from> <to>            -> true | false | error ...
//   fill / unfill               -> fills the user data directory's file
//                                  system with a filler file / removes it
//   hold / unhold               -> holds the whole lock database in an
//                                  exclusive transaction of a plain
//                                  connection / ends it: held | unheld |
//                                  error <text>
//   stress-use <path> <n>       -> done <ok> <violations> <errors>
//   stress-install <path> <n>   -> done <ok> <violations> <errors>
//   clean [<text>]              -> runs the product store's clean-up; when
//                                  it reports the text, answers "paused"
//                                  and waits for a line "resume" first:
//                                  cleaned true | cleaned false |
//                                  cleaned cancelled
//   quit                        -> releases every lock, answers bye, ends
//
// The stress commands check what the locks promise: a directory that existed
// when a use lock on it was taken is still there when the lock is released,
// and no two holders of an install lock on one path ever overlap.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

#include "store/installationmanager.h"
#include "data/lockmanager.h"
#include "descriptor/xml/xmldocument.h"
#include "utils/datafolder.h"

namespace {

using LockHandle = QSharedPointer<LockManager::Lock>;

void answer(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString errorText(const ResultBase& result)
{
    QString trace = result.trace();
    trace.replace(QLatin1Char('\n'), QStringLiteral(" // "));
    return QStringLiteral("error ") + result.effectiveUserMessage().text + QLatin1Char('|') + trace;
}

QString fillerPath()
{
    return DataFolder::user() + QStringLiteral("/filler");
}

// Writes zeros until the file system refuses more.
void fill()
{
    QFile file(fillerPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, '\0');
    while (file.write(block) == block.size()) {
    }
}

// A connection of its own, outside the lock manager: while it holds the
// file, every lock call of every process waits.
QString hold()
{
    const QString name = QStringLiteral("holder");
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(DataFolder::user() + QStringLiteral("/lock.sqlite"));
    if (!db.isOpen() && !db.open())
        return QStringLiteral("error ") + db.lastError().text();
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN EXCLUSIVE")))
        return QStringLiteral("error ") + query.lastError().text();
    return QStringLiteral("held");
}

QString unhold()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("holder")));
    if (!query.exec(QStringLiteral("ROLLBACK")))
        return QStringLiteral("error ") + query.lastError().text();
    return QStringLiteral("unheld");
}

QString stressUse(const QString& path, int count)
{
    int ok = 0, violations = 0, errors = 0;
    for (int i = 0; i < count; ++i) {
        const auto lock = LockManager::instance()->lockUseLock(path);
        if (lock.isError() || !lock.value()) {
            ++errors;
            continue;
        }
        ++ok;
        const bool existed = QFileInfo(path).isDir();
        QThread::usleep(QRandomGenerator::global()->bounded(500, 3000));
        if (existed && !QFileInfo(path).isDir())
            ++violations;
        // `lock` ends here and releases the row; leave other processes a gap.
        QThread::usleep(QRandomGenerator::global()->bounded(0, 2000));
    }
    return QStringLiteral("done %1 %2 %3").arg(ok).arg(violations).arg(errors);
}

QString stressInstall(const QString& path, int count)
{
    int ok = 0, violations = 0, errors = 0;
    const QString marker = path + QStringLiteral("/owner");
    for (int i = 0; i < count; ++i) {
        LockHandle lock;
        while (!lock) {
            const auto taken = LockManager::instance()->lockInstallLock(path);
            if (taken.isError()) {
                ++errors;
                break;
            }
            lock = taken.value();
            if (!lock)
                QThread::usleep(QRandomGenerator::global()->bounded(500, 3000));
        }
        if (!lock)
            continue;
        ++ok;
        // Only the holder of the install lock may own the marker.
        QFile owner(marker);
        if (!owner.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            ++violations;
            continue;
        }
        owner.close();
        QThread::usleep(QRandomGenerator::global()->bounded(200, 1500));
        if (!QFile::remove(marker))
            ++violations;
    }
    return QStringLiteral("done %1 %2 %3").arg(ok).arg(violations).arg(errors);
}

// A clean-up of this process, held at the report of `pauseAt` until the
// test says "resume": meanwhile this process is inside its clean-up.
QString clean(const QString& pauseAt)
{
    bool paused = false;
    const StepProgressCallback progress = [&](bool, QString text, int) {
        if (paused || pauseAt.isEmpty() || text != pauseAt)
            return;
        paused = true;
        answer(QStringLiteral("paused"));
        std::string line;
        while (std::getline(std::cin, line) && QString::fromUtf8(line.c_str()).trimmed() != QLatin1String("resume")) {
        }
    };
    try {
        const bool cleaned = InstallationManager::instance()->clean(progress);
        return cleaned ? QStringLiteral("cleaned true") : QStringLiteral("cleaned false");
    } catch (const InterruptedException&) {
        return QStringLiteral("cleaned cancelled");
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (XmlDocument::init().isError())
        return 1;
    QMap<int, LockHandle> locks;
    int nextSlot = 1;

    auto takeLock = [&](const Result<LockHandle>& result) {
        if (result.isError())
            return errorText(result);
        if (!result.value())
            return QStringLiteral("null");
        const int slot = nextSlot++;
        locks.insert(slot, result.value());
        return QStringLiteral("ok %1 %2").arg(slot).arg(result.value()->getId());
    };

    std::string input;
    while (std::getline(std::cin, input)) {
        const QStringList fields = QString::fromUtf8(input.c_str()).trimmed().split(QLatin1Char('\t'));
        const QString command = fields.value(0);
        if (command == QLatin1String("use")) {
            answer(takeLock(LockManager::instance()->lockUseLock(fields.value(1))));
        } else if (command == QLatin1String("install")) {
            answer(takeLock(LockManager::instance()->lockInstallLock(fields.value(1))));
        } else if (command == QLatin1String("release")) {
            locks.remove(fields.value(1).toInt());
            answer(QStringLiteral("released"));
        } else if (command == QLatin1String("confirm")) {
            const Result<void> held = LockManager::instance()->confirm(locks.value(fields.value(1).toInt()));
            answer(held.isError() ? errorText(held) : QStringLiteral("confirmed"));
        } else if (command == QLatin1String("move")) {
            const Result<bool> moved = LockManager::instance()->moveDir(fields.value(1), fields.value(2));
            answer(moved.isError() ? errorText(moved)
                                   : (moved.value() ? QStringLiteral("true") : QStringLiteral("false")));
        } else if (command == QLatin1String("fill")) {
            fill();
            answer(QStringLiteral("filled"));
        } else if (command == QLatin1String("unfill")) {
            QFile::remove(fillerPath());
            answer(QStringLiteral("unfilled"));
        } else if (command == QLatin1String("hold")) {
            answer(hold());
        } else if (command == QLatin1String("unhold")) {
            answer(unhold());
        } else if (command == QLatin1String("stress-use")) {
            answer(stressUse(fields.value(1), fields.value(2).toInt()));
        } else if (command == QLatin1String("stress-install")) {
            answer(stressInstall(fields.value(1), fields.value(2).toInt()));
        } else if (command == QLatin1String("clean")) {
            answer(clean(fields.value(1)));
        } else if (command == QLatin1String("quit")) {
            break;
        } else {
            answer(QStringLiteral("unknown ") + command);
        }
    }
    locks.clear();
    answer(QStringLiteral("bye"));
    return 0;
}
