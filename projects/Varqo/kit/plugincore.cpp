/*
 * Makes a plug-in's root scripting object on first request and has the host, if set, retain it.
 */
#include "plugincore.h"

#include "browserhost.h"

namespace FB {

PluginCore::PluginCore() = default;
PluginCore::~PluginCore() = default;

JSAPIPtr PluginCore::getRootJSAPI()
{
    // A null result from createScriptingObject leaves m_api empty, so the next call tries again.
    if (!m_api) {
        m_api = createScriptingObject();
        // Retained only at creation: a host set through setHost afterwards never retains this
        // object.
        if (m_api && m_host)
            m_host->retainJSAPI(m_api);
    }
    return m_api;
}

} // namespace FB
