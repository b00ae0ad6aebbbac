/*
 * Tests how LanguageManager picks, applies and saves the interface language. It reads the per-user
 * "language" setting in the Database and the all-users "language" value in the 32-bit and 64-bit
 * registry views. Applying a locale sets the default QLocale and swaps the launcher's and Qt's
 * translations, which the tests check by translating one text from each catalogue. The helpers in
 * the anonymous namespace read and write each store directly, beside the manager, so checks see
 * what was really stored. init clears all three stores and resets the default locale before each
 * test, so every data row starts with nothing stored.
 */
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QtTest>

#include "data/database.h"
#include "data/languagemanager.h"
#include "platform/registry.h"
#include "testenvironment.h"
#include "warningcatcher.h"

// The translations embedded by this test (data-lang): the launcher's text
// below in English and German, and one text of each Qt translation in Slovak.
namespace {

const char* const kContext = "Database";
// The launcher's source text is the Slovak one, and kEnglish and kGerman are what its English and
// German translations give. Where no launcher translation is loaded, launcherText() returns
// kSlovak unchanged.
const char* const kSlovak = "Nedostatok voľného miesta na disku.";
const char* const kEnglish = "Not enough free space on the disk.";
const char* const kGerman = "Nicht genügend freier Speicherplatz auf dem Datenträger.";

QString launcherText()
{
    return QCoreApplication::translate(kContext, kSlovak);
}
// The Qt texts have English sources. The tests expect the source back for every language except
// Slovak, so only a Slovak Qt translation changes them.
QString qtbaseText()
{
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}
QString qtmojeText()
{
    return QCoreApplication::translate("QWizard", "&Next");
}

// Every helper reaches the all-users value through this key, so writes and reads always touch the
// same place in the given view.
platform::RegistryKey allUsersKey(platform::RegistryKey::View view)
{
    return platform::RegistryKey(platform::RegistryKey::LocalMachine, QStringLiteral("SOFTWARE\\Torvi\\movanta2"), view);
}

// Null removes the value; anything else is written as it is.
void setRegistryLanguage(platform::RegistryKey::View view, const QString& value)
{
    platform::RegistryKey key = allUsersKey(view);
    const bool done = value.isNull() ? key.removeValue(QStringLiteral("language"))
                                     : key.setValue(QStringLiteral("language"), value);
    QVERIFY2(done, qPrintable(key.errorString()));
}

// Returns a QVariant so that an absent value (invalid) can be told apart from a stored empty
// string.
QVariant registryLanguage(platform::RegistryKey::View view)
{
    return allUsersKey(view).value(QStringLiteral("language"));
}

// Reads the per-user value straight from the settings table, bypassing LanguageManager.
QString userLanguage()
{
    return Database::connection()->getSettingsValue(QStringLiteral("language"));
}

} // namespace

class TestLanguageManager : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void getLanguage_data();
    void getLanguage();
    void setLanguage_data();
    void setLanguage();
    void interfaceLocaleIsTheLanguageOfTheTexts_data();
    void interfaceLocaleIsTheLanguageOfTheTexts();
    void switchingReplacesTranslations();
    void loadLanguageAppliesStoredChoice();
    void saveUserLanguage_data();
    void saveUserLanguage();
    void saveSystemLanguageWritesBothViews();
    void saveSystemLanguageFailureIsLogged();
};

void TestLanguageManager::init()
{
    // A null value stands for "nothing chosen per user".
    Database::connection()->putSettingsValue(QStringLiteral("language"), QString());
    setRegistryLanguage(platform::RegistryKey::View32, QString());
    setRegistryLanguage(platform::RegistryKey::View64, QString());
    // Tests that compare QLocale() then see only what their own setLanguage call applied, not a
    // locale left by an earlier test.
    QLocale::setDefault(QLocale::c());
}

