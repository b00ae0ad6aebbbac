#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "keyboardfocus.h"
#include "testenvironment.h"
#include "xserver.h"

// Every window and dialog of the launcher and its installer, filled as full
// as it gets, shown on X servers (Xvfb) with the screens of common laptops
// and small monitors: in each of its states (a dialog before and after it
// grows, a window page by page) the window lies on the screen as the X
// server has it, in its middle, and all its buttons and texts can be
// reached within the window's width. Each screen is tried without a window
// manager and with one (openbox), whose title bar and borders then count as
// part of the window. Dialogs open on the monitor of the window they belong
// to where the screen has two (those of a launch where the user last had
// one of its windows), and the settings window's tiles and pages scroll at
// twice the scale on a small screen. The windows are shown by
// screenfit_helper, a program of the test's own.
namespace {

// A generous limit for each single wait: several builds share the machine.
constexpr int kTimeoutMs = 120000;

const QList<QSize> kScreens = {{800, 600}, {1280, 800}};

const QStringList kWindows = {
    QStringLiteral("choice"),          QStringLiteral("progress"),  QStringLiteral("settings"),
    QStringLiteral("location"),        QStringLiteral("error"),     QStringLiteral("information"),
    QStringLiteral("credentials"),     QStringLiteral("logs"),      QStringLiteral("update offer"),
    QStringLiteral("cancel question"), QStringLiteral("waiting"),   QStringLiteral("installer"),
    QStringLiteral("choice, long word"), QStringLiteral("credentials, short"),
};

// The dialogs that a launch opens over its hidden splash once the user has
// chosen in the choice dialog.
const QStringList kDialogsOfALaunch = {
    QStringLiteral("progress"),
    QStringLiteral("credentials"),
    QStringLiteral("update offer"),
};

// Two monitors of 1280x800 side by side, the left one the primary one.
const QList<QRect> kTwoMonitors = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1280, 800)};

