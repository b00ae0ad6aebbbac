#pragma once

#include <QAuthenticator>
#include <QEventLoop>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

#include "network/credentialsprompter.h"

// Stands in for the main window's credential prompts: lives on the test's
// main thread and answers with the credentials it was given, or cancels when
// it has none. Records what it was asked.
class TestPrompter : public QObject, public CredentialsPrompter
{
public:
    QObject* promptContext() override { return this; }

    void onRequestCredentials(QNetworkReply* reply, QAuthenticator* authenticator) override
    {
        Q_ASSERT(QThread::currentThread() == thread());
        ++serverPrompts;
        // A user who takes a while to type.
        if (delayMs > 0)
            QThread::msleep(delayMs);
        askedHost = reply->url().host();
        askedRealm = authenticator->realm();
        if (!user.isEmpty()) {
            authenticator->setUser(user);
            authenticator->setPassword(password);
        }
    }

    void onRequestProxyCredentials(const QNetworkProxy& proxy, QAuthenticator* authenticator) override
    {
        Q_ASSERT(QThread::currentThread() == thread());
        ++proxyPrompts;
        askedHost = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
        askedRealm = authenticator->realm();
        if (!user.isEmpty()) {
            authenticator->setUser(user);
            authenticator->setPassword(password);
        }
    }

    QString user;
    QString password;
    int delayMs = 0; // before a server prompt answers
    int serverPrompts = 0;
    int proxyPrompts = 0;
    QString askedHost;
    QString askedRealm;
};

// Runs the callable on a worker thread, as the launcher's workers call the
// download manager, while this thread's event loop answers the prompts.
template <typename T>
T onWorkerThread(const std::function<T()>& callable)
{
    T result{};
    std::unique_ptr<QThread> worker(QThread::create([&] { result = callable(); }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    worker->wait();
    return result;
}
