#include "ui/productdetaildialog.h"
#include "ui_productdetaildialog.h"

#include <QClipboard>
#include <QGuiApplication>

#include "utils/utils.h"
#include "ui/uisupport.h"

ProductDetailDialog::ProductDetailDialog(QString name, QUrl location, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ProductDetailDialog)
{
    ui->setupUi(this);

    ui->lblProductName->setText(name);
    ui->lblProductUrl->setText(location.toString());

    const QSize hint = layout()->sizeHint();
    setFixedSize(qMax(hint.width(), 700), hint.height());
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
