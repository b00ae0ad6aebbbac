/*
 * Declares the C structures through which the browser and this module call each other: instance
 * handles, variants, the class of callbacks that a scriptable object exposes, and the two function
 * tables exchanged at start-up. Both sides read these structures by position, so field order,
 * types and enumerator values must stay as they are. Untyped slots only hold their place. The
 * inline helpers at the end set a variant's type tag and its value together.
 */
#pragma once

// The browser plug-in interface (NPAPI) as a Linux plug-in module sees it:
// the types, the browser's function table and the plug-in's function table,
// in the layout the browsers use. Only what this kit calls is typed; the
// other slots keep their places as untyped function pointers.

#include <cstdint>

extern "C" {

using NPError = int16_t;
using NPBool = unsigned char;
using NPMIMEType = char*;
using NPIdentifier = void*;

// Error codes returned by the plug-in's functions and entry points. The values travel to the
// browser, so they are fixed.
constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INVALID_PARAM = 9;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;

// The API version this module is written against; the browser's major
// version must match and its minor version must be at least
// NP_VERSION_MINOR_ASYNCCALL (it has NPN_PluginThreadAsyncCall).
constexpr uint16_t NP_VERSION_MAJOR = 0;
// Versions are packed as major << 8 | minor, so this module reports 0 << 8 | 27 = 27. A browser
// version of 27 unpacks to major 0, minor 27.
constexpr uint16_t NP_VERSION_MINOR = 27;
constexpr uint16_t NP_VERSION_MINOR_ASYNCCALL = 19;

// There is one of these per plug-in element. The module keeps its own instance data in pdata, and
// the browser owns ndata.
struct NPP_t
{
    void* pdata; // the plug-in's instance data
    void* ndata; // the browser's
};
using NPP = NPP_t*;

// State that a destroyed instance can hand back to the browser. This kit always hands back none.
struct NPSavedData
{
    int32_t len;
    void* buf;
};

// Values the browser asks the plug-in for through getvalue. The numbers are the ones the browser
// sends, so they must not be renumbered.
enum NPPVariable {
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    NPPVpluginWindowBool = 3,
    NPPVpluginTransparentBool = 4,
    NPPVpluginNeedsXEmbed = 14,
    NPPVpluginScriptableNPObject = 15,
};

// Values the plug-in may ask the browser for. Their numbers are fixed in the same way.
enum NPNVariable {
    NPNVxDisplay = 1,
    NPNVToolkit = 13,
    NPNVSupportsXEmbedBool = 14,
    NPNVWindowNPObject = 15,
    NPNVPluginElementNPObject = 16,
};

constexpr uint16_t NP_EMBED = 1;
constexpr uint16_t NP_FULL = 2;

struct NPObject;
struct NPClass;

// The text is counted by UTF8Length rather than ended by a terminator, so readers must use the
// length.
struct NPString
{
    const char* UTF8Characters;
    uint32_t UTF8Length;
};

enum NPVariantType {
    NPVariantType_Void,
    NPVariantType_Null,
    NPVariantType_Bool,
    NPVariantType_Int32,
    NPVariantType_Double,
    NPVariantType_String,
    NPVariantType_Object,
};

// type says which union member holds the value. Void and Null carry none, and only the member
// named by type is meaningful.
struct NPVariant
{
    NPVariantType type;
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
};

using NPAllocateFunctionPtr = NPObject* (*)(NPP, NPClass*);
using NPDeallocateFunctionPtr = void (*)(NPObject*);
using NPInvalidateFunctionPtr = void (*)(NPObject*);
using NPHasMethodFunctionPtr = bool (*)(NPObject*, NPIdentifier);
using NPInvokeFunctionPtr = bool (*)(NPObject*, NPIdentifier, const NPVariant*, uint32_t, NPVariant*);
using NPInvokeDefaultFunctionPtr = bool (*)(NPObject*, const NPVariant*, uint32_t, NPVariant*);
using NPHasPropertyFunctionPtr = bool (*)(NPObject*, NPIdentifier);
using NPGetPropertyFunctionPtr = bool (*)(NPObject*, NPIdentifier, NPVariant*);
using NPSetPropertyFunctionPtr = bool (*)(NPObject*, NPIdentifier, const NPVariant*);
using NPRemovePropertyFunctionPtr = bool (*)(NPObject*, NPIdentifier);
using NPEnumerationFunctionPtr = bool (*)(NPObject*, NPIdentifier**, uint32_t*);
using NPConstructFunctionPtr = bool (*)(NPObject*, const NPVariant*, uint32_t, NPVariant*);

// The NPClass layout version this kit fills in. It tells the browser which trailing callbacks are
// present.
constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;

// The callbacks the browser makes on a scriptable object, in the browser's order.
// npjavascriptobject.cpp fills them positionally in this same order.
struct NPClass
{
    uint32_t structVersion;
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

// The header that every scriptable object begins with. The browser keeps referenceCount and calls
// deallocate when it reaches zero.
struct NPObject
{
    NPClass* _class;
    uint32_t referenceCount;
};

using NPAsyncCallback = void (*)(void*);
using NPUntypedFunction = void (*)();

// The browser's functions, in the browsers' order.
struct NPNetscapeFuncs
{
    // size is the byte length of the table the browser filled, so the module can tell which
    // trailing slots exist before it reads them. NP_Initialize checks that size covers
    // pluginthreadasynccall.
    uint16_t size;
    uint16_t version;
    NPUntypedFunction geturl, posturl, requestread, newstream, write, destroystream, status;
    const char* (*uagent)(NPP);
    // Memory handed over to the browser, such as the identifier array that enumerate returns, is
    // taken from memalloc.
    void* (*memalloc)(uint32_t);
    void (*memfree)(void*);
    NPUntypedFunction memflush, reloadplugins, getJavaEnv, getJavaPeer, geturlnotify, posturlnotify;
    NPError (*getvalue)(NPP, NPNVariable, void*);
    NPError (*setvalue)(NPP, NPPVariable, void*);
    NPUntypedFunction invalidaterect, invalidateregion, forceredraw;
    NPIdentifier (*getstringidentifier)(const char*);
    void (*getstringidentifiers)(const char**, int32_t, NPIdentifier*);
    NPIdentifier (*getintidentifier)(int32_t);
    bool (*identifierisstring)(NPIdentifier);
    char* (*utf8fromidentifier)(NPIdentifier);
    int32_t (*intfromidentifier)(NPIdentifier);
    // createobject builds an object through its class's allocate callback. retainobject and
    // releaseobject raise and lower the object's reference count.
    NPObject* (*createobject)(NPP, NPClass*);
    NPObject* (*retainobject)(NPObject*);
    void (*releaseobject)(NPObject*);
    bool (*invoke)(NPP, NPObject*, NPIdentifier, const NPVariant*, uint32_t, NPVariant*);
    bool (*invokeDefault)(NPP, NPObject*, const NPVariant*, uint32_t, NPVariant*);
    bool (*evaluate)(NPP, NPObject*, NPString*, NPVariant*);
    bool (*getproperty)(NPP, NPObject*, NPIdentifier, NPVariant*);
    bool (*setproperty)(NPP, NPObject*, NPIdentifier, const NPVariant*);
    bool (*removeproperty)(NPP, NPObject*, NPIdentifier);
    bool (*hasproperty)(NPP, NPObject*, NPIdentifier);
    bool (*hasmethod)(NPP, NPObject*, NPIdentifier);
    void (*releasevariantvalue)(NPVariant*);
    void (*setexception)(NPObject*, const char*);
    NPUntypedFunction pushpopupsenabledstate, poppopupsenabledstate;
    bool (*enumerate)(NPP, NPObject*, NPIdentifier**, uint32_t*);
    // Runs a callback on the browser's thread. Events fired from other threads need it, which is
    // why a minimum minor version is required.
    void (*pluginthreadasynccall)(NPP, NPAsyncCallback, void*);
    bool (*construct)(NPP, NPObject*, const NPVariant*, uint32_t, NPVariant*);
};

struct NPWindow;
struct NPStream;
struct NPPrint;

// The plug-in's functions, in the browsers' order.
struct NPPluginFuncs
{
    // The browser sets size to the room it allocated. fillPluginFunctions keeps that value and
    // writes nothing past it.
    uint16_t size;
    uint16_t version;
    NPError (*newp)(NPMIMEType, NPP, uint16_t, int16_t, char**, char**, NPSavedData*);
    NPError (*destroy)(NPP, NPSavedData**);
    NPError (*setwindow)(NPP, NPWindow*);
    NPUntypedFunction newstream, destroystream, asfile, writeready, write, print;
    int16_t (*event)(NPP, void*);
    NPUntypedFunction urlnotify;
    void* javaClass;
    NPError (*getvalue)(NPP, NPPVariable, void*);
    NPError (*setvalue)(NPP, NPNVariable, void*);
    NPUntypedFunction gotfocus, lostfocus, urlredirectnotify, clearsitedata, getsitesforclearing, didComposite;
};

// A window handed to NPP_SetWindow (the fields this kit reads).
struct NPWindow
{
    // window is the native handle that setWindow compares to notice a new or removed window.
    void* window;
    int32_t x, y;
    uint32_t width, height;
};

// The module's exports (Linux form: NP_Initialize also fills the plug-in's table).
const char* NP_GetMIMEDescription();
// This module ignores the first argument and answers only the name and description strings.
NPError NP_GetValue(void* future, NPPVariable variable, void* value);
NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin);
NPError NP_GetEntryPoints(NPPluginFuncs* plugin);
NPError NP_Shutdown();

} // extern "C"

// Shorthands for variants.
inline void VOID_TO_NPVARIANT(NPVariant& v) { v.type = NPVariantType_Void; v.value.objectValue = nullptr; }
inline void NULL_TO_NPVARIANT(NPVariant& v) { v.type = NPVariantType_Null; v.value.objectValue = nullptr; }
inline void BOOLEAN_TO_NPVARIANT(bool b, NPVariant& v) { v.type = NPVariantType_Bool; v.value.boolValue = b; }
inline void INT32_TO_NPVARIANT(int32_t i, NPVariant& v) { v.type = NPVariantType_Int32; v.value.intValue = i; }
inline void OBJECT_TO_NPVARIANT(NPObject* o, NPVariant& v) { v.type = NPVariantType_Object; v.value.objectValue = o; }
// The variant points at s with length n. The text is neither copied nor owned by the variant.
inline void STRINGN_TO_NPVARIANT(const char* s, uint32_t n, NPVariant& v)
{
    v.type = NPVariantType_String;
    v.value.stringValue.UTF8Characters = s;
    v.value.stringValue.UTF8Length = n;
}
