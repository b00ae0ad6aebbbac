// Builds the about page in a process of its own and prints, as one JSON
// object, the licence text that the page shows at first ("") and after each
// component link named on the command line. The test copies this program
// into a folder of its own, so that the page reads the "licenses" folder
// that the test prepares beside it.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextEdit>

#include <cstdio>

#include "ui/aboutdialog.h"
#include "ui/kvohyperlinkbutton.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    AboutDialog page(nullptr);
    auto* view = page.findChild<QTextEdit*>(QStringLiteral("txtLicense"));
    if (!view)
        return 2;

    QJsonObject shown;
    shown.insert(QString(), view->toPlainText());
    const QStringList links = QCoreApplication::arguments().mid(1);
    for (const QString& name : links) {
        auto* link = page.findChild<KvoHyperlinkButton*>(name);
        if (!link)
            return 3;
        emit link->linkActivated(QStringLiteral("#"));
        shown.insert(name, view->toPlainText());
    }
    const QByteArray json = QJsonDocument(shown).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}
