#pragma once

#include <QString>

// Where the launcher keeps the user's state: the lowest layer's answer, so
// that the databases, the locks, the log and the browser host can find their
// files without knowing the product store. The paths alone make nothing:
// what is only asked about or judged (the help, the checks of the user's
// state) leaves the file system as it is; a writer makes the folder first.
class DataFolder
{
public:
    // The user's home directory followed by "/.torvi"; the folder from which
    // the user's state is checked for what others can change.
    static QString userTop();
    // userTop() followed by "/movanta2".
    static QString user();
    // Makes user() and "~/.torvi", owner-only whatever the umask, once per
    // process (and again until it has succeeded); returns user(). Called by
    // what writes there, after the state has been judged.
    static QString makeUser();
    // The all-users data location followed by "/Torvi/movanta2".
    static QString system();
    // user() followed by "/log"; never made here. Its presence switches file
    // logging on.
    static QString log();
    // The installation record that the browser host follows: of the user
    // (system false) or of all users, "installation.xml" in user() or
    // system().
    static QString installationRecord(bool system);
};
