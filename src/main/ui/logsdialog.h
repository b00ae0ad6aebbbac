#pragma once

#include <QDialog>

namespace Ui {
class LogsDialog;
}

// Shows the in-memory log, newest line first, and copies it to the clipboard.
class LogsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LogsDialog(QWidget* parent);
    ~LogsDialog() override;

private slots:
    void on_btnCopy_clicked();
    void on_btnCancel_clicked();

private:
    Ui::LogsDialog* ui;
};
