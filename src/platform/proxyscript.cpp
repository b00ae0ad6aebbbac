#include "platform/proxyscript.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pacparser.h>

namespace platform {

namespace {

// What the engine's child process reports: one kind byte, the length of the
// text as four bytes in host order, then the text.
enum EngineOutcome : char {
    Answered = 'A',
    NotStarted = 'I',
    NotParsed = 'P',
    NotFound = 'F',
};
constexpr size_t kEngineHeaderSize = 1 + sizeof(quint32);

// The engine's messages in the child; the child has one thread only.
char childMessages[4096];
size_t childMessagesLength = 0;

// Collects the engine's error messages instead of letting them go to
// standard error.
int collectEngineMessage(const char* format, va_list arguments)
{
    char buffer[1024];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    if (length <= 0)
        return length;
    const char* begin = buffer;
    const char* end = buffer + std::min<size_t>(size_t(length), sizeof buffer - 1);
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1])))
        --end;
    if (begin == end || std::strncmp(begin, "DEBUG:", 6) == 0)
        return length;
    const auto append = [](const char* text, size_t size) {
        size = std::min(size, sizeof childMessages - 1 - childMessagesLength);
        std::memcpy(childMessages + childMessagesLength, text, size);
        childMessagesLength += size;
        childMessages[childMessagesLength] = '\0';
    };
    if (childMessagesLength > 0)
        append("; ", 2);
    append(begin, size_t(end - begin));
    return length;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// The child's whole life. It was forked from a process with many threads, so
// it touches nothing of Qt's and only runs the engine, writes to its pipe and
// exits; glibc keeps malloc, stdio, the resolver's name services and the
// loader usable in such a child. Should it wedge all the same, the parent's
// time limit ends it like a script that never returns.
[[noreturn]] void runEngineChild(int out, pid_t parent, const char* script, const char* url, const char* host)
{
    // Dies with the process that waits for it, even one that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
    // Holds none of the parent's files or sockets open while it runs.
    if (out != 3 && ::dup2(out, 3) == 3)
        out = 3;
    if (out == 3)
        ::close_range(4, ~0U, 0);

    pacparser_set_error_printer(collectEngineMessage);
    char kind = NotFound;
    const char* text = childMessages;
    if (!pacparser_init()) {
        kind = NotStarted;
    } else if (!pacparser_parse_pac_string(script)) {
        kind = NotParsed;
    } else if (const char* answer = pacparser_find_proxy(url, host)) {
        kind = Answered;
        text = answer;
    }
    const quint32 length = quint32(std::strlen(text));
    char header[kEngineHeaderSize];
    header[0] = kind;
    std::memcpy(header + 1, &length, sizeof length);
    const bool written = writeAll(out, header, sizeof header) && writeAll(out, text, length);
    ::_exit(written ? 0 : 1);
}

// Runs the engine in a child process for one URL and waits at most
// `timeLimit` milliseconds for its report. The engine keeps its state in
// globals and cannot be stopped from outside while a script runs, so it never
// runs in this process: a child that runs too long is killed, and every call
// reaps its own child.
bool runEngine(const QByteArray& script, const QByteArray& url, const QByteArray& host, int timeLimit,
               char* kind, QByteArray* text, QString* error)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("Could not start the proxy script engine: %1").arg(qt_error_string(errno));
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        runEngineChild(fds[1], parent, script.constData(), url.constData(), host.constData());
    }
    const int forkError = errno;
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        *error = QStringLiteral("Could not start the proxy script engine: %1").arg(qt_error_string(forkError));
        return false;
    }

    // Read until the report is whole, the child closes its end, or time is up.
    const QDeadlineTimer deadline(timeLimit);
    QByteArray report;
    bool timedOut = false;
    for (;;) {
        if (report.size() >= qsizetype(kEngineHeaderSize)) {
            quint32 length = 0;
            std::memcpy(&length, report.constData() + 1, sizeof length);
            if (report.size() >= qsizetype(kEngineHeaderSize + length))
                break;
        }
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        if (ready < 0)
            break;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        report.append(buffer, got);
    }
    ::close(fds[0]);
    // The child has reported, or never will: it goes either way.
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    if (timedOut) {
        *error = QStringLiteral("The proxy script gave no answer within %1 ms").arg(timeLimit);
        return false;
    }
    quint32 length = 0;
    if (report.size() >= qsizetype(kEngineHeaderSize))
        std::memcpy(&length, report.constData() + 1, sizeof length);
    if (report.size() < qsizetype(kEngineHeaderSize) || report.size() != qsizetype(kEngineHeaderSize + length)) {
        *error = QStringLiteral("The proxy script engine stopped without an answer");
        return false;
    }
    *kind = report.at(0);
    *text = report.mid(kEngineHeaderSize);
    return true;
}

void setError(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

// Fetches on a thread of its own with its own access manager and an explicit
// "no proxy": the caller may be the application's proxy factory, called on a
// network thread inside Qt's proxy lookup, which must neither run that
// thread's event loop nor consult the application's proxy settings again.
bool fetchScript(const QUrl& url, const QString& userAgent, int timeout, QByteArray* script, QString* errorText)
{
    bool ok = false;
    QString error;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
        request.setTransferTimeout(timeout);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (reply->error() != QNetworkReply::NoError) {
            error = QStringLiteral("Could not fetch the proxy script %1: %2").arg(url.toString(), reply->errorString());
        } else if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
            error = QStringLiteral("Could not fetch the proxy script %1: HTTP status %2")
                        .arg(url.toString(), QString::number(status.toInt()));
        } else {
            *script = reply->readAll();
            ok = true;
        }
    }));
    thread->start();
    thread->wait();
    if (!ok)
        setError(errorText, error);
    return ok;
}

} // namespace

