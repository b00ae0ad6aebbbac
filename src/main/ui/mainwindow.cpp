#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QAuthenticator>
#include <QDebug>
#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

#include "ui/errordialog.h"
#include "ui/infodialog.h"
#include "network/networkmanager.h"
#include "ui/credentialsdialog.h"
#include "ui/launchconfirmationdialog.h"
#include "ui/progressdialog.h"
#include "ui/updateconfirmationdialog.h"
#include "ui/waitingdialog.h"
#include "ui/uisupport.h"
#include "store/installationfilemanager.h"
#include "update/updatecontroller.h"
#include "utils/datafolder.h"
#include "utils/diskspace.h"
#include "utils/utils.h"

namespace {

// A quiet update check that failed is tried once more after this long.
constexpr int kRetryDelaySeconds = 600;

} // namespace

QPointer<MainWindow> MainWindow::current;

MainWindow::MainWindow(bool quiet, bool exitWhenFinished, QWidget* parent)
    : MainWindow(quiet, exitWhenFinished, parent, nullptr)
{
}

MainWindow::MainWindow(bool quiet, bool exitWhenFinished, QWidget* parent, LaunchController* startedLaunch)
    : QFrame(parent)
    , ui(new Ui::MainWindow)
    , quiet(quiet)
    , exitWhenFinished(exitWhenFinished)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    // Opens in the middle of the screen, as every window does.
    fitToScreen(this);

    // The started controller's signals are queued: none reaches the slots
    // below before this thread's event loop runs, after they are connected.
    if (startedLaunch) {
        launchController = startedLaunch;
        launchController->setParent(this);
    } else {
        launchController = new LaunchController(this);
    }
    progressDialog = new ProgressDialog(this);
    waitingDialog = new WaitingDialog(this);
    if (startedLaunch)
        prepareLaunchProgress();

    connect(progressDialog, &QDialog::rejected, launchController, &LaunchController::interrupt);
    connect(launchController, &LaunchController::confirmationRequired, this,
            &MainWindow::onCtrlConfirmationRequired);
    connect(launchController, &LaunchController::launched, this, &MainWindow::onCtrlLaunched);
    connect(launchController, &LaunchController::finished, this, &MainWindow::onCtrlFinished);
    connect(launchController, &LaunchController::choiceNotKept, this, &MainWindow::onCtrlChoiceNotKept);
    // The controller's percentage arrives as a double; the dialog takes it
    // truncated towards zero.
    connect(launchController, &LaunchController::progress, this,
            [this](bool overall, QString text, double pct) { onCtrlProgress(overall, text, static_cast<int>(pct)); });

    show();
    // The splash goes as soon as the first dialog of the launch shows (the
    // choice, a credentials prompt, the progress or a message).
    qApp->installEventFilter(this);
    current = this;
    // Last: the download service may read the prompter as soon as it is set.
    CredentialsPrompter::setInstance(this);
}

MainWindow::~MainWindow()
{
    // The download service must never reach a window that is gone.
    if (CredentialsPrompter::instance() == this)
        CredentialsPrompter::setInstance(nullptr);
    delete ui;
    delete launchController;
    delete updateController;
}

MainWindow* MainWindow::instance()
{
    return current.data();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && !event->spontaneous() && qobject_cast<QDialog*>(watched)
        && static_cast<QWidget*>(watched)->isWindow()) {
        // Hidden before the dialog is mapped: the two never show together.
        qApp->removeEventFilter(this);
        hide();
    }
    return QFrame::eventFilter(watched, event);
}

void MainWindow::launch(const QStringList& uris, const QStringList& args)
{
    prepareLaunchProgress();
    launchController->launch(uris, args);
}

void MainWindow::prepareLaunchProgress()
{
    progressDialog->setTitle(tr("Spustenie aplikácie"));
    progressDialog->setCancelQuestion(QString());
}

