#pragma once

#include "jsapi.h"

#include <memory>
#include <string>

namespace FB {

class BrowserHost;
using BrowserHostPtr = std::shared_ptr<BrowserHost>;

// Something that sends events to a plug-in (its window).
class PluginEventSource
{
public:
    virtual ~PluginEventSource() = default;
};

// The browser's window for a windowed plug-in.
class PluginWindow : public PluginEventSource
{
public:
    explicit PluginWindow(void* nativeWindow) : m_nativeWindow(nativeWindow) {}
    void* nativeWindow() const { return m_nativeWindow; }

private:
    void* m_nativeWindow;
};

class PluginEvent
{
public:
    virtual ~PluginEvent() = default;
};
class MouseDownEvent : public PluginEvent {};
class MouseUpEvent : public PluginEvent {};
class MouseMoveEvent : public PluginEvent {};
class AttachedEvent : public PluginEvent {};
class DetachedEvent : public PluginEvent {};

class PluginEventSink
{
public:
    virtual ~PluginEventSink() = default;
    // Whether the event was handled.
    virtual bool handleEvent(PluginEvent* event, PluginEventSource* source) = 0;
};

// One plug-in element on a page.
class PluginCore
{
public:
    PluginCore();
    PluginCore(const PluginCore&) = delete;
    PluginCore& operator=(const PluginCore&) = delete;
    virtual ~PluginCore();

    void setHost(const BrowserHostPtr& host) { m_host = host; }
    BrowserHostPtr host() const { return m_host; }

    // The root scripting object, made by createScriptingObject on first use.
    JSAPIPtr getRootJSAPI();

    virtual JSAPIPtr createScriptingObject() = 0;
    virtual bool isWindowless() = 0;
    virtual void onPluginReady() {}
    virtual void shutdown() {}

protected:
    BrowserHostPtr m_host;
    JSAPIPtr m_api;
};

using PluginCorePtr = std::shared_ptr<PluginCore>;

} // namespace FB
