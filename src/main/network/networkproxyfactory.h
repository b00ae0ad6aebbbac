#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QStringList>

#include <memory>

#include "network/networkmanager.h"

namespace platform {
class ProxyScriptSession;
}

// Turns one set of network settings into the proxies for each request: none,
// one manual HTTP proxy with a bypass list, the system's proxies, or the
// answer of a proxy auto-configuration script. Every proxy it returns carries
// the stored user name and password. Installed as the application's proxy
// factory; a change of settings means a new factory.
class NetworkProxyFactory : public QNetworkProxyFactory
{
public:
    explicit NetworkProxyFactory(NetworkManager::NetworkSettings settings);
    ~NetworkProxyFactory() override;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query = QNetworkProxyQuery()) override;

private:
    void initPacSession();
    QList<QNetworkProxy> queryPacProxy(const QNetworkProxyQuery& query);

    // Open only in PAC mode with a script URL; keeps the fetched script.
    std::unique_ptr<platform::ProxyScriptSession> pacSession;
    QList<QNetworkProxy> proxies;
    QList<QNetworkProxy> noProxies;
    NetworkManager::NetworkSettings settings;
    QStringList bypass;
};
