#pragma once

#include <QCoreApplication>
#include <QString>

#include "utils/result.h"

// Whether the disk that holds a folder has room left for the launcher's
// small writes (its state files, locks and logs), and what the user is told
// when it has not.
class DiskSpace
{
    Q_DECLARE_TR_FUNCTIONS(DiskSpace)

public:
    // Whether the disk that holds `folder` (or its nearest existing parent)
    // is full, or so nearly full that a state file's write cannot go on:
    // less than kFullBytes is free there for the user.
    static bool isFull(const QString& folder);
    // The advice for a full disk: where room is to be made.
    static QString fullAdvice(const QString& folder);
    // That the disk is full and where, when isFull(folder); else empty.
    static UserMessage fullMessage(const QString& folder);

    // Less free room than this counts as a full disk: a write of a state
    // file needs its journal and pages, a few KiB.
    static constexpr qint64 kFullBytes = 1024 * 1024;
};