void TestLanguageManager::getLanguage_data()
{
    // Null: nothing stored there.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("view32");
    QTest::addColumn<QString>("view64");
    QTest::addColumn<QString>("expected"); // null: the system's locale

    const QString none;
    // The per-user choice wins even though both registry views hold a value.
    QTest::newRow("user choice first") << QStringLiteral("de_AT") << QStringLiteral("en_GB")
                                       << QStringLiteral("sk_SK") << QStringLiteral("de_AT");
    // A blank per-user value is skipped, and the 32-bit view is read before the 64-bit one.
    QTest::newRow("blank user choice, 32-bit view") << QStringLiteral("   ") << QStringLiteral("en_GB")
                                                    << QStringLiteral("de_DE") << QStringLiteral("en_GB");
    QTest::newRow("only the 64-bit view") << none << none << QStringLiteral("de_DE") << QStringLiteral("de_DE");
    // An empty but non-null user value counts as absent, just as a null one does; the 32-bit view
    // holds only white space, so the 64-bit value applies.
    QTest::newRow("blank 32-bit view, 64-bit view") << QString(QLatin1String("")) << QStringLiteral(" \t")
                                                    << QStringLiteral("sk_SK") << QStringLiteral("sk_SK");
    QTest::newRow("nothing stored") << none << none << none << none;
    // When every store is blank, getLanguage returns QLocale::system().
    QTest::newRow("everything blank") << QStringLiteral(" ") << QStringLiteral(" ") << QStringLiteral(" ") << none;
    // Names are completed the way QLocale completes them, so "en" becomes "en_US".
    QTest::newRow("short name") << QStringLiteral("en") << none << none << QStringLiteral("en_US");
    QTest::newRow("white space around the name") << none << QStringLiteral(" de_AT\t") << none
                                                 << QStringLiteral("de_AT");
    // An unparseable user value is not skipped in favour of the registry: QLocale("klingon") is
    // the C locale, and that is what comes back.
    QTest::newRow("not a locale name") << QStringLiteral("klingon") << QStringLiteral("de_DE") << none
                                       << QStringLiteral("C");
}

void TestLanguageManager::getLanguage()
{
    QFETCH(QString, user);
    QFETCH(QString, view32);
    QFETCH(QString, view64);
    QFETCH(QString, expected);

    Database::connection()->putSettingsValue(QStringLiteral("language"), user);
    // A null column value removes the registry value, so a row's "none" means truly absent.
    setRegistryLanguage(platform::RegistryKey::View32, view32);
    setRegistryLanguage(platform::RegistryKey::View64, view64);

    const QLocale locale = LanguageManager::instance()->getLanguage();
    QCOMPARE(locale, expected.isNull() ? QLocale::system() : QLocale(expected));
    // QLocale equality alone would not pin the name, so the name is compared too (for example en
    // -> en_US).
    if (!expected.isNull())
        QCOMPARE(locale.name(), expected);
}

void TestLanguageManager::setLanguage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("launcher");
    QTest::addColumn<QString>("qtbase");
    QTest::addColumn<QString>("qtmoje");

    const QString slovak = QString::fromUtf8(kSlovak);
    // German translates only the launcher's text; Qt's texts stay in their English source.
    QTest::newRow("German of Austria") << QStringLiteral("de_AT") << QString::fromUtf8(kGerman)
                                       << QStringLiteral("Cancel") << QStringLiteral("&Next");
    QTest::newRow("bare English") << QStringLiteral("en") << QString::fromUtf8(kEnglish) << QStringLiteral("Cancel")
                                  << QStringLiteral("&Next");
    QTest::newRow("British English") << QStringLiteral("en_GB") << QString::fromUtf8(kEnglish)
                                     << QStringLiteral("Cancel") << QStringLiteral("&Next");
    QTest::newRow("Slovak") << QStringLiteral("sk_SK") << slovak << QStringLiteral("Zrušiť")
                            << QStringLiteral("Ď&alej");
    // With no translation of its own the interface is Slovak, Qt's texts included.
    QTest::newRow("French: Slovak") << QStringLiteral("fr_FR") << slovak << QStringLiteral("Zrušiť")
                                    << QStringLiteral("Ď&alej");
    QTest::newRow("C locale: Slovak") << QStringLiteral("C") << slovak << QStringLiteral("Zrušiť")
                                      << QStringLiteral("Ď&alej");
}

