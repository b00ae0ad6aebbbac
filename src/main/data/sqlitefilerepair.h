#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "utils/result.h"

class QSqlError;

// The repair of a state file (lock.sqlite, database.sqlite) whose content
// SQLite cannot use: a file that is no database at all, or a damaged one.
// The file is never renamed or replaced while in use: connections of this
// and other processes keep it open, and SQLite names its journal after the
// path, so a connection left on a renamed file and one on its successor
// would each take the other's journal for their own. The repair keeps a
// copy of the damaged content beside the file and then makes the file
// itself a new database, under SQLite's own locks, so every open connection
// goes on with the new content. Several launcher processes may find the
// same file damaged at once; the repair runs under a lock file beside it
// and looks at the file again first, so only the first of them resets it.
class SqliteFileRepair
{
    Q_DECLARE_TR_FUNCTIONS(SqliteFileRepair)

public:
    // True when SQLite found the file no database or malformed. A busy,
    // locked, read-only or missing file is not damaged.
    static bool isDamage(const QSqlError& error);

    // Looks at the file at `path` again, on a read-only connection of its own
    // under the lock file, and when it is still damaged copies it to
    // "<path>.damaged-<yyyyMMdd-HHmmss>", then empties it in place and runs
    // `schema` (the statements that make its tables) in the same exclusive
    // transaction, and logs both paths. The copy's path, or an empty text
    // when the file is sound or missing by now. A file whose copy cannot be
    // written is left as it is.
    static Result<QString> resetIfDamaged(const QString& path, const QStringList& schema);

    // The user text that names the file at `path` when it cannot be written,
    // else its folder when that cannot be written (or, when the folder is not
    // there, its nearest existing parent that cannot be written to make it);
    // empty when both can.
    static UserMessage unwritableMessage(const QString& path);

    // How long a repair waits for another process's repair of the same file.
    static constexpr int kLockWaitMs = 30000;
};
