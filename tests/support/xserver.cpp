/*
 * Runs a private Xvfb server and the X tools (openbox, xrandr, xprop, xwininfo, xdotool) as child
 * processes against it, reading what they print as text. start must succeed first: it sets
 * m_display, which environment() puts into DISPLAY for every later tool run, and setMonitors and
 * startWindowManager refuse to run while it is empty. Each tool run blocks the calling thread
 * until the tool ends or a timeout kills it. stop clears the display and ends the window manager
 * and then the server, and the destructor calls it.
 */
#include "xserver.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

// Generous: a loaded machine may take long to start a server.
constexpr int kStartTimeoutMs = 60000;

} // namespace

XServer::~XServer()
{
    // Goes through stop so the window manager is ended before the server it runs on.
    stop();
}

QString XServer::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
}

bool XServer::start(QString* error, QSize screen)
{
    // Adds at most the last 4000 bytes of the server's error output to the reason and stops the
    // server, so a half-started one is not left behind; it returns false so that each failure path
    // can be a single return fail(...).
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why + QLatin1Char('\n') + QString::fromLocal8Bit(m_process.readAllStandardError().right(4000));
        stop();
        return false;
    };
    const QString xvfb = program();
    if (xvfb.isEmpty())
        return fail(QStringLiteral("Xvfb is not installed"));

    // The server writes its display number to standard output once it takes
    // connections. It must not reset when its last client goes (between two
    // test cases): while it resets, it refuses the next client.
    m_process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"),
                           QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return fail(QStringLiteral("Xvfb did not start: ") + m_process.errorString());
    // This deadline starts after waitForStarted, so the whole start may take up to twice
    // kStartTimeoutMs.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running)
            return fail(QStringLiteral("Xvfb ended before it took connections"));
        if (deadline.hasExpired())
            return fail(QStringLiteral("Xvfb did not name its display in time"));
        // Waits at most one second at a time, so that a server that died or a deadline that passed
        // is noticed soon; with 300 ms left it waits 300 ms.
        m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
    }
    bool ok = false;
    const int number = m_process.readLine().trimmed().toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("Xvfb named no display number"));
    // With -displayfd 1 the server prints a line such as "7\n", which trimmed gives 7 and so the
    // display ":7".
    m_display = QLatin1Char(':') + QString::number(number);
    return true;
}

QString XServer::windowManagerProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("openbox"));
}

namespace {

// What the X tool printed for the display, when it ended well; empty else.
QByteArray runXTool(const QProcessEnvironment& environment, const QString& tool, const QStringList& arguments)
{
    // Blocks for up to 60 s. A tool that runs longer is killed and reaped, and a crash or a
    // non-zero exit also gives an empty result, which callers then read as a missing match.
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QByteArray();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

QString XServer::monitorToolProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("xrandr"));
}

bool XServer::setMonitors(const QList<QRect>& monitors, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString xrandr = monitorToolProgram();
    if (xrandr.isEmpty())
        return fail(QStringLiteral("xrandr is not installed"));
    // Without a display, environment() would hand xrandr an empty DISPLAY.
    if (m_display.isEmpty())
        return fail(QStringLiteral("no X server runs"));
    // The server's one output ("screen  connected primary 2560x800+0+0 ..."):
    // the first monitor takes its place, the others show on no output.
    const QString outputs = QString::fromLocal8Bit(runXTool(environment(), xrandr, {QStringLiteral("--query")}));
    // MultilineOption lets ^ match at every line start, so the first line of the form "<name>
    // connected" gives the output's name, such as "screen".
    const QRegularExpressionMatch output =
        QRegularExpression(QStringLiteral("^(\\S+) connected"), QRegularExpression::MultilineOption).match(outputs);
    if (!output.hasMatch())
        return fail(QStringLiteral("xrandr names no connected output:\n") + outputs);
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        // The millimetres come from integer division: a 1280x800 monitor at 1280,0 gives
        // "1280/338x800/211+1280+0", since 1280*254/960 is 338.67 and 800*254/960 is 211.67, both
        // cut down.
        const QRect& monitor = monitors.at(i);
        // Width/millimetres x height/millimetres + x + y, at 96 dots an inch.
        const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                     .arg(monitor.width())
                                     .arg(monitor.width() * 254 / 960)
                                     .arg(monitor.height())
                                     .arg(monitor.height() * 254 / 960)
                                     .arg(monitor.x())
                                     .arg(monitor.y());
        // A leading "*" asks xrandr to make that monitor the primary one; only monitor0 gets it
        // and the server's output, while the others are bound to "none".
        const QString name = (i == 0 ? QStringLiteral("*") : QString()) + QStringLiteral("monitor%1").arg(i);
        QProcess process;
        process.setProcessEnvironment(environment());
        // Merged channels let the failure message below carry xrandr's error text.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(xrandr, {QStringLiteral("--setmonitor"), name, geometry,
                               i == 0 ? output.captured(1) : QStringLiteral("none")});
        // The loop stops at the first failure, and monitors set before it stay set.
        if (!process.waitForFinished(kStartTimeoutMs) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            return fail(QStringLiteral("xrandr --setmonitor %1 %2 failed: %3")
                            .arg(name, geometry, QString::fromLocal8Bit(process.readAll())));
    }
    return true;
}

