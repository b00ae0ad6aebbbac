#include "platform/desktopopener.h"
#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/processusage.h"
#include "platform/systeminfo.h"

#include "openerstandin.h"
#include "accesschange.h"
#include "testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <optional>
#include <cerrno>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

bool writeAll(const QString& fileName, const QByteArray& content)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// The options of unshare that make a user namespace of each kind: "root"
// maps the user to the namespace's administrator, "user" maps the user
// alone, as itself, "auto" adds the user's subordinate ids.
QStringList namespaceOptions(const QString& mapping)
{
    if (mapping == QLatin1String("auto"))
        return {QStringLiteral("--map-auto"), QStringLiteral("--map-root-user")};
    if (mapping == QLatin1String("user"))
        return {QStringLiteral("--map-user=%1").arg(::geteuid())};
    return {QStringLiteral("--map-root-user")};
}

// Why no such namespace can be made here; empty when one can.
QString namespaceMissing(const QStringList& unshare)
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), unshare + QStringList{QStringLiteral("true")});
    if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        return QString();
    return QStringLiteral("no user namespace can be made here (unshare %1): %2")
        .arg(unshare.join(QLatin1Char(' ')), QString::fromLocal8Bit(probe.readAllStandardError()));
}

// What the helper tst_pathprobe says of `path` inside a new user namespace
// made with `unshare`, where `script` runs first (sh -c, with the entry to
// give away as $1, the helper as $2 and the path as $3). Empty, with
// `failure` set, when it said nothing of use.
QString probeInNamespace(const QStringList& unshare, const QString& script, const QString& given,
                         const QString& path, QString* failure,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess inside;
    inside.setProcessEnvironment(environment);
    inside.start(QStringLiteral("unshare"),
                 unshare
                     + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), given,
                                   testenv::binDir() + QStringLiteral("/tst_pathprobe"), path});
    if (!inside.waitForFinished(60000)) {
        *failure = QStringLiteral("the helper did not end within a minute");
        return QString();
    }
    const QByteArray said = inside.readAllStandardOutput();
    if (inside.exitStatus() != QProcess::NormalExit || inside.exitCode() != 0) {
        *failure = QString::fromLocal8Bit(said + inside.readAllStandardError());
        return QString();
    }
    return QString::fromLocal8Bit(said);
}

} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void systemErrorText_data();
    void systemErrorText();
    void systemErrorToErrno_data();
    void systemErrorToErrno();
    void lastErrorPerThread();
    void allUsersDataLocation_data();
    void allUsersDataLocation();
    void systemFacts();
    void fileCreationTime();
    void replaceFileReplacesTarget();
    void replaceFileIsAtomicForReaders();
    void replaceFileFailureChangesNothing();
    void syncFileSystem_data();
    void syncFileSystem();
    void exchangePathsSwapsDirectories();
    void exchangePathsFailureChangesNothing();
    void findProcessUsing_data();
    void findProcessUsing();
    void writeFileAtomicallyLongNames_data();
    void writeFileAtomicallyLongNames();
    void privateGroupCountsEveryAccount_data();
    void privateGroupCountsEveryAccount();
    void ownerOnlyDirectoriesIgnoreTheUmask();
    void changeableByOthers_data();
    void changeableByOthers();
    void changeableOnTheRealPath_data();
    void changeableOnTheRealPath();
    void changeableOnALinkLoop();
    void changeableInAUserNamespace_data();
    void changeableInAUserNamespace();
    void otherAccountInAUserNamespace_data();
    void otherAccountInAUserNamespace();
    void otherAccountsFolderAboveTheUsersFiles_data();
    void otherAccountsFolderAboveTheUsersFiles();
    void systemsFilesInAUserNamespace_data();
    void systemsFilesInAUserNamespace();
    void homeThroughAnAdministratorsLink_data();
    void homeThroughAnAdministratorsLink();
    void desktopOpenerOutcome_data();
    void desktopOpenerOutcome();
    void desktopOpenerOutlivesItsContext();

private:
    QString m_dir;
};

void TestPlatform::init()
{
    m_dir = testenv::root() + QStringLiteral("/files");
    QDir(m_dir).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir));
}

void TestPlatform::cleanup()
{
    qputenv("ProgramData", QFile::encodeName(testenv::programData()));
}

void TestPlatform::systemErrorText_data()
{
    QTest::addColumn<quint64>("code");
    QTest::addColumn<bool>("known");
    QTest::newRow("EACCES") << quint64(EACCES) << true;
    QTest::newRow("ENOENT") << quint64(ENOENT) << true;
    QTest::newRow("ENOSPC") << quint64(ENOSPC) << true;
    QTest::newRow("EBUSY") << quint64(EBUSY) << true;
    QTest::newRow("ETXTBSY") << quint64(ETXTBSY) << true;
    QTest::newRow("EEXIST") << quint64(EEXIST) << true;
    QTest::newRow("EROFS") << quint64(EROFS) << true;
    QTest::newRow("unknown") << quint64(100000) << false;
    QTest::newRow("2^31") << (quint64(1) << 31) << false;
    QTest::newRow("2^32 + EACCES") << ((quint64(1) << 32) + EACCES) << false;
    QTest::newRow("largest") << ~quint64(0) << false;
}

void TestPlatform::systemErrorText()
{
    QFETCH(quint64, code);
    QFETCH(bool, known);
    const QString text = platform::systemErrorText(code);
    if (!known) {
        QVERIFY2(text.isEmpty(), qPrintable(text));
        return;
    }
    QVERIFY(!text.isEmpty());
    QVERIFY2(!text.contains(QLatin1String("Unknown error"), Qt::CaseInsensitive), qPrintable(text));
    QCOMPARE(text, text.trimmed());
}

void TestPlatform::systemErrorToErrno_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<int>("expected");
    QTest::newRow("EBUSY") << quint32(EBUSY) << 139;
    QTest::newRow("ETXTBSY") << quint32(ETXTBSY) << 139;
    QTest::newRow("EACCES") << quint32(EACCES) << 13;
    QTest::newRow("EPERM") << quint32(EPERM) << 1;
    QTest::newRow("ENOENT") << quint32(ENOENT) << 2;
    QTest::newRow("EEXIST") << quint32(EEXIST) << 17;
    QTest::newRow("EINVAL") << quint32(EINVAL) << 22;
    QTest::newRow("ENOSPC") << quint32(ENOSPC) << 28;
    QTest::newRow("EROFS") << quint32(EROFS) << 30;
    QTest::newRow("EIO") << quint32(EIO) << 5;
    QTest::newRow("none") << quint32(0) << 0;
    QCOMPARE(platform::kErrnoFileInUse, 139);
}

