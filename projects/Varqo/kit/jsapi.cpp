/*
 * Turns script calls on a plug-in's scripting object into calls on methods, getters and event
 * handlers registered by name. Methods and getters live in maps filled by the register calls and
 * are read without a lock. The page's event handlers and the browser host are guarded by
 * m_eventMutex because events can be fired from any thread. fireEvent finds the host and then
 * either delivers at once on the browser's thread or schedules deliverEvent there through a weak
 * reference. Each handler is invoked only after the lock is dropped.
 */
#include "jsapi.h"

#include "browserhost.h"

#include <algorithm>
#include <cmath>

namespace FB {

// Reads an argument as text and converts the other scalar kinds. For example, true gives "true",
// the int32 42 gives "42", the double 3.0 gives "3" and 2.5 gives "2.500000". A double of
// magnitude 1e15 or more skips the integer form. Any other kind, or an index past the end, throws
// a script error that counts arguments from 1, so a missing index 0 reads "Missing argument 1".
std::string stringArgument(const VariantList& arguments, size_t index)
{
    if (index >= arguments.size())
        throw script_error("Missing argument " + std::to_string(index + 1));
    const variant& value = arguments[index];
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "true" : "false";
    if (const auto* i = std::get_if<int32_t>(&value))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        if (std::floor(*d) == *d && std::fabs(*d) < 1e15)
            return std::to_string(static_cast<long long>(*d));
        return std::to_string(*d);
    }
    throw script_error("Argument " + std::to_string(index + 1) + " is not a string");
}

JSAPI::JSAPI() = default;
JSAPI::~JSAPI() = default;

bool JSAPI::hasMethod(const std::string& name) const
{
    return m_methods.count(name) != 0;
}

bool JSAPI::hasProperty(const std::string& name) const
{
    if (m_properties.count(name))
        return true;
    std::lock_guard<std::mutex> lock(m_eventMutex);
    return m_handlers.count(name) != 0;
}

variant JSAPI::invoke(const std::string& name, const VariantList& arguments)
{
    const auto method = m_methods.find(name);
    if (method == m_methods.end())
        throw script_error("No such method: " + name);
    return method->second(arguments);
}

variant JSAPI::getProperty(const std::string& name)
{
    const auto getter = m_properties.find(name);
    if (getter != m_properties.end())
        return getter->second();
    // A handler property that the page has not set reads as an empty variant.
    std::lock_guard<std::mutex> lock(m_eventMutex);
    const auto handler = m_handlers.find(name);
    if (handler == m_handlers.end())
        throw script_error("No such property: " + name);
    if (handler->second)
        return handler->second;
    return variant();
}

void JSAPI::setProperty(const std::string& name, const variant& value)
{
    if (m_properties.count(name))
        throw script_error("Property " + name + " is read-only");
    // Any value that is not an object, such as null, clears the handler. The replaced handler is
    // moved into old so that it is released after the lock.
    JSObjectPtr old;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        const auto handler = m_handlers.find(name);
        if (handler == m_handlers.end())
            throw script_error("No such property: " + name);
        old = handler->second;
        const auto* object = std::get_if<JSObjectPtr>(&value);
        handler->second = object ? *object : JSObjectPtr();
    }
    // `old` is released here, outside the lock, on the browser's thread.
}

std::vector<std::string> JSAPI::memberNames() const
{
    // Registered methods and properties come first, in registration order, followed by the "on"
    // names of the events in the map's sorted order. A name registered twice appears twice.
    std::vector<std::string> names = m_order;
    std::lock_guard<std::mutex> lock(m_eventMutex);
    for (const auto& handler : m_handlers)
        names.push_back(handler.first);
    return names;
}

void JSAPI::attachHost(const BrowserHostPtr& host)
{
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_host = host;
}

void JSAPI::clearEventHandlers()
{
    // The handlers are moved into this local map and released when it goes out of scope, after the
    // lock is dropped. The "on" names stay registered with empty values, so the page can set them
    // again.
    std::map<std::string, JSObjectPtr> handlers;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        for (auto& handler : m_handlers) {
            handlers[handler.first] = std::move(handler.second);
            handler.second.reset();
        }
    }
}

void JSAPI::registerMethod(const std::string& name, Method method)
{
    // Registering an existing name replaces its function but still appends the name to m_order
    // again.
    m_methods[name] = std::move(method);
    m_order.push_back(name);
}

void JSAPI::registerProperty(const std::string& name, Getter getter)
{
    m_properties[name] = std::move(getter);
    m_order.push_back(name);
}

void JSAPI::registerEvent(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // Inserts an empty handler under "on" + name, so "connect" becomes "onconnect". Registering
    // the same event again keeps a handler that is already set.
    m_handlers["on" + name];
}

void JSAPI::fireEvent(const std::string& name, const VariantList& arguments)
{
    BrowserHostPtr host;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        host = m_host.lock();
    }
    if (!host)
        return; // no page has the object: nobody listens
    if (host->isMainThread()) {
        deliverEvent(name, arguments);
        return;
    }
    // The page's handlers are touched on the browser's thread only, and only
    // while this object still exists when the call comes round.
    std::weak_ptr<JSAPI> self = weak_from_this();
    host->scheduleOnMainThread([self, name, arguments] {
        if (const JSAPIPtr api = self.lock())
            api->deliverEvent(name, arguments);
    });
}

void JSAPI::deliverEvent(const std::string& name, const VariantList& arguments)
{
    // The handler is copied under the lock and invoked after it is released, so a handler that
    // reads or sets this object's properties does not lock m_eventMutex twice. An unset or
    // unregistered event does nothing, and the handler's result is discarded.
    JSObjectPtr handler;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        const auto found = m_handlers.find("on" + name);
        if (found != m_handlers.end())
            handler = found->second;
    }
    if (handler)
        handler->invokeDefault(arguments);
}

} // namespace FB
