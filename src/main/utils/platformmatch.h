#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

// Platform names of launch descriptors and integration files.
namespace PlatformNames {
extern const QString osWin;
extern const QString osLinux;
extern const QString osMac;
extern const QString archX86;
extern const QString archX86_64;
extern const QString any;
} // namespace PlatformNames

// Whether a platform text ("win", "windows-x86_64, linux-any", ...) applies
// to the machine the launcher runs on. An empty text applies everywhere.
bool platformMatches(const QString& platform);

// The same test against a given operating system and architecture
// (platform names such as "linux" and "x86_64").
bool platformMatches(const QString& platform, const QString& currentOs, const QString& currentArch);

// The running machine's operating system and architecture as platform names.
QString currentPlatformOs();
QString currentPlatformArch();

// Replaces every "${name}" with the variable's value from the environment;
// "${$}" gives "$", unknown names give nothing. Inserted values are not
// searched again.
QString resolveVariables(const QString& text, const QProcessEnvironment& environment);

// Replaces every "${name}" with what `value` gives for the name; where it
// gives nothing, the reference stays as written. Inserted values are not
// searched again.
QString replaceReferences(const QString& text, const std::function<std::optional<QString>(const QString&)>& value);
