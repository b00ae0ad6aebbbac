#pragma once

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class Deserializer;
class IoClient;
class IoConnection;
class LauncherProcess;
class Serializer;

// Carries out what the browser side asks of the host: checks for the
// launcher, starts it and connects to the launched product's pipe (or
// reconnects to a product that still runs), starts the launcher detached,
// and relays typed values to the connected product.
class SabloNmTransport : public QObject
{
    Q_OBJECT

public:
    // The launcher's version, reported by checkEnvironment.
    static constexpr const char* kMovantaVersion = "2.0.5.0";

    // How long the host waits for a product: from its ready byte until its
    // pipe can be connected, and from the handshake until its answer.
    static constexpr int kProductAnswerSeconds = 30;

    static SabloNmTransport& instance();

    // Waits until a launch whose product has not yet answered the handshake
    // is answered: by the product, or with "QZ200" once the product has
    // had kProductAnswerSeconds (its pipe is then closed). Ends the host
    // when the browser closes its input meanwhile.
    void waitForPendingLaunch();
    // Without waiting: answers a pending launch whose time is up.
    void checkPendingLaunch();
    // When a launch that still waits for its product's handshake runs out of
    // time (checkPendingLaunch answers it then); forever when none waits.
    QDeadlineTimer pendingLaunchDeadline();

    // Chooses the handler by the member "op"; anything unknown is echoed.
    void onMessage(const QJsonObject& message);
    void onCheckEnvironment(const QJsonObject& message);
    void onLaunch(const QJsonObject& message);
    void onLaunchDetached(const QJsonObject& message);
    // One typed value for the connected product.
    void onValue(const QJsonObject& message);

    void launch(const QStringList& uriList, const QString& reconnectToken, qint32 reconnectTimeout,
                qint32 protocolMin, qint32 protocolMax);
    void launchDetached(const QStringList& uriList, bool quiet, const QStringList& furtherArguments);
    // Starts the launcher and waits for the first byte on its standard
    // output (as long as the launcher runs: the user may be choosing). Null
    // when no launcher is installed; throws std::runtime_error when it
    // cannot be started.
    std::unique_ptr<LauncherProcess> startLauncher(const QStringList& uriList, const QString& token,
                                                   qint32 reconnectTimeout, const QStringList& furtherArguments);

    void replyCheckEnvironment(const QString& code);
    void replyLaunchDetached(const QString& code);

public slots:
    // The reader thread has ended: the host ends with exit code 0.
    void onDeserializerFinished();

private:
    SabloNmTransport();
    ~SabloNmTransport() override;

    // Frees what the previous launch made and no longer needs.
    void releasePreviousLaunch();
    // Replies to a launch that did not connect, after the reply to an
    // earlier launch that is still pending.
    void replyUnconnectedLaunch(const QString& code);
    // One step of a wait: ends the host when the browser has closed its
    // input, and answers a pending launch whose time is up.
    void whileWaiting();
    // Waits until `done` holds or the deadline has passed; whether `done`
    // holds. Sleeps until another thread reports a change (HostWakeUp) or a
    // pending launch runs out of time, and takes each step of whileWaiting
    // meanwhile. `done` must not wait (see HostWakeUp::wait).
    bool waitUntil(const std::function<bool()>& done,
                   QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Closes the connection that values go to and stops its reader.
    void releaseConnection();

    QString m_token;
    std::unique_ptr<IoClient> m_client;
    // The launcher of the latest launch; earlier launchers that still run
    // keep their objects (which drain their output) until they end.
    std::unique_ptr<LauncherProcess> m_launcher;
    std::vector<std::unique_ptr<LauncherProcess>> m_earlierLaunchers;
    // A connection whose launch was refused for its protocol range: left
    // open for the product, but no value goes to it.
    std::unique_ptr<IoConnection> m_unusedConnection;
    std::unique_ptr<IoConnection> m_connection;
    std::unique_ptr<Serializer> m_serializer;
    std::unique_ptr<Deserializer> m_deserializer;
    // When the product of the connected launch must have answered the
    // handshake.
    QDeadlineTimer m_handshakeDeadline;
};

// The launcher's executable named by the user's installation record, else by
// the all-users record; "" when none names an existing file.
QString launcherPath();

// The text of a result code.
QString codeMessage(const QString& code);

// "QM" followed by the launcher's exit code.
QString launcherExitCode(int exitCode);

// Sends the reply to a launch request.
void replyLaunch(const QString& code, qint32 protocolVersion, const QString& token);
