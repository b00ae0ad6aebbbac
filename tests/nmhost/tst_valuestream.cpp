// The typed value stream in the host process: Serializer and Deserializer on a
// scripted connection, with the messages to the browser side captured from
// the channel's output stream.
#include "closedchannelexception.h"
#include "deserializer.h"
#include "ioconnection.h"
#include "messagechannel.h"
#include "serializer.h"

#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Serves `input` to reads (at most `readChunk` bytes each, optionally with
// empty reads in between) and ends it as a closed pipe; records every write
// call.
class FakeConnection : public IoConnection
{
public:
    // Each chunk size is handed back unchanged through readChunkSize() and writeChunkSize(), so a
    // test can pass 0 to check that Serializer and Deserializer refuse it when they are built.
    FakeConnection(int readChunk, int writeChunk)
        : m_readChunk(readChunk)
        , m_writeChunk(writeChunk)
    {
    }

    int readChunkSize() const override { return m_readChunk; }
    int writeChunkSize() const override { return m_writeChunk; }

    // Each call is stored as its own entry in writes, so tests can count write calls and check
    // each one's size, not just the bytes joined. After close() it throws, as a closed pipe would.
    void write(const char* bytes, int offset, int length) override
    {
        if (m_closed)
            throw ClosedChannelException();
        writes.append(QByteArray(bytes + offset, length));
    }

    // Running out of scripted input throws ClosedChannelException, the same as a closed pipe. So a
    // reader that asks for even one byte past the last value fails the test instead of blocking.
    int read(char* buffer, int offset, int length) override
    {
        if (m_closed || inputPos >= input.size())
            throw ClosedChannelException();
        // m_reads only advances while emptyReads is set, because of the short-circuit. The first,
        // third, fifth and later odd-numbered calls then return 0 bytes, which forces the caller
        // to retry a read that got nothing.
        if (emptyReads && (m_reads++ % 2) == 0)
            return 0;
        // Takes the smallest of the requested length, the chunk size and the bytes left. For
        // example, a request of 4096 with a chunk of 3 and 10 bytes left gives 3.
        const int count = static_cast<int>(std::min<qsizetype>({length, m_readChunk, input.size() - inputPos}));
        std::memcpy(buffer + offset, input.constData() + inputPos, static_cast<size_t>(count));
        inputPos += count;
        return count;
    }

    void close() override { m_closed = true; }
    bool isClosed() const override { return m_closed; }

    // Joins every recorded write in call order, which gives the byte stream that reached the pipe.
    QByteArray written() const
    {
        QByteArray all;
        for (const QByteArray& part : writes)
            all += part;
        return all;
    }

    // The bytes the connection serves. Tests fill it before the first read.
    QByteArray input;
    // How far reads have reached into input. Tests compare it with the input size to see that
    // every scripted byte was taken.
    qsizetype inputPos = 0;
    bool emptyReads = false;
    QList<QByteArray> writes;

private:
    int m_readChunk;
    int m_writeChunk;
    bool m_closed = false;
    int m_reads = 0;
};

// Little-endian two's complement, as the stream uses. For example, -2 becomes fe ff ff ff.
QByteArray int32Bytes(qint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// UTF-16 code units in little-endian order, two bytes per unit, with surrogates kept as they are.
// For example, "ab" becomes 61 00 62 00.
QByteArray unitBytes(const QString& text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<quint16>(text.utf16(), text.size(), bytes.data());
    return bytes;
}

// A whole string value as the host reads it: type byte 9, the unit count as a 32-bit int, then the
// units. For example, "o" gives 09 01000000 6f00.
QByteArray stringValue(const QString& text)
{
    return QByteArray(1, 9) + int32Bytes(static_cast<qint32>(text.size())) + unitBytes(text);
}

// A parse failure or a non-object text gives an empty object.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Cycles through pattern until units code units are filled, so a multi-unit pattern can be cut
// short at the end. An empty pattern would divide by zero.
QString repeated(const QString& pattern, qsizetype units)
{
    QString text(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i)
        text[i] = pattern[i % pattern.size()];
    return text;
}

// The largest frame text a browser takes from the host.
constexpr qsizetype kBrowserFrameLimit = 1048576;

// The frame text of a string chunk at its largest: with "end" and the
// widest number the host can stamp.
qsizetype widestChunkFrame(const QString& chunk)
{
    // The most negative 32-bit number has the most characters of any int32 ("-2147483648"), and
    // the indented form adds whitespace. So this size bounds the frame of any message carrying
    // this chunk, whatever sequence number it gets.
    const QJsonObject message{{"op", 9}, {"value", chunk}, {"end", true}, {"jSeq", std::numeric_limits<qint32>::min()}};
    return QJsonDocument(message).toJson(QJsonDocument::Indented).size();
}

} // namespace

class ValueStreamTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsEveryType_data();
    void readsEveryType();
    void stringChunkBoundaries_data();
    void stringChunkBoundaries();
    void byteArrayChunkBoundaries_data();
    void byteArrayChunkBoundaries();
    void stringChunksFillButNeverOverflowAFrame_data();
    void stringChunksFillButNeverOverflowAFrame();
    void refusesWhatTheStreamDoesNotDefine_data();
    void refusesWhatTheStreamDoesNotDefine();
    void handshake_data();
    void handshake();

    void writesEveryType();
    void bufferIsAsLargeAsThePipeBuffer();
    void longByteArraysBypassTheBuffer();
    void chunkedValuesAreJoined();
    void refusesValuesThatWouldCorruptTheStream_data();
    void refusesValuesThatWouldCorruptTheStream();
    void zeroChunkSizesAreRefused();
    void everyTypeRoundTrips();

private:
    // The messages sent to the browser side since init(), without "jSeq".
    // Their frame lengths go to m_frameLengths.
    QList<QJsonObject> sent();

    // The temporary file that the channel writes browser-bound frames into during one test
    // function. init() and cleanup() open it and close it.
    std::FILE* m_output = nullptr;
    // Filled by sent(), one entry per frame, in the same order as the messages it returns.
    QList<quint32> m_frameLengths;
};

// QtTest calls this before each test function, and before each data row. Input stays on stdin.
// Only the output side is captured.
void ValueStreamTest::init()
{
    m_output = std::tmpfile();
    QVERIFY(m_output);
    setMessageStreams(stdin, m_output);
}

void ValueStreamTest::cleanup()
{
    // Points the channel back at stdout before the file is closed, so the channel is never left
    // writing to a closed FILE.
    setMessageStreams(stdin, stdout);
    std::fclose(m_output);
    m_output = nullptr;
}

// Each call rereads the whole file from the start, so calling it again returns every message sent
// so far, not only the new ones.
QList<QJsonObject> ValueStreamTest::sent()
{
    std::fflush(m_output);
    std::rewind(m_output);
    QByteArray all;
    char chunk[65536];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, m_output)) > 0)
        all.append(chunk, static_cast<qsizetype>(count));
    // A stream opened for update needs a seek between reading and the next write. This also puts
    // the write position back at the end, so later frames are appended after those already there.
    std::fseek(m_output, 0, SEEK_END);

    QList<QJsonObject> messages;
    m_frameLengths.clear();
    qsizetype pos = 0;
    // Each frame is a 4-byte little-endian length followed by that many bytes of JSON. Fewer than
    // 4 bytes left at the end are not counted as a frame.
    while (pos + 4 <= all.size()) {
        const quint32 length = qFromLittleEndian<quint32>(all.constData() + pos);
        m_frameLengths.append(length);
        QJsonObject message = QJsonDocument::fromJson(all.mid(pos + 4, length)).object();
        // Sequence numbers are dropped so expected messages can be written without them.
        message.remove(QStringLiteral("jSeq"));
        messages.append(message);
        pos += 4 + length;
    }
    return messages;
}

// Each row holds raw stream bytes after the type code, and the messages the host should send for
// them. A long arrives as a decimal string, because a JSON double cannot hold 9223372036854775807
// exactly.
void ValueStreamTest::readsEveryType_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QJsonObject>>("expected");

    QTest::newRow("null") << QByteArray(1, 0) << QList<QJsonObject>{json(R"({"op":0})")};
    QTest::newRow("true") << QByteArray::fromHex("0101") << QList<QJsonObject>{json(R"({"op":1,"value":true})")};
    QTest::newRow("any non-zero byte is true")
        << QByteArray::fromHex("0107") << QList<QJsonObject>{json(R"({"op":1,"value":true})")};
    QTest::newRow("false") << QByteArray::fromHex("0100") << QList<QJsonObject>{json(R"({"op":1,"value":false})")};
    // 02 is the int code. fe ff ff ff is -2 in little-endian order.
    QTest::newRow("int") << QByteArray::fromHex("02feffffff") << QList<QJsonObject>{json(R"({"op":2,"value":-2})")};
    QTest::newRow("long max") << QByteArray::fromHex("03ffffffffffffff7f")
                              << QList<QJsonObject>{json(R"({"op":3,"value":"9223372036854775807"})")};
    QTest::newRow("long min") << QByteArray::fromHex("030000000000000080")
                              << QList<QJsonObject>{json(R"({"op":3,"value":"-9223372036854775808"})")};
    // The eight bytes are 0x3FF8000000000000 in little-endian order, which is 1.5 as an IEEE
    // double.
    QTest::newRow("double") << QByteArray::fromHex("05000000000000f83f")
                            << QList<QJsonObject>{json(R"({"op":5,"value":1.5})")};
    QTest::newRow("char") << QByteArray::fromHex("07e900") << QList<QJsonObject>{json(R"({"op":7,"value":"é"})")};
    QTest::newRow("string") << stringValue(QStringLiteral("hé\u20ac"))
                            << QList<QJsonObject>{json(R"({"op":9,"value":"hé€","end":true})")};
    QTest::newRow("empty string") << stringValue(QString())
                                  << QList<QJsonObject>{json(R"({"op":9,"value":"","end":true})")};
    // The three raw bytes 00 01 02 reach the browser in base64 as "AAEC".
    QTest::newRow("byte array") << QByteArray::fromHex("0a03000000000102")
                                << QList<QJsonObject>{json(R"({"op":10,"value":"AAEC","end":true})")};
    QTest::newRow("empty byte array") << QByteArray::fromHex("0a00000000")
                                      << QList<QJsonObject>{json(R"({"op":10,"value":"","end":true})")};
    // fa is -6 as a signed byte. The origin is sent as its own message, and the string after it
    // follows as an ordinary string value.
    QTest::newRow("origin") << QByteArray::fromHex("fa") + stringValue(QStringLiteral("o"))
                            << QList<QJsonObject>{json(R"({"op":-6})"), json(R"({"op":9,"value":"o","end":true})")};
    QTest::newRow("markers") << QByteArray::fromHex("ff80")
                             << QList<QJsonObject>{json(R"({"op":-1})"), json(R"({"op":-128})")};
    // A string ending in an unpaired high surrogate must still end where its length says. The int
    // after it has to be read as the next value and not taken as the rest of a pair.
    QTest::newRow("lone high surrogate, then the next value")
        << stringValue(QString(QChar(0xD800))) + QByteArray::fromHex("0205000000")
        << QList<QJsonObject>{QJsonObject{{"op", 9}, {"value", QString(QChar(0xD800))}, {"end", true}},
                              json(R"({"op":2,"value":5})")};
}