bool XServer::startWindowManager(QString* error, const QString& configFile)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why + QLatin1Char('\n') + QString::fromLocal8Bit(m_windowManager.readAllStandardError().right(4000));
        m_windowManager.end();
        return false;
    };
    const QString openbox = windowManagerProgram();
    if (openbox.isEmpty())
        return fail(QStringLiteral("openbox is not installed"));
    if (m_display.isEmpty())
        return fail(QStringLiteral("no X server runs"));
    m_windowManager.setProcessEnvironment(environment());
    QStringList arguments{QStringLiteral("--sm-disable")};
    if (!configFile.isEmpty())
        arguments << QStringLiteral("--config-file") << configFile;
    m_windowManager.start(openbox, arguments);
    if (!m_windowManager.waitForStarted(kStartTimeoutMs))
        return fail(QStringLiteral("openbox did not start: ") + m_windowManager.errorString());
    // A window manager that manages windows names its check window on the
    // root window (EWMH).
    const bool managing = QTest::qWaitFor(
        [&] {
            // Also true once openbox has exited, so the wait ends early instead of running the
            // full timeout; the two checks below tell a dead openbox from one that never began
            // managing. Each poll runs xprop, which itself may block.
            return m_windowManager.state() != QProcess::Running
                || runXTool(environment(), QStringLiteral("xprop"),
                            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                       .contains("window id");
        },
        kStartTimeoutMs);
    // Checked before managing, so an openbox that died is reported as such and not as a timeout.
    if (m_windowManager.state() != QProcess::Running)
        return fail(QStringLiteral("openbox ended at its start"));
    if (!managing)
        return fail(QStringLiteral("openbox did not take over the screen in time"));
    return true;
}

QRect XServer::frameGeometry(const QByteArray& window) const
{
    const QString id = QString::fromLatin1(window);
    const QString info = QString::fromLocal8Bit(
        runXTool(environment(), QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}));
    // A field that is missing gives -1, so output without Width or Height leads to the null
    // rectangle below.
    const auto value = [&info](const char* field) {
        const QRegularExpressionMatch match =
            QRegularExpression(QLatin1String(field) + QStringLiteral(":\\s*(-?\\d+)")).match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    QRect rect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
    if (info.isEmpty() || rect.width() <= 0 || rect.height() <= 0)
        return QRect();
    // left, right, top, bottom
    const QString extents = QString::fromLatin1(
        runXTool(environment(), QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")}));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)")).match(extents);
    // The captures are left, right, top, bottom; extents "1, 1, 24, 4" around a 640x480 window at
    // 100,130 give a rectangle at 99,106 of 642x508. Without extents the window's own rectangle is
    // returned.
    if (match.hasMatch())
        rect.adjust(-match.captured(1).toInt(), -match.captured(3).toInt(), match.captured(2).toInt(),
                    match.captured(4).toInt());
    return rect;
}

void XServer::stop()
{
    // The display is cleared even when the server is no longer running, so later setMonitors and
    // startWindowManager calls fail with "no X server runs".
    m_windowManager.end();
    m_display.clear();
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the server to end first and kills it only after 15 s without an exit.
    m_process.terminate();
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(15000);
    }
}

// base is taken by value, so the caller's environment stays unchanged.
QProcessEnvironment XServer::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return base;
}

XServer::XdoResult XServer::xdotool(const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("xdotool"), arguments);
    XdoResult result;
    // On a timeout the result keeps ok false and an empty out.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.out = process.readAllStandardOutput();
    return result;
}

QList<XServer::Window> XServer::visibleWindows() const
{
    QList<Window> windows;
    // The name pattern "." matches any title of at least one character, so windows without a title
    // are not listed.
    const XdoResult ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                   QStringLiteral(".")});
    for (const QByteArray& line : ids.out.split('\n')) {
        const QByteArray id = line.trimmed();
        if (id.isEmpty())
            continue;
        const QString windowId = QString::fromLatin1(id);
        // One xdotool run does both queries: its first output line is the title, followed by the
        // WIDTH= and HEIGHT= lines of --shell.
        const XdoResult info = xdotool({QStringLiteral("getwindowname"), windowId,
                                        QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId});
        // A window that closed between the search and this query makes xdotool fail, and it is
        // skipped.
        if (!info.ok)
            continue;
        const QList<QByteArray> lines = info.out.split('\n');
        Window window;
        window.id = id;
        window.name = QString::fromUtf8(lines.value(0));
        for (const QByteArray& field : lines) {
            if (field.startsWith("WIDTH="))
                window.size.setWidth(field.mid(6).toInt());
            else if (field.startsWith("HEIGHT="))
                window.size.setHeight(field.mid(7).toInt());
        }
        // A field that did not appear leaves that side of size at its default.
        windows.append(window);
    }
    return windows;
}
