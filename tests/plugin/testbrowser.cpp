/*
 * Acts as a small NPAPI browser for tests. It loads a plugin module with dlopen, hands it a table
 * of browser functions, and creates instances whose pages can expose window.location.href. Tests
 * drive the plugin's scriptable object through invoke and the property calls. listen installs
 * handler objects that record each call as an event and can run a test action. Calls the plugin
 * schedules through pluginthreadasynccall only queue up; they run on the test's thread inside
 * runPendingCalls, waitFor or pump, and are dropped once their instance is destroyed. Shared state
 * sits in globals under stateMutex, and identifiers sit in maps that are never freed.
 */
#include "testbrowser.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <set>

namespace {

// isString selects which of name and number is meaningful.
struct Identifier
{
    bool isString;
    std::string name;
    int32_t number;
};

// Identifiers live as long as the process, as in a browser; the maps' nodes
// do not move, so an identifier is the address of its entry.
std::mutex identifierMutex;
// The map is allocated with new and never deleted, so identifier addresses stay valid even during
// static destruction.
std::map<std::string, Identifier>& stringIdentifiers()
{
    static auto* identifiers = new std::map<std::string, Identifier>;
    return *identifiers;
}
std::map<int32_t, Identifier>& intIdentifiers()
{
    static auto* identifiers = new std::map<int32_t, Identifier>;
    return *identifiers;
}

// One scheduled callback, kept until runPendingCalls runs it or its instance is destroyed.
struct PendingCall
{
    NPP npp;
    NPAsyncCallback callback;
    void* data;
};

std::mutex stateMutex;
std::deque<PendingCall> pendingCalls;
// NPP addresses of instances from the moment they are registered until they are destroyed.
// runPendingCalls skips calls for any other instance.
std::set<NPP> liveInstances;
std::map<NPP, std::vector<TestBrowser::Event>> recordedEvents;
// Keyed by instance and handler name. Each action runs after the event for that handler has been
// recorded.
std::map<std::pair<NPP, std::string>, std::function<void()>> handlerActions;
// Set by the TestBrowser constructor. Each event records whether it fired on this thread.
std::thread::id mainThread;
std::string lastExceptionText;
// Created minus fully released NPObjects. It is atomic because it changes outside stateMutex.
std::atomic<int> liveObjects{0};

Identifier* identifierOf(NPIdentifier id)
{
    return static_cast<Identifier*>(id);
}

std::string nameOf(NPIdentifier id)
{
    // Yields an empty name for null or integer identifiers, so comparisons against a property name
    // simply fail.
    return id && identifierOf(id)->isString ? identifierOf(id)->name : std::string();
}

// ---- objects of the page ----

struct LocationObject : NPObject
{
    std::string href;
};

struct WindowObject : NPObject
{
    // The window holds one reference to its location, which deallocateWindow gives back.
    NPObject* location = nullptr;
};

struct HandlerObject : NPObject
{
    NPP npp;
    std::string name;
};

// Declared ahead because deallocateWindow and the property getters call into the table.
NPNetscapeFuncs& functions();

// Copies with malloc, including the terminator, so the copy can be freed with memfree or
// releaseVariantValue, which use free.
char* copyString(const std::string& text)
{
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

NPObject* allocateLocation(NPP, NPClass*) { return new LocationObject; }
void deallocateLocation(NPObject* o) { delete static_cast<LocationObject*>(o); }
bool locationHasProperty(NPObject*, NPIdentifier name) { return nameOf(name) == "href"; }
bool locationGetProperty(NPObject* o, NPIdentifier name, NPVariant* result)
{
    if (nameOf(name) != "href")
        return false;
    const std::string& href = static_cast<LocationObject*>(o)->href;
    // The caller receives a fresh copy and must release it as a variant.
    STRINGN_TO_NPVARIANT(copyString(href), uint32_t(href.size()), *result);
    return true;
}
// Only hasProperty and getProperty are filled, so every other operation on a location reports
// failure.
NPClass locationClass = {NP_CLASS_STRUCT_VERSION, allocateLocation, deallocateLocation, nullptr, nullptr, nullptr,
                         nullptr, locationHasProperty, locationGetProperty, nullptr, nullptr, nullptr, nullptr};

NPObject* allocateWindow(NPP, NPClass*) { return new WindowObject; }
void deallocateWindow(NPObject* o)
{
    auto* window = static_cast<WindowObject*>(o);
    if (window->location)
        functions().releaseobject(window->location);
    delete window;
}
bool windowHasProperty(NPObject*, NPIdentifier name) { return nameOf(name) == "location"; }
bool windowGetProperty(NPObject* o, NPIdentifier name, NPVariant* result)
{
    if (nameOf(name) != "location")
        return false;
    // The location is retained, so the caller owns the reference in result.
    OBJECT_TO_NPVARIANT(functions().retainobject(static_cast<WindowObject*>(o)->location), *result);
    return true;
}
NPClass windowClass = {NP_CLASS_STRUCT_VERSION, allocateWindow, deallocateWindow, nullptr, nullptr, nullptr,
                       nullptr, windowHasProperty, windowGetProperty, nullptr, nullptr, nullptr, nullptr};

NPObject* allocateHandler(NPP, NPClass*) { return new HandlerObject; }
void deallocateHandler(NPObject* o) { delete static_cast<HandlerObject*>(o); }
// Records the call with its string arguments as an event, then runs any action set by onEvent.
bool handlerInvokeDefault(NPObject* o, const NPVariant* args, uint32_t count, NPVariant* result)
{
    auto* handler = static_cast<HandlerObject*>(o);
    // Event fields are the handler name, its arguments and whether the call came on mainThread.
    TestBrowser::Event event{handler->name, {}, std::this_thread::get_id() == mainThread};
    for (uint32_t i = 0; i < count; ++i) {
        if (args[i].type == NPVariantType_String)
            event.arguments << QString::fromUtf8(args[i].value.stringValue.UTF8Characters,
                                                 int(args[i].value.stringValue.UTF8Length));
        else
            event.arguments << QStringLiteral("<non-string>");
    }
    // The action is copied under the lock and run after the lock is released. stateMutex is not
    // recursive, so an action that calls back into the browser would otherwise deadlock.
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        recordedEvents[handler->npp].push_back(event);
        const auto found = handlerActions.find({handler->npp, handler->name});
        if (found != handlerActions.end())
            action = found->second;
    }
    if (action)
        action();
    VOID_TO_NPVARIANT(*result);
    return true;
}
// Only invokeDefault is set, so the plugin can call a handler as a function and do nothing else
// with it.
NPClass handlerClass = {NP_CLASS_STRUCT_VERSION, allocateHandler, deallocateHandler, nullptr, nullptr, nullptr,
                        handlerInvokeDefault, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// ---- the browser's functions ----

const char* userAgent(NPP) { return "TestBrowser/1.0"; }
void* memAlloc(uint32_t size) { return std::malloc(size); }
void memFree(void* p) { std::free(p); }

// The window is available only for pages created with a URL. The caller receives a retained
// reference.
NPError getValue(NPP npp, NPNVariable variable, void* value)
{
    if (variable == NPNVWindowNPObject) {
        auto* page = npp ? static_cast<TestBrowser::Page*>(npp->ndata) : nullptr;
        if (!page || !page->window)
            return NPERR_GENERIC_ERROR;
        *static_cast<NPObject**>(value) = functions().retainobject(page->window);
        return NPERR_NO_ERROR;
    }
    if (variable == NPNVSupportsXEmbedBool) {
        *static_cast<NPBool*>(value) = 1;
        return NPERR_NO_ERROR;
    }
    return NPERR_GENERIC_ERROR;
}

NPError setValue(NPP, NPPVariable, void*) { return NPERR_GENERIC_ERROR; }

NPIdentifier getStringIdentifier(const char* name)
{
    std::lock_guard<std::mutex> lock(identifierMutex);
    // try_emplace returns the existing entry for a name already seen, so the same name always
    // gives the same pointer and identifiers compare by address.
    return &stringIdentifiers().try_emplace(name, Identifier{true, name, 0}).first->second;
}

void getStringIdentifiers(const char** names, int32_t count, NPIdentifier* ids)
{
    for (int32_t i = 0; i < count; ++i)
        ids[i] = getStringIdentifier(names[i]);
}

NPIdentifier getIntIdentifier(int32_t number)
{
    std::lock_guard<std::mutex> lock(identifierMutex);
    return &intIdentifiers().try_emplace(number, Identifier{false, std::string(), number}).first->second;
}

bool identifierIsString(NPIdentifier id) { return identifierOf(id)->isString; }
// The caller frees the copy with memfree. An integer identifier gives null.
char* utf8FromIdentifier(NPIdentifier id) { return identifierOf(id)->isString ? copyString(identifierOf(id)->name) : nullptr; }
// String identifiers give -1.
int32_t intFromIdentifier(NPIdentifier id) { return identifierOf(id)->isString ? -1 : identifierOf(id)->number; }

NPObject* createObject(NPP npp, NPClass* cls)
{
    // A class without allocate gets a bare malloc'd NPObject. _class and the count of 1 are set
    // here, so allocate need not set them.
    NPObject* object = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!object)
        return nullptr;
    object->_class = cls;
    object->referenceCount = 1;
    ++liveObjects;
    return object;
}

NPObject* retainObject(NPObject* object)
{
    if (object)
        ++object->referenceCount;
    return object;
}

void releaseObject(NPObject* object)
{
    // A null object is ignored. When the count reaches zero the object is uncounted and freed the
    // way it was allocated.
    if (!object || --object->referenceCount != 0)
        return;
    --liveObjects;
    if (object->_class->deallocate)
        object->_class->deallocate(object);
    else
        std::free(object);
}

bool invokeMethod(NPP, NPObject* o, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result)
{
    // A class without the hook reports false, as with each forwarding function below.
    return o->_class->invoke && o->_class->invoke(o, name, args, count, result);
}

bool invokeDefault(NPP, NPObject* o, const NPVariant* args, uint32_t count, NPVariant* result)
{
    return o->_class->invokeDefault && o->_class->invokeDefault(o, args, count, result);
}

bool getProperty(NPP, NPObject* o, NPIdentifier name, NPVariant* result)
{
    return o->_class->getProperty && o->_class->getProperty(o, name, result);
}

bool setProperty(NPP, NPObject* o, NPIdentifier name, const NPVariant* value)
{
    return o->_class->setProperty && o->_class->setProperty(o, name, value);
}

bool hasProperty(NPP, NPObject* o, NPIdentifier name)
{
    return o->_class->hasProperty && o->_class->hasProperty(o, name);
}

bool hasMethod(NPP, NPObject* o, NPIdentifier name)
{
    return o->_class->hasMethod && o->_class->hasMethod(o, name);
}

void releaseVariantValue(NPVariant* value)
{
    // Strings are freed with free to match copyString and memAlloc. The variant is reset to void
    // afterwards, so releasing it a second time does nothing.
    if (value->type == NPVariantType_String)
        std::free(const_cast<char*>(value->value.stringValue.UTF8Characters));
    else if (value->type == NPVariantType_Object)
        releaseObject(value->value.objectValue);
    VOID_TO_NPVARIANT(*value);
}

void setException(NPObject*, const char* message)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    lastExceptionText = message ? message : "";
}

