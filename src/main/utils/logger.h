#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <functional>

// The lines that record a run's start and end. They go to the in-memory log
// and the log file only: on standard error they would stand around the
// output of every command line, --version and --help included.
Q_DECLARE_LOGGING_CATEGORY(runRecord)

// The developer's side of what the user is told in words of the user's
// language (an error's trace and English message, what a program that this
// one ran printed): for the log and the log file only, never standard error,
// where the user reads what was said.
Q_DECLARE_LOGGING_CATEGORY(developerDetails)

class ResultBase;

// Logs a failure that the process goes on past: its words for the user (the
// text and the advice, else the developer message alone) as a warning, which
// standard error shows too, and its trace, with the source locations, as a
// developer detail, for the log alone.
void logFailure(const ResultBase& failure);

// The launcher's message handler: every message of the process becomes one
// line in the in-memory log, on standard error (but the run records and the
// developer details) and, when the log folder exists, in the log file. A
// critical or fatal message shows the error dialog and ends the process with
// -1, or goes to the critical handler when one is set.
class Logger
{
    Q_DECLARE_TR_FUNCTIONS(Logger)

public:
    // Prepares the log files when the log folder exists and installs the
    // message handler. Called once, before the application object exists.
    static void init();

    // Decides what a critical or fatal message does once it is logged: the
    // windows show the error dialog (installed by the programs at start-up),
    // runs that never show a window end their own way. Called on the thread
    // that logged the message; it must end the process and never return.
    // Without a handler the process ends at once with -1.
    using CriticalHandler = void (*)(const QString& message);
    static void setCriticalHandler(CriticalHandler handler);

    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // "%1 [%2%3] %4 (%5:%6, %7)\n": time, level letter, process id, message,
    // file, line, function.
    static QString formatLine(QChar letter, const QMessageLogContext& context, const QString& message);

    // The level letter of a message type: D, I, W, C, F, or U for others.
    static QChar levelLetter(QtMsgType type);

    // Every line logged so far, the newest first.
    static QString logText();

    // The log file and the file for started products' standard error; null
    // when logging is off.
    static QFile* logFile;
    static QFile* errFile;

private:
    static QStringList lines;
    static QMutex mutex;
    static std::atomic<CriticalHandler> criticalHandler;
};

// Runs a callable later on the GUI thread: the callable travels in an event
// posted to the application object and runs when the event is destroyed
// after dispatch.
class invokeLater
{
public:
    class Event : public QEvent
    {
    public:
        explicit Event(std::function<void()> callable);
        ~Event() override;

    private:
        std::function<void()> m_callable;
    };

    explicit invokeLater(std::function<void()> callable);
};
