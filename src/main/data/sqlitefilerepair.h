#pragma once

#include <QCoreApplication>
#include <QString>

#include "utils/result.h"

class QSqlError;

// The repair of a state file (lock.sqlite, database.sqlite) whose content
// SQLite cannot use: a file that is no database at all, or a damaged one.
// Several launcher processes may find the same file damaged at once; the
// repair runs under a lock file beside it and looks at the file again first,
// so only the first of them moves it aside and the others find the new file.
class SqliteFileRepair
{
    Q_DECLARE_TR_FUNCTIONS(SqliteFileRepair)

public:
    // True when SQLite found the file no database or malformed. A busy,
    // locked, read-only or missing file is not damaged.
    static bool isDamage(const QSqlError& error);

    // Looks at the file at `path` again, on a read-only connection of its own
    // under the lock file, and when it is still damaged renames it (and its
    // journal) to "<path>.damaged-<yyyyMMdd-HHmmss>" and logs both paths. The
    // new path, or an empty text when the file is sound or missing by now.
    static Result<QString> moveAsideIfDamaged(const QString& path);

    // The user text that names the file at `path` when it cannot be written,
    // else its folder when that cannot be written (or, when the folder is not
    // there, its nearest existing parent that cannot be written to make it);
    // empty when both can.
    static UserMessage unwritableMessage(const QString& path);

    // How long a repair waits for another process's repair of the same file.
    static constexpr int kLockWaitMs = 30000;
};
