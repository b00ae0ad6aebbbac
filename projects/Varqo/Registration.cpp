// Registration of the module for the current user: the control's classes
// and identity under HKEY_CLASSES_ROOT (the user's Software\Classes), the
// browsers' entries under the user's Software, and the module itself in the
// folder where browsers on this platform look for the user's plug-ins.

#include "PluginIdentity.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <dlfcn.h>

using platform::RegistryKey;

namespace {

const QString kClsid = QStringLiteral("{9E3A6F14-2B7D-4C61-A8E5-3F0B7C92D1A6}");
const QString kAppId = QStringLiteral("{5C2D8B71-E946-4F0A-B3D7-61A9E4F2C058}");
const QString kLibId = QStringLiteral("{A7F40C3E-1D95-4B28-8E6F-C2B5D7A93E11}");
const QString kDescription = QString::fromUtf8(varqo::kDescription);
const QString kProgId = QStringLiteral("KVO.Varqo.1");
const QString kIndependentProgId = QStringLiteral("KVO.Varqo");
const QString kMimeType = QString::fromUtf8(varqo::kMimeType);
const QString kMozillaPluginKey = QStringLiteral("torvi.sk/Varqo");

const QString kClasses = QStringLiteral("Software\\Classes\\");
const QString kMachineSoftware = QStringLiteral("Software\\"); // the machine's Software, kept per user
const QString kExt = QStringLiteral("Microsoft\\Windows\\CurrentVersion\\Ext\\");

QString modulePath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&modulePath), &info) || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

QString moduleName()
{
    return QFileInfo(modulePath()).fileName();
}

// Where plug-in-capable browsers look for the user's plug-ins.
QString userPluginPath()
{
    return QDir::homePath() + QStringLiteral("/.mozilla/plugins/") + moduleName();
}

class Writer
{
public:
    bool set(const QString& path, const QString& name, const QVariant& value)
    {
        RegistryKey key(RegistryKey::CurrentUser, path);
        return note(key.setValue(name, value));
    }
    bool create(const QString& path)
    {
        RegistryKey key(RegistryKey::CurrentUser, path);
        return note(key.create());
    }
    bool remove(const QString& path)
    {
        RegistryKey key(RegistryKey::CurrentUser, path);
        return note(key.removeKey());
    }
    // Removes `path` and then its parents up to (not including) `stop` while they are empty.
    bool removeWithEmptyParents(const QString& stop, const QString& path)
    {
        if (!remove(stop + path))
            return false;
        QStringList parts = path.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
        parts.removeLast();
        while (!parts.isEmpty()) {
            RegistryKey parent(RegistryKey::CurrentUser, stop + parts.join(QLatin1Char('\\')));
            if (!parent.subKeys().isEmpty() || !parent.valueNames().isEmpty())
                break;
            if (!remove(stop + parts.join(QLatin1Char('\\'))))
                return false;
            parts.removeLast();
        }
        return true;
    }
    bool ok() const { return m_ok; }

private:
    bool note(bool ok)
    {
        m_ok = m_ok && ok;
        return ok;
    }
    bool m_ok = true;
};

