#include "ui/generalsettingsdialog.h"
#include "ui_generalsettingsdialog.h"

#include <QDir>
#include <QLayout>
#include <QLocale>
#include <QUrl>

#include "ui/errordialog.h"
#include "store/installationmanager.h"
#include "data/languagemanager.h"
#include "platform/desktopopener.h"
#include "platform/files.h"
#include "platform/systeminfo.h"
#include "ui/lambdaworker.h"
#include "ui/mainwindow.h"
#include "ui/scrollpanel.h"
#include "ui/workercontroller.h"
#include "utils/fileerror.h"
#include "utils/result.h"
#include "utils/utils.h"
#include "ui/uisupport.h"
#include "utils/datafolder.h"

GeneralSettingsDialog::GeneralSettingsDialog(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::GeneralSettingsDialog)
{
    ui->setupUi(this);
    // On a small screen (or at a large scale) the settings scroll between
    // the title and the buttons rather than squeeze, with the advanced part
    // open too; the buttons then come after them again.
    ScrollPanel::wrap(ui->pnlSettings);
    setTabOrder(ui->btnClean, ui->btnSave);
    setTabOrder(ui->btnSave, ui->btnCancel);

    // The names of the languages stay in their own language.
    ui->txtLanguage->addItem(QStringLiteral("Slovenčina"), QLocale::Slovak);
    ui->txtLanguage->addItem(QStringLiteral("English"), QLocale::English);
    ui->txtLanguage->addItem(QStringLiteral("Deutsch"), QLocale::German);

    ui->pnlAdvanced->hide();
    ui->lblSubTitle->setText(tr("Nastavenie jazyka a rozšírené nastavenia"));
    // Update checks belong to the separate updater application: the schedule
    // panel and its check button stay hidden. The notice that sends the user
    // to that application shows only where the application exists.
    ui->pnlUnix->hide();
    ui->pnlWin->setVisible(platform::hasUpdaterApplication());

    loadSettings();
    adjustSize();
}

GeneralSettingsDialog::~GeneralSettingsDialog()
{
    delete ui;
}

void GeneralSettingsDialog::loadSettings()
{
    const QLocale::Language language =
        LanguageManager::interfaceLanguage(LanguageManager::instance()->getLanguage());
    ui->txtLanguage->setCurrentIndex(ui->txtLanguage->findData(language));

    const bool logging = QDir(DataFolder::log()).exists();
    ui->cbCreateLog->setChecked(logging);
    ui->btnOpenLogs->setEnabled(logging);

    // The steps above may have enabled it through the change slots.
    ui->btnSave->setEnabled(false);
    giveFocus(this);
}

void GeneralSettingsDialog::adjustSize()
{
    QWidget* top = window();
    if (!top)
        return;
    if (top->isVisible() && !initialWindowSize.isValid())
        initialWindowSize = top->size();

    QSize hint = layout()->sizeHint();
    if (ui->pnlAdvanced->isVisible() && !ui->pnlUnix->isVisible())
        hint.setHeight(hint.height() - ui->pnlAdvanced->height());
    fitToScreen(top, hint.expandedTo(initialWindowSize));
}

void GeneralSettingsDialog::on_btnSave_clicked()
{
    const auto language = QLocale::Language(ui->txtLanguage->currentData().toInt());
    if (language != LanguageManager::interfaceLocale().language()) {
        showInfoDialog(tr("Všeobecné nastavenia"),
                       UserMessage(tr("Zmena jazyka sa prejaví pri ďalšom spustení aplikácie."), QString()),
                       UserMessage(), QString(), window());
    }
    const Result<void> saved =
        LanguageManager::instance()->saveUserLanguage(QLocale(language, QLocale::AnyTerritory).name());
    if (saved.isError()) {
        ErrorDialog dialog(tr("Všeobecné nastavenia"), saved.effectiveUserMessage().text, window());
        dialog.setDevMessage(saved.trace());
        dialog.exec();
    }

    const QDir logDir(DataFolder::log());
    if (ui->cbCreateLog->isChecked()) {
        // The launcher's and the host's logs are the user's own business.
        if (!platform::createPrivateDirectory(logDir.absolutePath())) {
            showLogFolderError(tr("Nepodarilo sa zapnúť zaznamenávanie udalostí."),
                               Result<void>::error(SOURCE_LOCATION, FileError::fromLastError(logDir.absolutePath(),
                                                                                             QString(), UserMessage())));
        }
    } else {
        QDir(logDir).removeRecursively();
        // Also a partly removed folder still switches logging on.
        if (logDir.exists()) {
            showLogFolderError(tr("Nepodarilo sa vypnúť zaznamenávanie udalostí."),
                               Result<void>::error(SOURCE_LOCATION, FileError::fromLastError(logDir.absolutePath(),
                                                                                             QString(), UserMessage())));
        }
    }

    emit closed(true);
}