void TestLanguageManager::setLanguage()
{
    QFETCH(QString, name);
    QFETCH(QString, launcher);
    QFETCH(QString, qtbase);
    QFETCH(QString, qtmoje);

    LanguageManager::instance()->setLanguage(QLocale(name));
    // The default QLocale becomes the requested locale even when the texts fall back to Slovak, as
    // in the fr_FR row.
    QCOMPARE(QLocale(), QLocale(name));
    QCOMPARE(launcherText(), launcher);
    QCOMPARE(qtbaseText(), qtbase);
    QCOMPARE(qtmojeText(), qtmoje);
}

void TestLanguageManager::interfaceLocaleIsTheLanguageOfTheTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("interface"); // the name of interfaceLocale()
    QTest::addColumn<QString>("launcher");

    const QString slovak = QString::fromUtf8(kSlovak);
    QTest::newRow("German of Austria") << "de_AT" << "de_AT" << QString::fromUtf8(kGerman);
    QTest::newRow("British English") << "en_GB" << "en_GB" << QString::fromUtf8(kEnglish);
    QTest::newRow("Slovak") << "sk_SK" << "sk_SK" << slovak;
    // The interface locale differs from the applied locale here: fr_FR is applied, but the texts
    // and interfaceLocale() are Slovak.
    QTest::newRow("French") << "fr_FR" << "sk_SK" << slovak;
    QTest::newRow("Czech") << "cs_CZ" << "sk_SK" << slovak;
    QTest::newRow("C locale") << "C" << "sk_SK" << slovak;
}

// The interface's locale names the language that the launcher's texts are
// shown in once the language is applied: the language of the translation
// loaded, or Slovak where none is.
void TestLanguageManager::interfaceLocaleIsTheLanguageOfTheTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, interface);
    QFETCH(QString, launcher);

    LanguageManager::instance()->setLanguage(QLocale(name));
    QCOMPARE(launcherText(), launcher);
    QCOMPARE(LanguageManager::interfaceLocale().name(), interface);
    // interfaceLanguage is static and maps a requested locale to the same language that
    // interfaceLocale() reports after applying it, for example cs_CZ -> Slovak.
    QCOMPARE(LanguageManager::interfaceLanguage(QLocale(name)), QLocale(interface).language());
}

void TestLanguageManager::switchingReplacesTranslations()
{
    LanguageManager* manager = LanguageManager::instance();
    manager->setLanguage(QLocale(QStringLiteral("sk_SK")));
    QCOMPARE(qtbaseText(), QStringLiteral("Zrušiť"));

    // If the Slovak Qt translator stayed installed when German is applied, Cancel would still read
    // "Zrušiť". The next check shows that each setLanguage call replaces the translators rather
    // than adding to them.
    manager->setLanguage(QLocale(QStringLiteral("de_DE")));
    QCOMPARE(launcherText(), QString::fromUtf8(kGerman));
    QCOMPARE(qtbaseText(), QStringLiteral("Cancel"));
    QCOMPARE(qtmojeText(), QStringLiteral("&Next"));

    manager->setLanguage(QLocale(QStringLiteral("en_US")));
    QCOMPARE(launcherText(), QString::fromUtf8(kEnglish));

    // Going back to a language without a translation brings the Slovak texts back, both the
    // launcher's and Qt's.
    manager->setLanguage(QLocale(QStringLiteral("hu_HU")));
    QCOMPARE(launcherText(), QString::fromUtf8(kSlovak));
    QCOMPARE(qtbaseText(), QStringLiteral("Zrušiť"));
}

