#include "ui/progressdialog.h"
#include "ui_progressdialog.h"

#include <QShowEvent>

#include "ui/cancelconfirmationdialog.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

namespace {

void setBusy(QProgressBar* bar)
{
    bar->setRange(0, 0);
    bar->setValue(0);
}

} // namespace

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ProgressDialog)
    , cancelling(false)
{
    ui->setupUi(this);

    ui->currentProgress->setRange(0, 100);
    ui->overallProgress->setRange(0, 100);
    ui->subText->setText(QString());

    fitToScreen(this, QSize(930, 0));
    giveFocus(this);
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::setTitle(const QString& title)
{
    ui->lblTitle->setText(title);
    fitTexts();
}

void ProgressDialog::fitTexts()
{
    // Long texts wrap; the dialog grows for their lines, within the screen,
    // and does not shrink while the work runs.
    fitToScreen(this, size());
}

void ProgressDialog::setCancelQuestion(const QString& question)
{
    cancelQuestion = question;
}

void ProgressDialog::setProgress(bool overall, const QString& text, int pct)
{
    // Values that the interrupted work still sends must not hide that it is
    // being cancelled.
    if (cancelling)
        return;

    QLabel* label = overall ? ui->mainText : ui->subText;
    QProgressBar* bar = overall ? ui->overallProgress : ui->currentProgress;

    if (!text.isNull() && text != label->text()) {
        label->setText(text);
        fitTexts();
    }

    if (pct == -1) {
        setBusy(bar);
    } else if (pct >= 0) {
        // A value above 100 is outside the range, and the bar ignores it.
        bar->setRange(0, 100);
        bar->setValue(pct);
    }
}

void ProgressDialog::reject()
{
    if (!cancelQuestion.isEmpty()) {
        CancelConfirmationDialog question(tr("Aktualizácia aplikácie Movanta 2"), cancelQuestion, this);
        if (question.exec() != QDialog::Accepted)
            return;
    }

    cancelling = true;
    ui->mainText->setText(tr("Prebieha rušenie operácie..."));
    ui->subText->setText(QString());
    setBusy(ui->overallProgress);
    setBusy(ui->currentProgress);

    // Not QDialog::reject(): the dialog stays open until the interrupted work
    // reports its end and the owner hides it.
    emit rejected();
}

void ProgressDialog::showEvent(QShowEvent* event)
{
    // Owners hide the dialog when their work has ended and show it again at
    // the first value of the next run (the self-update's retry reuses it): a
    // cancel of the earlier run must not swallow the new run's progress. A
    // spontaneous show (the window restored) is no new run.
    if (!event->spontaneous())
        cancelling = false;
    QDialog::showEvent(event);
}

void ProgressDialog::on_lblCancel_clicked()
{
    reject();
}
