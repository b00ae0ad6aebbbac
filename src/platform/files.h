#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// File-system services that differ between Windows and this platform.
namespace platform {

// When the file or directory was created. File systems that keep no
// creation time report the last modification instead, so that a freshly
// written entry never looks old. Invalid when the entry does not exist.
QDateTime fileCreationTime(const QString& path);

// Renames `from` to `to` in one step, replacing `to` when it exists (as
// MoveFileEx with MOVEFILE_REPLACE_EXISTING does). Readers of `to` see either
// the old or the new file, never a missing or partial one. On failure the
// last system error is set and both files are as they were.
bool replaceFile(const QString& from, const QString& to);

// Sets the last-modification and last-access times of a file or directory
// to the given seconds since 1970 (UTC); this platform keeps no creation
// time. A symbolic link itself is changed, never what it points to. On
// failure the last system error is set.
bool setFileTimes(const QString& path, qint64 secondsSinceEpoch);

// Whether the file system tells names apart by letter case, so that path
// comparisons agree with what the file system would open.
Qt::CaseSensitivity fileNameCaseSensitivity();

} // namespace platform
