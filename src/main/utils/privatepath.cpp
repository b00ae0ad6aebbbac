#include "utils/privatepath.h"

#include <QDir>

#include "platform/files.h"
#include "utils/fileerror.h"

Result<void> PrivatePath::check(const QString& path)
{
    QString found;
    const bool examined = platform::findChangeableByOthers(path, &found);
    const QString shown = QDir::toNativeSeparators(found);
    if (!examined) {
        return Result<void>::error(
            SOURCE_LOCATION,
            FileError::fromLastError(found, QStringLiteral("Could not examine the permissions"),
                                     UserMessage(tr("Nepodarilo sa zistiť oprávnenia \"%1\".").arg(shown),
                                                 QString())));
    }
    if (found.isEmpty())
        return Result<void>::success();
    return Result<void>::error(
        SOURCE_LOCATION, QStringLiteral("\"%1\" can be changed by other users; refused").arg(shown),
        UserMessage(tr("\"%1\" môžu meniť aj iní používatelia, preto sa z neho nič nečíta ani nespúšťa.").arg(shown),
                    tr("Skontrolujte jeho obsah a odoberte iným používateľom právo zápisu doň, alebo ho "
                       "odstráňte.")));
}
