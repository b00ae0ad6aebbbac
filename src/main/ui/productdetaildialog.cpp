#include "ui/productdetaildialog.h"
#include "ui_productdetaildialog.h"

#include <QClipboard>
#include <QGuiApplication>

#include "ui/scrollpanel.h"
#include "ui/uisupport.h"
#include "utils/utils.h"

ProductDetailDialog::ProductDetailDialog(QString name, QUrl location, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ProductDetailDialog)
{
    ui->setupUi(this);

    // A location need not have a single space to wrap at (a long query or
    // file name): it wraps inside the dialog's width wherever it must, and
    // the panel scrolls once it is taller than the screen.
    locationText = location.toString();
    setWrappingText(ui->lblProductName, name);
    setWrappingText(ui->lblProductUrl, locationText);
    makeSelectable(ui->lblProductName);
    makeSelectable(ui->lblProductUrl);
    ScrollPanel::wrap(ui->verticalWidget);
    setTabOrder(ui->btnCopy, ui->btnCancel);
    fitToScreen(this, QSize(700, 0));
    giveFocus(this);
}

ProductDetailDialog::~ProductDetailDialog()
{
    delete ui;
}

void ProductDetailDialog::on_btnCancel_clicked()
{
    reject();
}

void ProductDetailDialog::on_btnCopy_clicked()
{
    QGuiApplication::clipboard()->setText(locationText, QClipboard::Clipboard);
}
