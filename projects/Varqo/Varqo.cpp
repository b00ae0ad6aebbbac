#include "Varqo.h"

#include "VarqoAPI.h"
#include "kit/browserhost.h"

Varqo::~Varqo()
{
    // The host keeps the scripting object for the page as well, so letting go
    // of it here does not end it yet: freeing what the host retains drops the
    // page's handlers and the last reference, which ends the object and its
    // reader.
    m_api.reset();
    if (m_host)
        m_host->freeRetainedObjects();
}

bool Varqo::handleEvent(FB::PluginEvent* event, FB::PluginEventSource* source)
{
    auto* window = dynamic_cast<FB::PluginWindow*>(source);
    if (!window)
        return false;
    if (auto* e = dynamic_cast<FB::MouseDownEvent*>(event))
        return onMouseDown(e, window);
    if (auto* e = dynamic_cast<FB::MouseUpEvent*>(event))
        return onMouseUp(e, window);
    if (auto* e = dynamic_cast<FB::MouseMoveEvent*>(event))
        return onMouseMove(e, window);
    if (auto* e = dynamic_cast<FB::AttachedEvent*>(event))
        return onWindowAttached(e, window);
    if (auto* e = dynamic_cast<FB::DetachedEvent*>(event))
        return onWindowDetached(e, window);
    return false;
}

FB::JSAPIPtr Varqo::createScriptingObject()
{
    return std::make_shared<VarqoAPI>(std::static_pointer_cast<Varqo>(shared_from_this()), m_host);
}

bool Varqo::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*)
{
    return false;
}

bool Varqo::onMouseUp(FB::MouseUpEvent*, FB::PluginWindow*)
{
    return false;
}

bool Varqo::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*)
{
    return false;
}

bool Varqo::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow*)
{
    return false;
}

bool Varqo::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*)
{
    return false;
}
