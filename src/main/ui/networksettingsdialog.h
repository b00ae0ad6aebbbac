#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class NetworkSettingsDialog;
}

// The network page of the settings window: the proxy mode with its fields,
// saved to network.xml and put into effect at once. The widgets hold the
// state between loading and saving.
class NetworkSettingsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit NetworkSettingsDialog(QWidget* parent);
    ~NetworkSettingsDialog() override;

    // Fills the widgets from network.xml (not from the settings in effect).
    void loadSettings();

signals:
    // true after a save, false after a cancel.
    void closed(bool success);

private slots:
    void on_rbProxyAtomatic_toggled(bool checked);
    void on_rbProxyDirect_toggled(bool checked);
    void on_rbProxyManual_toggled(bool checked);
    void on_rbProxyPac_toggled(bool checked);
    void on_btnSave_clicked();
    void on_btnCancel_clicked();
    void on_txtProxyServer_textChanged(QString text);
    void on_txtProxyPort_textChanged(QString text);
    void on_txtProxyBypass_textChanged(QString text);
    void on_txtProxyPac_textChanged(QString text);

private:
    void modeToggled(QWidget* radioButton, bool checked);
    void refitWindow();

    Ui::NetworkSettingsDialog* ui;
};