// Only queues the call, from any thread. Nothing runs until the test calls runPendingCalls.
void pluginThreadAsyncCall(NPP npp, NPAsyncCallback callback, void* data)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    pendingCalls.push_back(PendingCall{npp, callback, data});
}

NPNetscapeFuncs& functions()
{
    // The table is built once on first use, so each NP_Initialize receives the same address.
    static NPNetscapeFuncs table = [] {
        NPNetscapeFuncs f{};
        f.size = sizeof(NPNetscapeFuncs);
        // The protocol version is packed as major in the high byte and minor in the low byte.
        f.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
        f.uagent = userAgent;
        f.memalloc = memAlloc;
        f.memfree = memFree;
        f.getvalue = getValue;
        f.setvalue = setValue;
        f.getstringidentifier = getStringIdentifier;
        f.getstringidentifiers = getStringIdentifiers;
        f.getintidentifier = getIntIdentifier;
        f.identifierisstring = identifierIsString;
        f.utf8fromidentifier = utf8FromIdentifier;
        f.intfromidentifier = intFromIdentifier;
        f.createobject = createObject;
        f.retainobject = retainObject;
        f.releaseobject = releaseObject;
        f.invoke = invokeMethod;
        f.invokeDefault = invokeDefault;
        f.getproperty = getProperty;
        f.setproperty = setProperty;
        f.hasproperty = hasProperty;
        f.hasmethod = hasMethod;
        f.releasevariantvalue = releaseVariantValue;
        f.setexception = setException;
        f.pluginthreadasynccall = pluginThreadAsyncCall;
        return f;
    }();
    return table;
}

} // namespace

