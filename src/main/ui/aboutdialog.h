#pragma once

#include <QString>
#include <QWidget>

class KvoHyperlinkButton;

namespace Ui {
class AboutDialog;
}

// The about page of the settings window: the launcher's name, version and
// maker, the licence agreement and the user manual, and the licence texts of
// the components by other makers, read from "licenses/" beside the program.
class AboutDialog : public QWidget
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

    // Called each time the settings window shows the page.
    void activate();

signals:
    // Emitted with false by "Zavrieť".
    void closed(bool success);

private slots:
    void on_btnCancel_clicked();
    void on_lblProd01_linkActivated(QString link);
    void on_lblProd02_linkActivated(QString link);
    void on_lblProd03_linkActivated(QString link);
    void on_lblProd04_linkActivated(QString link);
    void on_lblProd05_linkActivated(QString link);
    void on_lblProd06_linkActivated(QString link);
    void on_lblProd07_linkActivated(QString link);
    void on_lblProd08_linkActivated(QString link);
    void on_lblProd09_linkActivated(QString link);
    void on_lblLicenseAgreement_linkActivated(QString link);
    void on_lblUserManual_linkActivated(QString link);

private:
    void showLicense(KvoHyperlinkButton* link, const QString& file, const QString& secondFile = QString());
    QString licenseText(const QString& file) const;
    void openDocument(const KvoHyperlinkButton* link);

    Ui::AboutDialog* ui;
};
