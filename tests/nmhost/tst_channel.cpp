// The real sablo2Nm as the browser sees it: framing, "jSeq" ordering and
// stamping, the frame size limit, the ways the process ends, and its log.
#include "hostharness.h"
#include "messagechannel.h"

#include "testenvironment.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// The answer the host gives to a message it does not otherwise handle: an object holding only the
// same op, with any other fields dropped; tests first strip the host's own jSeq with
// withoutJSeq().
QJsonObject echoOf(const QJsonValue& op)
{
    return QJsonObject{{QStringLiteral("op"), op}};
}

// A frame text of exactly `size` bytes holding a JSON object.
QByteArray objectOfSize(int jSeq, qsizetype size)
{
    // The head opens the pad string, and the 2 subtracted bytes are the closing quote and brace.
    // For jSeq 0 the head is 28 bytes, so size 1048576 gives 1048546 'p's. Sizes must leave room
    // for the head and those two bytes.
    const QByteArray head = QStringLiteral(R"({"op":"big","jSeq":%1,"pad":")").arg(jSeq).toUtf8();
    return head + QByteArray(size - head.size() - 2, 'p') + "\"}";
}

QString logDir()
{
    // The host writes a log file only when this folder already exists;
    // logFileWhenTheLogFolderExists and noLogFileWithoutTheLogFolder rely on that.
    return testenv::home() + QStringLiteral("/.torvi/movanta2/log");
}

// The reply without the host's own number.
QJsonObject withoutJSeq(QJsonObject message)
{
    message.remove(QStringLiteral("jSeq"));
    return message;
}

} // namespace

class ChannelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void endOfInput_data();
    void endOfInput();
    void frameSizeLimit();
    void textThatIsNotAnObject_data();
    void textThatIsNotAnObject();
    void messagesAreHandedOnInJSeqOrder_data();
    void messagesAreHandedOnInJSeqOrder();
    void numberBelowTheExpectedOneEndsTheHost();
    void earlyMessagesAreHeldWithinBounds_data();
    void earlyMessagesAreHeldWithinBounds();
    void unknownOpsAreEchoed();
    void valueBeforeLaunchEndsTheHost();
    void closedOutputEndsTheHost();
    void logFileWhenTheLogFolderExists();
    void noLogFileWithoutTheLogFolder();
};

void ChannelTest::init()
{
    // Each test starts without the log folder, so only the test that makes it can see a log file,
    // and no file from an earlier test is counted.
    QDir(logDir()).removeRecursively();
}

void ChannelTest::endOfInput_data()
{
    // Each row ends the input at a different point of the framing. Only whole frames before the
    // end are answered, and a cut-off frame still ends the host normally.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("replies");

    QTest::newRow("before the first byte") << QByteArray() << 0;
    // Two bytes of the four-byte length field.
    QTest::newRow("inside the length") << QByteArray::fromHex("0500") << 0;
    // A whole length of 10 (little-endian 0a 00 00 00), followed by only 5 of those 10 text bytes.
    QTest::newRow("inside the text") << QByteArray::fromHex("0a000000") + "{\"op\"" << 0;
    // One whole frame with jSeq 0 is echoed; the single byte after it begins the next length and
    // is never completed.
    QTest::newRow("after a whole frame, inside the next")
        << frameOf(R"({"op":"a","jSeq":0})") + QByteArray::fromHex("ff") << 1;
}

void ChannelTest::endOfInput()
{
    QFETCH(QByteArray, input);
    QFETCH(int, replies);

    HostHarness host;
    QVERIFY(host.start());
    host.sendBytes(input);
    host.closeInput();
    QVERIFY(host.waitForExit());
    // Input ending anywhere is an ordinary end with code 0, and the host leaves no half-written
    // frame on its own output.
    QCOMPARE(host.exitCode(), 0);
    QCOMPARE(host.rest().size(), replies);
    QCOMPARE(host.leftoverBytes(), 0);
    QVERIFY(host.numberingOk());
}

void ChannelTest::frameSizeLimit()
{
    HostHarness host;
    QVERIFY(host.start());
    // A text of exactly 1048576 bytes is still accepted and echoed.
    host.sendRaw(objectOfSize(0, 1048576));
    QCOMPARE(withoutJSeq(host.reply()), echoOf(QStringLiteral("big")));

    // One byte over ends the host with no reply, and the critical log line names the received
    // length.
    host.sendRaw(objectOfSize(1, 1048577));
    QVERIFY(host.waitForExit());
    QCOMPARE(host.exitCode(), 255); // -1
    QVERIFY(host.rest().isEmpty());
    QVERIFY2(host.logsContain(QStringLiteral("[C] Message is too long: 1048577")), qPrintable(host.logs().join("")));
    QVERIFY(host.numberingOk());
}

