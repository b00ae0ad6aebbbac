// Shows one of the launcher's dialogs on the X server of DISPLAY, run as the
// launcher runs it (exec), for tst_keyboard. Once the dialog is on the
// screen it prints
//
//   shown <X window id> <focused widget> <x> <y> <width> <height>
//
// with the widget that the dialog focuses (its name, else its class) and
// its place within the dialog,
// and when the dialog has closed
//
//   closed <accepted|rejected> [<user name> <password>]
//
// and ends; the credentials dialog adds what was typed into it. The
// installer's wizard is shown as its program shows it (a window of its own);
// closed, it counts as rejected and adds the language chosen in it.
//
//   keyboard_helper <credentials|credentials with name|choice|waiting|installer>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

#include "data/languagemanager.h"
#include "launch/launchcontroller.h"
#include "ui/credentialsdialog.h"
#include "ui/installerwindow.h"
#include "ui/launchconfirmationdialog.h"
#include "ui/launcherlook.h"
#include "ui/waitingdialog.h"

namespace {

LaunchController::LaunchInfo candidate(int index, const QString& name)
{
    const QUrl address(QStringLiteral("https://produkty.example.invalid/") + name + QStringLiteral(".xml"));
    LaunchController::LaunchInfo info;
    info.index = index;
    info.productName = name;
    info.url = address;
    info.productId = name.toLower();
    info.products = {LaunchController::ProductInfo(name.toLower(), name, QStringLiteral("Torvi, a.s."),
                                                   QVersionNumber(1, 0), address, false, address, QString())};
    info.onlineAvailable = true;
    return info;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    applyLauncherNames();
    applyLauncherLook(app);
    LanguageManager::instance()->loadLanguage();
    const QString name = app.arguments().value(1);

    std::unique_ptr<QWidget> dialog;
    std::function<QString()> fields = [] { return QString(); };
    if (name == QLatin1String("credentials") || name == QLatin1String("credentials with name")) {
        auto* credentials = new CredentialsDialog(QStringLiteral("server.example.invalid"), QStringLiteral("Produkty"),
                                                  false, name.endsWith(QLatin1String("name")) ? QStringLiteral("janko")
                                                                                              : QString(),
                                                  nullptr);
        dialog.reset(credentials);
        fields = [credentials] {
            return QLatin1Char(' ') + credentials->username() + QLatin1Char(' ') + credentials->password();
        };
    } else if (name == QLatin1String("choice")) {
        dialog = std::make_unique<LaunchConfirmationDialog>(
            QList<LaunchController::LaunchInfo>{candidate(0, QStringLiteral("Evidencia")),
                                                candidate(1, QStringLiteral("Mzdy"))},
            nullptr);
    } else if (name == QLatin1String("waiting")) {
        dialog = std::make_unique<WaitingDialog>(nullptr);
    } else if (name == QLatin1String("installer")) {
        auto* wizard = new InstallerWindow(nullptr);
        dialog.reset(wizard);
        fields = [wizard] {
            return QLatin1Char(' ') + wizard->findChild<QComboBox*>(QStringLiteral("txtLanguage"))->currentText();
        };
    } else {
        std::fprintf(stderr, "usage: keyboard_helper <credentials|credentials with name|choice|waiting|installer>\n");
        return 2;
    }

    QWidget* shown = dialog.get();
    QTimer::singleShot(0, shown, [shown] {
        if (!QTest::qWaitForWindowExposed(shown, 60000)) {
            std::printf("not shown\n");
            std::fflush(stdout);
            return;
        }
        QWidget* focused = shown->focusWidget() ? shown->focusWidget() : shown;
        const QRect place(focused->mapTo(shown, QPoint(0, 0)), focused->size());
        std::printf("shown %llu %s %d %d %d %d\n", static_cast<unsigned long long>(shown->winId()),
                    focused->objectName().isEmpty() ? focused->metaObject()->className()
                                                    : qPrintable(focused->objectName()),
                    place.x(), place.y(), place.width(), place.height());
        std::fflush(stdout);
    });
    int result = QDialog::Rejected;
    if (auto* modal = qobject_cast<QDialog*>(shown)) {
        result = modal->exec();
    } else {
        shown->show();
        QApplication::exec();
    }
    std::printf("closed %s%s\n", result == QDialog::Accepted ? "accepted" : "rejected", qPrintable(fields()));
    std::fflush(stdout);
    return 0;
}