// The dialogs that the launcher opens over a window of its own.
const QStringList kDialogsOver = {
    QStringLiteral("location"),    QStringLiteral("logs"),       QStringLiteral("error"),
    QStringLiteral("information"), QStringLiteral("credentials"), QStringLiteral("update offer"),
    QStringLiteral("cancel question"), QStringLiteral("waiting"), QStringLiteral("progress"),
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

// openbox's own configuration with Alt+F8 bound to the keyboard resize, as
// desktops bind it; empty when openbox brings no configuration.
QByteArray openboxConfiguration()
{
    QFile defaults(QStringLiteral("/etc/xdg/openbox/rc.xml"));
    if (!defaults.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray configuration = defaults.readAll();
    const qsizetype keyboard = configuration.indexOf("<keyboard>");
    if (keyboard < 0)
        return QByteArray();
    configuration.insert(keyboard + qsizetype(qstrlen("<keyboard>")),
                         "\n  <keybind key=\"A-F8\"><action name=\"Resize\"/></keybind>\n");
    return configuration;
}

// A line "state <name> <id> <x> <y> <width> <height> ..." or
// "at <x> <y> <width> <height>": the frame it tells, from the field `first`.
QRect frameFrom(const QStringList& fields, int first)
{
    if (fields.size() < first + 4)
        return QRect();
    return QRect(fields.at(first).toInt(), fields.at(first + 1).toInt(), fields.at(first + 2).toInt(),
                 fields.at(first + 3).toInt());
}

} // namespace

class TestScreenFit : public QObject
{
    Q_OBJECT

private:
    std::map<QString, std::unique_ptr<XServer>> servers;
    std::unique_ptr<QProcess> helper;
    QTemporaryDir configurationDir;
    // openbox's configuration for the servers that run it; empty for its
    // defaults.
    QString openboxConfig;

    // The X server with that screen, divided into the monitors given (none:
    // one monitor), with openbox or without a window manager; started on
    // first use. Null, with the reason in `error`, when it cannot start
    // (openbox not installed, say).
    const XServer* server(QSize screen, bool managed, QString* error, const QList<QRect>& monitors = {})
    {
        const QString name = serverName(screen, managed)
            + (monitors.isEmpty() ? QString() : QStringLiteral(" in %1 monitors").arg(monitors.size()));
        if (servers.count(name))
            return servers.at(name).get();
        if (managed && XServer::windowManagerProgram().isEmpty()) {
            *error = QStringLiteral("openbox is not installed");
            return nullptr;
        }
        auto started = std::make_unique<XServer>();
        if (!started->start(error, screen))
            return nullptr;
        if (!QTest::qWaitFor([&] { return started->xdotool({QStringLiteral("getdisplaygeometry")}).ok; },
                             kTimeoutMs)) {
            *error = QStringLiteral("the X server at %1 takes no requests").arg(name);
            return nullptr;
        }
        if (!monitors.isEmpty() && !started->setMonitors(monitors, error))
            return nullptr;
        if (managed && !started->startWindowManager(error, openboxConfig))
            return nullptr;
        servers[name] = std::move(started);
        return servers.at(name).get();
    }

    // Starts the helper with the installer's wizard on the X server: its X
    // window, and its frame where the program put it.
    void openWizard(const XServer& x, bool managed, const QString& home, QByteArray* id, QRect* opened)
    {
        startHelper(x, managed, QStringLiteral("installer"), home);
        if (QTest::currentTestFailed())
            return;
        // state <name> <id> <x> <y> <width> <height> <faults>
        const QStringList start = readLine().split(QLatin1Char(' '));
        QVERIFY2(start.size() >= 7, qPrintable(helperEnd()));
        *id = start.at(2).toLatin1();
        *opened = frameFrom(start, 3);
    }

    // Asks the helper where the program has the window's frame now.
    QRect programFrame()
    {
        helper->write("where\n");
        const QStringList at = readLine().split(QLatin1Char(' '));
        return at.value(0) == QLatin1String("at") ? frameFrom(at, 1) : QRect();
    }

    // Waits until the X server has had the window's frame the same for half
    // a second; returns it.
    QRect settledFrame(const XServer& x, const QByteArray& id)
    {
        QRect seen;
        QRect last;
        QElapsedTimer unchanged;
        unchanged.start();
        (void)QTest::qWaitFor(
            [&] {
                seen = x.frameGeometry(id);
                if (seen != last) {
                    last = seen;
                    unchanged.restart();
                }
                return seen.isValid() && unchanged.elapsed() >= 500;
            },
            kTimeoutMs);
        return seen;
    }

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

    // Starts the helper for the window on the X server, at the scale given
    // (QT_SCALE_FACTOR; empty: none).
    void startHelper(const XServer& server, bool managed, const QString& window, const QString& home,
                     const QString& scale = QString())
    {
        helper = std::make_unique<QProcess>();
        QProcessEnvironment environment = server.environment(testenv::isolatedEnvironment(home));
        if (managed)
            environment.insert(QStringLiteral("SCREENFIT_FRAMED"), QStringLiteral("1"));
        if (!scale.isEmpty())
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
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
        QVERIFY(configurationDir.isValid());
        const QByteArray configuration = openboxConfiguration();
        if (!configuration.isEmpty()) {
            QFile file(configurationDir.filePath(QStringLiteral("rc.xml")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(configuration), configuration.size());
            openboxConfig = file.fileName();
        }
        for (const QSize screen : kScreens) {
            for (const bool managed : {false, true}) {
                if (managed && XServer::windowManagerProgram().isEmpty())
                    continue;
                QString error;
                QVERIFY2(server(screen, managed, &error), qPrintable(error));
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

    void settingsScrollAtScaleTwo_data()
    {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("states");
        const QList<QPair<QString, QStringList>> windows = {
            {QStringLiteral("general settings"), {QStringLiteral("general"), QStringLiteral("general,_advanced")}},
            {QStringLiteral("settings"),
             {QStringLiteral("tiles"), QStringLiteral("products"), QStringLiteral("general"),
              QStringLiteral("general,_advanced"), QStringLiteral("network"), QStringLiteral("network,_manual_proxy"),
              QStringLiteral("network,_script"), QStringLiteral("about")}},
        };
        for (const bool managed : {false, true}) {
            for (const auto& [window, states] : windows)
                QTest::addRow("%s %s", qPrintable(window), managed ? "with openbox" : "without a window manager")
                    << managed << window << states;
        }
    }

    // At twice the scale on a laptop's 1366x768 screen (683x384 pixels of
    // the program's, less than the smallest screen the windows are made
    // for), the settings window's tiles and each of its pages scroll between
    // the title and the buttons, also with a page's panels open: nothing of
    // it is squeezed or cut off, and the window stays on the screen.
    void settingsScrollAtScaleTwo()
    {
        QFETCH(bool, managed);
        QFETCH(QString, window);
        QFETCH(QStringList, states);
        QString error;
        const XServer* x = server(QSize(1366, 768), managed, &error);
        if (!x && managed && XServer::windowManagerProgram().isEmpty())
            QSKIP("openbox is not installed");
        QVERIFY2(x, qPrintable(error));
        QTemporaryDir home(testenv::root() + QStringLiteral("/case-XXXXXX"));
        QVERIFY(home.isValid());
        startHelper(*x, managed, window, home.path(), QStringLiteral("2"));
        if (QTest::currentTestFailed())
            return;
        const QRect onScreen(0, 0, 1366 / 2, 768 / 2);
        QStringList shown;
        for (;;) {
            const QString line = readLine();
            QVERIFY2(!line.isEmpty(), qPrintable(QStringLiteral("the helper showed %1 and then %2")
                                                     .arg(shown.join(QStringLiteral(", ")), helperEnd())));
            if (line == QLatin1String("done"))
                break;
            // state <name> <id> <x> <y> <width> <height> <faults>
            const QStringList fields = line.split(QLatin1Char(' '));
            QVERIFY2(fields.size() >= 7 && fields.at(0) == QLatin1String("state"), qPrintable(line));
            shown << fields.at(1);
            const QRect placed = frameFrom(fields, 3);
            const QString faults = fields.mid(7).join(QLatin1Char(' '));
            if (!faults.isEmpty())
                saveScreenshot(*x, QStringLiteral("%1-at-scale-2-%2").arg(fields.at(1), managed ? "openbox" : "bare"));
            QVERIFY2(faults.isEmpty(), qPrintable(fields.at(1) + QStringLiteral(": ") + faults));
            QVERIFY2(onScreen.contains(placed),
                     qPrintable(QStringLiteral("%1: the window at %2 leaves the screen").arg(fields.at(1), describe(placed))));
            helper->write("next\n");
        }
        QCOMPARE(shown, states);
    }

    void dialogsOpenOnTheMonitorOfTheirWindow_data()
    {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("window");
        for (const bool managed : {false, true}) {
            const char* manager = managed ? "openbox" : "no window manager";
            for (const QString& dialog : kDialogsOver)
                QTest::addRow("%s with %s", qPrintable(dialog), manager)
                    << managed << dialog << QStringLiteral("choice, then ") + dialog;
            for (const QString& dialog : kDialogsOfALaunch)
                QTest::addRow("%s of a launch with %s", qPrintable(dialog), manager)
                    << managed << dialog << QStringLiteral("launch, then ") + dialog;
        }
    }

    // With two monitors, a dialog opens on the monitor where the user has
    // the window it belongs to: over the choice dialog that the user moved
    // to the second monitor, each dialog opens in the middle of that
    // monitor and wholly on it, the location and the logs through the
    // choice dialog's own link and button. The dialogs that a launch opens
    // after the user has chosen belong to its splash, hidden by then: they
    // open where the user last had the choice dialog.
    void dialogsOpenOnTheMonitorOfTheirWindow()
    {
        QFETCH(bool, managed);
        QFETCH(QString, dialog);
        QFETCH(QString, window);
        if (XServer::monitorToolProgram().isEmpty())
            QSKIP("xrandr is not installed");
        QString error;
        const QSize screen(kTwoMonitors.last().right() + 1, kTwoMonitors.last().bottom() + 1);
        const XServer* x = server(screen, managed, &error, kTwoMonitors);
        if (!x && managed && XServer::windowManagerProgram().isEmpty())
            QSKIP("openbox is not installed");
        QVERIFY2(x, qPrintable(error));
        QTemporaryDir home(testenv::root() + QStringLiteral("/case-XXXXXX"));
        QVERIFY(home.isValid());
        startHelper(*x, managed, window, home.path());
        if (QTest::currentTestFailed())
            return;

        // state <name> <id> <x> <y> <width> <height> <faults>
        const QStringList choice = readLine().split(QLatin1Char(' '));
        QVERIFY2(choice.size() >= 7, qPrintable(helperEnd()));
        const QByteArray id = choice.at(2).toLatin1();
        const QRect opened = frameFrom(choice, 3);
        QRect seen;
        QVERIFY2(QTest::qWaitFor([&] { return (seen = x->frameGeometry(id)) == opened; }, kTimeoutMs),
                 qPrintable(QStringLiteral("the X server has the choice at %1, the program at %2")
                                .arg(describe(seen), describe(opened))));
        QVERIFY2(kTwoMonitors.first().contains(opened), qPrintable(describe(opened)));

        // The user moves the choice to the second monitor.
        const QRect second = kTwoMonitors.at(1);
        QVERIFY(x->xdotool({QStringLiteral("windowmove"), QString::fromLatin1(id),
                            QString::number(second.x() + 60), QString::number(second.y() + 40)})
                    .ok);
        QRect moved;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         moved = x->frameGeometry(id);
                         return second.contains(moved.center());
                     },
                     kTimeoutMs),
                 qPrintable(describe(moved)));
        QRect program;
        QVERIFY2(QTest::qWaitFor([&] { return (program = programFrame()) == moved; }, kTimeoutMs),
                 qPrintable(QStringLiteral("moved to %1, the program has it at %2").arg(describe(moved), describe(program))));

        helper->write("next\n");
        const QString line = readLine();
        const QStringList fields = line.split(QLatin1Char(' '));
        QVERIFY2(fields.size() >= 7 && fields.at(0) == QLatin1String("state"), qPrintable(line + helperEnd()));
        const QRect placed = frameFrom(fields, 3);
        const QString faults = fields.mid(7).join(QLatin1Char(' '));
        QRect last;
        QElapsedTimer unchanged;
        unchanged.start();
        const bool agreed = QTest::qWaitFor(
            [&] {
                seen = x->frameGeometry(fields.at(2).toLatin1());
                if (seen != last) {
                    last = seen;
                    unchanged.restart();
                }
                return seen == placed && unchanged.elapsed() >= 500;
            },
            kTimeoutMs);
        const QPoint offCentre = seen.center() - second.center();
        const bool centred = qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1;
        if (!agreed || !second.contains(seen) || !centred)
            saveScreenshot(*x, QStringLiteral("%1-over-the-choice-%2").arg(dialog, managed ? "openbox" : "bare")
                                   .replace(QLatin1Char(' '), QLatin1Char('_')));
        QVERIFY2(agreed, qPrintable(QStringLiteral("the X server has the %1 dialog at %2, the program at %3")
                                        .arg(dialog, describe(seen), describe(placed))));
        QVERIFY2(second.contains(seen),
                 qPrintable(QStringLiteral("the %1 dialog opened at %2, its window is at %3 on the monitor at %4")
                                .arg(dialog, describe(seen), describe(moved), describe(second))));
        QVERIFY2(centred, qPrintable(QStringLiteral("the %1 dialog is at %2, not in the middle of the monitor at %3")
                                         .arg(dialog, describe(seen), describe(second))));
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
    }

    void resizedByTheUserStaysThere_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QString>("how");
        for (const QSize screen : {QSize(800, 600), QSize(1366, 768)}) {
            const QString name = screenName(screen);
            QTest::addRow("right edge dragged with the pointer at %s with openbox", qPrintable(name))
                << screen << true << QStringLiteral("pointer");
            QTest::addRow("Alt+F8 and arrow keys at %s with openbox", qPrintable(name))
                << screen << true << QStringLiteral("keyboard");
            QTest::addRow("resized by another program at %s without a window manager", qPrintable(name))
                << screen << false << QStringLiteral("program");
        }
    }

    // A window that the user resizes (dragging its right edge, or with the
    // window manager's keyboard resize; without a window manager another
    // program resizes it) keeps its left edge where it was at every step:
    // it is not put back in the middle of the screen while the user resizes
    // it, nor when the user lets go. The program then has it where the X
    // server has it.
    void resizedByTheUserStaysThere()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, managed);
        QFETCH(QString, how);
        if (how == QLatin1String("keyboard") && openboxConfig.isEmpty())
            QSKIP("openbox brings no configuration to bind Alt+F8 in");
        QString error;
        const XServer* x = server(screen, managed, &error);
        if (!x && managed && XServer::windowManagerProgram().isEmpty())
            QSKIP("openbox is not installed");
        QVERIFY2(x, qPrintable(error));
        QTemporaryDir home(testenv::root() + QStringLiteral("/case-XXXXXX"));
        QVERIFY(home.isValid());
        QByteArray id;
        QRect opened;
        openWizard(*x, managed, home.path(), &id, &opened);
        if (QTest::currentTestFailed())
            return;
        QRect seen;
        QVERIFY2(QTest::qWaitFor([&] { return (seen = x->frameGeometry(id)) == opened; }, kTimeoutMs),
                 qPrintable(QStringLiteral("the X server has the window at %1, the program at %2")
                                .arg(describe(seen), describe(opened))));

        // Wider where the screen has the room, else narrower; in steps
        // (openbox's arrow keys resize by 8 pixels).
        const int step = how == QLatin1String("pointer") ? 25 : how == QLatin1String("keyboard") ? 8 : 100;
        const int steps = how == QLatin1String("program") ? 1 : 4;
        const int roomRight = screen.width() - 1 - opened.right();
        const int direction = roomRight - 10 >= step * steps ? 1 : -1;
        QStringList faults;
        int right = opened.right();
        const auto expectRight = [&](int wanted, const QString& what) {
            QRect now;
            const bool reached = QTest::qWaitFor(
                [&] {
                    now = x->frameGeometry(id);
                    return now.left() == opened.left() && now.right() == wanted;
                },
                kTimeoutMs);
            if (!reached)
                faults << QStringLiteral("%1: the window is at %2, not from x=%3 to x=%4")
                              .arg(what, describe(now))
                              .arg(opened.left())
                              .arg(wanted);
            return reached;
        };

        if (how == QLatin1String("pointer")) {
            const QString y = QString::number(opened.center().y());
            QVERIFY(x->xdotool({QStringLiteral("mousemove"), QString::number(right), y}).ok);
            QVERIFY(x->xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}).ok);
            // As a hand does, the pointer moves a little first: openbox
            // starts the drag there, and resizes with the moves after it.
            QVERIFY(x->xdotool({QStringLiteral("mousemove"), QString::number(right + direction * 2), y}).ok);
            for (int i = 1; i <= steps && faults.isEmpty(); ++i) {
                const int to = opened.right() + direction * step * i;
                QVERIFY(x->xdotool({QStringLiteral("mousemove"), QString::number(to), y}).ok);
                if (expectRight(to, QStringLiteral("dragged to x=%1").arg(to)))
                    right = to;
            }
            QVERIFY(x->xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}).ok);
        } else if (how == QLatin1String("keyboard")) {
            QVERIFY2(keyboardfocus::waitForKeyboard(*x, id), "the window never had the keyboard");
            // The first arrow picks the edge that moves, the next ones move it.
            QVERIFY(keyboardfocus::press(*x, {QStringLiteral("alt+F8"), QStringLiteral("Right")}));
            for (int i = 1; i <= steps && faults.isEmpty(); ++i) {
                QVERIFY(keyboardfocus::press(*x, {direction > 0 ? QStringLiteral("Right") : QStringLiteral("Left")}));
                const int to = opened.right() + direction * step * i;
                if (expectRight(to, QStringLiteral("arrow pressed %1 times").arg(i)))
                    right = to;
            }
            QVERIFY(keyboardfocus::press(*x, {QStringLiteral("Return")}));
        } else {
            const int to = opened.right() + direction * step;
            QVERIFY(x->xdotool({QStringLiteral("windowsize"), QString::fromLatin1(id),
                                QString::number(to - opened.left() + 1), QString::number(opened.height())})
                        .ok);
            if (expectRight(to, QStringLiteral("resized to x=%1").arg(to)))
                right = to;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));

        // Let go, it stays.
        const QRect released = settledFrame(*x, id);
        QVERIFY2(released.left() == opened.left() && released.right() == right,
                 qPrintable(QStringLiteral("opened at %1, resized to x=%2, the window is at %3 after the user let go")
                                .arg(describe(opened))
                                .arg(right)
                                .arg(describe(released))));
        QRect program;
        QVERIFY2(QTest::qWaitFor([&] { return (program = programFrame()) == released; }, kTimeoutMs),
                 qPrintable(QStringLiteral("the X server has the window at %1, the program at %2")
                                .arg(describe(released), describe(program))));
    }

    void wizardLinksAreKeyboardStops_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("managed");
        QTest::newRow("1024x768 without a window manager") << QSize(1024, 768) << false;
        QTest::newRow("1366x768 with openbox") << QSize(1366, 768) << true;
    }

    // The installer's wizard opens with the keyboard on the language; Tab
    // goes from the language to each link of the licence sentence, then on
    // to the agreement, and Shift+Tab goes the same way back to the
    // language; the link that has the keyboard shows the launcher's frame,
    // each in its own place within the sentence.
    void wizardLinksAreKeyboardStops()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, managed);
        QString error;
        const XServer* x = server(screen, managed, &error);
        if (!x && managed && XServer::windowManagerProgram().isEmpty())
            QSKIP("openbox is not installed");
        QVERIFY2(x, qPrintable(error));
        if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty())
            QSKIP("xwd is not installed");
        QTemporaryDir home(testenv::root() + QStringLiteral("/case-XXXXXX"));
        QVERIFY(home.isValid());
        QByteArray id;
        QRect opened;
        openWizard(*x, managed, home.path(), &id, &opened);
        if (QTest::currentTestFailed())
            return;
        QByteArray focused;
        QVERIFY2(keyboardfocus::waitForKeyboard(*x, id, &focused),
                 qPrintable(QStringLiteral("the keyboard is with %1").arg(QString::fromLatin1(focused))));

        // focus <name> <link> <keys> <x> <y> <width> <height>
        int presses = 0;
        QStringList focus;
        const auto press = [&](const QString& key) {
            if (!keyboardfocus::press(*x, {key}))
                return QStringLiteral("xdotool failed");
            ++presses;
            const bool had = QTest::qWaitFor(
                [&] {
                    helper->write("focus\n");
                    focus = readLine().split(QLatin1Char(' '));
                    return focus.size() == 8 && focus.at(3).toInt() >= presses;
                },
                kTimeoutMs);
            if (!had)
                return QStringLiteral("the program had %1 of %2 presses").arg(focus.value(3)).arg(presses);
            return focus.at(2) == QLatin1String("-1") ? focus.at(1) : focus.at(1) + QLatin1Char(' ') + focus.at(2);
        };

        // The language, the first control, has the keyboard as the wizard
        // opens.
        helper->write("focus\n");
        focus = readLine().split(QLatin1Char(' '));
        QCOMPARE(focus.value(1), QStringLiteral("txtLanguage"));

        const QStringList forwards = {QStringLiteral("lblLicense 0"), QStringLiteral("lblLicense 1"),
                                      QStringLiteral("checkBox")};
        QStringList seen;
        QList<QRect> frames;
        QRect label;
        QString pictureError;
        for (int i = 0; i < forwards.size(); ++i) {
            seen << press(QStringLiteral("Tab"));
            if (seen.last() != forwards.at(i))
                break;
            if (seen.last().startsWith(QLatin1String("lblLicense"))) {
                label = frameFrom(focus, 4);
                frames << keyboardfocus::settledFrame(*x, id, &pictureError, frames.isEmpty() ? nullptr : &frames.last());
            }
        }
        QCOMPARE(seen, forwards);
        QVERIFY2(pictureError.isEmpty(), qPrintable(pictureError));
        QCOMPARE(frames.size(), 2);
        for (const QRect& frame : std::as_const(frames))
            QVERIFY2(label.contains(frame),
                     qPrintable(QStringLiteral("a link's %1 lies outside the sentence at %2")
                                    .arg(keyboardfocus::describe(frame), describe(label))));
        QVERIFY2(frames.at(0) != frames.at(1),
                 qPrintable(QStringLiteral("both links show the %1").arg(keyboardfocus::describe(frames.at(0)))));

        const QStringList backwards = {QStringLiteral("lblLicense 1"), QStringLiteral("lblLicense 0"),
                                       QStringLiteral("txtLanguage")};
        seen.clear();
        for (int i = 0; i < backwards.size(); ++i) {
            seen << press(QStringLiteral("shift+Tab"));
            if (seen.last() != backwards.at(i))
                break;
        }
        QCOMPARE(seen, backwards);
    }
};

MOVANTA_TEST_MAIN_CORE(TestScreenFit)
#include "tst_screenfit.moc"
