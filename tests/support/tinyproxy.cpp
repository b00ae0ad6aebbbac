/*
 * Runs a private tinyproxy on loopback for network tests. start() looks for the program, picks a
 * port, writes a configuration and a log path named after that port into the given folder,
 * launches the program and waits until the port accepts connections. If a try fails, it picks a
 * new port and starts again. The upstream port has to be set before start(). The destructor stops
 * the process, and log() reads whatever the running proxy has written so far.
 */
#include "tinyproxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

// A port that was free a moment ago; tinyproxy cannot be asked for one.
quint16 freePort()
{
    // Port 0 lets the system pick one. The probe closes on return, so the port is free again but
    // not reserved.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Waits up to 200 ms per check. The socket is closed when it goes out of scope.
    return socket.waitForConnected(200);
}

} // namespace

TinyProxy::~TinyProxy()
{
    // Asks politely first, and kills only if the process is still alive after 5 s.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString TinyProxy::program()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    // Searches these folders when PATH has no match, since they may be missing from a user's PATH.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"), {QStringLiteral("/usr/sbin"),
                                                                            QStringLiteral("/usr/bin")});
    return found;
}

bool TinyProxy::start(const QString& directory, const QByteArray& user, const QByteArray& password, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QString executable = program();
    if (executable.isEmpty())
        return fail(QStringLiteral("tinyproxy is not installed"));

    // A port taken by someone else between probing and binding: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each try writes its own files. For example, port 41234 gives tinyproxy-41234.conf and
        // tinyproxy-41234.log.
        m_port = freePort();
        m_logPath = directory + QStringLiteral("/tinyproxy-%1.log").arg(m_port);
        const QString configPath = directory + QStringLiteral("/tinyproxy-%1.conf").arg(m_port);
        QByteArray config = "Port " + QByteArray::number(m_port) + "\n"
                            "Listen 127.0.0.1\n"
                            "Timeout 30\n"
                            "MaxClients 50\n"
                            "LogLevel Connect\n"
                            "LogFile \"" + QFile::encodeName(m_logPath) + "\"\n"
                            "Allow 127.0.0.1\n";
        // Authentication is set only for a non-empty user; the password may be empty.
        if (!user.isEmpty())
            config += "BasicAuth " + user + ' ' + password + "\n";
        if (m_upstreamPort)
            config += "Upstream http 127.0.0.1:" + QByteArray::number(m_upstreamPort) + "\n";
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config) != config.size())
            return fail(QStringLiteral("cannot write ") + configPath);
        file.close();

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(executable, {QStringLiteral("-d"), QStringLiteral("-c"), configPath});
        // A program that cannot be launched ends start() at once, with no further tries.
        if (!m_process.waitForStarted(5000))
            return fail(QStringLiteral("tinyproxy does not start: ") + m_process.errorString());

        // Polls every 20 ms for up to 5 s, and stops early if the process exits, for example when
        // it lost the port.
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (accepts(m_port))
                return true;
            QThread::msleep(20);
        }
        // Ends the process so that the next try can start m_process again.
        if (m_process.state() == QProcess::Running) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        // Overwritten on each try, so after five failures it holds the last try's output.
        if (error)
            *error = QStringLiteral("tinyproxy did not come up: ") + QString::fromLocal8Bit(m_process.readAll());
    }
    return false;
}

QByteArray TinyProxy::log() const
{
    // Before start() the path is empty, so opening fails and the result is empty.
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