void ChannelTest::textThatIsNotAnObject_data()
{
    // Each row is a frame text that yields no JSON object, from an empty frame to bytes that are
    // not valid UTF-8.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray(R"([{"op":"x","jSeq":0}])");
    QTest::newRow("number") << QByteArray("42");
    QTest::newRow("string") << QByteArray(R"("op")");
    QTest::newRow("broken JSON") << QByteArray(R"({"op":"x", "jSeq":)");
    QTest::newRow("not UTF-8 JSON") << QByteArray("\xff\xfe{");
}

void ChannelTest::textThatIsNotAnObject()
{
    QFETCH(QByteArray, text);

    // The empty object, numbered 0: echoed with a null op ...
    HostHarness host;
    QVERIFY(host.start());
    host.sendRaw(text);
    QCOMPARE(withoutJSeq(host.reply()), echoOf(QJsonValue::Null));
    // ... and once 0 has passed, a number that is too low.
    host.sendRaw(text);
    QVERIFY(host.waitForExit());
    QCOMPARE(host.exitCode(), 255);
    QVERIFY(host.logsContain(QStringLiteral("Wrong jSeq number")));
}

void ChannelTest::messagesAreHandedOnInJSeqOrder_data()
{
    QTest::addColumn<QList<QJsonObject>>("sent");
    QTest::addColumn<QStringList>("handled");

    // An undefined jSeq leaves the key out entirely, which is how the row without a number is
    // built.
    const auto m = [](const QJsonValue& jSeq, const char* op) {
        QJsonObject message{{QStringLiteral("op"), QString::fromLatin1(op)}};
        if (!jSeq.isUndefined())
            message.insert(QStringLiteral("jSeq"), jSeq);
        return message;
    };
    // A held message is handed on once every number below it has been, so sending 2, 1, 0 gives 0,
    // 1, 2.
    QTest::newRow("2, 1, 0") << QList<QJsonObject>{m(2, "two"), m(1, "one"), m(0, "zero")}
                             << QStringList{"zero", "one", "two"};
    // A second message with a held number replaces the first, so only "second two" follows when 1
    // arrives.
    QTest::newRow("a held message is replaced")
        << QList<QJsonObject>{m(0, "zero"), m(2, "first two"), m(2, "second two"), m(1, "one")}
        << QStringList{"zero", "one", "second two"};
    // With 1 never sent, 2 and 3 stay held and are not handed on when the input ends; the host
    // still exits with 0.
    QTest::newRow("a gap that never fills")
        << QList<QJsonObject>{m(0, "zero"), m(2, "two"), m(3, "three")} << QStringList{"zero"};
    QTest::newRow("missing, fractional and oversized numbers count as 0")
        << QList<QJsonObject>{m(QJsonValue(), "none")} << QStringList{"none"};
    QTest::newRow("1.5 counts as 0") << QList<QJsonObject>{m(1.5, "x")} << QStringList{"x"};
    // 2^32 is one past the largest 32-bit unsigned value and is taken as 0 like a missing number.
    QTest::newRow("2^32 counts as 0") << QList<QJsonObject>{m(4294967296.0, "x")} << QStringList{"x"};
    // A numeric text is not converted: "1" counts as 0, so the message is handed on at once.
    QTest::newRow("a text counts as 0") << QList<QJsonObject>{m(QStringLiteral("1"), "x")} << QStringList{"x"};
}

void ChannelTest::messagesAreHandedOnInJSeqOrder()
{
    QFETCH(QList<QJsonObject>, sent);
    QFETCH(QStringList, handled);

    HostHarness host;
    QVERIFY(host.start());
    // send() does not stamp, so each row's numbers reach the host exactly as written.
    for (const QJsonObject& message : sent)
        host.send(message);
    // A marker message with the next free number would be held too; end the
    // input instead and collect what was handed on.
    host.closeInput();
    QVERIFY(host.waitForExit());
    QCOMPARE(host.exitCode(), 0);
    QStringList ops;
    // rest() keeps the arrival order, which is the order in which the host handed the messages on.
    for (const QJsonObject& reply : host.rest())
        ops.append(reply.value(QStringLiteral("op")).toString());
    QCOMPARE(ops, handled);
    QVERIFY(host.numberingOk());
}

