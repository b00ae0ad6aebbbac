#pragma once

#include "../../projects/Varqo/kit/npapi.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A browser of the tests' own: it loads a plug-in module with dlopen and
// drives it through its NPAPI entry points as a browser does. It gives the
// plug-in its functions (identifiers, objects, variants, the page's window
// and location, exceptions and asynchronous calls onto the thread that
// created the browser, its "main thread"), and records every call of the
// page's event handlers with the thread it came on.
class TestBrowser
{
public:
    struct Event
    {
        std::string name; // the handler property, e.g. "onmessage"
        QStringList arguments;
        bool onMainThread;
    };
    struct Page
    {
        NPP_t npp{};
        std::string url; // empty: a page without a window object
        NPObject* window = nullptr;
        NPObject* scriptable = nullptr;
    };

    TestBrowser();
    ~TestBrowser();

    // dlopen, the entry points, NP_GetMIMEDescription and NP_Initialize.
    bool load(const QString& modulePath, QString* error);
    // NP_Shutdown and dlclose.
    void unload();
    const char* mimeDescription() const { return m_mimeDescription; }
    bool moduleValue(NPPVariable variable, std::string* value) const; // NP_GetValue
    NPPluginFuncs& pluginFunctions() { return m_plugin; }

    // NPP_New for an element of the given type on a page at `url`.
    Page* createInstance(const std::string& mimeType, const std::string& url, NPError* error = nullptr);
    // NPP_GetValue(NPPVpluginScriptableNPObject); the page keeps the reference.
    NPObject* scriptableObject(Page* page);
    // NPP_Destroy; the page's handle on the scriptable object is released afterwards.
    NPError destroyInstance(Page* page);

    // Script calls on an object. A call that raises an exception returns
    // false and leaves its text in lastException().
    bool invoke(NPObject* object, const char* method, const std::vector<std::string>& arguments,
                NPVariant* result = nullptr);
    bool invoke(Page* page, const char* method, const std::vector<std::string>& arguments = {});
    bool getProperty(Page* page, const char* name, NPVariant* result);
    bool setProperty(Page* page, const char* name, const NPVariant& value);
    QString stringProperty(Page* page, const char* name, bool* ok = nullptr);
    int intProperty(Page* page, const char* name, bool* ok = nullptr);
    bool hasMethod(Page* page, const char* name);
    bool hasProperty(Page* page, const char* name);
    // Sets "onconnect", "onmessage" and "ondisconnect" to recording functions.
    bool listen(Page* page);
    // What the page's handler `name` (set by listen) does after it is
    // recorded, e.g. call the plug-in again, as a page script may.
    void onEvent(Page* page, const std::string& name, std::function<void()> action);
    QString lastException() const;

    // Runs the asynchronous calls that have arrived, on this thread.
    int runPendingCalls();
    // Runs pending calls until `done` holds or the time is up.
    bool waitFor(const std::function<bool()>& done, int timeoutMs);
    // Lets time pass while running pending calls.
    void pump(int ms);

    std::vector<Event> events(Page* page);
    int countEvents(Page* page, const std::string& name);
    void clearEvents(Page* page);
    int pendingCallCount();

    void releaseVariant(NPVariant* value);

private:
    friend struct BrowserFunctions;
    void* m_module = nullptr;
    const char* m_mimeDescription = nullptr;
    NPError (*m_getValue)(void*, NPPVariable, void*) = nullptr;
    NPError (*m_shutdown)() = nullptr;
    NPPluginFuncs m_plugin{};
    std::vector<std::unique_ptr<Page>> m_pages;
};

// The number of threads of this process now (threads on their way out not counted).
int threadCount();
