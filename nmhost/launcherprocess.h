#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <mutex>

// The launcher started for a launch request. A thread of its own owns the
// process: it notes the first byte on the launcher's standard output (the
// product's "ready") and then keeps reading and dropping that output, so a
// product that writes more to it never blocks, while the main thread is busy
// with the browser's messages. The thread ends when the launcher ends. The
// first byte and the launcher's end wake the host's waits (HostWakeUp).
class QProcess;

class LauncherProcess : public QThread
{
    Q_OBJECT

public:
    // `standardErrorFile` receives the launcher's standard error (truncated);
    // empty: the null device. Standard input and output are pipes to the
    // host, unless `standardOutputFile` names a file (or the null device)
    // for the output (truncated): then standard input is the null device and
    // no first byte comes (a detached launch, whose output nobody reads).
    LauncherProcess(const QString& program, const QStringList& arguments, const QString& standardErrorFile,
                    const QString& standardOutputFile = QString());
    // Waits for the thread: destroy the object only once the launcher has
    // ended or could not be started, never while the launcher runs.
    ~LauncherProcess() override;

    // Starts the launcher and waits until it runs. False when it could not be
    // started; errorString() tells why.
    bool startLauncher();
    QString errorString() const;

    // Whether the first byte has come on the launcher's standard output or
    // the launcher has ended (or never started).
    bool hasFirstByteOrEnded() const;
    // Whether the launcher has ended (or never started).
    bool hasEnded() const;

    // Valid once the launcher has ended.
    bool crashed() const;
    int exitCode() const;

protected:
    void run() override;

private:
    enum class Phase { Starting, Running, Ended, NotStarted };

    void setPhase(Phase phase);
    // Notes how the ended launcher ended, and that it has.
    void finish(const QProcess& process);

    const QString m_program;
    const QStringList m_arguments;
    const QString m_standardErrorFile;
    const QString m_standardOutputFile;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Phase m_phase = Phase::Starting;
    bool m_firstByte = false;
    bool m_crashed = false;
    int m_exitCode = 0;
    QString m_errorString;
};
