#include "ui/infodialog.h"
#include "ui_infodialog.h"

#include <QDebug>

#include "ui/logsdialog.h"
#include "ui/scrollpanel.h"
#include "utils/logger.h"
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

    // Only the texts are shown; the advice of either message is not. Our
    // own texts may carry markup; plain ones (addresses and file names
    // among them) wrap inside the dialog's width.
    const auto showText = [](QLabel* label, const QString& shown) {
        if (Qt::mightBeRichText(shown))
            label->setText(shown);
        else
            setWrappingText(label, shown);
    };
    showText(ui->lblText, text.text);
    ui->lblText->setVisible(!text.text.isEmpty());
    showText(ui->lblInformativeText, informative.text);
    ui->lblInformativeText->setVisible(!informative.text.isEmpty());
    makeSelectable(ui->lblText);
    makeSelectable(ui->lblInformativeText);

    // The developer message goes to the log only; "Denník" shows it there.
    if (!devMessage.isEmpty())
        qCWarning(developerDetails).noquote() << devMessage;
    ui->btnLog->setVisible(!devMessage.isEmpty());

    // Long texts scroll once they are taller than the screen. The panel
    // keeps its fixed height in the dialog; the texts inside it take the
    // height their width gives them: held at its size hint, the content
    // would be as tall as its texts wrapped at their narrowest, and a
    // second line would lie below what the panel shows.
    ScrollPanel::wrap(ui->widget);
    ui->widget->setSizePolicy(ui->widget->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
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
