#pragma once

#include <QCoreApplication>
#include <QString>

#include "utils/result.h"

// The rule for the folders of the product store (the products folder, a
// product's folder, its version folders and their temporary siblings): they
// are the user's alone, whatever the umask, since the launcher runs what
// they hold. A folder that another user can change may already hold what
// that user put there: it is refused, never repaired.
class StoreFolder
{
    Q_DECLARE_TR_FUNCTIONS(StoreFolder)

public:
    // Makes the folder when it is missing (its parent must exist), readable,
    // writable and enterable by the user only; an existing one is refused
    // when another user can change it (folders that others may only read
    // pass).
    static Result<void> make(const QString& path);

    // Refuses an entry of the store (a version folder, or a file in it that
    // the launcher reads and acts on, such as the stored descriptor) when
    // it, or a folder on its real path from the root of the file system (the
    // products folder and the product's folder among them), exists and can
    // be changed by another user (platform::findChangeableByOthers), naming
    // the first such entry from the root down: what they hold is never read
    // or run.
    static Result<void> checkPath(const QString& path);

    // Takes every permission of other users from a folder that the launcher
    // has just made and filled: an archive's entry for its top folder may
    // have opened it.
    static Result<void> close(const QString& path);

private:
    // The refusal of an entry that another user can change.
    static Result<void> refused(const QString& path);
};
