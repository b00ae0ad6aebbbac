#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Plays the browser side: runs the real sablo2Nm as a child process and
// speaks the framed protocol to it (32-bit little-endian length, UTF-8 JSON).
// Every message the host writes is checked for the host's own "jSeq"
// numbering (0, 1, 2, ... without gaps).
class HostHarness
{
public:
    HostHarness();
    ~HostHarness();

    // Extra environment for the host (and so for the launcher and product).
    void setEnvironmentValue(const QString& name, const QString& value);
    // The host reads its input from this file (a FIFO that the test writes
    // to itself, say) instead of the pipe that the send functions and closeInput() use.
    void setInputFile(const QString& path) { m_inputFile = path; }
    bool start();

    // A frame with `text` as it is (any bytes, any length).
    void sendRaw(const QByteArray& text);
    // A frame with the object as JSON, as it is.
    void send(const QJsonObject& message);
    // The object with "jSeq" set to the next number of this harness.
    void sendNext(QJsonObject message);
    // Only the length field, or a truncated frame.
    void sendBytes(const QByteArray& bytes);
    void closeInput();

    // The next message of any kind; an empty object after the time-out or
    // when the host has ended.
    QJsonObject next(int timeoutMs = 20000);
    // The next message that is not a log line. Every log line read (by any
    // call) is also kept in logs().
    QJsonObject reply(int timeoutMs = 20000);
    const QStringList& logs() const { return m_logs; }
    bool logsContain(const QString& text) const;
    // Reads on until the host has ended; false after the time-out. The
    // messages read meanwhile stay for next(), reply() and rest().
    bool waitForExit(int timeoutMs = 20000);
    // Every whole message still unread that is not a log line.
    QList<QJsonObject> rest();
    // -1 is reported by the system as 255.
    int exitCode() const;
    bool numberingOk() const { return m_numberingOk; }
    int received() const { return m_received; }
    // The length of the largest frame text read so far.
    quint32 largestFrame() const { return m_largestFrame; }
    // Bytes of standard output that were not whole frames at the end.
    qsizetype leftoverBytes() const { return m_buffer.size() - m_bufferPos; }
    QProcess& process() { return m_process; }
    QString standardError();

private:
    // Moves one whole frame from the output into the queue.
    bool parseFrame();
    static bool isLog(const QJsonObject& message);
    void readOutput();

    QProcess m_process;
    QProcessEnvironment m_environment;
    QString m_inputFile;
    QByteArray m_buffer;
    qsizetype m_bufferPos = 0; // start of the first unparsed frame
    QList<QJsonObject> m_queue;
    QStringList m_logs;
    QTemporaryDir m_stderrDir;
    int m_nextJSeq = 0;
    int m_received = 0;
    quint32 m_largestFrame = 0;
    bool m_numberingOk = true;
};

// The frame bytes for a text.
QByteArray frameOf(const QByteArray& text);

// The voluntary context switches of each thread of a process, by thread id:
// a thread counts one each time it goes to sleep, however busy the machine
// is. Empty when the process has ended.
QMap<QString, qint64> voluntarySwitches(qint64 pid);
// How often the threads went to sleep between two counts.
qint64 switchesBetween(const QMap<QString, qint64>& before, const QMap<QString, qint64>& after);
