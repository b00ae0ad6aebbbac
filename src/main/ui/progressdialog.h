#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class ProgressDialog;
}

// Shows the progress of work that runs in a worker thread: a main line with
// the overall bar and a secondary line with the bar of the current step. Its
// owner feeds it values and shows and hides it. A cancel ("Zrušiť", Esc or a
// close request) is passed on as rejected(), after asking the cancel question
// when one is set; the dialog stays open and shows that it is cancelling
// until the owner hides it. Shown again, it serves the owner's next run.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget* parent);
    ~ProgressDialog() override;

    void setTitle(const QString& title);
    // Asked before a cancel takes effect; empty: cancel without asking.
    void setCancelQuestion(const QString& question);

    // overall: the main line and the overall bar, else the secondary line and
    // the current bar. A null text keeps the line; pct -1 makes the bar busy,
    // 0 or more sets it, below -1 keeps it. Ignored once cancelling.
    void setProgress(bool overall, const QString& text, int pct);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void on_lblCancel_clicked();

private:
    void fitTexts();

    Ui::ProgressDialog* ui;
    bool cancelling;
    QString cancelQuestion;
};
