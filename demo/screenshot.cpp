// movanta2-screenshot: saves the launcher's windows as PNG images for the
// README (scripts/screenshots.sh), on the X server of DISPLAY.
//
//   movanta2-screenshot window <X window id> <file.png>
//       saves what the X server shows of that window (the launcher's own
//       windows, found by scripts/screenshots.sh with xdotool)
//   movanta2-screenshot update-offer <file.png>
//       shows the launcher's update confirmation dialog with a sample
//       offer (the next minor version of this build, from the first
//       update repository) and saves it; the launcher has no command that
//       leads to the offer yet
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <cstdio>

#include "data/languagemanager.h"
#include "launch/launchcontroller.h"
#include "ui/launcherlook.h"
#include "ui/updateconfirmationdialog.h"

namespace {

int fail(const QString& text)
{
    std::fprintf(stderr, "movanta2-screenshot: %s\n", qPrintable(text));
    return 1;
}

bool save(const QPixmap& pixmap, const QString& path)
{
    if (pixmap.isNull())
        return false;
    // A translucent window (the splash) keeps its alpha channel: its
    // transparent parts let the page show through. Opaque windows lose it,
    // which makes their files smaller.
    const QImage image = pixmap.toImage();
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB888;
    return image.convertToFormat(format).save(path, "PNG", 9);
}

int grabWindow(const QString& idText, const QString& path)
{
    bool ok = false;
    const WId id = idText.toULongLong(&ok, 0);
    if (!ok || id == 0)
        return fail(QStringLiteral("not a window id: %1").arg(idText));
    if (!save(QGuiApplication::primaryScreen()->grabWindow(id), path))
        return fail(QStringLiteral("cannot grab window %1 into %2").arg(idText, path));
    return 0;
}

int updateOffer(const QString& path)
{
    const QVersionNumber installed = QVersionNumber::fromString(QStringLiteral(MOVANTA_VERSION));
    const QVersionNumber offered(installed.majorVersion(), installed.minorVersion() + 1, 0);
    const LaunchController::ProductInfo offer(
        QStringLiteral("sk.torvi.movanta2"), QStringLiteral("Movanta 2"), QStringLiteral("Torvi, a.s."), offered,
        QUrl(QStringLiteral("https://update1.movanta.invalid/movanta2/movanta2.xml")), false,
        QUrl(QStringLiteral("https://update1.movanta.invalid/movanta2/changes.html")), QString());
    UpdateConfirmationDialog dialog(offer, nullptr);
    dialog.show();
    int code = 1;
    // Once the window is on the screen and painted.
    QTimer::singleShot(1000, &dialog, [&]() {
        QApplication::processEvents();
        code = save(QGuiApplication::primaryScreen()->grabWindow(dialog.winId()), path) ? 0 : 1;
        dialog.reject();
    });
    dialog.exec();
    return code == 0 ? 0 : fail(QStringLiteral("cannot grab the update offer into %1").arg(path));
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("window"))
        return grabWindow(arguments.at(2), arguments.at(3));
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("update-offer")) {
        applyLauncherNames();
        applyLauncherLook(app);
        LanguageManager::instance()->loadLanguage();
        return updateOffer(arguments.at(2));
    }
    return fail(QStringLiteral("usage: movanta2-screenshot window <id> <file.png> | update-offer <file.png>"));
}
