#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "testenvironment.h"
#include "xserver.h"

// Every window and dialog of the launcher and its installer, filled as full
// as it gets, shown on X servers (Xvfb) with the screens of common laptops
// and small monitors: in each of its states (a dialog before and after it
// grows, a window page by page) the window lies on the screen as the X
// server has it, in its middle, and all its buttons and texts can be
// reached within the window's width. Each screen is tried without a window
// manager and with one (openbox), whose title bar and borders then count as
// part of the window. The windows are shown by screenfit_helper, a program
// of the test's own.
namespace {

// A generous limit for each single wait: several builds share the machine.
constexpr int kTimeoutMs = 120000;

const QList<QSize> kScreens = {{800, 600}, {1280, 800}};

const QStringList kWindows = {
    QStringLiteral("choice"),          QStringLiteral("progress"),  QStringLiteral("settings"),
    QStringLiteral("location"),        QStringLiteral("error"),     QStringLiteral("information"),
    QStringLiteral("credentials"),     QStringLiteral("logs"),      QStringLiteral("update offer"),
    QStringLiteral("cancel question"), QStringLiteral("waiting"),   QStringLiteral("installer"),
    QStringLiteral("choice, long word"),
};

QString screenName(QSize screen)
{
    return QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
}

QString serverName(QSize screen, bool managed)
{
    return screenName(screen) + (managed ? QStringLiteral(" with openbox") : QString());
}

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

class TestScreenFit : public QObject
{
    Q_OBJECT

private:
    std::map<QString, std::unique_ptr<XServer>> servers;
    std::unique_ptr<QProcess> helper;

    // The next line that the helper prints; empty when it ended first or
    // printed none in time.
    QString readLine()
    {
        QDeadlineTimer deadline(kTimeoutMs);
        while (!helper->canReadLine()) {
            if (helper->state() == QProcess::NotRunning || deadline.hasExpired())
                return QString();
            helper->waitForReadyRead(1000);
        }
        return QString::fromUtf8(helper->readLine()).trimmed();
    }

    // How the helper ended, or that it still runs.
    QString helperEnd() const
    {
        if (helper->state() != QProcess::NotRunning)
            return QStringLiteral("printed nothing more within %1 s").arg(kTimeoutMs / 1000);
        if (helper->exitStatus() == QProcess::CrashExit)
            return QStringLiteral("ended by signal %1").arg(helper->exitCode());
        return QStringLiteral("ended with exit code %1").arg(helper->exitCode());
    }

    // Starts the helper for the window on the X server.
    void startHelper(const XServer& server, bool managed, const QString& window, const QString& home)
    {
        helper = std::make_unique<QProcess>();
        QProcessEnvironment environment = server.environment(testenv::isolatedEnvironment(home));
        if (managed)
            environment.insert(QStringLiteral("SCREENFIT_FRAMED"), QStringLiteral("1"));
        helper->setProcessEnvironment(environment);
        helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper->start(testenv::binDir() + QStringLiteral("/screenfit_helper"), {window});
        QVERIFY2(helper->waitForStarted(kTimeoutMs), qPrintable(helper->errorString()));
    }

