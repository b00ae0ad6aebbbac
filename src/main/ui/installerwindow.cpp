#include "ui/installerwindow.h"
#include "ui_installerwindow.h"

#include <QApplication>
#include <QShortcut>
#include <QThread>
#include <QUrl>

#include "data/languagemanager.h"
#include "ui/documentlinks.h"
#include "ui/scrollpanel.h"
#include "ui/uisupport.h"
#include "update/installerworker.h"

InstallerWindow::InstallerWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::InstallerWindow)
    , workerThread(new QThread(this))
{
    registerResultMetaTypes();

    ui->setupUi(this);
    // A result may take more room than the window has (an earlier
    // installation that was not run, with the command that repairs it): its
    // text scrolls below the title, and a word too long for a line (a path)
    // wraps inside.
    ScrollPanel* result = ScrollPanel::wrap(ui->lblResultText);
    result->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    ScrollPanel::setShrinkable(this, true);
    keepOnScreen(this);
    ui->stackedWidget->setCurrentWidget(ui->pageStart);
    // The first control has the keyboard: arrows change the language at
    // once, and its frame shows where the keyboard is.
    giveFocus(ui->txtLanguage);
    // Escape does what "Zrušiť" does, as in the launcher's dialogs; not while
    // the work runs, when "Zrušiť" is disabled.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (ui->btnCancel->isVisible() && ui->btnCancel->isEnabled())
            ui->btnCancel->click();
    });
    // The links open through the desktop, or say where the document is.
    connect(ui->lblLicense, &QLabel::linkActivated, this,
            [this](const QString& link) { documentlinks::open(QUrl(link), this); });

    // Filled before the slot is connected by name: nothing is applied yet.
    const QSignalBlocker blocker(ui->txtLanguage);
    ui->txtLanguage->addItem(QStringLiteral("Slovenčina"), QVariant::fromValue(static_cast<int>(QLocale::Slovak)));
    ui->txtLanguage->addItem(QStringLiteral("English"), QVariant::fromValue(static_cast<int>(QLocale::English)));
    ui->txtLanguage->addItem(QStringLiteral("Deutsch"), QVariant::fromValue(static_cast<int>(QLocale::German)));
    setLicenseText();

    auto* worker = new InstallerWorker;
    worker->moveToThread(workerThread);
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &InstallerWindow::_invokeWorkerStartInstallation, worker, &InstallerWorker::startInstallation,
            Qt::QueuedConnection);
    connect(this, &InstallerWindow::_invokeWorkerStartUninstallation, worker, &InstallerWorker::startUninstallation,
            Qt::QueuedConnection);
    connect(this, &InstallerWindow::_invokeWorkerStartUninstaller, worker, &InstallerWorker::startUninstaller,
            Qt::QueuedConnection);
    connect(this, &InstallerWindow::_invokeWorkerConfirm, worker, &InstallerWorker::confirm, Qt::QueuedConnection);
    connect(worker, &InstallerWorker::confirmationRequired, this, &InstallerWindow::onWorkerConfirmationRequired,
            Qt::QueuedConnection);
    connect(worker, &InstallerWorker::progress, this, &InstallerWindow::onCtrlProgress, Qt::QueuedConnection);
    connect(worker, &InstallerWorker::finished, this, &InstallerWindow::onCtrlFinished, Qt::QueuedConnection);
    workerThread->start();
}

InstallerWindow::~InstallerWindow()
{
    workerThread->quit();
    workerThread->wait();
    delete ui;
}

void InstallerWindow::selectLanguage(const QLocale& locale)
{
    const int index = ui->txtLanguage->findData(static_cast<int>(locale.language()));
    if (index >= 0)
        ui->txtLanguage->setCurrentIndex(index);
}

QLocale InstallerWindow::chosenLocale() const
{
    return QLocale(static_cast<QLocale::Language>(ui->txtLanguage->currentData().toInt()));
}

