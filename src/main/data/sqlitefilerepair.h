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
// would each take the other's journal for their own. Nor is it written
// before a new file has been proven to serve, nor without a copy of what it
// held: the repair keeps a copy of the content beside the file (on disk),
// builds the new file beside it too (the copy read through a mended header,
// SqliteMendLayer, where only the header is damaged, else a new database
// with every row that the copy still gives), checks it, renames it to its
// proven name and only then writes it into the file itself, under SQLite's
// exclusive lock of the file (SqliteRawFile), so every open connection goes
// on with the new content. A process killed at any moment leaves the old
// file whole or a proven new file beside it, which the next repair writes
// into place where the file still holds what it was built from; a repair
// that fails leaves the file and the copy as they were, and the same
// process does not try again (one that only found the file busy does).
// Several launcher processes may find the same file unusable at once; the
// repair runs under a lock (SqliteRepairLock) and looks at the file again
// first, and once more under the file's exclusive lock, so only the first
// of them repairs it. The user texts come from SqliteRepairMessages.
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

    // Looks at the file at `path` again, on a connection of its own under
    // the lock file, and when it cannot serve `schema` repairs it as told
    // above, keeping its content in "<path>.damaged-<yyyyMMdd-HHmmss>" (or
    // in such a copy that an earlier repair kept of the same content), and
    // logs both paths. First finishes what a killed repair left beside it.
    // The copy's path; an empty text when the file is sound or missing by
    // now (or was empty, and so kept no copy). A file whose copy or new
    // file cannot be written is left as it is; the failure's user text
    // then names the copy, where one was kept. A file that others keep
    // busy, or whose repair another process holds too long, is left as it
    // is for now, and the user is told.
    static Result<QString> repairIfUnusable(const QString& path, const StateFileSchema& schema);

    // The user text that names the file at `path` when it cannot be written,
    // else its folder when that cannot be written (see
    // SqliteRepairMessages::unwritable); empty when both can.
    static UserMessage unwritableMessage(const QString& path);

    // How long a repair waits for the connections of every process to let
    // go of the file.
    static constexpr int kLockWaitMs = 30000;
};
