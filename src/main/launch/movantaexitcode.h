#pragma once

#include <QMetaType>

// The launcher's result codes. A successful launch ends the process with the
// product's own exit code; the other codes end it with the code itself.
enum MovantaExitCode {
    Interrupted = -1,       // self-update: its installation was cancelled
    Success = 0,            // the product ran and ended normally
    JavaNotFound = 58,      // never produced; kept to match the host's codes
    ActionNotAvailable = 59, // never produced; kept to match the host's codes
    NoApplication = 60,     // self-update: no newer launcher version
    ApplicationCrashed = 61,
    UnknownError = 62,
    Cancelled = 63,
};

Q_DECLARE_METATYPE(MovantaExitCode)
