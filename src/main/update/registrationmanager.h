#pragma once

#include <QString>
#include <QStringList>

#include "utils/result.h"

// Registers the native-messaging host sablo2Nm with Chrome and Firefox, per
// user or for all users, and removes the registration again: the two
// manifests and the installation record in the scope's data directory, the
// browsers' registry keys that point to the manifests, the plug-in bridge's
// registry values, and copies of the manifests in the folders where the
// browsers on this platform look for hosts (file name: host name + ".json").
class RegistrationManager
{
public:
    // `browserHostsRoot` is the folder that stands for "/" in the all-users
    // browser folders (/etc/..., /usr/lib/...). An empty text takes the
    // environment variable MOVANTA2_BROWSER_HOSTS_ROOT, else "/": tests set
    // it so that they never write the machine's folders.
    explicit RegistrationManager(const QString& browserHostsRoot = QString());

    Result<void> registerApp(bool system);
    Result<void> unregisterApp(bool system);

    Result<void> createNmManifestChrome(const QString& path);
    Result<void> createNmManifestFirefox(const QString& path);
    // The manifest text (indented JSON) of the browser.
    QString createNmManifest(bool firefox);

    Result<void> regSystem();
    Result<void> regUser();
    Result<void> unregSystem();
    Result<void> unregUser();

    // The host's identity and the extensions that may use it (build settings).
    static QString hostName();
    static QStringList chromeExtensionOrigins();
    static QString firefoxExtensionId();

    // The folders where this platform's browsers look for host manifests of
    // the scope: Chromium and Google Chrome, or Firefox.
    QStringList chromeHostFolders(bool system) const;
    QStringList firefoxHostFolders(bool system) const;

private:
    Result<void> writeManifest(const QString& path, bool firefox);
    Result<void> writeBrowserManifests(bool system, bool firefox);
    Result<void> removeBrowserManifests(bool system, bool firefox);
    Result<void> reg(bool system);
    Result<void> unreg(bool system);

    const QString m_chromeManifestName;
    const QString m_firefoxManifestName;
    QString m_browserHostsRoot;
};