void MainWindow::checkUpdates()
{
    hide();
    updateController = new UpdateController(this);
    progressDialog->setTitle(tr("Aktualizácia aplikácie"));
    progressDialog->setCancelQuestion(tr("Chcete naozaj prerušiť aktualizáciu produktu Movanta 2?"));

    connect(progressDialog, &QDialog::rejected, updateController, &UpdateController::interrupt);
    connect(updateController, &UpdateController::confirmationRequired, this,
            &MainWindow::onUpdateCtrlConfirmationRequired);
    connect(updateController, &UpdateController::finished, this, &MainWindow::onUpdateCtrlFinished);
    connect(updateController, &UpdateController::progress, this,
            [this](bool overall, QString text, double pct) { onCtrlProgress(overall, text, static_cast<int>(pct)); });

    updateController->launch();
    if (!quiet)
        waitingDialog->exec();
}

void MainWindow::onRequestProxyCredentials(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    NetworkManager::NetworkSettings settings = NetworkManager::instance()->getSettings();
    CredentialsDialog dialog(proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port()),
                             authenticator->realm(), true, settings.username, window());
    if (dialog.exec() != QDialog::Accepted)
        return;
    authenticator->setUser(dialog.username());
    authenticator->setPassword(dialog.password());
    if (dialog.username() != settings.username || dialog.password() != settings.password) {
        settings.username = dialog.username();
        settings.password = dialog.password();
        NetworkManager::instance()->saveSettings(settings);
        NetworkManager::instance()->applySettings(settings);
    }
}

void MainWindow::onRequestCredentials(QNetworkReply* reply, QAuthenticator* authenticator)
{
    // Handed to the network layer only; a server's credentials are never stored.
    CredentialsDialog dialog(reply->url().host(QUrl::FullyDecoded), authenticator->realm(), false, QString(),
                             window());
    if (dialog.exec() != QDialog::Accepted)
        return;
    authenticator->setUser(dialog.username());
    authenticator->setPassword(dialog.password());
}

void MainWindow::onCtrlConfirmationRequired(QList<LaunchController::LaunchInfo> launchInfos)
{
    if (launchInfos.isEmpty()) {
        showInfoDialog(tr("Spustenie aplikácie"),
                       UserMessage(tr("Nie sú dostupné žiadne vhodné aplikácie na spustenie."), QString()),
                       UserMessage(), QString(), window());
        launchController->confirm(LaunchController::LaunchInfo(), LaunchController::Cancel,
                                  LaunchController::None);
        return;
    }

    // A remembered choice accepts the dialog at once.
    LaunchConfirmationDialog dialog(launchInfos, this);
    LaunchController::ConfirmationResponse response = LaunchController::Cancel;
    LaunchController::AutoConfirmation autoConfirmation = LaunchController::None;
    if (dialog.exec() == QDialog::Accepted) {
        response = dialog.response();
        autoConfirmation = dialog.autoConfirmation();
    }
    launchController->confirm(dialog.launchInfo(), response, autoConfirmation);
    // The choice dialog tells of a full disk beside the choices; a choice
    // taken without it would leave the user untold while the product runs
    // without what the launcher could not write (its use lock, say).
    if (dialog.tookRememberedChoice() && response != LaunchController::Cancel)
        noteFullDisk();
}

void MainWindow::noteFullDisk()
{
    const UserMessage full = DiskSpace::fullMessage(DataFolder::user());
    if (!full.text.isEmpty())
        note(full);
}

void MainWindow::onCtrlChoiceNotKept(UserMessage userMessage)
{
    // The user ticked "Viac sa nepýtať" and will be asked again next time:
    // the log alone would leave them wondering why.
    note(userMessage);
}

void MainWindow::note(const UserMessage& message)
{
    tellOnStandardError(message);
    // Shown beside the product and never waited for: the product starts at
    // once, and the note goes with the launcher when the product ends.
    auto* shown = new InfoDialog(tr("Spustenie aplikácie"), UserMessage(message.text, QString()),
                                 UserMessage(message.advice, QString()), QString(), this);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->setModal(false);
    shown->show();
}

void MainWindow::onCtrlLaunched()
{
    hide();
    close();
    progressDialog->hide();
}

