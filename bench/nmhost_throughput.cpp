// Throughput and latency of the native-messaging host between a page (this
// program, speaking the framed JSON protocol to the real sablo2Nm) and a
// product (the test's fake product, started by the fake launcher), in both
// directions, for small values and for long strings; and, as the floor, the
// same value-stream traffic between this program and the product over a
// plain socket, without the host.
//
// Also how often the host's threads wake while it waits at rest (voluntary
// context switches from /proc), before a launch and with a connected
// product that sends nothing.
//
// Run from the build's bin directory: nmhost_throughput [scale]
// (scale multiplies the amounts; 1 by default, a fraction for a short run).
// MOVANTA_TEST_BIN_DIR picks another build's sablo2Nm.
#include "hostharness.h"
#include "valuebytes.h"
#include "ioconnection.h"
#include "win32namedpipeclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kStringUnits = 1000000;  // one long string: 2 MB of UTF-16
constexpr int kPageChunkUnits = 500000; // what the page sends per message (within the 1 MiB frame limit)

struct Figures
{
    double seconds = 0;
    qint64 values = 0;
    qint64 bytes = 0; // value-stream bytes moved
    double valuesPerSecond() const { return values / seconds; }
    double megabytesPerSecond() const { return bytes / seconds / 1e6; }
};

struct Latency
{
    double medianUs = 0;
    double p99Us = 0;
};

Latency summarise(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    Latency latency;
    latency.medianUs = nanoseconds[nanoseconds.size() / 2] / 1000.0;
    latency.p99Us = nanoseconds[std::min(nanoseconds.size() - 1, nanoseconds.size() * 99 / 100)] / 1000.0;
    return latency;
}

using valuebytes::intValue;
using valuebytes::stringValue;

