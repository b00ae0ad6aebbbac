#include "ui/credentialsdialog.h"
#include "ui_credentialsdialog.h"

#include "ui/scrollpanel.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

CredentialsDialog::CredentialsDialog(const QString& host, const QString& realm, bool proxy, const QString& user,
                                     QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CredentialsDialog)
{
    ui->setupUi(this);

    // Host and realm come from the server that asks. The message is shown as
    // plain text, so that neither can bring markup or links into the dialog,
    // and wraps inside the dialog's width whatever their length, scrolling
    // once it is taller than the screen.
    QString message;
    if (proxy) {
        message = realm.isEmpty()
            ? tr("Proxy server %1 požaduje zadanie vášho\nprihlasovacieho mena a hesla.").arg(host)
            : tr("Proxy server %1 požaduje zadanie vášho\nprihlasovacieho mena a hesla pre \"%2\".").arg(host, realm);
    } else {
        message = realm.isEmpty()
            ? tr("Server %1 požaduje zadanie vášho\nprihlasovacieho mena a hesla.").arg(host)
            : tr("Server %1 požaduje zadanie vášho\nprihlasovacieho mena a hesla pre \"%2\".").arg(host, realm);
    }
    setWrappingText(ui->lblMsg, message);
    ScrollPanel::wrap(ui->lblMsg);

    ui->txtUsername->setText(user);

    fitToScreen(this);
    // Typing goes into the field that is still empty: the user name, or the
    // password when the name is offered.
    giveFocus(user.isEmpty() ? ui->txtUsername : ui->txtPassword);
}

CredentialsDialog::~CredentialsDialog()
{
    delete ui;
}

const QString& CredentialsDialog::username() const
{
    return username_;
}

const QString& CredentialsDialog::password() const
{
    return password_;
}

void CredentialsDialog::on_btnOk_clicked()
{
    username_ = ui->txtUsername->text();
    password_ = ui->txtPassword->text();
    accept();
}

void CredentialsDialog::on_btnCancel_clicked()
{
    reject();
}
