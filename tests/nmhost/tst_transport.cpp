// The real sablo2Nm with a fake launcher (found through the installation
// record) that starts a fake product: environment check, launch with and
// without reconnection, the protocol range, the detached start, every
// result code, and the typed values between the page and the product.
#include "hostharness.h"

#include "accesschange.h"
#include "testenvironment.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString root(const char* name)
{
    return testenv::root() + QLatin1Char('/') + QLatin1String(name);
}

QString fakeLauncher()
{
    return testenv::binDir() + QStringLiteral("/nmhost_fake_launcher");
}

QString userRecordPath()
{
    return testenv::home() + QStringLiteral("/.torvi/movanta2/installation.xml");
}

QString systemRecordPath()
{
    return testenv::programData() + QStringLiteral("/Torvi/movanta2/installation.xml");
}

QString logDir()
{
    return testenv::home() + QStringLiteral("/.torvi/movanta2/log");
}

// The record as the launcher writes it.
QByteArray record(const QString& path)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<Installation xmlns=\"http://www.torvi.sk/ep/products/movanta/configuration/installation/v1.0\">\n"
                      "    <Version>2.0.5.0</Version>\n    <Path>")
        + path.toUtf8() + "</Path>\n</Installation>\n";
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QList<QJsonObject> jsonLines(const QString& path)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

QStringList strings(const QJsonValue& array)
{
    QStringList list;
    for (const QJsonValue& value : array.toArray())
        list.append(value.toString());
    return list;
}

QJsonObject launchRequest(const QJsonArray& uris, const QJsonValue& protocolMin = 1, const QJsonValue& protocolMax = 1,
                          const QJsonObject& extraArgs = QJsonObject())
{
    QJsonObject args = extraArgs;
    args.insert(QStringLiteral("uriList"), uris);
    QJsonObject request{{"op", "launch"}, {"args", args}};
    if (!protocolMin.isUndefined())
        request.insert(QStringLiteral("protocolMin"), protocolMin);
    if (!protocolMax.isUndefined())
        request.insert(QStringLiteral("protocolMax"), protocolMax);
    return request;
}

QJsonObject command(const QString& text)
{
    return QJsonObject{{"op", 9}, {"value", text}, {"length", text.size()}};
}

QJsonObject withoutJSeq(QJsonObject message)
{
    message.remove(QStringLiteral("jSeq"));
    return message;
}

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

bool waitForSize(const QString& path, qint64 size)
{
    for (int i = 0; i < 500 && QFileInfo(path).size() < size; ++i)
        QThread::msleep(10);
    return QFileInfo(path).size() >= size;
}

const QByteArray kHandshake = QByteArray::fromHex("0201000000");

// The largest frame text a browser takes from the host.
constexpr quint32 kBrowserFrameLimit = 1048576;

QString repeated(const QString& pattern, int units)
{
    QString text(units, Qt::Uninitialized);
    for (int i = 0; i < units; ++i)
        text[i] = pattern[i % pattern.size()];
    return text;
}

// The fake product's command that sends `repeated(pattern, units)`.
QString sendRepeated(const QString& pattern, int units)
{
    QByteArray bytes(pattern.size() * 2, Qt::Uninitialized);
    qToLittleEndian<quint16>(pattern.utf16(), pattern.size(), bytes.data());
    return QStringLiteral("cmd:send-repeated:%1:%2").arg(units).arg(QString::fromLatin1(bytes.toHex()));
}

// A figure of /proc/<pid>/status in kB ("VmRSS", say); -1 when unreadable.
qint64 statusKilobytes(qint64 pid, const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class TransportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void checkEnvironment_data();
    void checkEnvironment();
    void unusableRecordIsLogged_data();
    void unusableRecordIsLogged();
    void launchConnectsAndRelaysEveryType();
    void launcherArguments_data();
    void launcherArguments();
    void protocolRange_data();
    void protocolRange();
    void refusedRangeWritesNothingIntoThePipe();
    void refusedHandshakeWritesNothingIntoThePipe();
    void pageValuesReachTheProductAsBytes();
    void launcherEndsBeforeThePipe_data();
    void launcherEndsBeforeThePipe();
    void launcherThatCannotBeStarted();
    void noLauncherInstalled();
    void optionLikeUrisAreRefused();
    void passwordsMaskedInEveryForm();
    void launchDetached_data();
    void launchDetached();
    void launcherOutputGoesToTheLogFolder();
    void hostMakesTheDataFolder_data();
    void hostMakesTheDataFolder();
    void stateThatOthersCanChangeIsIgnored_data();
    void stateThatOthersCanChangeIsIgnored();
    void linkedStateInAFolderOthersCanChangeIsIgnored();
    void reconnection();
    void reconnectionFallsBackToALaunch_data();
    void reconnectionFallsBackToALaunch();
    void productOutputIsDrained();
    void longValuesReachThePageInFramesTheBrowserTakes_data();
    void longValuesReachThePageInFramesTheBrowserTakes();
    void laterLaunch_data();
    void laterLaunch();
    void productClosingThePipeEndsTheHost();
    void productStreamErrorEndsTheHost();
    void invalidPageValuesEndTheHost_data();
    void invalidPageValuesEndTheHost();
    void launchReplyLeavesFirst_data();
    void launchReplyLeavesFirst();
    void pageErrorFollowsTheLaunchReply_data();
    void pageErrorFollowsTheLaunchReply();
    void hostRepliesLeaveInRequestOrder_data();
    void hostRepliesLeaveInRequestOrder();
    void waitsForASilentProductEnd();
    void closedInputEndsTheHostWhateverWaits_data();
    void closedInputEndsTheHostWhateverWaits();
    void unusablePipeFolderStartsNothing_data();
    void unusablePipeFolderStartsNothing();
    void waitingHostSleeps_data();
    void waitingHostSleeps();
    void inputQueueStaysWithinItsBoundWhileALaunchWaits_data();
    void inputQueueStaysWithinItsBoundWhileALaunchWaits();

private:
    // `name` picks the script file (and the files it names), so that hosts
    // running side by side each have their own.
    void writeScript(const QJsonObject& launcher, const QJsonObject& product, const QString& name = QString());
    std::unique_ptr<HostHarness> startHost(const QString& name = QString());
    // Launches and checks the "QZ0" reply; returns the token.
    QString launchOk(HostHarness& host, const QJsonObject& request);
    QList<QJsonObject> launcherRuns() { return jsonLines(root("launcher.jsonl")); }
    QList<QJsonObject> productEvents() { return jsonLines(root("product.jsonl")); }
};

void TransportTest::init()
{
    QFile::remove(systemRecordPath());
    QDir(logDir()).removeRecursively();
    writeFile(userRecordPath(), record(fakeLauncher()));
    writeScript(QJsonObject(), QJsonObject());
}

void TransportTest::writeScript(const QJsonObject& launcher, const QJsonObject& product, const QString& name)
{
    const QString prefix = testenv::root() + QLatin1Char('/') + name;
    QJsonObject l = launcher;
    l.insert(QStringLiteral("record"), prefix + QStringLiteral("launcher.jsonl"));
    QJsonObject p = product;
    p.insert(QStringLiteral("log"), prefix + QStringLiteral("product.jsonl"));
    if (p.value(QStringLiteral("record")).toBool())
        p.insert(QStringLiteral("record"), prefix + QStringLiteral("product.bin"));
    for (const char* file : {"launcher.jsonl", "product.jsonl", "product.bin"})
        QFile::remove(prefix + QLatin1String(file));
    writeFile(prefix + QStringLiteral("script.json"), QJsonDocument(QJsonObject{{"launcher", l}, {"product", p}}).toJson());
}

std::unique_ptr<HostHarness> TransportTest::startHost(const QString& name)
{
    auto host = std::make_unique<HostHarness>();
    host->setEnvironmentValue(QStringLiteral("NMTEST_SCRIPT"), testenv::root() + QLatin1Char('/') + name + QStringLiteral("script.json"));
    if (!host->start())
        return nullptr;
    return host;
}

QString TransportTest::launchOk(HostHarness& host, const QJsonObject& request)
{
    host.sendNext(request);
    const QJsonObject reply = host.reply();
    if (reply.value(QStringLiteral("code")).toString() != QLatin1String("QZ0")) {
        qWarning() << "launch reply" << reply << host.logs() << host.standardError();
        return QString();
    }
    return reply.value(QStringLiteral("token")).toString();
}

void TransportTest::checkEnvironment_data()
{
    QTest::addColumn<QByteArray>("userRecord");
    QTest::addColumn<QByteArray>("systemRecord");
    QTest::addColumn<QString>("code");

    const QString missing = root("missing");
    QTest::newRow("user record") << record(fakeLauncher()) << QByteArray() << "QZ0";
    QTest::newRow("all-users record only") << QByteArray() << record(fakeLauncher()) << "QZ0";
    QTest::newRow("user record naming a missing file wins")
        << record(missing) << record(fakeLauncher()) << "QZ207";
    QTest::newRow("leading blank") << record(QLatin1Char(' ') + fakeLauncher()) << QByteArray() << "QZ207";
    QTest::newRow("blank path") << record(QStringLiteral("  ")) << QByteArray() << "QZ207";
    QTest::newRow("a directory") << record(testenv::home()) << QByteArray() << "QZ207";
    QTest::newRow("first Path at any depth, any namespace")
        << QByteArray("<a:Root xmlns:a=\"urn:other\"><a:Info><a:Path>") + fakeLauncher().toUtf8()
               + "</a:Path></a:Info><Path>" + missing.toUtf8() + "</Path></a:Root>"
        << QByteArray() << "QZ0";
    QTest::newRow("no Path element") << QByteArray("<Installation><Version>1</Version></Installation>")
                                     << QByteArray() << "QZ207";
    QTest::newRow("not XML") << QByteArray("<<<") << QByteArray() << "QZ207";
    QTest::newRow("no record") << QByteArray() << QByteArray() << "QZ207";
}

void TransportTest::checkEnvironment()
{
    QFETCH(QByteArray, userRecord);
    QFETCH(QByteArray, systemRecord);
    QFETCH(QString, code);

    QFile::remove(userRecordPath());
    if (!userRecord.isEmpty())
        writeFile(userRecordPath(), userRecord);
    if (!systemRecord.isEmpty())
        writeFile(systemRecordPath(), systemRecord);

    auto host = startHost();
    QVERIFY(host);
    host->sendNext(QJsonObject{{"op", "checkEnvironment"}});
    const QJsonObject expected{{"op", "checkEnvironment"},
                               {"code", code},
                               {"msg", code == QLatin1String("QZ0") ? "Success" : "Movanta 2 installation not found"},
                               {"movantaVersion", "2.0.5.0"}};
    QCOMPARE(withoutJSeq(host->reply()), expected);
    QVERIFY(launcherRuns().isEmpty());
}

