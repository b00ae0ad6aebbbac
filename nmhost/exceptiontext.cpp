/*
 * Turns an exception and its chain of nested causes into one line of text. collect walks the chain
 * outermost first and keeps each non-empty text; a Win32Exception adds its error code and the
 * system's text for it. exceptionText joins the parts with ": ", and withText puts the given words
 * in front.
 */
#include "exceptiontext.h"

#include "win32exception.h"

#include "platform/lasterror.h"

#include <QStringList>

namespace {

void collect(const std::exception& exception, QStringList* parts)
{
    QString text = QString::fromLocal8Bit(exception.what());
    if (const auto* system = dynamic_cast<const Win32Exception*>(&exception)) {
        QString code = QStringLiteral("error %1").arg(system->errorCode());
        const QString reason = platform::systemErrorText(system->errorCode());
        if (!reason.isEmpty())
            code += QStringLiteral(": ") + reason;
        // Example: what() "open failed" with code 5 gives "open failed (error 5: <system text>)";
        // an empty what() gives just the parenthesised part.
        text = text.isEmpty() ? QStringLiteral("(%1)").arg(code) : QStringLiteral("%1 (%2)").arg(text, code);
    }
    if (!text.isEmpty())
        parts->append(text);
    try {
        // Throws the nested cause only when the exception carries one; a cause that is not a
        // std::exception is dropped.
        std::rethrow_if_nested(exception);
    } catch (const std::exception& cause) {
        collect(cause, parts);
    } catch (...) {
    }
}

} // namespace

QString exceptionText(const std::exception& exception)
{
    QStringList parts;
    collect(exception, &parts);
    return parts.join(QStringLiteral(": "));
}

QString withText(const QString& words, const std::exception& exception)
{
    const QString text = exceptionText(exception);
    return text.isEmpty() ? words : words + QLatin1Char(' ') + text;
}
