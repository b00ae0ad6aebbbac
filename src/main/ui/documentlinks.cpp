/*
 * Builds the URLs of the licence agreement and the user manual from the documentation host of the
 * build, and opens a URL through the desktop, with an error dialog when no handler takes it.
 */
#include "ui/documentlinks.h"

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include "platform/desktopopener.h"
#include "ui/errordialog.h"

// The maker's web server for product documents and the maker's document
// number of the user manual; settings of the build.
#ifndef MOVANTA_DOCUMENTATION_HOST
#error "MOVANTA_DOCUMENTATION_HOST must be defined by the build"
#endif
#ifndef MOVANTA_USER_MANUAL_NUMBER
#error "MOVANTA_USER_MANUAL_NUMBER must be defined by the build"
#endif

namespace documentlinks {

QUrl licenceAgreement(const QLocale& language)
{
    // Only the locale's language decides: any Slovak locale gets the Slovak file, whatever its
    // country, and every other language the English one.
    const QString path = language.language() == QLocale::Slovak ? QStringLiteral("/download/zuz/Licence.sk-sk.pdf")
                                                                : QStringLiteral("/download/zuz/Licence.en-us.pdf");
    return QUrl(QStringLiteral(MOVANTA_DOCUMENTATION_HOST) + path);
}

QUrl userManual()
{
    // The file name already has its spaces percent-encoded; the manual number from the build goes
    // in front of it unchanged.
    return QUrl(QStringLiteral(MOVANTA_DOCUMENTATION_HOST) + QStringLiteral("/download/zuz/documentation/")
                + QStringLiteral(MOVANTA_USER_MANUAL_NUMBER)
                + QStringLiteral(".Movanta%202.x%20-%20Používateľská%20príručka.pdf"));
}

void open(const QUrl& url, QWidget* parent)
{
    // The callback holds parent and url by value, since it may run after open has returned.
    platform::openWithDesktop(url, parent, [parent, url](bool opened) {
        if (opened)
            return;
        // Built only on failure; its developer message goes to the log through setDevMessage.
        ErrorDialog dialog(QCoreApplication::translate("DocumentLinks", "Dokument sa nepodarilo otvoriť"),
                           QCoreApplication::translate("DocumentLinks",
                                                       "V systéme nie je nastavený program, ktorý by dokument otvoril."),
                           parent);
        dialog.setInformativeText(url.toString());
        dialog.setAdvice(QCoreApplication::translate("DocumentLinks", "Otvorte adresu dokumentu v internetovom prehliadači."));
        dialog.setDevMessage(QStringLiteral("No handler opened %1").arg(url.toString()));
        dialog.exec();
    });
}

} // namespace documentlinks
