#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "store/installationfilemanager.h"
#include "update/installerworker.h"
#include "data/languagemanager.h"
#include "utils/logger.h"
#include "launch/movantaexitcode.h"
#include "ui/installerwindow.h"
#include "ui/launcherlook.h"
#include "ui/uisupport.h"

namespace {

// Which operation a headless run does, for its report.
bool uninstalling = false;

// The headless report of a failure: the failure text in the user's
// language, then one NUL character, where reports of earlier versions went on
// with the developer message. That message is for the log alone: the report
// is what the user reads.
void writeReport(const QString& devMessage, const UserMessage& userMessage)
{
    const QString detail = isBlank(userMessage.text) ? devMessage : userMessage.text;
    if (!isBlank(userMessage.text) && !devMessage.isEmpty())
        qCWarning(developerDetails).noquote() << devMessage;
    QByteArray report = InstallerWindow::failureText(uninstalling, detail).toUtf8();
    report.append('\0');
    std::fwrite(report.constData(), 1, static_cast<size_t>(report.size()), stdout);
    std::fflush(stdout);
}

// A critical message ends a headless run as any other failure does: with the
// report and 62, never with a dialog that waits for a user who is not there.
void endHeadlessRun(const QString& message)
{
    // A second thread's critical message waits here for the end.
    static std::mutex once;
    once.lock();
    writeReport(message, UserMessage());
    std::fflush(nullptr);
    std::_Exit(UnknownError);
}

// The option texts are marked with QT_TRANSLATE_NOOP where they stand, so
// that lupdate collects them.
QString optionText(const char* text)
{
    return QCoreApplication::translate("InstallerWindow", text);
}

// The installer's options, as both parses of the command line add them.
struct InstallerOptions
{
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption install;
    QCommandLineOption uninstall;
    QCommandLineOption headless;
    QCommandLineOption language;
};

InstallerOptions addInstallerOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(optionText(QT_TRANSLATE_NOOP(
        "InstallerWindow", "Inštalátor aplikácie Movanta 2. Bez volieb otvorí sprievodcu inštaláciou.")));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption installOption(
        QStringLiteral("install"),
        optionText(QT_TRANSLATE_NOOP("InstallerWindow", "Nainštalovať aplikáciu Movanta 2 (predvolená činnosť).")));
    const QCommandLineOption uninstallOption(
        QStringLiteral("uninstall"), optionText(QT_TRANSLATE_NOOP("InstallerWindow", "Odinštalovať aplikáciu Movanta 2.")));
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        optionText(QT_TRANSLATE_NOOP("InstallerWindow",
                                     "Inštalovať alebo odinštalovať hneď, bez okien a bez grafického prostredia. "
                                     "Pri úspechu skončí s kódom 0, pri chybe s kódom 62 a na štandardný výstup "
                                     "zapíše popis chyby a za ním znak NUL.")));
    const QCommandLineOption languageOption(
        QStringLiteral("language"),
        optionText(QT_TRANSLATE_NOOP("InstallerWindow", "Nastaviť jazyk inštalátora na <locale>.")),
        QStringLiteral("locale"));
    parser.addOptions({installOption, uninstallOption, headlessOption, languageOption});
    return {helpOption, versionOption, installOption, uninstallOption, headlessOption, languageOption};
}

// What the user is told of a command line that could not be parsed: unknown
// options in the installer's own words, other faults in Qt's.
QString commandLineErrorText(const QCommandLineParser& parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    const QString names = unknown.join(QStringLiteral(", "));
    if (unknown.size() == 1)
        return QCoreApplication::translate("InstallerWindow", "Neznáma voľba: %1.").arg(names);
    return QCoreApplication::translate("InstallerWindow", "Neznáme voľby: %1.").arg(names);
}

// A wrong command line ends the run with 62. The user's text goes to
// standard error; a headless caller, which reads standard output, also gets
// its report there.
int reportCommandLineError(const QString& devMessage, const QString& text, bool headless)
{
    const QString hint = QCoreApplication::translate("InstallerWindow", "Voľby inštalátora vypíše voľba --help.");
    QTextStream(stderr) << text << "\n" << hint << "\n";
    if (headless)
        writeReport(devMessage, UserMessage(text, hint));
    return UnknownError;
}

} // namespace

