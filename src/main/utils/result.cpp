/*
 * Implements chained error results: each link holds a location, a developer message and a user
 * message, and points to a shared copy of its cause. The message methods walk that chain from the
 * outermost link inward, capped at kMaxChainLinks except for the developer message walk. They
 * combine what they find into texts for the log and for the user.
 */
#include "utils/result.h"

#include <QFileInfo>

UserMessage::UserMessage(QString text, QString advice)
    : text(std::move(text))
    , advice(std::move(advice))
{
}

SourceLocation::SourceLocation(const char* file, int line, const char* function)
    : file(QString::fromUtf8(file))
    , line(line)
    , function(QString::fromUtf8(function))
{
}

QString SourceLocation::toString() const
{
    return function + QStringLiteral(" (") + QFileInfo(file).fileName() + QLatin1Char(':') + QString::number(line)
        + QLatin1Char(')');
}

ResultBase::ResultBase(const SourceLocation& location, const QString& devMessage, const UserMessage& userMessage)
    : m_userMessage(userMessage)
    , m_devMessage(devMessage)
    , m_location(location)
{
}

ResultBase::ResultBase(const SourceLocation& location, const QString& devMessage, const UserMessage& userMessage,
                       const ResultBase& cause)
    : ResultBase(location, devMessage, userMessage)
{
    // Only the untyped part of the cause is kept; its value is dropped.
    m_cause = QSharedPointer<const ResultBase>(new ResultBase(cause));
}

QString ResultBase::effectiveDevMessage() const
{
    // Walked iteratively: chains are finite but may be long.
    const ResultBase* link = this;
    while (link->m_devMessage.isEmpty()) {
        if (!link->m_cause)
            return link->m_userMessage.text;
        link = link->m_cause.data();
    }
    return link->m_devMessage;
}

UserMessage ResultBase::effectiveUserMessage() const
{
    UserMessage result;
    int count = 0;
    // Text and advice are searched separately, so they may come from different links: an outer
    // link with text A and no advice over one with text B and advice C gives A with advice C.
    for (const ResultBase* link = this; link && count < kMaxChainLinks; link = link->m_cause.data(), ++count) {
        if (!link->m_userMessage.text.isEmpty()) {
            result.text = link->m_userMessage.text;
            break;
        }
    }
    count = 0;
    for (const ResultBase* link = this; link && count < kMaxChainLinks; link = link->m_cause.data(), ++count) {
        if (!link->m_userMessage.advice.isEmpty()) {
            result.advice = link->m_userMessage.advice;
            break;
        }
    }
    return result;
}

QString ResultBase::innermostUserText() const
{
    QString text;
    int count = 0;
    // The loop does not stop at a match, so the last non-empty text wins; for the chain above it
    // is B.
    for (const ResultBase* link = this; link && count < kMaxChainLinks; link = link->m_cause.data(), ++count) {
        if (!link->m_userMessage.text.isEmpty())
            text = link->m_userMessage.text;
    }
    return text;
}

UserMessage ResultBase::detailedUserMessage() const
{
    UserMessage message = effectiveUserMessage();
    const QString reason = innermostUserText();
    // A blank or repeated reason adds nothing; for the chain above the result is "A\nB" with
    // advice C.
    if (!isBlank(reason) && reason != message.text)
        message.text += QLatin1Char('\n') + reason;
    return message;
}

QString ResultBase::trace() const
{
    QString text;
    int count = 0;
    for (const ResultBase* link = this; link; link = link->m_cause.data()) {
        if (count > 0)
            text += QStringLiteral("Caused by: ");
        // Each link shows its effective message, so a link without a developer message repeats the
        // first one found below it.
        text += link->effectiveDevMessage();
        text += QStringLiteral("\n   at ");
        text += link->m_location.toString();
        text += QLatin1Char('\n');
        ++count;
        if (count == kMaxChainLinks) {
            if (link->m_cause)
                text += QStringLiteral("Caused by: <truncated>\n");
            break;
        }
    }
    return text;
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

void registerResultMetaTypes()
{
    qRegisterMetaType<UserMessage>("UserMessage");
    qRegisterMetaType<Result<bool>>("Result<bool>");
}
