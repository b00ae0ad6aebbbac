/*
 * Turns operating-system error codes and Qt file errors into FileError values that carry two
 * texts. The developer message names the error kind, the file and the system's reason. The user
 * message is a per-kind sentence, or the caller's, with a short reason appended for some errno
 * values. The factory functions differ only in where the code and the reason come from: the
 * thread's last error, an explicit errno, or a QFileDevice's own error.
 */
#include "utils/fileerror.h"

#include <QDir>

#include "platform/lasterror.h"

QString formatErrorCode(std::uint64_t code, const QString& text)
{
    // The code is written as lowercase hex padded to at least two digits: 5 gives "(0x05) text"
    // and 0x1f3 gives "(0x1f3) text".
    return QStringLiteral("(0x%1) %2").arg(QString::number(code, 16).rightJustified(2, QLatin1Char('0')), text);
}

QString errnoText(int errnoValue)
{
    char buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    // A negative errnoValue wraps in the cast, so -1 is shown as 0xffffffff.
    return formatErrorCode(static_cast<std::uint32_t>(errnoValue), QString::fromLocal8Bit(text));
}

QString win32ErrorText(std::uint64_t code)
{
    const QString hex = QString::number(code, 16).rightJustified(2, QLatin1Char('0'));
    // Codes wider than 32 bits are reported as invalid without asking the system.
    if (code > 0xFFFFFFFFull)
        return formatErrorCode(code, QStringLiteral("Invalid error code 0x%1").arg(hex));
    const QString text = platform::systemErrorText(code);
    // When the system has no text for the code, the "Unknown error code" form is used.
    if (text.isEmpty())
        return formatErrorCode(code, QStringLiteral("Unknown error code 0x%1").arg(hex));
    return formatErrorCode(code, text);
}

std::uint32_t getLastError()
{
    return platform::lastError();
}

QString lastWin32ErrorText()
{
    return win32ErrorText(getLastError());
}

int lastErrorToErrno()
{
    return platform::systemErrorToErrno(getLastError());
}

namespace {

QString userTextForKind(int kind)
{
    switch (kind) {
    case QFileDevice::ReadError:
        return FileError::tr("Čítanie zo súboru \"%1\" zlyhalo.");
    case QFileDevice::WriteError:
        return FileError::tr("Zápis do súboru \"%1\" zlyhal.");
    case QFileDevice::OpenError:
        return FileError::tr("Nepodarilo sa otvoriť súbor \"%1\".");
    case QFileDevice::RemoveError:
        return FileError::tr("Nepodarilo sa odstrániť súbor \"%1\".");
    case QFileDevice::RenameError:
        return FileError::tr("Nepodarilo sa premenovať súbor \"%1\".");
    case QFileDevice::CopyError:
        return FileError::tr("Nepodarilo sa skopírovať súbor \"%1\".");
    default:
        return FileError::tr("Práca so súborom \"%1\" zlyhala.");
    }
}

QString reasonForErrno(int errnoValue)
{
    // Each reason text starts with a space so that it can follow the user sentence directly; errno
    // values not listed give an empty text and add nothing.
    switch (errnoValue) {
    case 1:
    case 13:
        return FileError::tr(" Dôvod: Prístup odmietnutý.");
    case 2:
        return FileError::tr(" Dôvod: Súbor alebo adresár nebol nájdený.");
    case 17:
        return FileError::tr(" Dôvod: Súbor alebo adresár už existuje.");
    case 22:
        return FileError::tr(" Dôvod: Neplatný názov súboru alebo adresára.");
    case 28:
        return FileError::tr(" Dôvod: Nedostatok voľného miesta.");
    case 30:
        return FileError::tr(" Dôvod: Súbor je len na čítanie.");
    case platform::kErrnoFileInUse:
        return FileError::tr(" Dôvod: Súbor je používaný iným procesom.");
    default:
        return QString();
    }
}

} // namespace

