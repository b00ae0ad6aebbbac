#pragma once

#include "utils/result.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QTranslator>

// Chooses the language of the launcher process and stores the user's choice:
// per user in the settings table, for all users in the registry (both
// views). The launcher's texts are Slovak; the embedded English and German
// translations replace them, and Qt's own texts follow in Slovak and German
// (English is Qt's own). A stored choice takes effect at the next start.
class LanguageManager
{
public:
    // The process-wide manager, created on the first call.
    static LanguageManager* instance();

    // The per-user choice, else the all-users choice (32-bit view, then
    // 64-bit view), else the system's locale.
    QLocale getLanguage();
    // The same choice, made without changing any file: the per-user choice
    // is read on a read-only connection, and only when `userChoiceTrusted`
    // (its file is no other user's to change); one that cannot be read
    // counts as none. For a process that refuses the user's state, or only
    // prints its help or version.
    QLocale getLanguageReadOnly(bool userChoiceTrusted);
    // Makes the locale the process's default and installs the translations
    // embedded for its language, replacing those installed before.
    void setLanguage(const QLocale& locale);
    // Applies the stored choice; called once at start-up.
    void loadLanguage();

    // The language that the launcher's texts show in under the locale:
    // English and German have translations; under every other language the
    // texts stay in Slovak, the language of the sources.
    static QLocale::Language interfaceLanguage(const QLocale& locale);
    // The locale of the interface that this process shows: the default
    // locale (which setLanguage makes), or Slovak when the texts stay
    // Slovak under it. Texts picked from descriptors by language and the
    // documents that the windows link follow it, so that they agree with the
    // interface around them.
    static QLocale interfaceLocale();

    // Store a locale name (normalised; blank stores "no choice") without
    // applying it to the running process. A name that denotes no locale is
    // logged and stores nothing. The user's choice fails when the settings
    // file could not store it (its user text says so).
    Result<void> saveUserLanguage(const QString& name);
    void saveSystemLanguage(const QString& name);

private:
    LanguageManager() = default;
    // The locale that the per-user choice `name` names, else the all-users
    // choice, else the system's locale.
    static QLocale chosenLanguage(const QString& name);
    Q_DISABLE_COPY_MOVE(LanguageManager)

    QTranslator movantaTranslator;
    QTranslator qtbaseTranslator;
    QTranslator qtmojeTranslator;
    // The compiled Qt translations that the Qt translators read in place.
    QByteArray qtbaseData;
    QByteArray qtmojeData;
};
