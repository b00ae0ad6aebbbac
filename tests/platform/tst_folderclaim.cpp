#include "platform/folderclaim.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 30000;

// A folder opened on its own, as another process (or another launcher's
// look at it) opens it: a lock on it stands apart from this process's.
class FolderHandle
{
public:
    explicit FolderHandle(const QString& path)
        : m_handle(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~FolderHandle()
    {
        if (m_handle >= 0)
            ::close(m_handle);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int handle() const { return m_handle; }

private:
    int m_handle;
};

// A process of its own that claims `path` and holds the claim until it is
// killed; it writes one byte to `ready` once the claim is held (0 when it
// failed).
pid_t claimInChild(const QString& path, int ready)
{
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        platform::FolderClaim claim(QFile::decodeName(name));
        const char held = claim.isHeld() ? 1 : 0;
        (void)!::write(ready, &held, 1);
        for (;;)
            ::pause();
    }
    return child;
}

// claimInChild, once the child holds its claim: the child's id, or -1 (the
// child killed) when it could not claim the folder.
pid_t holdInChild(const QString& path)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return -1;
    const pid_t child = claimInChild(path, pipe[1]);
    char held = 0;
    const bool answered = child > 0 && ::read(pipe[0], &held, 1) == 1;
    ::close(pipe[0]);
    ::close(pipe[1]);
    if (answered && held == 1)
        return child;
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return -1;
}

// Runs `look` in a process of its own and returns its answer (0 or 1);
// -1, with the child killed, when it has not answered within the time-out:
// a look that blocks would hang its caller.
int answerOfChild(const std::function<bool()>& look)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(look() ? 1 : 0);
    if (child < 0)
        return -2;
    QElapsedTimer waited;
    waited.start();
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (waited.elapsed() > kTimeoutMs) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        QThread::msleep(10);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

QString claimFilePath(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(platform::FolderClaim::kFileName);
}

} // namespace

class TestFolderClaim : public QObject
{
    Q_OBJECT

private slots:
    void claimLastsAsLongAsItsProcess();
    void claimFollowsARename();
    void ownLookLeavesTheClaim();
    void claimIsNotInheritedByChildren();
    void lookAtTheSameMomentDelaysTheClaim();
    void lookersNeverKeepClaimsOut();
    void earlierLaunchersSeeTheClaim();
    void plantedEntryIsNoClaim_data();
    void plantedEntryIsNoClaim();
    void lapsedClaimFileIsRemoved();
};

// Another process sees the claim while its holder lives, and not once the
// holder is killed; the file that the killed holder left is no claim, and a
// new claim takes the folder again.
void TestFolderClaim::claimLastsAsLongAsItsProcess()
{
    QTemporaryDir root(testenv::root() + QStringLiteral("/claim-XXXXXX"));
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("copy"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!platform::FolderClaim::isClaimed(folder));

    const pid_t holder = holdInChild(folder);
    QVERIFY2(holder > 0, "the child could not claim the folder");
    QVERIFY(platform::FolderClaim::isClaimed(folder));

    // Another claim meets the holder's and fails.
    {
        platform::FolderClaim second(folder);
        QVERIFY(!second.isHeld());
    }
    QVERIFY(platform::FolderClaim::isClaimed(folder));

    QCOMPARE(::kill(holder, SIGKILL), 0);
    int status = 0;
    QCOMPARE(::waitpid(holder, &status, 0), holder);
    QVERIFY(QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(platform::FolderClaim::kFileName)));
    QVERIFY(!platform::FolderClaim::isClaimed(folder));

    platform::FolderClaim again(folder);
    QVERIFY2(again.isHeld(), std::strerror(errno));
    QVERIFY(platform::FolderClaim::isClaimed(folder));
    again.release();
    QVERIFY(!platform::FolderClaim::isClaimed(folder));
    QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// The claim goes with the folder to its new name, and its release leaves
// nothing of it in the folder there.
void TestFolderClaim::claimFollowsARename()
{
    QTemporaryDir root(testenv::root() + QStringLiteral("/claim-XXXXXX"));
    QVERIFY(root.isValid());
    const QString before = root.filePath(QStringLiteral("1.0.abcdef.tmp"));
    const QString after = root.filePath(QStringLiteral("1.0"));
    QVERIFY(QDir().mkpath(before));
    QVERIFY(QFile(before + QStringLiteral("/program")).open(QIODevice::WriteOnly));

    platform::FolderClaim claim(before);
    QVERIFY2(claim.isHeld(), std::strerror(errno));
    QVERIFY(QDir().rename(before, after));
    QVERIFY(platform::FolderClaim::isClaimed(after));
    claim.release();
    QVERIFY(!platform::FolderClaim::isClaimed(after));
    QCOMPARE(QDir(after).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("program")});
}

