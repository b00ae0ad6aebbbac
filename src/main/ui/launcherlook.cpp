/*
 * Sets the application's identity and its widget look through Qt's application-wide setters, so
 * each setting holds for every window created afterwards.
 */
#include "launcherlook.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QPalette>
#include <QTextStream>

void applyLauncherNames()
{
    QApplication::setOrganizationName(QStringLiteral("Torvi, a.s."));
    QApplication::setOrganizationDomain(QStringLiteral("torvi.sk"));
    QApplication::setApplicationName(QStringLiteral("Movanta 2"));
}

void applyLauncherLook(QApplication& app)
{
    QApplication::setApplicationVersion(QStringLiteral(MOVANTA_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pixmaps/Movanta")));
    // With desktop awareness off, the desktop's own colours and fonts do not replace those set
    // here.
    QGuiApplication::setDesktopSettingsAware(false);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/files/SourceSans3-Regular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/files/SourceSans3-Semibold.ttf"));

    QFile styleSheet(QStringLiteral(":/files/kvo.css"));
    // An unreadable style sheet is skipped without notice; the rest of the look still applies.
    if (styleSheet.open(QFile::ReadOnly | QFile::Text)) {
        QTextStream stream(&styleSheet);
        app.setStyleSheet(stream.readAll());
        styleSheet.close();
    }

    // QPalette derives its other roles from this one base colour; only the active group's
    // selection colours are then overridden.
    QPalette palette(QColor::fromRgbF(0.941176f, 0.941176f, 0.941176f, 1.0f));
    palette.setBrush(QPalette::Active, QPalette::Highlight, QBrush(QColor(153, 201, 239, 127)));
    palette.setBrush(QPalette::Active, QPalette::HighlightedText, QBrush(Qt::black));
    QApplication::setPalette(palette);
}