void ValueStreamTest::readsEveryType()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QJsonObject>, expected);

    // Every buffer size, down to values split across single-byte reads.
    for (int chunk : {1, 2, 3, 4096}) {
        // Each pass needs an empty output file, so passes call init() and cleanup() themselves.
        init();
        FakeConnection connection(chunk, 64);
        connection.input = stream;
        // Only the 3-byte pass mixes in empty reads, which checks that a read returning 0 is
        // retried without being taken as the end of the stream.
        connection.emptyReads = chunk == 3;
        Deserializer deserializer(&connection, 1, 1, QString());
        // Reads value by value until enough messages have appeared, without assuming how many
        // readValue calls a row needs.
        while (sent().size() < expected.size())
            deserializer.readValue();
        QCOMPARE(sent(), expected);
        // With reads past the input throwing, this also shows that the whole value was taken from
        // the connection.
        QCOMPARE(connection.inputPos, stream.size());
        cleanup();
    }
    // Leaves an open output for the cleanup() that QtTest runs after this function.
    init();
}

// Strings go out in chunks of 450000 units. A surrogate pair that would straddle a chunk end stays
// in one chunk, which makes that chunk 450001 units.
void ValueStreamTest::stringChunkBoundaries_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("highSurrogateAt");
    QTest::addColumn<QList<int>>("chunks");

    QTest::newRow("450000 units") << 450000 << -1 << QList<int>{450000};
    QTest::newRow("450001 units") << 450001 << -1 << QList<int>{450000, 1};
    // The high surrogate is unit 449999, the last unit of a 450000-unit chunk, and its low half is
    // unit 450000. The chunk grows by one to hold the pair, and in a 450001-unit string nothing is
    // left over.
    QTest::newRow("pair across the boundary") << 450001 << 449999 << QList<int>{450001};
    QTest::newRow("pair across, more after") << 900002 << 449999 << QList<int>{450001, 450000, 1};
    // The pair sits at units 449998 and 449999, fully inside the first chunk. So the cut stays at
    // 450000 and 2 units follow.
    QTest::newRow("pair just inside") << 450002 << 449998 << QList<int>{450000, 2};
}

void ValueStreamTest::stringChunkBoundaries()
{
    QFETCH(int, units);
    QFETCH(int, highSurrogateAt);
    QFETCH(QList<int>, chunks);

    QString text(units, QLatin1Char('a'));
    // The letters cycle through the alphabet, so a chunk joined at the wrong offset no longer
    // matches.
    for (int i = 0; i < units; ++i)
        text[i] = QChar(u'a' + i % 26);
    if (highSurrogateAt >= 0) {
        text[highSurrogateAt] = QChar(0xD83D);
        text[highSurrogateAt + 1] = QChar(0xDE00);
    }
    // 65537 is odd, so the two bytes of some units fall in different reads.
    FakeConnection connection(65536 + 1, 64); // odd: units straddle refills
    connection.input = stringValue(text);
    Deserializer deserializer(&connection, 1, 1, QString());
    deserializer.readValue();

    const QList<QJsonObject> messages = sent();
    QCOMPARE(messages.size(), chunks.size());
    QString joined;
    for (int i = 0; i < messages.size(); ++i) {
        const QString value = messages[i].value(QStringLiteral("value")).toString();
        QCOMPARE(value.size(), chunks[i]);
        QCOMPARE(messages[i].value(QStringLiteral("op")).toInt(), 9);
        // Only the last chunk carries "end". Chunks after the first are not marked in any other
        // way.
        QCOMPARE(messages[i].contains(QStringLiteral("end")), i == messages.size() - 1);
        // Messages to the browser never carry "length", unlike the chunks the Serializer accepts.
        QVERIFY(!messages[i].contains(QStringLiteral("length")));
        joined += value;
    }
    QCOMPARE(messages.last().value(QStringLiteral("end")).toBool(), true);
    QVERIFY(joined == text);
}