// A look of the holder's own process opens and closes the claim file: the
// claim stays, as a lock of the whole process would not.
void TestFolderClaim::ownLookLeavesTheClaim()
{
    QTemporaryDir root(testenv::root() + QStringLiteral("/claim-XXXXXX"));
    QVERIFY(root.isValid());
    platform::FolderClaim claim(root.path());
    QVERIFY2(claim.isHeld(), std::strerror(errno));
    for (int i = 0; i < 3; ++i)
        QVERIFY(platform::FolderClaim::isClaimed(root.path()));

    // Another process sees it too.
    const QByteArray name = QFile::encodeName(root.path());
    const pid_t looker = ::fork();
    if (looker == 0)
        ::_exit(platform::FolderClaim::isClaimed(QFile::decodeName(name)) ? 1 : 0);
    QVERIFY(looker > 0);
    int status = 0;
    QCOMPARE(::waitpid(looker, &status, 0), looker);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 1, "another process does not see the claim");
    QVERIFY(platform::FolderClaim::isClaimed(root.path()));
}

// A child started while the claim is held does not hold it: once the
// holder releases it, the folder is free although the child still runs.
void TestFolderClaim::claimIsNotInheritedByChildren()
{
    QTemporaryDir root(testenv::root() + QStringLiteral("/claim-XXXXXX"));
    QVERIFY(root.isValid());
    platform::FolderClaim claim(root.path());
    QVERIFY2(claim.isHeld(), std::strerror(errno));

    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(child.waitForStarted(kTimeoutMs));
    claim.release();
    QVERIFY2(!platform::FolderClaim::isClaimed(root.path()), "the child still holds the claim");
    platform::FolderClaim next(root.path());
    QVERIFY2(next.isHeld(), std::strerror(errno));
    child.kill();
    child.waitForFinished(kTimeoutMs);
}

// A look by another launcher at the very moment of the claim (its shared
// lock on the folder) only delays the claim.
void TestFolderClaim::lookAtTheSameMomentDelaysTheClaim()
{
    QTemporaryDir root(testenv::root() + QStringLiteral("/claim-XXXXXX"));
    QVERIFY(root.isValid());
    FolderHandle look(root.path());
    QVERIFY(look.handle() >= 0);
    QCOMPARE(::flock(look.handle(), LOCK_SH | LOCK_NB), 0);
    std::thread ending([&look] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::flock(look.handle(), LOCK_UN);
    });
    platform::FolderClaim claim(root.path());
    const int error = errno;
    ending.join();
    QVERIFY2(claim.isHeld(), std::strerror(error));
    QVERIFY(platform::FolderClaim::isClaimed(root.path()));
}

// Lookers running all the time never make a claim fail.
void TestFolderClaim::lookersNeverKeepClaimsOut()
{
    QTemporaryDir root(testenv::root() + QStringLiteral("/claim-XXXXXX"));
    QVERIFY(root.isValid());
    const QString folder = root.path();
    std::atomic<bool> stop{false};
    std::atomic<int> looks{0};
    std::vector<std::thread> lookers;
    for (int i = 0; i < 3; ++i) {
        lookers.emplace_back([&] {
            while (!stop.load()) {
                platform::FolderClaim::isClaimed(folder);
                ++looks;
            }
        });
    }
    int failed = 0;
    QString firstError;
    constexpr int kClaims = 300;
    for (int i = 0; i < kClaims; ++i) {
        platform::FolderClaim claim(folder);
        if (!claim.isHeld()) {
            if (firstError.isEmpty())
                firstError = QString::fromLocal8Bit(std::strerror(errno));
            ++failed;
        }
    }
    stop = true;
    for (std::thread& looker : lookers)
        looker.join();
    QVERIFY2(failed == 0, qPrintable(QStringLiteral("%1 of %2 claims failed beside %3 looks: %4")
                                         .arg(failed)
                                         .arg(kClaims)
                                         .arg(looks.load())
                                         .arg(firstError)));
}

