#include "platform/proxyscript.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include <pacparser.h>

namespace platform {

namespace {

// The script engine keeps its state in globals: one engine per process, used
// under this lock. It stays loaded with the last script it ran, so that a
// session asking again with the same text skips the set-up.
struct ScriptEngine
{
    QMutex mutex;
    bool loaded = false;
    QByteArray script;
    QByteArray messages;
};

ScriptEngine& engine()
{
    static ScriptEngine instance;
    return instance;
}

// Collects the engine's error messages (called with the engine's lock held)
// instead of letting them go to standard error.
int collectEngineMessage(const char* format, va_list arguments)
{
    char buffer[1024];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    if (length > 0) {
        const QByteArray message = QByteArray(buffer).trimmed();
        if (!message.startsWith("DEBUG:") && !message.isEmpty()) {
            QByteArray& messages = engine().messages;
            if (!messages.isEmpty())
                messages.append("; ");
            messages.append(message);
        }
    }
    return length;
}

QString takeEngineMessages()
{
    const QString text = QString::fromLocal8Bit(engine().messages);
    engine().messages.clear();
    return text;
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

    ++m_fetchCount;
    QByteArray fetched;
    if (!fetchScript(url, m_userAgent, m_fetchTimeout, &fetched, errorText))
        return false;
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
    return evaluateProxyScript(script, url, proxies, errorText);
}

bool evaluateProxyScript(const QByteArray& script, const QString& url, QString* proxies, QString* errorText)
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

    ScriptEngine& e = engine();
    QMutexLocker locker(&e.mutex);
    pacparser_set_error_printer(collectEngineMessage);
    e.messages.clear();

    if (!e.loaded || e.script != script) {
        if (e.loaded)
            pacparser_cleanup();
        e.loaded = false;
        e.script.clear();
        if (!pacparser_init()) {
            setError(errorText, QStringLiteral("Could not start the proxy script engine: %1").arg(takeEngineMessages()));
            return false;
        }
        if (!pacparser_parse_pac_string(script.constData())) {
            pacparser_cleanup();
            setError(errorText, QStringLiteral("The proxy script does not run: %1").arg(takeEngineMessages()));
            return false;
        }
        e.loaded = true;
        e.script = script;
    }

    // The engine owns the answer's bytes until it runs again.
    const char* answer = pacparser_find_proxy(urlText.constData(), host.constData());
    if (!answer) {
        setError(errorText, QStringLiteral("FindProxyForURL failed: %1").arg(takeEngineMessages()));
        return false;
    }
    const QString answerText = QString::fromUtf8(answer);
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
    for (const QString& entry : answer.split(entrySeparator)) {
        const QStringList words = entry.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString kind = words.first().toUpper();
        if (kind == QLatin1String("DIRECT") && words.size() == 1)
            continue;
        if ((kind == QLatin1String("SOCKS") || kind == QLatin1String("SOCKS4") || kind == QLatin1String("SOCKS5"))
            && words.size() == 2)
            continue;
        if ((kind == QLatin1String("PROXY") || kind == QLatin1String("HTTP") || kind == QLatin1String("HTTPS"))
            && words.size() == 2) {
            servers.append(words.at(1));
            continue;
        }
        *proxies = QString();
        return false;
    }
    if (!servers.isEmpty())
        *proxies = servers.join(QLatin1Char(';'));
    return true;
}

} // namespace platform