// Byte arrays go out in chunks of 399999 bytes. That is a multiple of 3, so every chunk but the
// last encodes to base64 without padding, and the texts join into the base64 of the whole array.
void ValueStreamTest::byteArrayChunkBoundaries_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QList<int>>("chunks");

    QTest::newRow("399999 bytes") << 399999 << QList<int>{399999};
    QTest::newRow("400000 bytes") << 400000 << QList<int>{399999, 1};
    QTest::newRow("three chunks") << 799999 << QList<int>{399999, 399999, 1};
}

void ValueStreamTest::byteArrayChunkBoundaries()
{
    QFETCH(int, bytes);
    QFETCH(QList<int>, chunks);

    QByteArray data(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        data[i] = static_cast<char>(i * 7 + i / 256);
    // A 4093-byte read size does not divide 399999, so chunk ends and read ends do not line up.
    FakeConnection connection(4093, 64);
    connection.input = QByteArray(1, 10) + int32Bytes(bytes) + data;
    Deserializer deserializer(&connection, 1, 1, QString());
    deserializer.readValue();

    const QList<QJsonObject> messages = sent();
    QCOMPARE(messages.size(), chunks.size());
    QString joined;
    for (int i = 0; i < messages.size(); ++i) {
        const QString value = messages[i].value(QStringLiteral("value")).toString();
        QCOMPARE(QByteArray::fromBase64(value.toLatin1()).size(), chunks[i]);
        QCOMPARE(messages[i].contains(QStringLiteral("end")), i == messages.size() - 1);
        joined += value;
    }
    // The chunks' texts joined are the base64 text of the whole array.
    QCOMPARE(joined, QString::fromLatin1(data.toBase64()));
}

void ValueStreamTest::stringChunksFillButNeverOverflowAFrame_data()
{
    QTest::addColumn<QString>("text");

    const QString pair = QStringLiteral("\U0001F600");
    QTest::newRow("ASCII") << repeated(QStringLiteral("s"), 900001);
    QTest::newRow("2-byte characters") << repeated(QStringLiteral("\u00e9"), 900001);
    QTest::newRow("3-byte characters") << repeated(QStringLiteral("\u20ac"), 1000000);
    QTest::newRow("escaped control characters") << repeated(QStringLiteral("\u0001\u001f"), 450000);
    QTest::newRow("short escapes") << repeated(QStringLiteral("\"\\\b\f\n\r\t"), 900000);
    QTest::newRow("DEL and noncharacters") << repeated(QStringLiteral("\u007f\ufffe\uffff"), 900000);
    QTest::newRow("emoji") << repeated(pair, 1000000);
    QTest::newRow("emoji after 3-byte characters") << repeated(QStringLiteral("\u20ac") + pair, 999999);
    QTest::newRow("lone and reversed surrogates")
        << repeated(QString(QChar(0xDC00)) + QChar(0xD800) + QLatin1Char('x'), 600000);
    // Near the frame limit with a pair where the bytes run out.
    for (int before : {349498, 349499, 349500, 349501})
        QTest::addRow("pair after %d 3-byte characters", before)
            << QString(before, QChar(0x20AC)) + pair + QStringLiteral("abc");
}

void ValueStreamTest::stringChunksFillButNeverOverflowAFrame()
{
    QFETCH(QString, text);

    FakeConnection connection(65536 + 1, 64);
    connection.input = stringValue(text);
    Deserializer deserializer(&connection, 1, 1, QString());
    deserializer.readValue();

    const QList<QJsonObject> messages = sent();
    QString joined;
    for (int i = 0; i < messages.size(); ++i) {
        // The frame length the host actually wrote, with its real sequence number.
        QVERIFY2(m_frameLengths[i] <= kBrowserFrameLimit, qPrintable(QString::number(m_frameLengths[i])));
        const QString chunk = messages[i].value(QStringLiteral("value")).toString();
        QCOMPARE(messages[i].contains(QStringLiteral("end")), i == messages.size() - 1);
        // Also checks the worst case for each chunk, so a frame fits no matter which sequence
        // number it gets.
        QVERIFY(widestChunkFrame(chunk) <= kBrowserFrameLimit);
        joined += chunk;
        if (i == messages.size() - 1)
            break;
        // Full: at the unit limit (one more to keep a pair whole), or the
        // next unit, or the next pair, would overflow the widest frame.
        const QString rest = text.mid(joined.size());
        // A chunk must never end in the high half of a pair whose low half starts the next chunk.
        QVERIFY(!(chunk.back().isHighSurrogate() && rest.front().isLowSurrogate()));
        // For example, if the rest begins with an emoji, next is 2, because adding only its high
        // half would not be a unit the host could take.
        const qsizetype next = rest.size() >= 2 && rest[0].isHighSurrogate() && rest[1].isLowSurrogate() ? 2 : 1;
        QVERIFY2(chunk.size() >= Deserializer::kStringChunkUnits
                     || widestChunkFrame(chunk + rest.left(next)) > kBrowserFrameLimit,
                 qPrintable(QStringLiteral("chunk %1 of %2 units").arg(i).arg(chunk.size())));
        // Keeping a pair whole adds at most one unit past the limit.
        QVERIFY(chunk.size() <= Deserializer::kStringChunkUnits + 1);
    }
    QVERIFY(joined == text);
}

void ValueStreamTest::refusesWhatTheStreamDoesNotDefine_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("error");

    // Type codes the stream does not define. 127 also shows that codes above 10 are not mistaken
    // for the negative markers.
    for (int code : {4, 6, 8, 11, 127}) {
        QTest::addRow("code %d", code)
            << QByteArray(1, static_cast<char>(code))
            << QStringLiteral("Sablo deserialization error: Unsupported datatype code: %1").arg(code);
    }
    // ffffffff is a length of -1. 00000080 in the next row is the most negative int32.
    QTest::newRow("negative string length") << QByteArray::fromHex("09ffffffff") << QStringLiteral("Invalid string length");
    QTest::newRow("negative array length") << QByteArray::fromHex("0a00000080")
                                           << QStringLiteral("Invalid array length length");
}

