#pragma once

#include <atomic>

class QAuthenticator;
class QNetworkProxy;
class QNetworkReply;
class QObject;

// What the download manager needs from the main window: the two credential
// prompts, which run on the window's thread while the network thread waits
// for them. The main window implements this, returns itself from
// promptContext and registers itself with setInstance as the last step of
// its constructor. The download manager reads the registered prompter once,
// when it is created; without one, requests that ask for credentials fail.
class CredentialsPrompter
{
public:
    virtual ~CredentialsPrompter() = default;

    // The object whose thread runs the prompts; when it is destroyed, the
    // prompts are no longer called.
    virtual QObject* promptContext() = 0;

    // Asks for the server's credentials and fills the authenticator when the
    // user gives them; leaves it untouched when the user cancels.
    virtual void onRequestCredentials(QNetworkReply* reply, QAuthenticator* authenticator) = 0;

    // Asks for the proxy's credentials, likewise.
    virtual void onRequestProxyCredentials(const QNetworkProxy& proxy, QAuthenticator* authenticator) = 0;

    // The prompter registered last, or null.
    static CredentialsPrompter* instance() { return registered.load(); }
    static void setInstance(CredentialsPrompter* prompter) { registered.store(prompter); }

private:
    static inline std::atomic<CredentialsPrompter*> registered{nullptr};
};
