#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

// Keeps tests away from the real user's files: every test program gets a
// fresh temporary folder and points HOME, ProgramData, the XDG folders, the
// runtime directory and the all-users browser folders (through
// MOVANTA2_BROWSER_HOSTS_ROOT) into it before any Qt object exists. Child processes
// started by the test inherit the same environment.
namespace testenv {

// Sets the environment up; called by the test main macros below.
void isolate();

// `base` with the same variables pointed into `root` instead (the folders are
// made), for a child process that needs folders of its own.
QProcessEnvironment isolatedEnvironment(const QString& root,
                                        QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

// The temporary root that holds everything below.
QString root();
QString home();
QString programData();
QString runtimeDir();
// The user's configuration folder (XDG_CONFIG_HOME).
QString configHome();

// Where the test user's menu entries and desktop entries go
// ($XDG_DATA_HOME/applications and the desktop folder below HOME).
QString applicationsDir();
QString desktopDir();

// The directory that holds the project's built programs (launcher, host,
// test helpers); taken from MOVANTA_TEST_BIN_DIR, else the test's own.
QString binDir();

// The folder of the second local account's fixture that scripts/test.sh
// makes when it runs as root (scripts/other-account.sh): a folder of another
// account, opened to the test account for reading, with "store/program" and
// "bin/movanta2" (programs that note in the file named by MOVANTA_OTHER_MARK
// that they ran), and that account's link otherAccountLink() to its
// "store". Empty, with `why` set, when this machine has none.
QString otherAccountFolder(QString* why);
QString otherAccountLink();

// The second account's folders beside the users' homes that
// scripts/other-account.sh makes: "shared" (0755, where an access list lets
// the test account make entries of its own) and "sticky" (1777). Empty, with
// `why` set, when this machine has none or it is not another account's.
QString otherAccountHomeFolder(const QString& kind, QString* why);

// The administrator's root folder that scripts/other-account.sh makes: its
// "home" is an absolute link to "/data/home", which holds the test account's
// own folder, its empty "usr", "etc", "tmp", ... take the system's by bind
// mounts, and its "ProgramData" is a folder for all users with the
// machine's registry file. Empty, with `why` set, when this machine has
// none.
QString systemRootFixture(QString* why);

// The whole content of a file; empty when it cannot be read.
QByteArray readBytes(const QString& path);

// Writes a file whole, making its folder first; false when that fails.
bool writeFile(const QString& path, const QByteArray& content);

// Fills the folder `path` with `count` small files, a hundred to a folder
// below it: a tree whose removal takes a while. False when a file could not
// be written.
bool writeManyFiles(const QString& path, int count);

// The number of files below the folder.
int countFiles(const QString& path);

// `content`, an SQLite file, with its page `page` (counted from 1) of
// `pageSize` bytes overwritten by random bytes, as damage inside a file
// leaves it; empty when the file has no such page. The page starts with 0,
// which no page type does, so the damage is never taken for a page.
QByteArray withDamagedPage(QByteArray content, int page, int pageSize);

// How a program run to its end went: `finished` (and an exit code other than
// -1) only when it ended by itself, normally, in time.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // Both streams, for a failed check's message.
    QByteArray output() const { return out + err; }
};

// Runs a program to its end; one that takes longer than the timeout is
// killed with what it started (see ChildProcess), and so is one that is
// still running when the test process dies.
Run runToEnd(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
             int timeoutMs = 180000);

// Whether only the owner has permissions on the file or folder (none for
// its group or for others); false when it does not exist.
bool isPrivate(const QString& path);

// The files and folders at and below `path` that their group or others may
// write, each with its mode in octal ("<path> 777"); symbolic links, whose
// own permissions count for nothing, are left out. Empty when there are none.
QStringList writableByOthers(const QString& path);

// Lets files and folders that processes make from here on be readable by
// all (umask 022), as a user's session usually does, or as open as `mask`
// leaves them, and puts the old mask back when the guard goes.
class OpenUmask
{
public:
    explicit OpenUmask(unsigned int mask = 022);
    ~OpenUmask();
    OpenUmask(const OpenUmask&) = delete;
    OpenUmask& operator=(const OpenUmask&) = delete;

private:
    unsigned int previous;
};

} // namespace testenv

// A test main for tests that need no widgets.
#define MOVANTA_TEST_MAIN_CORE(TestObject)                                   \
    int main(int argc, char* argv[])                                         \
    {                                                                        \
        testenv::isolate();                                                  \
        QCoreApplication app(argc, argv);                                    \
        TestObject tc;                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                           \
        return QTest::qExec(&tc, argc, argv);                                \
    }

// The windows' answers to the launcher core's dialog hooks (ui/uisupport.h),
// installed by widget tests as the programs install them.
void installDialogHooks();

// A test main for widget tests (offscreen platform unless told otherwise),
// with the error and information dialogs of the programs.
#define MOVANTA_TEST_MAIN_GUI(TestObject)                                    \
    int main(int argc, char* argv[])                                         \
    {                                                                        \
        testenv::isolate();                                                  \
        installDialogHooks();                                                \
        QApplication app(argc, argv);                                        \
        TestObject tc;                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                           \
        return QTest::qExec(&tc, argc, argv);                                \
    }
