#pragma once

#include <QString>
#include <QtGlobal>

class QMessageLogContext;

// The host's logger: every line goes to standard error, to the browser side
// as a "log" message (once the message loop runs) and, when the shared log
// folder exists, to the host's own "-nm.txt" file. A critical or fatal line
// ends the process with exit code -1.

// Makes the user's data folder when `makeDataFolder` is set and it is
// missing, decides the log file and installs logMessageHandler. Called first
// in main.
void installLogger(bool makeDataFolder);

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// "<time> [<level>] <message> (<file>:<line>, <function>)\n"
QString formatLogLine(const QString& level, const QMessageLogContext& context, const QString& message);

// The host's log file, or "" when file logging is off.
QString logFilePath();

// Logs a critical line, which ends the host. Where no host logger is
// installed (the library used on its own) the line cannot end the process,
// so the caller's work is stopped by throwing std::runtime_error instead.
[[noreturn]] void logCritical(const QString& message);
