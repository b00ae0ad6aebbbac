#include "ui/waitingdialog.h"
#include "ui_waitingdialog.h"

#include "ui/uisupport.h"

WaitingDialog::WaitingDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::WaitingDialog)
{
    ui->setupUi(this);

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Without a frame the box draws its own outline; the label none.
    setStyleSheet(QStringLiteral("border: 1px solid #c3c3c3;"));
    ui->label->setStyleSheet(QStringLiteral("border: none"));

    fitToScreen(this);
    giveFocus(this);
}

WaitingDialog::~WaitingDialog()
{
    delete ui;
}

void WaitingDialog::reject()
{
}
