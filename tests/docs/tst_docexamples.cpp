// The example exchanges of the integrators' guide, run against the real
// sablo2Nm: each fenced block after an "<!-- exchange: ... -->" comment in
// docs/integrators.md is read from the guide itself when the test runs, its
// page messages (→) are sent as they are written and every host message (←)
// must come in that order, equal up to the "…" that stand for text that
// differs from run to run. The launcher is the host tests' stand-in, which
// starts their stand-in product in its "transform" mode (strings in upper
// case, ints plus one, every other value back as it came).
#include "hostharness.h"

#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

QString guidePath()
{
    return QStringLiteral(MOVANTA_SOURCE_DIR "/docs/integrators.md");
}

struct Message
{
    bool fromPage = false;
    int line = 0;
    QByteArray text; // as written in the guide, continuation lines joined
};

struct Exchange
{
    QString name;
    int line = 0;
    int exitCode = 0; // how the host ends: after the page closes its input, or by itself
    bool endsByItself = false;
    QList<Message> messages;
};

// Every marked block of the guide; `error` says what is wrong with one.
QList<Exchange> exchangesOf(const QString& text, QString* error)
{
    static const QRegularExpression marker(QStringLiteral("^<!--\\s*exchange:\\s*(.*?)\\s*-->\\s*$"));
    static const QRegularExpression ends(QStringLiteral("ends with (\\d+)"));
    QList<Exchange> exchanges;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const auto match = marker.match(lines.at(i));
        if (!match.hasMatch())
            continue;
        Exchange exchange;
        exchange.name = match.captured(1);
        exchange.line = i + 1;
        const auto end = ends.match(exchange.name);
        if (end.hasMatch()) {
            exchange.endsByItself = true;
            exchange.exitCode = end.captured(1).toInt();
        }
        if (i + 1 >= lines.size() || !lines.at(i + 1).startsWith(QLatin1String("```"))) {
            *error = QStringLiteral("line %1: no fenced block right after the marker").arg(i + 1);
            return {};
        }
        int j = i + 2;
        for (; j < lines.size() && !lines.at(j).startsWith(QLatin1String("```")); ++j) {
            const QString& line = lines.at(j);
            if (line.startsWith(QStringLiteral("→ ")) || line.startsWith(QStringLiteral("← "))) {
                exchange.messages.append({line.startsWith(QStringLiteral("→")), j + 1, line.mid(2).toUtf8()});
            } else if (!line.trimmed().isEmpty()) {
                if (exchange.messages.isEmpty() || !line.at(0).isSpace()) {
                    *error = QStringLiteral("line %1: neither a message nor its continuation").arg(j + 1);
                    return {};
                }
                exchange.messages.last().text += line.trimmed().toUtf8();
            }
        }
        if (j >= lines.size()) {
            *error = QStringLiteral("line %1: the block does not end").arg(i + 1);
            return {};
        }
        exchanges.append(exchange);
        i = j;
    }
    return exchanges;
}

// Whether `actual` is what the guide shows: equal, where a string of the
// guide may hold "…" for any text.
bool matches(const QJsonValue& expected, const QJsonValue& actual)
{
    if (expected.isObject()) {
        const QJsonObject want = expected.toObject();
        const QJsonObject got = actual.toObject();
        if (!actual.isObject() || want.keys() != got.keys())
            return false;
        for (auto it = want.begin(); it != want.end(); ++it) {
            if (!matches(it.value(), got.value(it.key())))
                return false;
        }
        return true;
    }
    if (expected.isArray()) {
        const QJsonArray want = expected.toArray();
        const QJsonArray got = actual.toArray();
        if (!actual.isArray() || want.size() != got.size())
            return false;
        for (qsizetype i = 0; i < want.size(); ++i) {
            if (!matches(want.at(i), got.at(i)))
                return false;
        }
        return true;
    }
    if (expected.isString() && expected.toString().contains(QStringLiteral("…"))) {
        QStringList parts = expected.toString().split(QStringLiteral("…"));
        for (QString& part : parts)
            part = QRegularExpression::escape(part);
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".*"))),
                                         QRegularExpression::DotMatchesEverythingOption);
        return actual.isString() && pattern.match(actual.toString()).hasMatch();
    }
    return expected == actual;
}

