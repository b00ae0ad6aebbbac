#include "ui/cancelconfirmationdialog.h"
#include "ui_cancelconfirmationdialog.h"

#include "ui/scrollpanel.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

CancelConfirmationDialog::CancelConfirmationDialog(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CancelConfirmationDialog)
{
    ui->setupUi(this);

    setWindowTitle(title);
    // A long question wraps inside the dialog's width, and scrolls once it
    // is taller than the screen.
    setWrappingText(ui->lblMsg, message);
    ScrollPanel::wrap(ui->lblMsg);
    fitToScreen(this, QSize(500, 0));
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
