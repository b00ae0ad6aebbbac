#pragma once

#include <QDialog>

namespace Ui {
class WaitingDialog;
}

// A frameless please-wait box, run with exec() and ended only by its owner's
// accept(): Esc and close requests leave it open.
class WaitingDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WaitingDialog(QWidget* parent);
    ~WaitingDialog() override;

public slots:
    void reject() override;

private:
    Ui::WaitingDialog* ui;
};
