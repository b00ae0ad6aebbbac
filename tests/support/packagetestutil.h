#pragma once

// Packages of the launcher's own programs, as the installer tests and the
// browser tests install them.

#include <QDir>
#include <QFile>
#include <QString>

#include "platform/systeminfo.h"
#include "testenvironment.h"
#include "update/installerworker.h"

namespace installtest {

// Copies a built program (named without the platform's suffix) into the
// folder, under another name when one is given; false when that fails, with
// the target's path in `error`.
inline bool copyProgram(const QString& name, const QString& toDir, const QString& asName = QString(),
                        QString* error = nullptr)
{
    const QString suffix = platform::executableSuffix();
    const QString target = toDir + QLatin1Char('/') + (asName.isEmpty() ? name : asName) + suffix;
    if (QFile::copy(testenv::binDir() + QLatin1Char('/') + name + suffix, target))
        return true;
    if (error)
        *error = QStringLiteral("cannot copy to ") + target;
    return false;
}

// A package folder as the build makes it and the self-update unpacks it:
// every program of the package, copied from the build. False when that
// fails, with the reason in `error`.
inline bool makePackage(const QString& dir, QString* error = nullptr)
{
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("cannot make ") + dir;
        return false;
    }
    const QString suffix = platform::executableSuffix();
    for (QString program : InstallerWorker::packagePrograms()) {
        program.chop(suffix.size());
        if (!copyProgram(program, dir, QString(), error))
            return false;
    }
    return true;
}

// The installer program of a package folder (or of an installation).
inline QString installerIn(const QString& dir)
{
    return dir + QStringLiteral("/movanta2-installer") + platform::executableSuffix();
}

} // namespace installtest