void GeneralSettingsDialog::showLogFolderError(const QString& text, const ResultBase& error)
{
    ErrorDialog dialog(tr("Všeobecné nastavenia"), text, window());
    dialog.setDevMessage(error.trace());
    dialog.exec();
}

void GeneralSettingsDialog::on_btnCancel_clicked()
{
    emit closed(false);
}

void GeneralSettingsDialog::on_btnUpdateCheck_clicked()
{
    // A child of the page: it stays hidden and only shows its dialogs.
    auto* mainWindow = new MainWindow(false, false, this);
    mainWindow->checkUpdates();
}

void GeneralSettingsDialog::on_txtUpdatePeriodicity_currentIndexChanged(int index)
{
    ui->btnSave->setEnabled(true);
    switch (index) {
    case 0:
        ui->lblUpdateTime->hide();
        ui->txtUpdateTime->hide();
        ui->lblUpdateDay->hide();
        ui->txtUpdateDay->hide();
        break;
    case 1:
        ui->lblUpdateTime->show();
        ui->txtUpdateTime->show();
        ui->lblUpdateDay->hide();
        ui->txtUpdateDay->hide();
        break;
    case 2:
    case 3:
        ui->lblUpdateTime->show();
        ui->txtUpdateTime->show();
        ui->lblUpdateDay->show();
        ui->txtUpdateDay->show();
        break;
    default:
        break;
    }
}

void GeneralSettingsDialog::on_toggleAdvanced_linkActivated(QString link)
{
    Q_UNUSED(link);
    ui->pnlAdvanced->setVisible(ui->pnlAdvanced->isHidden());
    adjustSize();
}

void GeneralSettingsDialog::on_txtUpdateTime_userTimeChanged(QTime time)
{
    Q_UNUSED(time);
    ui->btnSave->setEnabled(true);
}

void GeneralSettingsDialog::on_txtUpdateDay_currentIndexChanged(int index)
{
    Q_UNUSED(index);
    ui->btnSave->setEnabled(true);
}

void GeneralSettingsDialog::on_txtLanguage_currentIndexChanged(int index)
{
    Q_UNUSED(index);
    ui->btnSave->setEnabled(true);
}

void GeneralSettingsDialog::on_cbCreateLog_stateChanged(int)
{
    ui->btnSave->setEnabled(true);
}

void GeneralSettingsDialog::on_btnOpenLogs_clicked()
{
    const QDir logDir(DataFolder::log());
    if (!logDir.exists())
        return;
    // Without a file manager (nothing that opens local folders) the user
    // learns where the logs are instead of seeing nothing happen. The answer
    // may come only once the desktop's opener has ended.
    const QUrl url = QUrl::fromLocalFile(logDir.absolutePath());
    platform::openWithDesktop(url, this, [this, logDir, url](bool opened) {
        if (opened)
            return;
        ErrorDialog dialog(tr("Všeobecné nastavenia"), tr("Priečinok so záznamami sa nepodarilo otvoriť."), window());
        dialog.setInformativeText(QDir::toNativeSeparators(logDir.absolutePath()));
        dialog.setAdvice(tr("Otvorte tento priečinok v správcovi súborov."));
        dialog.setDevMessage(QStringLiteral("No handler opened ") + url.toString());
        dialog.exec();
    });
}

void GeneralSettingsDialog::on_btnClean_clicked()
{
    // A cancel stops the clean-up at its next checkpoint; the worker then
    // ends the task with an invalid result (see onCleanFinished).
    auto job = [](LambdaWorker* self, QVariant) {
        StepProgressCallback progress = self->progressCallback();
        progress(true, tr("Prebieha odstraňovanie nepotrebných súborov..."), 0);
        const bool cleaned = InstallationManager::instance()->clean(progress);
        emit self->finished(cleaned);
    };
    runPageTask(this, tr("Odstraňovanie nepotrebných súborov"), job, QVariant(),
                [this](QVariant result) { onCleanFinished(result); });
}

void GeneralSettingsDialog::onCleanFinished(const QVariant& result)
{
    const QString title = tr("Odstraňovanie nepotrebných súborov");
    // An invalid result is a clean-up that the user cancelled, which
    // runPageTask has told.
    if (result.isValid()) {
        if (result.toBool()) {
            showInfoDialog(title, UserMessage(tr("Odstránenie nepotrebných súborov prebehlo úspešne."), QString()),
                           UserMessage(), QString(), window());
        } else {
            ErrorDialog dialog(title, tr("Jeden alebo viac súborov nebolo možné odstrániť."), window());
            dialog.setAdvice(tr("Skúste operáciu vykonať neskôr."));
            dialog.exec();
        }
    }
}