int threadCount()
{
    // A joined thread can still be listed for a moment while the kernel
    // finishes its exit. Such a thread carries the "exiting" flag (PF_EXITING)
    // in its stat line, and is not counted.
    constexpr unsigned long kExiting = 0x4;
    int count = 0;
    // Counts the entries under /proc/self/task, one per thread of this process.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone already
        const QByteArray line = stat.readAll();
        // After the name in parentheses: state, ppid, pgrp, session, tty, tpgid, flags.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 6 && (fields[6].toULong() & kExiting))
            continue;
        ++count;
    }
    return count;
}

TestBrowser::TestBrowser()
{
    // The most recently constructed browser decides which thread counts as the main one.
    mainThread = std::this_thread::get_id();
}

TestBrowser::~TestBrowser()
{
    unload();
}

bool TestBrowser::load(const QString& modulePath, QString* error)
{
    // RTLD_NOW makes unresolved symbols fail here. RTLD_LOCAL keeps the plugin's symbols private,
    // which is why lookups go through the handle.
    m_module = dlopen(modulePath.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module) {
        *error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    auto getMime = reinterpret_cast<const char* (*)()>(dlsym(m_module, "NP_GetMIMEDescription"));
    m_getValue = reinterpret_cast<NPError (*)(void*, NPPVariable, void*)>(dlsym(m_module, "NP_GetValue"));
    auto initialize = reinterpret_cast<NPError (*)(NPNetscapeFuncs*, NPPluginFuncs*)>(dlsym(m_module, "NP_Initialize"));
    auto entryPoints = reinterpret_cast<NPError (*)(NPPluginFuncs*)>(dlsym(m_module, "NP_GetEntryPoints"));
    m_shutdown = reinterpret_cast<NPError (*)()>(dlsym(m_module, "NP_Shutdown"));
    // All five entry points are required. On this failure m_module stays set, so unload still
    // closes it.
    if (!getMime || !m_getValue || !initialize || !entryPoints || !m_shutdown) {
        *error = QStringLiteral("an entry point is missing");
        return false;
    }
    m_mimeDescription = getMime();
    // Zeroing leaves each entry the plugin does not fill as null, and size tells the plugin how
    // large the table is.
    std::memset(&m_plugin, 0, sizeof m_plugin);
    m_plugin.size = sizeof m_plugin;
    const NPError result = initialize(&functions(), &m_plugin);
    if (result != NPERR_NO_ERROR) {
        *error = QStringLiteral("NP_Initialize: %1").arg(result);
        return false;
    }
    return true;
}

void TestBrowser::unload()
{
    if (!m_module)
        return;
    // Instances are destroyed first, then NP_Shutdown runs, then queued calls are dropped because
    // their callbacks point into the module's code, and only then is the module unloaded.
    while (!m_pages.empty())
        destroyInstance(m_pages.back().get());
    if (m_shutdown)
        m_shutdown();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        pendingCalls.clear();
    }
    dlclose(m_module);
    m_module = nullptr;
}