// Earlier launchers claim and look by a lock on the folder itself: both
// ways see each other.
void TestFolderClaim::earlierLaunchersSeeTheClaim()
{
    QTemporaryDir root(testenv::root() + QStringLiteral("/claim-XXXXXX"));
    QVERIFY(root.isValid());
    {
        FolderHandle earlierClaim(root.path());
        QCOMPARE(::flock(earlierClaim.handle(), LOCK_EX | LOCK_NB), 0);
        QVERIFY(platform::FolderClaim::isClaimed(root.path()));
    }
    QVERIFY(!platform::FolderClaim::isClaimed(root.path()));

    platform::FolderClaim claim(root.path());
    QVERIFY2(claim.isHeld(), std::strerror(errno));
    FolderHandle earlierLook(root.path());
    QVERIFY(::flock(earlierLook.handle(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK);
}

// Where another account may write the folder, anything may lie under the
// claim file's name. A look never waits on it (a FIFO opened for reading
// would wait for a writer) and never takes it for a claim, and a removal
// of lapsed claims leaves it alone.
void TestFolderClaim::plantedEntryIsNoClaim_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("FIFO") << "fifo";
    QTest::addRow("link to a live claim file") << "link";
    QTest::addRow("folder") << "folder";
    QTest::addRow("socket") << "socket";
}

void TestFolderClaim::plantedEntryIsNoClaim()
{
    QFETCH(QString, kind);
    QTemporaryDir root(testenv::root() + QStringLiteral("/claim-XXXXXX"));
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("1.0.AbC123.tmp"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray planted = QFile::encodeName(claimFilePath(folder));
    // Claimed by this process: the link leads to a file that a live claim holds.
    const QString live = root.filePath(QStringLiteral("live"));
    QVERIFY(QDir().mkpath(live));
    platform::FolderClaim liveClaim(live);
    QVERIFY2(liveClaim.isHeld(), std::strerror(errno));
    int socketHandle = -1;
    if (kind == QLatin1String("fifo")) {
        QVERIFY2(::mkfifo(planted.constData(), 0600) == 0, std::strerror(errno));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(claimFilePath(live), claimFilePath(folder)));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(claimFilePath(folder)));
    } else {
        socketHandle = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketHandle >= 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        QVERIFY2(size_t(planted.size()) < sizeof address.sun_path, planted.constData());
        std::memcpy(address.sun_path, planted.constData(), size_t(planted.size()));
        QVERIFY2(::bind(socketHandle, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0,
                 std::strerror(errno));
    }
    const auto closeSocket = qScopeGuard([socketHandle] {
        if (socketHandle >= 0)
            ::close(socketHandle);
    });

    const int claimed = answerOfChild([&folder] { return platform::FolderClaim::isClaimed(folder); });
    QVERIFY2(claimed != -1, "the look at the folder still waits");
    QCOMPARE(claimed, 0);
    const int removed = answerOfChild([&folder] { return platform::FolderClaim::removeLapsed(folder); });
    QVERIFY2(removed != -1, "the removal of a lapsed claim still waits");
    QCOMPARE(removed, 0);
    struct stat entry = {};
    QVERIFY2(::lstat(planted.constData(), &entry) == 0, "the planted entry is gone");
    QVERIFY(!S_ISREG(entry.st_mode));
    QVERIFY(platform::FolderClaim::isClaimed(live));
}

// The file of a claim whose process was killed goes; a live holder's stays,
// held, whichever process holds it.
void TestFolderClaim::lapsedClaimFileIsRemoved()
{
    QTemporaryDir root(testenv::root() + QStringLiteral("/claim-XXXXXX"));
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("1.0"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!platform::FolderClaim::removeLapsed(folder));

    const pid_t holder = holdInChild(folder);
    QVERIFY2(holder > 0, "the child could not claim the folder");
    QVERIFY(!platform::FolderClaim::removeLapsed(folder));
    QVERIFY(QFileInfo::exists(claimFilePath(folder)));
    QVERIFY(platform::FolderClaim::isClaimed(folder));

    QCOMPARE(::kill(holder, SIGKILL), 0);
    int status = 0;
    QCOMPARE(::waitpid(holder, &status, 0), holder);
    QVERIFY(QFileInfo::exists(claimFilePath(folder)));
    QVERIFY(platform::FolderClaim::removeLapsed(folder));
    QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // This process's own claim is a live one too.
    platform::FolderClaim own(folder);
    QVERIFY2(own.isHeld(), std::strerror(errno));
    QVERIFY(!platform::FolderClaim::removeLapsed(folder));
    QVERIFY(platform::FolderClaim::isClaimed(folder));
}

MOVANTA_TEST_MAIN_CORE(TestFolderClaim)
#include "tst_folderclaim.moc"
