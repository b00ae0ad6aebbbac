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
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

    int pipe[2];
    QVERIFY(::pipe(pipe) == 0);
    const pid_t holder = claimInChild(folder, pipe[1]);
    QVERIFY(holder > 0);
    char held = 0;
    QCOMPARE(::read(pipe[0], &held, 1), ssize_t(1));
    ::close(pipe[0]);
    ::close(pipe[1]);
    QCOMPARE(held, char(1));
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

MOVANTA_TEST_MAIN_CORE(TestFolderClaim)
#include "tst_folderclaim.moc"
