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
        helper = std::make_unique<QProcess>();
        QProcessEnvironment environment = server.environment(testenv::isolatedEnvironment(home.path()));
        if (managed)
            environment.insert(QStringLiteral("SCREENFIT_FRAMED"), QStringLiteral("1"));
        helper->setProcessEnvironment(environment);
        helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper->start(testenv::binDir() + QStringLiteral("/screenfit_helper"), {window});
        QVERIFY2(helper->waitForStarted(kTimeoutMs), qPrintable(helper->errorString()));

        const QRect onScreen(QPoint(0, 0), screen);
        int states = 0;
        for (;;) {
            const QString line = readLine();
            QVERIFY2(!line.isEmpty(), "the helper ended before it showed all states");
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
};

MOVANTA_TEST_MAIN_CORE(TestScreenFit)
#include "tst_screenfit.moc"
