#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "network/credentialsprompter.h"
#include "launch/launchcontroller.h"
#include "launch/movantaexitcode.h"
#include "utils/result.h"

class QAuthenticator;
class QNetworkProxy;
class QNetworkReply;
class ProgressDialog;
class UpdateController;
class WaitingDialog;

namespace Ui {
class MainWindow;
}

// The splash window that carries one launch from the launch controller's
// first signal to the end of the process, or one check for a newer launcher.
// It also asks the user for the credentials that the download service needs.
class MainWindow : public QFrame, public CredentialsPrompter
{
    Q_OBJECT

public:
    MainWindow(bool quiet, bool exitWhenFinished, QWidget* parent);
    // The window of a launch that `startedLaunch` (a controller without a
    // parent, its launch() called) has begun already: the controller's worker
    // prepares the candidates while this window is built. The window takes
    // the controller over; launch() is not called again.
    MainWindow(bool quiet, bool exitWhenFinished, QWidget* parent, LaunchController* startedLaunch);
    ~MainWindow() override;

    // The most recently constructed main window while it exists, else null.
    static MainWindow* instance();

    void launch(const QStringList& uris, const QStringList& args);
    void checkUpdates();

    QObject* promptContext() override { return this; }

protected:
    // Hides the splash when the first dialog shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void onRequestProxyCredentials(const QNetworkProxy& proxy, QAuthenticator* authenticator) override;
    void onRequestCredentials(QNetworkReply* reply, QAuthenticator* authenticator) override;

private slots:
    void onCtrlConfirmationRequired(QList<LaunchController::LaunchInfo> launchInfos);
    void onCtrlLaunched();
    void onCtrlFinished(MovantaExitCode qmExitCode, int appExitCode, QString devMessage, QString userTitle,
                        UserMessage userMessage);
    void onCtrlProgress(bool overall, QString text, int pct);
    void onCtrlChoiceNotKept(UserMessage userMessage);
    void onUpdateCtrlConfirmationRequired(LaunchController::ProductInfo productInfo);
    void onUpdateCtrlFinished(MovantaExitCode qmExitCode, QString devMessage, UserMessage userMessage);

private:
    // The progress dialog's texts for a launch.
    void prepareLaunchProgress();
    // Tells the user, in a note that nothing waits for, that the disk of the
    // data folder is full, when it is.
    void noteFullDisk();
    // Shows the message's text and advice beside the running product, in a
    // note that nothing waits for, and writes them on standard error.
    void note(const UserMessage& message);

    Ui::MainWindow* ui;
    ProgressDialog* progressDialog = nullptr;
    WaitingDialog* waitingDialog = nullptr;
    LaunchController* launchController = nullptr;
    UpdateController* updateController = nullptr;
    bool quiet;
    bool exitWhenFinished;
    bool retryOnce = true;

    // Guarded: a destroyed window is never handed out.
    static QPointer<MainWindow> current;
};
