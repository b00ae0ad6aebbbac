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
#include "ui/uisupport.h"

namespace {

// Which operation a headless run does, for its report.
bool uninstalling = false;

// The headless report of a failure: the failure text, one NUL character and
// the developer message.
void writeReport(const QString& devMessage, const UserMessage& userMessage)
{
    const QString detail = isBlank(userMessage.text) ? devMessage : userMessage.text;
    QByteArray report = InstallerWindow::failureText(uninstalling, detail).toUtf8();
    report.append('\0');
    report.append(devMessage.toUtf8());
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
                                     "zapíše popis chyby, znak NUL a technický popis.")));
    const QCommandLineOption languageOption(
        QStringLiteral("language"),
        optionText(QT_TRANSLATE_NOOP("InstallerWindow", "Nastaviť jazyk inštalátora na <locale>.")),
        QStringLiteral("locale"));
    parser.addOptions({installOption, uninstallOption, headlessOption, languageOption});
    return {helpOption, versionOption, installOption, uninstallOption, headlessOption, languageOption};
}

} // namespace

// The installer program of the launcher package: "--install" or "--uninstall"
// with "--headless" run at once, without a window system, and report through
// the exit code (62 with the failure text, a NUL character and the developer
// message on standard output); otherwise the wizard opens. "--language"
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
    if (!parser.parse(arguments)) {
        QTextStream(stderr) << parser.errorText() << "\n";
        return 62;
    }

    const bool headless = parser.isSet(headlessOption);
    // The help and the version are only printed: no window, no work.
    const bool printOnly = parser.isSet(options.help) || parser.isSet(QStringLiteral("help-all"))
        || parser.isSet(options.version);
    uninstalling = parser.isSet(uninstallOption);
    if (headless)
        Logger::setCriticalHandler(&endHeadlessRun);

    // A headless run shows no window and needs no window system.
    std::unique_ptr<QCoreApplication> app;
    if (headless || printOnly)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Movanta 2"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOVANTA_VERSION));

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

    if (printOnly) {
        // Made again now that the translations are loaded: the help shows them.
        QCommandLineParser translated;
        addInstallerOptions(translated);
        translated.process(arguments);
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
                         exitCode = success ? 0 : UnknownError;
                     });
    if (uninstalling)
        worker.startUninstallation();
    else
        worker.startInstallation(locale);
    return exitCode;
}
