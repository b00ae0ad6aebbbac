/*
 * Turns NetworkManager's settings into the proxy list Qt asks for on each request. The constructor
 * fixes the lists for DIRECT and MANUAL and opens a proxy-script session for PAC when a script
 * address is set. queryProxy then answers by type: nothing for DIRECT, the manual proxy unless the
 * host is bypassed, the script's answer for each URL under PAC, and the system's proxies carrying
 * the saved credentials otherwise.
 */
#include "network/networkproxyfactory.h"

#include <QRegularExpression>

#include "platform/proxyscript.h"
#include "utils/result.h"

namespace {

// White space or a semicolon: the separators of bypass lists and of proxy
// lists from auto-configuration scripts.
const QRegularExpression& listSeparator()
{
    static const QRegularExpression separator(QStringLiteral("[\\s;]"));
    return separator;
}

} // namespace

NetworkProxyFactory::NetworkProxyFactory(NetworkManager::NetworkSettings settings)
    : noProxies{QNetworkProxy(QNetworkProxy::NoProxy)}
    , settings(std::move(settings))
{
    switch (this->settings.type) {
    case NetworkManager::DIRECT:
        proxies = noProxies;
        break;
    case NetworkManager::MANUAL:
        proxies = {QNetworkProxy(QNetworkProxy::HttpProxy, this->settings.server, this->settings.port,
                                 this->settings.username, this->settings.password)};
        // Runs of separators leave empty pieces, which are dropped: "a.example; b.example  c"
        // gives three host names.
        bypass = this->settings.bypass.split(listSeparator(), Qt::SkipEmptyParts);
        break;
    case NetworkManager::PAC:
        proxies = noProxies;
        initPacSession();
        break;
    default:
        break;
    }
}

NetworkProxyFactory::~NetworkProxyFactory() = default;

void NetworkProxyFactory::initPacSession()
{
    // Without a script address no session exists, and queryPacProxy answers no proxy for every
    // request.
    if (isBlank(settings.pacUrl))
        return;
    pacSession = std::make_unique<platform::ProxyScriptSession>(QStringLiteral("Movanta 2"));
}

QList<QNetworkProxy> NetworkProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    switch (settings.type) {
    case NetworkManager::DIRECT:
        return noProxies;
    case NetworkManager::MANUAL:
        return bypass.contains(query.peerHostName()) ? noProxies : proxies;
    case NetworkManager::PAC:
        return queryPacProxy(query);
    default: {
        // AUTO and any other value: the system's proxies, each given the saved username and
        // password in place of its own.
        QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(query);
        for (QNetworkProxy& proxy : system) {
            proxy.setUser(settings.username);
            proxy.setPassword(settings.password);
        }
        return system;
    }
    }
}

QList<QNetworkProxy> NetworkProxyFactory::queryPacProxy(const QNetworkProxyQuery& query)
{
    if (!pacSession)
        return noProxies;

    QString proxyText;
    // A failed lookup and a null answer both mean a direct connection.
    if (!pacSession->getProxyForUrl(query.url().toString(), settings.pacUrl, &proxyText))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    if (proxyText.isNull())
        return noProxies;

    // "p1:8080; p2:3128" becomes two HTTP proxies in that order; a part without a port or with a
    // non-numeric one gets port 0 from toUShort.
    const QStringList parts = proxyText.split(listSeparator(), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return noProxies;

    QList<QNetworkProxy> result;
    for (const QString& part : parts) {
        const QStringList hostAndPort = part.split(QLatin1Char(':'));
        const quint16 port = hostAndPort.size() > 1 ? hostAndPort.at(1).toUShort() : 0;
        result.append(QNetworkProxy(QNetworkProxy::HttpProxy, hostAndPort.first(), port, settings.username,
                                    settings.password));
    }
    return result;
}
