/*
 * Records the path's permission bits, then applies the change either as an octal mode through
 * chmod or as access-list entries through setfacl. The destructor undoes whatever the constructor
 * got to. It clears the extra list entries when setfacl was tried and restores the recorded mode
 * whenever stat succeeded.
 */
#include "accesschange.h"

#include "testenvironment.h"

#include <QFile>

#include <sys/stat.h>

namespace testenv {

AccessChange::AccessChange(const QString& path, const QString& change)
    : path(path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        failure = QStringLiteral("%1 cannot be examined").arg(path);
        return;
    }
    examined = true;
    // Only the permission, setuid, setgid and sticky bits are kept, the part that chmod puts back.
    mode = status.st_mode & 07777;
    bool octal = false;
    // A change such as "0750" parses as octal, while "u:nobody:rw" does not and goes to setfacl.
    const unsigned int wanted = change.toUInt(&octal, 8);
    if (octal) {
        if (::chmod(QFile::encodeName(path).constData(), mode_t(wanted)) != 0)
            failure = QStringLiteral("chmod %1 %2 failed").arg(change, path);
        return;
    }
    // Set before the run, so the destructor clears the list even when setfacl fails.
    acl = true;
    const Run run = runToEnd(QStringLiteral("setfacl"), {QStringLiteral("-m"), change, path});
    if (!run.finished || run.exitCode != 0)
        failure = QStringLiteral("setfacl -m %1 %2 failed: %3").arg(change, path, QString::fromLocal8Bit(run.output()));
}

AccessChange::~AccessChange()
{
    if (acl)
        runToEnd(QStringLiteral("setfacl"), {QStringLiteral("-b"), path});
    if (examined)
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

} // namespace testenv
