#include "ui/networksettingsdialog.h"
#include "ui_networksettingsdialog.h"

#include <QLayout>

#include "network/networkmanager.h"
#include "ui/scrollpanel.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

NetworkSettingsDialog::NetworkSettingsDialog(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::NetworkSettingsDialog)
{
    ui->setupUi(this);
    // On a small screen (or at a large scale) the choices scroll between the
    // title and the buttons rather than squeeze, with a proxy's panel open
    // too; the buttons then come after them again.
    ScrollPanel::wrap(ui->verticalWidget);
    setTabOrder(ui->txtProxyPac, ui->btnSave);
    setTabOrder(ui->btnSave, ui->btnCancel);
    loadSettings();
    refitWindow();
}

NetworkSettingsDialog::~NetworkSettingsDialog()
{
    delete ui;
}

void NetworkSettingsDialog::loadSettings()
{
    const NetworkManager::NetworkSettings settings = NetworkManager::instance()->loadSettings();

    switch (settings.type) {
    case NetworkManager::DIRECT:
        ui->rbProxyDirect->setChecked(true);
        ui->pnlProxyManual->hide();
        ui->pnlProxyPac->hide();
        break;
    case NetworkManager::MANUAL:
        ui->rbProxyManual->setChecked(true);
        ui->pnlProxyManual->show();
        ui->pnlProxyPac->hide();
        break;
    case NetworkManager::PAC:
        ui->rbProxyPac->setChecked(true);
        ui->pnlProxyManual->hide();
        ui->pnlProxyPac->show();
        break;
    default:
        ui->rbProxyAtomatic->setChecked(true);
        ui->pnlProxyManual->hide();
        ui->pnlProxyPac->hide();
        break;
    }

    // Every field, whatever the mode: switching the mode later shows what is
    // stored for it.
    ui->txtProxyServer->setText(settings.server);
    ui->txtProxyPort->setValue(settings.port);
    ui->txtProxyBypass->setText(settings.bypass);
    ui->txtProxyPac->setText(settings.pacUrl);

    // The steps above enable it through the change slots.
    ui->btnSave->setEnabled(false);
    giveFocus(this);
}

void NetworkSettingsDialog::on_rbProxyAtomatic_toggled(bool checked)
{
    modeToggled(ui->rbProxyAtomatic, checked);
}

void NetworkSettingsDialog::on_rbProxyDirect_toggled(bool checked)
{
    modeToggled(ui->rbProxyDirect, checked);
}

void NetworkSettingsDialog::on_rbProxyManual_toggled(bool checked)
{
    ui->pnlProxyManual->setVisible(checked);
    modeToggled(ui->rbProxyManual, checked);
}

void NetworkSettingsDialog::on_rbProxyPac_toggled(bool checked)
{
    ui->pnlProxyPac->setVisible(checked);
    modeToggled(ui->rbProxyPac, checked);
}

void NetworkSettingsDialog::modeToggled(QWidget* radioButton, bool checked)
{
    QFont font = radioButton->font();
    font.setWeight(checked ? QFont::Bold : QFont::Normal);
    radioButton->setFont(font);
    ui->btnSave->setEnabled(true);
    refitWindow();
}

void NetworkSettingsDialog::on_btnSave_clicked()
{
    // Only the chosen mode's fields are kept, as typed. The proxy user name
    // and password are cleared: an authenticating proxy makes the launcher
    // ask for them again.
    NetworkManager::NetworkSettings settings;
    if (ui->rbProxyDirect->isChecked()) {
        settings.type = NetworkManager::DIRECT;
    } else if (ui->rbProxyManual->isChecked()) {
        settings.type = NetworkManager::MANUAL;
        settings.server = ui->txtProxyServer->text();
        settings.port = quint16(ui->txtProxyPort->value());
        settings.bypass = ui->txtProxyBypass->text();
    } else if (ui->rbProxyPac->isChecked()) {
        settings.type = NetworkManager::PAC;
        settings.pacUrl = ui->txtProxyPac->text();
    }

    // In effect before it is written, so that the running launcher uses it
    // even when writing fails.
    NetworkManager::instance()->applySettings(settings);
    NetworkManager::instance()->saveSettings(settings);
    emit closed(true);
}

void NetworkSettingsDialog::on_btnCancel_clicked()
{
    emit closed(false);
}

void NetworkSettingsDialog::on_txtProxyServer_textChanged(QString)
{
    ui->btnSave->setEnabled(true);
}

void NetworkSettingsDialog::on_txtProxyPort_textChanged(QString)
{
    ui->btnSave->setEnabled(true);
}

void NetworkSettingsDialog::on_txtProxyBypass_textChanged(QString)
{
    ui->btnSave->setEnabled(true);
}

void NetworkSettingsDialog::on_txtProxyPac_textChanged(QString)
{
    ui->btnSave->setEnabled(true);
}

// The window grows when a panel appears and keeps its size when one goes.
void NetworkSettingsDialog::refitWindow()
{
    QWidget* top = window();
    fitToScreen(top, top->size());
}
