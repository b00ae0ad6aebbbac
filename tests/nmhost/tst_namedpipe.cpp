// The named-pipe client over this platform's stand-in (Unix domain sockets in
// the user's private pipe directory), against a server made with Qt's own
// local sockets, as a product would make it.
#include "closedchannelexception.h"
#include "win32exception.h"
#include "win32namedpipeclient.h"
#include "win32namedpipeconnection.h"

#include "platform/namedpipe.h"

#include "testenvironment.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>

#include <sys/stat.h>

#include <memory>
#include <vector>
#include <thread>

namespace {

QString pipeDir()
{
    // Each pipe name maps to a socket file of that name in this folder under the runtime
    // directory.
    return testenv::runtimeDir() + QStringLiteral("/movanta2-pipes");
}

// A server for `name` in the pipe directory, as a product creates it.
std::unique_ptr<QLocalServer> serve(const QString& name)
{
    // The folder is made owner-only, as the client refuses one that others may enter (see
    // directoryOthersMayEnterIsRefused).
    QDir().mkpath(pipeDir());
    QFile::setPermissions(pipeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto server = std::make_unique<QLocalServer>();
    // Listening on a full path creates the socket file there; nullptr if that fails.
    if (!server->listen(pipeDir() + QLatin1Char('/') + name))
        return nullptr;
    return server;
}

std::unique_ptr<IoConnection> connectTo(const QString& name)
{
    Win32NamedPipeClient client;
    client.setAddress(name);
    // connect() may give null when no server is found, or may throw; the unique_ptr takes
    // ownership of what it returns.
    return std::unique_ptr<IoConnection>(client.connect());
}

QByteArray readExactly(IoConnection* connection, qsizetype count)
{
    QByteArray data(count, Qt::Uninitialized);
    qsizetype filled = 0;
    // A read may return fewer bytes than asked for, so this loops, filling the buffer from offset
    // filled until count bytes have arrived.
    while (filled < count)
        filled += connection->read(data.data(), static_cast<int>(filled), static_cast<int>(count - filled));
    return data;
}

} // namespace

class NamedPipeTest : public QObject
{
    Q_OBJECT

private slots:
    void pipePathsMapToPrivateSocketFiles();
    void invalidAddressIsRefused();
    void connectReturnsNullUntilServed();
    void chunkSizesComeFromTheSocket();
    void largeTransfersArriveInOrderBothWays();
    void closeWakesBlockedIo_data();
    void closeWakesBlockedIo();
    void peerClosingIsAClosedChannel();
    void busyServerIsWaitedFor();
    void directoryOthersMayEnterIsRefused();
    void directoryCheckAnswersAlikeForServersAndLaunches_data();
    void directoryCheckAnswersAlikeForServersAndLaunches();
};

void NamedPipeTest::pipePathsMapToPrivateSocketFiles()
{
    // makePipePath() builds the Windows pipe form, and namedPipeSocketPath() maps that form back
    // to a socket file in the pipe folder.
    QCOMPARE(makePipePath(QStringLiteral("abc")), QStringLiteral("\\\\.\\pipe\\abc"));
    QCOMPARE(platform::namedPipeSocketPath(QStringLiteral("\\\\.\\pipe\\abc")), pipeDir() + QStringLiteral("/abc"));
    // An empty name, "." or "..", a name without the prefix, and a name with a slash all map to an
    // empty path, so none of them names a file outside the folder.
    for (const char* bad : {"\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\.", "abc", "\\\\.\\pipe\\a/b"})
        QVERIFY2(platform::namedPipeSocketPath(QString::fromLatin1(bad)).isEmpty(), bad);

    // Without a runtime directory: a per-user folder in /tmp.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = platform::namedPipeDirectory();
    qputenv("XDG_RUNTIME_DIR", runtime);
    QVERIFY2(fallback.startsWith(QLatin1String("/tmp/movanta2-pipes-")), qPrintable(fallback));
    bool numeric = false;
    // mid(20) skips the 20-character prefix checked above; the per-user part after it must be all
    // digits.
    fallback.mid(20).toUInt(&numeric);
    QVERIFY(numeric);

    // A server made with the layer's own call gets the private directory.
    QDir(pipeDir()).removeRecursively();
    QVERIFY(platform::createNamedPipeDirectory());
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Only the owner, group and other permission bits are compared: rwx for the owner and nothing
    // for anyone else.
    QCOMPARE(QFileInfo(pipeDir()).permissions() & (owner | others), owner);
}

void NamedPipeTest::invalidAddressIsRefused()
{
    Win32NamedPipeClient client;
    // A valid address is set first, so the loop can check that a refused address leaves it in
    // place.
    client.setAddress(QStringLiteral("good"));
    for (const char* bad : {"a/b", "a\\b"}) {
        try {
            client.setAddress(QString::fromLatin1(bad));
            QFAIL("accepted");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Invalid address"));
        }
        QCOMPARE(client.address(), QStringLiteral("good"));
    }
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, makePipePath(QStringLiteral("x/y")));
}

