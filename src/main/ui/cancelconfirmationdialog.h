#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class CancelConfirmationDialog;
}

// Asks whether a running operation should really be interrupted. Accepted
// ("Áno") means interrupt it; any other result lets it go on.
class CancelConfirmationDialog : public QDialog
{
    Q_OBJECT

public:
    CancelConfirmationDialog(const QString& title, const QString& message, QWidget* parent);
    ~CancelConfirmationDialog() override;

private slots:
    void on_btnYes_clicked();
    void on_btnNo_clicked();

private:
    Ui::CancelConfirmationDialog* ui;
};
