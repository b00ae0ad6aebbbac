#include "ui/settingswindow.h"
#include "ui_settingswindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QLayout>

#include "ui/aboutdialog.h"
#include "ui/generalsettingsdialog.h"
#include "ui/networksettingsdialog.h"
#include "ui/productsettingsdialog.h"
#include "ui/scrollpanel.h"
#include "ui/workercontroller.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

namespace {

// A tile shows its icon as background image, the "_ON" variant under the pointer.
QString tileStyleSheet(const QString& icon)
{
    return QStringLiteral("QPushButton {background-image: url(\":/pixmaps/%1_OFF.svg\");} "
                          "QPushButton:hover {background-image: url(\":/pixmaps/%1_ON.svg\");}")
        .arg(icon);
}

} // namespace

SettingsWindow::SettingsWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::SettingsWindow)
{
    ui->setupUi(this);
    // On a small screen (or at a large scale) the tiles stand two by two
    // where the screen is too narrow for all four in a row, and scroll
    // between the title and the button rather than squeeze; the button then
    // comes after them again.
    if (ui->widget->minimumSizeHint().width() > screenRoom(this).width()) {
        ui->gridLayout->removeWidget(ui->lblNetworkSettings);
        ui->gridLayout->removeWidget(ui->lblAbout);
        ui->gridLayout->addWidget(ui->lblNetworkSettings, 1, 1);
        ui->gridLayout->addWidget(ui->lblAbout, 1, 2);
        ui->gridLayout->setVerticalSpacing(ui->gridLayout->horizontalSpacing());
    }
    ScrollPanel::wrap(ui->widget);
    setTabOrder(ui->lblAbout, ui->btnCancel);

    ui->lblProductSettings->setStyleSheet(tileStyleSheet(QStringLiteral("Nastavenia_produktov")));
    ui->lblGeneralSettings->setStyleSheet(tileStyleSheet(QStringLiteral("Vseobecne_nastavenia")));
    ui->lblNetworkSettings->setStyleSheet(tileStyleSheet(QStringLiteral("Sietove_nastavenia")));
    ui->lblAbout->setStyleSheet(tileStyleSheet(QStringLiteral("Informacie_o_aplikacii")));

    productSettingsPage = new ProductSettingsDialog(this);
    generalSettingsPage = new GeneralSettingsDialog(this);
    networkSettingsPage = new NetworkSettingsDialog(this);
    aboutPage = new AboutDialog(this);

    connect(productSettingsPage, &ProductSettingsDialog::closed, this, &SettingsWindow::onDialogClosed);
    connect(generalSettingsPage, &GeneralSettingsDialog::closed, this, &SettingsWindow::onDialogClosed);
    connect(networkSettingsPage, &NetworkSettingsDialog::closed, this, &SettingsWindow::onDialogClosed);
    connect(aboutPage, &AboutDialog::closed, this, &SettingsWindow::onDialogClosed);

    ui->stackedWidget->addWidget(productSettingsPage);
    ui->stackedWidget->addWidget(generalSettingsPage);
    ui->stackedWidget->addWidget(networkSettingsPage);
    ui->stackedWidget->addWidget(aboutPage);

    // Large enough for the largest page, as far as the screen allows; the
    // user cannot resize it.
    fitToScreen(this, size());
    giveFocus(this);
}

SettingsWindow::~SettingsWindow()
{
    delete ui;
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // Every other key is swallowed here as well; a page whose task runs
    // stays.
    if (event->key() == Qt::Key_Escape && WorkerController::running(this).isEmpty())
        showTiles();
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    const QList<WorkerController*> tasks = WorkerController::running(this);
    if (tasks.isEmpty()) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Ending the process under a running task would cut a removal short: the
    // task is cancelled, stops at its next checkpoint and leaves the rest to
    // the next clean-up, and the window closes once it has ended, showing no
    // outcome to a user who has left.
    event->ignore();
    qInfo().noquote() << QStringLiteral("Settings window closes when its task has ended");
    for (WorkerController* task : tasks) {
        connect(task, &WorkerController::ended, this, &SettingsWindow::close,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        task->dismiss();
    }
}

void SettingsWindow::on_lblProductSettings_clicked()
{
    pageTile = ui->lblProductSettings;
    ui->stackedWidget->setCurrentWidget(productSettingsPage);
    productSettingsPage->activate();
}

void SettingsWindow::on_lblGeneralSettings_clicked()
{
    pageTile = ui->lblGeneralSettings;
    ui->stackedWidget->setCurrentWidget(generalSettingsPage);
    generalSettingsPage->loadSettings();
}

void SettingsWindow::on_lblNetworkSettings_clicked()
{
    pageTile = ui->lblNetworkSettings;
    ui->stackedWidget->setCurrentWidget(networkSettingsPage);
    networkSettingsPage->loadSettings();
}

void SettingsWindow::on_lblAbout_clicked()
{
    pageTile = ui->lblAbout;
    ui->stackedWidget->setCurrentWidget(aboutPage);
    aboutPage->activate();
}

void SettingsWindow::on_btnCancel_clicked()
{
    close();
}

void SettingsWindow::onDialogClosed(bool success)
{
    Q_UNUSED(success);
    showTiles();
}

void SettingsWindow::showTiles()
{
    // Back from a page, the focus is on the tile that opened it, where the
    // user left the tiles; Escape on the tiles takes the focus off them.
    QWidget* focus = ui->stackedWidget->currentIndex() != 0 && pageTile ? pageTile : static_cast<QWidget*>(this);
    ui->stackedWidget->setCurrentIndex(0);
    pageTile = nullptr;
    giveFocus(focus);
}
