// The module's NPAPI entry points and the plug-in functions the browser
// calls for each plug-in element.

#include "browserhost.h"
#include "factorybase.h"
#include "logging.h"
#include "npapi.h"
#include "npjavascriptobject.h"

#include <cstring>
#include <mutex>

// Exports each entry point even when the module is built with hidden default visibility.
#define NP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Points at browserCopy once NP_Initialize has passed its checks, and is null before that.
const NPNetscapeFuncs* browserFunctions = nullptr;
NPNetscapeFuncs browserCopy;
// Set once the factory's global initialisation has run. newInstance refuses to create instances
// until then, and NP_Shutdown clears it.
bool initialised = false;

// What the kit keeps for one plug-in element.
struct Instance
{
    FB::BrowserHostPtr host;
    FB::PluginCorePtr plugin;
    NPObject* scriptable = nullptr; // the page's handle on the root object, created once
    // The plug-in's current native window. It is null while no window is attached.
    std::unique_ptr<FB::PluginWindow> window;
};

// Returns null for a null npp, and for an instance that failed to set up or was destroyed, because
// pdata is set only on success and cleared at destroy.
Instance* instanceOf(NPP npp)
{
    return npp ? static_cast<Instance*>(npp->pdata) : nullptr;
}

// Only plug-ins that implement PluginEventSink receive events; others are skipped. The window
// passed along may be null.
void sendToPlugin(Instance* instance, FB::PluginEvent* event)
{
    if (auto* sink = dynamic_cast<FB::PluginEventSink*>(instance->plugin.get()))
        sink->handleEvent(event, instance->window.get());
}

// The Instance is owned by a unique_ptr until it is stored in pdata, so a throw or a null plug-in
// frees it and leaves pdata untouched. A null MIME type reaches the factory as "". bad_alloc maps
// to the out-of-memory error, and any other std::exception maps to the generic error.
NPError newInstance(NPMIMEType type, NPP npp, uint16_t, int16_t, char**, char**, NPSavedData*)
{
    if (!npp)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (!initialised)
        return NPERR_GENERIC_ERROR;
    try {
        auto instance = std::make_unique<Instance>();
        instance->host = std::make_shared<FB::BrowserHost>(browserFunctions, npp);
        instance->plugin = getPluginFactory()->createPlugin(type ? type : "");
        if (!instance->plugin)
            return NPERR_GENERIC_ERROR;
        instance->plugin->setHost(instance->host);
        npp->pdata = instance.release();
        // onPluginReady runs after pdata is set, so from then on the instance can be found through
        // npp.
        instanceOf(npp)->plugin->onPluginReady();
        return NPERR_NO_ERROR;
    } catch (const std::bad_alloc&) {
        return NPERR_OUT_OF_MEMORY_ERROR;
    } catch (const std::exception&) {
        return NPERR_GENERIC_ERROR;
    }
}

NPError destroyInstance(NPP npp, NPSavedData** saved)
{
    Instance* instance = instanceOf(npp);
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    // No state is saved between instances.
    if (saved)
        *saved = nullptr;
    // Teardown goes in this order: detach the window, shut down the plug-in, cut off the page's
    // handle, end the plug-in object, shut down the host, then free the instance.
    if (instance->window) {
        FB::DetachedEvent detached;
        sendToPlugin(instance, &detached);
    }
    instance->plugin->shutdown();
    // The page may keep its handle; it no longer reaches the plug-in.
    if (instance->scriptable) {
        auto* object = static_cast<FB::NPJavascriptObject*>(instance->scriptable);
        // Clearing api makes every later call on the page's handle fail in resolve with a script
        // exception. releaseobject then drops the reference taken when the handle was created.
        object->api.reset();
        browserFunctions->releaseobject(instance->scriptable);
        instance->scriptable = nullptr;
    }
    // Ends the plug-in object and with it its scripting object (and every
    // thread that object runs) while the instance is still valid.
    instance->plugin.reset();
    // The host is shut down only after the plug-in and its scripting object are gone.
    instance->host->shutdown();
    delete instance;
    // With pdata cleared, instanceOf returns null for this npp, so later calls are refused.
    npp->pdata = nullptr;
    return NPERR_NO_ERROR;
}

NPError setWindow(NPP npp, NPWindow* window)
{
    Instance* instance = instanceOf(npp);
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    // A null NPWindow is treated the same as having no window.
    void* native = window ? window->window : nullptr;
    // There are three cases. The same handle does nothing. A new handle, say A then B, sends
    // Detached for A and then Attached for B. A null handle sends Detached only.
    if (instance->window && instance->window->nativeWindow() != native) {
        FB::DetachedEvent detached;
        sendToPlugin(instance, &detached);
        instance->window.reset();
    }
    if (native && !instance->window) {
        instance->window = std::make_unique<FB::PluginWindow>(native);
        FB::AttachedEvent attached;
        sendToPlugin(instance, &attached);
    }
    return NPERR_NO_ERROR;
}

int16_t handleEvent(NPP, void*)
{
    return 0; // windowed: events go to the plug-in's own window
}

