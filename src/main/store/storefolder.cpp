/*
 * Creates, checks and locks down the folders of the product store, and turns every failure or
 * refusal into a Result that carries both a developer message and a Slovak user message. make
 * creates a missing folder for the owner only, then asks the platform whether others can change
 * it. checkPath asks the platform for the first entry on the real path that others can change.
 * close strips other users' permissions. make and checkPath share refused, which words the refusal
 * for a file or a folder.
 */
#include "store/storefolder.h"

#include <QDir>
#include <QFileInfo>

#include "platform/files.h"
#include "utils/fileerror.h"
#include "utils/privatepath.h"

Result<void> StoreFolder::make(const QString& path)
{
    // The absolute form with native separators is built only for the messages; every check uses
    // path as given.
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // Made by another process meanwhile: the check below decides.
    if (!QFileInfo(path).isDir() && !platform::createOwnerOnlyDirectory(path) && !QFileInfo(path).isDir()) {
        return Result<void>::error(
            SOURCE_LOCATION,
            FileError::fromLastError(path, QStringLiteral("Could not create store folder"),
                                     UserMessage(tr("Nepodarilo sa vytvoriť priečinok \"%1\".").arg(shown), QString())));
    }
    // Read only after othersCanChange succeeds; a failed examination returns before it is looked
    // at.
    bool changeable = false;
    if (!platform::othersCanChange(path, &changeable)) {
        return Result<void>::error(
            SOURCE_LOCATION,
            FileError::fromLastError(path, QStringLiteral("Could not examine store folder"),
                                     UserMessage(tr("Nepodarilo sa zistiť oprávnenia priečinka \"%1\".").arg(shown),
                                                 QString())));
    }
    // A folder that others can change is only reported here, not made private; refused reads the
    // path again, so the message says folder.
    return changeable ? refused(path) : Result<void>::success();
}

Result<void> StoreFolder::refused(const QString& path)
{
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    // A file in the store is the stored descriptor or another file that the
    // launcher acts on; anything else on the way is a folder.
    const QString text = info.isFile()
        ? tr("Súbor \"%1\" môžu meniť aj iní používatelia, preto sa podľa neho nič nespustí.").arg(shown)
        : tr("Priečinok \"%1\" môžu meniť aj iní používatelia, preto sa z neho nič nespustí a nič sa doň "
             "nenainštaluje.")
              .arg(shown);
    return Result<void>::error(SOURCE_LOCATION,
                               QStringLiteral("Store entry \"%1\" can be changed by other users; refused").arg(shown),
                               UserMessage(text, PrivatePath::advice(info.absoluteFilePath())));
}

Result<void> StoreFolder::checkPath(const QString& path)
{
    // The whole real path, from the root down: whoever can change a folder
    // above the store can replace the store itself.
    QString found;
    // The error is built from found rather than from path, so the message names whatever entry
    // found holds.
    if (!platform::findChangeableByOthers(path, &found)) {
        const QString shown = QDir::toNativeSeparators(found);
        return Result<void>::error(
            SOURCE_LOCATION,
            FileError::fromLastError(found, QStringLiteral("Could not examine store folder"),
                                     UserMessage(tr("Nepodarilo sa zistiť oprávnenia \"%1\".").arg(shown),
                                                 QString())));
    }
    // An empty found means no entry on the way is changeable by others; otherwise the refusal
    // names that entry, which may be a folder above path.
    return found.isEmpty() ? Result<void>::success() : refused(found);
}

Result<void> StoreFolder::close(const QString& path)
{
    // On success the shown path is never built, since only the error message needs it.
    if (platform::restrictToOwner(path))
        return Result<void>::success();
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return Result<void>::error(
        SOURCE_LOCATION,
        FileError::fromLastError(path, QStringLiteral("Could not close store folder to other users"),
                                 UserMessage(tr("Nepodarilo sa nastaviť oprávnenia priečinka \"%1\".").arg(shown),
                                             QString())));
}
