#pragma once

#include <QString>

// Facts about the machine and the process that Windows answers through its
// own calls (the known folder of shared program data, WOW64 queries).
namespace platform {

// The location where data for all users of the machine lives: the value of
// the ProgramData environment variable when it is set and not empty, else
// this platform's counterpart, /var/lib. Never empty.
QString allUsersDataLocation();

// This system's own folders for all users, below allUsersDataLocation():
// the machine's registry files and the launcher's data for all users (its
// installation record among them). Only an administrator writes there.
QString allUsersRegistryLocation();
QString allUsersLauncherLocation();

// The operating system the program runs on, as a platform name of launch
// descriptors: "linux" here, "win" on Windows, "mac" on macOS.
QString operatingSystemName();

// The machine's processor architecture as a platform name of launch
// descriptors ("x86", "x86_64", or the system's own name for others).
// Returns false when the system could not tell.
bool machineArchitecture(QString* architecture);

// The file-name ending of programs: ".exe" on Windows, none here.
QString executableSuffix();

// Whether the maker's separate updater application, which users open from
// the Start menu, exists on this platform: it is made for Windows only.
bool hasUpdaterApplication();

// Whether an environment variable of this name steers the programs that a
// started process runs: where the system's program loader, a command shell
// or a language runtime or toolkit takes search paths, code to load or
// start-up settings from (PATH, IFS, LD_PRELOAD, PYTHONPATH, NODE_OPTIONS,
// QT_PLUGIN_PATH, ...), which certificate authorities they trust
// (SSL_CERT_DIR, ...), which display and session bus they talk to (DISPLAY,
// DBUS_SESSION_BUS_ADDRESS, ...), their home, temporary and runtime folders
// and their shell and user name. Whoever sets one decides what a started
// process does, so it is never set from a product id. Names are compared
// as the system compares variable names.
bool steersPrograms(const QString& name);

} // namespace platform
