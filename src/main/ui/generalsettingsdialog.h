#pragma once

#include <QSize>
#include <QString>
#include <QTime>
#include <QVariant>
#include <QWidget>

namespace Ui {
class GeneralSettingsDialog;
}

class ResultBase;

// The general settings page of the settings window: the user interface
// language, event logging (the log folder), the log folder in the file
// manager and the clean-up of the product store. The update-schedule panel
// is kept hidden; a notice sends the user to the separate updater instead.
class GeneralSettingsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralSettingsDialog(QWidget* parent);
    ~GeneralSettingsDialog() override;

    // Shows the stored settings; unsaved edits are dropped.
    void loadSettings();
    // Fits the top-level window to the page.
    void adjustSize();

signals:
    void closed(bool success);

private slots:
    void on_btnSave_clicked();
    void on_btnCancel_clicked();
    void on_btnUpdateCheck_clicked();
    void on_txtUpdatePeriodicity_currentIndexChanged(int index);
    void on_toggleAdvanced_linkActivated(QString link);
    void on_txtUpdateTime_userTimeChanged(QTime time);
    void on_txtUpdateDay_currentIndexChanged(int index);
    void on_txtLanguage_currentIndexChanged(int index);
    void on_cbCreateLog_stateChanged(int);
    void on_btnOpenLogs_clicked();
    void on_btnClean_clicked();

private:
    void onCleanFinished(const QVariant& result);
    void showLogFolderError(const QString& text, const ResultBase& error);

    Ui::GeneralSettingsDialog* ui;
    QSize initialWindowSize;
};