void TestPlatform::systemErrorToErrno()
{
    QFETCH(quint32, code);
    QFETCH(int, expected);
    QCOMPARE(platform::systemErrorToErrno(code), expected);
}

void TestPlatform::lastErrorPerThread()
{
    // Values are captured first and compared afterwards: the test macros
    // themselves may touch the error.
    std::atomic<int> stage{ 0 };
    std::uint32_t threadAtStart = 0;
    std::uint32_t threadAfterMainSet = 0;
    platform::setLastError(ENOENT);
    const std::uint32_t mainAfterSet = platform::lastError();
    std::thread other([&] {
        threadAtStart = platform::lastError();
        platform::setLastError(EACCES);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        threadAfterMainSet = platform::lastError();
    });
    while (stage != 1)
        std::this_thread::yield();
    const std::uint32_t mainAfterThreadSet = platform::lastError();
    platform::setLastError(ENOSPC);
    stage = 2;
    other.join();

    QCOMPARE(mainAfterSet, std::uint32_t(ENOENT));
    QVERIFY(threadAtStart != std::uint32_t(ENOENT));
    QCOMPARE(mainAfterThreadSet, std::uint32_t(ENOENT));
    QCOMPARE(threadAfterMainSet, std::uint32_t(EACCES));
}

void TestPlatform::allUsersDataLocation_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("set") << true << QByteArray("/srv/shared data") << "/srv/shared data";
    QTest::newRow("test folder") << true << QFile::encodeName(testenv::programData()) << testenv::programData();
    QTest::newRow("empty") << true << QByteArray() << "/var/lib";
    QTest::newRow("unset") << false << QByteArray() << "/var/lib";
}

void TestPlatform::allUsersDataLocation()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    if (set)
        qputenv("ProgramData", value);
    else
        qunsetenv("ProgramData");
    QCOMPARE(platform::allUsersDataLocation(), expected);
}

void TestPlatform::systemFacts()
{
    QCOMPARE(platform::operatingSystemName(), QStringLiteral("linux"));
    QCOMPARE(platform::executableSuffix(), QString());
    // The maker's updater application is made for Windows only.
    QVERIFY(!platform::hasUpdaterApplication());

    struct utsname name;
    QCOMPARE(uname(&name), 0);
    const QString machine = QString::fromLatin1(name.machine);
    QString architecture;
    QVERIFY(platform::machineArchitecture(&architecture));
    if (machine == QLatin1String("x86_64"))
        QCOMPARE(architecture, QStringLiteral("x86_64"));
    else if (QRegularExpression(QStringLiteral("^i[3-6]86$")).match(machine).hasMatch())
        QCOMPARE(architecture, QStringLiteral("x86"));
    else
        QVERIFY(!architecture.isEmpty());
}

void TestPlatform::fileCreationTime()
{
    const QString file = m_dir + QStringLiteral("/fresh.txt");
    QVERIFY(writeAll(file, "x"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& path : { file, m_dir }) {
        const QDateTime created = platform::fileCreationTime(path);
        QVERIFY(created.isValid());
        QVERIFY2(qAbs(created.secsTo(now)) < 60, qPrintable(created.toString(Qt::ISODate)));
    }
    QVERIFY(!platform::fileCreationTime(m_dir + QStringLiteral("/missing.txt")).isValid());
    QVERIFY(!platform::fileCreationTime(QString()).isValid());
}

void TestPlatform::replaceFileReplacesTarget()
{
    const QString from = m_dir + QStringLiteral("/new.xml");
    const QString to = m_dir + QStringLiteral("/installation.xml");

    // Into a missing target and over an existing one.
    QVERIFY(writeAll(from, "first"));
    QVERIFY(platform::replaceFile(from, to));
    QCOMPARE(readAll(to), QByteArray("first"));
    QVERIFY(!QFile::exists(from));

    QVERIFY(writeAll(from, "second"));
    QVERIFY(platform::replaceFile(from, to));
    QCOMPARE(readAll(to), QByteArray("second"));
    QVERIFY(!QFile::exists(from));
    QCOMPARE(QDir(m_dir).entryList(QDir::Files), QStringList{ "installation.xml" });
}

void TestPlatform::replaceFileIsAtomicForReaders()
{
    const QString from = m_dir + QStringLiteral("/next.txt");
    const QString to = m_dir + QStringLiteral("/target.txt");
    const QByteArray a(64 * 1024, 'a');
    const QByteArray b(64 * 1024, 'b');
    QVERIFY(writeAll(to, a));

    // A reader never finds the target missing or partly written.
    std::atomic<bool> done{ false };
    std::atomic<int> bad{ 0 };
    std::thread reader([&] {
        while (!done) {
            const QByteArray content = readAll(to);
            if (content != a && content != b)
                ++bad;
        }
    });
    bool allReplaced = true;
    for (int i = 0; i < 200; ++i) {
        allReplaced = allReplaced && writeAll(from, i % 2 ? a : b) && platform::replaceFile(from, to);
    }
    done = true;
    reader.join();
    QVERIFY(allReplaced);
    QCOMPARE(bad.load(), 0);
}

void TestPlatform::replaceFileFailureChangesNothing()
{
    const QString to = m_dir + QStringLiteral("/target.txt");
    QVERIFY(writeAll(to, "kept"));

    // Source missing.
    platform::setLastError(0);
    const bool replaced = platform::replaceFile(m_dir + QStringLiteral("/missing.txt"), to);
    const std::uint32_t error = platform::lastError();
    QVERIFY(!replaced);
    QCOMPARE(error, std::uint32_t(ENOENT));
    QCOMPARE(readAll(to), QByteArray("kept"));

    // Target in a folder that does not exist.
    const QString from = m_dir + QStringLiteral("/source.txt");
    QVERIFY(writeAll(from, "source"));
    QVERIFY(!platform::replaceFile(from, m_dir + QStringLiteral("/nowhere/target.txt")));
    QCOMPARE(readAll(from), QByteArray("source"));
    QCOMPARE(readAll(to), QByteArray("kept"));

    // A folder in the way of the target.
    const QString folder = m_dir + QStringLiteral("/folder");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inside")));
    QVERIFY(!platform::replaceFile(from, folder));
    QCOMPARE(readAll(from), QByteArray("source"));
    QVERIFY(QFileInfo(folder + QStringLiteral("/inside")).isDir());
}

// A directory's file system can be flushed; anything else is a failure
// with the reason as the last error.
void TestPlatform::syncFileSystem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("synced");
    QTest::addColumn<quint32>("error");
    QTest::newRow("directory with a new file") << QStringLiteral("/dir") << true << quint32(0);
    QTest::newRow("missing directory") << QStringLiteral("/missing") << false << quint32(ENOENT);
    QTest::newRow("a file, not a directory") << QStringLiteral("/dir/new.txt") << false << quint32(ENOTDIR);
}