void MainWindow::onCtrlFinished(MovantaExitCode qmExitCode, int appExitCode, QString devMessage, QString userTitle,
                                UserMessage userMessage)
{
    hide();
    progressDialog->hide();
    // The developer text (a trace of many lines) is logged once, as it is:
    // by the error dialog, or here when none shows.
    qInfo() << "Process finished" << qmExitCode << appExitCode << userTitle << userMessage.text;

    int exitCode = qmExitCode;
    if (qmExitCode == Success || qmExitCode == Cancelled) {
        if (!devMessage.isEmpty())
            qWarning().noquote() << devMessage;
        if (qmExitCode == Success)
            exitCode = appExitCode;
    } else {
        QString text;
        if (qmExitCode == ApplicationCrashed)
            text = tr("Aplikácia neočakávane skončila.");
        else
            text = userTitle.isEmpty() ? tr("Nepodarilo sa nainštalovať alebo spustiť aplikáciu.") : userTitle;
        ErrorDialog dialog(tr("Spustenie aplikácie"), text, window());
        dialog.setModal(true);
        dialog.setDetails(userMessage, devMessage);
        dialog.setFooter(tr("V prípade pretrvávajúcej chyby kontaktujte technickú podporu."));
        dialog.exec();
    }
    QCoreApplication::exit(exitCode);
}

void MainWindow::onCtrlProgress(bool overall, QString text, int pct)
{
    waitingDialog->accept();
    progressDialog->show();
    progressDialog->setProgress(overall, text, pct);
}

void MainWindow::onUpdateCtrlConfirmationRequired(LaunchController::ProductInfo productInfo)
{
    waitingDialog->accept();
    UpdateConfirmationDialog dialog(productInfo, this);
    updateController->confirm(dialog.exec() == QDialog::Accepted);
}

void MainWindow::onUpdateCtrlFinished(MovantaExitCode qmExitCode, QString devMessage, UserMessage userMessage)
{
    hide();
    progressDialog->hide();
    waitingDialog->accept();
    qInfo() << "Process finished" << qmExitCode << userMessage.text;

    switch (qmExitCode) {
    case Success:
        showInfoDialog(
            tr("Inštalácia aktualizácie"),
            UserMessage(tr("<div>Inštalácia aktualizácie aplikácie Movanta 2 bola <b>úspešne dokončená.</b></div>"),
                        QString()),
            UserMessage(), QString(), window());
        break;
    case NoApplication:
        if (!quiet) {
            showInfoDialog(tr("Kontrola aktualizácie"),
                           UserMessage(tr("<div>Máte nainštalovanú <b>najnovšiu verziu</b> aplikácie Movanta 2.</div>"),
                                       QString()),
                           UserMessage(), QString(), window());
        }
        break;
    case Cancelled:
        break;
    case Interrupted:
        showInfoDialog(tr("Kontrola aktualizácie"),
                       UserMessage(tr("<div>Inštalácia aktualizácie aplikácie Movanta 2 bola <b>prerušená.</b> "
                                      "Proces aktualizácie prosím zopakujte.</div>"),
                                   QString()),
                       UserMessage(), QString(), window());
        break;
    default: {
        qWarning() << qmExitCode << userMessage.text;
        if (quiet && retryOnce) {
            // No dialog shows the trace this time.
            qWarning().noquote() << devMessage;
            retryOnce = false;
            qWarning() << "Retry after" << kRetryDelaySeconds << "seconds";
            QTimer::singleShot(kRetryDelaySeconds * 1000, this, &MainWindow::checkUpdates);
            return;
        }
        ErrorDialog dialog(tr("Aktualizácia aplikácie"),
                           tr("Počas inštalácie aktualizácie aplikácie Movanta 2 sa vyskytla chyba."),
                           tr("Zopakovať kontrolu"), window());
        dialog.setModal(true);
        dialog.setDetails(userMessage, devMessage);
        dialog.setFooter(tr("V prípade pretrvávajúcej chyby kontaktujte technickú podporu."));
        if (dialog.exec() == QDialog::Accepted) {
            quiet = false;
            // Once this slot has returned: it may run inside the waiting
            // dialog's exec(), which the new check runs again.
            QTimer::singleShot(0, this, &MainWindow::checkUpdates);
            return;
        }
        break;
    }
    }

    close();
    if (exitWhenFinished)
        QCoreApplication::exit(qmExitCode);
}