void ValueStreamTest::refusesWhatTheStreamDoesNotDefine()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, error);

    FakeConnection connection(64, 64);
    connection.input = stream;
    Deserializer deserializer(&connection, 1, 1, QString());
    // ignoreMessage makes the test fail unless exactly this critical message is logged, and it
    // keeps the message out of the output.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(error));
    try {
        deserializer.readValue();
        QFAIL("accepted");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromLatin1(e.what()), error);
    }
    // A refused value sends nothing to the browser, not even a partial message.
    QVERIFY(sent().isEmpty());
}

// The product answers with an int value giving its protocol version. It is accepted only within
// protocolMin to protocolMax and never when it is 0. Success sends code QZ0. A refused or non-int
// answer sends QZ211.
void ValueStreamTest::handshake_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("protocolMin");
    QTest::addColumn<int>("protocolMax");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("version");

    QTest::newRow("version 1") << QByteArray::fromHex("0201000000") << 1 << 1 << "QZ0" << 1;
    QTest::newRow("version 2 within range") << QByteArray::fromHex("0202000000") << 1 << 3 << "QZ0" << 2;
    QTest::newRow("above the range") << QByteArray::fromHex("0202000000") << 1 << 1 << "QZ211" << 0;
    QTest::newRow("0 is never accepted") << QByteArray::fromHex("0200000000") << 0 << 1 << "QZ211" << 0;
    QTest::newRow("not an int") << QByteArray::fromHex("0101") << 1 << 1 << "QZ211" << 0;
    QTest::newRow("pipe closed before the answer") << QByteArray() << 1 << 1 << "" << 0;
}

void ValueStreamTest::handshake()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, protocolMin);
    QFETCH(int, protocolMax);
    QFETCH(QString, code);
    QFETCH(int, version);

    FakeConnection connection(64, 64);
    // A trailing int 7 follows the answer. It reaches the browser only after a successful
    // handshake.
    connection.input = answer + QByteArray::fromHex("0207000000");
    // With no answer the script is empty, so the first read already finds the pipe closed.
    if (answer.isEmpty())
        connection.input.clear();
    Deserializer deserializer(&connection, protocolMin, protocolMax, QStringLiteral("the-token"));
    deserializer.start();
    // waitForHandshake reports whether the handshake succeeded. wait must return within two
    // minutes, so reading has to stop by itself once the script runs out.
    QCOMPARE(deserializer.waitForHandshake(), code == QLatin1String("QZ0"));
    QVERIFY(deserializer.wait(120000));

    const QList<QJsonObject> messages = sent();
    // The pipe closed before any answer: the browser gets nothing and the connection ends up
    // closed.
    if (code.isEmpty()) {
        QVERIFY(messages.isEmpty());
        QVERIFY(connection.isClosed());
        return;
    }
    QVERIFY(!messages.isEmpty());
    const QJsonObject reply = messages.first();
    QCOMPARE(reply.value(QStringLiteral("op")).toString(), QStringLiteral("launch"));
    QCOMPARE(reply.value(QStringLiteral("code")).toString(), code);
    QCOMPARE(reply.value(QStringLiteral("protocolVersion")).toInt(-1), version);
    if (code == QLatin1String("QZ0")) {
        QCOMPARE(reply.value(QStringLiteral("msg")).toString(), QStringLiteral("Success"));
        QCOMPARE(reply.value(QStringLiteral("token")).toString(), QStringLiteral("the-token"));
        // Then the values, until the product closes the pipe.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1], json(R"({"op":2,"value":7})"));
        QVERIFY(connection.isClosed());
    } else {
        QCOMPARE(reply.value(QStringLiteral("msg")).toString(), QStringLiteral("Unknown error: QZ211"));
        QCOMPARE(reply.value(QStringLiteral("token")).toString(), QString());
        // After a refusal only the reply is sent. The 7 that follows is not forwarded.
        QCOMPARE(messages.size(), 1);
    }
}