void NamedPipeTest::connectReturnsNullUntilServed()
{
    QDir(pipeDir()).removeRecursively();
    QVERIFY(!connectTo(QStringLiteral("later"))); // no directory yet
    auto other = serve(QStringLiteral("other"));
    QVERIFY(!connectTo(QStringLiteral("later"))); // directory, no socket
    auto server = serve(QStringLiteral("later"));
    QVERIFY(server);
    QVERIFY(connectTo(QStringLiteral("later")));

    // A socket file whose server has gone counts as not served.
    server->close();
    // A plain file that no server listens on stands for a leftover socket; connect gives null
    // rather than throwing.
    QFile(pipeDir() + QStringLiteral("/stale")).open(QIODevice::WriteOnly);
    QVERIFY(!connectTo(QStringLiteral("stale")));
}

void NamedPipeTest::chunkSizesComeFromTheSocket()
{
    auto server = serve(QStringLiteral("sizes"));
    auto connection = connectTo(QStringLiteral("sizes"));
    QVERIFY(connection);
    // The sizes are read from the socket rather than fixed, and the test only needs at least 1024
    // bytes each way.
    QVERIFY(connection->readChunkSize() >= 1024);
    QVERIFY(connection->writeChunkSize() >= 1024);
    // Constructing a connection without a socket is refused.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Win32NamedPipeConnection(nullptr));
}

void NamedPipeTest::largeTransfersArriveInOrderBothWays()
{
    auto server = serve(QStringLiteral("bulk"));
    auto connection = connectTo(QStringLiteral("bulk"));
    QVERIFY(connection);
    QVERIFY(server->waitForNewConnection(5000));
    QLocalSocket* peer = server->nextPendingConnection();

    // 3 MiB plus 17 bytes of seeded random data, so a lost, doubled or reordered chunk changes the
    // comparison, and each run sends the same bytes.
    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& byte : data)
        byte = static_cast<char>(generator.generate());

    // Much more than one socket buffer: the write must wait for the reader.
    std::thread writer([&] { connection->write(data.constData(), 0, static_cast<int>(data.size())); });
    // write() blocks until the peer drains the socket, so it runs on its own thread while this
    // thread reads.
    QByteArray received;
    while (received.size() < data.size()) {
        QVERIFY(peer->waitForReadyRead(5000));
        received += peer->readAll();
    }
    writer.join();
    QVERIFY(received == data);

    QByteArray back;
    // The other direction: the peer writes everything while a thread collects it with
    // readExactly().
    std::thread reader([&] { back = readExactly(connection.get(), data.size()); });
    peer->write(data);
    // Waiting here keeps the peer's buffered bytes flowing into the socket until the reader thread
    // has them all.
    while (peer->bytesToWrite() > 0)
        QVERIFY(peer->waitForBytesWritten(5000));
    reader.join();
    QVERIFY(back == data);
    // A zero count returns without throwing.
    connection->write(data.constData(), 0, 0); // nothing to write is no error
}

void NamedPipeTest::closeWakesBlockedIo_data()
{
    QTest::addColumn<bool>("writing");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
}

