#include <QSignalSpy>
#include <QThread>

#include "testenvironment.h"
#include "utils/result.h"

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void sent(UserMessage message, QVariant result);
};

class TestResult : public QObject
{
    Q_OBJECT

private:
    // A chain of `length` links; link i (from the top, 0-based) has the
    // developer message "link i" and is made at line 1000 + i.
    static Result<void> chain(int length)
    {
        Result<void> result = Result<void>::error(SourceLocation("/src/deep/tree/inner.cpp", 1000 + length - 1, "void inner()"),
                                                  QStringLiteral("link %1").arg(length - 1));
        for (int i = length - 2; i >= 0; --i)
            result = Result<void>::errorCausedBy(SourceLocation("/src/outer.cpp", 1000 + i, "void outer(int)"),
                                                 QStringLiteral("link %1").arg(i), result);
        return result;
    }

private slots:
    void successAndDefault()
    {
        const Result<void> ok = Result<void>::success();
        QVERIFY(!ok.isError());
        QVERIFY(ok.isOk());
        QVERIFY(ok.devMessage().isEmpty());
        QCOMPARE(ok.location().line, -1);
        QVERIFY(!ok.cause());

        const Result<bool> value = Result<bool>::success(true);
        QVERIFY(value.isOk());
        QCOMPARE(value.value(), true);

        const Result<void> none;
        QVERIFY(none.isError());
        QVERIFY(none.userMessage().text.isEmpty());
        QVERIFY(none.devMessage().isEmpty());
        QVERIFY(!none.cause());

        const Result<QStringList> list;
        QVERIFY(list.isError());
        QVERIFY(list.value().isEmpty());
    }