// The installer program of the launcher package: "--install" or "--uninstall"
// with "--headless" run at once, without a window system, and report through
// the exit code (62 with the failure text and a NUL character on standard
// output, the developer message in the log); otherwise the wizard opens. "--language"
// chooses the language; "--help" and "--version" print and end with 0.
int main(int argc, char* argv[])
{
    Logger::init();
    installDialogHooks();

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    const InstallerOptions options = addInstallerOptions(parser);
    const QCommandLineOption& uninstallOption = options.uninstall;
    const QCommandLineOption& headlessOption = options.headless;
    const QCommandLineOption& languageOption = options.language;
    // The parse goes on past a wrong option, so that the options that were
    // understood still choose the language and the form of the report.
    const bool parsed = parser.parse(arguments);
    // Read before any translation is loaded: the developer message is English.
    const QString parseError = parsed ? QString() : parser.errorText();

    const bool headless = parser.isSet(headlessOption);
    // The help and the version are only printed: no window, no work.
    const bool printOnly = parser.isSet(options.help) || parser.isSet(QStringLiteral("help-all"))
        || parser.isSet(options.version);
    uninstalling = parser.isSet(uninstallOption);
    if (headless)
        Logger::setCriticalHandler(&endHeadlessRun);

    const QString languageName = parser.value(languageOption);
    const bool knownLanguage = !parser.isSet(languageOption) || QLocale(languageName) != QLocale::c();

    // A headless run shows no window and needs no window system, and neither
    // does a command line that is only answered with an error.
    std::unique_ptr<QCoreApplication> app;
    if (headless || printOnly || !parsed || !knownLanguage)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    applyLauncherNames();
    QCoreApplication::setApplicationVersion(QStringLiteral(MOVANTA_VERSION));
    // The wizard looks as the launcher's windows do.
    if (auto* widgets = qobject_cast<QApplication*>(app.get()))
        applyLauncherLook(*widgets);

    // What is registered and run are the programs in the bin directory, not
    // this package's copies.
    InstallationFileManager::setProgramsInBinDir(true);

    // Nothing is read from or written into a data folder that another user
    // can change, or that the user cannot write.
    const Result<void> safe = InstallationFileManager::checkUserState();

    // A wrong command line is told in the language asked for, or else in the
    // stored or the system's language, as everything else the installer says.
    // The help, the version and a refusal change no file, nor read one that
    // others can change, to learn the stored language.
    QLocale locale = printOnly || safe.isError()
        ? LanguageManager::instance()->getLanguageReadOnly(InstallationFileManager::settingsFileTrusted())
        : LanguageManager::instance()->getLanguage();
    if (parser.isSet(languageOption) && knownLanguage)
        locale = QLocale(languageName);
    LanguageManager::instance()->setLanguage(locale);

    if (!parsed)
        return reportCommandLineError(parseError, commandLineErrorText(parser), headless);
    if (!knownLanguage)
        return reportCommandLineError(
            QStringLiteral("Not a language: %1").arg(languageName),
            QCoreApplication::translate("InstallerWindow", "Jazyk \"%1\" nie je známy. Zadajte ho kódom jazyka, "
                                                           "napríklad sk, en alebo de.")
                .arg(languageName),
            headless);

    if (printOnly) {
        // Made again now that the translations are loaded: the help shows them.
        QCommandLineParser translated;
        addInstallerOptions(translated);
        translated.process(arguments);
    }

    if (safe.isError()) {
        // Looked at again, so that the refusal speaks the language now loaded.
        const Result<void> refusal = InstallationFileManager::checkUserState();
        const Result<void>& told = refusal.isError() ? refusal : safe;
        if (!headless)
            refuseAndExit(told, UnknownError);
        // The advice (how to give the folder back, say) is half of the
        // message.
        const UserMessage message = told.effectiveUserMessage();
        const QString text =
            isBlank(message.advice) ? message.text : message.text + QLatin1Char('\n') + message.advice;
        writeReport(told.effectiveDevMessage(), UserMessage(text, message.advice));
        return UnknownError;
    }

    if (!headless) {
        InstallerWindow window;
        window.selectLanguage(locale);
        window.show();
        return QApplication::exec();
    }

    // The work runs to its end here; nothing waits for events.
    InstallerWorker worker;
    int exitCode = UnknownError;
    QObject::connect(&worker, &InstallerWorker::finished,
                     [&exitCode](bool success, const QString& devMessage, const UserMessage& userMessage) {
                         if (!success)
                             writeReport(devMessage, userMessage);
                         else if (!isBlank(userMessage.text))
                             tellOnStandardError(userMessage); // what was left out, and why
                         exitCode = success ? 0 : UnknownError;
                     });
    if (uninstalling)
        worker.startUninstallation();
    else
        worker.startInstallation(locale);
    return exitCode;
}
