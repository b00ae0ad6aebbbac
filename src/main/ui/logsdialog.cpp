/*
 * Shows a copy of the logger's text taken at construction, copies it to the clipboard on request,
 * and closes on cancel.
 */
#include "ui/logsdialog.h"
#include "ui_logsdialog.h"

#include <QClipboard>
#include <QGuiApplication>

#include "utils/logger.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

LogsDialog::LogsDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::LogsDialog)
{
    ui->setupUi(this);

    // A snapshot: lines logged while the dialog is open appear next time.
    ui->txtLog->setPlainText(Logger::logText());

    fitToScreen(this, QSize(730, 500));
    giveFocus(this);
}

LogsDialog::~LogsDialog()
{
    delete ui;
}

void LogsDialog::on_btnCopy_clicked()
{
    // Copies the text as shown, so lines logged since opening are left out.
    QGuiApplication::clipboard()->setText(ui->txtLog->toPlainText(), QClipboard::Clipboard);
}

void LogsDialog::on_btnCancel_clicked()
{
    reject();
}