void TransportTest::unusableRecordIsLogged_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("logged");

    const QByteArray sound = record(fakeLauncher());
    const QString damaged = QStringLiteral("Installation record \"%1\" is damaged: ").arg(userRecordPath());
    QByteArray garbage(512, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 151 + 7) % 256);
    QTest::newRow("not XML") << QByteArray("<<<") << true << "QZ207" << damaged;
    QTest::newRow("cut before Path") << sound.left(sound.indexOf("<Path>") - 5) << true << "QZ207" << damaged;
    QTest::newRow("cut inside Path") << sound.left(sound.indexOf("</Path>") - 3) << true << "QZ207" << damaged;
    QTest::newRow("binary bytes") << garbage << true << "QZ207" << damaged;
    QTest::newRow("no Path element") << QByteArray("<Installation><Version>1</Version></Installation>") << true
                                     << "QZ207"
                                     << QStringLiteral("Installation record \"%1\" has no Path element")
                                            .arg(userRecordPath());
    QTest::newRow("unreadable") << sound << false << "QZ207"
                                << QStringLiteral("Could not read installation record \"%1\": ").arg(userRecordPath());
    QTest::newRow("sound record") << sound << true << "QZ0" << QString();
}

void TransportTest::unusableRecordIsLogged()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QFETCH(QString, code);
    QFETCH(QString, logged);
    if (!readable && geteuid() == 0)
        QSKIP("root reads unreadable files; run as a normal user (/work/as-user.sh)");

    writeFile(userRecordPath(), content);
    if (!readable)
        QVERIFY(QFile::setPermissions(userRecordPath(), QFileDevice::WriteOwner));
    auto restore = qScopeGuard(
        [] { QFile::setPermissions(userRecordPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner); });
    QVERIFY(QDir().mkpath(logDir()));

    // Every request that looks for the launcher says why it found none.
    const QList<QJsonObject> requests = code == QLatin1String("QZ0")
        ? QList<QJsonObject>{QJsonObject{{"op", "checkEnvironment"}}}
        : QList<QJsonObject>{QJsonObject{{"op", "checkEnvironment"}}, launchRequest({"u"})};
    for (const QJsonObject& request : requests) {
        auto host = startHost();
        QVERIFY(host);
        host->sendNext(request);
        QCOMPARE(host->reply().value("code").toString(), code);
        host->closeInput();
        QVERIFY(host->waitForExit());
        if (code != QLatin1String("QZ0")) {
            QVERIFY2(host->logsContain(logged), qPrintable(host->logs().join(QString())));
            // The host's log file has it too.
            const QStringList files = QDir(logDir()).entryList({QStringLiteral("*-nm.txt")}, QDir::Files);
            QCOMPARE(files.size(), 1);
            QVERIFY(QString::fromUtf8(readFile(QDir(logDir()).filePath(files.first()))).contains(logged));
        } else {
            QVERIFY2(!host->logsContain(QStringLiteral("Installation record")),
                     qPrintable(host->logs().join(QString())));
        }
        QDir(logDir()).removeRecursively();
        QVERIFY(QDir().mkpath(logDir()));
    }
    QVERIFY(launcherRuns().isEmpty());
}