FileError::FileError()
    : ok(true)
{
}

FileError::FileError(const QString& fileName, int errnoValue, int kind, const QString& reason, const QString& context,
                     const UserMessage& userMessage)
    : ok(false)
{
    const QString nativeName = QDir::toNativeSeparators(fileName);
    const QString trimmedContext = context.trimmed();
    // A blank context adds no prefix. Otherwise the trimmed context and ": " lead the message, as
    // in "Saving: Write Error occurred on file "C:\x.db". Reason: ...".
    if (!trimmedContext.isEmpty())
        m_devMessage = trimmedContext + QStringLiteral(": ");
    // One multi-argument arg(): place markers inside the file name or the
    // reason stay as they are.
    m_devMessage += QStringLiteral("%1 occurred on file \"%2\". Reason: %3").arg(errorName(kind), nativeName, reason);

    // A caller's non-blank user text replaces the per-kind default, but the errno reason is
    // appended to either one.
    if (isBlank(userMessage.text))
        m_userMessage = UserMessage(userTextForKind(kind).arg(nativeName), QString());
    else
        m_userMessage = userMessage;
    m_userMessage.text += reasonForErrno(errnoValue);
}

FileError FileError::fromLastError(const QString& fileName, const QString& context, const UserMessage& userMessage)
{
    // Without a kind, the error is named Unspecified Error.
    return fromLastError(fileName, context, QFileDevice::UnspecifiedError, userMessage);
}

FileError FileError::fromLastError(const QString& fileName, const QString& context, int kind,
                                   const UserMessage& userMessage)
{
    // Read both before anything else can change the thread's last error.
    const int errnoValue = lastErrorToErrno();
    const QString reason = lastWin32ErrorText();
    return FileError(fileName, errnoValue, kind, reason, context, userMessage);
}

FileError FileError::fromErrno(const QString& fileName, int errnoValue, const QString& context, int kind,
                               const UserMessage& userMessage)
{
    return FileError(fileName, errnoValue, kind, errnoText(errnoValue), context, userMessage);
}

FileError FileError::fromFile(const QFileDevice& file, const QString& context, const UserMessage& userMessage)
{
    const int errnoValue = lastErrorToErrno();
    // The kind and the reason come from the file itself, while the errno still comes from the
    // thread's last error, so the user's reason reflects the last system call.
    return FileError(file.fileName(), errnoValue, file.error(), file.errorString(), context, userMessage);
}

FileError FileError::fromDevice(const QIODevice& device, const QString& context, const UserMessage& userMessage)
{
    // QFileDevice subclasses go through fromFile; any other device has no file name and is
    // reported as "Unknown file".
    if (const auto* file = qobject_cast<const QFileDevice*>(&device))
        return fromFile(*file, context, userMessage);
    const int errnoValue = lastErrorToErrno();
    return FileError(QStringLiteral("Unknown file"), errnoValue, QFileDevice::UnspecifiedError, device.errorString(),
                     context, userMessage);
}

QString FileError::errorName(int kind)
{
    switch (kind) {
    case 0: return QStringLiteral("No Error");
    case 1: return QStringLiteral("Read Error");
    case 2: return QStringLiteral("Write Error");
    case 3: return QStringLiteral("Fatal Error");
    case 4: return QStringLiteral("Resource Error");
    case 5: return QStringLiteral("Open Error");
    case 6: return QStringLiteral("Abort Error");
    case 7: return QStringLiteral("TimeOut Error");
    case 8: return QStringLiteral("Unspecified Error");
    case 9: return QStringLiteral("Remove Error");
    case 10: return QStringLiteral("Rename Error");
    case 11: return QStringLiteral("Position Error");
    case 12: return QStringLiteral("Resize Error");
    case 13: return QStringLiteral("Permissions Error");
    case 14: return QStringLiteral("Copy Error");
    default: return QStringLiteral("Unknown Error");
    }
}
