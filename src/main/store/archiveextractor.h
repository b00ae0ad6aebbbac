#pragma once

#include <QDir>
#include <QFileDevice>
#include <QObject>
#include <QString>

#include "utils/result.h"

struct zip;
struct zip_source;
struct zip_stat;
struct zip_error;

// Unpacks one zip archive into a directory. Only regular files and
// directories from MS-DOS and UNIX hosts are accepted, and only where they
// stay inside the target directory; symbolic links are refused. Files are
// written through temporary names, so a file that failed never appears
// under its own name; they reach the disk together, when the whole archive
// is unpacked. Nothing is rolled back: on failure the caller
// discards the target directory.
//
// Use: construct, call extractAll once, destroy.
class ArchiveExtractor : public QObject
{
    Q_OBJECT

public:
    // Stores the path; opens nothing.
    explicit ArchiveExtractor(QString archivePath, QObject* parent = nullptr);
    ~ArchiveExtractor() override;

    // The file pass, then the directory pass: a directory gets its
    // permissions and time only when everything inside it has been made.
    // Nothing is flushed to disk here: the caller syncs once (syncToDisk)
    // after its last archive.
    Result<void> extractAll(QDir targetDir);

    // One pass over all entries with all checks: writes regular files, or
    // (with `directories`) makes the directory entries and, once all of
    // them exist, gives them their permissions and times.
    Result<void> extract(const QDir& targetDir, bool directories);

private:
    Result<void> open();
    Result<void> mkfile(const QString& path, const struct zip_stat* stat);
    Result<void> mkpath(const QString& path);
    Result<void> mklink(const QString& path, const struct zip_stat* stat);
    Result<void> setPermissions(const QString& path, QFileDevice::Permissions permissions);
    Result<bool> updateMTime(const QString& path, const struct zip_stat* stat);
    // A failed result from a libzip error; null means the archive's own
    // error state.
    Result<void> zipError(const SourceLocation& location, QString context, struct zip_error* error);

    QString archivePath;
    struct zip* archive = nullptr;
    struct zip_source* source = nullptr;
};

// Sets the modification time of a file or directory.
Result<void> setMTime(QString path, qint64 secondsSinceEpoch);

// Writes everything below `directory` that is still cached to disk, in one
// flush of the file system that holds it; succeeds without doing anything
// when the directory does not exist.
Result<void> syncToDisk(const QString& directory);
