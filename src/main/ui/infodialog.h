#pragma once

#include <QDialog>
#include <QString>

#include "utils/result.h"

namespace Ui {
class InfoDialog;
}

// The modal dialog that reports a success or a notice: a heading, a text, an
// optional informative text, "Zavrieť" and, with a developer message,
// "Denník".
class InfoDialog : public QDialog
{
    Q_OBJECT

public:
    InfoDialog(const QString& title, const UserMessage& text, const UserMessage& informative,
               const QString& devMessage, QWidget* parent);
    ~InfoDialog() override;

private slots:
    void on_btnCancel_clicked();
    void on_btnLog_clicked();

private:
    Ui::InfoDialog* ui;
};
