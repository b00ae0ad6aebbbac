#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "descriptor/crypto/certificateverifier.h"
#include "data/languagemanager.h"
#include "launch/movantaexitcode.h"
#include "utils/logger.h"
#include "network/networkmanager.h"
#include "store/installationfilemanager.h"
#include "update/registrationmanager.h"
#include "ui/currentwindowprompter.h"
#include "ui/launcherlook.h"
#include "ui/mainwindow.h"
#include "ui/settingswindow.h"
#include "ui/uisupport.h"
#include "utils/utils.h"
#include "descriptor/xml/xmldocument.h"

namespace {

// Runs at every orderly end of the process, also after a direct exit.
void logEnd()
{
    qCInfo(runRecord) << "End";
}

// The option texts are marked with QT_TRANSLATE_NOOP where they stand, so
// that lupdate collects them.
QString optionText(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// The parser's own texts in the help and its errors. Qt translates them in
// its context "QCommandLineParser" with the translators installed; marked
// here, they go into the launcher's own translations as well, so that a
// German or English help is not half in another language. (Slovak comes
// with Qt's translations and our supplement to them.)
[[maybe_unused]] const char* const kParserTexts[] = {
    QT_TRANSLATE_NOOP("QCommandLineParser", "Usage: %1"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "[options]"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Options:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Arguments:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Displays help on commandline options."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Displays help including Qt specific options."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Displays version information."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown option '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown options: %1."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Missing value after '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unexpected value after '%1'."),
};

// The launcher's own options, as both parses of the command line add them.
struct LauncherOptions
{
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption quiet;
    QCommandLineOption registerApp;
    QCommandLineOption unregisterApp;
    QCommandLineOption system;
    QCommandLineOption language;
};

LauncherOptions addLauncherOptions(QCommandLineParser& parser)
{
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("URI"), optionText(QT_TRANSLATE_NOOP("MainWindow", "URI aplikácií")),
                                 QStringLiteral("[URI...]"));
    parser.addPositionalArgument(QStringLiteral("--"),
                                 optionText(QT_TRANSLATE_NOOP("MainWindow", "Oddeľovač argumentov aplikácie")),
                                 QStringLiteral("[--]"));
    parser.addPositionalArgument(QStringLiteral("ARG"),
                                 optionText(QT_TRANSLATE_NOOP("MainWindow", "Argumenty aplikácie")),
                                 QStringLiteral("[ARG...]"));
    // Callers (the browser host among them) pass it; it changes nothing, and
    // its help says so.
    const QCommandLineOption quietOption(
        QStringList{QStringLiteral("quiet"), QStringLiteral("q")},
        optionText(QT_TRANSLATE_NOOP("MainWindow", "Prijíma sa kvôli zlučiteľnosti, nemá žiadny účinok.")));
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
    return {helpOption, versionOption, quietOption, registerOption, unregisterOption, systemOption, languageOption};
}

// Process serial numbers that some desktops add, wherever they stand, are
// dropped.
QStringList withoutSerialNumbers(const QStringList& arguments)
{
    QStringList filtered;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1String("-psn_")))
            filtered.append(argument);
    }
    return filtered;
}

// Qt's own options that take a value, and those that stand alone: those
// of QGuiApplication and QApplication and those that the platform plug-ins
// read (X11's among them), whichever plug-in runs. The application object
// takes out only what its plug-in knows; the launcher leaves out all of
// them, so that an option meant for another plug-in is no unknown option
// and its value no URI.
const QStringList& qtValueOptions()
{
    static const QStringList options{
        QStringLiteral("platform"),     QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),       QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("session"),            QStringLiteral("style"),
        QStringLiteral("stylesheet"),   QStringLiteral("display"),            QStringLiteral("geometry"),
        QStringLiteral("title"),        QStringLiteral("name"),               QStringLiteral("icon"),
        QStringLiteral("visual"),       QStringLiteral("ncols"),              QStringLiteral("fn"),
        QStringLiteral("font"),         QStringLiteral("bg"),                 QStringLiteral("background"),
        QStringLiteral("fg"),           QStringLiteral("foreground"),         QStringLiteral("btn"),
        QStringLiteral("button"),       QStringLiteral("im"),                 QStringLiteral("inputstyle")};
    return options;
}

