#pragma once

#include "browserhost.h"
#include "jsapi.h"
#include "npapi.h"

namespace FB {

// The page's handle on a scripting object. It holds the object weakly: once
// the plug-in instance has gone, every use raises a script exception.
struct NPJavascriptObject : NPObject
{
    static NPClass npClass;
    static NPJavascriptObject* create(const BrowserHostPtr& host, const JSAPIPtr& api);

    std::weak_ptr<BrowserHost> host;
    JSAPIWeakPtr api;
    const NPNetscapeFuncs* functions = nullptr;
};

} // namespace FB
