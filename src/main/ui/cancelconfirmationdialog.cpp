#include "ui/cancelconfirmationdialog.h"
#include "ui_cancelconfirmationdialog.h"

#include "utils/utils.h"
#include "ui/uisupport.h"

CancelConfirmationDialog::CancelConfirmationDialog(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CancelConfirmationDialog)
{
    ui->setupUi(this);

    setWindowTitle(title);
    ui->lblMsg->setText(message);

    // The question does not wrap: a long one widens the dialog.
    setFixedSize(layout()->sizeHint().expandedTo(QSize(500, 0)));
    giveFocus(this);
}

CancelConfirmationDialog::~CancelConfirmationDialog()
{
    delete ui;
}

void CancelConfirmationDialog::on_btnYes_clicked()
{
    accept();
}

void CancelConfirmationDialog::on_btnNo_clicked()
{
    reject();
}
