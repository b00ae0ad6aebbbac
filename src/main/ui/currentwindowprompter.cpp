/*
 * Forwards both kinds of credential prompt to whichever main window exists when the prompt runs;
 * with none, nothing is done.
 */
#include "ui/currentwindowprompter.h"

#include "ui/mainwindow.h"

void CurrentWindowPrompter::onRequestCredentials(QNetworkReply* reply, QAuthenticator* authenticator)
{
    if (MainWindow* window = MainWindow::instance())
        window->onRequestCredentials(reply, authenticator);
}

void CurrentWindowPrompter::onRequestProxyCredentials(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    if (MainWindow* window = MainWindow::instance())
        window->onRequestProxyCredentials(proxy, authenticator);
}