QByteArray frame(const QJsonObject& message)
{
    return frameOf(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// The page's side of the host: every message it sends carries the next jSeq.
class Page
{
public:
    explicit Page(HostHarness* host)
        : m_host(host)
    {
    }

    QByteArray frameNext(QJsonObject message)
    {
        message.insert(QStringLiteral("jSeq"), m_jSeq++);
        return frame(message);
    }
    void send(const QJsonObject& message) { m_host->sendBytes(frameNext(message)); }
    void command(const QString& text)
    {
        send(QJsonObject{{"op", 9}, {"value", text}, {"length", text.size()}});
    }
    QJsonObject reply() { return m_host->reply(60000); }

private:
    HostHarness* m_host;
    int m_jSeq = 0;
};

// The product's pipe, reached directly.
class Socket
{
public:
    explicit Socket(IoConnection* connection)
        : m_connection(connection)
    {
    }
    void write(const QByteArray& bytes) { m_connection->write(bytes.constData(), 0, static_cast<int>(bytes.size())); }
    QByteArray read(qsizetype count)
    {
        QByteArray data(count, Qt::Uninitialized);
        qsizetype filled = 0;
        while (filled < count)
            filled += m_connection->read(data.data(), static_cast<int>(filled),
                                         static_cast<int>(std::min<qsizetype>(count - filled, 1 << 20)));
        return data;
    }

private:
    IoConnection* m_connection;
};

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
}

void print(const char* what, const Figures& host, const Figures& floor)
{
    std::printf("%-34s host %12.0f values/s %9.1f MB/s | socket %12.0f values/s %9.1f MB/s | host/socket %5.1f%%\n",
                what, host.valuesPerSecond(), host.megabytesPerSecond(), floor.valuesPerSecond(),
                floor.megabytesPerSecond(), 100.0 * host.valuesPerSecond() / floor.valuesPerSecond());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // A scale below 1 is the suite's short run: every figure, few values.
    const double scale = QCoreApplication::arguments().value(1, QStringLiteral("1")).toDouble();
    if (!(scale > 0)) {
        std::fprintf(stderr, "usage: nmhost_throughput [scale > 0]\n");
        return 1;
    }
    const int smallValues = std::max(1, int(100000 * scale));
    const int longStrings = std::max(1, int(25 * scale));
    const int roundTrips = scale < 1 ? std::max(10, int(3000 * scale)) : 3000;

    // A home of our own, as the tests have, with the fake launcher installed.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/movanta2-bench-XXXXXX"));
    const QString bin = QCoreApplication::applicationDirPath();
    if (!QFileInfo::exists(bin + QStringLiteral("/nmhost_fake_product"))) {
        std::fprintf(stderr, "the fake launcher and product are built with the tests (MOVANTA_BUILD_TESTS)\n");
        return 1;
    }
    qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    qputenv("ProgramData", QFile::encodeName(root.filePath(QStringLiteral("programdata"))));
    const QString runtime = root.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    writeFile(root.filePath(QStringLiteral("home/.torvi/movanta2/installation.xml")),
              "<Installation><Path>" + (bin + QStringLiteral("/nmhost_fake_launcher")).toUtf8() + "</Path></Installation>");
    const QString script = root.filePath(QStringLiteral("script.json"));
    writeFile(script, "{}");
    qputenv("NMTEST_SCRIPT", QFile::encodeName(script));

    const QString longText(kStringUnits, QLatin1Char('s'));
    const qint64 smallBytes = qint64(smallValues) * 5;
    const qint64 longBytes = qint64(longStrings) * (5 + 2 * qint64(kStringUnits));

    // Through the host.
    Figures hostToProduct, hostFromProduct, hostLongTo, hostLongFrom;
    std::vector<qint64> hostTrips;
    const unsigned long restMs = scale < 1 ? 1000 : 5000;
    qint64 restingSwitches = 0, connectedSwitches = 0;
    int restingThreads = 0, connectedThreads = 0;
    {
        HostHarness host;
        if (!host.start()) {
            std::fprintf(stderr, "cannot start sablo2Nm\n");
            return 1;
        }
        Page page(&host);
        const qint64 pid = host.process().processId();
        // At rest before a launch, once it has answered a request.
        page.send(QJsonObject{{"op", "checkEnvironment"}});
        page.reply();
        QMap<QString, qint64> before = voluntarySwitches(pid);
        QThread::msleep(restMs);
        QMap<QString, qint64> after = voluntarySwitches(pid);
        restingSwitches = switchesBetween(before, after);
        restingThreads = int(after.size());

        page.send(QJsonObject{{"op", "launch"}, {"args", QJsonObject{{"uriList", QJsonArray{"bench"}}}},
                              {"protocolMin", 1}, {"protocolMax", 1}});
        if (page.reply().value("code").toString() != QLatin1String("QZ0")) {
            std::fprintf(stderr, "launch failed: %s\n", qPrintable(host.standardError()));
            return 1;
        }
        // At rest with a connected product that sends nothing.
        page.send(QJsonObject{{"op", 2}, {"value", -1}});
        page.reply();
        before = voluntarySwitches(pid);
        QThread::msleep(restMs);
        after = voluntarySwitches(pid);
        connectedSwitches = switchesBetween(before, after);
        connectedThreads = int(after.size());

        // Round trips of one small value (the product echoes).
        for (int i = 0; i < roundTrips; ++i) {
            QElapsedTimer timer;
            timer.start();
            page.send(QJsonObject{{"op", 2}, {"value", i}});
            page.reply();
            hostTrips.push_back(timer.nsecsElapsed());
        }

        // Small values, page to product.
        page.command(QStringLiteral("cmd:sink"));
        QByteArray frames;
        for (int i = 0; i < smallValues; ++i)
            frames += page.frameNext(QJsonObject{{"op", 2}, {"value", i}});
        QElapsedTimer timer;
        timer.start();
        host.sendBytes(frames);
        page.command(QStringLiteral("cmd:count"));
        const int counted = page.reply().value("value").toInt();
        hostToProduct = {timer.nsecsElapsed() / 1e9, counted, smallBytes};

        // Long strings, page to product, each in two messages.
        frames.clear();
        for (int i = 0; i < longStrings; ++i) {
            frames += page.frameNext(QJsonObject{{"op", 9}, {"value", longText.left(kPageChunkUnits)}, {"length", kStringUnits}});
            frames += page.frameNext(QJsonObject{{"op", 9}, {"value", longText.mid(kPageChunkUnits)}});
        }
        timer.start();
        host.sendBytes(frames);
        page.command(QStringLiteral("cmd:count"));
        hostLongTo = {timer.nsecsElapsed() / 1e9, page.reply().value("value").toInt(), longBytes};
        page.command(QStringLiteral("cmd:echo"));

        // Small values, product to page.
        timer.start();
        page.command(QStringLiteral("cmd:send-ints:%1").arg(smallValues));
        for (int i = 0; i < smallValues; ++i)
            page.reply();
        hostFromProduct = {timer.nsecsElapsed() / 1e9, smallValues, smallBytes};

        // Long strings, product to page (in chunks of 450000 units).
        timer.start();
        page.command(QStringLiteral("cmd:send-strings:%1:%2").arg(longStrings).arg(kStringUnits));
        for (int done = 0; done < longStrings;) {
            if (page.reply().value("end").toBool())
                ++done;
        }
        hostLongFrom = {timer.nsecsElapsed() / 1e9, longStrings, longBytes};
        if (!host.numberingOk() || counted != smallValues)
            std::fprintf(stderr, "warning: the host's traffic was not as expected\n");
    }

    // The floor: the same value-stream traffic over the product's socket.
    Figures socketToProduct, socketFromProduct, socketLongTo, socketLongFrom;
    std::vector<qint64> socketTrips;
    {
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess product;
        product.start(bin + QStringLiteral("/nmhost_fake_product"), {QStringLiteral("--sablo2-token"), token});
        if (!product.waitForReadyRead(10000)) {
            std::fprintf(stderr, "the product did not get ready\n");
            return 1;
        }
        Win32NamedPipeClient client;
        client.setAddress(token);
        std::unique_ptr<IoConnection> connection(client.connect());
        if (!connection) {
            std::fprintf(stderr, "cannot reach the product's pipe\n");
            return 1;
        }
        Socket socket(connection.get());
        socket.write(intValue(1));
        socket.read(5);

        for (int i = 0; i < roundTrips; ++i) {
            QElapsedTimer timer;
            timer.start();
            socket.write(intValue(i));
            socket.read(5);
            socketTrips.push_back(timer.nsecsElapsed());
        }

        // One write per value, as the host flushes every message.
        socket.write(stringValue(QStringLiteral("cmd:sink")));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < smallValues; ++i)
            socket.write(intValue(i));
        socket.write(stringValue(QStringLiteral("cmd:count")));
        const qint32 counted = qFromLittleEndian<qint32>(socket.read(5).constData() + 1);
        socketToProduct = {timer.nsecsElapsed() / 1e9, counted, smallBytes};

        const QByteArray longValue = stringValue(longText);
        timer.start();
        for (int i = 0; i < longStrings; ++i)
            socket.write(longValue);
        socket.write(stringValue(QStringLiteral("cmd:count")));
        socketLongTo = {timer.nsecsElapsed() / 1e9, qFromLittleEndian<qint32>(socket.read(5).constData() + 1), longBytes};
        socket.write(stringValue(QStringLiteral("cmd:echo")));

        timer.start();
        socket.write(stringValue(QStringLiteral("cmd:send-ints:%1").arg(smallValues)));
        socket.read(smallBytes);
        socketFromProduct = {timer.nsecsElapsed() / 1e9, smallValues, smallBytes};

        timer.start();
        socket.write(stringValue(QStringLiteral("cmd:send-strings:%1:%2").arg(longStrings).arg(kStringUnits)));
        for (int i = 0; i < longStrings; ++i)
            socket.read(5 + 2 * qint64(kStringUnits));
        socketLongFrom = {timer.nsecsElapsed() / 1e9, longStrings, longBytes};

        connection->close();
        product.waitForFinished(10000);
    }

    std::printf("sablo2Nm throughput: %d small values (5-byte ints), %d strings of %d units (2 MB) each way\n",
                smallValues, longStrings, kStringUnits);
    print("small values, page -> product", hostToProduct, socketToProduct);
    print("small values, product -> page", hostFromProduct, socketFromProduct);
    print("long strings, page -> product", hostLongTo, socketLongTo);
    print("long strings, product -> page", hostLongFrom, socketLongFrom);
    const Latency host = summarise(hostTrips);
    const Latency floor = summarise(socketTrips);
    std::printf("round trip of one small value (%d)  host median %8.1f us  p99 %8.1f us | socket median %6.1f us  p99 %6.1f us"
                " | host/socket median %.1fx\n",
                roundTrips, host.medianUs, host.p99Us, floor.medianUs, floor.p99Us, host.medianUs / floor.medianUs);
    std::printf("at rest for %.1f s: before a launch %lld voluntary context switches (%d threads); "
                "with a connected product %lld (%d threads)\n",
                restMs / 1000.0, static_cast<long long>(restingSwitches), restingThreads,
                static_cast<long long>(connectedSwitches), connectedThreads);
    return 0;
}