void TransportTest::launchConnectsAndRelaysEveryType()
{
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(launchRequest({"a", "b"}, 1, 5, QJsonObject{{"reconnectTimeout", 30}}));
    const QJsonObject reply = host->reply();
    QCOMPARE(reply.value("code").toString(), QStringLiteral("QZ0"));
    QCOMPARE(reply.value("msg").toString(), QStringLiteral("Success"));
    QCOMPARE(reply.value("protocolVersion").toInt(), 1);
    const QString token = reply.value("token").toString();
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QVERIFY2(uuid.match(token).hasMatch(), qPrintable(token));

    const QList<QJsonObject> runs = launcherRuns();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(strings(runs.first().value("args")),
             (QStringList{"--quiet", "a", "b", "--", "--sablo2-token", token, "--sablo2-reconnect-timeout", "30"}));
    const QList<QJsonObject> events = productEvents();
    QCOMPARE(events.size(), 2);
    QCOMPARE(strings(events[0].value("args")),
             (QStringList{"--sablo2-token", token, "--sablo2-reconnect-timeout", "30"}));
    // The host offers the highest version it accepts: 1.
    QCOMPARE(QByteArray::fromBase64(events[1].value("handshake").toString().toLatin1()), kHandshake);

    // Every type to the product and back (the product echoes each value).
    struct Exchange
    {
        QJsonObject sent;
        QList<QJsonObject> received;
    };
    const QList<Exchange> exchanges{
        {json(R"({"op":0})"), {json(R"({"op":0})")}},
        {json(R"({"op":1,"value":false})"), {json(R"({"op":1,"value":false})")}},
        {json(R"({"op":2,"value":-7.9})"), {json(R"({"op":2,"value":-7})")}},
        {json(R"({"op":3,"value":"-9223372036854775808"})"), {json(R"({"op":3,"value":"-9223372036854775808"})")}},
        {json(R"({"op":5,"value":0.1})"), {json(R"({"op":5,"value":0.1})")}},
        {json(R"({"op":7,"value":"€"})"), {json(R"({"op":7,"value":"€"})")}},
        {json(R"({"op":9,"value":"héllo","length":5})"), {json(R"({"op":9,"value":"héllo","end":true})")}},
        {json(R"({"op":10,"value":"AAEC/w==","length":4})"), {json(R"({"op":10,"value":"AAEC/w==","end":true})")}},
        {json(R"({"op":-6,"value":"https://page.test"})"),
         {json(R"({"op":-6})"), json(R"({"op":9,"value":"https://page.test","end":true})")}},
        {json(R"({"op":-1})"), {json(R"({"op":-1})")}},
        {json(R"({"op":-128})"), {json(R"({"op":-128})")}},
    };
    for (const Exchange& exchange : exchanges) {
        host->sendNext(exchange.sent);
        for (const QJsonObject& expected : exchange.received)
            QCOMPARE(withoutJSeq(host->reply()), expected);
    }
    // A string sent in two chunks comes back whole.
    host->sendNext(json(R"({"op":9,"value":"ab","length":4})"));
    host->sendNext(json(R"({"op":9,"value":"cd","length":-1})"));
    QCOMPARE(withoutJSeq(host->reply()), json(R"({"op":9,"value":"abcd","end":true})"));

    // Long strings from the product arrive in chunks.
    host->sendNext(command(QStringLiteral("cmd:send-strings:1:450001")));
    const QJsonObject first = host->reply();
    QCOMPARE(first.value("value").toString().size(), 450000);
    QVERIFY(!first.contains("end"));
    QCOMPARE(withoutJSeq(host->reply()), json(R"({"op":9,"value":"s","end":true})"));

    // The browser closing the connection ends the host with 0.
    host->closeInput();
    QVERIFY(host->waitForExit());
    QCOMPARE(host->exitCode(), 0);
    QVERIFY(host->numberingOk());
}

void TransportTest::launcherArguments_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("default time-out") << QJsonObject{{"uriList", QJsonArray{"u"}}}
                                      << QStringList{"--quiet", "u", "--", "--sablo2-token", "TOKEN"};
    QTest::newRow("time-out 0") << QJsonObject{{"uriList", QJsonArray{"u"}}, {"reconnectTimeout", 0}}
                                << QStringList{"--quiet", "u", "--", "--sablo2-token", "TOKEN",
                                               "--sablo2-reconnect-timeout", "0"};
    QTest::newRow("negative time-out") << QJsonObject{{"uriList", QJsonArray{"u"}}, {"reconnectTimeout", -5}}
                                       << QStringList{"--quiet", "u", "--", "--sablo2-token", "TOKEN"};
    QTest::newRow("time-out of the wrong type")
        << QJsonObject{{"uriList", QJsonArray{"u"}}, {"reconnectTimeout", "30"}}
        << QStringList{"--quiet", "u", "--", "--sablo2-token", "TOKEN"};
    QTest::newRow("non-string URI counts as empty")
        << QJsonObject{{"uriList", QJsonArray{1, "v"}}} << QStringList{"--quiet", "", "v", "--", "--sablo2-token", "TOKEN"};
    QTest::newRow("no URIs") << QJsonObject() << QStringList{"--quiet", "--", "--sablo2-token", "TOKEN"};
}

void TransportTest::launcherArguments()
{
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, expected);

    auto host = startHost();
    QVERIFY(host);
    const QString token = launchOk(*host, QJsonObject{{"op", "launch"}, {"args", args}, {"protocolMin", 1}, {"protocolMax", 1}});
    QVERIFY(!token.isEmpty());
    expected.replaceInStrings(QStringLiteral("TOKEN"), token);
    QCOMPARE(strings(launcherRuns().value(0).value("args")), expected);
}

void TransportTest::protocolRange_data()
{
    QTest::addColumn<QJsonValue>("protocolMin");
    QTest::addColumn<QJsonValue>("protocolMax");
    QTest::addColumn<QJsonObject>("product");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("handshakeSent");
    QTest::addColumn<bool>("hostEnds");

    const QJsonValue absent(QJsonValue::Undefined);
    const QJsonObject answer1{{"record", true}, {"answer", 1}};
    QTest::newRow("no range given") << absent << absent << answer1 << "QZ211" << false << false;
    QTest::newRow("minimum 0") << QJsonValue(0) << QJsonValue(5) << answer1 << "QZ211" << false << false;
    QTest::newRow("minimum 2") << QJsonValue(2) << QJsonValue(5) << answer1 << "QZ211" << false << false;
    QTest::newRow("maximum 0") << QJsonValue(1) << QJsonValue(0) << answer1 << "QZ211" << false << false;
    QTest::newRow("minimum not whole") << QJsonValue(1.5) << QJsonValue(1) << answer1 << "QZ211" << false << false;
    QTest::newRow("1 to 5, answer 1") << QJsonValue(1) << QJsonValue(5) << answer1 << "QZ0" << true << false;
    QTest::newRow("1 to 5, answer 2") << QJsonValue(1) << QJsonValue(5) << QJsonObject{{"record", true}, {"answer", 2}}
                                      << "QZ211" << true << true;
    QTest::newRow("answer 0") << QJsonValue(1) << QJsonValue(1) << QJsonObject{{"record", true}, {"answer", 0}}
                              << "QZ211" << true << true;
    QTest::newRow("answer that is not an int")
        << QJsonValue(1) << QJsonValue(1) << QJsonObject{{"record", true}, {"answerRaw", "AQE="}} << "QZ211" << true << true;
}

void TransportTest::protocolRange()
{
    QFETCH(QJsonValue, protocolMin);
    QFETCH(QJsonValue, protocolMax);
    QFETCH(QJsonObject, product);
    QFETCH(QString, code);
    QFETCH(bool, handshakeSent);
    QFETCH(bool, hostEnds);

    writeScript(QJsonObject(), product);
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(launchRequest({"u"}, protocolMin, protocolMax));
    const QJsonObject reply = host->reply();
    QCOMPARE(reply.value("code").toString(), code);
    QCOMPARE(reply.value("protocolVersion").toInt(-1), code == QLatin1String("QZ0") ? 1 : 0);
    if (code != QLatin1String("QZ0")) {
        QCOMPARE(reply.value("token").toString(), QString());
        QCOMPARE(reply.value("msg").toString(), QStringLiteral("Unknown error: QZ211"));
    }
    if (handshakeSent)
        QVERIFY(waitForSize(root("product.bin"), kHandshake.size()));
    QThread::msleep(50);
    QCOMPARE(readFile(root("product.bin")), handshakeSent ? kHandshake : QByteArray());

    if (hostEnds) {
        // The product refused the version: the reader ends, and the host.
        QVERIFY(host->waitForExit());
        QCOMPARE(host->exitCode(), 0);
    } else {
        host->sendNext(QJsonObject{{"op", "checkEnvironment"}});
        QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ0"));
    }
}

void TransportTest::refusedRangeWritesNothingIntoThePipe()
{
    writeScript(QJsonObject(), QJsonObject{{"record", true}});
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(launchRequest({"u"}, 0, 0));
    QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ211"));
    // The pipe never had a handshake: a value for it is refused.
    host->sendNext(json(R"({"op":2,"value":5})"));
    QVERIFY(host->waitForExit());
    QCOMPARE(host->exitCode(), 255);
    QVERIFY(host->logsContain(QStringLiteral("[C] Application not launched")));
    QThread::msleep(50);
    QCOMPARE(readFile(root("product.bin")), QByteArray());
}

void TransportTest::refusedHandshakeWritesNothingIntoThePipe()
{
    // The page sends a value before the product has answered the handshake;
    // the product then refuses the version.
    writeScript(QJsonObject(), QJsonObject{{"record", true}, {"answer", 2}, {"answerDelayMs", 300}});
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(launchRequest({"u"}, 1, 1));
    host->sendNext(json(R"({"op":2,"value":5})"));
    QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ211"));
    QVERIFY(host->waitForExit());
    QCOMPARE(host->exitCode(), 0);
    QThread::msleep(50);
    QCOMPARE(readFile(root("product.bin")), kHandshake);
}

void TransportTest::pageValuesReachTheProductAsBytes()
{
    writeScript(QJsonObject(), QJsonObject{{"record", true}, {"answer", 1}});
    auto host = startHost();
    QVERIFY(host);
    QVERIFY(!launchOk(*host, launchRequest({"u"})).isEmpty());

    const QList<QJsonObject> values{
        json(R"({"op":0})"),
        json(R"({"op":1,"value":true})"),
        json(R"({"op":2,"value":3.9})"),
        json(R"({"op":2,"value":-3.9})"),
        json(R"({"op":3,"value":"9223372036854775807"})"),
        json(R"({"op":5,"value":1.5})"),
        json(R"({"op":7,"value":"é"})"),
        json(R"({"op":9,"value":"ab","length":4})"),
        json(R"({"op":9,"value":"cd"})"),
        json(R"({"op":10,"value":"AAEC","length":3})"),
        json(R"({"op":-6,"value":"o"})"),
        json(R"({"op":-1})"),
    };
    for (const QJsonObject& value : values)
        host->sendNext(value);
    const QByteArray expected = kHandshake
        + QByteArray::fromHex("00" "0101" "0203000000" "02fdffffff" "03ffffffffffffff7f" "05000000000000f83f" "07e900"
                              "0904000000" "61006200" "63006400" "0a03000000000102" "fa09010000006f00" "ff");
    QVERIFY(waitForSize(root("product.bin"), expected.size()));
    QCOMPARE(readFile(root("product.bin")).toHex(), expected.toHex());
}

void TransportTest::launcherEndsBeforeThePipe_data()
{
    QTest::addColumn<QJsonObject>("launcher");
    QTest::addColumn<QJsonObject>("product");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("msg");

    const QJsonObject noProduct{{"startProduct", false}};
    const auto exitWith = [&](int code) {
        QJsonObject launcher = noProduct;
        launcher.insert(QStringLiteral("exitCode"), code);
        return launcher;
    };
    QTest::newRow("0") << exitWith(0) << QJsonObject() << "QM0" << "Success";
    QTest::newRow("58") << exitWith(58) << QJsonObject() << "QM58" << "Java Runtime Enviroment not found";
    QTest::newRow("59") << exitWith(59) << QJsonObject() << "QM59" << "Action not available";
    QTest::newRow("60") << exitWith(60) << QJsonObject() << "QM60" << "No application available";
    QTest::newRow("61") << exitWith(61) << QJsonObject() << "QM61" << "Application crashed";
    QTest::newRow("62") << exitWith(62) << QJsonObject() << "QM62" << "Unknown error";
    QTest::newRow("cancelled") << exitWith(63) << QJsonObject() << "QM63" << "Operation cancelled by user";
    QTest::newRow("1") << exitWith(1) << QJsonObject() << "QM1" << "Movanta exited with code: 1";
    QTest::newRow("255") << exitWith(255) << QJsonObject() << "QM255" << "Movanta exited with code: 255";
    QTest::newRow("crashed") << QJsonObject{{"startProduct", false}, {"crash", true}} << QJsonObject() << "QZ200"
                             << "General error";
    QTest::newRow("product ready but never serving")
        << QJsonObject{{"exitCode", 62}} << QJsonObject{{"serve", false}, {"lifetimeMs", 400}} << "QM62"
        << "Unknown error";
    QTest::newRow("crash after the product ended")
        << QJsonObject{{"crash", true}} << QJsonObject{{"serve", false}, {"ready", false}, {"lifetimeMs", 0}}
        << "QZ200" << "General error";
}

void TransportTest::launcherEndsBeforeThePipe()
{
    QFETCH(QJsonObject, launcher);
    QFETCH(QJsonObject, product);
    QFETCH(QString, code);
    QFETCH(QString, msg);

    writeScript(launcher, product);
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(launchRequest({"u"}));
    const QJsonObject expected{{"op", "launch"}, {"code", code}, {"msg", msg}, {"token", ""}, {"protocolVersion", 0}};
    QCOMPARE(withoutJSeq(host->reply()), expected);
    // The host goes on reading requests.
    host->sendNext(QJsonObject{{"op", "checkEnvironment"}});
    QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ0"));
    QVERIFY(host->numberingOk());
}

void TransportTest::launcherThatCannotBeStarted()
{
    // The record names a file that exists but is no program.
    const QString notAProgram = root("not-a-program");
    writeFile(notAProgram, "data");
    QFile::setPermissions(notAProgram, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(userRecordPath(), record(notAProgram));

    auto host = startHost();
    QVERIFY(host);
    host->sendNext(QJsonObject{{"op", "checkEnvironment"}});
    QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ0"));
    host->sendNext(launchRequest({"u"}));
    QCOMPARE(withoutJSeq(host->reply()),
             json(R"({"op":"launch","code":"QZ200","msg":"General error","token":"","protocolVersion":0})"));
    QVERIFY(host->logsContain(QStringLiteral("[W] Launch failed")));
    host->sendNext(QJsonObject{{"op", "launchDetached"}, {"args", QJsonObject{{"uriList", QJsonArray{"u"}}}}});
    QCOMPARE(withoutJSeq(host->reply()), json(R"({"op":"launchDetached","code":"QZ200","msg":"General error"})"));
}

void TransportTest::noLauncherInstalled()
{
    QFile::remove(userRecordPath());
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(launchRequest({"u"}));
    QCOMPARE(withoutJSeq(host->reply()),
             json(R"({"op":"launch","code":"QZ207","msg":"Movanta 2 installation not found","token":"","protocolVersion":0})"));
    host->sendNext(QJsonObject{{"op", "launchDetached"}, {"args", QJsonObject{{"uriList", QJsonArray{"u"}}}}});
    QCOMPARE(withoutJSeq(host->reply()),
             json(R"({"op":"launchDetached","code":"QZ207","msg":"Movanta 2 installation not found"})"));
    QVERIFY(host->rest().isEmpty());
    QVERIFY(launcherRuns().isEmpty());
}

void TransportTest::optionLikeUrisAreRefused()
{
    QVERIFY(QDir().mkpath(logDir()));
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(launchRequest({"good", "--register"}));
    QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ200"));
    host->sendNext(QJsonObject{{"op", "launchDetached"}, {"args", QJsonObject{{"uriList", QJsonArray{"-q"}}}}});
    QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ200"));
    // The refused URI is logged with its password masked, as the launcher
    // reads and masks it.
    // A network path and the launcher's scheme without "//" too.
    for (const char* uri : {"-http://user:hunter2pw@127.0.0.1/x.xml", "-jane:hunter3pw@127.0.0.1/x.xml",
                            "-http://user:hun/ter4pw@127.0.0.1/x.xml", "-//user:hunter5pw@127.0.0.1/x.xml",
                            "-torvi-movanta2:jane:hunter6pw@127.0.0.1:8000/x.xml"}) {
        host->sendNext(launchRequest({QString::fromLatin1(uri)}));
        QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ200"));
    }
    QVERIFY(QTest::qWaitFor([&] { return host->standardError().count("Refused URI") >= 7; }, 30000));
    const QString logged = host->standardError();
    QVERIFY2(logged.count(QStringLiteral(":***@127.0.0.1/x.xml")) >= 4, qPrintable(logged));
    QVERIFY2(logged.contains(QStringLiteral(":***@127.0.0.1:8000/x.xml")), qPrintable(logged));
    QVERIFY2(!logged.contains("hunter") && !logged.contains("ter4pw"), qPrintable(logged));
    // The page's log messages and the host's log file get the same lines.
    const QString toPage = host->logs().join(QString());
    QVERIFY2(!toPage.contains("hunter") && !toPage.contains("ter4pw"), qPrintable(toPage));
    QByteArray logFiles;
    for (const QString& name : QDir(logDir()).entryList({QStringLiteral("*-nm.txt")}, QDir::Files))
        logFiles += readFile(QDir(logDir()).filePath(name));
    QVERIFY2(logFiles.count("Refused URI") >= 7, logFiles.constData());
    QVERIFY2(!logFiles.contains("hunter") && !logFiles.contains("ter4pw"), logFiles.constData());
    QVERIFY(launcherRuns().isEmpty());
}

// A password is in no line that the page, standard error or the log file
// gets, whatever form a page gives it: a URI that is not valid UTF-16 (a
// lone surrogate, as a JSON escape gives one), an encoded ":" in the user
// information, and, in a message that the host logs whole, one "/" after
// the scheme, slashes escaped as JSON and a URI without a scheme in words.
void TransportTest::passwordsMaskedInEveryForm()
{
    QVERIFY(QDir().mkpath(logDir()));
    auto host = startHost();
    QVERIFY(host);
    host->sendRaw(R"({"op":"launch","jSeq":0,"args":{"uriList":["-user:hunter2@h/x\udc00"]},"protocolMin":1,"protocolMax":1})");
    QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ200"));
    host->sendRaw(R"({"op":"launch","jSeq":1,"args":{"uriList":["-http://user%3Ahunter3pw@h/x"]},"protocolMin":1,"protocolMax":1})");
    QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ200"));
    // Logged whole before the host ends.
    host->sendRaw(R"({"op":65535,"jSeq":2,"a":"http:/user:hunter4pw@h/x","b":"u:hunter5pw@h/a",)"
                  R"("c":"http:\\/\\/u:hunter6pw@h\\/x","d":"see u:hunter7pw@h/a and http:\/\/u:hunter8pw@h\/x"})");
    QVERIFY2(host->waitForExit(), qPrintable(host->standardError()));
    QCOMPARE(host->exitCode(), 255);

    QByteArray logFiles;
    for (const QString& name : QDir(logDir()).entryList({QStringLiteral("*-nm.txt")}, QDir::Files))
        logFiles += readFile(QDir(logDir()).filePath(name));
    const QStringList seen = {host->standardError(), host->logs().join(QString()), QString::fromUtf8(logFiles)};
    for (const QString& lines : seen) {
        QVERIFY2(lines.contains(QStringLiteral("Refused URI \"-user:***@h/x\\uDC00\"")), qPrintable(lines));
        // Read as "http://" + URI, whose authority cannot be read: masked
        // from its first ":" on.
        QVERIFY2(lines.contains(QStringLiteral("Refused URI \"-http:***@h/x\"")), qPrintable(lines));
        QVERIFY2(lines.contains(QStringLiteral("Unexpected message op")), qPrintable(lines));
        for (const char* form : {"http:/user:***@h/x", "u:***@h/a", "u:***@h\\\\/x", "see u:***@h/a"})
            QVERIFY2(lines.contains(QLatin1String(form)), qPrintable(QLatin1String(form) + QLatin1Char('\n') + lines));
        QVERIFY2(!lines.contains(QLatin1String("hunter")), qPrintable(lines));
    }
}

void TransportTest::launchDetached_data()
{
    QTest::addColumn<QJsonValue>("quiet");
    QTest::addColumn<QJsonObject>("launcher");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("code");

    const QJsonObject ok{{"startProduct", false}, {"exitCode", 0}};
    QTest::newRow("not quiet") << QJsonValue(false) << ok << QStringList{"a", "b", "--"} << "QM0";
    QTest::newRow("quiet") << QJsonValue(true) << ok << QStringList{"--quiet", "a", "b", "--"} << "QM0";
    QTest::newRow("quiet not a bool") << QJsonValue(1) << ok << QStringList{"a", "b", "--"} << "QM0";
    QTest::newRow("cancelled") << QJsonValue(false) << QJsonObject{{"startProduct", false}, {"exitCode", 63}}
                               << QStringList{"a", "b", "--"} << "QM63";
    QTest::newRow("waits for the end") << QJsonValue(false)
                                       << QJsonObject{{"startProduct", false}, {"exitCode", 7}, {"sleepMs", 300}}
                                       << QStringList{"a", "b", "--"} << "QM7";
    QTest::newRow("crashed") << QJsonValue(false) << QJsonObject{{"startProduct", false}, {"crash", true}}
                             << QStringList{"a", "b", "--"} << "QZ200";
}

void TransportTest::launchDetached()
{
    QFETCH(QJsonValue, quiet);
    QFETCH(QJsonObject, launcher);
    QFETCH(QStringList, arguments);
    QFETCH(QString, code);

    writeScript(launcher, QJsonObject());
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(QJsonObject{{"op", "launchDetached"}, {"quiet", quiet}, {"args", QJsonObject{{"uriList", QJsonArray{"a", "b"}}}}});
    const QJsonObject reply = host->reply();
    QCOMPARE(reply.value("op").toString(), QStringLiteral("launchDetached"));
    QCOMPARE(reply.value("code").toString(), code);
    QCOMPARE(launcherRuns().size(), 1);
    QCOMPARE(strings(launcherRuns().first().value("args")), arguments);
    // The launcher's output, which nobody reads, gives no warning.
    QVERIFY2(!host->logsContain(QStringLiteral("QIODevice")), qPrintable(host->logs().join(QString())));
    QVERIFY2(!host->standardError().contains(QLatin1String("QIODevice")), qPrintable(host->standardError()));
}

void TransportTest::launcherOutputGoesToTheLogFolder()
{
    // Files made in the session are readable by all; the folder as well,
    // as older versions made it.
    const testenv::OpenUmask umask;
    QVERIFY(QDir().mkpath(logDir()));
    QVERIFY(!testenv::isPrivate(logDir()));
    writeScript(QJsonObject{{"startProduct", false}, {"exitCode", 0}, {"print", "detached says hello"}}, QJsonObject());
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(QJsonObject{{"op", "launchDetached"}, {"args", QJsonObject{{"uriList", QJsonArray{"a"}}}}});
    QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QM0"));

    // The launch: standard error into the log folder too.
    writeScript(QJsonObject{{"print", "launch says hello"}}, QJsonObject());
    QVERIFY(!launchOk(*host, launchRequest({"u"})).isEmpty());

    const QStringList logs = QDir(logDir()).entryList({QStringLiteral("*-nm.txt")}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    const QString base = QDir(logDir()).filePath(logs.first());
    QCOMPARE(readFile(base + QStringLiteral(".out.txt")), QByteArray("detached says hello"));
    QCOMPARE(readFile(base + QStringLiteral(".err.txt")), QByteArray("launch says hello"));
    // Reading no output that went to a file, the host warned of nothing.
    QVERIFY2(!readFile(base).contains("QIODevice"), readFile(base).constData());
    QVERIFY2(!host->logsContain(QStringLiteral("QIODevice")), qPrintable(host->logs().join(QString())));
    // The folder and every log in it are the user's alone.
    QVERIFY(testenv::isPrivate(logDir()));
    for (const QString& name : QDir(logDir()).entryList(QDir::Files))
        QVERIFY2(testenv::isPrivate(QDir(logDir()).filePath(name)), qPrintable(name));
}

// The host makes the user's data folder when it is missing (with ~/.torvi
// when that is missing too), owner-only whatever the umask, but not the log
// folder; it makes nothing for an option that a user asks it, nor where the
// launcher would refuse the folder above (one open to others).
void TransportTest::hostMakesTheDataFolder_data()
{
    QTest::addColumn<QString>("torviMode"); // empty: no ~/.torvi at all
    QTest::addColumn<QStringList>("arguments"); // none: a request is sent
    QTest::addColumn<bool>("made");

    QTest::addRow("no state, a request") << QString() << QStringList() << true;
    QTest::addRow("a private .torvi, a request") << QStringLiteral("0700") << QStringList() << true;
    QTest::addRow("no state, no request") << QString() << QStringList{QStringLiteral("chrome-extension://x/")}
                                          << true;
    QTest::addRow("no state, --version") << QString() << QStringList{QStringLiteral("--version")} << false;
    QTest::addRow("no state, --help") << QString() << QStringList{QStringLiteral("--help")} << false;
    QTest::addRow("a .torvi open to others, a request") << QStringLiteral("0777") << QStringList() << false;
}

void TransportTest::hostMakesTheDataFolder()
{
    QFETCH(QString, torviMode);
    QFETCH(QStringList, arguments);
    QFETCH(bool, made);
    const QString torvi = testenv::home() + QStringLiteral("/.torvi");
    QVERIFY(QDir(torvi).removeRecursively());
    const auto restore = qScopeGuard([&] { QDir(torvi).removeRecursively(); });
    std::optional<testenv::AccessChange> opened;
    if (!torviMode.isEmpty()) {
        QVERIFY(QDir().mkpath(torvi));
        opened.emplace(torvi, torviMode);
        QVERIFY2(opened->error().isEmpty(), qPrintable(opened->error()));
    }
    {
        const testenv::OpenUmask everything(0);
        auto host = std::make_unique<HostHarness>();
        host->process().setArguments(arguments);
        QVERIFY(host->start());
        if (arguments.isEmpty()) {
            host->sendNext(QJsonObject{{"op", "checkEnvironment"}});
            QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ207"));
        }
        host->closeInput();
        QVERIFY2(host->waitForExit(), qPrintable(host->standardError()));
    }
    const QString data = torvi + QStringLiteral("/movanta2");
    if (!made) {
        QVERIFY2(!QFileInfo::exists(torviMode.isEmpty() ? torvi : data), qPrintable(data));
        return;
    }
    QVERIFY2(QFileInfo(data).isDir(), qPrintable(data));
    QVERIFY(testenv::isPrivate(data));
    QVERIFY(testenv::isPrivate(torvi));
    QVERIFY(!QFileInfo::exists(logDir()));
}

// The installation record names the program that the host runs as the
// user: a record, a folder on the way to it or the program that another
// user can change (by its mode or through its access control list) is not
// followed, and the log names it. The all-users record counts only while
// its folders are closed to other users too.
void TransportTest::stateThatOthersCanChangeIsIgnored_data()
{
    QTest::addColumn<bool>("system");
    QTest::addColumn<QString>("entry"); // below HOME or ProgramData, or "launcher", "launcher folder"
    QTest::addColumn<QString>("change"); // a mode, or entries for setfacl -m
    QTest::addColumn<QString>("code");

    QTest::addRow("user's records readable by all") << false << ".torvi/movanta2/installation.xml" << "0644" << "QZ0";
    QTest::addRow("user's record writable by all") << false << ".torvi/movanta2/installation.xml" << "0666"
                                                   << "QZ207";
    QTest::addRow("user's record writable through an ACL")
        << false << ".torvi/movanta2/installation.xml" << "u:nobody:rw" << "QZ207";
    QTest::addRow("user's record readable through an ACL")
        << false << ".torvi/movanta2/installation.xml" << "u:nobody:r" << "QZ0";
    QTest::addRow("user's data folder writable by all") << false << ".torvi/movanta2" << "0777" << "QZ207";
    QTest::addRow("user's .torvi writable by others") << false << ".torvi" << "0703" << "QZ207";
    QTest::addRow("HOME writable through an ACL") << false << "." << "u:nobody:rwx" << "QZ207";
    QTest::addRow("all-users record readable by all") << true << "Torvi/movanta2/installation.xml" << "0644" << "QZ0";
    QTest::addRow("all-users record writable by all") << true << "Torvi/movanta2/installation.xml" << "0666"
                                                      << "QZ207";
    QTest::addRow("all-users folder writable by all") << true << "Torvi/movanta2" << "0777" << "QZ207";
    QTest::addRow("all-users Torvi folder writable by all") << true << "Torvi" << "0777" << "QZ207";
    QTest::addRow("launcher writable by all") << false << "launcher" << "0777" << "QZ207";
    QTest::addRow("launcher writable through an ACL") << false << "launcher" << "g:daemon:rwx" << "QZ207";
    QTest::addRow("launcher's folder writable by all") << false << "launcher folder" << "0777" << "QZ207";
    QTest::addRow("launcher's folder writable through an ACL") << false << "launcher folder" << "u:daemon:rwx"
                                                               << "QZ207";
}

void TransportTest::stateThatOthersCanChangeIsIgnored()
{
    QFETCH(bool, system);
    QFETCH(QString, entry);
    QFETCH(QString, change);
    QFETCH(QString, code);

    const QString copyFolder = root("launcher-copy");
    const QString copy = copyFolder + QStringLiteral("/nmhost_fake_launcher");
    QDir(copyFolder).removeRecursively();
    QVERIFY(QDir().mkpath(copyFolder));
    QVERIFY(QFile::copy(fakeLauncher(), copy));
    QFile::remove(userRecordPath());
    writeFile(system ? systemRecordPath() : userRecordPath(), record(copy));
    QVERIFY(QDir().mkpath(logDir()));

    const QString path = entry == QLatin1String("launcher") ? copy
        : entry == QLatin1String("launcher folder")         ? copyFolder
        : QDir::cleanPath((system ? testenv::programData() : testenv::home()) + QLatin1Char('/') + entry);
    const auto removeRecord = qScopeGuard([] { QFile::remove(systemRecordPath()); });
    const testenv::AccessChange opened(path, change);
    QVERIFY2(opened.error().isEmpty(), qPrintable(opened.error()));

    auto host = startHost();
    QVERIFY(host);
    host->sendNext(QJsonObject{{"op", "checkEnvironment"}});
    QCOMPARE(host->reply().value("code").toString(), code);
    if (code != QLatin1String("QZ0")) {
        host->sendNext(launchRequest({"u"}));
        QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ207"));
    }
    host->closeInput();
    QVERIFY(host->waitForExit());
    const QString logged = QStringLiteral("\"%1\" can be changed by other users").arg(path);
    QVERIFY2(host->logsContain(logged) == (code != QLatin1String("QZ0")), qPrintable(host->logs().join(QString())));
    QVERIFY2(code == QLatin1String("QZ0") || launcherRuns().isEmpty(), "the launcher ran");
}

// ~/.torvi is a link to the user's own folders, which lie in a folder that
// another account can change (here: one that its access control list opens
// to the account "nobody"). That account can swap the user's folder with a
// tree of its own, whose record names its launcher, at any moment; here the
// swap goes on all the time, as the host starts launch after launch. The
// host judges the real path of the record, from the root down, and so
// refuses every launch before it reads anything: no launcher runs, the
// user's or the other's.
void TransportTest::linkedStateInAFolderOthersCanChangeIsIgnored()
{
    const QString torvi = testenv::home() + QStringLiteral("/.torvi");
    const QString shared = root("shared-folder");
    const QString own = shared + QStringLiteral("/own");
    const QString theirs = shared + QStringLiteral("/theirs");
    QVERIFY(QDir(shared).removeRecursively());
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The user's state moves into the folder, with a link in its place.
    QVERIFY(QFile::rename(torvi, own));
    QVERIFY(QFile::link(own, torvi));
    const auto restore = qScopeGuard([&] {
        QFile::remove(torvi);
        QFile::rename(own, torvi);
    });
    writeFile(theirs + QStringLiteral("/movanta2/installation.xml"), record(fakeLauncher()));
    QVERIFY(QDir().mkpath(logDir()));
    const testenv::AccessChange opened(shared, QStringLiteral("u:nobody:rwx"));
    QVERIFY2(opened.error().isEmpty(), qPrintable(opened.error()));

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const QByteArray from = QFile::encodeName(own);
        const QByteArray to = QFile::encodeName(theirs);
        while (!stop.load()) {
            if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
                ++swaps;
            std::this_thread::yield();
        }
    });
    const auto stopSwapping = qScopeGuard([&] {
        stop = true;
        swapper.join();
        // An even number of swaps leaves each tree where it began.
        if (swaps.load() % 2 != 0)
            ::renameat2(AT_FDCWD, QFile::encodeName(own).constData(), AT_FDCWD, QFile::encodeName(theirs).constData(),
                        RENAME_EXCHANGE);
    });

    QStringList codes;
    for (int launch = 0; launch < 20; ++launch) {
        auto host = startHost();
        QVERIFY(host);
        host->sendNext(launchRequest({"u"}));
        codes << host->reply().value("code").toString();
        host->closeInput();
        QVERIFY(host->waitForExit());
        QVERIFY2(host->logsContain(QStringLiteral("\"%1\" can be changed by other users").arg(shared)),
                 qPrintable(host->logs().join(QString())));
    }
    QVERIFY2(swaps.load() > 0, "the folders were never swapped");
    QCOMPARE(codes, QStringList(20, QStringLiteral("QZ207")));
    QVERIFY2(launcherRuns().isEmpty(), "a launcher ran");
}

void TransportTest::reconnection()
{
    writeScript(QJsonObject(), QJsonObject{{"connections", 2}, {"acceptTimeoutMs", 10000}});
    auto first = startHost();
    QVERIFY(first);
    const QString token = launchOk(*first, launchRequest({"u"}));
    QVERIFY(!token.isEmpty());
    first->sendNext(json(R"({"op":2,"value":1})"));
    QCOMPARE(withoutJSeq(first->reply()), json(R"({"op":2,"value":1})"));
    first->closeInput();
    QVERIFY(first->waitForExit());

    // A new host (the page was reloaded) reaches the running product.
    auto second = startHost();
    QVERIFY(second);
    second->sendNext(launchRequest({"x"}, 1, 3, QJsonObject{{"reconnectToken", token}}));
    QCOMPARE(withoutJSeq(second->reply()),
             json(R"({"op":"launch","code":"QZ0","msg":"Success","token":"","protocolVersion":1})"));
    QCOMPARE(launcherRuns().size(), 1);
    second->sendNext(json(R"({"op":2,"value":2})"));
    QCOMPARE(withoutJSeq(second->reply()), json(R"({"op":2,"value":2})"));
    QVERIFY(second->numberingOk());
}

void TransportTest::reconnectionFallsBackToALaunch_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("logged");

    QTest::newRow("nobody serves the token") << "0b5e0c3c-0000-4000-8000-000000000000" << false;
    QTest::newRow("invalid token") << "../x/y" << true;
    QTest::newRow("backslash") << "a\\b" << true;
}

void TransportTest::reconnectionFallsBackToALaunch()
{
    QFETCH(QString, token);
    QFETCH(bool, logged);

    auto host = startHost();
    QVERIFY(host);
    const QString newToken = launchOk(*host, launchRequest({"u"}, 1, 1, QJsonObject{{"reconnectToken", token}}));
    QVERIFY(!newToken.isEmpty());
    QVERIFY(newToken != token);
    QCOMPARE(launcherRuns().size(), 1);
    QCOMPARE(host->logsContain(QStringLiteral("[W] Reconnection failed")), logged);
    QVERIFY(host->numberingOk());
}

void TransportTest::productOutputIsDrained()
{
    // Far more than a pipe holds, written before the product serves its
    // pipe: only a host that keeps reading lets the product go on.
    writeScript(QJsonObject(), QJsonObject{{"stdoutBytes", 4 * 1024 * 1024}});
    auto host = startHost();
    QVERIFY(host);
    QVERIFY(!launchOk(*host, launchRequest({"u"})).isEmpty());
    host->sendNext(json(R"({"op":2,"value":42})"));
    QCOMPARE(withoutJSeq(host->reply()), json(R"({"op":2,"value":42})"));
}

void TransportTest::longValuesReachThePageInFramesTheBrowserTakes_data()
{
    QTest::addColumn<QString>("productCommand");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("joined");

    const auto string = [](const char* name, const QString& pattern, int units) {
        QTest::newRow(name) << sendRepeated(pattern, units) << 9 << repeated(pattern, units);
    };
    // Units that take 3 to 6 bytes in the JSON text (450000 of them made
    // frames of 1.35 MB to 2.7 MB), surrogate pairs, and a mixture of all.
    string("3-byte characters", QStringLiteral("\u20ac"), 450000);
    string("escaped control characters", QStringLiteral("\u0001"), 450000);
    string("emoji", QStringLiteral("\U0001F600"), 1000000);
    string("emoji at odd offsets, more than two frames", QStringLiteral("a\U0001F600"), 999999);
    string("lone surrogates", QString(QChar(0xD800)), 450000);
    string("mixed", QStringLiteral("\u20ac\u0001\"\\\u00e9\n\U0001F600x"), 1000000);
    string("ASCII keeps its chunks of 450000 units", QStringLiteral("s"), 900001);

    QByteArray bytes(1000000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    QTest::newRow("byte array") << QStringLiteral("cmd:send-bytes:%1").arg(bytes.size()) << 10
                                << QString::fromLatin1(bytes.toBase64());
}

void TransportTest::longValuesReachThePageInFramesTheBrowserTakes()
{
    QFETCH(QString, productCommand);
    QFETCH(int, op);
    QFETCH(QString, joined);

    auto host = startHost();
    QVERIFY(host);
    QVERIFY(!launchOk(*host, launchRequest({"u"})).isEmpty());
    host->sendNext(command(productCommand));

    // The page joins the chunks until "end".
    QString received;
    int chunks = 0;
    for (;;) {
        const QJsonObject message = host->reply();
        QVERIFY2(!message.isEmpty(), qPrintable(host->standardError()));
        QCOMPARE(message.value("op").toInt(), op);
        received += message.value("value").toString();
        ++chunks;
        if (message.value("end").toBool())
            break;
    }
    QVERIFY2(host->largestFrame() <= kBrowserFrameLimit, qPrintable(QString::number(host->largestFrame())));
    QCOMPARE(received.size(), joined.size());
    QVERIFY(received == joined);
    QVERIFY(chunks >= 2);
    QVERIFY(host->numberingOk());
}

void TransportTest::laterLaunch_data()
{
    QTest::addColumn<QJsonObject>("firstProduct");
    QTest::addColumn<QJsonObject>("secondLauncher");
    QTest::addColumn<QJsonValue>("secondProtocolMin");
    QTest::addColumn<QString>("firstCode");
    QTest::addColumn<QString>("secondCode");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("connects: the first pipe is closed, its reader stopped")
        << QJsonObject() << QJsonObject() << QJsonValue(1) << "QZ0" << "QZ0" << true;
    QTest::newRow("connects before the first product answered")
        << QJsonObject{{"answerDelayMs", 10000}} << QJsonObject() << QJsonValue(1) << "QZ200" << "QZ0" << true;
    QTest::newRow("fails: the first connection stays in use")
        << QJsonObject() << QJsonObject{{"startProduct", false}, {"exitCode", 63}} << QJsonValue(1) << "QZ0" << "QM63"
        << false;
    QTest::newRow("refused for its range: the first connection stays in use")
        << QJsonObject() << QJsonObject() << QJsonValue(0) << "QZ0" << "QZ211" << false;
}

void TransportTest::laterLaunch()
{
    QFETCH(QJsonObject, firstProduct);
    QFETCH(QJsonObject, secondLauncher);
    QFETCH(QJsonValue, secondProtocolMin);
    QFETCH(QString, firstCode);
    QFETCH(QString, secondCode);
    QFETCH(bool, replaced);

    writeScript(QJsonObject(), firstProduct);
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(launchRequest({"first"}));
    if (!firstProduct.contains("answerDelayMs"))
        QCOMPARE(host->reply().value("code").toString(), firstCode);
    // The product of the first launch has read the script; the second
    // launch gets its own.
    QTRY_VERIFY_WITH_TIMEOUT(productEvents().size() >= 2, 20000); // started, handshake read
    // The token from this launch's own start event: a product of the previous
    // case may still append its end to the log after it was cleared.
    QString firstToken;
    for (const QJsonObject& event : productEvents()) {
        if (event.contains("args")) {
            firstToken = strings(event.value("args")).value(1);
            break;
        }
    }
    QVERIFY(!firstToken.isEmpty());
    QFile::remove(root("first-product.jsonl"));
    QVERIFY(QFile::copy(root("product.jsonl"), root("first-product.jsonl")));
    writeScript(secondLauncher, QJsonObject());
    const auto firstEvents = [&] {
        return jsonLines(root("first-product.jsonl")) + jsonLines(root("product.jsonl"));
    };
    const auto firstEnded = [&] {
        for (const QJsonObject& event : firstEvents()) {
            if (event.contains("ended") && event.value("ended").toString() == firstToken)
                return true;
        }
        return false;
    };

    host->sendNext(launchRequest({"second"}, secondProtocolMin, 1));
    if (firstProduct.contains("answerDelayMs"))
        QCOMPARE(host->reply().value("code").toString(), firstCode);
    const QJsonObject second = host->reply();
    QCOMPARE(second.value("code").toString(), secondCode);

    if (replaced) {
        // The first product sees its pipe closed; the host goes on with the
        // second one.
        QTRY_VERIFY_WITH_TIMEOUT(firstEnded(), 20000);
    }
    host->sendNext(json(R"({"op":2,"value":7})"));
    QCOMPARE(withoutJSeq(host->reply()), json(R"({"op":2,"value":7})"));
    QCOMPARE(firstEnded(), replaced);

    host->closeInput();
    QVERIFY(host->waitForExit());
    QCOMPARE(host->exitCode(), 0);
    QVERIFY(host->rest().isEmpty());
    QVERIFY(host->numberingOk());
}

void TransportTest::productClosingThePipeEndsTheHost()
{
    auto host = startHost();
    QVERIFY(host);
    QVERIFY(!launchOk(*host, launchRequest({"u"})).isEmpty());
    host->sendNext(json(R"({"op":1,"value":true})"));
    host->sendNext(command(QStringLiteral("cmd:close")));
    QCOMPARE(withoutJSeq(host->reply()), json(R"({"op":1,"value":true})"));
    QVERIFY(host->waitForExit());
    QCOMPARE(host->exitCode(), 0);
}

void TransportTest::productStreamErrorEndsTheHost()
{
    auto host = startHost();
    QVERIFY(host);
    QVERIFY(!launchOk(*host, launchRequest({"u"})).isEmpty());
    host->sendNext(command(QStringLiteral("cmd:send-raw:") + QString::fromLatin1(QByteArray::fromHex("020100000004").toBase64())));
    QCOMPARE(withoutJSeq(host->reply()), json(R"({"op":2,"value":1})"));
    QVERIFY(host->waitForExit());
    QCOMPARE(host->exitCode(), 255);
    QVERIFY(host->logsContain(QStringLiteral("[C] Sablo deserialization error: Unsupported datatype code: 4")));
}

void TransportTest::invalidPageValuesEndTheHost_data()
{
    QTest::addColumn<QList<QJsonObject>>("messages");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("written");

    const QByteArray openString = QByteArray::fromHex("09040000006100" "6200");
    QTest::newRow("int between string chunks")
        << QList<QJsonObject>{json(R"({"op":9,"value":"ab","length":4})"), json(R"({"op":2,"value":1})")}
        << "[C] Invalid state" << openString;
    QTest::newRow("marker between string chunks")
        << QList<QJsonObject>{json(R"({"op":9,"value":"ab","length":4})"), json(R"({"op":-2})")}
        << "[C] Invalid state" << openString;
    QTest::newRow("array chunk inside a string")
        << QList<QJsonObject>{json(R"({"op":9,"value":"ab","length":4})"), json(R"({"op":10,"value":"AA==","length":1})")}
        << "[C] Unfinieshed message" << openString;
    QTest::newRow("more units than announced") << QList<QJsonObject>{json(R"({"op":9,"value":"abcd","length":3})")}
                                               << "[C] Invalid state" << QByteArray();
    QTest::newRow("string without length")
        << QList<QJsonObject>{json(R"({"op":9,"value":"hello"})")}
        << "[C] Invalid state: a string without \"length\"; a string's first chunk gives its length in UTF-16 units"
        << QByteArray();
    QTest::newRow("byte array without length")
        << QList<QJsonObject>{json(R"({"op":10,"value":"AAEC"})")}
        << "[C] Invalid state: a byte array without \"length\"; a byte array's first chunk gives its length in bytes"
        << QByteArray();
    QTest::newRow("boolean") << QList<QJsonObject>{json(R"({"op":1,"value":"x"})")} << "[C] Invalid boolean value"
                             << QByteArray();
    QTest::newRow("integer not a number") << QList<QJsonObject>{json(R"({"op":2,"value":"1"})")}
                                          << "[C] Invalid integer value" << QByteArray();
    QTest::newRow("integer beyond 32 bits") << QList<QJsonObject>{json(R"({"op":2,"value":3000000000})")}
                                            << "[C] Invalid integer value" << QByteArray();
    QTest::newRow("long as a number") << QList<QJsonObject>{json(R"({"op":3,"value":12})")}
                                      << "[C] Invalid long value" << QByteArray();
    QTest::newRow("long not decimal") << QList<QJsonObject>{json(R"({"op":3,"value":"0x12"})")}
                                      << "[C] Invalid long value" << QByteArray();
    QTest::newRow("long beyond 64 bits") << QList<QJsonObject>{json(R"({"op":3,"value":"9223372036854775808"})")}
                                         << "[C] Invalid long value" << QByteArray();
    QTest::newRow("double") << QList<QJsonObject>{json(R"({"op":5,"value":"1"})")} << "[C] Invalid double value"
                            << QByteArray();
    QTest::newRow("char of two units") << QList<QJsonObject>{json(R"({"op":7,"value":"ab"})")}
                                       << "[C] Invalid char value" << QByteArray();
    QTest::newRow("string") << QList<QJsonObject>{json(R"({"op":9,"value":5,"length":1})")}
                            << "[C] Invalid string value" << QByteArray();
    QTest::newRow("byte array not base64") << QList<QJsonObject>{json(R"({"op":10,"value":"@@@@","length":3})")}
                                           << "[C] Invalid byte array value" << QByteArray();
    QTest::newRow("origin") << QList<QJsonObject>{json(R"({"op":-6,"value":1})")} << "[C] Invalid origin value"
                            << QByteArray();
    QTest::newRow("code 4") << QList<QJsonObject>{json(R"({"op":4})")} << "[C] Unknown type code: 4" << QByteArray();
    QTest::newRow("code 11") << QList<QJsonObject>{json(R"({"op":11})")} << "[C] Unknown type code: 11" << QByteArray();
    QTest::newRow("below one byte") << QList<QJsonObject>{json(R"({"op":-129})")} << "[C] Unknown type code: -129"
                                    << QByteArray();
    QTest::newRow("op 65535") << QList<QJsonObject>{json(R"({"op":65535})")} << "[C] Unexpected message op"
                              << QByteArray();
    QTest::newRow("op 1.5") << QList<QJsonObject>{json(R"({"op":1.5})")} << "[C] Unexpected message op" << QByteArray();
}

void TransportTest::invalidPageValuesEndTheHost()
{
    QFETCH(QList<QJsonObject>, messages);
    QFETCH(QString, line);
    QFETCH(QByteArray, written);

    writeScript(QJsonObject(), QJsonObject{{"record", true}, {"answer", 1}});
    auto host = startHost();
    QVERIFY(host);
    QVERIFY(!launchOk(*host, launchRequest({"u"})).isEmpty());
    for (const QJsonObject& message : messages)
        host->sendNext(message);
    QVERIFY(host->waitForExit());
    QCOMPARE(host->exitCode(), 255);
    QVERIFY2(host->logsContain(line), qPrintable(host->logs().join(QString())));
    // Nothing of the refused value reached the product. The product has
    // kept all it received once it has seen the pipe closed.
    const auto productEnded = [this] {
        const QList<QJsonObject> events = productEvents();
        return std::any_of(events.cbegin(), events.cend(), [](const QJsonObject& event) { return event.contains("ended"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(productEnded(), 20000);
    QCOMPARE(readFile(root("product.bin")).toHex(), (kHandshake + written).toHex());
}

void TransportTest::launchReplyLeavesFirst_data()
{
    QTest::addColumn<QList<QJsonObject>>("following");
    QTest::addColumn<QString>("afterReply");

    // A value that ends the host: its critical line must not be all the page
    // gets.
    QTest::newRow("value ending the host")
        << QList<QJsonObject>{json(R"({"op":9,"value":"ab","length":5})"), json(R"({"op":2,"value":1})")}
        << "log";
    QTest::newRow("unknown op") << QList<QJsonObject>{json(R"({"op":"bogus"})")} << "bogus";
    QTest::newRow("environment check") << QList<QJsonObject>{json(R"({"op":"checkEnvironment"})")}
                                       << "checkEnvironment";
}

// The page sends its next messages without waiting for the launch reply: the
// reply, with the token a reconnection needs, still leaves first. The host
// reads the product's handshake answer on one thread and the page's messages
// on another, so each case is played several times.
void TransportTest::launchReplyLeavesFirst()
{
    QFETCH(QList<QJsonObject>, following);
    QFETCH(QString, afterReply);

    for (int round = 0; round < 15; ++round) {
        writeScript(QJsonObject(), QJsonObject{{"record", true}, {"answer", 1}});
        auto host = startHost();
        QVERIFY(host);
        host->sendNext(launchRequest({"u"}));
        for (const QJsonObject& message : following)
            host->sendNext(message);

        const QJsonObject first = host->next();
        QVERIFY2(first.value(QStringLiteral("op")) == QJsonValue(QStringLiteral("launch")),
                 qPrintable(QStringLiteral("round %1: the host's first message was %2")
                                .arg(round)
                                .arg(QString::fromUtf8(QJsonDocument(first).toJson(QJsonDocument::Compact)))));
        QCOMPARE(first.value(QStringLiteral("code")).toString(), QStringLiteral("QZ0"));
        QVERIFY(!first.value(QStringLiteral("token")).toString().isEmpty());
        const QJsonObject second = host->next();
        QVERIFY2(second.value(QStringLiteral("op")) == QJsonValue(afterReply),
                 qPrintable(QStringLiteral("round %1: after the reply came %2")
                                .arg(round)
                                .arg(QString::fromUtf8(QJsonDocument(second).toJson(QJsonDocument::Compact)))));
        QVERIFY(host->numberingOk());
    }
}

void TransportTest::pageErrorFollowsTheLaunchReply_data()
{
    QTest::addColumn<QByteArray>("following");
    QTest::addColumn<QString>("line");

    // Sent while the product is still to answer the handshake (it answers
    // after a second): the error ends the host only after the launch reply,
    // whose token lets the page reconnect.
    const auto frame = [](const char* text) { return frameOf(QByteArray(text)); };
    QTest::newRow("op 0.5") << frame(R"({"op":0.5,"jSeq":1})") << "[C] Unexpected message op";
    QTest::newRow("op 65535") << frame(R"({"op":65535,"jSeq":1})") << "[C] Unexpected message op";
    QTest::newRow("op 2147483648") << frame(R"({"op":2147483648,"jSeq":1})") << "[C] Unexpected message op";
    QTest::newRow("repeated jSeq") << frame(R"({"op":"again","jSeq":0})") << "[C] Wrong jSeq number";
    QTest::newRow("invalid value") << frame(R"({"op":1,"value":"x","jSeq":1})") << "[C] Invalid boolean value";
    QTest::newRow("frame too long") << QByteArray::fromHex("01001000") << "[C] Message is too long: 1048577";
    QTest::newRow("too many messages ahead") << [] {
        QByteArray frames;
        for (int jSeq = 2; jSeq <= 2 + 1024; ++jSeq)
            frames += frameOf(QStringLiteral(R"({"op":"early","jSeq":%1})").arg(jSeq).toUtf8());
        return frames;
    }() << "[C] Too many messages ahead of jSeq 1";
}

void TransportTest::pageErrorFollowsTheLaunchReply()
{
    QFETCH(QByteArray, following);
    QFETCH(QString, line);

    writeScript(QJsonObject(), QJsonObject{{"answerDelayMs", 1000}});
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(launchRequest({"u"}));
    host->sendBytes(following);
    QVERIFY(host->waitForExit());
    QCOMPARE(host->exitCode(), 255);
    const QList<QJsonObject> replies = host->rest();
    QVERIFY2(replies.size() == 1, qPrintable(QStringLiteral("%1 replies; log: %2").arg(replies.size()).arg(host->logs().join(QString()))));
    QCOMPARE(replies.first().value("op").toString(), QStringLiteral("launch"));
    QCOMPARE(replies.first().value("code").toString(), QStringLiteral("QZ0"));
    QVERIFY(!replies.first().value("token").toString().isEmpty());
    QCOMPARE(replies.first().value("jSeq").toInt(), 0);
    QVERIFY2(host->logsContain(line), qPrintable(host->logs().join(QString())));
    QVERIFY(host->numberingOk());
}

void TransportTest::hostRepliesLeaveInRequestOrder_data()
{
    QTest::addColumn<QJsonObject>("secondLaunch");
    QTest::addColumn<QString>("secondCode");

    QTest::newRow("without a second launch") << QJsonObject() << QString();
    // A later launch answered without a connection, sent while the earlier
    // one waits for its product's handshake: its reply waits for the
    // earlier one's.
    QTest::newRow("second launch refused") << launchRequest({"-x"}) << "QZ200";
}

// The host's own replies (launch, launchDetached, checkEnvironment, echoes)
// leave in the order of the messages they answer; the product's answers to
// values come whenever the product sends them, after the launch reply.
void TransportTest::hostRepliesLeaveInRequestOrder()
{
    QFETCH(QJsonObject, secondLaunch);
    QFETCH(QString, secondCode);

    for (int round = 0; round < 4; ++round) {
        writeScript(QJsonObject(), QJsonObject{{"answerDelayMs", 300}, {"transform", true}});
        auto host = startHost();
        QVERIFY(host);
        host->sendNext(launchRequest({"u"}));
        QStringList expected{QStringLiteral("launch")};
        if (!secondLaunch.isEmpty()) {
            host->sendNext(secondLaunch);
            expected << QStringLiteral("launch");
        }
        host->sendNext(json(R"({"op":2,"value":41})"));
        host->sendNext(json(R"({"op":"x"})"));
        expected << QStringLiteral("x");
        host->sendNext(json(R"({"op":"checkEnvironment"})"));
        host->sendNext(json(R"({"op":"y"})"));
        expected << QStringLiteral("checkEnvironment") << QStringLiteral("y");

        QStringList own;
        QStringList codes;
        bool valueSeen = false;
        while (own.size() < expected.size() || !valueSeen) {
            const QJsonObject reply = host->reply();
            QVERIFY2(!reply.isEmpty(), qPrintable(QStringLiteral("round %1: only %2 came; log: %3")
                                                      .arg(round)
                                                      .arg(own.join(QLatin1Char(' ')), host->logs().join(QString()))));
            if (reply.value("op") == QJsonValue(2)) {
                QVERIFY2(!own.isEmpty(), "a value's answer came before the launch reply");
                QCOMPARE(reply.value("value").toInt(), 42);
                valueSeen = true;
                continue;
            }
            own << reply.value("op").toString();
            if (reply.value("op").toString() == QLatin1String("launch"))
                codes << reply.value("code").toString();
        }
        QCOMPARE(own, expected);
        QCOMPARE(codes.first(), QStringLiteral("QZ0"));
        if (!secondCode.isEmpty())
            QCOMPARE(codes.last(), secondCode);
        QVERIFY(host->numberingOk());
    }
}

// A product that connects and never answers the handshake, and one that says
// it is ready but never serves its pipe: each launch is answered with
// "QZ200" once the product has had its 30 seconds, a message waiting behind
// it is then answered, and the host goes on. The cases run side by side.
void TransportTest::waitsForASilentProductEnd()
{
    struct Case
    {
        QString name;
        QJsonObject product;
        QJsonObject following; // sent after the launch; empty: nothing
        QString log;
    };
    const QString noAnswer = QStringLiteral("The product did not answer the handshake within 30 s");
    const QList<Case> cases{
        {QStringLiteral("silent-check-"), QJsonObject{{"record", true}}, json(R"({"op":"checkEnvironment"})"), noAnswer},
        {QStringLiteral("silent-value-"), QJsonObject{{"record", true}}, json(R"({"op":2,"value":1})"), noAnswer},
        {QStringLiteral("silent-nothing-"), QJsonObject{{"record", true}}, QJsonObject(), noAnswer},
        {QStringLiteral("no-pipe-"), QJsonObject{{"serve", false}, {"lifetimeMs", 50000}},
         json(R"({"op":"checkEnvironment"})"), QStringLiteral("The product did not serve its pipe within 30 s")},
    };
    std::vector<std::unique_ptr<HostHarness>> hosts;
    QElapsedTimer clock;
    clock.start();
    for (const Case& c : cases) {
        writeScript(QJsonObject(), c.product, c.name);
        hosts.push_back(startHost(c.name));
        QVERIFY(hosts.back());
        hosts.back()->sendNext(launchRequest({"u"}));
        if (!c.following.isEmpty())
            hosts.back()->sendNext(c.following);
    }
    for (size_t i = 0; i < hosts.size(); ++i) {
        HostHarness& host = *hosts[i];
        const Case& c = cases[int(i)];
        const QJsonObject reply = host.reply(90000);
        QVERIFY2(reply.value("op") == QJsonValue(QStringLiteral("launch")),
                 qPrintable(c.name + QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact))
                            + host.logs().join(QString()) + host.standardError()));
        QCOMPARE(withoutJSeq(reply), json(R"({"op":"launch","code":"QZ200","msg":"General error","token":"","protocolVersion":0})"));
        QVERIFY2(clock.elapsed() >= 29000, qPrintable(QStringLiteral("%1: answered after %2 ms").arg(c.name).arg(clock.elapsed())));
        QVERIFY2(host.logsContain(c.log), qPrintable(host.logs().join(QString())));
        if (c.following.value("op") == QJsonValue(QStringLiteral("checkEnvironment"))) {
            QCOMPARE(host.reply().value("code").toString(), QStringLiteral("QZ0"));
        } else if (c.following.value("op") == QJsonValue(2)) {
            // No launch has connected: the value ends the host.
            QVERIFY(host.waitForExit());
            QCOMPARE(host.exitCode(), 255);
            QVERIFY(host.logsContain(QStringLiteral("[C] Application not launched")));
            continue;
        }
        // The host goes on: it answers the next request.
        host.sendNext(json(R"({"op":"after"})"));
        QCOMPARE(withoutJSeq(host.reply()), json(R"({"op":"after"})"));
        host.closeInput();
        QVERIFY(host.waitForExit());
        QCOMPARE(host.exitCode(), 0);
        QVERIFY(host.numberingOk());
    }
    // The silent products saw their pipes closed.
    QTRY_VERIFY_WITH_TIMEOUT(jsonLines(testenv::root() + QStringLiteral("/silent-check-product.jsonl")).size() >= 2, 20000);
}

void TransportTest::closedInputEndsTheHostWhateverWaits_data()
{
    QTest::addColumn<QJsonObject>("launcher");
    QTest::addColumn<QJsonObject>("product");
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QJsonObject>("following");

    const QJsonObject launch = launchRequest({"u"});
    const QJsonObject silent{{"record", true}};
    QTest::newRow("silent product, environment check waiting")
        << QJsonObject() << silent << launch << json(R"({"op":"checkEnvironment"})");
    QTest::newRow("silent product, value waiting") << QJsonObject() << silent << launch << json(R"({"op":2,"value":1})");
    QTest::newRow("silent product, nothing waiting") << QJsonObject() << silent << launch << QJsonObject();
    QTest::newRow("product ready, never serving")
        << QJsonObject() << QJsonObject{{"serve", false}, {"lifetimeMs", 60000}} << launch << QJsonObject();
    QTest::newRow("product never ready")
        << QJsonObject() << QJsonObject{{"serve", false}, {"ready", false}, {"lifetimeMs", 60000}} << launch
        << json(R"({"op":"checkEnvironment"})");
    QTest::newRow("detached launcher running")
        << QJsonObject{{"startProduct", false}, {"sleepMs", 60000}} << QJsonObject()
        << QJsonObject{{"op", "launchDetached"}, {"args", QJsonObject{{"uriList", QJsonArray{"u"}}}}}
        << QJsonObject();
}

// The page closes its end while the host waits for a product or a
// launcher: the host ends at once with 0, long before any time limit.
void TransportTest::closedInputEndsTheHostWhateverWaits()
{
    QFETCH(QJsonObject, launcher);
    QFETCH(QJsonObject, product);
    QFETCH(QJsonObject, request);
    QFETCH(QJsonObject, following);

    writeScript(launcher, product);
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(request);
    if (!following.isEmpty())
        host->sendNext(following);
    // The host is waiting: the launcher (and the product) have started, and
    // a silent product has the handshake.
    QTRY_VERIFY_WITH_TIMEOUT(!launcherRuns().isEmpty(), 20000);
    if (launcher.value("startProduct").toBool(true))
        QTRY_VERIFY_WITH_TIMEOUT(!productEvents().isEmpty(), 20000);
    if (product.value("record").toBool())
        QVERIFY(waitForSize(root("product.bin"), 5));
    QVERIFY(host->process().state() == QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    host->closeInput();
    QVERIFY2(host->waitForExit(15000), "the host did not notice the end of its input");
    QCOMPARE(host->exitCode(), 0);
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(host->rest().isEmpty());
    QVERIFY(host->numberingOk());
}

void TransportTest::unusablePipeFolderStartsNothing_data()
{
    QTest::addColumn<QString>("runtimeDir");
    QTest::addColumn<QString>("pipeFolderMode"); // "" none, "file" a file, "link" a link, else the folder's mode
    QTest::addColumn<QString>("runtimeDirMode");
    QTest::addColumn<QString>("problem");

    const QString own = root("runtime-own");
    QTest::newRow("runtime folder of another account") << QStringLiteral("/") << QString() << QString()
                                                      << "cannot be created (Permission denied)";
    QTest::newRow("runtime folder not writable") << own << QString() << "0500"
                                                 << "cannot be created (Permission denied)";
    QTest::newRow("pipe folder open to others") << own << "0755" << QString() << "can be used by other users (mode 0755)";
    QTest::newRow("pipe folder open to the group") << own << "0710" << QString() << "can be used by other users (mode 0710)";
    QTest::newRow("pipe folder a file") << own << "file" << QString() << "is not a folder";
    // A link to a folder of another account is never followed.
    QTest::newRow("pipe folder a link to another account's folder") << own << "link" << QString() << "is not a folder";
}

// The launch is refused before anything starts, with its own code and a
// line that names the folder and what is wrong with it; nothing of the
// folder is changed.
void TransportTest::unusablePipeFolderStartsNothing()
{
    QFETCH(QString, runtimeDir);
    QFETCH(QString, pipeFolderMode);
    QFETCH(QString, runtimeDirMode);
    QFETCH(QString, problem);

    if (::geteuid() == 0)
        QSKIP("the super-user can use any folder");
    const QString pipeFolder = runtimeDir + QStringLiteral("/movanta2-pipes");
    if (runtimeDir != QLatin1String("/")) {
        QDir(runtimeDir).removeRecursively();
        QVERIFY(QDir().mkpath(runtimeDir));
        QVERIFY(QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        if (pipeFolderMode == QLatin1String("file")) {
            writeFile(pipeFolder, "x");
        } else if (pipeFolderMode == QLatin1String("link")) {
            QVERIFY(QFile::link(QStringLiteral("/"), pipeFolder));
        } else if (!pipeFolderMode.isEmpty()) {
            QVERIFY(QDir().mkdir(pipeFolder));
            QVERIFY(::chmod(QFile::encodeName(pipeFolder).constData(), pipeFolderMode.toUInt(nullptr, 8)) == 0);
        }
    }
    std::unique_ptr<testenv::AccessChange> closed;
    if (!runtimeDirMode.isEmpty()) {
        closed = std::make_unique<testenv::AccessChange>(runtimeDir, runtimeDirMode);
        QVERIFY2(closed->error().isEmpty(), qPrintable(closed->error()));
    }
    struct stat before {};
    const bool existed = ::lstat(QFile::encodeName(pipeFolder).constData(), &before) == 0;

    HostHarness host;
    host.setEnvironmentValue(QStringLiteral("NMTEST_SCRIPT"), root("script.json"));
    host.setEnvironmentValue(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    QVERIFY(host.start());
    host.sendNext(launchRequest({"u"}));
    QCOMPARE(withoutJSeq(host.reply()),
             json(R"({"op":"launch","code":"QZ212","msg":"Pipe folder not usable","token":"","protocolVersion":0})"));
    const QString line = QStringLiteral("The pipe folder \"%1\" %2; the launcher is not started")
                             .arg(runtimeDir == QLatin1String("/") ? QStringLiteral("//movanta2-pipes") : pipeFolder, problem);
    QVERIFY2(host.logsContain(line), qPrintable(host.logs().join(QString())));
    // Nothing was started.
    QVERIFY2(launcherRuns().isEmpty(), "the launcher was started");
    // The host goes on.
    host.sendNext(json(R"({"op":"checkEnvironment"})"));
    QCOMPARE(host.reply().value("code").toString(), QStringLiteral("QZ0"));
    host.closeInput();
    QVERIFY(host.waitForExit());
    QCOMPARE(host.exitCode(), 0);

    struct stat after {};
    QCOMPARE(::lstat(QFile::encodeName(pipeFolder).constData(), &after) == 0, existed);
    if (existed) {
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
    }
}

void TransportTest::waitingHostSleeps_data()
{
    QTest::addColumn<QJsonObject>("launcher");
    QTest::addColumn<QJsonObject>("product");
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QString>("waitsFor");

    QTest::newRow("nothing asked") << QJsonObject() << QJsonObject() << json(R"({"op":"checkEnvironment"})")
                                   << "reply";
    QTest::newRow("connected product, nothing asked")
        << QJsonObject() << QJsonObject() << launchRequest({"u"}) << "reply";
    QTest::newRow("launcher's first byte") << QJsonObject()
                                           << QJsonObject{{"serve", false}, {"ready", false}, {"lifetimeMs", 60000}}
                                           << launchRequest({"u"}) << "product";
    QTest::newRow("product's handshake answer")
        << QJsonObject() << QJsonObject{{"record", true}} << launchRequest({"u"}) << "handshake";
    QTest::newRow("detached launcher's end")
        << QJsonObject{{"startProduct", false}, {"sleepMs", 60000}} << QJsonObject()
        << QJsonObject{{"op", "launchDetached"}, {"args", QJsonObject{{"uriList", QJsonArray{"u"}}}}} << "launcher";
}

// A host that waits (for the page, a launcher or a product) sleeps until
// something happens: its threads together hardly ever go to sleep anew, as
// they would if a wait looked around every so often. The count does not
// depend on the machine's load: a sleeping thread is not switched.
void TransportTest::waitingHostSleeps()
{
    QFETCH(QJsonObject, launcher);
    QFETCH(QJsonObject, product);
    QFETCH(QJsonObject, request);
    QFETCH(QString, waitsFor);

    writeScript(launcher, product);
    auto host = startHost();
    QVERIFY(host);
    host->sendNext(request);
    if (waitsFor == QLatin1String("reply")) {
        QCOMPARE(host->reply().value("code").toString(), QStringLiteral("QZ0"));
    } else if (waitsFor == QLatin1String("launcher")) {
        QTRY_VERIFY_WITH_TIMEOUT(!launcherRuns().isEmpty(), 20000);
    } else if (waitsFor == QLatin1String("product")) {
        QTRY_VERIFY_WITH_TIMEOUT(!productEvents().isEmpty(), 20000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!productEvents().isEmpty(), 20000);
        QVERIFY(waitForSize(root("product.bin"), 5));
    }

    // A span of two seconds at rest, found within the next twenty (the
    // host may take a moment to come to rest on a busy machine).
    const qint64 pid = host->process().processId();
    const qint64 allowed = 2;
    qint64 fewest = -1;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const QMap<QString, qint64> before = voluntarySwitches(pid);
        QThread::msleep(2000);
        const QMap<QString, qint64> after = voluntarySwitches(pid);
        QVERIFY2(!after.isEmpty(), "the host has ended");
        const qint64 switches = switchesBetween(before, after);
        fewest = fewest < 0 ? switches : std::min(fewest, switches);
        if (fewest <= allowed)
            break;
    }
    QVERIFY2(fewest <= allowed,
             qPrintable(QStringLiteral("the waiting host's threads went to sleep at least %1 times in every span "
                                       "of 2 s")
                            .arg(fewest)));
    QVERIFY(host->process().state() == QProcess::Running);

    // It still ends at once when the page closes its end.
    host->closeInput();
    QVERIFY2(host->waitForExit(15000), "the host did not notice the end of its input");
    QCOMPARE(host->exitCode(), 0);
}

void TransportTest::inputQueueStaysWithinItsBoundWhileALaunchWaits_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("count");

    // Unbounded, either would cost the host well over 100 MB.
    QTest::newRow("empty frames") << QByteArray(4, '\0') << 4000000;
    QTest::newRow("frames of one character") << QByteArray::fromHex("0100000078") << 5000000;
}

// A page that keeps writing while a launch waits (the launcher may wait for
// the user without limit) fills the host's queue of unhandled frames: then
// the host reads no more and the page's writes block, the host's memory
// staying within the queue's bound of 4 MiB, whatever the frames' count.
// The end of the input still ends the host at once.
void TransportTest::inputQueueStaysWithinItsBoundWhileALaunchWaits()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, count);

    // The host's input is a FIFO that the test writes to without blocking.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("input"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // Open for reading too, so that neither side waits for the other here.
    int input = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(input >= 0);
    const auto closeInput = qScopeGuard([&input] {
        if (input >= 0)
            ::close(input);
    });

    writeScript(QJsonObject(), QJsonObject{{"serve", false}, {"ready", false}, {"lifetimeMs", 90000}});
    HostHarness host;
    host.setEnvironmentValue(QStringLiteral("NMTEST_SCRIPT"), root("script.json"));
    host.setInputFile(fifo);
    QVERIFY(host.start());
    QJsonObject launch = launchRequest({"u"});
    launch.insert(QStringLiteral("jSeq"), 0);
    const QByteArray request = frameOf(QJsonDocument(launch).toJson(QJsonDocument::Compact));
    QCOMPARE(::write(input, request.constData(), size_t(request.size())), ssize_t(request.size()));
    // The launch waits for the launcher's first byte, which never comes.
    QTRY_VERIFY_WITH_TIMEOUT(!productEvents().isEmpty(), 20000);
    const qint64 pid = host.process().processId();
    const qint64 startKb = statusKilobytes(pid, "VmRSS");
    QVERIFY(startKb > 0);
    // The queue's 4 MiB, and as much again for the allocator's and the
    // system's slack.
    const qint64 boundKb = 8 * 1024;

    const QByteArray frames = frame.repeated(count);
    qsizetype written = 0;
    qsizetype lastConsumed = -1;
    int fullAndStill = 0;
    QDeadlineTimer deadline(120000);
    while (fullAndStill < 2) {
        QVERIFY2(!deadline.hasExpired(), qPrintable(QStringLiteral("the host went on reading: %1 of %2 bytes taken")
                                                        .arg(written)
                                                        .arg(frames.size())));
        const ssize_t taken = ::write(input, frames.constData() + written, size_t(frames.size() - written));
        QVERIFY2(taken >= 0 || errno == EAGAIN, qPrintable(QString::fromLocal8Bit(std::strerror(errno))));
        if (taken > 0)
            written += taken;
        const qint64 grownKb = statusKilobytes(pid, "VmRSS") - startKb;
        QVERIFY2(grownKb <= boundKb, qPrintable(QStringLiteral("the host grew by %1 kB after %2 bytes of frames")
                                                    .arg(grownKb)
                                                    .arg(written)));
        QVERIFY2(written < frames.size(), "the host took every frame: the writer never blocked");
        if (taken > 0) {
            fullAndStill = 0;
            continue;
        }
        // The FIFO is full: the host has stopped reading once it took no
        // more for a while.
        int unread = 0;
        QVERIFY(::ioctl(input, FIONREAD, &unread) == 0);
        const qsizetype consumed = written - unread;
        fullAndStill = consumed == lastConsumed ? fullAndStill + 1 : 0;
        lastConsumed = consumed;
        QThread::msleep(250);
    }
    qInfo().noquote() << QStringLiteral("The host took %1 of %2 bytes of frames and grew by %3 kB")
                             .arg(lastConsumed)
                             .arg(frames.size())
                             .arg(statusKilobytes(pid, "VmRSS") - startKb);
    QVERIFY(host.process().state() == QProcess::Running);

    // The page goes: the host, its queue full, ends at once with 0.
    ::close(input);
    input = -1;
    QVERIFY2(host.waitForExit(15000), "the host did not notice the end of its input");
    QCOMPARE(host.exitCode(), 0);
    QVERIFY(host.rest().isEmpty());
}

MOVANTA_TEST_MAIN_CORE(TransportTest)
#include "tst_transport.moc"