void ChannelTest::numberBelowTheExpectedOneEndsTheHost()
{
    HostHarness host;
    QVERIFY(host.start());
    // sendNext() stamps jSeq 0, so the host now expects 1.
    host.sendNext(QJsonObject{{"op", "a"}});
    QCOMPARE(withoutJSeq(host.reply()), echoOf(QStringLiteral("a")));
    // Repeating 0 is below the expected 1; the host ends with -1 (255) instead of holding or
    // echoing the message.
    host.send(QJsonObject{{"op", "again"}, {"jSeq", 0}});
    QVERIFY(host.waitForExit());
    QCOMPARE(host.exitCode(), 255);
    QVERIFY(host.rest().isEmpty());

    // The critical line reaches the page before the host ends, in the log
    // format, with the next number.
    QCOMPARE(host.logs().size(), 1);
    // A time of day with milliseconds, the [C] level, the text, and exactly one newline.
    static const QRegularExpression line(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d\d\d \[C\] Wrong jSeq number \(:0, \)\n$)"));
    QVERIFY2(line.match(host.logs().first()).hasMatch(), qPrintable(host.logs().first()));
    // The echo and the one log line are the two messages read; numberingOk() confirms that the log
    // line took the next number.
    QCOMPARE(host.received(), 2);
    QVERIFY(host.numberingOk());
    // The same critical line also goes to standard error.
    QVERIFY(host.standardError().contains(QLatin1String("[C] Wrong jSeq number")));
}

void ChannelTest::earlyMessagesAreHeldWithinBounds_data()
{
    // The frame sizes of messages sent ahead of jSeq 0; 0 stands for a small
    // message.
    QTest::addColumn<QList<qsizetype>>("sizes");
    QTest::addColumn<bool>("sameNumber");
    QTest::addColumn<bool>("held");

    // fullFrames is how many frames of the largest allowed size fit in kMaxHeldBytes, rounded
    // down.
    const qsizetype full = kMaxMessageLength;
    const int fullFrames = static_cast<int>(kMaxHeldBytes / full);
    // Frames are numbered from 1, or all numbered 1, so none can be handed on before 0 arrives.
    QTest::newRow("as many messages as may wait") << QList<qsizetype>(kMaxHeldMessages, 0) << false << true;
    QTest::newRow("one message more") << QList<qsizetype>(kMaxHeldMessages + 1, 0) << false << false;
    QTest::newRow("as many bytes as may wait") << QList<qsizetype>(fullFrames, full) << false << true;
    // The row expects one small frame on top of the full ones to pass the byte bound.
    QTest::newRow("a few bytes more") << QList<qsizetype>(fullFrames, full) + QList<qsizetype>{0} << false << false;
    // Every frame carries jSeq 1, so each one replaces the last; eight more full frames than the
    // byte bound allows are still held, because only the latest counts.
    QTest::newRow("a replaced message counts once") << QList<qsizetype>(fullFrames + 8, full) << true << true;
}

void ChannelTest::earlyMessagesAreHeldWithinBounds()
{
    QFETCH(QList<qsizetype>, sizes);
    QFETCH(bool, sameNumber);
    QFETCH(bool, held);

    HostHarness host;
    QVERIFY(host.start());
    for (int i = 0; i < sizes.size(); ++i) {
        // Numbers start at 1, leaving 0 free for the message that releases the held ones.
        const int jSeq = sameNumber ? 1 : i + 1;
        host.sendRaw(sizes[i] > 0 ? objectOfSize(jSeq, sizes[i])
                                  : QJsonDocument(QJsonObject{{"op", "early"}, {"jSeq", jSeq}}).toJson());
    }
    if (!held) {
        // The time-out is longer than the default 20 s because a row may send many full-size
        // frames.
        QVERIFY(host.waitForExit(60000));
        QCOMPARE(host.exitCode(), 255); // -1
        QVERIFY(host.rest().isEmpty());
        QVERIFY2(host.logsContain(QStringLiteral("[C] Too many messages ahead of jSeq 0")),
                 qPrintable(host.logs().join(QString())));
        return;
    }
    // Once 0 arrives, everything held is handed on.
    host.send(QJsonObject{{"op", "zero"}, {"jSeq", 0}});
    host.closeInput();
    QVERIFY(host.waitForExit(60000));
    QCOMPARE(host.exitCode(), 0);
    const QList<QJsonObject> replies = host.rest();
    // With one number reused, only 0 and the last held 1 are handed on; otherwise every held frame
    // follows 0.
    QCOMPARE(replies.size(), sameNumber ? 2 : sizes.size() + 1);
    QCOMPARE(replies.first().value("op").toString(), QStringLiteral("zero"));
    QVERIFY(host.numberingOk());
}

void ChannelTest::unknownOpsAreEchoed()
{
    HostHarness host;
    QVERIFY(host.start());
    // Ops of every JSON kind come back unchanged, including the text "Launch", and the extra field
    // is dropped from the echo.
    const QList<QJsonValue> ops{QStringLiteral("foo"), true, QJsonObject{{"a", 1}}, QJsonArray{1, "b"},
                                QStringLiteral("Launch")};
    for (const QJsonValue& op : ops) {
        host.sendNext(QJsonObject{{"op", op}, {"extra", "ignored"}});
        const QJsonObject reply = host.reply();
        QCOMPARE(withoutJSeq(reply), echoOf(op));
    }
    host.sendNext(QJsonObject{{"no", "op"}});
    QCOMPARE(withoutJSeq(host.reply()), echoOf(QJsonValue::Null));
    QVERIFY(host.numberingOk());
}

