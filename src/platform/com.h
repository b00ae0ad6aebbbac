#pragma once

#include <cstdint>
#include <string>

// The few COM conventions that the browser plug-in and the components it
// drives share: result codes, class and interface identifiers, the
// IUnknown contract, length-prefixed UTF-16 strings (BSTR), and creating a
// component by its class identifier.
//
// Creation follows the in-process server model: the class identifier's
// "InprocServer32" key (HKEY_CLASSES_ROOT, i.e. the user's
// Software\Classes, then the machine's) names a shared library, which is
// loaded and asked for the object through its exported DllGetClassObject.
// Objects created this way must accept calls from any thread.
namespace platform {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = int32_t(0x80004001u);
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);
constexpr HRESULT E_POINTER = int32_t(0x80004003u);
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);
constexpr HRESULT REGDB_E_CLASSNOTREG = int32_t(0x80040154u);
constexpr HRESULT CO_E_DLLNOTFOUND = int32_t(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = int32_t(0x800401F9u);
inline bool failed(HRESULT hr) { return hr < 0; }

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct GUID
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case, as the registry keeps it.
std::string guidToString(const GUID& guid);
using CLSID = GUID;
using IID = GUID;

constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// No virtual destructor: the method table starts with exactly these three,
// and an object ends itself in Release().
class IUnknown
{
public:
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// The four dispatch operations keep their places in the method table; the
// plug-in calls its components through the table only, so they take no
// parameters here.
class IDispatch : public IUnknown
{
public:
    virtual HRESULT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo() = 0;
    virtual HRESULT GetIDsOfNames() = 0;
    virtual HRESULT Invoke() = 0;

protected:
    ~IDispatch() = default;
};

// Length-prefixed UTF-16 strings. The length (in bytes, 32 bits) lies just
// before the characters, which end with a 0 that is not counted. A null
// BSTR counts as the empty string.
using BSTR = char16_t*;
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
BSTR SysAllocString(const char16_t* text);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);
BSTR bstrFromUtf8(const std::string& text);
std::string utf8FromBstr(BSTR text);

// The signature of the DllGetClassObject that an in-process server exports.
// Here it hands out the object itself (asked for by `iid`) rather than a
// class factory, which is all the plug-in needs.
extern "C" {
using DllGetClassObjectFunction = HRESULT (*)(const CLSID* clsid, const IID* iid, void** object);
}

// CLSCTX values as accepted by createInstance; only in-process servers exist here.
constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr uint32_t CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// CoCreateInstance: the class's InprocServer32 library is loaded (and stays
// loaded) and asked for the object. `outer` must be null (no aggregation).
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** object);

// OleRun: in-process objects are running once created; a null object is an error.
HRESULT OleRun(IUnknown* object);

// The key below HKEY_CLASSES_ROOT that CoCreateInstance reads for a class:
// "CLSID\{...}\InprocServer32".
std::string inprocServerKey(const CLSID& clsid);

} // namespace platform
