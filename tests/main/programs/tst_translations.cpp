/*
 * Checks the launcher's translations against the sources, the compiled resources and the running
 * program. initTestCase runs lupdate over src/main into a temporary file and reads it into
 * sourceMessages, and reads the committed en and de files into committed. The data functions build
 * their rows from those two members, so they depend on initTestCase, which QtTest runs first. The
 * other cases switch the language through LanguageManager and compare Qt widget texts,
 * QCoreApplication::translate lookups and the --help output of the launcher run as a child
 * process. Three of them undo their language change or stored choice with a scope guard, so a
 * failing comparison does not carry over to later rows.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

#include "data/languagemanager.h"
#include "testenvironment.h"
#include "ui/logsdialog.h"

// The launcher's English and German translations: every text of the sources
// has a finished translation in both files, with the same placeholders and
// markup, the programs embed the compiled files, and the language stored in
// the settings shows in the launcher's own output.
namespace {

// One message of a .ts file as readTs collects it; context, source and comment together identify
// it, joined by key.
struct Message
{
    QString context;
    QString source;
    QString comment;
    QString translation; // the first form of a plural message
    QString type;        // "unfinished", "vanished", "obsolete" or empty
};

// MOVANTA_SOURCE_DIR sits inside QStringLiteral, so it must expand to a string literal fixed when
// the test is built; tsPath and the lupdate scan both start from it.
QString sourceDir()
{
    return QStringLiteral(MOVANTA_SOURCE_DIR);
}

// For "de" this gives <source dir>/resources/translations/movanta_de.ts.
QString tsPath(const QString& language)
{
    return sourceDir() + QStringLiteral("/resources/translations/movanta_%1.ts").arg(language);
}

// A test row's name: the context and the start of the text on one line.
QByteArray rowName(const QString& language, const Message& message)
{
    // Only the first 60 characters are used, and each newline becomes the two characters backslash
    // and n. For example, context "Ctx" with source "Prvý\nriadok" under "en" gives the row name
    // en Ctx: Prvý\nriadok.
    QString text = message.source.left(60);
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QStringLiteral("%1 %2: %3").arg(language, message.context, text).toUtf8();
}

// A NUL character separates the three parts, so different splits cannot collide. Context "ab" with
// source "c" and context "a" with source "bc" give different keys. An empty comment still adds its
// separator, so a message without a comment matches only another message without one.
QString key(const QString& context, const QString& source, const QString& comment)
{
    return context + QChar(0) + source + QChar(0) + comment;
}

// The messages of a translation source, or an error text.
bool readTs(const QString& path, QList<Message>* messages, QString* error)
{
    // Appends to *messages and does not clear it first; messages and error must not be null. If
    // the file cannot be opened, error becomes "path: reason".
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    bool inMessage = false;
    // A context's name element comes before its messages, so it is taken only outside a message.
    // Each message start resets the record and copies the current context into it, and each
    // message end appends the record. A message without a translation element keeps an empty
    // translation and an empty type.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("message")) {
                message = Message();
                message.context = context;
                inMessage = true;
            } else if (name == QLatin1String("name") && !inMessage) {
                context = xml.readElementText();
            } else if (inMessage && name == QLatin1String("source")) {
                message.source = xml.readElementText();
            } else if (inMessage && name == QLatin1String("comment")) {
                message.comment = xml.readElementText();
            } else if (inMessage && name == QLatin1String("translation")) {
                // A translation without a type attribute gives an empty type, which the tests
                // treat as finished.
                message.type = xml.attributes().value(QLatin1String("type")).toString();
                // A plural message holds its forms in numerusform elements.
                message.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            messages->append(message);
            inMessage = false;
        }
    }
    // A parse error ends the loop through atEnd. Messages read before the error stay appended, but
    // the caller gets false together with the line number.
    if (xml.hasError()) {
        *error = QStringLiteral("%1: %2 at line %3").arg(path, xml.errorString()).arg(xml.lineNumber());
        return false;
    }
    return true;
}

// The parts of a text that a translation must keep: its numbered
// placeholders (in any order), its markup tags (in order) and its line breaks.
QStringList placeholders(const QString& text)
{
    // Matches %1, %L2 or %10, but not %n or a bare %. Sorting makes their order free: "%2 z %1"
    // and "%1 of %2" both give [%1, %2].
    static const QRegularExpression placeholder(QStringLiteral("%L?[0-9]+"));
    QStringList found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    found.sort();
    return found;
}

// Gives the lowercased tag names in text order, with a leading slash for closing tags; attributes
// are not compared. "<b>Pozor</b>" gives [b, /b], and "<br/>" gives [br].
QStringList tags(const QString& text)
{
    // Rich-text tags only: "<Neznáme>" or "<locale>" are words of the text.
    static const QRegularExpression tag(
        QStringLiteral("<(/?(?:a|b|i|u|s|p|br|hr|div|span|img|font|em|strong|small|big|sub|sup|pre|code|ul|ol|li|"
                       "table|tr|td|th|h[1-6]|html|head|body|style|qt|nobr|center))(?=[\\s/>])"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    // The lookahead requires whitespace, a slash or ">" after the name, so "<bold" or "<brx" do
    // not count as tags.
    for (auto it = tag.globalMatch(text); it.hasNext();)
        found << it.next().captured(1).toLower();
    return found;
}

// Runs a program to its end and returns its standard output; false, with
// the reason, when it did not end well.
bool run(const QString& program, const QStringList& arguments, QByteArray* output, QString* error,
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    // Each program gets at most 120000 ms. The output is handed back even on failure, so the
    // caller can show it.
    const testenv::Run run = testenv::runToEnd(program, arguments, environment, 120000);
    *output = run.out;
    // Success requires a normal end with exit code 0. A crash, a timeout or any other code gives
    // false, with standard error appended to the reason.
    if (run.finished && run.exitCode == 0)
        return true;
    *error = (run.finished ? QStringLiteral("%1 ended with %2: %3").arg(program).arg(run.exitCode)
                           : QStringLiteral("%1 crashed or did not end in time: %2").arg(program))
                 .arg(QString::fromLocal8Bit(run.err));
    return false;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void everySourceTextIsTranslated_data();
    void everySourceTextIsTranslated();
    void translationKeepsPlaceholdersAndMarkup_data();
    void translationKeepsPlaceholdersAndMarkup();
    void embeddedTranslationsAreCurrent_data();
    void embeddedTranslationsAreCurrent();
    void slovakQtTexts();
    void qtTextsFollowTheInterface_data();
    void qtTextsFollowTheInterface();
    void storedLanguageApplies_data();
    void storedLanguageApplies();
    void launcherHelpInStoredLanguage_data();
    void launcherHelpInStoredLanguage();

private:
    // The texts lupdate finds in src/main now; only their context, source and comment are used,
    // because the fresh file's translations are empty.
    QList<Message> sourceMessages;
    // Filled only for "en" and "de".
    QHash<QString, QList<Message>> committed; // language -> its messages
};

void TestTranslations::initTestCase()
{
    // What the sources hold now, collected the way the refresh script does.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fresh = dir.filePath(QStringLiteral("fresh.ts"));
    QByteArray output;
    QString error;
    // "-locations none" leaves out the source references. The target language only labels the
    // fresh file, which lives in a temporary folder deleted at the end of this function.
    QVERIFY2(run(QStringLiteral(MOVANTA_LUPDATE),
                 {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                  QStringLiteral("-source-language"), QStringLiteral("sk_SK"), QStringLiteral("-target-language"),
                  QStringLiteral("en_US"), sourceDir() + QStringLiteral("/src/main"), QStringLiteral("-ts"), fresh},
                 &output, &error),
             qPrintable(error));
    QVERIFY2(readTs(fresh, &sourceMessages, &error), qPrintable(error));
    // The sources have dozens of texts; none found means the scan is broken.
    QVERIFY2(sourceMessages.size() >= 50, qPrintable(QString::number(sourceMessages.size())));

    // If either committed file fails to parse, QVERIFY2 aborts initTestCase and so the whole test.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        QList<Message> messages;
        QVERIFY2(readTs(tsPath(language), &messages, &error), qPrintable(error));
        committed.insert(language, messages);
    }
}

void TestTranslations::everySourceTextIsTranslated_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("comment");
    // Adds one row per language and source message, so 50 texts give 100 rows.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        for (const Message& message : qAsConst(sourceMessages))
            QTest::newRow(rowName(language, message).constData()) << language << message.context << message.source << message.comment;
    }
}

void TestTranslations::everySourceTextIsTranslated()
{
    QFETCH(QString, language);
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, comment);

    const QString wanted = key(context, source, comment);
    // Each row searches the committed list linearly, and the first message with an equal key
    // decides. A source text whose comment changed therefore counts as having no translation.
    for (const Message& message : committed.value(language)) {
        if (key(message.context, message.source, message.comment) != wanted)
            continue;
        // Any type attribute fails here, whether "unfinished", "vanished" or "obsolete", and the
        // message names the script that refreshes the files.
        QVERIFY2(message.type.isEmpty(),
                 qPrintable(QStringLiteral("the translation is marked \"%1\"; run scripts/update-translations.sh "
                                           "and translate it in resources/translations/movanta_%2.ts")
                                .arg(message.type, language)));
        QVERIFY2(!message.translation.isEmpty(), "the translation is empty");
        return;
    }
    // Reached only when no committed message has the same context, source and comment.
    QFAIL(qPrintable(QStringLiteral("no translation in movanta_%1.ts; run scripts/update-translations.sh and "
                                    "translate the new texts")
                         .arg(language)));
}

void TestTranslations::translationKeepsPlaceholdersAndMarkup_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    // Rows come from both committed languages in QHash order. Only finished messages are included,
    // because unfinished ones are reported by everySourceTextIsTranslated.
    for (auto it = committed.cbegin(); it != committed.cend(); ++it) {
        for (const Message& message : it.value()) {
            if (message.type.isEmpty())
                QTest::newRow(rowName(it.key(), message).constData()) << message.source << message.translation;
        }
    }
}

void TestTranslations::translationKeepsPlaceholdersAndMarkup()
{
    QFETCH(QString, source);
    QFETCH(QString, translation);
    // Placeholders must match as sorted lists. "Súbor %1 chýba" against "File %1 missing" passes,
    // while "%L1" against "%1" fails.
    QCOMPARE(placeholders(translation), placeholders(source));
    QCOMPARE(tags(translation), tags(source));
    // A translation must also keep the number of line breaks; the tags are compared in order on
    // the line before.
    QCOMPARE(translation.count(QLatin1Char('\n')), source.count(QLatin1Char('\n')));
}

void TestTranslations::embeddedTranslationsAreCurrent_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("translation");
    for (auto it = committed.cbegin(); it != committed.cend(); ++it) {
        for (const Message& message : it.value()) {
            if (message.type.isEmpty())
                QTest::newRow(rowName(it.key(), message).constData()) << it.key() << message.context << message.source << message.comment << message.translation;
        }
    }
}

// The program's resources hold the files compiled from the committed
// sources, under the path that the language selection loads.
void TestTranslations::embeddedTranslationsAreCurrent()
{
    QFETCH(QString, language);
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, comment);
    QFETCH(QString, translation);

    // Switching is skipped when the current default locale already has the row's locale name. For
    // example, "en" and QLocale("en") both give "en_US", so consecutive English rows reuse one
    // load.
    if (QLocale().name() != QLocale(language).name())
        LanguageManager::instance()->setLanguage(QLocale(language));
    // The byte arrays are kept in named variables so that the constData pointers stay valid during
    // the translate call.
    const QByteArray contextText = context.toUtf8();
    const QByteArray sourceText = source.toUtf8();
    const QByteArray commentText = comment.toUtf8();
    // A message without a comment is looked up with a null disambiguation, not an empty string.
    QCOMPARE(QCoreApplication::translate(contextText.constData(), sourceText.constData(),
                                         comment.isEmpty() ? nullptr : commentText.constData()),
             translation);
}

// Qt's own texts that the launcher shows, in Slovak: the dialog buttons and
// the edit menu from our supplement, the rest from Qt's translation.
void TestTranslations::slovakQtTexts()
{
    // Slovak is the source language, so the check expects the Qt base file and the supplement
    // under :/translations but no launcher file under :/translations/movanta.
    LanguageManager::instance()->setLanguage(QLocale(QStringLiteral("sk_SK")));
    QVERIFY(QFile::exists(QStringLiteral(":/translations/qtbase")));
    QVERIFY(QFile::exists(QStringLiteral(":/translations/qtmoje")));
    QVERIFY(!QFile::exists(QStringLiteral(":/translations/movanta")));

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes
                             | QDialogButtonBox::No);
    // The OK button keeps its English text in Slovak.
    QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Zrušiť"));
    QCOMPARE(buttons.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Áno"));
    QCOMPARE(buttons.button(QDialogButtonBox::No)->text(), QStringLiteral("&Nie"));

    QLineEdit edit;
    edit.setText(QStringLiteral("text"));
    // createStandardContextMenu gives a menu that the caller owns, which the unique_ptr deletes.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
    }
    QCOMPARE(texts, QStringList({QStringLiteral("&Späť"), QStringLiteral("&Znovu"), QStringLiteral("Vys&trihnúť"),
                                 QStringLiteral("&Kopírovať"), QStringLiteral("&Vložiť"), QStringLiteral("Odstrániť"),
                                 QStringLiteral("Vybrať všetko")}));

    QCOMPARE(QCoreApplication::translate("QScrollBar", "Scroll here"), QStringLiteral("Rolovať až sem"));
    QCOMPARE(QCoreApplication::translate("QCommandLineParser", "Displays version information."),
             QStringLiteral("Zobrazí informácie o verzii."));
}

void TestTranslations::qtTextsFollowTheInterface_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<QStringList>("buttons");
    // Austrian German expects the same texts as German. Hungarian has no translation, so the
    // Slovak source texts and Slovak Qt texts are expected.
    QTest::addRow("German") << "de_DE" << QStringList({"&Kopieren", "Alles auswählen"})
                            << QStringList({"Abbrechen", "Schließen", "&Ja", "&Nein"});
    QTest::addRow("Austrian German") << "de_AT" << QStringList({"&Kopieren", "Alles auswählen"})
                                     << QStringList({"Abbrechen", "Schließen", "&Ja", "&Nein"});
    QTest::addRow("Slovak") << "sk_SK" << QStringList({"&Kopírovať", "Vybrať všetko"})
                            << QStringList({"Zrušiť", "Zavrieť", "&Áno", "&Nie"});
    QTest::addRow("English") << "en_US" << QStringList({"&Copy", "Select All"})
                             << QStringList({"Cancel", "Close", "&Yes", "&No"});
    QTest::addRow("Hungarian: the sources' Slovak") << "hu_HU" << QStringList({"&Kopírovať", "Vybrať všetko"})
                                                    << QStringList({"Zrušiť", "Zavrieť", "&Áno", "&Nie"});
}

// Qt's own texts around the launcher's (the log viewer's context menu, the
// standard buttons) are in the language of the interface, whichever it is.
void TestTranslations::qtTextsFollowTheInterface()
{
    QFETCH(QString, language);
    QFETCH(QStringList, menu);
    QFETCH(QStringList, buttons);
    // The guard sets Slovak back even when a QCOMPARE returns early, so later cases start from the
    // sources' language.
    const auto back = qScopeGuard([] { LanguageManager::instance()->setLanguage(QLocale(QStringLiteral("sk_SK"))); });
    LanguageManager::instance()->setLanguage(QLocale(language));

    LogsDialog logs(nullptr);
    // The log view is found by its object name "txtLog"; if it is renamed, the QVERIFY below
    // fails.
    auto* log = logs.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"));
    QVERIFY(log);
    const std::unique_ptr<QMenu> context(log->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : context->actions()) {
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
    }
    QCOMPARE(texts, menu);

    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Close | QDialogButtonBox::Yes
                         | QDialogButtonBox::No);
    // The four labels are compared in a fixed order: Cancel, Close, Yes, No.
    QCOMPARE((QStringList{box.button(QDialogButtonBox::Cancel)->text(), box.button(QDialogButtonBox::Close)->text(),
                          box.button(QDialogButtonBox::Yes)->text(), box.button(QDialogButtonBox::No)->text()}),
             buttons);
}

void TestTranslations::storedLanguageApplies_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    // Read with fromUtf8 so that the accented Slovak letters survive. British English expects the
    // en text, which means falling back from en_GB to en.
    const char* const source = "Nastala závažná chyba, aplikácia bude ukončená.";
    QTest::addRow("English") << "en" << "A serious error occurred; the application will be closed.";
    QTest::addRow("British English") << "en_GB" << "A serious error occurred; the application will be closed.";
    QTest::addRow("German") << "de_DE" << "Ein schwerwiegender Fehler ist aufgetreten, die Anwendung wird beendet.";
    QTest::addRow("Austrian German") << "de_AT"
                                     << "Ein schwerwiegender Fehler ist aufgetreten, die Anwendung wird beendet.";
    QTest::addRow("Slovak") << "sk_SK" << QString::fromUtf8(source);
    QTest::addRow("Hungarian: the sources' Slovak") << "hu_HU" << QString::fromUtf8(source);
}

void TestTranslations::storedLanguageApplies()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    // The guard clears the stored choice even after a failed comparison, so the next row and later
    // cases start without one.
    const auto forget = qScopeGuard([] { LanguageManager::instance()->saveUserLanguage(QString()); });
    LanguageManager::instance()->saveUserLanguage(stored);
    // The language is loaded after the choice is stored, so the lookup below reflects the row's
    // stored value.
    LanguageManager::instance()->loadLanguage();
    QCOMPARE(QCoreApplication::translate("Logger", "Nastala závažná chyba, aplikácia bude ukončená."), expected);
}

void TestTranslations::launcherHelpInStoredLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("locale"); // the process's LANG and LC_ALL
    QTest::addColumn<QString>("shown");  // the help's language
    QTest::addRow("English") << "en" << "C.UTF-8" << "en";
    QTest::addRow("German") << "de" << "C.UTF-8" << "de";
    QTest::addRow("Slovak") << "sk" << "C.UTF-8" << "sk";
    // Without a translation the launcher's Slovak sources show, and Qt's
    // texts with them.
    QTest::addRow("no choice, C locale") << "" << "C.UTF-8" << "sk";
    // An empty stored value means no choice. The French process locale must still give the Slovak
    // sources, because the launcher has no French file.
    QTest::addRow("no choice, French locale") << "" << "fr_FR.UTF-8" << "sk";
}

// The real launcher, started with a language stored in the settings, prints
// its option descriptions in that language.
void TestTranslations::launcherHelpInStoredLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, locale);
    QFETCH(QString, shown);

    const QString launcher = testenv::binDir() + QStringLiteral("/movanta2");
    const auto forget = qScopeGuard([] { LanguageManager::instance()->saveUserLanguage(QString()); });
    // The choice is stored before the launcher starts, so the child process finds it at its start.
    // LANG and LC_ALL get the row's locale, and the offscreen platform lets the launcher start
    // without a display.
    LanguageManager::instance()->saveUserLanguage(stored);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LANG"), locale);
    environment.insert(QStringLiteral("LC_ALL"), locale);
    QByteArray output;
    QString error;
    QVERIFY2(run(launcher, {QStringLiteral("--help")}, &output, &error, environment), qPrintable(error));
    const QString help = QString::fromUtf8(output);
    // A help text without the option is a broken command line, not a reason
    // to look away.
    QVERIFY2(help.contains(QLatin1String("--language")), qPrintable(help));

    // The options' descriptions in the stored language; the quiet option's
    // says that it changes nothing.
    const QString flat = help.simplified();
    // These are the two descriptions in their Slovak source form. For any other shown language,
    // the translation comes from the committed MainWindow messages, and the last match wins.
    for (const char* const description :
         {"Nastaviť jazyk aplikácie Movanta 2 na <locale>.", "Prijíma sa kvôli zlučiteľnosti, nemá žiadny účinok."}) {
        QString expected = QString::fromUtf8(description);
        if (shown != QLatin1String("sk")) {
            expected.clear();
            for (const Message& message : committed.value(shown)) {
                if (message.context == QLatin1String("MainWindow") && message.source == QString::fromUtf8(description))
                    expected = message.translation;
            }
            // If no committed translation is found, the row fails with the Slovak description as
            // its message.
            QVERIFY2(!expected.isEmpty(), description);
        }
        // The help wraps long descriptions; compare without the line breaks.
        QVERIFY2(flat.contains(expected.simplified()), qPrintable(help));
    }
    // The text "GUI" may not appear anywhere in the help, in any language.
    QVERIFY2(!flat.contains(QLatin1String("GUI")), qPrintable(help));

    // Qt's own help texts in the same language: a Slovak or German help
    // holds no English line.
    const QHash<QString, QStringList> qtTexts{
        {QStringLiteral("sk"),
         {QStringLiteral("Použitie: "), QStringLiteral("Voľby:"), QStringLiteral("Argumenty:"),
          QStringLiteral("Zobrazí pomocníka k voľbám príkazového riadka."), QStringLiteral("Zobrazí informácie o verzii.")}},
        {QStringLiteral("de"),
         {QStringLiteral("Aufruf: "), QStringLiteral("Optionen:"), QStringLiteral("Argumente:"),
          QStringLiteral("Zeigt die Hilfe zu den Befehlszeilenoptionen an."),
          QStringLiteral("Zeigt die Versionsinformationen an.")}},
        {QStringLiteral("en"),
         {QStringLiteral("Usage: "), QStringLiteral("Options:"), QStringLiteral("Arguments:"),
          QStringLiteral("Displays help on commandline options."), QStringLiteral("Displays version information.")}}};
    for (const QString& text : qtTexts.value(shown))
        QVERIFY2(flat.contains(text), qPrintable(text + QLatin1Char('\n') + help));
    // A non-English help may contain none of the English texts. For example, a German help shows
    // "Aufruf: " and may not also show "Usage: ".
    if (shown != QLatin1String("en")) {
        for (const QString& english : qtTexts.value(QStringLiteral("en")))
            QVERIFY2(!flat.contains(english), qPrintable(english + QLatin1Char('\n') + help));
    }
}

MOVANTA_TEST_MAIN_GUI(TestTranslations)

#include "tst_translations.moc"
