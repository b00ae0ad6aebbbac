/*
 * Entry point of the launcher: sets up logging, XML and the code-signing purpose before the
 * application object, then applies names, look, language and network settings and parses the
 * command line. --language saves a locale for the user or, with --system, for all users.
 * --register and --unregister act on the same scope and end the process at once, with 62 on
 * failure and 0 on success. The positional arguments are split at the first "--" into launch URIs
 * and arguments for the product. With no URI the settings window runs, otherwise a main window
 * launches the URIs; either way the event loop's result is the exit code.
 */
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdlib>

#include "crypto/certificateverifier.h"
#include "languagemanager.h"
#include "logger.h"
#include "networkmanager.h"
#include "registrationmanager.h"
#include "ui/launcherlook.h"
#include "ui/mainwindow.h"
#include "ui/settingswindow.h"
#include "utils/utils.h"
#include "xml/xmldocument.h"

namespace {

// Runs at every orderly end of the process, also after a direct exit.
void logEnd()
{
    qWarning() << "End";
}

// The option texts are marked with QT_TRANSLATE_NOOP where they stand, so
// that lupdate collects them.
QString optionText(const char* text)
{
    // Uses the MainWindow context that the QT_TRANSLATE_NOOP marks name. The language is loaded
    // before the options are built, so the help texts come out in that language.
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

int main(int argc, char* argv[])
{
    // Registered first, so logEnd runs both on return from main and on the std::exit calls of
    // --register and --unregister.
    std::atexit(logEnd);
    // Qt requires the rounding policy to be set before the application object exists.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    Logger::init();
    XmlDocument::init();
    // Registers the code-signing purpose in OpenSSL's global table while no
    // other thread (the network thread's TLS among them) can read it.
    CertificateVerifier::codeSignPurposeId();

    QApplication app(argc, argv);
    applyLauncherNames();
    // Closing windows does not end the event loop; only the settings-window path turns this back
    // on.
    QApplication::setQuitOnLastWindowClosed(false);
    applyLauncherLook(app);

    // The page's pipe token may stand among the arguments; it never goes
    // whole into the log.
    const QStringList arguments = QCoreApplication::arguments();
    qWarning() << "Starting... " << maskSecretArguments(arguments);

    LanguageManager::instance()->loadLanguage();
    NetworkManager::instance()->applySavedSettings();

    QCommandLineParser parser;
    // Once a positional argument is seen, everything after it, options included, is taken as
    // positional, so an option meant for the product that follows a URI is not taken by the
    // launcher.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("URI"), optionText(QT_TRANSLATE_NOOP("MainWindow", "URI aplikácií")),
                                 QStringLiteral("[URI...]"));
    parser.addPositionalArgument(QStringLiteral("--"),
                                 optionText(QT_TRANSLATE_NOOP("MainWindow", "Oddeľovač argumentov aplikácie")),
                                 QStringLiteral("[--]"));
    parser.addPositionalArgument(QStringLiteral("ARG"),
                                 optionText(QT_TRANSLATE_NOOP("MainWindow", "Argumenty aplikácie")),
                                 QStringLiteral("[ARG...]"));
    const QCommandLineOption quietOption(QStringList{QStringLiteral("quiet"), QStringLiteral("q")},
                                         optionText(QT_TRANSLATE_NOOP("MainWindow",
                                                                      "Nezobrazovať nepotrebné GUI okná.")));
    const QCommandLineOption registerOption(QStringLiteral("register"),
                                            optionText(QT_TRANSLATE_NOOP("MainWindow",
                                                                         "Vykonať registráciu aplikácie Movanta 2.")));
    const QCommandLineOption unregisterOption(
        QStringLiteral("unregister"),
        optionText(QT_TRANSLATE_NOOP("MainWindow", "Vykonať odregistráciu aplikácie Movanta 2.")));
    const QCommandLineOption systemOption(
        QStringLiteral("system"),
        optionText(QT_TRANSLATE_NOOP("MainWindow",
                                     "Vykonať registráciu alebo odregistráciu pre všetkých používateľov namiesto "
                                     "pre aktuálneho používateľa.")));
    const QCommandLineOption languageOption(
        QStringLiteral("language"),
        optionText(QT_TRANSLATE_NOOP("MainWindow", "Nastaviť jazyk aplikácie Movanta 2 na <locale>.")),
        QStringLiteral("locale"));
    parser.addOption(quietOption);
    parser.addOption(registerOption);
    parser.addOption(unregisterOption);
    parser.addOption(systemOption);
    parser.addOption(languageOption);

    // Process serial numbers that some desktops add, wherever they stand.
    QStringList filtered;
    // Example: [launcher, -psn_0_1, uri] becomes [launcher, uri]; the program name stays first,
    // where parser.process expects it.
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1String("-psn_")))
            filtered.append(argument);
    }
    // For --help, --version or an unknown option, process prints its text and ends the process.
    parser.process(filtered);

    const bool system = parser.isSet(systemOption);
    if (parser.isSet(languageOption)) {
        if (system)
            LanguageManager::instance()->saveSystemLanguage(parser.value(languageOption));
        else
            LanguageManager::instance()->saveUserLanguage(parser.value(languageOption));
    }

    // When both options are given, --register wins because it exits before --unregister is
    // checked.
    if (parser.isSet(registerOption)) {
        RegistrationManager registration;
        std::exit(registration.registerApp(system).isError() ? 62 : 0);
    }
    if (parser.isSet(unregisterOption)) {
        RegistrationManager registration;
        std::exit(registration.unregisterApp(system).isError() ? 62 : 0);
    }

    // Before the first "--" the launch's URIs, after it what the product gets.
    const QStringList positional = parser.positionalArguments();
    // Example: positional [a, b, --, x, y] gives URIs [a, b] and product arguments [x, y]; with no
    // "--", every positional is a URI and the product gets none.
    const qsizetype separator = positional.indexOf(QStringLiteral("--"));
    const QStringList uris = separator < 0 ? positional : positional.mid(0, separator);
    const QStringList productArguments = separator < 0 ? QStringList() : positional.mid(separator + 1);

    // With no URI, the settings window opens, and only on this path does closing the last window
    // end the event loop.
    if (uris.isEmpty()) {
        SettingsWindow settingsWindow(nullptr);
        settingsWindow.show();
        QApplication::setQuitOnLastWindowClosed(true);
        return QApplication::exec();
    }

    MainWindow mainWindow(false, false, nullptr);
    mainWindow.launch(uris, productArguments);
    return QApplication::exec();
}
