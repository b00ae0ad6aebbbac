#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "childprocess.h"

// A virtual X server (Xvfb) of the test's own, for child processes that must
// show real windows (driven by xdotool). The server picks a free display
// itself (-displayfd), so that several tests may start servers at once. It
// ends with the object, or with the test process should that die first.
class XServer
{
public:
    XServer() = default;
    ~XServer();

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Xvfb's path; empty when it is not installed.
    static QString program();

    // Starts the server with a screen of that size and waits until it takes
    // connections; on failure tells why.
    bool start(QString* error = nullptr, QSize screen = QSize(1280, 1024));
    void stop();

    // xrandr's path; empty when it is not installed.
    static QString monitorToolProgram();

    // Divides the running server's screen into monitors (RandR monitors,
    // made with xrandr --setmonitor), the first of them the primary one, as
    // a computer with several monitors has them; on failure tells why.
    bool setMonitors(const QList<QRect>& monitors, QString* error = nullptr);

    // The window manager's path (openbox); empty when it is not installed.
    static QString windowManagerProgram();

    // Starts a window manager (openbox, with its defaults, or with the
    // configuration file given) on the running server and waits until it
    // manages windows; on failure tells why. It ends with the server.
    bool startWindowManager(QString* error = nullptr, const QString& configFile = QString());

    // The server's display name, ":<number>"; empty until it has started.
    QString display() const { return m_display; }

    // The environment for a Qt program on this server: DISPLAY set, the
    // xcb platform instead of the tests' offscreen one, and no Wayland
    // display that it might prefer.
    QProcessEnvironment environment(
        QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // What xdotool printed, and whether it ended well (a search that finds
    // nothing does not).
    struct XdoResult
    {
        bool ok = false;
        QByteArray out;
    };

    // Runs xdotool with the arguments against this server; killed when it
    // does not end in time.
    XdoResult xdotool(const QStringList& arguments, int timeoutMs = 60000) const;

    struct Window
    {
        QByteArray id;
        QString name;
        QSize size;
    };

    // The window's place and size on the screen with the frame that a
    // window manager put around it (its _NET_FRAME_EXTENTS), as the X server
    // has them; the window alone where it has no frame. Null when the window
    // cannot be read.
    QRect frameGeometry(const QByteArray& window) const;

    // The windows on the screen now, with their titles and sizes; a window
    // that goes while it is looked at is left out.
    QList<Window> visibleWindows() const;

private:
    ChildProcess m_process; // ends with the test process, too
    ChildProcess m_windowManager;
    QString m_display;
};
