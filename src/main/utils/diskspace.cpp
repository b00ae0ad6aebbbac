/*
 * Judges the free space on the volume that holds a folder, and builds the full-disk message from
 * that judgement.
 */
#include "utils/diskspace.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

bool DiskSpace::isFull(const QString& folder)
{
    QFileInfo info(folder);
    // Walks up to the nearest existing ancestor: a missing "/home/u/.torvi/movanta2/log" is judged
    // by "/home/u/.torvi" when that is the first folder that exists. The root ends the walk.
    while (!info.exists() && !info.isRoot())
        info.setFile(info.absolutePath());
    const QStorageInfo storage(info.absoluteFilePath());
    // A volume that is invalid, not ready or reports a negative free count is not judged full.
    return storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0
        && storage.bytesAvailable() < kFullBytes;
}

QString DiskSpace::fullAdvice(const QString& folder)
{
    return tr("Uvoľnite miesto na disku, na ktorom je priečinok \"%1\".").arg(QDir::toNativeSeparators(folder));
}

UserMessage DiskSpace::fullMessage(const QString& folder)
{
    if (!isFull(folder))
        return UserMessage();
    return UserMessage(tr("Nedostatok voľného miesta na disku."), fullAdvice(folder));
}
