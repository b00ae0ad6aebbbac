#pragma once

#include <QObject>

#include "network/credentialsprompter.h"

class QAuthenticator;
class QNetworkProxy;
class QNetworkReply;

// Stands for the main window while it is still being built: registered
// before a launch begins next to the window's construction, so that the
// download service made by that launch binds to it. It lives on the GUI
// thread, where its prompts run once the event loop runs (the window exists
// by then), and hands them to the current main window; without one the
// authenticator stays untouched and the request fails.
class CurrentWindowPrompter : public QObject, public CredentialsPrompter
{
    Q_OBJECT

public:
    using QObject::QObject;

    QObject* promptContext() override { return this; }
    void onRequestCredentials(QNetworkReply* reply, QAuthenticator* authenticator) override;
    void onRequestProxyCredentials(const QNetworkProxy& proxy, QAuthenticator* authenticator) override;
};
