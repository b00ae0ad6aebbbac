/*
 * Runs the host program as a child process and talks to it through length-prefixed JSON frames on
 * its standard input and output. Output is appended to a buffer, and parseFrame takes whole frames
 * from it into a queue. Log messages are also copied into a separate list. next and reply wait on
 * that queue, rest drains it, and waitForExit reads everything left once the host ends.
 * Environment and input-file settings must be made before start, and the send methods only make
 * sense once it has succeeded.
 */
#include "hostharness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtEndian>

namespace {

QString hostProgram()
{
    // MOVANTA_TEST_BIN_DIR overrides where the host binary is looked for. Otherwise it is taken
    // from the test's own directory.
    QString dir = qEnvironmentVariable("MOVANTA_TEST_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return dir + QStringLiteral("/sablo2Nm");
}

} // namespace

// Each frame is a 4-byte little-endian length followed by the text. For example, "{}" becomes 02
// 00 00 00 '{' '}'.
QByteArray frameOf(const QByteArray& text)
{
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian(static_cast<quint32>(text.size()), frame.data());
    return frame + text;
}

// Maps each thread id under /proc/<pid>/task to its voluntary_ctxt_switches count. Threads whose
// status file cannot be opened are left out of the map.
QMap<QString, qint64> voluntarySwitches(qint64 pid)
{
    QMap<QString, qint64> switches;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        QFile status(tasks + QLatin1Char('/') + thread + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                switches.insert(thread, line.mid(24).trimmed().toLongLong());
        }
    }
    return switches;
}

// Sums the per-thread growth between two snapshots. A thread missing from `before` counts from 0,
// and one missing from `after` is ignored. For example, before {a:5} and after {a:8, b:2} give 5.
qint64 switchesBetween(const QMap<QString, qint64>& before, const QMap<QString, qint64>& after)
{
    qint64 total = 0;
    for (auto thread = after.cbegin(); thread != after.cend(); ++thread)
        total += thread.value() - before.value(thread.key(), 0);
    return total;
}

// Starting from the system environment means setEnvironmentValue adds to it or overrides it rather
// than replacing it.
HostHarness::HostHarness()
    : m_environment(QProcessEnvironment::systemEnvironment())
{
}

HostHarness::~HostHarness()
{
    // Closing standard input first lets the host end on its own. It is killed only if it is still
    // running 5 s later.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

void HostHarness::setEnvironmentValue(const QString& name, const QString& value)
{
    m_environment.insert(name, value);
}

bool HostHarness::start()
{
    // The environment is copied at start, so later setEnvironmentValue calls do not reach a
    // running host.
    m_process.setProcessEnvironment(m_environment);
    m_process.setProgram(hostProgram());
    // A file, so that the host never blocks on a full standard-error pipe.
    m_process.setStandardErrorFile(m_stderrDir.filePath(QStringLiteral("stderr.txt")));
    if (!m_inputFile.isEmpty())
        m_process.setStandardInputFile(m_inputFile);
    m_process.start();
    return m_process.waitForStarted(10000);
}

void HostHarness::sendBytes(const QByteArray& bytes)
{
    m_process.write(bytes);
    // Gives up when the host stops running or one 10 s wait fails, so bytes can remain unsent.
    while (m_process.bytesToWrite() > 0 && m_process.state() == QProcess::Running) {
        if (!m_process.waitForBytesWritten(10000))
            break;
    }
}

void HostHarness::sendRaw(const QByteArray& text)
{
    sendBytes(frameOf(text));
}

void HostHarness::send(const QJsonObject& message)
{
    sendRaw(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void HostHarness::sendNext(QJsonObject message)
{
    message.insert(QStringLiteral("jSeq"), m_nextJSeq++);
    send(message);
}

void HostHarness::closeInput()
{
    m_process.closeWriteChannel();
}

bool HostHarness::parseFrame()
{
    const qsizetype available = m_buffer.size() - m_bufferPos;
    if (available < 4)
        return false;
    const quint32 length = qFromLittleEndian<quint32>(m_buffer.constData() + m_bufferPos);
    // The sum is done in 64 bits so that a length near 2^32 cannot wrap past the check.
    if (static_cast<quint64>(available) < 4 + quint64(length))
        return false;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(m_buffer.constData() + m_bufferPos + 4, length));
    m_bufferPos += 4 + length;
    m_largestFrame = qMax(m_largestFrame, length);
    // Resetting once everything is consumed keeps the buffer from growing between reads.
    if (m_bufferPos == m_buffer.size()) {
        m_buffer.clear();
        m_bufferPos = 0;
    }
    const QJsonObject message = document.object();
    // Numbering is marked bad, and stays bad, when a frame is not an object or its jSeq differs
    // from the count of frames received before it.
    if (!document.isObject() || message.value(QStringLiteral("jSeq")).toInt(-1) != m_received)
        m_numberingOk = false;
    ++m_received;
    // Log messages stay in the queue as well, and reply and rest skip them there.
    if (isLog(message))
        m_logs.append(message.value(QStringLiteral("msg")).toString());
    m_queue.append(message);
    return true;
}

void HostHarness::readOutput()
{
    // The consumed prefix is dropped only here, just before new bytes arrive, so parseFrame can
    // work by offset.
    if (m_bufferPos > 0) {
        m_buffer.remove(0, m_bufferPos);
        m_bufferPos = 0;
    }
    m_buffer += m_process.readAllStandardOutput();
}

bool HostHarness::isLog(const QJsonObject& message)
{
    return message.value(QStringLiteral("op")) == QJsonValue(QStringLiteral("log"));
}

QJsonObject HostHarness::next(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_queue.isEmpty() && !parseFrame()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return QJsonObject();
        // The wait is kept at least 1 ms. A deadline that never expires reports -1, and this turns
        // it into short polls instead of an endless wait.
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        readOutput();
    }
    return m_queue.takeFirst();
}

QJsonObject HostHarness::reply(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The empty object returned on timeout or exit is not a log, so it ends the loop and is
        // returned.
        const QJsonObject message = next(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        if (!isLog(message))
            return message;
    }
}

bool HostHarness::logsContain(const QString& text) const
{
    for (const QString& line : m_logs) {
        if (line.contains(text))
            return true;
    }
    return false;
}

bool HostHarness::waitForExit(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            return false;
        // Output is read in slices of at most 100 ms while waiting, so the host never stalls on a
        // full standard-output pipe while exiting.
        m_process.waitForFinished(static_cast<int>(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
        readOutput();
    }
    readOutput();
    while (parseFrame()) {
    }
    return true;
}

// Does not wait. It parses only what is already buffered, then empties the queue, while the logs
// remain in m_logs.
QList<QJsonObject> HostHarness::rest()
{
    while (parseFrame()) {
    }
    QList<QJsonObject> replies;
    for (const QJsonObject& message : std::as_const(m_queue)) {
        if (!isLog(message))
            replies.append(message);
    }
    m_queue.clear();
    return replies;
}

int HostHarness::exitCode() const
{
    // -1000 marks an abnormal end such as a crash, which has no meaningful exit code.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1000;
}

QString HostHarness::standardError()
{
    QFile file(m_stderrDir.filePath(QStringLiteral("stderr.txt")));
    // When the file cannot be opened, readAll yields nothing and the result is an empty string.
    file.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(file.readAll());
}
