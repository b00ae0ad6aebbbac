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

    ui->lblProductName->setText(name);
    ui->lblProductUrl->setText(location.toString());
    makeSelectable(ui->lblProductName);
    makeSelectable(ui->lblProductUrl);

    // A location need not have a single place to wrap (a long query or
    // file name): the panel scrolls rather than the dialog leaving the
    // screen.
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
    QGuiApplication::clipboard()->setText(ui->lblProductUrl->text(), QClipboard::Clipboard);
}
