/*
 * Builds the messages shown when a state file cannot be written or repaired. cannotWrite asks
 * unwritable first and falls back to the full-disk message of DiskSpace only when that is empty.
 * notRepaired puts that cause into the advice of its own text, and repairBusy names no cause.
 */
#include "data/sqliterepairmessages.h"

#include <QDir>
#include <QFileInfo>

#include "utils/diskspace.h"

namespace {

QString advice(const QString& named)
{
    return SqliteRepairMessages::tr("Povoľte svojmu používateľskému účtu zapisovať do \"%1\" alebo sa obráťte na "
                                    "správcu počítača.")
        .arg(QDir::toNativeSeparators(named));
}

} // namespace

UserMessage SqliteRepairMessages::unwritable(const QString& path)
{
    const QFileInfo file(path);
    if (file.exists() && !file.isWritable())
        return UserMessage(tr("Do súboru \"%1\" sa nedá zapisovať.").arg(QDir::toNativeSeparators(path)), advice(path));
    // A folder that is not there yet cannot be made when its nearest
    // existing parent cannot be written: that parent is the one to name.
    QFileInfo folder(file.absolutePath());
    // For "/a/b/c/f" with only "/a" present, the loop climbs to "/a"; it stops at the root even
    // when that is missing.
    while (!folder.exists() && !folder.isRoot())
        folder.setFile(folder.absolutePath());
    // An empty message stands for no cause, and callers test its text.
    if (folder.isWritable())
        return UserMessage();
    const QString named = folder.absoluteFilePath();
    return UserMessage(tr("Do adresára \"%1\" sa nedá zapisovať.").arg(QDir::toNativeSeparators(named)),
                       advice(named));
}

UserMessage SqliteRepairMessages::cannotWrite(const QString& path)
{
    const UserMessage blocked = unwritable(path);
    if (!blocked.text.isEmpty())
        return blocked;
    return DiskSpace::fullMessage(QFileInfo(path).absolutePath());
}

UserMessage SqliteRepairMessages::notRepaired(const QString& path, const QString& aside)
{
    const UserMessage cause = cannotWrite(path);
    if (aside.isEmpty())
        return cause;
    // The cause's text and advice are joined with a space into this message's advice; with no
    // known cause the advice is empty.
    return UserMessage(tr("Súbor \"%1\" je poškodený a nepodarilo sa ho opraviť, preto sa do neho nič neuloží. Jeho "
                          "obsah je uschovaný v súbore \"%2\".")
                           .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside)),
                       cause.advice.isEmpty() ? cause.text : cause.text + QLatin1Char(' ') + cause.advice);
}

UserMessage SqliteRepairMessages::repairBusy(const QString& path)
{
    return UserMessage(tr("Súbor \"%1\" je poškodený a teraz sa nedá opraviť, lebo ho používa iný proces, preto sa "
                          "do neho teraz nič neuloží.")
                           .arg(QDir::toNativeSeparators(path)),
                       tr("Skúste to znova o chvíľu."));
}
