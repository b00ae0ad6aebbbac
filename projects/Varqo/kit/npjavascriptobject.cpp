/*
 * Implements the browser's object class for the page's handle on a JSAPI object. create has the
 * browser build the object through allocate, then stores weak references to the host and the JSAPI
 * and a pointer to the browser's function table. Each callback resolves both references, converts
 * identifiers and variants through the host, and calls the JSAPI. A std::exception thrown there
 * becomes a browser script exception with its message. Once the JSAPI or host is gone, or the host
 * is shut down, every resolving call raises such an exception.
 */
#include "npjavascriptobject.h"

namespace FB {

namespace {

// The cast holds because every object of npClass is made by allocate as an NPJavascriptObject.
NPJavascriptObject* self(NPObject* object)
{
    return static_cast<NPJavascriptObject*>(object);
}

NPObject* allocate(NPP, NPClass*)
{
    return new NPJavascriptObject;
}

void deallocate(NPObject* object)
{
    delete self(object);
}

void invalidate(NPObject* object)
{
    // After invalidate, every call that resolves the object fails.
    self(object)->api.reset();
}

// The object and its host, or a script exception when they have gone.
bool resolve(NPObject* object, JSAPIPtr* api, BrowserHostPtr* host)
{
    *api = self(object)->api.lock();
    *host = self(object)->host.lock();
    if (*api && *host && !(*host)->isShutDown())
        return true;
    // Uses the object's own functions pointer, so the exception can be raised even after the host
    // has gone.
    self(object)->functions->setexception(object, "The plug-in object is no longer valid");
    return false;
}

bool hasMethod(NPObject* object, NPIdentifier name)
{
    JSAPIPtr api;
    BrowserHostPtr host;
    if (!resolve(object, &api, &host))
        return false;
    return api->hasMethod(host->identifierName(name));
}

bool hasProperty(NPObject* object, NPIdentifier name)
{
    JSAPIPtr api;
    BrowserHostPtr host;
    if (!resolve(object, &api, &host))
        return false;
    return api->hasProperty(host->identifierName(name));
}

bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result)
{
    JSAPIPtr api;
    BrowserHostPtr host;
    if (!resolve(object, &api, &host))
        return false;
    try {
        VariantList arguments;
        // Arguments are converted before the call. A conversion or the method throwing a
        // std::exception becomes a script exception and a false result.
        for (uint32_t i = 0; i < count; ++i)
            arguments.push_back(host->toVariant(args[i]));
        host->fromVariant(api->invoke(host->identifierName(name), arguments), result);
        return true;
    } catch (const std::exception& error) {
        self(object)->functions->setexception(object, error.what());
        return false;
    }
}

bool invokeDefault(NPObject* object, const NPVariant*, uint32_t, NPVariant*)
{
    // The object cannot be called as a function; invokeDefault and construct always raise an
    // exception.
    self(object)->functions->setexception(object, "The plug-in object is not a function");
    return false;
}

bool getProperty(NPObject* object, NPIdentifier name, NPVariant* result)
{
    JSAPIPtr api;
    BrowserHostPtr host;
    if (!resolve(object, &api, &host))
        return false;
    try {
        host->fromVariant(api->getProperty(host->identifierName(name)), result);
        return true;
    } catch (const std::exception& error) {
        self(object)->functions->setexception(object, error.what());
        return false;
    }
}

bool setProperty(NPObject* object, NPIdentifier name, const NPVariant* value)
{
    JSAPIPtr api;
    BrowserHostPtr host;
    if (!resolve(object, &api, &host))
        return false;
    try {
        api->setProperty(host->identifierName(name), host->toVariant(*value));
        return true;
    } catch (const std::exception& error) {
        self(object)->functions->setexception(object, error.what());
        return false;
    }
}

bool removeProperty(NPObject*, NPIdentifier)
{
    // Removing members is not supported. This returns false without raising an exception.
    return false;
}

bool enumerate(NPObject* object, NPIdentifier** names, uint32_t* count)
{
    JSAPIPtr api;
    BrowserHostPtr host;
    if (!resolve(object, &api, &host))
        return false;
    const std::vector<std::string> members = api->memberNames();
    *count = uint32_t(members.size());
    *names = static_cast<NPIdentifier*>(host->functions()->memalloc(uint32_t(sizeof(NPIdentifier) * members.size())));
    if (!*names)
        return false;
    for (size_t i = 0; i < members.size(); ++i)
        (*names)[i] = host->identifier(members[i].c_str());
    return true;
}

bool construct(NPObject* object, const NPVariant*, uint32_t, NPVariant*)
{
    self(object)->functions->setexception(object, "The plug-in object is not a constructor");
    return false;
}

} // namespace

// The callbacks are listed in NPClass field order, since the struct is filled by position.
NPClass NPJavascriptObject::npClass = {
    NP_CLASS_STRUCT_VERSION, allocate,    deallocate,     invalidate, hasMethod, invoke,   invokeDefault,
    hasProperty,             getProperty, setProperty,    removeProperty, enumerate, construct,
};

NPJavascriptObject* NPJavascriptObject::create(const BrowserHostPtr& host, const JSAPIPtr& api)
{
    auto* object = static_cast<NPJavascriptObject*>(host->functions()->createobject(host->instance(), &npClass));
    if (!object)
        return nullptr;
    object->host = host;
    object->api = api;
    object->functions = host->functions();
    // Attaching the host lets events fired on the JSAPI reach the page's handlers.
    api->attachHost(host);
    return object;
}

} // namespace FB
