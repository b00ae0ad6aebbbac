#pragma once

#include <QCoreApplication>
#include <QString>

#include "utils/result.h"

// What the user reads when a state file cannot be written or repaired. One
// place decides which cause is named, in one order: a file or folder that
// cannot be written (a cause the user sees and can change), then a full
// disk (where room is to be made).
class SqliteRepairMessages
{
    Q_DECLARE_TR_FUNCTIONS(SqliteRepairMessages)

public:
    // The file at `path` when it cannot be written, else its folder when
    // that cannot be written (or, when the folder is not there, its nearest
    // existing parent that cannot be written to make it); empty when both
    // can. The advice says what to do about it.
    static UserMessage unwritable(const QString& path);

    // Why a write beside or into the file at `path` failed, as far as it
    // can be told: unwritable(path), else a full disk; empty when neither.
    static UserMessage cannotWrite(const QString& path);

    // The damaged file at `path` could not be repaired and nothing is saved
    // in it; its content is kept in `aside` (when not empty). The advice
    // names the cause (cannotWrite) where one is known.
    static UserMessage notRepaired(const QString& path, const QString& aside);

    // The damaged file at `path` cannot be repaired now: another process
    // repairs or uses it.
    static UserMessage repairBusy(const QString& path);
};
