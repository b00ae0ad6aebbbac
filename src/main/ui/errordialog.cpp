#include "ui/errordialog.h"
#include "ui_errordialog.h"

#include <QDebug>
#include <QLabel>
#include <QSpacerItem>

#include "ui/logsdialog.h"
#include "ui/scrollpanel.h"
#include "utils/logger.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

namespace {

// A further line of the red panel: shown with 20 pixels of space above it
// when it has a text, hidden together with that space otherwise.
void setLine(QLabel* label, QSpacerItem* spacerAbove, QLayout* layout, const QString& text)
{
    setWrappingText(label, text);
    label->setVisible(!text.isEmpty());
    spacerAbove->changeSize(0, text.isEmpty() ? 0 : 20, QSizePolicy::Minimum, QSizePolicy::Minimum);
    // A spacer does not tell its layout that it changed.
    layout->invalidate();
}

} // namespace

ErrorDialog::ErrorDialog(const QString& title, const QString& text, const QString& okText, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ErrorDialog)
{
    ui->setupUi(this);

    ui->lblTitle->setText(title.isEmpty() ? tr("Chyba") : title);
    setWindowTitle(ui->lblTitle->text());

    // Every line may carry texts from a descriptor, a server, a file name or
    // a URL; they are shown as written, markup characters included.
    for (QLabel* label : {ui->lblText, ui->lblInformativeText, ui->lblAdvice, ui->lblFooter}) {
        label->setTextFormat(Qt::PlainText);
        makeSelectable(label);
    }

    // Every line wraps inside the dialog's width, addresses and file names
    // too; the panel scrolls only when the lines are taller than the screen.
    ScrollPanel::wrap(ui->frame);

    setWrappingText(ui->lblText, text);
    ui->lblText->setStyleSheet(QStringLiteral("color:#d0190f; font-weight: 600; font-size: 18px;"));

    ui->lblInformativeText->setStyleSheet(QStringLiteral("color:#d0190f; font-style: italic;"));
    ui->lblAdvice->setStyleSheet(QStringLiteral("color:#d0190f; font-weight: 600;"));
    ui->lblFooter->setStyleSheet(QStringLiteral("color:#d0190f; font-style: italic;"));
    setInformativeText(QString());
    setAdvice(QString());
    setFooter(QString());

    if (okText.isEmpty()) {
        ui->btnOk->hide();
    } else {
        ui->btnOk->setText(okText);
        ui->btnCancel->setDefault(false);
        ui->btnOk->setDefault(true);
    }
}

ErrorDialog::ErrorDialog(const QString& title, const QString& text, QWidget* parent)
    : ErrorDialog(title, text, QString(), parent)
{
}

ErrorDialog::~ErrorDialog()
{
    delete ui;
}

void ErrorDialog::setInformativeText(const QString& text)
{
    setLine(ui->lblInformativeText, ui->spacerInformativeText, ui->verticalLayout, text);
}

void ErrorDialog::setAdvice(const QString& text)
{
    setLine(ui->lblAdvice, ui->spacerAdvice, ui->verticalLayout, text);
}

void ErrorDialog::setFooter(const QString& text)
{
    setLine(ui->lblFooter, ui->spacerFooter, ui->verticalLayout, text);
}

void ErrorDialog::setDevMessage(const QString& message)
{
    if (!message.isEmpty())
        qCWarning(developerDetails).noquote() << message;
}

void ErrorDialog::setDetails(const UserMessage& message, const QString& devMessage)
{
    setInformativeText(message.text);
    setAdvice(message.advice);
    setDevMessage(devMessage);
}

void ErrorDialog::setDetails(const ResultBase& result)
{
    setDetails(result.effectiveUserMessage(), result.effectiveDevMessage());
}

int ErrorDialog::exec()
{
    // Sized here rather than in the constructor: the setters decide which
    // lines take room.
    fitToScreen(this, QSize(500, 0));
    giveFocus(this);
    return QDialog::exec();
}

void ErrorDialog::on_btnLog_clicked()
{
    LogsDialog dialog(this);
    dialog.exec();
}

void ErrorDialog::on_btnCancel_clicked()
{
    reject();
}

void ErrorDialog::on_btnOk_clicked()
{
    accept();
}