const QStringList& qtFlagOptions()
{
    static const QStringList options{
        QStringLiteral("reverse"),       QStringLiteral("widgetcount"), QStringLiteral("testability"),
        QStringLiteral("qmljsdebugger"), QStringLiteral("nograb"),      QStringLiteral("dograb"),
        QStringLiteral("sync"),          QStringLiteral("cmap"),        QStringLiteral("dialogs"),
        QStringLiteral("fontengine")};
    return options;
}

// Walks the options before the first URI or "--" and returns that
// argument's index (the list's size when there is none). The options are
// appended to `kept`, when given, without Qt's own.
qsizetype walkOptions(const QStringList& arguments, QStringList* kept)
{
    qsizetype i = 0;
    if (!arguments.isEmpty() && kept)
        kept->append(arguments.first());
    for (i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--") || !argument.startsWith(QLatin1Char('-')))
            break;
        const QString option = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? option : option.left(equals);
        if (qtValueOptions().contains(name)) {
            if (equals < 0)
                ++i;
            continue;
        }
        if (qtFlagOptions().contains(name))
            continue;
        if (kept)
            kept->append(argument);
        // The launcher's own option with a value: the value is no URI.
        if (argument == QLatin1String("--language") && i + 1 < arguments.size()) {
            ++i;
            if (kept)
                kept->append(arguments.at(i));
        }
    }
    return qMin(i, arguments.size());
}

// Before the first URI, Qt's own options (QGuiApplication's and
// QApplication's) are Qt's: the application object takes them out of the
// command line. Where the launcher reads the command line without them
// taken out (before the application object exists, or with no window
// system), they are left out here in the same way.
QStringList withoutQtOptions(const QStringList& arguments)
{
    QStringList kept;
    const qsizetype first = walkOptions(arguments, &kept);
    return kept + arguments.mid(first);
}

