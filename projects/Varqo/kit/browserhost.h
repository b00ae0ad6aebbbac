#pragma once

#include "npapi.h"
#include "variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace FB {

// The browser as one plug-in instance reaches it: its functions for that
// instance, the page's window, and calls onto the browser's thread.
class BrowserHost : public std::enable_shared_from_this<BrowserHost>
{
public:
    BrowserHost(const NPNetscapeFuncs* functions, NPP instance);
    ~BrowserHost();

    // The thread the browser runs the plug-in on (the one that created the instance).
    bool isMainThread() const;

    // Runs `call` on the browser's thread, later (NPN_PluginThreadAsyncCall).
    // Dropped once the instance has shut down, and dropped by the browser
    // when the instance is destroyed first.
    void scheduleOnMainThread(std::function<void()> call);

    // The page window's location ("window.location.href"), false when the
    // page has no window object.
    bool getWindowLocation(std::string* location);

    // The scripting objects handed to the page are kept here too until the
    // plug-in asks to free them: their page handlers are dropped and then the
    // host's reference, on the browser's thread.
    void retainJSAPI(const std::shared_ptr<class JSAPI>& api);
    void freeRetainedObjects();

    // The instance is going away: no further calls onto its thread.
    void shutdown();
    bool isShutDown() const;

    // NPAPI helpers for the kit.
    NPP instance() const { return m_instance; }
    const NPNetscapeFuncs* functions() const { return m_functions; }
    NPIdentifier identifier(const char* name) const;
    std::string identifierName(NPIdentifier identifier) const;
    void releaseVariant(NPVariant* value) const;
    // Script value <-> NPAPI value. Strings handed to the browser are allocated with its allocator.
    variant toVariant(const NPVariant& value);
    void fromVariant(const variant& value, NPVariant* result) const;

private:
    const NPNetscapeFuncs* m_functions;
    NPP m_instance;
    std::thread::id m_mainThread;
    mutable std::mutex m_mutex;
    bool m_shutDown = false;
    std::set<uint64_t> m_pendingCalls;
    std::set<std::shared_ptr<class JSAPI>> m_retained;
};

// A function (or any object) of the page, held with a reference of its own.
class NPObjectRef : public JSObject
{
public:
    NPObjectRef(const std::shared_ptr<BrowserHost>& host, NPObject* object);
    ~NPObjectRef() override;
    bool invokeDefault(const VariantList& arguments) override;
    NPObject* object() const { return m_object; }

private:
    std::weak_ptr<BrowserHost> m_host;
    const NPNetscapeFuncs* m_functions;
    NPObject* m_object;
};

} // namespace FB
