#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <utility>

// Made from a FileError by the factories that utils/fileerror.h defines.
class FileError;

// A text for the user: the message and what the user can do about it.
class UserMessage
{
public:
    UserMessage() = default;
    UserMessage(QString text, QString advice);

    QString text;
    QString advice;
};

Q_DECLARE_METATYPE(UserMessage)

// Where an error was made: source file, line and the enclosing function.
class SourceLocation
{
public:
    SourceLocation() = default;
    SourceLocation(const char* file, int line, const char* function);

    // "function (file-name:line)", with only the last component of the file path.
    QString toString() const;

    QString file;
    int line = -1;
    QString function;
};

// The location of the statement that uses it.
#define SOURCE_LOCATION SourceLocation(__FILE__, __LINE__, Q_FUNC_INFO)

// The untyped part of every result: success flag, messages, location and the
// error that caused this one. Causes are shared between copies and never
// changed after they have been made.
class ResultBase
{
public:
    // A default result is an error without messages.
    ResultBase() = default;
    ResultBase(const SourceLocation& location, const QString& devMessage, const UserMessage& userMessage);
    ResultBase(const SourceLocation& location, const QString& devMessage, const UserMessage& userMessage,
               const ResultBase& cause);

    ResultBase(const ResultBase&) = default;
    ResultBase(ResultBase&&) noexcept = default;
    ResultBase& operator=(const ResultBase&) = default;
    ResultBase& operator=(ResultBase&&) noexcept = default;
    ~ResultBase() = default;

    bool isError() const { return !ok; }
    bool isOk() const { return ok; }

    UserMessage userMessage() const { return m_userMessage; }
    QString devMessage() const { return m_devMessage; }
    SourceLocation location() const { return m_location; }
    QSharedPointer<const ResultBase> cause() const { return m_cause; }

    // This link's developer message, else its cause's (recursively), else, at
    // the end of the chain, the last link's user text.
    QString effectiveDevMessage() const;

    // The first non-empty text and, separately, the first non-empty advice
    // among the first 100 links of the chain.
    UserMessage effectiveUserMessage() const;

    // The last non-empty user text among the first 100 links of the chain:
    // the most specific reason that the chain gives the user.
    QString innermostUserText() const;

    // The effective user message; when a link further down the chain has a
    // more specific user text (innermostUserText), that text follows on a
    // line of its own.
    UserMessage detailedUserMessage() const;

    // The whole chain, two lines per link (message, then "   at " location),
    // later links prefixed "Caused by: "; cut after 100 links.
    QString trace() const;

    // The chain is cut after this many links when it is walked for messages.
    static constexpr int kMaxChainLinks = 100;

protected:
    void setSuccess() { ok = true; }

    bool ok = false;
    UserMessage m_userMessage;
    QString m_devMessage;
    SourceLocation m_location;
    QSharedPointer<const ResultBase> m_cause;
};

// The factories that every Result<T> shares; Self is the result type made.
template <typename Self>
class ResultFactories : public ResultBase
{
public:
    ResultFactories() = default;
    ResultFactories(const SourceLocation& location, const QString& devMessage, const UserMessage& userMessage)
        : ResultBase(location, devMessage, userMessage)
    {
    }
    ResultFactories(const SourceLocation& location, const QString& devMessage, const UserMessage& userMessage,
                    const ResultBase& cause)
        : ResultBase(location, devMessage, userMessage, cause)
    {
    }

    static Self error(const SourceLocation& location, const QString& devMessage)
    {
        return Self(location, devMessage, UserMessage());
    }
    static Self error(const SourceLocation& location, const QString& devMessage, const UserMessage& userMessage)
    {
        return Self(location, devMessage, userMessage);
    }
    static Self errorCausedBy(const SourceLocation& location, const QString& devMessage, const ResultBase& cause)
    {
        return Self(location, devMessage, UserMessage(), cause);
    }
    static Self errorCausedBy(const SourceLocation& location, const QString& devMessage,
                              const UserMessage& userMessage, const ResultBase& cause)
    {
        return Self(location, devMessage, userMessage, cause);
    }
    // Defined in utils/fileerror.h.
    static Self error(const SourceLocation& location, const FileError& fileError);
    static Self errorWithoutUserMessage(const SourceLocation& location, const FileError& fileError);
};

// A result with a value of type T; T must be copyable and default-constructible.
template <typename T>
class Result : public ResultFactories<Result<T>>
{
    using Base = ResultFactories<Result<T>>;

public:
    using Base::Base;

    static Result success(T value)
    {
        Result result;
        result.setSuccess();
        result.m_value = std::move(value);
        return result;
    }

    const T& value() const { return m_value; }
    T& value() { return m_value; }

private:
    T m_value{};
};

template <>
class Result<void> : public ResultFactories<Result<void>>
{
    using Base = ResultFactories<Result<void>>;

public:
    using Base::Base;

    static Result success()
    {
        Result result;
        result.setSuccess();
        return result;
    }
};

Q_DECLARE_METATYPE(Result<bool>)

// The launcher's one exception: thrown at cancellation points when the
// thread has been asked to stop.
class InterruptedException
{
};

// True when the text is empty after trimming white space.
bool isBlank(const QString& text);

// Registers UserMessage and Result<bool> with Qt's meta-type system so that
// they travel in queued signals and QVariants. Safe to call repeatedly.
void registerResultMetaTypes();
