#include "ui/infodialog.h"
#include "ui_infodialog.h"

#include <QDebug>

#include "ui/logsdialog.h"
#include "ui/scrollpanel.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

InfoDialog::InfoDialog(const QString& title, const UserMessage& text, const UserMessage& informative,
                       const QString& devMessage, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::InfoDialog)
{
    ui->setupUi(this);

    ui->lblTitle->setText(title.isEmpty() ? tr("Chyba") : title);
    setWindowTitle(ui->lblTitle->text());

    // Only the texts are shown; the advice of either message is not.
    ui->lblText->setText(text.text);
    ui->lblText->setVisible(!text.text.isEmpty());
    ui->lblInformativeText->setText(informative.text);
    ui->lblInformativeText->setVisible(!informative.text.isEmpty());
    makeSelectable(ui->lblText);
    makeSelectable(ui->lblInformativeText);

    // The developer message goes to the log only; "Denník" shows it there.
    if (!devMessage.isEmpty())
        qWarning().noquote() << devMessage;
    ui->btnLog->setVisible(!devMessage.isEmpty());

    // Addresses and file names in the texts may have nowhere to wrap.
    ScrollPanel::wrap(ui->widget);
    fitToScreen(this, QSize(500, 0));
    giveFocus(this);
}

InfoDialog::~InfoDialog()
{
    delete ui;
}

void InfoDialog::on_btnCancel_clicked()
{
    reject();
}

void InfoDialog::on_btnLog_clicked()
{
    LogsDialog dialog(this);
    dialog.exec();
}
