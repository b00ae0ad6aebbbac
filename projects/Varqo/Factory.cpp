/*
 * Gives the plug-in framework one shared factory, which makes a new Varqo per instance and masks
 * URL passwords in log lines. It also answers the framework's questions on name and MIME types
 * from a single MIME description built from the plug-in's identity constants.
 */
#include "PluginIdentity.h"
#include "Varqo.h"
#include "kit/factorybase.h"
#include "utils/urlutils.h"

#include <map>
#include <mutex>
#include <sstream>

namespace {

// A log line's message with the password of every URL in it masked, by the
// launcher's rule.
std::string withUrlPasswordsMasked(const std::string& message)
{
    if (message.find('@') == std::string::npos)
        return message; // nothing to mask: the bytes stay as they are
    return maskUrlPasswords(QString::fromStdString(message)).toStdString();
}

// The NPAPI MIME description: one entry of type, extensions (none) and description.
const std::string& mimeDescription()
{
    // With the shown constants, this is "application/x-varqo::Sablo 2;".
    static const std::string description = std::string(varqo::kMimeType) + "::" + varqo::kDescription + ";";
    return description;
}

class PluginFactory : public FB::FactoryBase
{
public:
    // The MIME type argument is ignored.
    FB::PluginCorePtr createPlugin(const std::string&) override { return std::make_shared<Varqo>(); }
    void globalPluginInitialize() override { Varqo::StaticInitialize(); }
    void globalPluginDeinitialize() override { Varqo::StaticDeinitialize(); }
    void getLoggingMethods(FB::Log::LogMethodList& methods) override
    {
        methods.emplace_back(FB::Log::LogMethod_Console, std::string());
    }
    FB::Log::LineFilter getLogFilter() override { return withUrlPasswordsMasked; }
};

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

std::map<std::string, std::string> mimeDescriptions;

// The MIME description's entries: type, extensions and description.
void loadMimeDescriptions()
{
    static std::once_flag once;
    // call_once fills the map a single time even when several threads ask at once.
    std::call_once(once, [] {
        for (const std::string& entry : split(mimeDescription(), ';')) {
            const std::vector<std::string> fields = split(entry, ':');
            // For example, the entry "application/x-varqo::Sablo 2" splits into three fields, with
            // the empty middle one being the extensions, so the type maps to "Sablo 2". Entries
            // with fewer fields are skipped.
            if (fields.size() > 2)
                mimeDescriptions[fields[0]] = fields[2];
        }
    });
}

std::shared_ptr<PluginFactory> makePluginFactory()
{
    return std::make_shared<PluginFactory>();
}

} // namespace

FB::FactoryBasePtr getPluginFactory()
{
    // As a function-local static, it is created on the first call, and every call returns that
    // same factory.
    static const std::shared_ptr<PluginFactory> factory = makePluginFactory();
    return factory;
}

std::string pluginName()
{
    return "Varqo";
}

std::string pluginDescription(const std::string& mimetype)
{
    loadMimeDescriptions();
    const auto found = mimeDescriptions.find(mimetype);
    return found == mimeDescriptions.end() ? "Unknown Description" : found->second;
}

const char* pluginMimeDescription()
{
    // The pointer stays valid because the string is a static that lives until the program ends.
    return mimeDescription().c_str();
}