bool TestBrowser::moduleValue(NPPVariable variable, std::string* value) const
{
    const char* text = nullptr;
    // A null instance asks for module-wide values.
    if (m_getValue(nullptr, variable, &text) != NPERR_NO_ERROR || !text)
        return false;
    *value = text;
    return true;
}

TestBrowser::Page* TestBrowser::createInstance(const std::string& mimeType, const std::string& url, NPError* error)
{
    auto page = std::make_unique<Page>();
    page->url = url;
    // getValue finds the Page through this back pointer.
    page->npp.ndata = page.get();
    // Without a URL no window is made, and NPNVWindowNPObject fails for the instance.
    if (!url.empty()) {
        auto* location = static_cast<LocationObject*>(createObject(&page->npp, &locationClass));
        location->href = url;
        auto* window = static_cast<WindowObject*>(createObject(&page->npp, &windowClass));
        window->location = location;
        page->window = window;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Registered before newp so that calls the plugin schedules during creation are not
        // skipped.
        liveInstances.insert(&page->npp);
    }
    std::string type = mimeType;
    // newp takes a non-const char*, hence the copy.
    const NPError result = m_plugin.newp(type.data(), &page->npp, NP_EMBED, 0, nullptr, nullptr, nullptr);
    if (error)
        *error = result;
    if (result != NPERR_NO_ERROR) {
        std::lock_guard<std::mutex> lock(stateMutex);
        liveInstances.erase(&page->npp);
        return nullptr;
    }
    m_pages.push_back(std::move(page));
    return m_pages.back().get();
}

