#pragma once

#include <QLocale>
#include <QMainWindow>
#include <QString>

#include "utils/result.h"

class QThread;

namespace Ui {
class InstallerWindow;
}

// The installer's window: a small wizard (language, licence notice with
// consent, install and uninstall, progress, result). The work runs on a
// worker thread of its own (InstallerWorker). Headless runs have no window;
// they report with the same failure text (failureText).
class InstallerWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit InstallerWindow(QWidget* parent = nullptr);
    ~InstallerWindow() override;

    // The text of a failed installation or uninstallation, ending with the
    // detail.
    static QString failureText(bool uninstall, const QString& detail);

    // The language that the wizard's language box starts with.
    void selectLanguage(const QLocale& locale);

public slots:
    void startInstallation(QLocale locale);
    void startUninstallation();
    void startUninstaller(QLocale locale);
    void interrupt();

signals:
    void _invokeWorkerStartInstallation(QLocale locale);
    void _invokeWorkerStartUninstallation();
    void _invokeWorkerStartUninstaller(QLocale locale);
    void _invokeWorkerConfirm();

private slots:
    void on_btnInstall_clicked();
    void on_btnUninstall_clicked();
    void on_btnCancel_clicked();
    void on_checkBox_toggled(bool checked);
    void on_txtLanguage_currentIndexChanged(int index);
    void onWorkerConfirmationRequired();
    void onCtrlProgress(bool overall, QString text, int pct);
    void onCtrlFinished(bool success, QString devMessage, UserMessage userMessage);

private:
    void showProgressPage(const QString& title);
    QLocale chosenLocale() const;
    void setLicenseText();

    Ui::InstallerWindow* ui;
    bool uninstall = false;
    QThread* workerThread;
};
