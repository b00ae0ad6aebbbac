#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>

// Proxy auto-configuration scripts, in place of WinHTTP's auto-proxy service.
//
// A session plays the part of a WinHTTP session handle: it fetches the script
// from its URL directly (never through a proxy, so that it can serve the
// application's own proxy lookup), keeps the fetched text for its lifetime,
// and asks the script's FindProxyForURL which proxies serve a URL. The
// standard helper functions of such scripts (isPlainHostName, dnsDomainIs,
// shExpMatch, isInNet, dnsResolve, myIpAddress, the date and time ranges,
// ...) are available to the script.
namespace platform {

// How long a script may run for one URL (milliseconds): after that its answer
// counts as none, which means a direct connection.
constexpr int kProxyScriptTimeLimit = 5000;

// How long a failed script fetch is remembered (milliseconds): until then the
// session fails at once instead of fetching again.
constexpr int kProxyScriptRetryDelay = 60000;

class ProxyScriptSession
{
public:
    // The user agent goes with every script fetch.
    explicit ProxyScriptSession(const QString& userAgent);
    ~ProxyScriptSession();

    ProxyScriptSession(const ProxyScriptSession&) = delete;
    ProxyScriptSession& operator=(const ProxyScriptSession&) = delete;

    // Does what WinHttpGetProxyForUrl does with a configuration URL: runs the
    // script at `scriptUrl` (fetched on the first call for that URL, then
    // taken from the session) for `url` and its host, and stores the answer
    // in WinHTTP's form in *proxies (see proxyScriptAnswerToWinHttp); a null
    // string means a direct connection. Returns false when the script cannot
    // be fetched, does not run, gives no answer within the time limit or
    // gives an answer that cannot be read; *errorText (optional) then says
    // why and *proxies is null. A failed fetch is remembered for the retry
    // delay: calls for the same URL in that time fail at once, and the first
    // call after it fetches again.
    // Blocks the calling thread while it fetches and runs the script; safe to
    // call from several threads.
    bool getProxyForUrl(const QString& url, const QString& scriptUrl, QString* proxies, QString* errorText = nullptr);

    // How long the script's server may stay silent before the fetch is given
    // up; 30 seconds unless changed.
    void setFetchTimeout(int milliseconds);

    // How long the script may run for one URL; kProxyScriptTimeLimit unless
    // changed.
    void setTimeLimit(int milliseconds);

    // How long a failed fetch is remembered; kProxyScriptRetryDelay unless
    // changed. Applies to a failure remembered already, too.
    void setRetryDelay(int milliseconds);

    // Script fetches made by this session so far (successful or not).
    int fetchCount() const;

private:
    bool scriptFor(const QString& scriptUrl, QByteArray* script, QString* errorText);

    const QString m_userAgent;
    mutable QMutex m_mutex;
    int m_fetchTimeout = 30000;
    int m_timeLimit = kProxyScriptTimeLimit;
    int m_retryDelay = kProxyScriptRetryDelay;
    int m_fetchCount = 0;
    QString m_scriptUrl;
    QByteArray m_script;
    // The last failed fetch: its URL, when it failed and why.
    QString m_failedUrl;
    QElapsedTimer m_failedAt;
    QString m_failedError;
};

// Runs FindProxyForURL of the script text for `url` and gives the answer as
// getProxyForUrl does. Each call runs the script engine in a child process of
// its own, which is killed when it has not answered within `timeLimit`
// milliseconds: a script that never returns costs the caller that long and
// leaves nothing behind. Calls from several threads run side by side.
bool evaluateProxyScript(const QByteArray& script, const QString& url, QString* proxies, QString* errorText = nullptr,
                         int timeLimit = kProxyScriptTimeLimit);

// Turns a FindProxyForURL answer ("PROXY a:1; DIRECT", ...) into WinHTTP's
// form: the "host:port" (or bare "host") of the PROXY, HTTP and HTTPS entries
// in the script's order, joined by ";", up to the first DIRECT entry, which
// ends the list; a null string when no proxy comes before that (a direct
// connection). SOCKS entries, which an HTTP client cannot use, are passed
// over. Returns false for an answer with an entry of no known kind.
bool proxyScriptAnswerToWinHttp(const QString& answer, QString* proxies);

} // namespace platform