void ChannelTest::valueBeforeLaunchEndsTheHost()
{
    HostHarness host;
    QVERIFY(host.start());
    // Unlike unknown ops, this op with a value is not echoed; with no earlier launch it ends the
    // host with a critical line.
    host.sendNext(QJsonObject{{"op", 2}, {"value", 1}});
    QVERIFY(host.waitForExit());
    QCOMPARE(host.exitCode(), 255);
    QVERIFY(host.logsContain(QStringLiteral("[C] Application not launched")));
}

void ChannelTest::closedOutputEndsTheHost()
{
    // The browser stops reading (here: the reader of the host's output ends
    // at once): the host's next write fails and it ends with 0, not through
    // a signal. The shell reports the host's own exit status.
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/bash"));
    // $0 is the host's path. Its output is piped into true, which exits at once, and PIPESTATUS[0]
    // makes bash exit with the host's status rather than with true's.
    shell.setArguments({QStringLiteral("-c"), QStringLiteral(R"("$0" | true; exit ${PIPESTATUS[0]})"),
                        testenv::binDir() + QStringLiteral("/sablo2Nm")});
    shell.start();
    QVERIFY(shell.waitForStarted());
    // Frames numbered in turn keep coming until the host ends or 200 have been sent; the 20 ms
    // waits give the host time to write into the closed pipe.
    for (int jSeq = 0; jSeq < 200 && shell.state() == QProcess::Running; ++jSeq) {
        shell.write(frameOf(QJsonDocument(QJsonObject{{"op", "a"}, {"jSeq", jSeq}}).toJson()));
        shell.waitForFinished(20);
    }
    QVERIFY(shell.state() == QProcess::NotRunning || shell.waitForFinished(10000));
    // A host killed by a signal would make bash report 128 plus the signal number, so an exit code
    // of 0 shows an ordinary exit.
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shell.exitCode(), 0);
}

void ChannelTest::logFileWhenTheLogFolderExists()
{
    QVERIFY(QDir().mkpath(logDir()));
    HostHarness host;
    // One second of slack on each side, since the file name holds the start time only to the
    // second.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(host.start());
    const qint64 pid = host.process().processId();
    host.sendNext(QJsonObject{{"op", "a"}});
    QVERIFY(!host.reply().isEmpty());
    // Repeating 0 ends the host, so the critical line is the last line of the file.
    host.send(QJsonObject{{"op", "a"}, {"jSeq", 0}});
    QVERIFY(host.waitForExit());
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QStringList files = QDir(logDir()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // The name is the start date and time, then the process id, then "-nm.txt".
    static const QRegularExpression name(QStringLiteral(R"(^(\d{8}_\d{6})_(\d+)-nm\.txt$)"));
    const QRegularExpressionMatch match = name.match(files.first());
    QVERIFY2(match.hasMatch(), qPrintable(files.first()));
    QCOMPARE(match.captured(2).toLongLong(), pid);
    const QDateTime started = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_hhmmss"));
    // before is cut down to a whole second so that it can be compared with the second-precision
    // time in the name.
    QVERIFY(started >= before.addMSecs(-before.time().msec()) && started <= after);

    QFile file(QDir(logDir()).filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    // Lines from before the message loop go to the file, not to the page.
    QVERIFY(content.contains(QLatin1String("[I] Starting NM ... QList(\"")));
    QVERIFY(!host.logsContain(QStringLiteral("Starting NM")));
    QVERIFY(content.endsWith(QLatin1String("[C] Wrong jSeq number (:0, )\n")));
}

void ChannelTest::noLogFileWithoutTheLogFolder()
{
    // Removing the whole user data folder also removes the log folder inside it.
    const QString dataDir = testenv::home() + QStringLiteral("/.torvi/movanta2");
    QDir(dataDir).removeRecursively();
    HostHarness host;
    QVERIFY(host.start());
    // Start-up alone makes the data folder; closing input at once is an ordinary end.
    host.closeInput();
    QVERIFY(host.waitForExit());
    // The user data directory is made, owner-only; the log folder is not,
    // and the lines go to standard error only.
    QVERIFY(QFileInfo(dataDir).isDir());
    QVERIFY(testenv::isPrivate(dataDir));
    QVERIFY(!QFileInfo::exists(logDir()));
    QVERIFY(host.standardError().contains(QLatin1String("Starting NM")));
}

MOVANTA_TEST_MAIN_CORE(ChannelTest)
#include "tst_channel.moc"
