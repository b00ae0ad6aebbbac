#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "utils/result.h"

class QSqlError;

// What a state file must hold to serve its purpose: the statements that
// make its tables in a new file, and statements that must prepare on a file
// that serves (they name the tables and columns its users read).
struct StateFileSchema
{
    QStringList tables;
    QStringList uses;
};

// The repair of a state file (lock.sqlite, database.sqlite) that cannot
// serve its purpose: a file that is no database at all, a damaged one, one
// whose header SQLite cannot use, or one without our tables.
// The file is never renamed or replaced while in use: connections of this
// and other processes keep it open, and SQLite names its journal after the
// path, so a connection left on a renamed file and one on its successor
// would each take the other's journal for their own. The repair keeps a
// copy of the unusable content beside the file and then makes the file
// itself a new database holding every row that can still be read from the
// copy, under SQLite's own locks, so every open connection goes on with the
// new content. Several launcher processes may find the same file unusable
// at once; the repair runs under a lock file beside it and looks at the file
// again first, and once more under its exclusive transaction, so only the
// first of them resets it.
class SqliteFileRepair
{
    Q_DECLARE_TR_FUNCTIONS(SqliteFileRepair)

public:
    // True when a statement's `error` may come from a file that cannot
    // serve its purpose (damaged, no database, an unusable header, missing
    // tables or columns, a file replaced under the connection), so that the
    // file is to be looked at; also a write refused as on a read-only file,
    // which a header that allows no writes causes too. A busy, locked, full
    // or missing file is not.
    static bool mayBeUnusable(const QSqlError& error);

    // Looks at the file at `path` again, on a read-only connection of its own
    // under the lock file, and when it cannot serve `schema` copies it to
    // "<path>.damaged-<yyyyMMdd-HHmmss>" in an exclusive transaction, checks
    // the copy once more, then empties the file in place, makes its tables
    // and puts back every row that the copy still gives, in that same
    // transaction, and logs both paths. The copy's path; an empty text when
    // the file is sound or missing by now (or was empty, and so kept no
    // copy). A file whose copy cannot be written is left as it is.
    static Result<QString> repairIfUnusable(const QString& path, const StateFileSchema& schema);

    // The user text that names the file at `path` when it cannot be written,
    // else its folder when that cannot be written (or, when the folder is not
    // there, its nearest existing parent that cannot be written to make it);
    // empty when both can.
    static UserMessage unwritableMessage(const QString& path);

    // How long a repair waits for another process's repair of the same file.
    static constexpr int kLockWaitMs = 30000;
};
