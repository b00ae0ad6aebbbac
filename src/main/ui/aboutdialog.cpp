#include "ui/aboutdialog.h"
#include "ui_aboutdialog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QLocale>
#include <QUrl>

#include "ui/documentlinks.h"
#include "store/installationfilemanager.h"
#include "data/languagemanager.h"
#include "ui/kvohyperlinkbutton.h"
#include "ui/scrollpanel.h"
#include "utils/utils.h"
#include "ui/uisupport.h"

namespace {

const QColor kLinkColor(0, 101, 179);
const QColor kChosenLinkColor(76, 44, 146);

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    // On a small screen (or at a large scale) the page scrolls between its
    // title and its button rather than squeeze; the button then comes after
    // it again.
    ScrollPanel::wrap(ui->verticalWidget);
    setTabOrder(ui->txtLicense, ui->btnCancel);
    ui->btnCancel->setDefault(true);

    ui->lblVersion->setText(ui->lblVersion->text() + QLatin1Char(' ') + QStringLiteral(MOVANTA_VERSION));

    showLicense(ui->lblProd01, QStringLiteral("Apache XML Security for Cpp_license.txt"));

    QWidget* top = window();
    fitToScreen(top, top->size());

    // The licence in the language that the page itself shows in.
    const QString agreement = documentlinks::licenceAgreement(LanguageManager::interfaceLocale()).toString();
    ui->lblLicenseAgreement->setHref(agreement);
    ui->lblLicenseAgreement->setToolTip(agreement);
    const QString manual = documentlinks::userManual().toString();
    ui->lblUserManual->setHref(manual);
    ui->lblUserManual->setToolTip(manual);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

void AboutDialog::activate()
{
    giveFocus(this);
}

void AboutDialog::on_btnCancel_clicked()
{
    emit closed(false);
}

// The link text is not looked at: a click carries "#", Space an empty text.
void AboutDialog::on_lblProd01_linkActivated(QString)
{
    showLicense(ui->lblProd01, QStringLiteral("Apache XML Security for Cpp_license.txt"));
}

void AboutDialog::on_lblProd02_linkActivated(QString)
{
    showLicense(ui->lblProd02, QStringLiteral("libzip_license.txt"));
}

void AboutDialog::on_lblProd03_linkActivated(QString)
{
    showLicense(ui->lblProd03, QStringLiteral("OpenSSL_license.txt"));
}

void AboutDialog::on_lblProd04_linkActivated(QString)
{
    showLicense(ui->lblProd04, QStringLiteral("pacparser_license.txt"));
}

void AboutDialog::on_lblProd05_linkActivated(QString)
{
    showLicense(ui->lblProd05, QStringLiteral("Qt_LICENSE.txt"), QStringLiteral("Qt_ThirdPartySoftware_Listing.txt"));
}

void AboutDialog::on_lblProd06_linkActivated(QString)
{
    showLicense(ui->lblProd06, QStringLiteral("SQLite_license.txt"));
}

void AboutDialog::on_lblProd07_linkActivated(QString)
{
    showLicense(ui->lblProd07, QStringLiteral("xcb_license.txt"));
}

void AboutDialog::on_lblProd08_linkActivated(QString)
{
    showLicense(ui->lblProd08, QStringLiteral("Xerces-Cpp_license.txt"));
}

void AboutDialog::on_lblProd09_linkActivated(QString)
{
    showLicense(ui->lblProd09, QStringLiteral("zlib_license.txt"));
}

void AboutDialog::on_lblLicenseAgreement_linkActivated(QString)
{
    openDocument(ui->lblLicenseAgreement);
}

void AboutDialog::on_lblUserManual_linkActivated(QString)
{
    openDocument(ui->lblUserManual);
}

void AboutDialog::showLicense(KvoHyperlinkButton* link, const QString& file, const QString& secondFile)
{
    for (KvoHyperlinkButton* each : {ui->lblProd01, ui->lblProd02, ui->lblProd03, ui->lblProd04, ui->lblProd05,
                                     ui->lblProd06, ui->lblProd07, ui->lblProd08, ui->lblProd09})
        each->setColor(kLinkColor);
    link->setColor(kChosenLinkColor);

    QString text = licenseText(file);
    if (!secondFile.isEmpty())
        text += QLatin1Char('\n') + licenseText(secondFile);
    ui->txtLicense->setText(text);
}

// The file's whole content, or a line that says which file is missing: an
// empty view would look like a component without a licence.
QString AboutDialog::licenseText(const QString& file) const
{
    const QString path = InstallationFileManager::applicationDirPath() + QStringLiteral("/licenses/") + file;
    QFile licence(path);
    if (licence.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString content = QString::fromUtf8(licence.readAll());
        if (licence.error() == QFileDevice::NoError)
            return content;
    }
    qWarning().noquote() << QStringLiteral("Could not read the licence text %1: %2")
                                .arg(QDir::toNativeSeparators(path), licence.errorString());
    return tr("Text licencie sa nepodarilo načítať zo súboru %1.").arg(QDir::toNativeSeparators(path));
}

// Through the desktop's handler; without one the user is told where the
// document is.
void AboutDialog::openDocument(const KvoHyperlinkButton* link)
{
    documentlinks::open(QUrl(link->href()), this);
}