ProxyScriptSession::ProxyScriptSession(const QString& userAgent)
    : m_userAgent(userAgent)
{
}

ProxyScriptSession::~ProxyScriptSession() = default;

void ProxyScriptSession::setFetchTimeout(int milliseconds)
{
    QMutexLocker locker(&m_mutex);
    m_fetchTimeout = milliseconds;
}

void ProxyScriptSession::setTimeLimit(int milliseconds)
{
    QMutexLocker locker(&m_mutex);
    m_timeLimit = milliseconds;
}

void ProxyScriptSession::setRetryDelay(int milliseconds)
{
    QMutexLocker locker(&m_mutex);
    m_retryDelay = milliseconds;
}

int ProxyScriptSession::fetchCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_fetchCount;
}

bool ProxyScriptSession::scriptFor(const QString& scriptUrl, QByteArray* script, QString* errorText)
{
    // Held through the fetch, so that callers asking at the same time wait
    // for one fetch instead of starting their own.
    QMutexLocker locker(&m_mutex);
    if (!m_scriptUrl.isNull() && m_scriptUrl == scriptUrl) {
        *script = m_script;
        return true;
    }

    const QUrl url(scriptUrl.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")
                           && scheme != QLatin1String("file"))) {
        setError(errorText, QStringLiteral("Not a usable proxy script URL: %1").arg(scriptUrl));
        return false;
    }

    // Every request of the application asks again; a server that is down
    // would otherwise cost each of them a fetch and its time-out.
    if (m_failedAt.isValid() && m_failedUrl == scriptUrl && !m_failedAt.hasExpired(m_retryDelay)) {
        setError(errorText, m_failedError);
        return false;
    }

    ++m_fetchCount;
    QByteArray fetched;
    QString error;
    if (!fetchScript(url, m_userAgent, m_fetchTimeout, &fetched, &error)) {
        m_failedUrl = scriptUrl;
        m_failedAt.start();
        m_failedError = error;
        setError(errorText, error);
        return false;
    }
    m_failedAt.invalidate();
    m_scriptUrl = scriptUrl;
    m_script = fetched;
    *script = fetched;
    return true;
}

bool ProxyScriptSession::getProxyForUrl(const QString& url, const QString& scriptUrl, QString* proxies,
                                        QString* errorText)
{
    *proxies = QString();
    QByteArray script;
    if (!scriptFor(scriptUrl, &script, errorText))
        return false;
    int timeLimit = 0;
    {
        QMutexLocker locker(&m_mutex);
        timeLimit = m_timeLimit;
    }
    return evaluateProxyScript(script, url, proxies, errorText, timeLimit);
}

bool evaluateProxyScript(const QByteArray& script, const QString& url, QString* proxies, QString* errorText,
                         int timeLimit)
{
    *proxies = QString();
    const QUrl parsed(url);
    const QByteArray host = parsed.host(QUrl::FullyEncoded).toLatin1();
    if (!parsed.isValid() || host.isEmpty()) {
        setError(errorText, QStringLiteral("Not a URL with a host: %1").arg(url));
        return false;
    }
    // The engine pastes the URL into a quoted script expression. It encodes
    // quotes itself, but sizes its buffer for the unencoded text, so quotes
    // are encoded here; a backslash must not escape the closing quote.
    QByteArray urlText = parsed.toEncoded(QUrl::FullyEncoded);
    urlText.replace('\'', "%27").replace('\\', "%5C");

    char kind = NotFound;
    QByteArray text;
    QString error;
    if (!runEngine(script, urlText, host, timeLimit, &kind, &text, &error)) {
        setError(errorText, error);
        return false;
    }
    switch (kind) {
    case Answered:
        break;
    case NotStarted:
        setError(errorText, QStringLiteral("Could not start the proxy script engine: %1").arg(QString::fromLocal8Bit(text)));
        return false;
    case NotParsed:
        setError(errorText, QStringLiteral("The proxy script does not run: %1").arg(QString::fromLocal8Bit(text)));
        return false;
    default:
        setError(errorText, QStringLiteral("FindProxyForURL failed: %1").arg(QString::fromLocal8Bit(text)));
        return false;
    }

    const QString answerText = QString::fromUtf8(text);
    if (!proxyScriptAnswerToWinHttp(answerText, proxies)) {
        setError(errorText, QStringLiteral("Unreadable answer of FindProxyForURL: %1").arg(answerText));
        return false;
    }
    return true;
}

bool proxyScriptAnswerToWinHttp(const QString& answer, QString* proxies)
{
    *proxies = QString();
    static const QRegularExpression entrySeparator(QStringLiteral(";"));
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QStringList servers;
    bool direct = false;
    // Every entry is read, so that an answer with an unknown entry is refused
    // wherever that entry stands; the script's order decides which are used.
    for (const QString& entry : answer.split(entrySeparator)) {
        const QStringList words = entry.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString kind = words.first().toUpper();
        if (kind == QLatin1String("DIRECT") && words.size() == 1) {
            direct = true;
            continue;
        }
        if ((kind == QLatin1String("SOCKS") || kind == QLatin1String("SOCKS4") || kind == QLatin1String("SOCKS5"))
            && words.size() == 2)
            continue;
        if ((kind == QLatin1String("PROXY") || kind == QLatin1String("HTTP") || kind == QLatin1String("HTTPS"))
            && words.size() == 2) {
            if (!direct)
                servers.append(words.at(1));
            continue;
        }
        return false;
    }
    if (!servers.isEmpty())
        *proxies = servers.join(QLatin1Char(';'));
    return true;
}

} // namespace platform
