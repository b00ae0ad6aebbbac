#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class XmlElement;

// The process-wide proxy settings: what network.xml holds, what is in effect,
// and the application proxy factory that puts them to work. network.xml is
// shared with the maker's other programs, so its format is fixed.
class NetworkManager : public QObject
{
    Q_OBJECT

public:
    enum ProxyType {
        AUTO = 0, // the system's proxy configuration; also any unknown value
        DIRECT = 1,
        MANUAL = 2,
        PAC = 3,
    };

    class NetworkSettings
    {
    public:
        ProxyType type = AUTO;
        QString server;
        quint16 port = 0;
        // Host names that the manual proxy does not serve, separated by white
        // space or semicolons.
        QString bypass;
        QString pacUrl;
        QString username;
        // In plain text in memory; enciphered in the file.
        QString password;
    };

    // Created on the first call; switches Qt to the system's proxy
    // configuration until settings are applied.
    static NetworkManager* instance();

    // The settings last applied.
    NetworkSettings getSettings() const;

    // Makes the settings current and installs a new proxy factory built from
    // them; requests started afterwards use them.
    void applySettings(NetworkSettings settings);

    // loadSettings, then applySettings.
    void applySavedSettings();

    // The settings in network.xml, or the defaults when it is missing or
    // unreadable (the latter logged). Changes nothing in effect.
    NetworkSettings loadSettings();

    // Writes the settings to network.xml, keeping what other programs put
    // there. Failures are logged, not reported. Applies nothing.
    void saveSettings(NetworkSettings settings);

    // The full path of network.xml; creates its directory.
    static QString getSettingsFilePath();

    // The child of `parent` named `name` (in any namespace, at any depth);
    // when missing, a new one in the settings namespace is inserted after
    // `previous`, or as `parent`'s first element child when `previous` is null.
    static XmlElement createElement(const XmlElement& parent, const QString& name, const XmlElement& previous);

    // The stored form of a password (storing true) or the password of a
    // stored form (storing false): AES-128-CBC with PKCS#7 padding, Base64.
    // Any failure gives an empty string.
    static QString cipherPassword(const QString& text, bool storing);

    // The namespace of new elements of network.xml.
    static QString settingsNamespace();

private:
    NetworkManager();

    NetworkSettings settings;
};