QStringList argumentList(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// True when the command line asks only for what never shows a window: the
// help, the version, a registration or its removal, or a command line that
// ends with its error text. Decided from argv before the application object
// exists, so that these run without a window system (no display needed).
bool runsWithoutWindows(int argc, char* argv[])
{
    const QStringList arguments = argumentList(argc, argv);
    QCommandLineParser parser;
    const LauncherOptions options = addLauncherOptions(parser);
    if (!parser.parse(withoutQtOptions(withoutSerialNumbers(arguments))))
        return true;
    return parser.isSet(options.help) || parser.isSet(QStringLiteral("help-all")) || parser.isSet(options.version)
        || parser.isSet(options.registerApp) || parser.isSet(options.unregisterApp);
}

// Ends the process after a registration step: 0, or 62 with the failure's
// trace in the log.
[[noreturn]] void exitWith(const Result<void>& result)
{
    if (result.isError())
        qWarning().noquote() << result.trace();
    std::exit(result.isError() ? 62 : 0);
}

// A setting of the command line that could not be stored: the user is told
// on standard error, where the command line's own errors go, and the launch
// goes on.
void tellIfFailed(const Result<void>& result)
{
    if (result.isOk())
        return;
    const QString text = QCoreApplication::applicationName() + QStringLiteral(": ")
        + result.effectiveUserMessage().text + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// Ends the process after a command line it cannot read: the parser's error
// and where to find the options on standard error, and 1, as the parser's
// own handling of such a line would.
[[noreturn]] void exitWithUsageError(const QString& error)
{
    const QString text = QCoreApplication::applicationName() + QStringLiteral(": ") + error + QLatin1Char('\n')
        + QCoreApplication::translate("MainWindow", "Pozrite %1 --help.")
              .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
        + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

} // namespace

int main(int argc, char* argv[])
{
    std::atexit(logEnd);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    Logger::init();
    installDialogHooks();
    XmlDocument::init();
    // Registers the code-signing purpose in OpenSSL's global table while no
    // other thread (the network thread's TLS among them) can read it.
    CertificateVerifier::codeSignPurposeId();

    // What shows no window gets no window system either.
    const bool windowless = runsWithoutWindows(argc, argv);
    // The application object sees only the command line before the first
    // URI or "--": it would take its options (-reverse, -style, ...) from
    // anywhere, also from the product's arguments. It keeps argc and argv
    // for its whole life, and may shorten them as it takes its options.
    const QStringList given = argumentList(argc, argv);
    const qsizetype qtPart = walkOptions(given, nullptr);
    static int qtArgc = static_cast<int>(qtPart);
    static std::vector<char*> qtArgv(argv, argv + qtPart);
    qtArgv.push_back(nullptr);
    const QStringList rest = given.mid(qtPart);
    std::unique_ptr<QCoreApplication> app;
    if (windowless)
        app = std::make_unique<QCoreApplication>(qtArgc, qtArgv.data());
    else
        app = std::make_unique<QApplication>(qtArgc, qtArgv.data());
    applyLauncherNames();
    QCoreApplication::setApplicationVersion(QStringLiteral(MOVANTA_VERSION));
    if (!windowless)
        QApplication::setQuitOnLastWindowClosed(false);

    // What the application object left of its part, then the rest as given.
    // The page's pipe token may stand among the arguments; it never goes
    // whole into the log.
    const QStringList arguments = QCoreApplication::arguments() + rest;
    qCInfo(runRecord) << "Starting... " << maskSecretArguments(arguments);

    const QStringList commandLine = withoutQtOptions(withoutSerialNumbers(arguments));
    bool printOnly = false;
    {
        QCommandLineParser untranslated;
        const LauncherOptions options = addLauncherOptions(untranslated);
        printOnly = untranslated.parse(commandLine)
            && (untranslated.isSet(options.help) || untranslated.isSet(QStringLiteral("help-all"))
                || untranslated.isSet(options.version));
    }

    // What the data folder holds decides what runs (remembered choices, the
    // record the browser host follows): nothing is read from it while
    // another user can change it, and nothing is begun while the launcher
    // cannot write it. The help and the version read and write no state:
    // they are printed also then, in the language that can be known without
    // changing a file (or trusting one that others can change).
    const Result<void> safe = InstallationFileManager::checkUserState();
    if (printOnly || safe.isError()) {
        LanguageManager::instance()->setLanguage(
            LanguageManager::instance()->getLanguageReadOnly(InstallationFileManager::settingsFileTrusted()));
    } else {
        LanguageManager::instance()->loadLanguage();
    }

    // Made again now that the translations are loaded: the help shows them.
    QCommandLineParser parser;
    const LauncherOptions options = addLauncherOptions(parser);
    if (!parser.parse(commandLine))
        exitWithUsageError(parser.errorText());
    parser.process(commandLine);

    if (safe.isError()) {
        // Looked at again, so that the refusal speaks the language now loaded.
        const Result<void> refusal = InstallationFileManager::checkUserState();
        refuseAndExit(refusal.isError() ? refusal : safe, UnknownError);
    }
    NetworkManager::instance()->applySavedSettings();

    const bool system = parser.isSet(options.system);
    if (parser.isSet(options.language)) {
        if (system)
            LanguageManager::instance()->saveSystemLanguage(parser.value(options.language));
        else
            tellIfFailed(LanguageManager::instance()->saveUserLanguage(parser.value(options.language)));
    }

    if (parser.isSet(options.registerApp))
        exitWith(RegistrationManager().registerApp(system));
    if (parser.isSet(options.unregisterApp))
        exitWith(RegistrationManager().unregisterApp(system));

    // Before the first "--" the launch's URIs, after it what the product gets.
    const QStringList positional = parser.positionalArguments();
    const qsizetype separator = positional.indexOf(QStringLiteral("--"));
    const QStringList uris = separator < 0 ? positional : positional.mid(0, separator);
    const QStringList productArguments = separator < 0 ? QStringList() : positional.mid(separator + 1);

    // The launch's worker begins at once: it fetches and checks the
    // descriptors while this thread sets the look and builds the main window,
    // whose slots its queued signals reach once the event loop runs. The
    // credential prompts that it needs meanwhile wait for the window.
    CurrentWindowPrompter windowPrompter;
    LaunchController* startedLaunch = nullptr;
    if (!uris.isEmpty()) {
        CredentialsPrompter::setInstance(&windowPrompter);
        startedLaunch = new LaunchController();
        startedLaunch->launch(uris, productArguments);
    }
    // Set before the first widget: every window takes it.
    if (!windowless)
        applyLauncherLook(*static_cast<QApplication*>(app.get()));

    if (uris.isEmpty()) {
        SettingsWindow settingsWindow(nullptr);
        settingsWindow.show();
        QApplication::setQuitOnLastWindowClosed(true);
        return QApplication::exec();
    }

    MainWindow mainWindow(false, false, nullptr, startedLaunch);
    return QApplication::exec();
}
