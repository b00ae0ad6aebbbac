#pragma once

// Measuring and input helpers shared by the benchmark programs.

#include <QByteArray>
#include <QString>

namespace bench {

// A "Vm..." line of /proc/self/status in KiB; -1 when missing.
qint64 statusKib(const QByteArray& field);

// Makes VmHWM start again from the current resident size.
bool resetPeakMemory();

// Writes `files` source files (about `totalSize` bytes, a few large ones and
// many small ones, in folders of 50) below `sourceDir` and packs them into
// the zip file `archivePath` with libzip. Returns the total content size, or
// -1.
qint64 makeArchive(const QString& sourceDir, const QString& archivePath, qint64 totalSize, int files);

} // namespace bench
