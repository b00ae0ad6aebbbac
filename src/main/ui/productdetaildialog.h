#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

namespace Ui {
class ProductDetailDialog;
}

// Shows a product's name and the location of its launch descriptor, and
// copies that location to the clipboard.
class ProductDetailDialog : public QDialog
{
    Q_OBJECT

public:
    ProductDetailDialog(QString name, QUrl location, QWidget* parent);
    ~ProductDetailDialog() override;

private slots:
    void on_btnCancel_clicked();
    void on_btnCopy_clicked();

private:
    Ui::ProductDetailDialog* ui;
    // The location as it is shown, without the breaks that let it wrap.
    QString locationText;
};
