/*
 * Runs the launcher from a thread of its own. startLauncher() starts the thread and blocks on
 * m_changed until run() leaves Starting, and run() owns the QProcess from start to end. The phase,
 * the first byte and how the launcher ended are kept under m_mutex, where the getters read them
 * from other threads. Each change of phase wakes both startLauncher() and the host's waits.
 */
#include "launcherprocess.h"

#include "hostwakeup.h"

#include <QProcess>

#include <chrono>

LauncherProcess::LauncherProcess(const QString& program, const QStringList& arguments, const QString& standardErrorFile,
                                 const QString& standardOutputFile)
    : m_program(program)
    , m_arguments(arguments)
    , m_standardErrorFile(standardErrorFile)
    , m_standardOutputFile(standardOutputFile)
{
}

LauncherProcess::~LauncherProcess()
{
    wait();
}

bool LauncherProcess::startLauncher()
{
    start();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_phase != Phase::Starting; });
    // Ended counts as started, so a launcher that ran and ended before this thread woke still
    // gives true.
    return m_phase != Phase::NotStarted;
}

QString LauncherProcess::errorString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorString;
}

bool LauncherProcess::hasFirstByteOrEnded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstByte || m_phase == Phase::Ended || m_phase == Phase::NotStarted;
}

bool LauncherProcess::hasEnded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phase == Phase::Ended || m_phase == Phase::NotStarted;
}

bool LauncherProcess::crashed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_crashed;
}

int LauncherProcess::exitCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exitCode;
}

void LauncherProcess::setPhase(Phase phase)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phase = phase;
    }
    // Notified only after m_mutex is released: a HostWakeUp wait runs its condition under the
    // wake-up's lock and may take m_mutex, so notifying while holding it could deadlock against
    // that wait.
    m_changed.notify_all();
    HostWakeUp::notify();
}

void LauncherProcess::run()
{
    // Lives until the launcher has ended (or never started), so destroying
    // it never stops a launcher. When the host ends first, no destructor
    // runs and the launcher keeps running.
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(m_arguments);
    process.setStandardErrorFile(m_standardErrorFile.isEmpty() ? QProcess::nullDevice() : m_standardErrorFile,
                                 QIODevice::Truncate);
    if (!m_standardOutputFile.isEmpty()) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(m_standardOutputFile, QIODevice::Truncate);
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stored before the phase changes, so a startLauncher() that sees NotStarted finds the
            // reason already set.
            m_errorString = process.errorString();
        }
        setPhase(Phase::NotStarted);
        return;
    }
    setPhase(Phase::Running);

    if (!m_standardOutputFile.isEmpty()) {
        // Nothing to read: the output goes to the file, and reading a
        // process that has no channel to read gives a warning.
        process.waitForFinished(-1);
        finish(process);
        return;
    }
    for (;;) {
        if (process.waitForReadyRead(-1)) {
            // Each read's bytes are dropped. Only this thread writes m_firstByte, which is why it
            // is read here without the lock, and only the first non-empty read wakes the host.
            if (!process.readAllStandardOutput().isEmpty() && !m_firstByte) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_firstByte = true;
                }
                HostWakeUp::notify();
            }
            continue;
        }
        if (process.state() != QProcess::NotRunning) {
            // Its standard output is closed; nothing more to drain.
            process.waitForFinished(-1);
        }
        break;
    }
    // Whatever output is left after the end is read and dropped before the end is noted.
    process.readAllStandardOutput();
    finish(process);
}

void LauncherProcess::finish(const QProcess& process)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_crashed = process.exitStatus() == QProcess::CrashExit;
        m_exitCode = process.exitCode();
    }
    setPhase(Phase::Ended);
}