void TestLanguageManager::loadLanguageAppliesStoredChoice()
{
    // The all-users value is written first, so the first load shows that the per-user value takes
    // precedence over it.
    setRegistryLanguage(platform::RegistryKey::View32, QStringLiteral("en_GB"));
    LanguageManager::instance()->saveUserLanguage(QStringLiteral("de_AT"));
    // loadLanguage applies what getLanguage would choose, and that sets the default QLocale.
    LanguageManager::instance()->loadLanguage();
    QCOMPARE(QLocale().name(), QStringLiteral("de_AT"));
    QCOMPARE(launcherText(), QString::fromUtf8(kGerman));

    // Without a per-user choice the all-users one applies.
    LanguageManager::instance()->saveUserLanguage(QString());
    LanguageManager::instance()->loadLanguage();
    QCOMPARE(QLocale().name(), QStringLiteral("en_GB"));
    QCOMPARE(launcherText(), QString::fromUtf8(kEnglish));
}

void TestLanguageManager::saveUserLanguage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");
    // A true value in "refused" means one warning is expected and the earlier per-user value
    // (hu_HU) stays.
    QTest::addColumn<bool>("refused");

    QTest::newRow("full name") << QStringLiteral("sk_SK") << QStringLiteral("sk_SK") << false;
    QTest::newRow("short name gets its territory") << QStringLiteral("de") << QStringLiteral("de_DE") << false;
    QTest::newRow("bare English") << QStringLiteral("en") << QStringLiteral("en_US") << false;
    // The dash form is stored under QLocale's underscore name.
    QTest::newRow("dash form") << QStringLiteral("de-AT") << QStringLiteral("de_AT") << false;
    QTest::newRow("surrounding white space") << QStringLiteral(" sk ") << QStringLiteral("sk_SK") << false;
    // A blank choice is stored as empty, which clears the per-user value.
    QTest::newRow("blank") << QStringLiteral("  ") << QString() << false;
    QTest::newRow("empty") << QString() << QString() << false;
    // "C" by name is accepted, while "klingon" is refused even though QLocale parses both to the C
    // locale.
    QTest::newRow("the C locale by name") << QStringLiteral("C") << QStringLiteral("C") << false;
    // The earlier choice stays.
    QTest::newRow("no locale name") << QStringLiteral("klingon") << QStringLiteral("hu_HU") << true;
}

void TestLanguageManager::saveUserLanguage()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QFETCH(bool, refused);

    // Each store is seeded with a different value (user hu_HU, 64-bit en_GB, applied fr_FR), so
    // each check after saving can tell which store changed.
    Database::connection()->putSettingsValue(QStringLiteral("language"), QStringLiteral("hu_HU"));
    setRegistryLanguage(platform::RegistryKey::View64, QStringLiteral("en_GB"));
    LanguageManager::instance()->setLanguage(QLocale(QStringLiteral("fr_FR")));

    {
        // The catcher's scope covers only the save, so warnings from setup are not counted.
        WarningCatcher catcher;
        LanguageManager::instance()->saveUserLanguage(name);
        const QStringList expected = refused
            ? QStringList{QStringLiteral("Unknown language \"%1\"; the stored language stays as it was").arg(name)}
            : QStringList();
        QCOMPARE(catcher.warnings(), expected);
    }
    QCOMPARE(userLanguage(), stored);
    QVERIFY(userLanguage().isEmpty() == stored.isEmpty());
    // Saving does not apply the language, and the all-users value stays.
    QCOMPARE(QLocale().name(), QStringLiteral("fr_FR"));
    QCOMPARE(registryLanguage(platform::RegistryKey::View64).toString(), QStringLiteral("en_GB"));
    // A per-user save never writes the all-users values; the 32-bit view stays absent.
    QVERIFY(!registryLanguage(platform::RegistryKey::View32).isValid());

    // A blank choice lets the next start fall back to the all-users value.
    const QString next = stored.isEmpty() ? QStringLiteral("en_GB") : stored;
    QCOMPARE(LanguageManager::instance()->getLanguage().name(), next);
}