// The licence agreement in the chosen language and the user manual, as the
// settings window's about page links them.
void InstallerWindow::setLicenseText()
{
    ui->lblLicense->setText(
        tr("Inštaláciou aplikácie Movanta 2 súhlasíte s <a href=\"%1\">licenčnými podmienkami</a>. "
           "Pred inštaláciou si prečítajte <a href=\"%2\">používateľskú príručku</a>.")
            .arg(documentlinks::licenceAgreement(chosenLocale()).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                 documentlinks::userManual().toString(QUrl::FullyEncoded).toHtmlEscaped()));
}

void InstallerWindow::showProgressPage(const QString& title)
{
    ui->stackedWidget->setCurrentWidget(ui->pageProgress);
    ui->btnInstall->hide();
    ui->btnUninstall->hide();
    ui->btnCancel->setDefault(true);
    ui->btnCancel->setEnabled(false);
    ui->lblTitle->setText(title);
    ui->lblText->setText(tr("Príprava..."));
}

void InstallerWindow::on_btnInstall_clicked()
{
    uninstall = false;
    showProgressPage(tr("Priebeh inštalácie"));
    emit _invokeWorkerStartInstallation(chosenLocale());
}

void InstallerWindow::on_btnUninstall_clicked()
{
    uninstall = true;
    showProgressPage(tr("Priebeh odinštalácie"));
    emit _invokeWorkerStartUninstaller(chosenLocale());
}

void InstallerWindow::on_btnCancel_clicked()
{
    close();
}

void InstallerWindow::on_checkBox_toggled(bool checked)
{
    ui->btnInstall->setEnabled(checked);
}

void InstallerWindow::on_txtLanguage_currentIndexChanged(int /*index*/)
{
    LanguageManager::instance()->setLanguage(chosenLocale());
    ui->retranslateUi(this);
    setLicenseText();
}

void InstallerWindow::startInstallation(QLocale locale)
{
    uninstall = false;
    emit _invokeWorkerStartInstallation(locale);
}

void InstallerWindow::startUninstallation()
{
    uninstall = true;
    emit _invokeWorkerStartUninstallation();
}

void InstallerWindow::startUninstaller(QLocale locale)
{
    uninstall = true;
    emit _invokeWorkerStartUninstaller(locale);
}

void InstallerWindow::interrupt()
{
    workerThread->requestInterruption();
}

void InstallerWindow::onWorkerConfirmationRequired()
{
    emit _invokeWorkerConfirm();
}

void InstallerWindow::onCtrlProgress(bool /*overall*/, QString text, int /*pct*/)
{
    ui->lblText->setText(text);
}

void InstallerWindow::onCtrlFinished(bool success, QString devMessage, UserMessage userMessage)
{
    ui->btnCancel->setEnabled(true);
    ui->stackedWidget->setCurrentWidget(ui->pageResult);

    if (success) {
        ui->lblResultTitle->setText(uninstall ? tr("Odinštalácia prebehla úspešne")
                                              : tr("Inštalácia prebehla úspešne"));
        // A step left out, and why (an earlier installation that was not run).
        setWrappingText(ui->lblResultText, isBlank(userMessage.text) ? QString()
                                           : isBlank(userMessage.advice) ? userMessage.text
                                                                         : userMessage.text + QStringLiteral("\n\n")
                                                   + userMessage.advice);
        return;
    }

    const QString detail = isBlank(userMessage.text) ? devMessage : userMessage.text;
    ui->lblResultTitle->setText(uninstall ? tr("Odinštalácia zlyhala") : tr("Inštalácia zlyhala"));
    setWrappingText(ui->lblResultText, failureText(uninstall, detail));
}

QString InstallerWindow::failureText(bool uninstall, const QString& detail)
{
    return (uninstall ? tr("Pri odinštalácii sa vyskytli problémy. Vyriešte ich a spustite odinštaláciu znova.\n\n\n"
                           "Popis chyby:\n")
                      : tr("Pri inštalácii sa vyskytli problémy. Vyriešte ich a spustite inštaláciu znova.\n\n\n"
                           "Popis chyby:\n"))
        + detail;
}
