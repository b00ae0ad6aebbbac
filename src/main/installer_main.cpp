#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QTextStream>

#include "installationfilemanager.h"
#include "languagemanager.h"
#include "logger.h"
#include "ui/installerwindow.h"

// The installer program of the launcher package: "--install" or "--uninstall"
// with "--headless" run at once and report through the exit code (62 with the
// failure text, a NUL character and the developer message on standard
// output); otherwise the wizard opens. "--language" chooses the language.
int main(int argc, char* argv[])
{
    Logger::init();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Movanta 2"));
    QApplication::setApplicationVersion(QStringLiteral(MOVANTA_VERSION));

    QCommandLineParser parser;
    const QCommandLineOption installOption(QStringLiteral("install"));
    const QCommandLineOption uninstallOption(QStringLiteral("uninstall"));
    const QCommandLineOption headlessOption(QStringLiteral("headless"));
    const QCommandLineOption languageOption(QStringLiteral("language"), QString(), QStringLiteral("locale"));
    parser.addOptions({installOption, uninstallOption, headlessOption, languageOption});
    if (!parser.parse(QApplication::arguments())) {
        QTextStream(stderr) << parser.errorText() << "\n";
        return 62;
    }

    // What is registered and run are the programs in the bin directory, not
    // this package's copies.
    InstallationFileManager::setProgramsInBinDir(true);

    QLocale locale = LanguageManager::instance()->getLanguage();
    if (parser.isSet(languageOption)) {
        locale = QLocale(parser.value(languageOption));
        if (locale == QLocale::c()) {
            QTextStream(stderr) << "Not a language: " << parser.value(languageOption) << "\n";
            return 62;
        }
    }
    LanguageManager::instance()->setLanguage(locale);

    const bool headless = parser.isSet(headlessOption);
    InstallerWindow window(headless);
    window.selectLanguage(locale);
    if (!headless) {
        window.show();
        return app.exec();
    }
    if (parser.isSet(uninstallOption))
        window.startUninstallation();
    else
        window.startInstallation(locale);
    return app.exec();
}
