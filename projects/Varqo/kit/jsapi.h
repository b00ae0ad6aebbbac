#pragma once

#include "variant.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FB {

class BrowserHost;
using BrowserHostPtr = std::shared_ptr<BrowserHost>;

// A scripting object: the methods, read-only properties and events that a
// page script sees on the plug-in element. Methods and properties run on the
// browser's thread. Events may be fired from any thread: they reach the
// page's handlers ("on" + event name, set by the page) on the browser's
// thread only.
class JSAPI : public std::enable_shared_from_this<JSAPI>
{
public:
    using Method = std::function<variant(const VariantList&)>;
    using Getter = std::function<variant()>;

    JSAPI();
    JSAPI(const JSAPI&) = delete;
    JSAPI& operator=(const JSAPI&) = delete;
    virtual ~JSAPI();

    virtual std::string getDescription() const { return "<JSAPI-Auto Javascript Object>"; }

    bool hasMethod(const std::string& name) const;
    bool hasProperty(const std::string& name) const;
    variant invoke(const std::string& name, const VariantList& arguments);
    variant getProperty(const std::string& name);
    // Only the event handler properties can be set.
    void setProperty(const std::string& name, const variant& value);
    std::vector<std::string> memberNames() const;

    // The browser through which events reach the page; set by the kit when
    // the page first gets hold of the object.
    void attachHost(const BrowserHostPtr& host);
    // Drops the page's event handlers (the plug-in instance goes away).
    void clearEventHandlers();

protected:
    void registerMethod(const std::string& name, Method method);
    void registerProperty(const std::string& name, Getter getter);
    void registerEvent(const std::string& name);

    // Fires the event "name" with the arguments: on the browser's thread at
    // once, from any other thread through the browser's asynchronous call.
    void fireEvent(const std::string& name, const VariantList& arguments);

private:
    void deliverEvent(const std::string& name, const VariantList& arguments);

    std::map<std::string, Method> m_methods;
    std::map<std::string, Getter> m_properties;
    std::vector<std::string> m_order;
    mutable std::mutex m_eventMutex;
    std::map<std::string, JSObjectPtr> m_handlers; // "onconnect" -> the page's function
    std::weak_ptr<BrowserHost> m_host;
};

using JSAPIPtr = std::shared_ptr<JSAPI>;
using JSAPIWeakPtr = std::weak_ptr<JSAPI>;

// The kit's automatic scripting object: members registered by name.
class JSAPIAuto : public JSAPI
{
public:
    using JSAPI::JSAPI;
};

} // namespace FB
