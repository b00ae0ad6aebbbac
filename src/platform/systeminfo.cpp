#include "platform/systeminfo.h"

#include <QDir>
#include <QSysInfo>
#include <QtGlobal>

namespace platform {

QString allUsersDataLocation()
{
    const QString programData = qEnvironmentVariable("ProgramData");
    if (!programData.isEmpty())
        return QDir::fromNativeSeparators(programData);
    return QStringLiteral("/var/lib");
}

QString operatingSystemName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("win");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("mac");
#else
    return QStringLiteral("linux");
#endif
}

bool machineArchitecture(QString* architecture)
{
    // The kernel's architecture, not the build's: a 32-bit build on a 64-bit
    // machine must still see the 64-bit platform.
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch.isEmpty() || arch == QLatin1String("unknown"))
        return false;
    if (arch == QLatin1String("i386"))
        *architecture = QStringLiteral("x86");
    else
        *architecture = arch;
    return true;
}

QString executableSuffix()
{
#if defined(Q_OS_WIN)
    return QStringLiteral(".exe");
#else
    return QString();
#endif
}

} // namespace platform
