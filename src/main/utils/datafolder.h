#pragma once

#include <QString>

// Where the launcher keeps the user's state: the lowest layer's answer, so
// that the databases, the locks and the log can find their files without
// knowing the product store.
class DataFolder
{
public:
    // The user's home directory followed by "/.torvi"; the folder from which
    // the user's state is checked for what others can change.
    static QString userTop();
    // userTop() followed by "/movanta2"; created on the first call of the
    // process (and again until creating it has succeeded), it and "~/.torvi"
    // owner-only whatever the umask.
    static QString user();
    // The all-users data location followed by "/Torvi/movanta2".
    static QString system();
    // user() followed by "/log".
    static QString log();
};
