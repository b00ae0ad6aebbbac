#include "ui/updateconfirmationdialog.h"
#include "ui_updateconfirmationdialog.h"

#include "ui/productdetaildialog.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

UpdateConfirmationDialog::UpdateConfirmationDialog(LaunchController::ProductInfo productInfo, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::UpdateConfirmationDialog)
{
    ui->setupUi(this);

    ui->lblName->setText(productInfo.getName());
    // The link shows only the host; the whole location is its target.
    const QUrl location = productInfo.getUrl();
    ui->lblLocation->setText(location.host());
    ui->lblLocation->setHref(location.toString());
    ui->lblNewVersion->setText(productInfo.getVersion().toString());
    ui->lblInstalledVersion->setText(QStringLiteral(MOVANTA_VERSION));

    const QUrl changeLog = productInfo.getChangeLog();
    if (!changeLog.isEmpty()) {
        ui->lblReleaseNotes->setText(tr("Podrobnosti o novej verzii aplikácie"));
        ui->lblReleaseNotes->setHref(changeLog.toString());
    } else {
        ui->labelLblReleaseNotes->hide();
        ui->lblReleaseNotes->hide();
    }

    // After the release-notes row is settled, so that a hidden row takes no room.
    fitToScreen(this);
    giveFocus(this);
}

UpdateConfirmationDialog::~UpdateConfirmationDialog()
{
    delete ui;
}

void UpdateConfirmationDialog::on_btnUpdateNow_clicked()
{
    accept();
}

void UpdateConfirmationDialog::on_btnUpdateLater_clicked()
{
    reject();
}

void UpdateConfirmationDialog::on_lblLocation_linkActivated(QString link)
{
    // The Space key activates the link without a target: the link's own
    // target is the location then.
    if (link.isEmpty())
        link = ui->lblLocation->href();
    ProductDetailDialog dialog(QStringLiteral("Movanta 2"), QUrl(link, QUrl::TolerantMode), this);
    dialog.exec();
}
