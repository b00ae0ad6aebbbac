#pragma once

#include <QCoreApplication>
#include <QFileDevice>
#include <QString>

#include <cstdint>

#include "utils/result.h"

class QIODevice;

// "(0x%1) %2": the code in lower-case hexadecimal, at least two digits.
QString formatErrorCode(std::uint64_t code, const QString& text);

// The C runtime's text for an errno value, framed by formatErrorCode.
QString errnoText(int errnoValue);

// The system's text for a system error code, framed by formatErrorCode;
// fallback texts for codes out of range or unknown to the system.
QString win32ErrorText(std::uint64_t code);

// The calling thread's last system error code.
std::uint32_t getLastError();

// win32ErrorText of the last system error.
QString lastWin32ErrorText();

// The errno value that corresponds to the last system error.
int lastErrorToErrno();

// A failed file or system operation: a developer text with the kind, the
// file and the system's reason, and a user text naming the file and, where
// the cause is known, the reason.
class FileError
{
    Q_DECLARE_TR_FUNCTIONS(FileError)

public:
    FileError();
    FileError(const QString& fileName, int errnoValue, int kind, const QString& reason, const QString& context,
              const UserMessage& userMessage);

    static FileError fromLastError(const QString& fileName, const QString& context, const UserMessage& userMessage);
    static FileError fromLastError(const QString& fileName, const QString& context, int kind,
                                   const UserMessage& userMessage);
    static FileError fromErrno(const QString& fileName, int errnoValue, const QString& context, int kind,
                               const UserMessage& userMessage);
    static FileError fromFile(const QFileDevice& file, const QString& context, const UserMessage& userMessage);
    static FileError fromDevice(const QIODevice& device, const QString& context, const UserMessage& userMessage);

    bool isOk() const { return ok; }
    UserMessage userMessage() const { return m_userMessage; }
    QString getDevMessage() const { return m_devMessage; }

    // The name of a QFileDevice::FileError kind ("Open Error", ...).
    static QString errorName(int kind);

private:
    bool ok;
    QString m_devMessage;
    UserMessage m_userMessage;
};

template <typename Self>
Self ResultFactories<Self>::error(const SourceLocation& location, const FileError& fileError)
{
    return Self(location, fileError.getDevMessage(), fileError.userMessage());
}

template <typename Self>
Self ResultFactories<Self>::errorWithoutUserMessage(const SourceLocation& location, const FileError& fileError)
{
    return Self(location, fileError.getDevMessage(), UserMessage());
}
