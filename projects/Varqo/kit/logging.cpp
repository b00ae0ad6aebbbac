/*
 * Writes the kit's log lines to standard error under one mutex that also guards the logging
 * settings. initLogging sets the minimum level and the line filter, and turns the console on when
 * a console method is listed. stopLogging turns the console off. Until the first initLogging,
 * every line is dropped.
 */
#include "logging.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace FB {
namespace Log {

namespace {

std::mutex logMutex;
bool toConsole = false;
LogLevel minimumLevel = LogLevel_Info;
LineFilter lineFilter = nullptr;

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel_Trace: return "TRACE";
    case LogLevel_Debug: return "DEBUG";
    case LogLevel_Info: return "INFO";
    case LogLevel_Warn: return "WARN";
    case LogLevel_Error: return "ERROR";
    }
    return "?";
}

} // namespace

void initLogging(const LogMethodList& methods, LogLevel level, LineFilter filter)
{
    std::lock_guard<std::mutex> lock(logMutex);
    minimumLevel = level;
    lineFilter = filter;
    for (const auto& method : methods) {
        if (method.first == LogMethod_Console)
            toConsole = true;
    }
}

void stopLogging()
{
    std::lock_guard<std::mutex> lock(logMutex);
    toConsole = false;
}

void write(LogLevel level, const char* function, const char* file, int line, const std::string& message)
{
    std::lock_guard<std::mutex> lock(logMutex);
    if (level < minimumLevel || !toConsole)
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Gives the milliseconds within the current second: 1,234,567 ms since the epoch gives 567,
    // and a value of 7 is printed as "007".
    const int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    // The filter runs under the log mutex, and only on lines that pass the level check.
    const std::string shown = lineFilter ? lineFilter(message) : message;
    std::fprintf(stderr, "%s.%03d [%s] %s %s:%d - %s\n", stamp, millis, levelName(level), function, file, line,
                 shown.c_str());
}

} // namespace Log
} // namespace FB