bool registerModule()
{
    const QString module = modulePath();
    if (module.isEmpty())
        return false;
    Writer w;
    // The module's application identifier.
    w.set(kClasses + QStringLiteral("AppID\\") + kAppId, QString(), QStringLiteral("FireBreathWin"));
    w.set(kClasses + QStringLiteral("AppID\\") + moduleName(), QStringLiteral("AppID"), kAppId);

    // The control.
    w.set(kClasses + kProgId, QString(), kDescription);
    w.set(kClasses + kProgId + QStringLiteral("\\CLSID"), QString(), kClsid);
    w.set(kClasses + kIndependentProgId, QString(), kDescription);
    w.set(kClasses + kIndependentProgId + QStringLiteral("\\CLSID"), QString(), kClsid);
    w.set(kClasses + kIndependentProgId + QStringLiteral("\\CurVer"), QString(), kProgId);
    const QString control = kClasses + QStringLiteral("CLSID\\") + kClsid;
    w.remove(control);
    w.set(control, QString(), kDescription);
    w.set(control, QStringLiteral("AppID"), kAppId);
    w.set(control + QStringLiteral("\\ProgID"), QString(), kProgId);
    w.set(control + QStringLiteral("\\VersionIndependentProgID"), QString(), kIndependentProgId);
    w.create(control + QStringLiteral("\\Programmable"));
    w.set(control + QStringLiteral("\\InprocServer32"), QString(), module);
    w.set(control + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel"), QStringLiteral("Apartment"));
    w.create(control + QStringLiteral("\\Control"));
    w.set(control + QStringLiteral("\\MiscStatus"), QString(), QStringLiteral("0"));
    w.set(control + QStringLiteral("\\MiscStatus\\1"), QString(), QStringLiteral("131473"));
    w.set(control + QStringLiteral("\\TypeLib"), QString(), kLibId);
    w.set(control + QStringLiteral("\\Version"), QString(), QStringLiteral("1"));
    const QString mime = kClasses + QStringLiteral("MIME\\Database\\Content Type\\") + kMimeType;
    w.set(mime, QString(), kDescription);
    w.set(mime, QStringLiteral("Extension"), QString());
    w.set(mime, QStringLiteral("CLSID"), kClsid);

    // The browsers' entries.
    const QString preApproved = kMachineSoftware + kExt + QStringLiteral("PreApproved\\") + kClsid;
    w.remove(preApproved);
    w.create(preApproved);
    const QString stats = kMachineSoftware + kExt + QStringLiteral("Stats\\") + kClsid;
    w.remove(stats);
    w.create(stats + QStringLiteral("\\iexplore\\AllowedDomains\\*"));
    w.set(stats + QStringLiteral("\\iexplore"), QStringLiteral("Count"), QVariant::fromValue<quint32>(0));
    const QString mozilla = kMachineSoftware + QStringLiteral("MozillaPlugins\\") + kMozillaPluginKey;
    w.remove(mozilla);
    w.set(mozilla, QStringLiteral("Path"), module);
    if (!w.ok())
        return false;

    // The module in the user's plug-in folder: a link to where it is installed.
    const QString link = userPluginPath();
    // The browser loads what the folder holds: made for the user alone,
    // whatever the umask (an existing folder stays as it is).
    if (!platform::createOwnerOnlyDirectories(QFileInfo(link).absolutePath()))
        return false;
    const QFileInfo existing(link);
    if (existing.isSymLink() || existing.exists()) {
        if (existing.isSymLink() || existing.canonicalFilePath() != QFileInfo(module).canonicalFilePath())
            QFile::remove(link);
    }
    if (!QFileInfo(link).exists() && !QFile::link(module, link))
        return false;
    return true;
}

bool unregisterModule()
{
    Writer w;
    w.remove(kClasses + QStringLiteral("AppID\\") + kAppId);
    w.remove(kClasses + QStringLiteral("AppID\\") + moduleName());
    w.remove(kClasses + kProgId);
    w.remove(kClasses + kIndependentProgId);
    w.remove(kClasses + QStringLiteral("CLSID\\") + kClsid);
    // The registry keeps "/" as a separator, so the MIME type's key is nested
    // one level; its empty parent goes with it.
    w.removeWithEmptyParents(kClasses + QStringLiteral("MIME\\Database\\Content Type\\"), kMimeType);
    w.remove(kMachineSoftware + kExt + QStringLiteral("PreApproved\\") + kClsid);
    w.remove(kMachineSoftware + kExt + QStringLiteral("Stats\\") + kClsid);
    w.removeWithEmptyParents(kMachineSoftware + QStringLiteral("MozillaPlugins\\"), kMozillaPluginKey);

    // Only our own link (or copy) is removed from the plug-in folder.
    const QString link = userPluginPath();
    const QFileInfo placed(link);
    bool fileOk = true;
    if (placed.isSymLink() || placed.exists()) {
        const QFileInfo module(modulePath());
        if (placed.isSymLink() ? QFileInfo(placed.symLinkTarget()).absoluteFilePath() == module.absoluteFilePath()
                                       || placed.canonicalFilePath() == module.canonicalFilePath()
                               : placed.canonicalFilePath() == module.canonicalFilePath())
            fileOk = QFile::remove(link);
    }
    return w.ok() && fileOk;
}

} // namespace

#define VARQO_EXPORT extern "C" __attribute__((visibility("default")))

VARQO_EXPORT platform::HRESULT DllRegisterServer()
{
    return registerModule() ? platform::S_OK : platform::E_FAIL;
}

VARQO_EXPORT platform::HRESULT DllUnregisterServer()
{
    return unregisterModule() ? platform::S_OK : platform::E_FAIL;
}

// Registration is always for the current user here; the command line is not used.
VARQO_EXPORT platform::HRESULT DllInstall(bool install, const char16_t*)
{
    return install ? DllRegisterServer() : DllUnregisterServer();
}

VARQO_EXPORT platform::HRESULT DllCanUnloadNow()
{
    return platform::S_FALSE; // the bridge's library and threads may still be in use
}