    void saveScreenshot(const XServer& server, const QString& name)
    {
        const QString xwd = QStandardPaths::findExecutable(QStringLiteral("xwd"));
        if (xwd.isEmpty())
            return;
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("tst_screenfit-%1.xwd").arg(name));
        QProcess process;
        process.start(xwd, {QStringLiteral("-root"), QStringLiteral("-display"), server.display(),
                            QStringLiteral("-out"), path});
        if (process.waitForFinished(30000) && process.exitCode() == 0)
            qInfo().noquote() << "Screen saved to" << path;
    }

private slots:
    void initTestCase()
    {
        if (XServer::program().isEmpty())
            QSKIP("Xvfb is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        QVERIFY(QFile::exists(testenv::binDir() + QStringLiteral("/screenfit_helper")));
        for (const QSize screen : kScreens) {
            for (const bool managed : {false, true}) {
                if (managed && XServer::windowManagerProgram().isEmpty())
                    continue;
                auto server = std::make_unique<XServer>();
                QString error;
                QVERIFY2(server->start(&error, screen), qPrintable(error));
                QVERIFY(QTest::qWaitFor([&] { return server->xdotool({QStringLiteral("getdisplaygeometry")}).ok; },
                                        kTimeoutMs));
                if (managed)
                    QVERIFY2(server->startWindowManager(&error), qPrintable(error));
                servers[serverName(screen, managed)] = std::move(server);
            }
        }
    }

    void cleanupTestCase() { servers.clear(); }

    void cleanup()
    {
        if (helper && helper->state() != QProcess::NotRunning) {
            helper->kill();
            helper->waitForFinished();
        }
        helper.reset();
    }

    void windowsStayOnTheScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QString>("window");
        for (const QSize screen : kScreens) {
            for (const bool managed : {false, true}) {
                for (const QString& window : kWindows)
                    QTest::addRow("%s at %s", qPrintable(window), qPrintable(serverName(screen, managed)))
                        << screen << managed << window;
            }
        }
    }