// Writes go into a buffer, and only flush() hands them to the connection. At 64 bytes per write,
// each case fits in one call. A string chunk takes its text and the total unit count. A byte array
// chunk takes base64 text and the total byte count.
void ValueStreamTest::writesEveryType()
{
    FakeConnection connection(64, 64);
    Serializer serializer(&connection);
    struct Case
    {
        std::function<void()> write;
        QByteArray bytes;
    };
    const QList<Case> cases{
        {[&] { serializer.writeNull(); }, QByteArray::fromHex("00")},
        {[&] { serializer.writeBool(true); }, QByteArray::fromHex("0101")},
        {[&] { serializer.writeBool(false); }, QByteArray::fromHex("0100")},
        {[&] { serializer.writeInt(-3); }, QByteArray::fromHex("02fdffffff")},
        {[&] { serializer.writeLong(std::numeric_limits<qint64>::max()); }, QByteArray::fromHex("03ffffffffffffff7f")},
        {[&] { serializer.writeDouble(1.5); }, QByteArray::fromHex("05000000000000f83f")},
        {[&] { serializer.writeChar(u'\u20ac'); }, QByteArray::fromHex("07ac20")},
        {[&] { serializer.writeMarker(-1); }, QByteArray::fromHex("ff")},
        {[&] { serializer.writeOrigin(QStringLiteral("o")); }, QByteArray::fromHex("fa09010000006f00")},
        {[&] { serializer.writeStringChunk(QStringLiteral("hé"), 2); }, QByteArray::fromHex("09020000006800e900")},
        {[&] { serializer.writeByteArrayChunk(QStringLiteral("AAEC"), 3); }, QByteArray::fromHex("0a03000000000102")},
        {[&] { serializer.writeByteArrayChunk(QString(), 0); }, QByteArray::fromHex("0a00000000")},
    };
    for (const Case& c : cases) {
        connection.writes.clear();
        c.write();
        // Without this check a Serializer that wrote straight through would still pass the byte
        // comparison.
        QVERIFY(connection.writes.isEmpty()); // nothing leaves before the flush
        serializer.flush();
        QCOMPARE(connection.writes.size(), 1); // one flush, one write call
        QCOMPARE(connection.writes.first().toHex(), c.bytes.toHex());
    }
}

// The 9-byte long, 5-byte string header and 12 bytes of units make 26 bytes. With a write chunk of
// 7, that is three full writes and one of 5. The first write being full shows the buffer holds
// exactly the pipe's chunk size.
void ValueStreamTest::bufferIsAsLargeAsThePipeBuffer()
{
    FakeConnection connection(64, 7);
    Serializer serializer(&connection);
    serializer.writeLong(0x0102030405060708);
    serializer.writeStringChunk(QStringLiteral("abcdef"), 6);
    serializer.flush();
    for (const QByteArray& part : connection.writes)
        QVERIFY(part.size() <= 7);
    QCOMPARE(connection.written().toHex(),
             QByteArray("030807060504030201" "0906000000" "610062006300640065006600"));
    QCOMPARE(connection.writes.first().size(), 7);
}

// The int and the array header take 10 bytes of the 16-byte buffer. 6 data bytes fill it, and it
// is flushed. Five whole 16-byte pieces, 80 bytes, go straight from the array. The last 14 bytes
// pass through the buffer and leave on flush.
void ValueStreamTest::longByteArraysBypassTheBuffer()
{
    FakeConnection connection(64, 16);
    Serializer serializer(&connection);
    QByteArray data(100, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i);
    serializer.writeInt(1);
    // Returns true because this one chunk delivers all 100 announced bytes.
    QVERIFY(serializer.writeByteArrayChunk(QString::fromLatin1(data.toBase64()), 100));
    serializer.flush();

    // Buffer filled and flushed, then whole buffer-sized pieces straight from
    // the array, then the rest through the buffer.
    QList<int> sizes;
    for (const QByteArray& part : connection.writes)
        sizes.append(static_cast<int>(part.size()));
    QCOMPARE(sizes, (QList<int>{16, 16, 16, 16, 16, 16, 14}));
    QCOMPARE(connection.written(), QByteArray::fromHex("0201000000") + QByteArray(1, 10) + int32Bytes(100) + data);
}

