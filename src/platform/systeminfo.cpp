#include "platform/systeminfo.h"

#include <QDir>
#include <QStringList>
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

QString allUsersRegistryLocation()
{
    return allUsersDataLocation() + QStringLiteral("/movanta2-registry");
}

QString allUsersLauncherLocation()
{
    return allUsersDataLocation() + QStringLiteral("/Torvi/movanta2");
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

bool hasUpdaterApplication()
{
#if defined(Q_OS_WIN)
    return true;
#else
    return false;
#endif
}

bool steersPrograms(const QString& name)
{
    // The shell's search paths, start-up files and word splitting, what the
    // C library and the dynamic loader read (the variables that they ignore
    // for set-user-id programs, for the same reason), and where the
    // language runtimes and toolkits that products are made with find code
    // to load or options to start with.
    static const QStringList names{
        QStringLiteral("PATH"),          QStringLiteral("HOME"),          QStringLiteral("SHELL"),
        QStringLiteral("IFS"),           QStringLiteral("ENV"),           QStringLiteral("BASH_ENV"),
        QStringLiteral("CDPATH"),        QStringLiteral("PS4"),           QStringLiteral("SHELLOPTS"),
        QStringLiteral("BASHOPTS"),      QStringLiteral("GLOBIGNORE"),    QStringLiteral("PROMPT_COMMAND"),
        QStringLiteral("TMPDIR"),        QStringLiteral("GCONV_PATH"),    QStringLiteral("GETCONF_DIR"),
        QStringLiteral("HOSTALIASES"),   QStringLiteral("LOCALDOMAIN"),   QStringLiteral("LOCPATH"),
        QStringLiteral("MALLOC_TRACE"),  QStringLiteral("NIS_PATH"),      QStringLiteral("NLSPATH"),
        QStringLiteral("RESOLV_HOST_CONF"), QStringLiteral("RES_OPTIONS"), QStringLiteral("TZDIR"),
        QStringLiteral("GLIBC_TUNABLES"),
        QStringLiteral("PERL5LIB"),      QStringLiteral("PERLLIB"),       QStringLiteral("PERL5OPT"),
        QStringLiteral("PERL5DB"),       QStringLiteral("RUBYLIB"),       QStringLiteral("RUBYOPT"),
        QStringLiteral("GEM_HOME"),      QStringLiteral("GEM_PATH"),      QStringLiteral("NODE_OPTIONS"),
        QStringLiteral("NODE_PATH"),     QStringLiteral("JAVA_TOOL_OPTIONS"), QStringLiteral("_JAVA_OPTIONS"),
        QStringLiteral("JDK_JAVA_OPTIONS"), QStringLiteral("LUA_PATH"),   QStringLiteral("LUA_CPATH"),
        QStringLiteral("LUA_INIT"),      QStringLiteral("TCLLIBPATH"),    QStringLiteral("QML_IMPORT_PATH"),
        QStringLiteral("QML2_IMPORT_PATH"), QStringLiteral("GST_PLUGIN_PATH"), QStringLiteral("GST_PLUGIN_SYSTEM_PATH"),
        QStringLiteral("GDK_PIXBUF_MODULE_FILE"), QStringLiteral("GDK_PIXBUF_MODULEDIR"),
        // Where certificate authorities are found: a folder of the
        // dependency's would be trusted for every TLS connection.
        QStringLiteral("CURL_CA_BUNDLE"), QStringLiteral("REQUESTS_CA_BUNDLE"), QStringLiteral("NODE_EXTRA_CA_CERTS"),
        QStringLiteral("GIT_SSL_CAINFO"), QStringLiteral("GIT_SSL_CAPATH"), QStringLiteral("SSLKEYLOGFILE"),
        // The display and the session: whoever names them receives what the
        // product shows and asks.
        QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XAUTHORITY"),
        QStringLiteral("ICEAUTHORITY"), QStringLiteral("SESSION_MANAGER"),
        // Home, temporary and runtime folders, the shell and the user name.
        QStringLiteral("TMP"), QStringLiteral("TEMP"), QStringLiteral("TEMPDIR"), QStringLiteral("USER"),
        QStringLiteral("LOGNAME"), QStringLiteral("USERNAME"), QStringLiteral("MAIL"), QStringLiteral("ZDOTDIR"),
    };
    // LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT, ...; the shell's exported
    // functions; PYTHONPATH, PYTHONSTARTUP, PYTHONHOME, ...; Qt's, GTK's and
    // GIO's plug-in and module paths; the XDG base directories and runtime
    // folder, where toolkits find their settings, modules and sockets;
    // OpenSSL's certificate folder and file (SSL_CERT_DIR, SSL_CERT_FILE),
    // configuration and modules; the session and system buses.
    static const QStringList prefixes{
        QStringLiteral("LD_"),  QStringLiteral("BASH_FUNC_"), QStringLiteral("PYTHON"), QStringLiteral("QT_"),
        QStringLiteral("GTK_"), QStringLiteral("GIO_"),       QStringLiteral("XDG_"),   QStringLiteral("SSL_"),
        QStringLiteral("OPENSSL_"), QStringLiteral("DBUS_"),
    };
    if (names.contains(name))
        return true;
    for (const QString& prefix : prefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace platform
