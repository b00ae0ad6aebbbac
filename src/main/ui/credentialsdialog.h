#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class CredentialsDialog;
}

// Asks for a user name and a password when a server or a proxy requests
// authentication. Hands back exactly what was typed; stores nothing.
class CredentialsDialog : public QDialog
{
    Q_OBJECT

public:
    // `host` names the asker (for a proxy its host, ":" and port); `realm`
    // may be empty; `user` is offered in the user name field.
    CredentialsDialog(const QString& host, const QString& realm, bool proxy, const QString& user, QWidget* parent);
    ~CredentialsDialog() override;

    // Set when the user confirms; empty otherwise.
    const QString& username() const;
    const QString& password() const;

private slots:
    void on_btnOk_clicked();
    void on_btnCancel_clicked();

private:
    Ui::CredentialsDialog* ui;
    QString username_;
    QString password_;
};