// A chunk returns false while part of the announced length is still due and true once the value is
// complete. Only the first chunk writes the header, so two flushes give one ordinary string value
// on the pipe.
void ValueStreamTest::chunkedValuesAreJoined()
{
    FakeConnection connection(64, 64);
    Serializer serializer(&connection);
    QVERIFY(!serializer.writeStringChunk(QStringLiteral("ab"), 4));
    serializer.flush();
    QVERIFY(serializer.writeStringChunk(QStringLiteral("cd"), -1));
    serializer.flush();
    QCOMPARE(connection.writes.size(), 2);
    QCOMPARE(connection.written(), QByteArray(1, 9) + int32Bytes(4) + unitBytes(QStringLiteral("abcd")));

    connection.writes.clear();
    // "AAEC" decodes to 00 01 02 and "AwQ=" to 03 04, which makes the 5 announced bytes.
    QVERIFY(!serializer.writeByteArrayChunk(QStringLiteral("AAEC"), 5)); // 3 of 5 bytes
    QVERIFY(serializer.writeByteArrayChunk(QStringLiteral("AwQ="), -1));
    // Accepted only because the byte array was finished by the chunk before.
    serializer.writeInt(9); // idle again
    serializer.flush();
    QCOMPARE(connection.written().toHex(), QByteArray("0a05000000" "0001020304" "0209000000"));
}

void ValueStreamTest::refusesValuesThatWouldCorruptTheStream_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<std::function<void(Serializer&)>>("refused");

    // Opens a string of 4 units and sends 2, so 2 are still due. openArray sends 3 of 5 bytes,
    // leaving 2 due.
    const auto openString = [](Serializer& s) { s.writeStringChunk(QStringLiteral("ab"), 4); };
    const auto openArray = [](Serializer& s) { s.writeByteArrayChunk(QStringLiteral("AAEC"), 5); };
    using Step = std::function<void(Serializer&)>;
    // Each refusal names the rule the page broke.
    const QString stringDue = QStringLiteral("Invalid state: a value before the string's last chunk (2 units still due)");
    const QString arrayDue = QStringLiteral("Invalid state: a value before the byte array's last chunk (2 bytes still due)");
    QTest::newRow("int inside a string") << stringDue << Step([=](Serializer& s) { openString(s); s.writeInt(1); });
    QTest::newRow("null inside an array") << arrayDue << Step([=](Serializer& s) { openArray(s); s.writeNull(); });
    QTest::newRow("marker inside a string")
        << stringDue << Step([=](Serializer& s) { openString(s); s.writeMarker(-2); });
    QTest::newRow("origin inside an array")
        << arrayDue << Step([=](Serializer& s) { openArray(s); s.writeOrigin(QStringLiteral("x")); });
    QTest::newRow("new string inside a string")
        << "Invalid state: a string's first chunk (with \"length\") before the last chunk of the string before it "
           "(2 units still due)"
        << Step([=](Serializer& s) { openString(s); s.writeStringChunk(QStringLiteral("x"), 1); });
    QTest::newRow("new array inside an array")
        << "Invalid state: a byte array's first chunk (with \"length\") before the last chunk of the byte array "
           "before it (2 bytes still due)"
        << Step([=](Serializer& s) { openArray(s); s.writeByteArrayChunk(QStringLiteral("AA=="), 1); });
    QTest::newRow("array chunk inside a string")
        << "Unfinieshed message" << Step([=](Serializer& s) { openString(s); s.writeByteArrayChunk(QStringLiteral("AA=="), 1); });
    QTest::newRow("string chunk inside an array")
        << "Unfinieshed message" << Step([=](Serializer& s) { openArray(s); s.writeStringChunk(QStringLiteral("x"), -1); });
    QTest::newRow("more units than announced")
        << "Invalid state: a string chunk of 4 UTF-16 units, more than its \"length\" 3"
        << Step([](Serializer& s) { s.writeStringChunk(QStringLiteral("abcd"), 3); });
    QTest::newRow("later chunk too long")
        << "Invalid state: a string chunk of 3 UTF-16 units where 2 are still due"
        << Step([=](Serializer& s) { openString(s); s.writeStringChunk(QStringLiteral("cde"), -1); });
    QTest::newRow("string without length")
        << "Invalid state: a string without \"length\"; a string's first chunk gives its length in UTF-16 units"
        << Step([](Serializer& s) { s.writeStringChunk(QStringLiteral("x"), -1); });
    QTest::newRow("more bytes than announced")
        << "Invalid state: a byte array chunk of 3 bytes, more than its \"length\" 2"
        << Step([](Serializer& s) { s.writeByteArrayChunk(QStringLiteral("AAEC"), 2); });
    QTest::newRow("later array chunk too long")
        << "Invalid state: a byte array chunk of 3 bytes where 2 are still due"
        << Step([=](Serializer& s) { openArray(s); s.writeByteArrayChunk(QStringLiteral("AAEC"), -1); });
    QTest::newRow("byte array without length")
        << "Invalid state: a byte array without \"length\"; a byte array's first chunk gives its length in bytes"
        << Step([](Serializer& s) { s.writeByteArrayChunk(QStringLiteral("AAEC"), -1); });
    // '@' is not in the base64 alphabet.
    QTest::newRow("not base64")
        << "Invalid byte array value" << Step([](Serializer& s) { s.writeByteArrayChunk(QStringLiteral("A@=="), 1); });
}

