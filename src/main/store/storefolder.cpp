#include "store/storefolder.h"

#include <QDir>
#include <QFileInfo>

#include "platform/files.h"
#include "utils/fileerror.h"

Result<void> StoreFolder::make(const QString& path)
{
    // Made by another process meanwhile: the check below decides.
    if (!QFileInfo(path).isDir() && !platform::createOwnerOnlyDirectory(path) && !QFileInfo(path).isDir()) {
        const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        return Result<void>::error(
            SOURCE_LOCATION,
            FileError::fromLastError(path, QStringLiteral("Could not create store folder"),
                                     UserMessage(tr("Nepodarilo sa vytvoriť priečinok \"%1\".").arg(shown), QString())));
    }
    return check(path);
}

Result<void> StoreFolder::check(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    bool changeable = false;
    if (!platform::othersCanChange(path, &changeable)) {
        return Result<void>::error(
            SOURCE_LOCATION,
            FileError::fromLastError(path, QStringLiteral("Could not examine store folder"),
                                     UserMessage(tr("Nepodarilo sa zistiť oprávnenia priečinka \"%1\".").arg(shown),
                                                 QString())));
    }
    if (!changeable)
        return Result<void>::success();
    return Result<void>::error(
        SOURCE_LOCATION,
        QStringLiteral("Store folder \"%1\" can be changed by other users; refused").arg(shown),
        UserMessage(tr("Priečinok \"%1\" môžu meniť aj iní používatelia, preto sa z neho nič nespustí a nič sa doň "
                       "nenainštaluje.")
                        .arg(shown),
                    tr("Skontrolujte, čo priečinok obsahuje, a odoberte iným používateľom právo zápisu doň, alebo "
                       "priečinok odstráňte.")));
}

Result<void> StoreFolder::checkPath(const QString& productsDir, const QString& versionDir)
{
    const QString top = QDir::cleanPath(QFileInfo(productsDir).absoluteFilePath());
    QString folder = QDir::cleanPath(QFileInfo(versionDir).absoluteFilePath());
    QStringList folders;
    while (folder.size() > top.size() && folder.startsWith(top + QLatin1Char('/'))) {
        folders.prepend(folder);
        folder = QFileInfo(folder).path();
    }
    folders.prepend(top);
    // From the top down: the first folder that others can change is the one
    // to name.
    for (const QString& path : std::as_const(folders)) {
        if (!QFileInfo(path).isDir())
            return Result<void>::success();
        const Result<void> checked = check(path);
        if (checked.isError())
            return checked;
    }
    return Result<void>::success();
}

Result<void> StoreFolder::close(const QString& path)
{
    if (platform::restrictToOwner(path))
        return Result<void>::success();
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return Result<void>::error(
        SOURCE_LOCATION,
        FileError::fromLastError(path, QStringLiteral("Could not close store folder to other users"),
                                 UserMessage(tr("Nepodarilo sa nastaviť oprávnenia priečinka \"%1\".").arg(shown),
                                             QString())));
}
