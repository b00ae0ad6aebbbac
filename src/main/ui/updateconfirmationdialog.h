#pragma once

#include <QDialog>
#include <QString>

#include "launch/launchcontroller.h"

namespace Ui {
class UpdateConfirmationDialog;
}

// Offers a newer version of the launcher itself: accepted means install it.
class UpdateConfirmationDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateConfirmationDialog(LaunchController::ProductInfo productInfo, QWidget* parent);
    ~UpdateConfirmationDialog() override;

private slots:
    void on_btnUpdateNow_clicked();
    void on_btnUpdateLater_clicked();
    void on_lblLocation_linkActivated(QString link);

private:
    Ui::UpdateConfirmationDialog* ui;
};
