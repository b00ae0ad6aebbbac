#pragma once

#include "kit/plugincore.h"

#include <memory>

// One plug-in element on a page. It draws nothing and handles no input; all
// it offers is its scripting object, VarqoAPI.
class Varqo : public FB::PluginCore, public FB::PluginEventSink, public std::enable_shared_from_this<FB::PluginEventSink>
{
public:
    static void StaticInitialize() {}
    static void StaticDeinitialize() {}

    Varqo() = default;
    ~Varqo() override;

    bool handleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void onPluginReady() override {}
    void shutdown() override {}
    FB::JSAPIPtr createScriptingObject() override;
    bool isWindowless() override { return false; }

    virtual bool onMouseDown(FB::MouseDownEvent* event, FB::PluginWindow* window);
    virtual bool onMouseUp(FB::MouseUpEvent* event, FB::PluginWindow* window);
    virtual bool onMouseMove(FB::MouseMoveEvent* event, FB::PluginWindow* window);
    virtual bool onWindowAttached(FB::AttachedEvent* event, FB::PluginWindow* window);
    virtual bool onWindowDetached(FB::DetachedEvent* event, FB::PluginWindow* window);
};
