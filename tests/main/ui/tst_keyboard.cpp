#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include "keyboardfocus.h"
#include "testenvironment.h"
#include "xserver.h"

// The launcher's dialogs and the installer's wizard on an X server without a
// window manager, where nobody hands a new window the keyboard: each takes
// the keyboard itself as it opens, the control it focuses shows the focus
// frame, and keys typed at once reach that control. The windows are shown by
// keyboard_helper, a program of the test's own; the keys come from xdotool
// with the pointer off the window.
class TestKeyboard : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<XServer> server;
    std::unique_ptr<QProcess> helper;

    // The next line that the helper prints; empty when it ended first or
    // printed none in time.
    QString readLine()
    {
        QDeadlineTimer deadline(keyboardfocus::kTimeoutMs);
        while (!helper->canReadLine()) {
            if (helper->state() == QProcess::NotRunning || deadline.hasExpired())
                return QString();
            helper->waitForReadyRead(1000);
        }
        return QString::fromUtf8(helper->readLine()).trimmed();
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
        QVERIFY(QFile::exists(testenv::binDir() + QStringLiteral("/keyboard_helper")));
        server = std::make_unique<XServer>();
        QString error;
        QVERIFY2(server->start(&error, QSize(1366, 768)), qPrintable(error));
        QVERIFY(QTest::qWaitFor([&] { return server->xdotool({QStringLiteral("getdisplaygeometry")}).ok; },
                                keyboardfocus::kTimeoutMs));
        // The pointer stays in a corner, off every dialog: keys reach a
        // dialog only when it has the keyboard.
        QVERIFY(server->xdotool({QStringLiteral("mousemove"), QStringLiteral("1360"), QStringLiteral("760")}).ok);
    }

    void cleanupTestCase() { server.reset(); }

    void cleanup()
    {
        if (helper && helper->state() != QProcess::NotRunning) {
            helper->kill();
            helper->waitForFinished();
        }
        helper.reset();
    }

    void dialogTakesTheKeyboard_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("focused"); // what has the focus as it opens: its name, else its class
        QTest::addColumn<bool>("framed");     // the focused control shows the frame
        QTest::addColumn<QStringList>("typed"); // xdotool commands, at once
        QTest::addColumn<QString>("closed");  // what the helper reports then; empty: the dialog stays

        const QString type = QStringLiteral("type");
        const QString key = QStringLiteral("key");
        QTest::addRow("credentials") << "credentials" << "txtUsername" << true
                                     << QStringList{type, "janko", key, "Tab", type, "s3cr3t", key, "Return"}
                                     << "closed accepted janko s3cr3t";
        QTest::addRow("credentials with the name filled in")
            << "credentials with name" << "txtPassword" << true << QStringList{type, "s3cr3t", key, "Return"}
            << "closed accepted janko s3cr3t";
        QTest::addRow("choice") << "choice" << "QRadioButton" << true << QStringList{key, "Escape"}
                                << "closed rejected";
        QTest::addRow("waiting") << "waiting" << "WaitingDialog" << false << QStringList() << QString();
        // The language changes with the first arrow.
        QTest::addRow("installer's wizard") << "installer" << "txtLanguage" << true
                                            << QStringList{key, "Down", key, "Escape"} << "closed rejected English";
    }

    // The dialog has the keyboard once it is shown (xdotool reads it back),
    // the focused control shows the focus frame in its place, and what is
    // typed at once, with no click and no window focused by xdotool,
    // reaches it.
    void dialogTakesTheKeyboard()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, focused);
        QFETCH(bool, framed);
        QFETCH(QStringList, typed);
        QFETCH(QString, closed);

        QTemporaryDir home(testenv::root() + QStringLiteral("/case-XXXXXX"));
        QVERIFY(home.isValid());
        helper = std::make_unique<QProcess>();
        helper->setProcessEnvironment(server->environment(testenv::isolatedEnvironment(home.path())));
        helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper->start(testenv::binDir() + QStringLiteral("/keyboard_helper"), {dialog});
        QVERIFY2(helper->waitForStarted(keyboardfocus::kTimeoutMs), qPrintable(helper->errorString()));

        // shown <id> <focused> <x> <y> <width> <height>
        const QString shown = readLine();
        const QStringList fields = shown.split(QLatin1Char(' '));
        QVERIFY2(fields.size() == 7 && fields.at(0) == QLatin1String("shown"), qPrintable(shown));
        const QByteArray window = fields.at(1).toLatin1();
        QCOMPARE(fields.at(2), focused);
        const QRect place(fields.at(3).toInt(), fields.at(4).toInt(), fields.at(5).toInt(), fields.at(6).toInt());

        QByteArray seen;
        QVERIFY2(keyboardfocus::waitForKeyboard(*server, window, &seen),
                 qPrintable(QStringLiteral("the keyboard is with %1, not the dialog %2")
                                .arg(QString::fromLatin1(seen), QString::fromLatin1(window))));

        QString error;
        const QRect frame = keyboardfocus::settledFrame(*server, window, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (framed)
            QVERIFY2(!frame.isNull() && place.contains(frame),
                     qPrintable(QStringLiteral("%1, the focused control at %2,%3 %4x%5")
                                    .arg(keyboardfocus::describe(frame))
                                    .arg(place.x())
                                    .arg(place.y())
                                    .arg(place.width())
                                    .arg(place.height())));
        else
            QVERIFY2(frame.isNull(), qPrintable(keyboardfocus::describe(frame)));

        for (qsizetype i = 0; i + 1 < typed.size(); i += 2) {
            const QStringList command =
                typed.at(i) == QLatin1String("type")
                ? QStringList{QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("80"), typed.at(i + 1)}
                : QStringList{QStringLiteral("key"), typed.at(i + 1)};
            QVERIFY(server->xdotool(command).ok);
        }
        if (closed.isEmpty())
            return;
        const QString result = readLine();
        QVERIFY2(result == closed, qPrintable(result.isEmpty() ? QStringLiteral("the dialog did not close") : result));
        QVERIFY(helper->waitForFinished(keyboardfocus::kTimeoutMs));
    }
};

MOVANTA_TEST_MAIN_CORE(TestKeyboard)
#include "tst_keyboard.moc"
