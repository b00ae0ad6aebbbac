/*
 * Checks that a path and every folder leading to it can be changed only by the user or the
 * administrator, and words what the user can do when not. check turns the system layer's verdict
 * into a Result and asks advice about the entry found. advice examines that entry's owner and
 * access list and picks one of five texts, building a shell command for the user's own entries.
 */
#include "utils/privatepath.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>

#include "platform/files.h"
#include "utils/datafolder.h"
#include "utils/fileerror.h"

Result<void> PrivatePath::check(const QString& path)
{
    QString found;
    const bool examined = platform::findChangeableByOthers(path, &found);
    const QString shown = QDir::toNativeSeparators(found);
    // A failed examination is an error of its own, carrying the system's last error; an
    // examination that finds nothing means no entry is open to others.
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
                    advice(found)));
}

namespace {

// The account's user name, else its number.
QString accountName(uint account)
{
    const struct passwd* entry = ::getpwuid(uid_t(account));
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString::number(account);
}

// Whether `folder` is the launcher's own state folder or lies in it: what it
// holds is the launcher's, and all of it is read. Folders above (the home
// folder among them) are judged only for themselves.
bool isLaunchersOwn(const QString& folder)
{
    const QString top = DataFolder::userTop();
    // Both the cleaned and the link-resolved form of the top folder are tried, so the folder
    // matches however it was reached. The empty canonical path of a missing folder is skipped, and
    // the added slash keeps "/a/bc" from counting as inside "/a/b".
    for (const QString& own : {QDir::cleanPath(top), QFileInfo(top).canonicalFilePath()}) {
        if (!own.isEmpty() && (folder == own || folder.startsWith(own + QLatin1Char('/'))))
            return true;
    }
    return false;
}

} // namespace

QString PrivatePath::shellQuoted(const QString& text)
{
    QString quoted = text;
    // Each single quote becomes '\'' (close, escaped quote, reopen): it's gives 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString PrivatePath::advice(const QString& entry)
{
    const QString shown = QDir::toNativeSeparators(entry);
    platform::EntryAccess access;
    if (!platform::examineAccess(entry, &access))
        return tr("Zabezpečte, aby \"%1\" mohol meniť len váš účet a správca počítača.").arg(shown);
    if (access.unmappedOwner) {
        // Inside a user namespace (a sandbox) the system's entries and other
        // accounts' show alike: no owner can be named, nor trusted.
        return tr("\"%1\" patrí účtu, ktorý tento menný priestor používateľov (user namespace, napríklad "
                  "sandbox) nemapuje: môže to byť systém aj iný používateľ počítača a v mennom priestore sa to "
                  "rozlíšiť nedá. Použite priečinok, ktorý patrí vášmu účtu, alebo spustite aplikáciu Movanta 2 "
                  "mimo menného priestoru používateľov.")
            .arg(shown);
    }
    // The cases are tried in order, so an entry of account 0 that counts as the user's own falls
    // through to the command below.
    if (access.owner == 0 && !access.ownedByUser) {
        return tr("\"%1\" patrí správcovi počítača (účet %2). Požiadajte správcu, aby iným používateľom odobral "
                  "právo zápisu doň.")
            .arg(shown, accountName(access.owner));
    }
    if (!access.ownedByUser) {
        return tr("\"%1\" patrí účtu %2. Požiadajte tento účet alebo správcu počítača, aby ho mohli meniť len váš "
                  "účet a správca.")
            .arg(shown, accountName(access.owner));
    }
    // Only a folder inside the launcher's own state gets -R; for such a folder /x with an extended
    // access list, the command reads setfacl -R -b '/x' && chmod -R go-w '/x'.
    const QString recursive = access.directory && isLaunchersOwn(QDir::cleanPath(entry)) ? QStringLiteral("-R ")
                                                                                           : QString();
    QString command = QStringLiteral("chmod %1go-w %2").arg(recursive, shellQuoted(entry));
    if (access.extendedAcl)
        command = QStringLiteral("setfacl %1-b %2 && ").arg(recursive, shellQuoted(entry)) + command;
    return tr("Skontrolujte, čo obsahuje, a odoberte iným používateľom právo zápisu príkazom:\n%1").arg(command);
}