NPError getValue(NPP npp, NPPVariable variable, void* value)
{
    if (!value)
        return NPERR_INVALID_PARAM;
    switch (variable) {
    case NPPVpluginNameString:
    case NPPVpluginDescriptionString:
        return NP_GetValue(nullptr, variable, value);
    // Answers true only when an instance exists and its plug-in is not windowless. With no
    // instance, it answers false with success.
    case NPPVpluginNeedsXEmbed: {
        Instance* instance = instanceOf(npp);
        *static_cast<NPBool*>(value) = instance && !instance->plugin->isWindowless();
        return NPERR_NO_ERROR;
    }
    case NPPVpluginScriptableNPObject: {
        Instance* instance = instanceOf(npp);
        if (!instance)
            return NPERR_INVALID_INSTANCE_ERROR;
        // The scriptable object is created on the first request and reused afterwards. The kit
        // keeps the reference from its creation until destroyInstance.
        if (!instance->scriptable) {
            const FB::JSAPIPtr api = instance->plugin->getRootJSAPI();
            if (!api)
                return NPERR_GENERIC_ERROR;
            instance->scriptable = FB::NPJavascriptObject::create(instance->host, api);
            if (!instance->scriptable)
                return NPERR_OUT_OF_MEMORY_ERROR;
        }
        // The caller owns one reference.
        *static_cast<NPObject**>(value) = browserFunctions->retainobject(instance->scriptable);
        return NPERR_NO_ERROR;
    }
    default:
        // Any other variable is reported as unsupported.
        return NPERR_GENERIC_ERROR;
    }
}

NPError setValue(NPP, NPNVariable, void*)
{
    // Every setting the browser offers is refused.
    return NPERR_GENERIC_ERROR;
}

void fillPluginFunctions(NPPluginFuncs* plugin)
{
    const uint16_t size = plugin->size;
    // Only the smaller of the browser's table and this struct is cleared, so nothing is written
    // past the browser's size. NP_GetEntryPoints has already checked that size reaches setvalue,
    // so the assignments below stay inside the table.
    std::memset(plugin, 0, size < sizeof(NPPluginFuncs) ? size : sizeof(NPPluginFuncs));
    plugin->size = size;
    // The packed version: 0 << 8 | 27 = 27.
    plugin->version = uint16_t((NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR);
    plugin->newp = newInstance;
    plugin->destroy = destroyInstance;
    plugin->setwindow = setWindow;
    plugin->event = handleEvent;
    plugin->getvalue = getValue;
    plugin->setvalue = setValue;
}

} // namespace

NP_EXPORT const char* NP_GetMIMEDescription()
{
    return pluginMimeDescription();
}

NP_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value)
{
    if (!value)
        return NPERR_INVALID_PARAM;
    // Both strings are built once, on the first call, and kept in statics, so the pointers handed
    // out stay valid.
    static const std::string name = pluginName();
    // The module's description is that of its first MIME type.
    static const std::string description = [] {
        const std::string mimeDescription = pluginMimeDescription();
        // For a MIME description "a/b:ext:Text;...", the first type is "a/b". With no ':', find
        // returns npos and the whole string is taken.
        return pluginDescription(mimeDescription.substr(0, mimeDescription.find(':')));
    }();
    switch (variable) {
    case NPPVpluginNameString:
        *static_cast<const char**>(value) = name.c_str();
        return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
        *static_cast<const char**>(value) = description.c_str();
        return NPERR_NO_ERROR;
    default:
        return NPERR_INVALID_PARAM;
    }
}

NP_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* plugin)
{
    // The table must reach at least through setvalue, the last slot that fillPluginFunctions
    // assigns.
    if (!plugin || plugin->size < offsetof(NPPluginFuncs, setvalue) + sizeof(plugin->setvalue))
        return NPERR_INVALID_FUNCTABLE_ERROR;
    fillPluginFunctions(plugin);
    return NPERR_NO_ERROR;
}

NP_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin)
{
    if (!browser)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // A major version above this module's is rejected. For example, a browser version of 27 has
    // major 0 and passes.
    if ((browser->version >> 8) > NP_VERSION_MAJOR)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    if ((browser->version & 0xff) < NP_VERSION_MINOR_ASYNCCALL
        || browser->size < offsetof(NPNetscapeFuncs, pluginthreadasynccall) + sizeof(browser->pluginthreadasynccall)
        || !browser->pluginthreadasynccall)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    // Keep our own copy: the browser's table need not outlive this call.
    std::memset(&browserCopy, 0, sizeof browserCopy);
    // Copies the smaller of the two sizes. Slots the browser's table lacks stay null from the
    // memset.
    std::memcpy(&browserCopy, browser, browser->size < sizeof browserCopy ? browser->size : sizeof browserCopy);
    browserFunctions = &browserCopy;
    // plugin may be null; the browser then fetches the entry points through NP_GetEntryPoints.
    if (plugin) {
        const NPError error = NP_GetEntryPoints(plugin);
        if (error != NPERR_NO_ERROR)
            return error;
    }
    // A repeated NP_Initialize refreshes the browser copy but runs global initialisation only
    // once. Logging is set up before globalPluginInitialize so that its lines are not dropped.
    if (!initialised) {
        const FB::FactoryBasePtr factory = getPluginFactory();
        FB::Log::LogMethodList methods;
        factory->getLoggingMethods(methods);
        FB::Log::initLogging(methods, factory->getLogLevel(), factory->getLogFilter());
        factory->globalPluginInitialize();
        initialised = true;
    }
    return NPERR_NO_ERROR;
}

NP_EXPORT NPError NP_Shutdown()
{
    if (initialised) {
        // globalPluginDeinitialize runs before logging stops, so its lines are still written.
        getPluginFactory()->globalPluginDeinitialize();
        FB::Log::stopLogging();
        initialised = false;
    }
    return NPERR_NO_ERROR;
}
