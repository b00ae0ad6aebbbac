#pragma once

#include <QCoreApplication>
#include <QString>

#include "utils/result.h"

// The rule for the user's own state outside the product store (the data
// folder with its databases and records, the registry, the programs the
// installer put in place, registered descriptors): what the launcher reads
// or runs from there must be changeable by the user (or the administrator)
// only. A file or folder that another user owns or can write may already
// hold what that user put there: it is refused, never repaired.
class PrivatePath
{
    Q_DECLARE_TR_FUNCTIONS(PrivatePath)

public:
    // Refuses `path` when it, or a folder on the way to it from the root of
    // the file system (through every link, to the real file), can be changed
    // by another user, with a user message that names the first such entry
    // from the root down (platform::findChangeableByOthers). Missing entries
    // pass.
    static Result<void> check(const QString& path);

    // What the user can do about `entry`, an entry that others can change
    // (as check names it), in the language loaded. For the user's own entry
    // the exact command that takes every other user's write permission
    // (with setfacl where its access control list has further entries, and
    // for the launcher's own folders with what they hold); for another
    // account's entry (the administrator's among them), whose it is and to
    // ask that account or an administrator; inside a user namespace, for an
    // owner the namespace does not map, that it cannot be told from the
    // system there. It never advises deleting.
    static QString advice(const QString& entry);

    // `text` quoted for a POSIX shell: one argument, whatever it holds (the
    // paths in the commands that advice gives).
    static QString shellQuoted(const QString& text);
};
