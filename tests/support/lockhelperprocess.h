#pragma once

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "testenvironment.h"

// Another launcher process on the same lock database: tests/main/standins/lock_helper,
// driven by one command line in and one answer line out (fields separated by
// tabs).
class LockHelperProcess
{
public:
    // `wrapper` runs before the helper (its last argument is the helper).
    explicit LockHelperProcess(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                    const QStringList& wrapper = QStringList())
    {
        static int number = 0;
        m_errorFile = testenv::root() + QStringLiteral("/helper-%1.err").arg(++number);
        m_process.setProcessEnvironment(environment);
        m_process.setStandardErrorFile(m_errorFile);
        if (wrapper.isEmpty())
            m_process.start(path(), QStringList());
        else
            m_process.start(wrapper.first(), wrapper.mid(1) + QStringList(path()));
        m_process.waitForStarted(kDeadlineMs);
    }

    ~LockHelperProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kDeadlineMs)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void send(const QString& line)
    {
        m_process.write((line + QLatin1Char('\n')).toUtf8());
        m_process.waitForBytesWritten(5000);
    }

    // The next answer, or an empty text when none came in time.
    QString reply(int timeoutMs = kDeadlineMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine()) {
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return QString();
            m_process.waitForReadyRead(int(left));
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QString call(const QString& line, int timeoutMs = kDeadlineMs)
    {
        send(line);
        return reply(timeoutMs);
    }

    // Ends the helper the normal way; true when it said goodbye and exited
    // with 0. Otherwise what it did instead is logged.
    bool quit()
    {
        const QString said = call(QStringLiteral("quit"));
        m_process.closeWriteChannel();
        const bool finished = m_process.waitForFinished(kDeadlineMs);
        if (said == QLatin1String("bye") && finished && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0)
            return true;
        qWarning().noquote() << QStringLiteral("lock helper did not quit: answered \"%1\", %2, exit code %3; "
                                               "standard error:\n%4")
                                    .arg(said,
                                         !finished ? QStringLiteral("still running")
                                         : m_process.exitStatus() == QProcess::NormalExit ? QStringLiteral("ended")
                                                                                           : QStringLiteral("crashed"),
                                         QString::number(m_process.exitCode()), errorOutput());
        return false;
    }

    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString errorOutput() const
    {
        QFile file(m_errorFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QProcess& process() { return m_process; }

    static QString path() { return testenv::binDir() + QStringLiteral("/lock_helper"); }

    // How long an answer or the end of the helper is waited for: far more
    // than it takes even on a busy machine.
    static constexpr int kDeadlineMs = 120000;

private:
    QProcess m_process;
    QString m_errorFile;
};
