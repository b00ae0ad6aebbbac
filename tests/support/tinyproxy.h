#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// A tinyproxy instance of the test's own on 127.0.0.1: its own configuration
// file, a free port, and, when asked, Basic authentication. Stopped when the
// object goes.
class TinyProxy
{
public:
    TinyProxy() = default;
    ~TinyProxy();

    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // The tinyproxy program, or empty when it is not installed.
    static QString program();

    // Makes the proxy hand every request on to the HTTP server at
    // 127.0.0.1:port, as to an upstream proxy, instead of connecting to the
    // request's host: the host names then need not resolve. Call before start.
    void setUpstream(quint16 port) { m_upstreamPort = port; }

    // Starts the proxy with its files in `directory`; with a user name, only
    // clients that give these Basic credentials are served. False, with the
    // reason, when it does not come up.
    bool start(const QString& directory, const QByteArray& user = QByteArray(),
               const QByteArray& password = QByteArray(), QString* error = nullptr);

    quint16 port() const { return m_port; }

    // What the proxy has logged so far (one line per request it served).
    QByteArray log() const;

private:
    QProcess m_process;
    QString m_logPath;
    quint16 m_port = 0;
    quint16 m_upstreamPort = 0;
};