void TestLanguageManager::saveSystemLanguageWritesBothViews()
{
    LanguageManager* manager = LanguageManager::instance();
    Database::connection()->putSettingsValue(QStringLiteral("language"), QStringLiteral("sk_SK"));
    manager->setLanguage(QLocale(QStringLiteral("sk_SK")));

    // "de" is completed to de_DE and written to both views. Neither the per-user value nor the
    // applied locale changes.
    manager->saveSystemLanguage(QStringLiteral("de"));
    QCOMPARE(registryLanguage(platform::RegistryKey::View32).toString(), QStringLiteral("de_DE"));
    QCOMPARE(registryLanguage(platform::RegistryKey::View64).toString(), QStringLiteral("de_DE"));
    QCOMPARE(userLanguage(), QStringLiteral("sk_SK"));
    QCOMPARE(QLocale().name(), QStringLiteral("sk_SK"));
    QCOMPARE(qtbaseText(), QStringLiteral("Zrušiť"));
    // The stored files are the registry's, not some in-memory copy.
    QVERIFY(QFileInfo::exists(platform::RegistryKey::storageFile(platform::RegistryKey::LocalMachine,
                                                                 platform::RegistryKey::View32)));
    QVERIFY(QFileInfo::exists(platform::RegistryKey::storageFile(platform::RegistryKey::LocalMachine,
                                                                 platform::RegistryKey::View64)));

    // The per-user choice still comes first; without it the new value applies.
    QCOMPARE(manager->getLanguage().name(), QStringLiteral("sk_SK"));
    // Clearing the per-user value lets the all-users value apply.
    manager->saveUserLanguage(QString());
    QCOMPARE(manager->getLanguage().name(), QStringLiteral("de_DE"));

    {
        WarningCatcher catcher;
        // An unknown name produces exactly one warning and leaves both views as they were.
        manager->saveSystemLanguage(QStringLiteral("klingon"));
        QCOMPARE(catcher.warnings().size(), 1);
    }
    QCOMPARE(registryLanguage(platform::RegistryKey::View32).toString(), QStringLiteral("de_DE"));
    QCOMPARE(registryLanguage(platform::RegistryKey::View64).toString(), QStringLiteral("de_DE"));

    // A blank name removes the value from both views. toString() of the then-invalid QVariant is a
    // null string, and with no per-user value getLanguage falls back to the system locale.
    manager->saveSystemLanguage(QStringLiteral("   "));
    QCOMPARE(registryLanguage(platform::RegistryKey::View32).toString(), QString());
    QCOMPARE(registryLanguage(platform::RegistryKey::View64).toString(), QString());
    QCOMPARE(manager->getLanguage(), QLocale::system());
}

void TestLanguageManager::saveSystemLanguageFailureIsLogged()
{
    // A folder where the 32-bit view's file should be makes that view
    // unwritable, as missing rights would.
    const QString file32 =
        platform::RegistryKey::storageFile(platform::RegistryKey::LocalMachine, platform::RegistryKey::View32);
    // Either the file is removed, or it was never there.
    QVERIFY(QFile::remove(file32) || !QFileInfo::exists(file32));
    // A directory at the file's path makes writing the 32-bit view fail.
    QVERIFY(QDir().mkpath(file32));
    // The guard removes the folder even if a later check fails, so later tests can write the view
    // again.
    auto cleanup = qScopeGuard([file32] { QDir(file32).removeRecursively(); });

    WarningCatcher catcher;
    LanguageManager::instance()->saveSystemLanguage(QStringLiteral("en"));
    // Filtered to the save's own message, because other warnings may also be caught.
    const QStringList warnings = catcher.warnings().filter(QStringLiteral("Could not save the language for all users:"));
    QCOMPARE(warnings.size(), 1);
    // The message names the file in native separators.
    QVERIFY(warnings.first().contains(QDir::toNativeSeparators(file32)));

    // The other view was written all the same and serves the next start.
    QCOMPARE(registryLanguage(platform::RegistryKey::View64).toString(), QStringLiteral("en_US"));
    // With the 32-bit value missing, getLanguage reads the 64-bit value.
    QCOMPARE(LanguageManager::instance()->getLanguage().name(), QStringLiteral("en_US"));
}

MOVANTA_TEST_MAIN_CORE(TestLanguageManager)
#include "tst_languagemanager.moc"