QString compact(const QJsonObject& message)
{
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

} // namespace

class DocExamplesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exchangesRunAgainstTheHost_data();
    void exchangesRunAgainstTheHost();
    void everyValueTypeHasAnExample();

private:
    QList<Exchange> m_exchanges;
};

void DocExamplesTest::initTestCase()
{
    QFile guide(guidePath());
    QVERIFY2(guide.open(QIODevice::ReadOnly), qPrintable(guidePath()));
    QString error;
    m_exchanges = exchangesOf(QString::fromUtf8(guide.readAll()), &error);
    QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("docs/integrators.md: ") + error));
    QVERIFY2(!m_exchanges.isEmpty(), "docs/integrators.md marks no example exchange");

    // The host finds the stand-in launcher through the user's installation
    // record; the product answers as the guide says.
    const QString launcher = testenv::binDir() + QStringLiteral("/nmhost_fake_launcher");
    QVERIFY(testenv::writeFile(testenv::home() + QStringLiteral("/.torvi/movanta2/installation.xml"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<Installation xmlns=\"http://www.torvi.sk/ep/products/movanta/configuration/"
                               "installation/v1.0\">\n    <Version>2.0.5.0</Version>\n    <Path>"
                                   + launcher.toUtf8() + "</Path>\n</Installation>\n"));
    const QJsonObject script{{"launcher", QJsonObject()}, {"product", QJsonObject{{"transform", true}}}};
    QVERIFY(testenv::writeFile(testenv::root() + QStringLiteral("/script.json"), QJsonDocument(script).toJson()));
}

void DocExamplesTest::exchangesRunAgainstTheHost_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < m_exchanges.size(); ++i)
        QTest::addRow("line %d: %s", m_exchanges.at(i).line, qPrintable(m_exchanges.at(i).name)) << i;
}

void DocExamplesTest::exchangesRunAgainstTheHost()
{
    QFETCH(int, index);
    const Exchange& exchange = m_exchanges.at(index);

    HostHarness host;
    host.setEnvironmentValue(QStringLiteral("NMTEST_SCRIPT"), testenv::root() + QStringLiteral("/script.json"));
    QVERIFY(host.start());
    for (const Message& message : exchange.messages) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(message.text, &parseError);
        QVERIFY2(document.isObject(), qPrintable(QStringLiteral("line %1 is not a JSON object: %2")
                                                     .arg(message.line)
                                                     .arg(parseError.errorString())));
        if (message.fromPage) {
            host.sendRaw(message.text);
            continue;
        }
        const QJsonObject received = host.next();
        QVERIFY2(matches(document.object(), received),
                 qPrintable(QStringLiteral("line %1 shows\n  %2\nthe host wrote\n  %3\nstandard error:\n%4")
                                .arg(message.line)
                                .arg(QString::fromUtf8(message.text), compact(received), host.standardError())));
    }
    if (!exchange.endsByItself)
        host.closeInput();
    QVERIFY2(host.waitForExit(), "the host did not end");
    QCOMPARE(host.exitCode(), exchange.exitCode);
    QStringList more;
    for (const QJsonObject& message : host.rest())
        more.append(compact(message));
    QVERIFY2(more.isEmpty(), qPrintable(QStringLiteral("more than the guide shows: ") + more.join(QLatin1Char(' '))));
    QVERIFY(host.numberingOk());
}

// The guide shows the page's side of every value type at least once.
void DocExamplesTest::everyValueTypeHasAnExample()
{
    QSet<int> shown;
    for (const Exchange& exchange : std::as_const(m_exchanges)) {
        for (const Message& message : exchange.messages) {
            const QJsonValue op = QJsonDocument::fromJson(message.text).object().value(QStringLiteral("op"));
            if (message.fromPage && op.isDouble())
                shown.insert(op.toInt());
        }
    }
    for (int code : {0, 1, 2, 3, 5, 7, 9, 10, -6, -2})
        QVERIFY2(shown.contains(code), qPrintable(QStringLiteral("no page message with op %1").arg(code)));
}

MOVANTA_TEST_MAIN_CORE(DocExamplesTest)
#include "tst_docexamples.moc"