void NamedPipeTest::closeWakesBlockedIo()
{
    QFETCH(bool, writing);

    auto server = serve(QStringLiteral("wake"));
    auto connection = connectTo(QStringLiteral("wake"));
    QVERIFY(connection);

    // A read with nothing to read, or a write far larger than the socket
    // holds while nobody reads, blocks until close() wakes it.
    const QByteArray data(64 * 1024 * 1024, 'w');
    // 0 means still blocked, 1 returned normally, 2 ClosedChannelException, and 3 any other
    // exception.
    std::atomic<int> outcome{0};
    std::thread worker([&] {
        char byte;
        try {
            if (writing)
                connection->write(data.constData(), 0, static_cast<int>(data.size()));
            else
                connection->read(&byte, 0, 1);
            outcome = 1;
        } catch (const ClosedChannelException&) {
            outcome = 2;
        } catch (...) {
            outcome = 3;
        }
    });
    // After 50 ms the call must still be blocked; close() from this thread must then end it with
    // ClosedChannelException.
    QThread::msleep(50);
    QCOMPARE(outcome.load(), 0);
    connection->close();
    worker.join();
    QCOMPARE(outcome.load(), 2);
    QVERIFY(connection->isClosed());
    connection->close(); // a second close does nothing

    char byte;
    // Once closed, every read and write throws at once.
    QVERIFY_THROWS_EXCEPTION(ClosedChannelException, connection->read(&byte, 0, 1));
    QVERIFY_THROWS_EXCEPTION(ClosedChannelException, connection->write("x", 0, 1));
}

void NamedPipeTest::peerClosingIsAClosedChannel()
{
    auto server = serve(QStringLiteral("gone"));
    auto connection = connectTo(QStringLiteral("gone"));
    QVERIFY(connection);
    QVERIFY(server->waitForNewConnection(5000));
    QLocalSocket* peer = server->nextPendingConnection();
    // The peer sends its last bytes and then drops the connection.
    peer->write("last");
    peer->waitForBytesWritten(5000);
    peer->abort();
    delete peer;

    // Data sent before the peer went is still read before the end is reported.
    QCOMPARE(readExactly(connection.get(), 4), QByteArray("last"));
    char byte;
    // Reading past the peer's end is a closed channel, whereas writing to it is a Win32Exception
    // with a nonzero error code.
    QVERIFY_THROWS_EXCEPTION(ClosedChannelException, connection->read(&byte, 0, 1));
    try {
        connection->write("x", 0, 1);
        QFAIL("write into a broken pipe succeeded");
    } catch (const Win32Exception& e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Pipe write error"));
        QVERIFY(e.errorCode() != 0);
    }
}

void NamedPipeTest::busyServerIsWaitedFor()
{
    // Clients that nobody accepts fill the server's queue.
    auto server = serve(QStringLiteral("busy"));
    // The server never accepts, so each connect stays in its queue until connect gives up.
    QVERIFY(server);
    std::vector<std::unique_ptr<IoConnection>> queued;
    bool full = false;
    // The 5000 attempts bound the loop in case the queue never fills.
    for (int attempt = 0; attempt < 5000 && !full; ++attempt) {
        try {
            queued.push_back(connectTo(QStringLiteral("busy")));
            QVERIFY(queued.back());
        } catch (const Win32Exception& e) {
            // Still full when the wait ran out (not some other failure).
            QCOMPARE(QString::fromLocal8Bit(e.what()), QString());
            // The exception carries no text here; only the code ETIMEDOUT separates a full queue
            // from other failures.
            QCOMPARE(e.errorCode(), std::uint32_t(ETIMEDOUT));
            full = true;
        }
    }
    QVERIFY(full);

    // Accepting one client makes room while the next one waits.
    std::unique_ptr<IoConnection> next;
    // The client retries up to 100 times, because a single connect may time out before the server
    // accepts.
    std::thread client([&] {
        for (int attempt = 0; attempt < 100 && !next; ++attempt) {
            try {
                next = connectTo(QStringLiteral("busy"));
            } catch (const Win32Exception&) {
            }
        }
    });
    // A short pause, so that the client is most likely already waiting when a slot frees.
    QThread::msleep(10);
    QVERIFY(server->waitForNewConnection(5000));
    // Accepting and deleting one pending connection frees a queue slot for the waiting client.
    delete server->nextPendingConnection();
    client.join();
    QVERIFY(next);
}