// Each row opens a value, or starts with none open, and then makes a call that has to throw. The
// message text is checked word for word.
void ValueStreamTest::refusesValuesThatWouldCorruptTheStream()
{
    QFETCH(QString, error);
    QFETCH(std::function<void(Serializer&)>, refused);

    FakeConnection connection(64, 64);
    Serializer serializer(&connection);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(error));
    try {
        refused(serializer);
        QFAIL("accepted");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromLatin1(e.what()), error);
    }
    // Flushes whatever the buffer kept, so the check below sees every byte the Serializer
    // accepted.
    serializer.flush();
    // Only the chunk that opened the value may have reached the pipe, never
    // a byte of the refused one.
    const QByteArray written = connection.written();
    // Allowed output: nothing, the opened string (09 04000000 6100 6200) or the opened array (0a
    // 05000000 000102).
    QVERIFY2(written.isEmpty() || written == QByteArray(1, 9) + int32Bytes(4) + unitBytes(QStringLiteral("ab"))
                 || written == QByteArray(1, 10) + int32Bytes(5) + QByteArray::fromHex("000102"),
             written.toHex().constData());
}

void ValueStreamTest::zeroChunkSizesAreRefused()
{
    // Zero-byte chunks could never move data, so both constructors are expected to throw
    // std::invalid_argument.
    FakeConnection noWrite(64, 0);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Serializer{&noWrite});
    FakeConnection noRead(0, 64);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Deserializer(&noRead, 1, 1, QString()));
}

void ValueStreamTest::everyTypeRoundTrips()
{
    // A 5-byte write chunk splits the output into many writes. The joined bytes then become the
    // input of a Deserializer reading 1000 bytes at a time.
    FakeConnection pipe(64, 5);
    Serializer serializer(&pipe);
    QString longText(450001, QLatin1Char('x'));
    serializer.writeNull();
    serializer.writeBool(true);
    serializer.writeInt(std::numeric_limits<qint32>::min());
    serializer.writeLong(-1234567890123);
    serializer.writeDouble(-0.1);
    serializer.writeChar(u'\uFFFF');
    serializer.writeMarker(-128);
    serializer.writeOrigin(QStringLiteral("https://example.test"));
    // The string is written as 200000 units and then 250001 units. The reader re-chunks by its own
    // limit, so the browser gets 450000 units and then 1.
    serializer.writeStringChunk(longText.left(200000), 450001);
    serializer.writeStringChunk(longText.mid(200000), -1);
    serializer.writeByteArrayChunk(QStringLiteral("/+8="), 2);
    serializer.flush();

    FakeConnection product(1000, 64);
    product.input = pipe.written();
    Deserializer deserializer(&product, 1, 1, QString());
    // Eleven typed values are on the pipe: the origin's fa and its string are read separately.
    // They give twelve messages, because the long string is sent in two chunks.
    for (int value = 0; value < 11; ++value)
        deserializer.readValue();

    const QList<QJsonObject> expected{
        json(R"({"op":0})"),
        json(R"({"op":1,"value":true})"),
        json(R"({"op":2,"value":-2147483648})"),
        json(R"({"op":3,"value":"-1234567890123"})"),
        json(R"({"op":5,"value":-0.1})"),
        QJsonObject{{"op", 7}, {"value", QString(QChar(0xFFFF))}},
        json(R"({"op":-128})"),
        json(R"({"op":-6})"),
        json(R"({"op":9,"value":"https://example.test","end":true})"),
        QJsonObject{{"op", 9}, {"value", longText.left(450000)}},
        QJsonObject{{"op", 9}, {"value", QStringLiteral("x")}, {"end", true}},
        json(R"({"op":10,"value":"/+8=","end":true})"),
    };
    QCOMPARE(sent(), expected);
}

MOVANTA_TEST_MAIN_CORE(ValueStreamTest)
#include "tst_valuestream.moc"