void TestPlatform::syncFileSystem()
{
    QFETCH(QString, path);
    QFETCH(bool, synced);
    QFETCH(quint32, error);

    QVERIFY(QDir().mkpath(m_dir + QStringLiteral("/dir")));
    QVERIFY(writeAll(m_dir + QStringLiteral("/dir/new.txt"), "unsynced"));
    platform::setLastError(0);
    const bool result = platform::syncFileSystem(m_dir + path);
    const std::uint32_t code = platform::lastError();
    QCOMPARE(result, synced);
    if (!synced)
        QCOMPARE(code, std::uint32_t(error));
    QCOMPARE(readAll(m_dir + QStringLiteral("/dir/new.txt")), QByteArray("unsynced"));
}

// Two directories trade places whole, with what is inside them.
void TestPlatform::exchangePathsSwapsDirectories()
{
    const QString first = m_dir + QStringLiteral("/first");
    const QString second = m_dir + QStringLiteral("/second");
    QVERIFY(QDir().mkpath(first + QStringLiteral("/old")));
    QVERIFY(QDir().mkpath(second + QStringLiteral("/new/deeper")));

    QVERIFY(platform::exchangePaths(first, second));
    QVERIFY(QFileInfo::exists(first + QStringLiteral("/new/deeper")));
    QVERIFY(!QFileInfo::exists(first + QStringLiteral("/old")));
    QVERIFY(QFileInfo::exists(second + QStringLiteral("/old")));
    QVERIFY(!QFileInfo::exists(second + QStringLiteral("/new")));
}

// Without a second path nothing moves, and the reason is the last error.
void TestPlatform::exchangePathsFailureChangesNothing()
{
    const QString first = m_dir + QStringLiteral("/first");
    QVERIFY(QDir().mkpath(first + QStringLiteral("/old")));

    QVERIFY(!platform::exchangePaths(first, m_dir + QStringLiteral("/missing")));
    QCOMPARE(platform::lastError(), std::uint32_t(ENOENT));
    QVERIFY(QFileInfo::exists(first + QStringLiteral("/old")));
    QVERIFY(!QFileInfo::exists(m_dir + QStringLiteral("/missing")));
}

void TestPlatform::findProcessUsing_data()
{
    // How a process uses the files: "program" runs a copy of sleep from the
    // directory, "cwd" runs sleep in a folder of it, "map" maps one of its
    // files into this process, "beside" runs sleep in a folder whose name
    // only begins with the directory's name, "script" runs a shell script
    // from it that changes to "/" (only the open script file ties the shell
    // to the directory). With `throughLink` the directory is named by a
    // symbolic link.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("inUse");
    QTest::addRow("program") << "program" << false << true;
    QTest::addRow("working directory") << "cwd" << false << true;
    QTest::addRow("mapped file") << "map" << false << true;
    QTest::addRow("open file") << "script" << false << true;
    QTest::addRow("directory named by a link") << "cwd" << true << true;
    QTest::addRow("working directory beside it") << "beside" << false << false;
    QTest::addRow("nothing") << "none" << false << false;
}

void TestPlatform::findProcessUsing()
{
    QFETCH(QString, how);
    QFETCH(bool, throughLink);
    QFETCH(bool, inUse);
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    QVERIFY(!sleep.isEmpty());
    const QString dir = m_dir + QStringLiteral("/product/1.0");
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("-old")));
    QString queried = dir;
    if (throughLink) {
        queried = m_dir + QStringLiteral("/link");
        QVERIFY(QFile::link(dir, queried));
    }

    QProcess child;
    QFile file(dir + QStringLiteral("/data.bin"));
    uchar* mapping = nullptr;
    QString expectedPath;
    if (how == QLatin1String("program")) {
        expectedPath = dir + QStringLiteral("/bin/app");
        QVERIFY(QFile::copy(sleep, expectedPath));
        child.start(expectedPath, {QStringLiteral("120")});
    } else if (how == QLatin1String("cwd") || how == QLatin1String("beside")) {
        expectedPath = how == QLatin1String("cwd") ? dir + QStringLiteral("/bin") : QString();
        child.setWorkingDirectory(how == QLatin1String("cwd") ? dir + QStringLiteral("/bin") : dir + QStringLiteral("-old"));
        child.start(sleep, {QStringLiteral("120")});
    } else if (how == QLatin1String("script")) {
        expectedPath = dir + QStringLiteral("/bin/run.sh");
        QVERIFY(writeAll(expectedPath, "#!/bin/sh\ncd /\necho ready\nread line\n"));
        QVERIFY(QFile::setPermissions(expectedPath, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        child.start(expectedPath, QStringList());
    } else if (how == QLatin1String("map")) {
        expectedPath = file.fileName();
        QVERIFY(writeAll(file.fileName(), QByteArray(4096, 'x')));
        QVERIFY(file.open(QIODevice::ReadOnly));
        mapping = file.map(0, file.size());
        QVERIFY(mapping);
    }
    if (how != QLatin1String("map") && how != QLatin1String("none"))
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    // The shell has read its script up to here and works in "/".
    if (how == QLatin1String("script")) {
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 30000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
    }
    const qint64 expectedPid = how == QLatin1String("map") ? QCoreApplication::applicationPid() : child.processId();

    const platform::ProcessUse use = platform::findProcessUsing(queried);
    if (inUse) {
        QCOMPARE(use.pid, expectedPid);
        QCOMPARE(use.path, QFileInfo(expectedPath).canonicalFilePath());
    } else {
        QCOMPARE(use.pid, qint64(0));
        QCOMPARE(use.path, QString());
    }

    // Once the process has let go, the directory is free.
    child.kill();
    child.waitForFinished();
    if (mapping)
        QVERIFY(file.unmap(mapping));
    // An open file counts as well.
    file.close();
    QCOMPARE(platform::findProcessUsing(queried).pid, qint64(0));
}

// A target whose name is at the file system's limit of 255 bytes is written
// all the same, and nothing is left beside it.
void TestPlatform::writeFileAtomicallyLongNames_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("249 bytes") << 249;
    QTest::newRow("255 bytes") << 255;
}

