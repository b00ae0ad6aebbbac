#pragma once

#include <QDialog>
#include <QString>

#include "utils/result.h"

namespace Ui {
class ErrorDialog;
}

// The modal dialog that reports a failure: a heading, the error text in a
// red panel, up to three further lines that appear only when set, and the
// buttons "Denník", an optional accept button and "Zrušiť".
class ErrorDialog : public QDialog
{
    Q_OBJECT

public:
    ErrorDialog(const QString& title, const QString& text, const QString& okText, QWidget* parent);
    ErrorDialog(const QString& title, const QString& text, QWidget* parent);
    ~ErrorDialog() override;

    void setInformativeText(const QString& text);
    void setAdvice(const QString& text);
    void setFooter(const QString& text);
    // Logs a non-empty developer message as a warning; shows nothing.
    void setDevMessage(const QString& message);
    // The informative line and the advice from the message's text and
    // advice, and the developer message.
    void setDetails(const UserMessage& message, const QString& devMessage);
    // The same from a failed result: the first texts along its whole cause
    // chain, since the link that reports the failure often has none itself.
    void setDetails(const ResultBase& result);

    int exec() override;

private slots:
    void on_btnLog_clicked();
    void on_btnCancel_clicked();
    void on_btnOk_clicked();

private:
    Ui::ErrorDialog* ui;
};
