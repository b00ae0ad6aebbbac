#include "platform/files.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace platform {

QDateTime fileCreationTime(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QDateTime();
    const QDateTime birth = info.birthTime();
    if (birth.isValid())
        return birth;
    return info.lastModified();
}

bool replaceFile(const QString& from, const QString& to)
{
    // rename(2) replaces an existing target atomically.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace platform
