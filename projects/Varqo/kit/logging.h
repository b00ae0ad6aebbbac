#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The kit's logger: each line carries the level, the function that wrote it
// and its source position. Where lines go is chosen by the plug-in's factory
// (FactoryBase::getLoggingMethods); the console method writes to standard
// error, the debugger output of this platform.
namespace FB {
namespace Log {

enum LogLevel { LogLevel_Trace, LogLevel_Debug, LogLevel_Info, LogLevel_Warn, LogLevel_Error };
enum LogMethod { LogMethod_Console = 1 };
using LogMethodList = std::vector<std::pair<LogMethod, std::string>>;
// What a line's message becomes before it is written (e.g. with its
// secrets masked); none leaves it as it is.
using LineFilter = std::string (*)(const std::string& message);

// Set up once when the module is initialised; until then lines are dropped.
void initLogging(const LogMethodList& methods, LogLevel level, LineFilter filter = nullptr);
void stopLogging();
void write(LogLevel level, const char* function, const char* file, int line, const std::string& message);

} // namespace Log
} // namespace FB

#define FBLOG_AT(level, function, message)                                                      \
    do {                                                                                        \
        std::ostringstream fblog_stream_;                                                       \
        fblog_stream_ << message;                                                               \
        ::FB::Log::write(level, function, __FILE__, __LINE__, fblog_stream_.str());             \
    } while (false)
#define FBLOG_INFO(function, message) FBLOG_AT(::FB::Log::LogLevel_Info, function, message)
#define FBLOG_ERROR(function, message) FBLOG_AT(::FB::Log::LogLevel_Error, function, message)