    // In each of its states the window, with the frame of the window
    // manager where one runs, lies in the middle of the screen and wholly
    // within it, as the X server has it: when it opens, once the window
    // manager has framed it, and after it has grown or shrunk (a window
    // larger than the screen is cut to it). Nothing of it is out of reach:
    // no button or text lies outside it without a scroll bar that leads
    // there, no text is cut, and no text runs past the window's width
    // (addresses and long words wrap, so that nothing scrolls sideways).
    void windowsStayOnTheScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, managed);
        QFETCH(QString, window);
        if (!servers.count(serverName(screen, managed)))
            QSKIP("openbox is not installed");
        const XServer& server = *servers.at(serverName(screen, managed));

        QTemporaryDir home(testenv::root() + QStringLiteral("/case-XXXXXX"));
        QVERIFY(home.isValid());
        startHelper(server, managed, window, home.path());
        if (QTest::currentTestFailed())
            return;

        const QRect onScreen(QPoint(0, 0), screen);
        int states = 0;
        for (;;) {
            const QString line = readLine();
            QVERIFY2(!line.isEmpty(), qPrintable(QStringLiteral("the helper showed %1 states and then %2")
                                                     .arg(states)
                                                     .arg(helperEnd())));
            if (line == QLatin1String("done"))
                break;
            // state <name> <id> <x> <y> <width> <height> <faults>
            const QStringList fields = line.split(QLatin1Char(' '));
            QVERIFY2(fields.size() >= 7 && fields.at(0) == QLatin1String("state"), qPrintable(line));
            ++states;
            const QString state = fields.at(1);
            const QString faults = fields.mid(7).join(QLatin1Char(' '));
            const QRect placed(fields.at(3).toInt(), fields.at(4).toInt(), fields.at(5).toInt(), fields.at(6).toInt());

            // The X server (and the window manager) take the window's new
            // place and size a moment after the program asked for them: the
            // frame is looked at once it agrees with what the program says
            // and has stayed so for half a second.
            QRect seen;
            QRect last;
            QElapsedTimer unchanged;
            unchanged.start();
            const bool agreed = QTest::qWaitFor(
                [&] {
                    seen = server.frameGeometry(fields.at(2).toLatin1());
                    if (seen != last) {
                        last = seen;
                        unchanged.restart();
                    }
                    return seen == placed && unchanged.elapsed() >= 500;
                },
                kTimeoutMs);
            // The frame's middle may lie half a pixel off the screen's.
            const QPoint offCentre = seen.center() - onScreen.center();
            const bool centred = qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1;
            if (!agreed || !onScreen.contains(seen) || !centred || !faults.isEmpty())
                saveScreenshot(server, QStringLiteral("%1-%2-%3").arg(window, state, serverName(screen, managed)).replace(' ', '_'));
            QVERIFY2(agreed, qPrintable(QStringLiteral("%1: the X server has the window at %2, not at %3")
                                            .arg(state, describe(seen), line)));
            QVERIFY2(onScreen.contains(seen),
                     qPrintable(QStringLiteral("%1: the window at %2 leaves the screen").arg(state, describe(seen))));
            QVERIFY2(faults.isEmpty(), qPrintable(state + QStringLiteral(": ") + faults));
            QVERIFY2(centred, qPrintable(QStringLiteral("%1: the window is at %2, not in the middle of the screen")
                                             .arg(state, describe(seen))));
            helper->write("next\n");
        }
        QVERIFY(states > 0);
        QVERIFY(helper->waitForFinished(kTimeoutMs));
        QCOMPARE(helper->exitCode(), 0);
    }

    void movedByTheUserStaysThere_data()
    {
        QTest::addColumn<bool>("managed");
        QTest::newRow("without a window manager") << false;
        QTest::newRow("with openbox") << true;
    }

    // A window that the user has moved (here xdotool, through the window
    // manager where one runs) stays where it was put when it grows: it is
    // not put back in the middle.
    void movedByTheUserStaysThere()
    {
        QFETCH(bool, managed);
        const QSize screen(1280, 800);
        if (!servers.count(serverName(screen, managed)))
            QSKIP("openbox is not installed");
        const XServer& server = *servers.at(serverName(screen, managed));
        QTemporaryDir home(testenv::root() + QStringLiteral("/case-XXXXXX"));
        QVERIFY(home.isValid());
        startHelper(server, managed, QStringLiteral("choice"), home.path());
        if (QTest::currentTestFailed())
            return;

        // state <name> <id> <x> <y> <width> <height> <faults>
        const QStringList closed = readLine().split(QLatin1Char(' '));
        QVERIFY2(closed.size() >= 7, qPrintable(helperEnd()));
        const QByteArray id = closed.at(2).toLatin1();
        const QRect opened(closed.at(3).toInt(), closed.at(4).toInt(), closed.at(5).toInt(), closed.at(6).toInt());
        QVERIFY(QTest::qWaitFor([&] { return server.frameGeometry(id) == opened; }, kTimeoutMs));

        QVERIFY(server.xdotool({QStringLiteral("windowmove"), QString::fromLatin1(id), QStringLiteral("20"),
                                QStringLiteral("30")})
                    .ok);
        QRect moved;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         moved = server.frameGeometry(id);
                         return moved.isValid() && moved.topLeft() != opened.topLeft();
                     },
                     kTimeoutMs),
                 qPrintable(describe(moved)));

        // The program has seen the move too.
        QString where;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         helper->write("where\n");
                         where = readLine();
                         const QStringList at = where.split(QLatin1Char(' '));
                         return at.size() == 5 && QPoint(at.at(1).toInt(), at.at(2).toInt()) == moved.topLeft();
                     },
                     kTimeoutMs),
                 qPrintable(QStringLiteral("moved to %1, the program has it %2").arg(describe(moved), where)));

        // The details make it grow: to the right and down from where it is,
        // as far as the screen lets it.
        helper->write("next\n");
        const QStringList details = readLine().split(QLatin1Char(' '));
        QVERIFY2(details.size() >= 7, qPrintable(helperEnd()));
        const QRect grown(details.at(3).toInt(), details.at(4).toInt(), details.at(5).toInt(), details.at(6).toInt());
        QVERIFY2(grown.width() > moved.width(), qPrintable(describe(grown)));
        QRect seen;
        QVERIFY2(QTest::qWaitFor([&] { return (seen = server.frameGeometry(id)) == grown; }, kTimeoutMs),
                 qPrintable(QStringLiteral("the X server has the window at %1, the program at %2")
                                .arg(describe(seen), describe(grown))));
        QCOMPARE(grown.x(), moved.x());
        QVERIFY2(QRect(QPoint(0, 0), screen).contains(grown), qPrintable(describe(grown)));
    }
};

MOVANTA_TEST_MAIN_CORE(TestScreenFit)
#include "tst_screenfit.moc"