NPObject* TestBrowser::scriptableObject(Page* page)
{
    // The object is fetched once and cached. The page keeps that reference until destroyInstance
    // releases it.
    if (!page->scriptable) {
        NPObject* object = nullptr;
        if (m_plugin.getvalue(&page->npp, NPPVpluginScriptableNPObject, &object) != NPERR_NO_ERROR)
            return nullptr;
        page->scriptable = object;
    }
    return page->scriptable;
}

NPError TestBrowser::destroyInstance(Page* page)
{
    // The plugin's destroy runs first, so calls it queues while ending are also purged below.
    const NPError result = m_plugin.destroy(&page->npp, nullptr);
    {
        // As browsers do: calls for an instance that has gone are not made.
        std::lock_guard<std::mutex> lock(stateMutex);
        liveInstances.erase(&page->npp);
        for (auto it = pendingCalls.begin(); it != pendingCalls.end();)
            it = it->npp == &page->npp ? pendingCalls.erase(it) : it + 1;
        recordedEvents.erase(&page->npp);
        for (auto it = handlerActions.begin(); it != handlerActions.end();)
            it = it->first.first == &page->npp ? handlerActions.erase(it) : std::next(it);
    }
    // The browser's references are released only after the plugin's destroy has run.
    if (page->scriptable)
        releaseObject(page->scriptable);
    if (page->window)
        releaseObject(page->window);
    // Erasing the owning pointer frees the Page, so page must not be used after this call.
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (it->get() == page) {
            m_pages.erase(it);
            break;
        }
    }
    return result;
}

bool TestBrowser::invoke(NPObject* object, const char* method, const std::vector<std::string>& arguments,
                         NPVariant* result)
{
    // The arguments point into the caller's strings and are never released here, since they were
    // not allocated with memAlloc.
    std::vector<NPVariant> args(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i)
        STRINGN_TO_NPVARIANT(arguments[i].c_str(), uint32_t(arguments[i].size()), args[i]);
    NPVariant local;
    VOID_TO_NPVARIANT(local);
    // When the caller passes result, it owns the value and must release it with releaseVariant.
    // Otherwise the local copy is released here.
    NPVariant* out = result ? result : &local;
    VOID_TO_NPVARIANT(*out);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Cleared before every call, so lastException reports only what this call raised.
        lastExceptionText.clear();
    }
    const bool ok = invokeMethod(nullptr, object, getStringIdentifier(method), args.data(), uint32_t(args.size()), out);
    if (!result)
        releaseVariantValue(&local);
    return ok;
}

bool TestBrowser::invoke(Page* page, const char* method, const std::vector<std::string>& arguments)
{
    NPObject* object = scriptableObject(page);
    return object && invoke(object, method, arguments);
}

bool TestBrowser::getProperty(Page* page, const char* name, NPVariant* result)
{
    NPObject* object = scriptableObject(page);
    // The result is set to void first, so releasing it is harmless even when the lookup fails.
    VOID_TO_NPVARIANT(*result);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        lastExceptionText.clear();
    }
    return object && ::getProperty(&page->npp, object, getStringIdentifier(name), result);
}