void NamedPipeTest::directoryOthersMayEnterIsRefused()
{
    auto server = serve(QStringLiteral("open"));
    QVERIFY(server);
    // Group and others may read and enter the folder, but not write to it.
    QFile::setPermissions(pipeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    try {
        connectTo(QStringLiteral("open"));
        QFAIL("a directory that others may enter was used");
    } catch (const Win32Exception& e) {
        QVERIFY(e.errorCode() != 0);
    }
    // The layer's own directory check refuses the same folder.
    QVERIFY(!platform::createNamedPipeDirectory());
    // Making the folder owner-only again lets the same connect succeed.
    QFile::setPermissions(pipeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(connectTo(QStringLiteral("open")));
}

void NamedPipeTest::directoryCheckAnswersAlikeForServersAndLaunches_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("error");

    // state is "missing", an octal mode, "file" or "link"; problem is the text expected from
    // namedPipeDirectoryProblem(), and error is the errno expected after
    // createNamedPipeDirectory().
    QTest::newRow("missing: created") << "missing" << QString() << 0;
    QTest::newRow("private") << "0700" << QString() << 0;
    QTest::newRow("open to others") << "0755" << "can be used by other users (mode 0755)" << EACCES;
    // Execute for the group alone is enough to be refused.
    QTest::newRow("open to the group") << "0710" << "can be used by other users (mode 0710)" << EACCES;
    QTest::newRow("a file") << "file" << "is not a folder" << EACCES;
    // A symbolic link is refused even though it points to a real folder.
    QTest::newRow("a link to a folder") << "link" << "is not a folder" << EACCES;
}

// A pipe server and the host, which hands pipe names to products, make and
// check the pipe folder alike: the server's call fails, with its error
// code, exactly where the host's names a problem.
void NamedPipeTest::directoryCheckAnswersAlikeForServersAndLaunches()
{
    QFETCH(QString, state);
    QFETCH(QString, problem);
    QFETCH(int, error);

    // Both calls start from the same state, since the first may leave the folder changed.
    const auto prepare = [&state] {
        // QFile::remove() deletes a file or link at the path, and removeRecursively() deletes a
        // real folder.
        QFile::remove(pipeDir());
        QDir(pipeDir()).removeRecursively();
        if (state == QLatin1String("file")) {
            QFile file(pipeDir());
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (state == QLatin1String("link")) {
            QVERIFY(QFile::link(testenv::runtimeDir(), pipeDir()));
        } else if (state != QLatin1String("missing")) {
            QVERIFY(QDir().mkdir(pipeDir()));
            // The mode text is parsed as octal, so "0710" gives the owner rwx and the group
            // execute.
            QVERIFY(::chmod(QFile::encodeName(pipeDir()).constData(), state.toUInt(nullptr, 8)) == 0);
        }
    };
    // Whatever a row made is removed at the end, so a file or link left at the path cannot break
    // later tests.
    const auto cleanUp = qScopeGuard([] {
        QFile::remove(pipeDir());
        QDir(pipeDir()).removeRecursively();
    });

    prepare();
    QCOMPARE(platform::namedPipeDirectoryProblem(), problem);
    prepare();
    // errno is cleared so that the comparison sees only what createNamedPipeDirectory() set.
    errno = 0;
    QCOMPARE(platform::createNamedPipeDirectory(), problem.isEmpty());
    if (error != 0)
        QCOMPARE(errno, error);
    // A folder that was missing is made private.
    if (state == QLatin1String("missing")) {
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(pipeDir()).constData(), &info) == 0);
        // 07777 keeps the permission bits plus setuid, setgid and sticky, so the new folder must
        // be exactly 0700.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }
}

MOVANTA_TEST_MAIN_CORE(NamedPipeTest)
#include "tst_namedpipe.moc"
