/*
 * Qt Test cases for the functions of utils/utils.h: copying and renaming directories, normalizing
 * paths, spotting stale temporary entries, removing trees, running external programs with a
 * deadline, checking for interruption and converting to wide strings. Most slots build their
 * fixtures in a QTemporaryDir, call one function, then check the files on disk, the Result and its
 * messages. The helpers in the anonymous namespace write and read files and read /proc to tell
 * whether processes of a group still run, so those checks depend on Linux. Calls that block or
 * retry run on a QThread while the main thread keeps processing events.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "testenvironment.h"
#include "utils/utils.h"

#include <csignal>

#include <sys/types.h>

namespace {

// Missing parent directories are made first, so a caller can name a file deep in a tree that does
// not exist yet. A failing QVERIFY returns from this helper only: the test is marked failed, but
// the caller goes on.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// An unreadable file gives the marker "<missing>" rather than an empty array, so a failed
// comparison shows that the file was absent, not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// The state letter and process group of a process from /proc; false when
// it does not exist (any more).
bool processState(const QString& pid, char* state, qint64* group)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "<pid> (<name>) <state> <ppid> <pgrp> ...": the name may hold anything.
    const QByteArray line = stat.readAll();
    // Splitting after the last ')' skips a name that itself holds ") ". For "7 (a) b) S 1 7" the
    // text after ") " is "S 1 7", so field 0 is the state and field 2 is the group.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // A line too short to hold the group, or with no state letter, counts as a process that is not
    // there.
    if (fields.size() < 3 || fields.at(0).isEmpty())
        return false;
    *state = fields.at(0).at(0);
    *group = fields.at(2).toLongLong();
    return true;
}

// Whether the process exists and has not ended (a zombie has ended).
bool processLives(qint64 pid)
{
    char state = 0;
    qint64 group = 0;
    // The initial values only matter when processState fails, and then && never looks at state.
    return processState(QString::number(pid), &state, &group) && state != 'Z';
}

// The processes of the group that have not ended, as "pid (state)".
QStringList liveProcessesOfGroup(qint64 group)
{
    QStringList found;
    // Numeric entry names are process ids; other entries fail the toLongLong check below and are
    // skipped.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        char state = 0;
        qint64 itsGroup = 0;
        bool number = false;
        entry.toLongLong(&number);
        // A process that ends between the listing and the read of its stat makes processState
        // false, so it is skipped.
        if (number && processState(entry, &state, &itsGroup) && itsGroup == group && state != 'Z')
            found << QStringLiteral("%1 (%2)").arg(entry, QChar::fromLatin1(state));
    }
    return found;
}

} // namespace

// The class is declared in this .cpp file, so moc output for Q_OBJECT is pulled in by the include
// at the bottom.
class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    // The target is two levels that do not exist yet. The checks cover nested files, a 70000-byte
    // file, an empty directory kept as a directory, and a dot-named entry left out.
    void dirCopyReproducesTheTreeWithoutHiddenEntries()
    {
        QTemporaryDir tmp;
        const QString from = tmp.filePath(QStringLiteral("from"));
        writeFile(from + QStringLiteral("/a.txt"), "A");
        writeFile(from + QStringLiteral("/sub/b.txt"), "B");
        writeFile(from + QStringLiteral("/sub/deeper/c.bin"), QByteArray(70000, 'c'));
        writeFile(from + QStringLiteral("/.hidden"), "H");
        QDir(from).mkpath(QStringLiteral("empty"));

        const QString to = tmp.filePath(QStringLiteral("to/nested"));
        const Result<void> result = dirCopy(QDir(from), QDir(to));
        QVERIFY2(result.isOk(), qPrintable(result.trace()));
        QCOMPARE(readFile(to + QStringLiteral("/a.txt")), QByteArray("A"));
        QCOMPARE(readFile(to + QStringLiteral("/sub/b.txt")), QByteArray("B"));
        QCOMPARE(readFile(to + QStringLiteral("/sub/deeper/c.bin")), QByteArray(70000, 'c'));
        QVERIFY(QFileInfo(to + QStringLiteral("/empty")).isDir());
        QVERIFY(!QFileInfo::exists(to + QStringLiteral("/.hidden")));
    }

    void dirCopyNeverOverwrites()
    {
        QTemporaryDir tmp;
        const QString from = tmp.filePath(QStringLiteral("from"));
        writeFile(from + QStringLiteral("/a.txt"), "new");
        writeFile(from + QStringLiteral("/sub/b.txt"), "B");
        const QString to = tmp.filePath(QStringLiteral("to"));
        QVERIFY(dirCopy(QDir(from), QDir(to)).isOk());
        // One file that would be overwritten ("old" in place of "new") and one file missing from
        // the target, so the second copy meets both cases.
        writeFile(to + QStringLiteral("/a.txt"), "old");
        QFile::remove(to + QStringLiteral("/sub/b.txt"));

        const Result<void> second = dirCopy(QDir(from), QDir(to));
        QVERIFY(second.isError());
        // Directories come before the files of a level, so sub/ was done first.
        QCOMPARE(readFile(to + QStringLiteral("/sub/b.txt")), QByteArray("B"));
        QCOMPARE(readFile(to + QStringLiteral("/a.txt")), QByteArray("old"));
        // Both messages are checked by prefix only: the user text is the localized sentence, and
        // the developer text names the kind of error.
        QVERIFY(second.userMessage().text.startsWith(QStringLiteral("Nepodarilo sa skopírovať súbor")));
        QVERIFY(second.devMessage().contains(QStringLiteral("Copy Error")));
    }

    void dirCopyReportsATargetThatCannotBeMade()
    {
        QTemporaryDir tmp;
        const QString from = tmp.filePath(QStringLiteral("from"));
        writeFile(from + QStringLiteral("/a.txt"), "A");
        // A regular file takes the place of a directory that the target path needs, so making the
        // target fails before any file is copied.
        writeFile(tmp.filePath(QStringLiteral("blocker")), "a file where a directory must go");
        const Result<void> result = dirCopy(QDir(from), QDir(tmp.filePath(QStringLiteral("blocker/to"))));
        QVERIFY(result.isError());
        // A target that cannot be made gives this generic prefix, not the "Copy Error" of a failed
        // file copy.
        QVERIFY(result.devMessage().startsWith(QStringLiteral("Unspecified Error occurred on file")));
        QVERIFY(result.userMessage().text.startsWith(QStringLiteral("Práca so súborom")));
    }

    void dirRenameCases()
    {
        QTemporaryDir tmp;
        const QString a = tmp.filePath(QStringLiteral("a"));
        const QString b = tmp.filePath(QStringLiteral("b"));
        writeFile(a + QStringLiteral("/f"), "x");
        QVERIFY(dirRename(QDir(a), QDir(b)));
        QCOMPARE(readFile(b + QStringLiteral("/f")), QByteArray("x"));

        // A source that vanished and a target that exists give up at once.
        QElapsedTimer timer;
        timer.start();
        // The three failing calls cover a missing source, a target holding content, and an
        // existing empty target.
        QVERIFY(!dirRename(QDir(a), QDir(tmp.filePath(QStringLiteral("c")))));
        writeFile(a + QStringLiteral("/g"), "y");
        QVERIFY(!dirRename(QDir(a), QDir(b)));
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("empty"))));
        QVERIFY(!dirRename(QDir(a), QDir(tmp.filePath(QStringLiteral("empty")))));
        // None of the failed renames touches the source's content.
        QCOMPARE(readFile(a + QStringLiteral("/g")), QByteArray("y"));
        // All three failures together take under 900 ms, so none of them waits through the retries
        // of the next test.
        QVERIFY(timer.elapsed() < 900);
    }

    void dirRenameRetriesUntilItCanBeDone()
    {
        // The rename fails while the target's parent is missing (as it fails
        // on Windows while somebody holds the directory) and succeeds on a
        // later attempt once the obstacle is gone.
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("a"));
        const QString targetParent = tmp.filePath(QStringLiteral("later"));
        writeFile(source + QStringLiteral("/f"), "x");
        // The timer fires on the main thread, so the loop below calls processEvents between short
        // waits; a plain blocking wait would keep the directory from ever appearing.
        QTimer::singleShot(1200, [targetParent] { QDir().mkpath(targetParent); });
        bool renamed = false;
        QElapsedTimer timer;
        timer.start();
        QThread* worker = QThread::create(
            [&] { renamed = dirRename(QDir(source), QDir(targetParent + QStringLiteral("/b"))); });
        worker->start();
        while (!worker->wait(50))
            QCoreApplication::processEvents();
        delete worker;
        QVERIFY(renamed);
        // At least 1000 ms shows that the success came on a later attempt, not the first.
        QVERIFY(timer.elapsed() >= 1000);
        QCOMPARE(readFile(targetParent + QStringLiteral("/b/f")), QByteArray("x"));
    }

    void normalizePathGivesOneKeyPerPath()
    {
        // ".", "..", a trailing slash and letter case all reduce to the same key.
        QCOMPARE(normalizePath(QStringLiteral("/Data/Products/./App/../App/V1")),
                 normalizePath(QStringLiteral("/data/products/app/v1/")));
        QCOMPARE(normalizePath(QStringLiteral("/Data/X")), QStringLiteral("/data/x"));
        const QString relative = normalizePath(QStringLiteral("Sub/../File"));
        // A relative path is resolved against the current directory, and the whole result is
        // lowercased, the current directory included.
        QCOMPARE(relative, (QDir::currentPath() + QStringLiteral("/file")).toLower());
    }

    void staleTempEntries()
    {
        QTemporaryDir tmp;
        const QString fresh = tmp.filePath(QStringLiteral("1.0.tmp"));
        QVERIFY(QDir().mkpath(fresh));
        const QDateTime now = QDateTime::currentDateTime();

        // A ".del" name is stale even though nothing exists at that path; the suffix check is
        // case-sensitive, as the next line shows.
        QVERIFY(isStaleTempEntry(tmp.filePath(QStringLiteral("1.0.del"))));
        QVERIFY(!isStaleTempEntry(tmp.filePath(QStringLiteral("1.0.DEL"))));
        QVERIFY(!isStaleTempEntry(tmp.filePath(QStringLiteral("1.0"))));
        // Made an hour ago, or two days ago, as seen from `now`.
        QVERIFY(!isStaleTempEntry(fresh, now.addSecs(3600)));
        QVERIFY(isStaleTempEntry(fresh, now.addDays(2)));
        // Without a second argument the current time is used, so a directory made moments ago is
        // not stale.
        QVERIFY(!isStaleTempEntry(fresh));
        // A capitalized suffix is not stale, and neither is a ".tmp" name with nothing on disk,
        // even two days on.
        QVERIFY(!isStaleTempEntry(tmp.filePath(QStringLiteral("1.0.TMP")), now.addDays(2)));
        QVERIFY(!isStaleTempEntry(tmp.filePath(QStringLiteral("gone.tmp")), now.addDays(2)));
    }

    // The archive file that a killed installation left beside its
    // temporary directory goes by the same age; other names and a
    // directory of such a name (a product's own) never do.
    void staleTempArchiveFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("staleLater"); // two days on
        QTest::addRow("archive file") << "1.0.AbC123.tmp.XyZ789" << true << true;
        QTest::addRow("archive file with digits only") << "2.1.000000.tmp.123456" << true << true;
        QTest::addRow("directory of that name") << "sk.torvi.tmp.viewer" << false << false;
        // The rows show that exactly six letters or digits must follow ".tmp." for a file to
        // count.
        QTest::addRow("five random characters") << "1.0.AbC123.tmp.XyZ78" << true << false;
        QTest::addRow("seven random characters") << "1.0.AbC123.tmp.XyZ7890" << true << false;
        QTest::addRow("not a letter or digit") << "1.0.AbC123.tmp.XyZ-89" << true << false;
        QTest::addRow("capital TMP") << "1.0.AbC123.TMP.XyZ789" << true << false;
        QTest::addRow("missing") << "1.0.AbC123.tmp.Gone00" << false << false;
    }

    void staleTempArchiveFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, isFile);
        QFETCH(bool, staleLater);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(name);
        // The "missing" row is neither file nor directory and is told apart by its name, so
        // nothing is created for it.
        if (isFile)
            writeFile(path, "archive");
        else if (name != QLatin1String("1.0.AbC123.tmp.Gone00"))
            QVERIFY(QDir().mkpath(path));
        const QDateTime now = QDateTime::currentDateTime();
        // An hour on, no name in the table counts as stale.
        QVERIFY(!isStaleTempEntry(path, now.addSecs(3600)));
        QCOMPARE(isStaleTempEntry(path, now.addDays(2)), staleLater);
    }

    // The tree goes whatever its directories' permissions; a link goes
    // itself, and what it points to stays as it was.
    void removeTree_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("writable tree") << "writable";
        QTest::addRow("read-only directories") << "read-only";
        QTest::addRow("directory without any permission") << "closed";
        QTest::addRow("file") << "file";
        QTest::addRow("missing") << "missing";
        QTest::addRow("link to a read-only directory") << "link";
    }

    void removeTree()
    {
        QFETCH(QString, kind);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("1.0.AbC123.del"));
        const QString outside = tmp.filePath(QStringLiteral("outside"));
        writeFile(outside + QStringLiteral("/kept.txt"), "kept");
        const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // The outside directory is the link's target. Making it read-only lets the final check
        // show that removal changed neither its permissions nor its content.
        QVERIFY(QFile::setPermissions(outside, readOnly));

        if (kind == QLatin1String("file")) {
            writeFile(path, "archive");
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(outside, path));
        } else if (kind != QLatin1String("missing")) {
            writeFile(path + QStringLiteral("/bin/app"), "app");
            writeFile(path + QStringLiteral("/doc/deep/er/a.txt"), "a");
            QVERIFY(QDir().mkpath(path + QStringLiteral("/.hidden")));
            // Inner directories first: a directory without search permission
            // hides what is below it.
            const QFileDevice::Permissions taken = kind == QLatin1String("closed") ? QFileDevice::Permissions()
                                                  : kind == QLatin1String("read-only") ? readOnly
                                                                                      : QFile::permissions(path);
            // The empty string stands for the top directory itself, so it is changed last.
            for (const char* dir : {"/doc/deep/er", "/doc/deep", "/doc", "/bin", "/.hidden", ""})
                QVERIFY(QFile::setPermissions(path + QLatin1String(dir), taken));
        }

        // The :: prefix calls the global function, not this slot of the same name.
        QVERIFY(::removeTree(path));
        QVERIFY(!QFileInfo::exists(path));
        // exists() follows a link, so a dangling link would pass the line above; isSymLink checks
        // that the link itself is gone.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readFile(outside + QStringLiteral("/kept.txt")), QByteArray("kept"));
        const QFileDevice::Permissions ownerGroupOther = readOnly | QFileDevice::WriteOwner | QFileDevice::WriteGroup
            | QFileDevice::WriteOther;
        // The mask keeps only the owner, group and other bits, because QFile::permissions also
        // reports User bits for the current user.
        QCOMPARE(QFile::permissions(outside) & ownerGroupOther, readOnly);
        // Lets the temporary directory go.
        QVERIFY(QFile::setPermissions(outside, readOnly | QFileDevice::WriteOwner));
    }

    // A program's end as runProgram reports it; what the program printed is
    // caught, standard error with standard output, and one that outlives
    // its deadline is killed.
    void runProgramResults()
    {
        QByteArray output;
        QVERIFY(runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")},
                           &output, 60000)
                    .isOk());
        // Standard error is merged into the same buffer, in the order the shell wrote it.
        QCOMPARE(output, QByteArray("out\nerr\n"));

        output.clear();
        const Result<void> three =
            runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, &output, 60000);
        QVERIFY(three.isError());
        // The developer message quotes the program and its arguments joined by spaces.
        QCOMPARE(three.devMessage(), QStringLiteral("\"/bin/sh -c exit 3\" ended with exit code 3"));
        // A nonzero exit code gives no user text; of these cases, only a program that cannot start
        // gets one.
        QVERIFY(three.userMessage().text.isEmpty());

        const Result<void> crash = runProgram(QStringLiteral("/bin/sh"),
                                              {QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")}, &output, 60000);
        QVERIFY(crash.isError());
        // The shell sends SIGSEGV to itself, so the end is reported as a crash, not as an exit
        // code.
        QCOMPARE(crash.devMessage(), QStringLiteral("\"/bin/sh -c kill -SEGV $$\" crashed"));
        QVERIFY(crash.userMessage().text.isEmpty());

        const QString missing = QStringLiteral("/nonexistent/installer");
        const Result<void> notStarted = runProgram(missing, {QStringLiteral("--install")}, &output, 60000);
        QVERIFY(notStarted.isError());
        // The text after the colon is the system's reason, so only the prefix is compared.
        QVERIFY2(notStarted.devMessage().startsWith(QStringLiteral("Failed to execute \"%1 --install\": ").arg(missing)),
                 qPrintable(notStarted.devMessage()));
        QCOMPARE(notStarted.userMessage().text,
                 QStringLiteral("Nepodarilo sa spustiť program \"%1\". Skontrolujte, či je nainštalovaný.").arg(missing));

        QElapsedTimer timer;
        timer.start();
        const Result<void> late =
            runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 600")}, &output, 1000);
        QVERIFY(late.isError());
        // A deadline of 1000 ms is reported in whole seconds.
        QCOMPARE(late.devMessage(), QStringLiteral("\"/bin/sh -c sleep 600\" did not end within 1 s; it was killed"));
        // The loose bound only needs to tell a kill apart from waiting out the 600 s sleep.
        QVERIFY2(timer.elapsed() < 300000, qPrintable(QString::number(timer.elapsed())));
    }

    // A program killed at its deadline takes along what it started, also a
    // child of a child: nothing of its process group is left running. The
    // script writes its own id (its group's) and its sleeper's once the
    // sleeper runs.
    void runProgramKillsWhatTheProgramStarted_data()
    {
        QTest::addColumn<QString>("script");
        // With sh -c, the first argument after the script becomes $0, which is the ids path passed
        // below. $$ is the shell's id and $! is the sleeper's id.
        QTest::addRow("waiting for its child") << QStringLiteral("sleep 600 & echo $$ $! > \"$0\"; wait");
        QTest::addRow("child of a subshell")
            << QStringLiteral("(sleep 600 & echo $$ $! > \"$0\"; wait); sleep 600");
    }

    void runProgramKillsWhatTheProgramStarted()
    {
        QFETCH(QString, script);
        QTemporaryDir tmp;
        const QString ids = tmp.filePath(QStringLiteral("ids"));
        QByteArray output;
        const Result<void> late = runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, ids}, &output, 5000);
        QVERIFY(late.isError());
        QVERIFY2(late.devMessage().endsWith(QStringLiteral("did not end within 5 s; it was killed")),
                 qPrintable(late.devMessage()));

        // A file that was never written reads as the single field "<missing>", so the size check
        // fails with its content shown.
        const QList<QByteArray> written = readFile(ids).trimmed().split(' ');
        QVERIFY2(written.size() == 2,
                 ("the script had not started its sleeper at the deadline: " + readFile(ids)).constData());
        const qint64 group = written.at(0).toLongLong();
        const qint64 sleeper = written.at(1).toLongLong();
        QVERIFY(group > 0 && sleeper > 0);
        // A sleeper left behind by a failing check goes all the same.
        const auto cleanUp = qScopeGuard([sleeper] {
            if (processLives(sleeper))
                ::kill(pid_t(sleeper), SIGKILL);
        });

        // The killed processes are reaped by whoever adopted them; until
        // then they are zombies, which count as ended.
        QTRY_VERIFY2_WITH_TIMEOUT(!processLives(sleeper) && liveProcessesOfGroup(group).isEmpty(),
                                  qPrintable(QStringLiteral("sleeper %1 lives: %2; left in group %3: %4")
                                                 .arg(sleeper)
                                                 .arg(processLives(sleeper))
                                                 .arg(group)
                                                 .arg(liveProcessesOfGroup(group).join(QStringLiteral(", ")))),
                                  60000);
    }

    void checkInterruptedThrowsOnlyWhenAsked()
    {
        bool threwBefore = false;
        bool threwAfter = false;
        QThread* worker = QThread::create([&] {
            try {
                // Before any request, the call must return without throwing.
                checkInterrupted();
            } catch (const InterruptedException&) {
                threwBefore = true;
            }
            // The loop keeps the second check from running before the main thread's request,
            // however the threads are scheduled.
            while (!QThread::currentThread()->isInterruptionRequested())
                QThread::msleep(5);
            try {
                checkInterrupted();
            } catch (const InterruptedException&) {
                threwAfter = true;
            }
        });
        worker->start();
        QThread::msleep(50);
        // Setting the request is what makes the second checkInterrupted throw.
        worker->requestInterruption();
        // A long timeout: if the worker never saw the request, wait would fail rather than hang
        // the run.
        QVERIFY(worker->wait(120000));
        delete worker;
        QVERIFY(!threwBefore);
        QVERIFY(threwAfter);
    }

    void nativeWideString()
    {
        // A non-ASCII character in a path must come through as the same code point in the
        // std::wstring.
        QCOMPARE(toNativeWString(QStringLiteral("/a/ž/b")), std::wstring(L"/a/\u017e/b"));
    }
};

MOVANTA_TEST_MAIN_CORE(TestUtils)
#include "tst_utils.moc"