    void effectiveDevMessageWalksTheChain()
    {
        const Result<void> bottom = Result<void>::error(SOURCE_LOCATION, QStringLiteral("disk full"),
                                                        UserMessage(QStringLiteral("Zápis zlyhal."), QString()));
        const Result<void> middle = Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), bottom);
        const Result<void> top = Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), middle);
        QCOMPARE(top.effectiveDevMessage(), QStringLiteral("disk full"));
        // The trace block of a link without its own message shows the cause's.
        QVERIFY(top.trace().startsWith(QStringLiteral("disk full\n   at ")));

        const Result<void> userOnly = Result<void>::error(SOURCE_LOCATION, QString(),
                                                          UserMessage(QStringLiteral("Len pre používateľa."), QString()));
        QCOMPARE(Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), userOnly).effectiveDevMessage(),
                 QStringLiteral("Len pre používateľa."));

        const Result<void> empty = Result<void>::errorCausedBy(SOURCE_LOCATION, QString(), Result<void>());
        QCOMPARE(empty.effectiveDevMessage(), QString());
    }

    void effectiveUserMessageTakesTextAndAdviceFromDifferentLinks()
    {
        const Result<void> second = Result<void>::error(SOURCE_LOCATION, QStringLiteral("io"),
                                                        UserMessage(QString(), QStringLiteral("Skúste to znova.")));
        const Result<void> first = Result<void>::errorCausedBy(
            SOURCE_LOCATION, QStringLiteral("save"), UserMessage(QStringLiteral("Uloženie zlyhalo."), QString()), second);
        const UserMessage effective = first.effectiveUserMessage();
        QCOMPARE(effective.text, QStringLiteral("Uloženie zlyhalo."));
        QCOMPARE(effective.advice, QStringLiteral("Skúste to znova."));
        QCOMPARE(first.userMessage().text, QStringLiteral("Uloženie zlyhalo."));
        QVERIFY(first.userMessage().advice.isEmpty());
    }

    // The innermost user text is the most specific reason; the detailed
    // message puts it on a line below the effective text when it differs.
    void detailedUserMessageAddsTheInnermostText_data()
    {
        QTest::addColumn<QStringList>("texts"); // user texts, outermost first; "" for none
        QTest::addColumn<QString>("innermost");
        QTest::addColumn<QString>("detailed");
        QTest::addRow("no texts") << QStringList{"", ""} << QString() << QString();
        QTest::addRow("one text") << QStringList{"Súbor je poškodený.", ""} << "Súbor je poškodený."
                                  << "Súbor je poškodený.";
        QTest::addRow("only the inner text") << QStringList{"", "Podpis nie je platný."} << "Podpis nie je platný."
                                             << "Podpis nie je platný.";
        QTest::addRow("outer and inner text")
            << QStringList{"Súbor je poškodený.", "", "Kontrola zlyhala.", "Podpis nie je platný."}
            << "Podpis nie je platný." << "Súbor je poškodený.\nPodpis nie je platný.";
        QTest::addRow("the same text twice") << QStringList{"Súbor je poškodený.", "Súbor je poškodený."}
                                             << "Súbor je poškodený." << "Súbor je poškodený.";
    }

    void detailedUserMessageAddsTheInnermostText()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, innermost);
        QFETCH(QString, detailed);
        Result<void> result = Result<void>::error(SOURCE_LOCATION, QStringLiteral("deepest"),
                                                  UserMessage(texts.last(), QStringLiteral("rada")));
        for (qsizetype i = texts.size() - 2; i >= 0; --i)
            result = Result<void>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("wrap"),
                                                 UserMessage(texts.at(i), QString()), result);
        QCOMPARE(result.innermostUserText(), innermost);
        QCOMPARE(result.detailedUserMessage().text, detailed);
        QCOMPARE(result.detailedUserMessage().advice, QStringLiteral("rada"));
    }

    void effectiveUserMessageLooksAtOnly100Links()
    {
        Result<void> result = Result<void>::error(SOURCE_LOCATION, QStringLiteral("deep"),
                                                  UserMessage(QStringLiteral("hlboko"), QStringLiteral("rada")));
        for (int i = 0; i < 100; ++i)
            result = Result<void>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("wrap"), result);
        // The message sits in link 101: out of reach.
        QCOMPARE(result.effectiveUserMessage().text, QString());
        QCOMPARE(result.effectiveUserMessage().advice, QString());
        const ResultBase shorter = *result.cause();
        QCOMPARE(shorter.effectiveUserMessage().text, QStringLiteral("hlboko"));
    }

    void traceOfThreeLinks()
    {
        const QString trace = chain(3).trace();
        const QStringList lines = trace.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 7); // three two-line blocks and the final line feed
        QCOMPARE(lines.at(0), QStringLiteral("link 0"));
        QCOMPARE(lines.at(1), QStringLiteral("   at void outer(int) (outer.cpp:1000)"));
        QCOMPARE(lines.at(2), QStringLiteral("Caused by: link 1"));
        QCOMPARE(lines.at(4), QStringLiteral("Caused by: link 2"));
        // Only the last component of a deep source path is shown.
        QCOMPARE(lines.at(5), QStringLiteral("   at void inner() (inner.cpp:1002)"));
        QCOMPARE(lines.at(6), QString());
    }

    void traceOfLongChainIsCutAfter100Links()
    {
        const QString trace = chain(150).trace();
        const QStringList lines = trace.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 202);
        QCOMPARE(lines.at(198), QStringLiteral("Caused by: link 99"));
        QCOMPARE(lines.at(200), QStringLiteral("Caused by: <truncated>"));
        QCOMPARE(lines.at(201), QString());
        QCOMPARE(trace.count(QStringLiteral("   at ")), 100);

        // Exactly 100 links lose nothing, so nothing is marked as cut.
        QVERIFY(!chain(100).trace().contains(QStringLiteral("<truncated>")));
        QCOMPARE(chain(100).trace().count(QStringLiteral("   at ")), 100);
    }

    void sourceLocationRendering()
    {
        QCOMPARE(SourceLocation().toString(), QStringLiteral(" (:-1)"));
        const SourceLocation here = SOURCE_LOCATION;
        QVERIFY(here.toString().endsWith(QStringLiteral(" (tst_result.cpp:%1)").arg(here.line)));
        QVERIFY(here.function.contains(QStringLiteral("sourceLocationRendering")));
        QVERIFY(here.file.endsWith(QStringLiteral("tst_result.cpp")));
    }

    void causeKeepsMessagesButNotTheValue()
    {
        const Result<bool> failed = Result<bool>::error(SourceLocation("a.cpp", 7, "bool check()"),
                                                        QStringLiteral("check failed"),
                                                        UserMessage(QStringLiteral("Kontrola zlyhala."), QString()));
        const Result<int> wrapped = Result<int>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("outer"), failed);
        QVERIFY(wrapped.cause());
        QCOMPARE(wrapped.cause()->devMessage(), QStringLiteral("check failed"));
        QCOMPARE(wrapped.cause()->userMessage().text, QStringLiteral("Kontrola zlyhala."));
        QCOMPARE(wrapped.cause()->location().line, 7);
        // The cause is a plain ResultBase copy, not the typed result.
        QVERIFY((std::is_same_v<decltype(wrapped.cause()), QSharedPointer<const ResultBase>>));

        const Result<bool> okCause = Result<bool>::success(true);
        const Result<void> fromOk = Result<void>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("odd"), okCause);
        QVERIFY(fromOk.cause()->isOk());
    }

    void copiesShareTheCauseAndMovesTakeIt()
    {
        const Result<void> cause = Result<void>::error(SOURCE_LOCATION, QStringLiteral("cause"));
        Result<void> original = Result<void>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("top"), cause);
        const Result<void> copy = original;
        QCOMPARE(copy.cause().data(), original.cause().data());

        Result<void> moved = std::move(original);
        QVERIFY(moved.cause());
        QVERIFY(!original.cause()); // NOLINT(bugprone-use-after-move): moving leaves no cause behind

        Result<void> assigned;
        assigned = moved;
        QCOMPARE(assigned.cause().data(), moved.cause().data());
    }

    void userMessageAndResultCrossThreadsInQueuedSignals()
    {
        registerResultMetaTypes();
        Emitter emitter;
        QSignalSpy spy(&emitter, &Emitter::sent);
        QThread thread;
        Emitter* remote = new Emitter;
        remote->moveToThread(&thread);
        connect(remote, &Emitter::sent, &emitter, &Emitter::sent, Qt::QueuedConnection);
        thread.start();
        const Result<bool> result = Result<bool>::errorCausedBy(
            SOURCE_LOCATION, QStringLiteral("top"), UserMessage(QStringLiteral("Text"), QStringLiteral("Rada")),
            Result<void>::error(SOURCE_LOCATION, QStringLiteral("bottom")));
        QMetaObject::invokeMethod(remote, [remote, result] {
            emit remote->sent(UserMessage(QStringLiteral("Text"), QStringLiteral("Rada")), QVariant::fromValue(result));
        });
        QVERIFY(spy.wait(120000));
        const UserMessage message = spy.at(0).at(0).value<UserMessage>();
        QCOMPARE(message.text, QStringLiteral("Text"));
        QCOMPARE(message.advice, QStringLiteral("Rada"));
        const Result<bool> received = spy.at(0).at(1).value<QVariant>().value<Result<bool>>();
        QCOMPARE(received.trace(), result.trace());
        thread.quit();
        thread.wait();
        delete remote;
    }

    void isBlank_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blank");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("blanks") << QStringLiteral(" \t\n ") << true;
        QTest::newRow("letter among blanks") << QStringLiteral("  a  ") << false;
    }

    void isBlank()
    {
        QFETCH(QString, text);
        QFETCH(bool, blank);
        QCOMPARE(::isBlank(text), blank);
    }

};

MOVANTA_TEST_MAIN_CORE(TestResult)
#include "tst_result.moc"
