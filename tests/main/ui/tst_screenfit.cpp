#include <QDeadlineTimer>
#include <QDir>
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
// server has it, opening in its middle, and all its buttons and texts can be
// reached within the window's width. The windows
// are shown by screenfit_helper, a program of the test's own.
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

    // The window's geometry as the X server has it.
    static QRect xGeometry(const XServer& server, const QString& id)
    {
        const XServer::XdoResult info =
            server.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        QRect rect;
        if (!info.ok)
            return rect;
        for (const QByteArray& line : info.out.split('\n')) {
            const int value = line.mid(line.indexOf('=') + 1).toInt();
            if (line.startsWith("X="))
                rect.moveLeft(value);
            else if (line.startsWith("Y="))
                rect.moveTop(value);
            else if (line.startsWith("WIDTH="))
                rect.setWidth(value);
            else if (line.startsWith("HEIGHT="))
                rect.setHeight(value);
        }
        return rect;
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
            auto server = std::make_unique<XServer>();
            QString error;
            QVERIFY2(server->start(&error, screen), qPrintable(error));
            QVERIFY(QTest::qWaitFor([&] { return server->xdotool({QStringLiteral("getdisplaygeometry")}).ok; },
                                    kTimeoutMs));
            servers[screenName(screen)] = std::move(server);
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
        QTest::addColumn<QString>("window");
        for (const QSize screen : kScreens) {
            for (const QString& window : kWindows)
                QTest::addRow("%s at %s", qPrintable(window), qPrintable(screenName(screen))) << screen << window;
        }
    }

    // The window opens in the middle of the screen. In each of its states
    // it lies wholly within the screen, as the X server has it (a dialog
    // that grows moves up instead of leaving the screen at the bottom), and
    // nothing of it is out of reach: no button or text lies outside it
    // without a scroll bar that leads there, no text is cut, and no text
    // runs past the window's width (addresses and long words wrap, so that
    // nothing scrolls sideways).
    void windowsStayOnTheScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(QString, window);
        const XServer& server = *servers.at(screenName(screen));

        QTemporaryDir home(testenv::root() + QStringLiteral("/case-XXXXXX"));
        QVERIFY(home.isValid());
        helper = std::make_unique<QProcess>();
        helper->setProcessEnvironment(server.environment(testenv::isolatedEnvironment(home.path())));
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

            // The X server takes the window's new place and size a moment
            // after the program asked for them.
            QRect seen;
            const bool agreed = QTest::qWaitFor(
                [&] {
                    seen = xGeometry(server, fields.at(2));
                    return seen == placed;
                },
                kTimeoutMs);
            if (!agreed || !onScreen.contains(seen) || !faults.isEmpty())
                saveScreenshot(server, QStringLiteral("%1-%2-%3").arg(window, state, screenName(screen)).replace(' ', '_'));
            QVERIFY2(agreed, qPrintable(QStringLiteral("%1: the X server has the window at %2,%3 %4x%5, not at %6")
                                            .arg(state)
                                            .arg(seen.x())
                                            .arg(seen.y())
                                            .arg(seen.width())
                                            .arg(seen.height())
                                            .arg(line)));
            QVERIFY2(onScreen.contains(seen),
                     qPrintable(QStringLiteral("%1: the window at %2,%3 %4x%5 leaves the screen")
                                    .arg(state)
                                    .arg(seen.x())
                                    .arg(seen.y())
                                    .arg(seen.width())
                                    .arg(seen.height())));
            QVERIFY2(faults.isEmpty(), qPrintable(state + QStringLiteral(": ") + faults));
            // It opens in the middle of the screen (without a window
            // manager, nothing else puts it there).
            if (states == 1) {
                const QPoint offCentre = seen.center() - onScreen.center();
                QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
                         qPrintable(QStringLiteral("%1: the window opens at %2,%3 %4x%5, not in the middle of the "
                                                   "screen")
                                        .arg(state)
                                        .arg(seen.x())
                                        .arg(seen.y())
                                        .arg(seen.width())
                                        .arg(seen.height())));
            }
            helper->write("next\n");
        }
        QVERIFY(states > 0);
        QVERIFY(helper->waitForFinished(kTimeoutMs));
        QCOMPARE(helper->exitCode(), 0);
    }
};

MOVANTA_TEST_MAIN_CORE(TestScreenFit)
#include "tst_screenfit.moc"
