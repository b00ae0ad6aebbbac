#pragma once

#include <QByteArray>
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
    // in WinHTTP's form in *proxies: the "host:port" (or bare "host") of every
    // PROXY, HTTP or HTTPS entry in the script's order, joined by ";". DIRECT
    // entries, and SOCKS entries that an HTTP client cannot use, are left
    // out; an answer with no proxy left means a direct connection and gives a
    // null string. Returns false when the script cannot be fetched or run or
    // its answer cannot be read; *errorText (optional) then says why and
    // *proxies is null. A failed fetch is tried again at the next call.
    // Blocks the calling thread while it fetches and runs the script; safe to
    // call from several threads.
    bool getProxyForUrl(const QString& url, const QString& scriptUrl, QString* proxies, QString* errorText = nullptr);

    // How long the script's server may stay silent before the fetch is given
    // up; 30 seconds unless changed.
    void setFetchTimeout(int milliseconds);

    // Script fetches made by this session so far (successful or not).
    int fetchCount() const;

private:
    bool scriptFor(const QString& scriptUrl, QByteArray* script, QString* errorText);

    const QString m_userAgent;
    mutable QMutex m_mutex;
    int m_fetchTimeout = 30000;
    int m_fetchCount = 0;
    QString m_scriptUrl;
    QByteArray m_script;
};

// Runs FindProxyForURL of the script text for `url` and gives the answer as
// getProxyForUrl does. The script engine is one per process; calls are
// serialised.
bool evaluateProxyScript(const QByteArray& script, const QString& url, QString* proxies, QString* errorText = nullptr);

// Turns a FindProxyForURL answer ("PROXY a:1; DIRECT", ...) into WinHTTP's
// form as described at getProxyForUrl. Returns false for an answer with an
// entry of no known kind.
bool proxyScriptAnswerToWinHttp(const QString& answer, QString* proxies);

} // namespace platform