bool TestBrowser::setProperty(Page* page, const char* name, const NPVariant& value)
{
    NPObject* object = scriptableObject(page);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        lastExceptionText.clear();
    }
    return object && ::setProperty(&page->npp, object, getStringIdentifier(name), &value);
}

QString TestBrowser::stringProperty(Page* page, const char* name, bool* ok)
{
    NPVariant value;
    // got is false if the property is missing or not a string. The text is then empty, and the
    // variant is released in either case.
    const bool got = getProperty(page, name, &value) && value.type == NPVariantType_String;
    QString text;
    if (got)
        text = QString::fromUtf8(value.value.stringValue.UTF8Characters, int(value.value.stringValue.UTF8Length));
    releaseVariantValue(&value);
    if (ok)
        *ok = got;
    return text;
}

int TestBrowser::intProperty(Page* page, const char* name, bool* ok)
{
    NPVariant value;
    const bool got = getProperty(page, name, &value) && value.type == NPVariantType_Int32;
    const int number = got ? value.value.intValue : 0;
    releaseVariantValue(&value);
    if (ok)
        *ok = got;
    return number;
}

bool TestBrowser::hasMethod(Page* page, const char* name)
{
    NPObject* object = scriptableObject(page);
    return object && ::hasMethod(&page->npp, object, getStringIdentifier(name));
}

bool TestBrowser::hasProperty(Page* page, const char* name)
{
    NPObject* object = scriptableObject(page);
    return object && ::hasProperty(&page->npp, object, getStringIdentifier(name));
}

bool TestBrowser::listen(Page* page)
{
    NPObject* object = scriptableObject(page);
    if (!object)
        return false;
    // Installs a handler function for each of the three events. Any handler the plugin keeps is
    // held by the plugin's own reference once the creation reference is dropped. A refusal returns
    // false, and handlers installed earlier stay in place.
    for (const char* name : {"onconnect", "onmessage", "ondisconnect"}) {
        auto* handler = static_cast<HandlerObject*>(createObject(&page->npp, &handlerClass));
        handler->npp = &page->npp;
        handler->name = name;
        NPVariant value;
        OBJECT_TO_NPVARIANT(handler, value);
        const bool ok = ::setProperty(&page->npp, object, getStringIdentifier(name), &value);
        releaseObject(handler);
        if (!ok)
            return false;
    }
    return true;
}

void TestBrowser::onEvent(Page* page, const std::string& name, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Replaces any earlier action for the same instance and event name.
    handlerActions[{&page->npp, name}] = std::move(action);
}

QString TestBrowser::lastException() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return QString::fromStdString(lastExceptionText);
}

// Pops one call at a time and runs it outside the lock, so callbacks may queue further calls,
// which run in the same pass, or call browser functions. Calls for destroyed instances are
// discarded and not counted.
int TestBrowser::runPendingCalls()
{
    int ran = 0;
    for (;;) {
        PendingCall call;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (pendingCalls.empty())
                return ran;
            call = pendingCalls.front();
            pendingCalls.pop_front();
            if (!liveInstances.count(call.npp))
                continue;
        }
        call.callback(call.data);
        ++ran;
    }
}

// Runs queued calls and checks done about every 5 ms. done is tested at least once, even with a
// timeout of 0.
bool TestBrowser::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        runPendingCalls();
        if (done())
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
}

void TestBrowser::pump(int ms)
{
    waitFor([] { return false; }, ms);
}

std::vector<TestBrowser::Event> TestBrowser::events(Page* page)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Returns a copy. operator[] creates an empty entry for an instance that has no events yet.
    return recordedEvents[&page->npp];
}

int TestBrowser::countEvents(Page* page, const std::string& name)
{
    int count = 0;
    for (const Event& event : events(page))
        count += event.name == name ? 1 : 0;
    return count;
}

void TestBrowser::clearEvents(Page* page)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    recordedEvents[&page->npp].clear();
}

int TestBrowser::pendingCallCount()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return int(pendingCalls.size());
}

void TestBrowser::releaseVariant(NPVariant* value)
{
    releaseVariantValue(value);
}
