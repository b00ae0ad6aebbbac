#include "platform/processusage.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A file that was deleted or replaced while in use is shown with this
// suffix; its name still tells where it was.
constexpr char kDeletedSuffix[] = " (deleted)";

QByteArray withoutDeletedSuffix(QByteArray path)
{
    if (path.endsWith(kDeletedSuffix))
        path.chop(static_cast<qsizetype>(sizeof(kDeletedSuffix) - 1));
    return path;
}

bool isAtOrBelow(const QByteArray& path, const QByteArray& directory)
{
    if (directory.endsWith('/'))
        return path.startsWith(directory);
    return path == directory || (path.startsWith(directory) && path.at(directory.size()) == '/');
}

// The target of one of /proc/<pid>'s links; empty when it cannot be read.
QByteArray linkTarget(const QByteArray& link)
{
    char buffer[4096];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof(buffer));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer))
        return QByteArray();
    return withoutDeletedSuffix(QByteArray(buffer, static_cast<qsizetype>(length)));
}

// The first mapped file of /proc/<pid>/maps at or below the directory.
// Each line is "address perms offset device inode", blanks, then the path
// for mappings of files.
QByteArray mappedFileBelow(const QByteArray& mapsFile, const QByteArray& directory)
{
    FILE* maps = std::fopen(mapsFile.constData(), "re");
    if (!maps)
        return QByteArray();
    QByteArray found;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while (found.isEmpty() && (length = ::getline(&line, &capacity, maps)) > 0) {
        const char* path = std::strchr(line, '/');
        if (!path)
            continue;
        QByteArray file(path, static_cast<qsizetype>(line + length - path));
        if (file.endsWith('\n'))
            file.chop(1);
        file = withoutDeletedSuffix(file);
        if (isAtOrBelow(file, directory))
            found = file;
    }
    std::free(line);
    std::fclose(maps);
    return found;
}

// The first file that one of the process's open file descriptors
// (/proc/<pid>/fd) names at or below the directory. A script that its
// interpreter reads holds its file only this way.
QByteArray openFileBelow(const QByteArray& fdDirectory, const QByteArray& directory)
{
    DIR* descriptors = ::opendir(fdDirectory.constData());
    if (!descriptors)
        return QByteArray();
    QByteArray found;
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray file = linkTarget(fdDirectory + '/' + entry->d_name);
        if (isAtOrBelow(file, directory)) {
            found = file;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

} // namespace

ProcessUse findProcessUsing(const QString& directory)
{
    ProcessUse use;
    // /proc shows the real paths, without symbolic links.
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty())
        return use;
    const QByteArray target = QFile::encodeName(canonical);
    const uid_t user = ::geteuid();

    DIR* processes = ::opendir("/proc");
    if (!processes)
        return use;
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const QByteArray base = QByteArrayLiteral("/proc/") + entry->d_name;
        struct stat st;
        if (::stat(base.constData(), &st) != 0 || st.st_uid != user)
            continue;

        QByteArray found = linkTarget(base + "/exe");
        if (!isAtOrBelow(found, target))
            found = linkTarget(base + "/cwd");
        if (!isAtOrBelow(found, target))
            found = mappedFileBelow(base + "/maps", target);
        if (!isAtOrBelow(found, target))
            found = openFileBelow(base + "/fd", target);
        if (isAtOrBelow(found, target)) {
            use.pid = pid;
            use.path = QFile::decodeName(found);
            break;
        }
    }
    ::closedir(processes);
    return use;
}

} // namespace platform
