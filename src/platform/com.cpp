/*
 * Carries the COM conventions of com.h on a system without COM: a BSTR is a malloc block whose
 * 32-bit byte count lies just before the characters that callers hold, so only SysFreeString may
 * free it; CoCreateInstance reads the class's InprocServer32 library from the registry, loads it
 * with dlopen and calls its DllGetClassObject.
 */
#include "platform/com.h"

#include "platform/registry.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace platform {

bool operator==(const GUID& a, const GUID& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3
        && std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

std::string guidToString(const GUID& g)
{
    // Room for 38 characters (32 digits, 4 hyphens, 2 braces) and the ending 0.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.data1),
                  unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

BSTR SysAllocStringLen(const char16_t* text, uint32_t length)
{
    // Keeps the byte count, length times 2, small enough for the 32-bit prefix; too long a text
    // gives null, as a failed allocation does.
    if (length > (UINT32_MAX - 8) / 2)
        return nullptr;
    // The prefix, the characters and an uncounted 0 share one block: 3 characters take 4 + 8
    // bytes.
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (size_t(length) + 1) * sizeof(char16_t)));
    if (!block)
        return nullptr;
    const uint32_t bytes = length * uint32_t(sizeof(char16_t));
    std::memcpy(block, &bytes, sizeof bytes);
    auto* characters = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    // A null text gives `length` zero characters.
    if (text)
        std::memcpy(characters, text, size_t(length) * sizeof(char16_t));
    else
        std::memset(characters, 0, size_t(length) * sizeof(char16_t));
    characters[length] = 0;
    return characters;
}

BSTR SysAllocString(const char16_t* text)
{
    if (!text)
        return nullptr;
    // Counts up to the first 0, so a text with inner zeros needs SysAllocStringLen.
    uint32_t length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR text)
{
    if (!text)
        return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(text) - sizeof(uint32_t), sizeof bytes);
    // A prefix of 6 bytes gives 3 characters.
    return bytes / uint32_t(sizeof(char16_t));
}

BSTR bstrFromUtf8(const std::string& text)
{
    const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // The count is in UTF-16 units: a character outside the Basic Multilingual Plane takes two.
    return SysAllocStringLen(reinterpret_cast<const char16_t*>(s.utf16()), uint32_t(s.size()));
}

std::string utf8FromBstr(BSTR text)
{
    if (!text)
        return std::string();
    return QString::fromUtf16(text, qsizetype(SysStringLen(text))).toStdString();
}

std::string inprocServerKey(const CLSID& clsid)
{
    return "CLSID\\" + guidToString(clsid) + "\\InprocServer32";
}

namespace {

// HKEY_CLASSES_ROOT: the user's classes first, then the machine's.
QString classesRootValue(const QString& path)
{
    const QString user = QStringLiteral("Software\\Classes\\") + path;
    RegistryKey userKey(RegistryKey::CurrentUser, user);
    // A user key that exists wins even with an empty default value, which then hides the
    // machine's.
    if (userKey.exists())
        return userKey.value(QString()).toString();
    RegistryKey machineKey(RegistryKey::LocalMachine, user);
    return machineKey.value(QString()).toString();
}

} // namespace

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return E_INVALIDARG; // no aggregation
    // Only an in-process server is looked for; a context without that flag finds no class.
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    const QString library = classesRootValue(QString::fromStdString(inprocServerKey(clsid)));
    if (library.isEmpty())
        return REGDB_E_CLASSNOTREG;
    // Kept loaded for the life of the process, as COM does with servers in use.
    void* handle = dlopen(library.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return CO_E_DLLNOTFOUND;
    auto function = reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
    if (!function)
        return CO_E_ERRORINDLL;
    // The library's answer is returned as it is; every earlier failure leaves *object null.
    return function(&clsid, &iid, object);
}

HRESULT OleRun(IUnknown* object)
{
    return object ? S_OK : E_INVALIDARG;
}

} // namespace platform
