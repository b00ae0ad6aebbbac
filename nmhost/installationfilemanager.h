#pragma once

#include <QString>

// The host's copy of the launcher's installation paths: where the launcher's
// installation record and the shared log folder are.
class InstallationFileManager
{
public:
    // The user's home directory followed by "/.torvi/movanta2"; created on the
    // first call of the process (and again until creating it has succeeded),
    // owner-only whatever the umask.
    static QString userDataDir();
    // The all-users data location followed by "/Torvi/movanta2"; creates nothing.
    static QString systemDataDir();
    // userDataDir() followed by "/log"; not created. Its presence switches
    // file logging on.
    static QString logDir();
    // The installation record of the user (system false) or of all users.
    static QString installationFilePath(bool system);
};
