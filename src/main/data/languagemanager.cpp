#include "data/languagemanager.h"

#include <QCoreApplication>
#include <QResource>
#include <QVariant>

#include "data/database.h"
#include "platform/registry.h"
#include "utils/result.h"

namespace {

const char* const kAllUsersKey = "SOFTWARE\\Torvi\\movanta2";
const char* const kLanguageValue = "language";

platform::RegistryKey allUsersKey(platform::RegistryKey::View view)
{
    return platform::RegistryKey(platform::RegistryKey::LocalMachine, QString::fromLatin1(kAllUsersKey), view);
}

// The stored form of a locale name: empty for no choice, else the locale's
// normalised name. False for a name that denotes no locale: Qt would make it
// the C locale, and storing that would replace a good choice by none.
bool storedName(const QString& name, QString* stored)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        stored->clear();
        return true;
    }
    const QLocale locale(trimmed);
    if (locale.language() == QLocale::C && trimmed.compare(QLatin1String("C"), Qt::CaseInsensitive) != 0
        && trimmed.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) != 0) {
        qWarning().noquote() << QStringLiteral("Unknown language \"%1\"; the stored language stays as it was").arg(name);
        return false;
    }
    *stored = locale.name();
    return true;
}

} // namespace

LanguageManager* LanguageManager::instance()
{
    static LanguageManager* manager = new LanguageManager();
    return manager;
}

QLocale LanguageManager::getLanguage()
{
    return chosenLanguage(Database::connection()->getSettingsValue(QString::fromLatin1(kLanguageValue)));
}

QLocale LanguageManager::getLanguageReadOnly(bool userChoiceTrusted)
{
    return chosenLanguage(userChoiceTrusted ? Database::peekSettingsValue(QString::fromLatin1(kLanguageValue))
                                            : QString());
}

QLocale LanguageManager::chosenLanguage(const QString& userName)
{
    QString name = userName;
    if (isBlank(name))
        name = allUsersKey(platform::RegistryKey::View32).value(QString::fromLatin1(kLanguageValue)).toString();
    if (isBlank(name))
        name = allUsersKey(platform::RegistryKey::View64).value(QString::fromLatin1(kLanguageValue)).toString();
    if (isBlank(name))
        return QLocale::system();
    return QLocale(name.trimmed());
}

void LanguageManager::setLanguage(const QLocale& locale)
{
    // The resource system picks each file's variant by the default locale's
    // language, so it is set before the files are loaded.
    QLocale::setDefault(locale);

    QCoreApplication::removeTranslator(&movantaTranslator);
    QCoreApplication::removeTranslator(&qtbaseTranslator);
    QCoreApplication::removeTranslator(&qtmojeTranslator);

    const bool ownTexts = movantaTranslator.load(QStringLiteral(":/translations/movanta"));
    // Without a translation of its own the launcher shows its Slovak
    // sources, whatever the locale (C, French, ...): Qt's own texts (the
    // buttons, the command line's help) are then Slovak as well.
    const QLocale qtLocale = movantaTranslator.isEmpty() ? QLocale(QLocale::Slovak, QLocale::Slovakia) : locale;
    const struct {
        QTranslator* translator;
        QByteArray* data;
        const char* path;
    } translations[] = {
        {&qtbaseTranslator, &qtbaseData, ":/translations/qtbase"},
        {&qtmojeTranslator, &qtmojeData, ":/translations/qtmoje"},
    };
    for (const auto& translation : translations) {
        const QResource resource(QString::fromLatin1(translation.path), qtLocale);
        *translation.data = resource.isValid() ? resource.uncompressedData() : QByteArray();
        if (!translation.data->isEmpty()
            && translation.translator->load(reinterpret_cast<const uchar*>(translation.data->constData()),
                                            int(translation.data->size())))
            QCoreApplication::installTranslator(translation.translator);
    }
    // Installed last, it is asked first: where the launcher words one of Qt's
    // texts itself (the command-line help), its wording wins over Qt's.
    if (ownTexts)
        QCoreApplication::installTranslator(&movantaTranslator);
}

void LanguageManager::loadLanguage()
{
    setLanguage(getLanguage());
}

QLocale::Language LanguageManager::interfaceLanguage(const QLocale& locale)
{
    const QLocale::Language language = locale.language();
    if (language == QLocale::English || language == QLocale::German)
        return language;
    return QLocale::Slovak;
}

QLocale LanguageManager::interfaceLocale()
{
    const QLocale current;
    if (interfaceLanguage(current) == current.language())
        return current;
    return QLocale(QLocale::Slovak, QLocale::Slovakia);
}

Result<void> LanguageManager::saveUserLanguage(const QString& name)
{
    QString value;
    if (!storedName(name, &value))
        return Result<void>::success();
    return Database::connection()->putSettingsValue(QString::fromLatin1(kLanguageValue), value);
}

void LanguageManager::saveSystemLanguage(const QString& name)
{
    QString value;
    if (!storedName(name, &value))
        return;
    for (const platform::RegistryKey::View view : {platform::RegistryKey::View32, platform::RegistryKey::View64}) {
        platform::RegistryKey key = allUsersKey(view);
        // Without administrator rights the write fails; the choice is then
        // simply not stored, which the log records.
        if (!key.setValue(QString::fromLatin1(kLanguageValue), value))
            qWarning().noquote() << QStringLiteral("Could not save the language for all users:") << key.errorString();
    }
}
