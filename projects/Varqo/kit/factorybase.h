#pragma once

#include "logging.h"
#include "plugincore.h"

#include <memory>
#include <string>

namespace FB {

// What a plug-in supplies to the kit: its objects, its global hooks and its logging.
class FactoryBase
{
public:
    FactoryBase() = default;
    FactoryBase(const FactoryBase&) = delete;
    FactoryBase& operator=(const FactoryBase&) = delete;
    virtual ~FactoryBase() = default;

    virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;
    virtual void globalPluginInitialize() {}
    virtual void globalPluginDeinitialize() {}
    virtual void getLoggingMethods(Log::LogMethodList& methods) { (void)methods; }
    virtual Log::LogLevel getLogLevel() { return Log::LogLevel_Info; }
    // What every log line passes before it is written; none by default.
    virtual Log::LineFilter getLogFilter() { return nullptr; }
};

using FactoryBasePtr = std::shared_ptr<FactoryBase>;

} // namespace FB

// Supplied by the plug-in.
FB::FactoryBasePtr getPluginFactory();
std::string pluginName();
std::string pluginDescription(const std::string& mimetype);
// The NPAPI MIME description ("type:extensions:description;...").
const char* pluginMimeDescription();