void TestPlatform::writeFileAtomicallyLongNames()
{
    QFETCH(int, length);
    const QString name = QString(length - 5, QLatin1Char('m')) + QStringLiteral(".json");
    const QString target = m_dir + QLatin1Char('/') + name;
    QVERIFY(platform::writeFileAtomically(target, "{}", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(readAll(target), QByteArray("{}"));
    QCOMPARE(QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{ name });
}

// A group that another account has as its primary group is not private,
// though no member list names that account; the same for an account listed
// as a member, also in a second entry of the group's number. Read from files
// of the system's forms, as the check reads the system's own.
void TestPlatform::privateGroupCountsEveryAccount_data()
{
    QTest::addColumn<QByteArray>("passwd");
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<bool>("isPrivate");

    const QByteArray owner = "anna:x:1500:1500::/home/anna:/bin/sh\n";
    const QByteArray others = "root:x:0:0::/root:/bin/sh\nboris:x:1501:1501::/home/boris:/bin/sh\n";
    const QByteArray ownGroup = "anna:x:1500:\n";
    const QByteArray otherGroup = "root:x:0:\nboris:x:1501:\n";
    QTest::addRow("the owner's own group") << owner + others << ownGroup + otherGroup << true;
    QTest::addRow("the owner listed as its member") << owner + others << "anna:x:1500:anna\n" + otherGroup << true;
    QTest::addRow("another account's primary group")
        << owner + others + "mallory:x:1502:1500::/home/mallory:/bin/sh\n" << ownGroup + otherGroup << false;
    QTest::addRow("another account listed as member") << owner + others << "anna:x:1500:anna,boris\n" + otherGroup
                                                       << false;
    QTest::addRow("another member in a second entry of the number")
        << owner + others << ownGroup + "staff2:x:1500:boris\n" + otherGroup << false;
    QTest::addRow("named after someone else") << owner + others << "team:x:1500:\n" + otherGroup << false;
    QTest::addRow("not the owner's primary group")
        << "anna:x:1500:1501::/home/anna:/bin/sh\n" + others << ownGroup + otherGroup << false;
    QTest::addRow("no entry for the group") << owner + others << otherGroup << false;
    QTest::addRow("no entry for the owner") << others << ownGroup + otherGroup << false;
}

void TestPlatform::privateGroupCountsEveryAccount()
{
    QFETCH(QByteArray, passwd);
    QFETCH(QByteArray, group);
    QFETCH(bool, isPrivate);
    const QString passwdFile = m_dir + QStringLiteral("/passwd");
    const QString groupFile = m_dir + QStringLiteral("/group");
    QVERIFY(writeAll(passwdFile, passwd));
    QVERIFY(writeAll(groupFile, group));
    QCOMPARE(platform::isPrivateGroupOf(1500, 1500, passwdFile, groupFile), isPrivate);
    // Files that cannot be read say nothing about the group.
    QVERIFY(!platform::isPrivateGroupOf(1500, 1500, m_dir + QStringLiteral("/missing"), groupFile));
}

// Folders made for the user are the user's alone under any umask, missing
// parents included; folders that exist stay as they are.
void TestPlatform::ownerOnlyDirectoriesIgnoreTheUmask()
{
    const testenv::OpenUmask everything(0);
    const QString existing = m_dir + QStringLiteral("/existing");
    QVERIFY(QDir().mkdir(existing));
    const QFileDevice::Permissions before = QFileInfo(existing).permissions();
    QVERIFY(!testenv::isPrivate(existing));

    const QString deep = existing + QStringLiteral("/a/b/c");
    QVERIFY(platform::createOwnerOnlyDirectories(deep));
    for (const QString& made : {existing + QStringLiteral("/a"), existing + QStringLiteral("/a/b"), deep})
        QVERIFY2(testenv::isPrivate(made), qPrintable(made));
    QCOMPARE(QFileInfo(existing).permissions(), before);
    QVERIFY(platform::createOwnerOnlyDirectories(deep));

    const QString log = existing + QStringLiteral("/data/log");
    QVERIFY(platform::createPrivateDirectory(log));
    QVERIFY(testenv::isPrivate(existing + QStringLiteral("/data")));
    QVERIFY(testenv::isPrivate(log));

    QVERIFY(writeAll(existing + QStringLiteral("/file"), "x"));
    QVERIFY(!platform::createOwnerOnlyDirectories(existing + QStringLiteral("/file/below")));
}

// The first entry from the top down that others can change is named; one
// that others may only read passes, and a missing entry ends the walk. An
// entry of the access control list that lets another account, or a group
// that is not the owner's own, write counts as the mode's bits do; the
// list's mask limits it.
void TestPlatform::changeableByOthers_data()
{
    QTest::addColumn<QString>("changed"); // relative to the top; empty: nothing changed
    QTest::addColumn<QString>("change"); // a mode, or entries for setfacl -m
    QTest::addColumn<QString>("found");

    QTest::addRow("nothing open") << QString() << QString() << QString();
    QTest::addRow("file readable by all") << "data/state.db" << "0644" << QString();
    QTest::addRow("file writable by all") << "data/state.db" << "0666" << "data/state.db";
    QTest::addRow("file writable by others only") << "data/state.db" << "0602" << "data/state.db";
    QTest::addRow("folder writable by all") << "data" << "0777" << "data";
    QTest::addRow("top writable by all") << "." << "0777" << ".";
    QTest::addRow("folder readable by all") << "data" << "0755" << QString();
    QTest::addRow("file writable by an account through its ACL") << "data/state.db" << "u:nobody:rw"
                                                                  << "data/state.db";
    QTest::addRow("file writable by a group through its ACL") << "data/state.db" << "g:daemon:rw" << "data/state.db";
    QTest::addRow("file readable by an account through its ACL") << "data/state.db" << "u:nobody:r" << QString();
    QTest::addRow("file writable by an account but for the ACL's mask")
        << "data/state.db" << "u:nobody:rw,m::r" << QString();
    QTest::addRow("file writable by the user through its ACL")
        << "data/state.db" << QStringLiteral("u:%1:rw").arg(::geteuid()) << QString();
    QTest::addRow("folder writable by an account through its ACL") << "data" << "u:nobody:rwx" << "data";
    QTest::addRow("top writable by a group through its ACL") << "." << "g:daemon:rwx" << ".";
}

void TestPlatform::changeableByOthers()
{
    QFETCH(QString, changed);
    QFETCH(QString, change);
    QFETCH(QString, found);
    const QString top = m_dir + QStringLiteral("/top");
    const QString file = top + QStringLiteral("/data/state.db");
    QVERIFY(QDir().mkpath(top + QStringLiteral("/data")));
    QVERIFY(QFile::setPermissions(top, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(QFile::setPermissions(top + QStringLiteral("/data"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(writeAll(file, "x"));
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    std::optional<testenv::AccessChange> opened;
    if (!changed.isEmpty()) {
        opened.emplace(QDir(top).filePath(changed), change);
        QVERIFY2(opened->error().isEmpty(), qPrintable(opened->error()));
    }
    const QString expected = found.isEmpty() ? QString() : QDir::cleanPath(QDir(top).filePath(found));

    QString named = QStringLiteral("unset");
    QVERIFY(platform::findChangeableByOthers(file, &named));
    QCOMPARE(named, expected);
    bool changeable = false;
    QVERIFY(platform::othersCanChange(changed.isEmpty() ? file : QDir(top).filePath(changed), &changeable));
    QCOMPARE(changeable, !found.isEmpty());
    // Below a missing entry nothing exists to change.
    QVERIFY(platform::findChangeableByOthers(top + QStringLiteral("/data/missing/deeper"), &named));
    QCOMPARE(named, changed == QLatin1String("data/state.db") ? QString() : expected);
}

// The path that is read is judged: every folder from the root down to the
// real file, links resolved one by one (the folder that holds a link
// included), so that nothing on it can be swapped by another account
// between the check and the read. The user's state `home/.torvi` is a
// folder or a link; `elsewhere/hop` links to `far/own`. A sticky folder of
// the user protects the user's entries in it, but not a name missing from
// it nor itself.
void TestPlatform::changeableOnTheRealPath_data()
{
    QTest::addColumn<QString>("link"); // the target of home/.torvi; empty: a folder; "@" stands for the test folder
    QTest::addColumn<QString>("opened"); // relative to the test folder
    QTest::addColumn<QString>("change"); // a mode, or entries for setfacl -m
    QTest::addColumn<QString>("path"); // relative to the test folder
    QTest::addColumn<QString>("found"); // relative to the test folder; empty: none

    const QString state = QStringLiteral("home/.torvi/state.db");
    QTest::addRow("own folders") << QString() << QString() << QString() << state << QString();
    QTest::addRow("the folder above the state open") << QString() << "home" << "0777" << state << "home";
    QTest::addRow("the folder above the state open through an ACL")
        << QString() << "home" << "u:nobody:rwx" << state << "home";
    QTest::addRow("link to own folders") << "../elsewhere/own" << QString() << QString() << state << QString();
    QTest::addRow("link into a folder others can change") << "../elsewhere/own" << "elsewhere" << "0777" << state
                                                           << "elsewhere";
    QTest::addRow("link into a folder others can change through an ACL")
        << "../elsewhere/own" << "elsewhere" << "u:daemon:rwx" << state << "elsewhere";
    QTest::addRow("absolute link into a folder others can change")
        << "@/elsewhere/own" << "elsewhere" << "0777" << state << "elsewhere";
    QTest::addRow("link in a folder others can change") << "../elsewhere/own" << "home" << "0777" << state << "home";
    QTest::addRow("chain of links to own folders") << "../elsewhere/hop" << QString() << QString() << state
                                                   << QString();
    QTest::addRow("chain of links ending in a folder others can change")
        << "../elsewhere/hop" << "far" << "0777" << state << "far";
    QTest::addRow("parent of the real folder, not of the link")
        << "../elsewhere/own" << "elsewhere" << "0777" << "home/.torvi/../other.db" << "elsewhere";
    QTest::addRow("own entries in a sticky folder") << "../elsewhere/own" << "elsewhere" << "1777" << state
                                                    << QString();
    QTest::addRow("a name missing from a sticky folder")
        << "../elsewhere/own" << "elsewhere" << "1777" << "home/.torvi/../missing/state.db" << "elsewhere";
    QTest::addRow("a path ending at a sticky folder") << "../elsewhere/own" << "elsewhere" << "1777"
                                                      << "home/.torvi/.." << "elsewhere";
}

void TestPlatform::changeableOnTheRealPath()
{
    QFETCH(QString, link);
    QFETCH(QString, opened);
    QFETCH(QString, change);
    QFETCH(QString, path);
    QFETCH(QString, found);
    const auto ownOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const char* folder : {"home", "elsewhere", "elsewhere/own", "far", "far/own"}) {
        const QString made = m_dir + QLatin1Char('/') + QLatin1String(folder);
        QVERIFY(QDir().mkpath(made));
        QVERIFY(QFile::setPermissions(made, ownOnly));
    }
    for (const char* file : {"elsewhere/own/state.db", "far/own/state.db"})
        QVERIFY(writeAll(m_dir + QLatin1Char('/') + QLatin1String(file), "x"));
    QVERIFY(QFile::link(QStringLiteral("../far/own"), m_dir + QStringLiteral("/elsewhere/hop")));
    const QString torvi = m_dir + QStringLiteral("/home/.torvi");
    if (link.isEmpty()) {
        QVERIFY(QDir().mkpath(torvi));
        QVERIFY(QFile::setPermissions(torvi, ownOnly));
        QVERIFY(writeAll(torvi + QStringLiteral("/state.db"), "x"));
    } else {
        QVERIFY(QFile::link(QString(link).replace(QLatin1Char('@'), m_dir), torvi));
    }
    std::optional<testenv::AccessChange> open;
    if (!opened.isEmpty()) {
        open.emplace(m_dir + QLatin1Char('/') + opened, change);
        QVERIFY2(open->error().isEmpty(), qPrintable(open->error()));
    }

    QString named = QStringLiteral("unset");
    QVERIFY2(platform::findChangeableByOthers(m_dir + QLatin1Char('/') + path, &named),
             qPrintable(platform::systemErrorText(platform::lastError())));
    QCOMPARE(named, found.isEmpty() ? QString() : m_dir + QLatin1Char('/') + found);
}

// Links that lead round in a circle end the walk with the system's error,
// naming the link.
void TestPlatform::changeableOnALinkLoop()
{
    const QString first = m_dir + QStringLiteral("/first");
    const QString second = m_dir + QStringLiteral("/second");
    QVERIFY(QFile::link(second, first));
    QVERIFY(QFile::link(first, second));
    QString named;
    QVERIFY(!platform::findChangeableByOthers(first + QStringLiteral("/state.db"), &named));
    QCOMPARE(platform::lastError(), std::uint32_t(ELOOP));
    QVERIFY2(named == first || named == second, qPrintable(named));
}

// Inside a user namespace (as sandboxes make), the system's entries show as
// the overflow account: they are the system's, not another user's, so the
// user's own paths pass; an account the namespace maps (made with the user's
// subordinate ids) is another account, and an access list entry that shows
// as the overflow account is anyone's. A link has no permissions of its own:
// its owner counts only in a sticky folder that others may write to. The
// namespace is real (unshare), the path is judged by a helper inside it.
void TestPlatform::changeableInAUserNamespace_data()
{
    QTest::addColumn<QString>("mapping");  // "root": unshare -r; "auto": also the subordinate ids
    QTest::addColumn<int>("folderMode");   // of "folder", which holds the link "folder/hop" to "own"
    QTest::addColumn<QString>("changed");  // relative to the fixture; empty: nothing changed
    QTest::addColumn<QString>("change");   // "chown": given to account 1000 inside; else setfacl -m entries
    QTest::addColumn<QString>("found");    // relative to the fixture; empty: none

    QTest::addRow("the system's folders") << "root" << 0755 << QString() << QString() << QString();
    QTest::addRow("the system's folders, subordinate ids mapped")
        << "auto" << 0755 << QString() << QString() << QString();
    QTest::addRow("another account's link in the user's folder")
        << "auto" << 0755 << "folder/hop" << "chown" << QString();
    QTest::addRow("another account's link in a sticky folder open to all")
        << "auto" << 01777 << "folder/hop" << "chown" << "folder/hop";
    QTest::addRow("the user's link in a sticky folder open to all")
        << "auto" << 01777 << QString() << QString() << QString();
    QTest::addRow("another account's file") << "auto" << 0755 << "own/state.db" << "chown" << "own/state.db";
    QTest::addRow("an access list entry of an account outside the namespace")
        << "root" << 0755 << "own/state.db" << "u:nobody:rw" << "own/state.db";
}

void TestPlatform::changeableInAUserNamespace()
{
    QFETCH(QString, mapping);
    QFETCH(int, folderMode);
    QFETCH(QString, changed);
    QFETCH(QString, change);
    QFETCH(QString, found);
    if (::geteuid() == 0)
        QSKIP("run as the administrator: the namespace would map the administrator");
    const QStringList unshare = namespaceOptions(mapping);
    const QString missing = namespaceMissing(unshare);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));

    const QString base = m_dir + QStringLiteral("/ns");
    QVERIFY(QDir().mkpath(base + QStringLiteral("/folder")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/own")));
    QCOMPARE(::chmod(QFile::encodeName(base).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(base + QStringLiteral("/own")).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(base + QStringLiteral("/folder")).constData(), mode_t(folderMode)), 0);
    QVERIFY(writeAll(base + QStringLiteral("/own/state.db"), "x"));
    QCOMPARE(::chmod(QFile::encodeName(base + QStringLiteral("/own/state.db")).constData(), 0600), 0);
    QVERIFY(QFile::link(QStringLiteral("../own"), base + QStringLiteral("/folder/hop")));
    std::optional<testenv::AccessChange> opened;
    if (!changed.isEmpty() && change != QLatin1String("chown")) {
        opened.emplace(base + QLatin1Char('/') + changed, change);
        QVERIFY2(opened->error().isEmpty(), qPrintable(opened->error()));
    }
    const QString path = base + QStringLiteral("/folder/hop/state.db");
    // The same path outside the namespace passes: the fixture is the user's.
    QString outside = QStringLiteral("unset");
    QVERIFY(platform::findChangeableByOthers(path, &outside));
    QCOMPARE(outside, change == QLatin1String("chown") || change.isEmpty() ? QString() : base + QStringLiteral("/own/state.db"));

    // Inside, the namespace's administrator gives the entry to another of
    // its accounts, then the helper judges the path.
    const QString script = QStringLiteral("[ -z \"$1\" ] || chown -h 1000 \"$1\" || exit 3; exec \"$2\" \"$3\"");
    QString failure;
    const QString said = probeInNamespace(
        unshare, script, change == QLatin1String("chown") ? base + QLatin1Char('/') + changed : QString(), path,
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(said, QStringLiteral("found: %1\n").arg(found.isEmpty() ? QString() : base + QLatin1Char('/') + found));
}

// Inside a user namespace that maps the user alone (or as its
// administrator, or with its subordinate ids), every other local account
// shows as the overflow account, as the system's folders do: a real second
// account's folder, store, program and link in /tmp are refused there as
// they are outside, while the user's own home and the user's folders in
// /tmp still pass. Inside, the first entry refused is the folder that holds
// the second account's ("^"), which lies in none of the system's places.
// "@" stands for the second account's folder, "~" for the user's home folder
// (from the account database), "%" for the test folder, where "%/link" is
// the user's link to the second account's store.
void TestPlatform::otherAccountInAUserNamespace_data()
{
    QTest::addColumn<QString>("mapping");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("outside"); // what is found outside the namespace
    QTest::addColumn<QString>("inside");  // and inside it

    const QString link = testenv::otherAccountLink();
    for (const char* mapping : {"root", "user", "auto"}) {
        const QString m = QLatin1String(mapping);
        QTest::addRow("%s: the user's own home", mapping) << m << "~" << QString() << QString();
        QTest::addRow("%s: the user's own file in /tmp", mapping) << m << "%/own/state.db" << QString() << QString();
        QTest::addRow("%s: another account's program", mapping) << m << "@/store/program" << "@" << "^";
        QTest::addRow("%s: another account's store folder", mapping) << m << "@/store" << "@" << "^";
        QTest::addRow("%s: another account's link in /tmp", mapping) << m << link + "/program" << link << link;
        QTest::addRow("%s: the user's link to another account's program", mapping)
            << m << "%/link/program" << "@" << "^";
    }
}

void TestPlatform::otherAccountInAUserNamespace()
{
    QFETCH(QString, mapping);
    QFETCH(QString, path);
    QFETCH(QString, outside);
    QFETCH(QString, inside);
    if (::geteuid() == 0)
        QSKIP("run as the administrator: the namespace would map the administrator");
    QString why;
    const QString other = testenv::otherAccountFolder(&why);
    const bool needsOther = path.contains(QLatin1Char('@')) || path.contains(QLatin1String("/link"))
        || path.startsWith(testenv::otherAccountLink());
    if (needsOther && other.isEmpty())
        QSKIP(qPrintable(why));
    const QStringList unshare = namespaceOptions(mapping);
    const QString missing = namespaceMissing(unshare);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));

    QVERIFY(QDir().mkpath(m_dir + QStringLiteral("/own")));
    QVERIFY(writeAll(m_dir + QStringLiteral("/own/state.db"), "x"));
    if (!other.isEmpty())
        QVERIFY(QFile::link(other + QStringLiteral("/store"), m_dir + QStringLiteral("/link")));
    const struct passwd* account = ::getpwuid(::geteuid());
    QVERIFY(account && account->pw_dir);
    const auto expand = [&](QString text) {
        if (text == QLatin1String("~"))
            return QFile::decodeName(account->pw_dir);
        return text.replace(QLatin1Char('^'), QFileInfo(other).path())
            .replace(QLatin1Char('@'), other)
            .replace(QLatin1Char('%'), m_dir);
    };

    QString found = QStringLiteral("unset");
    QVERIFY(platform::findChangeableByOthers(expand(path), &found));
    QCOMPARE(found, expand(outside));

    QString failure;
    const QString said =
        probeInNamespace(unshare, QStringLiteral("exec \"$2\" \"$3\""), QString(), expand(path), &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(said, QStringLiteral("found: %1\n").arg(expand(inside)));
}

// Another account's folder may hold the user's own entries (an access list
// lets the user make them, or it is open to all and sticky) and still let
// its owner rename them: what lies below is refused, inside a user namespace
// (where that owner shows as the overflow account, as the system does) as
// outside. A bind mount of such a folder into the user's own tree, made
// inside the namespace, is refused there too.
void TestPlatform::otherAccountsFolderAboveTheUsersFiles_data()
{
    QTest::addColumn<QString>("mapping");
    QTest::addColumn<QString>("layout"); // "shared", "sticky": the folder in /home; "bound": "shared" bound in

    for (const char* mapping : {"root", "user", "auto"}) {
        for (const char* layout : {"shared", "sticky", "bound"})
            QTest::addRow("%s: %s", mapping, layout) << QString::fromLatin1(mapping) << QString::fromLatin1(layout);
    }
}

void TestPlatform::otherAccountsFolderAboveTheUsersFiles()
{
    QFETCH(QString, mapping);
    QFETCH(QString, layout);
    if (::geteuid() == 0)
        QSKIP("run as the administrator: the namespace would map the administrator");
    QString why;
    const QString folder = testenv::otherAccountHomeFolder(layout == QLatin1String("bound") ? QStringLiteral("shared")
                                                                                           : layout,
                                                           &why);
    if (folder.isEmpty())
        QSKIP(qPrintable(why));
    const bool bound = layout == QLatin1String("bound");
    QStringList unshare = namespaceOptions(mapping);
    if (bound)
        unshare << QStringLiteral("--mount") << QStringLiteral("--keep-caps");
    const QString missing = namespaceMissing(unshare);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));

    // The user's own tree in the other account's folder.
    const QString mine = QStringLiteral("movanta-test-%1").arg(::getpid());
    const QString tree = folder + QLatin1Char('/') + mine;
    const auto removeTree = qScopeGuard([&] { QDir(tree).removeRecursively(); });
    QDir(tree).removeRecursively();
    QVERIFY2(QDir().mkpath(tree + QStringLiteral("/own")), qPrintable(tree));
    QCOMPARE(::chmod(QFile::encodeName(tree).constData(), 0700), 0);
    QVERIFY(writeAll(tree + QStringLiteral("/own/state.db"), "x"));
    const QString mountPoint = m_dir + QStringLiteral("/bound");
    QVERIFY(QDir().mkpath(mountPoint));
    const QString top = bound ? mountPoint : folder;
    const QString path = top + QLatin1Char('/') + mine + QStringLiteral("/own/state.db");

    if (!bound) {
        QString outside = QStringLiteral("unset");
        QVERIFY(platform::findChangeableByOthers(path, &outside));
        QCOMPARE(outside, folder);
    }
    const QString script = QStringLiteral("[ -z \"$1\" ] || mount --bind \"%1\" \"$1\" || exit 3; exec \"$2\" \"$3\"")
                               .arg(folder);
    QString failure;
    const QString said = probeInNamespace(unshare, script, bound ? mountPoint : QString(), path, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(said, QStringLiteral("found: %1\n").arg(top));
}

// Inside a user namespace the system's own files and programs (root's, shown
// as the overflow account there) pass as they do outside: the system's
// trees, links through them, and the folders for all users that
// ProgramData names. Elsewhere that owner may be another account: an entry
// of it beside those places is refused.
void TestPlatform::systemsFilesInAUserNamespace_data()
{
    QTest::addColumn<QString>("mapping");
    QTest::addColumn<QString>("path");   // "=" stands for the administrator's folder for all users
    QTest::addColumn<QString>("inside"); // what is found inside the namespace

    for (const char* mapping : {"root", "user", "auto"}) {
        const QString m = QString::fromLatin1(mapping);
        QTest::addRow("%s: a system program", mapping) << m << "/usr/bin/env" << QString();
        QTest::addRow("%s: a program through the /bin link", mapping) << m << "/bin/sh" << QString();
        QTest::addRow("%s: the certificate bundle", mapping)
            << m << "/etc/ssl/certs/ca-certificates.crt" << QString();
        QTest::addRow("%s: the bundle through an absolute link", mapping)
            << m << "/usr/lib/ssl/cert.pem" << QString();
        QTest::addRow("%s: the package database", mapping) << m << "/var/lib/dpkg/status" << QString();
        QTest::addRow("%s: the machine's registry file", mapping)
            << m << "=/movanta2-registry/HKEY_LOCAL_MACHINE.64.json" << QString();
        QTest::addRow("%s: the installation record for all users", mapping)
            << m << "=/Torvi/movanta2/installation.xml" << QString();
        QTest::addRow("%s: a file beside them", mapping) << m << "=/elsewhere.txt" << "=/elsewhere.txt";
    }
}

void TestPlatform::systemsFilesInAUserNamespace()
{
    QFETCH(QString, mapping);
    QFETCH(QString, path);
    QFETCH(QString, inside);
    if (::geteuid() == 0)
        QSKIP("run as the administrator: the namespace would map the administrator");
    QString why;
    const QString systemRoot = testenv::systemRootFixture(&why);
    if (path.startsWith(QLatin1Char('=')) && systemRoot.isEmpty())
        QSKIP(qPrintable(why));
    const QString forAll = systemRoot + QStringLiteral("/ProgramData");
    const auto expand = [&forAll](QString text) { return text.replace(QLatin1Char('='), forAll); };
    if (!QFileInfo::exists(expand(path)))
        QSKIP(qPrintable(expand(path) + QStringLiteral(" is not on this machine")));
    const QStringList unshare = namespaceOptions(mapping);
    const QString missing = namespaceMissing(unshare);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));

    QString outside = QStringLiteral("unset");
    QVERIFY(platform::findChangeableByOthers(expand(path), &outside));
    QCOMPARE(outside, QString());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ProgramData"), forAll);
    QString failure;
    const QString said = probeInNamespace(unshare, QStringLiteral("exec \"$2\" \"$3\""), QString(), expand(path),
                                          &failure, environment);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(said, QStringLiteral("found: %1\n").arg(expand(inside)));
}

// The user's home reached through an administrator's absolute link before
// the user's first own folder (/home -> /data/home): inside a user namespace
// the folders on the way to the home that the password database names pass,
// on its real path too. The namespace gets a root folder of the
// administrator's with the system's own folders bound in.
void TestPlatform::homeThroughAnAdministratorsLink_data()
{
    QTest::addColumn<QString>("mapping");
    QTest::addColumn<QString>("path");  // inside the new root; "~" the user's home as the database names it
    QTest::addColumn<QString>("found"); // inside the namespace

    for (const char* mapping : {"root", "user", "auto"}) {
        const QString m = QString::fromLatin1(mapping);
        QTest::addRow("%s: a file in the home", mapping) << m << "~/state.db" << QString();
        QTest::addRow("%s: the home on its real path", mapping) << m << "/data~/state.db" << QString();
        QTest::addRow("%s: a file of the administrator's elsewhere", mapping)
            << m << "/ProgramData/elsewhere.txt" << "/ProgramData";
    }
}

void TestPlatform::homeThroughAnAdministratorsLink()
{
    QFETCH(QString, mapping);
    QFETCH(QString, path);
    QFETCH(QString, found);
    if (::geteuid() == 0)
        QSKIP("run as the administrator: the namespace would map the administrator");
    QString why;
    const QString systemRoot = testenv::systemRootFixture(&why);
    if (systemRoot.isEmpty())
        QSKIP(qPrintable(why));
    const struct passwd* account = ::getpwuid(::geteuid());
    QVERIFY(account && account->pw_dir);
    const QString home = QFile::decodeName(account->pw_dir);
    if (!home.startsWith(QLatin1String("/home/")) || home.count(QLatin1Char('/')) != 2)
        QSKIP(qPrintable(QStringLiteral("the home folder %1 is not a folder in /home").arg(home)));
    const QString ownFolder = systemRoot + QStringLiteral("/data") + home;
    if (!QFileInfo(ownFolder).isDir() || QFileInfo(ownFolder).ownerId() != ::geteuid())
        QSKIP(qPrintable(QStringLiteral("%1 is not the user's folder (scripts/other-account.sh makes it)").arg(ownFolder)));
    QStringList unshare = namespaceOptions(mapping);
    unshare << QStringLiteral("--mount") << QStringLiteral("--keep-caps");
    const QString missing = namespaceMissing(unshare);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(writeAll(ownFolder + QStringLiteral("/state.db"), "x"));

    // The helper runs from the bound /tmp, where the test's folder lies.
    const QString helper = m_dir + QStringLiteral("/tst_pathprobe");
    QVERIFY(QFile::copy(testenv::binDir() + QStringLiteral("/tst_pathprobe"), helper));
    const QString script = QStringLiteral(
        "r=\"$1\"\n"
        "for d in usr etc dev proc tmp bin sbin lib lib32 lib64 libx32; do\n"
        "  if [ -d \"/$d\" ] && [ ! -L \"/$d\" ]; then mount --rbind \"/$d\" \"$r/$d\" || exit 3; fi\n"
        "done\n"
        "exec env PATH=\"$PATH:/usr/sbin:/sbin\" chroot \"$r\" \"%1\" \"$3\"")
                               .arg(helper);
    QString failure;
    const QString said = probeInNamespace(unshare, script, systemRoot, QString(path).replace(QLatin1Char('~'), home),
                                          &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(said, QStringLiteral("found: %1\n").arg(found));
}

void TestPlatform::desktopOpenerOutcome_data()
{
    QTest::addColumn<int>("exitCode"); // -1: the opener does not exist
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("opened");

    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/var/tmp/m\u00f4j priečinok"));
    const QUrl web(QStringLiteral("https://docs.example.invalid/a%20b/Používateľská príručka.pdf?x=1&y=2"));
    const QString webArgument =
        QStringLiteral("https://docs.example.invalid/a%20b/Pou%C5%BE%C3%ADvate%C4%BEsk%C3%A1%20pr%C3%ADru%C4%8Dka.pdf"
                       "?x=1&y=2");
    QTest::addRow("folder opened") << 0 << folder << QStringLiteral("/var/tmp/m\u00f4j priečinok") << true;
    QTest::addRow("address opened") << 0 << web << webArgument << true;
    QTest::addRow("no program for the folder") << 3 << folder << QStringLiteral("/var/tmp/m\u00f4j priečinok")
                                               << false;
    QTest::addRow("no program for the address") << 3 << web << webArgument << false;
    QTest::addRow("the program failed") << 4 << web << webArgument << false;
    QTest::addRow("no opener") << -1 << web << QString() << false;
}

// The opener's exit code decides; a missing opener is a failure at once,
// any other answer comes only once the opener has ended.
void TestPlatform::desktopOpenerOutcome()
{
    QFETCH(int, exitCode);
    QFETCH(QUrl, url);
    QFETCH(QString, argument);
    QFETCH(bool, opened);

    QCOMPARE(platform::desktopOpener(), QStringLiteral("xdg-open"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString opener = openerstandin::forExitCode(dir.path(), exitCode);
    QVERIFY(!opener.isEmpty());
    platform::setDesktopOpener(opener);
    const auto reset = qScopeGuard([] { platform::setDesktopOpener(QString()); });
    QCOMPARE(platform::desktopOpener(), opener);

    QObject context;
    std::optional<bool> outcome;
    int calls = 0;
    platform::openWithDesktop(url, &context, [&](bool answer) {
        outcome = answer;
        ++calls;
    });
    QCOMPARE(outcome.has_value(), exitCode < 0);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 60000);
    QCOMPARE(*outcome, opened);
    if (exitCode >= 0)
        QCOMPARE(openerstandin::noted(opener), QStringList{argument});
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
}

// A window that closes while its opener runs neither stops the opener nor
// hears from it.
void TestPlatform::desktopOpenerOutlivesItsContext()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString opener = openerstandin::make(dir.path(), 0, QStringLiteral("slow"), 1);
    QVERIFY(!opener.isEmpty());
    platform::setDesktopOpener(opener);
    const auto reset = qScopeGuard([] { platform::setDesktopOpener(QString()); });

    int calls = 0;
    {
        QObject context;
        platform::openWithDesktop(QUrl(QStringLiteral("https://docs.example.invalid/")), &context,
                                  [&](bool) { ++calls; });
    }
    QTRY_COMPARE_WITH_TIMEOUT(openerstandin::noted(opener), QStringList{QStringLiteral("https://docs.example.invalid/")},
                              60000);
    // The opener's end reaches the event loop; nobody is told.
    QTest::qWait(200);
    QCOMPARE(calls, 0);
}

MOVANTA_TEST_MAIN_CORE(TestPlatform)
#include "tst_platform.moc"
