#pragma once

#include <QMainWindow>

namespace Ui {
class SettingsWindow;
}

class AboutDialog;
class GeneralSettingsDialog;
class NetworkSettingsDialog;
class ProductSettingsDialog;
class QCloseEvent;
class QKeyEvent;

// The window of the settings mode: a page of four tiles, each opening one
// settings page in the same window. A page returns to the tiles when it is
// left through its own buttons or with Escape. Closing the window ends the
// settings mode. While a page's task runs (see runPageTask), the page cannot
// be left; closing the window cancels the task, and the window closes once
// the task has ended, without a dialog about its outcome.
class SettingsWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget* parent);
    ~SettingsWindow() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_lblProductSettings_clicked();
    void on_lblGeneralSettings_clicked();
    void on_lblNetworkSettings_clicked();
    void on_lblAbout_clicked();
    void on_btnCancel_clicked();
    void onDialogClosed(bool success);

private:
    void showTiles();

    Ui::SettingsWindow* ui;
    ProductSettingsDialog* productSettingsPage;
    GeneralSettingsDialog* generalSettingsPage;
    NetworkSettingsDialog* networkSettingsPage;
    AboutDialog* aboutPage;
    // The tile whose page is shown; none on the tiles.
    QWidget* pageTile = nullptr;
};
