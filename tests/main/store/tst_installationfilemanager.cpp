#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QXmlStreamReader>

#include <cerrno>
#include <csignal>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include "store/installationfilemanager.h"
#include "testenvironment.h"
#include "utils/datafolder.h"

namespace {

const QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
    | QFileDevice::WriteOther;

// The user's record is private; the all-users record is read by every
// user's host and changed by its owner only.
QFileDevice::Permissions recordPermissionsOfOthers(bool system)
{
    return system ? (QFileDevice::ReadGroup | QFileDevice::ReadOther) : QFileDevice::Permissions();
}

// Another process that puts a link at a path again the moment it has been
// removed: `unlink` below stands in for it, so that the race a writer loses
// when it removes a name and then opens it again is lost every time.
QByteArray replantPath;
QByteArray replantTarget;

} // namespace

// Every removal of a file in this program, Qt's included, comes here first.
extern "C" int unlink(const char* path) noexcept
{
    using Unlink = int (*)(const char*);
    static const Unlink real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
    const int result = real(path);
    if (!replantPath.isEmpty() && replantPath == path) {
        const int saved = errno;
        if (symlink(replantTarget.constData(), path) != 0)
            qFatal("cannot plant the link again");
        errno = saved;
    }
    return result;
}

namespace {

struct Record
{
    QString root;
    QString ns;
    QString version;
    QString path;
};

Record readRecord(const QString& fileName)
{
    Record record;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return record;
    QXmlStreamReader xml(&file);
    while (xml.readNextStartElement()) {
        if (record.root.isEmpty()) {
            record.root = xml.name().toString();
            record.ns = xml.namespaceUri().toString();
            continue;
        }
        if (xml.name() == QLatin1String("Version"))
            record.version = xml.readElementText();
        else if (xml.name() == QLatin1String("Path"))
            record.path = xml.readElementText();
        else
            xml.skipCurrentElement();
    }
    return record;
}

QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The scope's directory, computed without creating it.
QString scopeDir(bool system)
{
    return system ? DataFolder::system() : testenv::home() + QStringLiteral("/.torvi/movanta2");
}

// The record and whatever else of its name lies in the scope's directory.
QStringList recordFiles(bool system)
{
    return QDir(scopeDir(system))
        .entryList({QStringLiteral("installation.xml*")}, QDir::AllEntries | QDir::System | QDir::Hidden, QDir::Name);
}

} // namespace

class TestInstallationFileManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.5.0"));
    }

    // Each test starts without records, temporary files or leftovers.
    void init()
    {
        for (const bool system : {false, true}) {
            const QString dir = scopeDir(system);
            for (const QString& name : recordFiles(system)) {
                if (!QFile::remove(dir + QLatin1Char('/') + name))
                    QDir(dir + QLatin1Char('/') + name).removeRecursively();
            }
        }
    }

    // Runs first: nothing in this process has asked for the directory yet.
    void userDataDirIsCreatedOnce()
    {
        const QString expected = testenv::home() + QStringLiteral("/.torvi/movanta2");
        QVERIFY(!QFileInfo::exists(expected));
        // The path alone makes nothing.
        QCOMPARE(DataFolder::user(), expected);
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(DataFolder::makeUser(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        QVERIFY(QDir(expected).removeRecursively());
        // Made once per process: a later call only computes the path.
        QCOMPARE(DataFolder::makeUser(), expected);
        QVERIFY(!QFileInfo::exists(expected));
        QVERIFY(QDir().mkpath(expected));
    }

    void paths()
    {
        const QString user = testenv::home() + QStringLiteral("/.torvi/movanta2");
        const QString system = testenv::programData() + QStringLiteral("/Torvi/movanta2");
        QCOMPARE(DataFolder::system(), system);
        QCOMPARE(InstallationFileManager::binDir(), testenv::home() + QStringLiteral("/.torvi/movanta2-bin"));
        QCOMPARE(DataFolder::log(), user + QStringLiteral("/log"));
        QCOMPARE(DataFolder::installationRecord(false), user + QStringLiteral("/installation.xml"));
        QCOMPARE(DataFolder::installationRecord(true), system + QStringLiteral("/installation.xml"));
        QCOMPARE(InstallationFileManager::installationTempFilePath(false), user + QStringLiteral("/installation.xml.tmp"));
        QCOMPARE(InstallationFileManager::installationTempFilePath(true), system + QStringLiteral("/installation.xml.tmp"));
        QCOMPARE(InstallationFileManager::applicationDirPath(), QCoreApplication::applicationDirPath());
        QCOMPARE(InstallationFileManager::launcherPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/movanta2"));
        QCOMPARE(InstallationFileManager::nmHostPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/sablo2Nm"));
        // Computing paths creates nothing.
        QVERIFY(!QFileInfo::exists(system));
        QVERIFY(!QFileInfo::exists(user + QStringLiteral("/log")));
    }

    // What the launcher writes and the administrator owns (as running it
    // with sudo leaves it) is refused: the message names the first such
    // entry from the top down and says how to give back the folder that
    // holds all of it. The test account cannot make files of another
    // account: the owner that the file system reports is stood in for.
    void administratorsStateIsRefused_data()
    {
        QTest::addColumn<QStringList>("administrators"); // below the home folder
        QTest::addColumn<QString>("named");              // below the home folder; empty: not refused
        QTest::addColumn<QString>("text");               // with %1 the named entry
        QTest::addColumn<QString>("folder");             // what the advice gives back

        const QString folder = QStringLiteral("Priečinok \"%1\" patrí inému účtu (root), preto doň aplikácia "
                                              "Movanta 2 nemôže zapisovať.");
        const QString file = QStringLiteral("Súbor \"%1\" patrí inému účtu (root), preto doň aplikácia Movanta 2 "
                                            "nemôže zapisovať.");
        QTest::addRow("none") << QStringList() << QString() << QString() << QString();
        QTest::addRow("lock file") << QStringList{".torvi/movanta2/lock.sqlite"} << ".torvi/movanta2/lock.sqlite"
                                   << file << ".torvi/movanta2";
        QTest::addRow("settings file") << QStringList{".torvi/movanta2/database.sqlite"}
                                       << ".torvi/movanta2/database.sqlite" << file << ".torvi/movanta2";
        QTest::addRow("a journal") << QStringList{".torvi/movanta2/database.sqlite-journal"}
                                   << ".torvi/movanta2/database.sqlite-journal" << file << ".torvi/movanta2";
        QTest::addRow("data folder and its files")
            << QStringList{".torvi/movanta2/lock.sqlite", ".torvi/movanta2", ".torvi/movanta2/database.sqlite"}
            << ".torvi/movanta2" << folder << ".torvi/movanta2";
        QTest::addRow(".torvi above all") << QStringList{".torvi/movanta2", ".torvi"} << ".torvi" << folder
                                          << ".torvi";
        QTest::addRow("a record is only read") << QStringList{".torvi/movanta2/installation.xml"} << QString()
                                               << QString() << QString();
    }

    void administratorsStateIsRefused()
    {
        QFETCH(QStringList, administrators);
        QFETCH(QString, named);
        QFETCH(QString, text);
        QFETCH(QString, folder);
        // The administrator's own entries are no other account's to the
        // administrator.
        if (!named.isEmpty() && geteuid() == 0)
            QSKIP("root owns the administrator's entries; run the tests as a normal user (scripts/test.sh does)");

        const QString home = testenv::home() + QLatin1Char('/');
        QStringList made;
        for (const QString& entry : administrators) {
            if (!QFileInfo::exists(home + entry)) {
                QVERIFY(testenv::writeFile(home + entry, QByteArray()));
                made << home + entry;
            }
        }
        const auto remove = qScopeGuard([&] {
            for (const QString& path : std::as_const(made))
                QFile::remove(path);
        });
        QStringList asked;
        const Result<void> checked = InstallationFileManager::checkUserState([&](const QString& path) {
            asked << path;
            const QString below = path.mid(home.size());
            return administrators.contains(below) ? 0u : QFileInfo(path).ownerId();
        });
        QVERIFY2(asked.contains(home + QStringLiteral(".torvi")), qPrintable(asked.join(QLatin1Char('\n'))));
        if (named.isEmpty()) {
            QVERIFY2(checked.isOk(), qPrintable(checked.trace()));
            return;
        }
        QVERIFY(checked.isError());
        const UserMessage message = checked.effectiveUserMessage();
        QCOMPARE(message.text, text.arg(home + named));
        QCOMPARE(message.advice,
                 QStringLiteral("Vráťte priečinok so súbormi aplikácie svojmu účtu príkazom:\nsudo chown -R \"$USER\" "
                                "'%1'")
                     .arg(home + folder));
    }

    // The command that gives the folder back names it as one argument, as
    // it is, whatever the path holds: run by a shell (with a stand-in for
    // sudo that prints its arguments), it names the account of $USER and
    // the folder itself, nothing expanded and nothing broken.
    void administratorsFolderAdviceTakesThePathAsItIs_data()
    {
        QTest::addColumn<QString>("name"); // of the home folder
        QTest::addRow("dollar") << QStringLiteral("home $HOME ${USER}");
        QTest::addRow("backquote and command") << QStringLiteral("home `true` $(echo x)");
        QTest::addRow("double quote") << QStringLiteral("home \"quoted\" \\");
        QTest::addRow("single quote") << QStringLiteral("home 'single' it's");
    }

    void administratorsFolderAdviceTakesThePathAsItIs()
    {
        QFETCH(QString, name);
        // The administrator's own entries are no other account's to the
        // administrator: nothing is refused, so there is no advice.
        if (geteuid() == 0)
            QSKIP("root owns the administrator's entries; run the tests as a normal user (scripts/test.sh does)");
        const QString home = testenv::root() + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.torvi")));
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        const auto restore = qScopeGuard([&] { qputenv("HOME", savedHome); });
        QCOMPARE(DataFolder::userTop(), home + QStringLiteral("/.torvi"));
        const Result<void> checked = InstallationFileManager::checkUserState([&](const QString& path) {
            return path == home + QStringLiteral("/.torvi") ? 0u : QFileInfo(path).ownerId();
        });
        QVERIFY(checked.isError());
        const QString advice = checked.effectiveUserMessage().advice;
        const QString command = advice.section(QLatin1Char('\n'), 1);
        QVERIFY2(command.startsWith(QStringLiteral("sudo chown -R ")), qPrintable(advice));

        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("USER"), QStringLiteral("someone"));
        shell.setProcessEnvironment(env);
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sudo() { printf '%s\\n' \"$@\"; }; ") + command});
        QVERIFY2(shell.waitForFinished(60000), "the shell did not end within a minute");
        QCOMPARE(shell.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(shell.readAllStandardOutput()),
                 QStringLiteral("chown\n-R\nsomeone\n%1/.torvi\n").arg(home));
    }

    void allUsersDirectoryWithoutProgramData()
    {
        const QByteArray saved = qgetenv("ProgramData");
        qunsetenv("ProgramData");
        QCOMPARE(DataFolder::system(), QStringLiteral("/var/lib/Torvi/movanta2"));
        qputenv("ProgramData", "");
        QCOMPARE(DataFolder::installationRecord(true), QStringLiteral("/var/lib/Torvi/movanta2/installation.xml"));
        qputenv("ProgramData", saved);
    }

    void writeRecord_data()
    {
        QTest::addColumn<bool>("system");
        QTest::newRow("per user") << false;
        QTest::newRow("all users") << true;
    }

    void writeRecord()
    {
        QFETCH(bool, system);
        if (system)
            QVERIFY(QDir().mkpath(DataFolder::system()));
        InstallationFileManager manager;
        const QString path = DataFolder::installationRecord(system);
        QVERIFY(manager.writeInstallationFile(system));
        QVERIFY(manager.writeInstallationFile(system));
        QCOMPARE(recordFiles(system), QStringList{"installation.xml"});

        const Record record = readRecord(path);
        QCOMPARE(record.root, QStringLiteral("Installation"));
        QVERIFY(record.ns.endsWith(QStringLiteral("/ep/products/movanta/configuration/installation/v1.0")));
        QVERIFY(record.ns.startsWith(QStringLiteral("http://")));
        QCOMPARE(record.version, QStringLiteral("2.0.5.0"));
        QCOMPARE(record.path, InstallationFileManager::launcherPath());
        QCOMPARE(QFile::permissions(path) & kOthers, recordPermissionsOfOthers(system));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readLine().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    }

    void failedWriteKeepsTheOldRecord()
    {
        InstallationFileManager manager;
        const QString path = DataFolder::installationRecord(false);
        QVERIFY(manager.writeInstallationFile(false));
        const QByteArray before = readAll(path);
        QVERIFY(before.size() > 100);

        // Writing stops after 100 bytes, as on a full disk (the file size
        // limit binds the super-user too).
        QCoreApplication::setApplicationVersion(QStringLiteral("9.9"));
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = 100;
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = manager.writeInstallationFile(false);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previousHandler);
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.5.0"));

        QVERIFY(!written);
        QCOMPARE(readAll(path), before);
        QCOMPARE(recordFiles(false), QStringList{"installation.xml"});
    }

    // A leftover at the temporary file's name does not stop the write.
    void leftoverTemporaryFileIsNoObstacle()
    {
        InstallationFileManager manager;
        const QString temp = InstallationFileManager::installationTempFilePath(false);
        QVERIFY(QDir().mkpath(temp + QStringLiteral("/blocker")));
        QCoreApplication::setApplicationVersion(QStringLiteral("9.9"));
        const bool written = manager.writeInstallationFile(false);
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.5.0"));
        QVERIFY(written);
        QCOMPARE(readRecord(DataFolder::installationRecord(false)).version, QStringLiteral("9.9"));
    }

    // Links that another user planted in the (all-users) directory: nothing
    // is ever written through them, and the record is written all the same.
    void plantedLinksAreNotFollowed_data()
    {
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("where");
        for (const bool system : {false, true}) {
            const char* scope = system ? "all users" : "per user";
            QTest::addRow("%s, temporary path", scope) << system << QStringLiteral("temp");
            QTest::addRow("%s, temporary path, again after its removal", scope) << system << QStringLiteral("race");
            QTest::addRow("%s, record path", scope) << system << QStringLiteral("record");
        }
    }

    void plantedLinksAreNotFollowed()
    {
        QFETCH(bool, system);
        QFETCH(QString, where);
        QVERIFY(QDir().mkpath(DataFolder::system()));
        InstallationFileManager manager;
        const QString path = DataFolder::installationRecord(system);
        const QString temp = InstallationFileManager::installationTempFilePath(system);

        const QString victim = testenv::root() + QStringLiteral("/victim.txt");
        const QByteArray victimContent = "another user's file\n";
        QFile::remove(victim);
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(victimContent);
        }
        const QString link = where == QLatin1String("record") ? path : temp;
        QVERIFY(QFile::link(victim, link));
        if (where == QLatin1String("race")) {
            replantPath = QFile::encodeName(temp);
            replantTarget = QFile::encodeName(victim);
        }
        const bool written = manager.writeInstallationFile(system);
        replantPath.clear();

        QVERIFY(written);
        QCOMPARE(readAll(victim), victimContent);
        QVERIFY(!QFileInfo(path).isSymLink());
        const Record record = readRecord(path);
        QCOMPARE(record.root, QStringLiteral("Installation"));
        QCOMPARE(record.version, QStringLiteral("2.0.5.0"));
        QCOMPARE(record.path, InstallationFileManager::launcherPath());
        QCOMPARE(QFile::permissions(path) & kOthers, recordPermissionsOfOthers(system));
        // Only the planted link may be left beside the record.
        QFile::remove(temp);
        QCOMPARE(recordFiles(system), QStringList{"installation.xml"});
    }

    void failedRenameKeepsWhatStoodThere()
    {
        InstallationFileManager manager;
        const QString path = DataFolder::installationRecord(false);
        QFile::remove(path);
        // The record's place is taken by a non-empty directory: rename fails.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        QVERIFY(!manager.writeInstallationFile(false));
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
        QCOMPARE(recordFiles(false), QStringList{"installation.xml"});
        QVERIFY(QDir(path).removeRecursively());
    }

    void allUsersRecordWithoutItsDirectoryFails()
    {
        QVERIFY(QDir(testenv::programData() + QStringLiteral("/Torvi")).removeRecursively());
        InstallationFileManager manager;
        QVERIFY(!manager.writeInstallationFile(true));
        QVERIFY(!QFileInfo::exists(DataFolder::installationRecord(true)));
    }

    void removeRecord()
    {
        InstallationFileManager manager;
        manager.removeInstallationFile(false); // nothing there: no error
        QVERIFY(manager.writeInstallationFile(false));
        QFile temp(InstallationFileManager::installationTempFilePath(false));
        QVERIFY(temp.open(QIODevice::WriteOnly));
        temp.close();
        manager.removeInstallationFile(false);
        QVERIFY(!QFileInfo::exists(DataFolder::installationRecord(false)));
        QVERIFY(!QFileInfo::exists(InstallationFileManager::installationTempFilePath(false)));
        manager.removeInstallationFile(false);
    }
};

MOVANTA_TEST_MAIN_CORE(TestInstallationFileManager)
#include "tst_installationfilemanager.moc"
