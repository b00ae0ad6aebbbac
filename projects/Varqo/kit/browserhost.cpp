/*
 * Gives one plug-in instance its way into the browser's NPAPI functions: posting calls onto the
 * browser's thread, reading the page location, keeping scripting objects until they are freed,
 * converting values between script variants and NPAPI variants, and holding page objects with a
 * reference of their own. A scheduled call is stored in a map shared by all instances and keyed by
 * number, and the instance records the numbers it owns. Shutdown removes those entries, so a
 * number the browser delivers later finds nothing to run. Once shutdown has run, no further calls
 * are scheduled.
 */
#include "browserhost.h"

#include "jsapi.h"
#include "logging.h"

#include <cstring>
#include <map>

namespace FB {

namespace {

// Calls waiting for the browser's thread, by number. The browser gets only
// the number, so a call that the browser drops costs nothing and a call
// that comes round after its instance has shut down finds nothing to run.
// The map lives as long as the loaded plug-in: every instance has removed
// its calls by the time the browser unloads it.
std::mutex pendingMutex;
std::map<uint64_t, std::function<void()>> pendingCallsByNumber;
std::map<uint64_t, std::function<void()>>& pendingCalls()
{
    return pendingCallsByNumber;
}
uint64_t nextCallNumber = 1;

// The number travels as the pointer argument. The call is taken out of the map and erased under
// the lock, then run after the lock is released, so the call can schedule further calls, which
// take pendingMutex again, without deadlocking.
void runPendingCall(void* data)
{
    const auto number = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        const auto found = pendingCalls().find(number);
        // The entry is missing when shutdown has already removed it.
        if (found == pendingCalls().end())
            return;
        call = std::move(found->second);
        pendingCalls().erase(found);
    }
    call();
}

} // namespace

BrowserHost::BrowserHost(const NPNetscapeFuncs* functions, NPP instance)
    : m_functions(functions)
    , m_instance(instance)
    , m_mainThread(std::this_thread::get_id())
{
}

BrowserHost::~BrowserHost()
{
    shutdown();
}

bool BrowserHost::isMainThread() const
{
    return std::this_thread::get_id() == m_mainThread;
}

void BrowserHost::scheduleOnMainThread(std::function<void()> call)
{
    // m_mutex is held for the whole method so shutdown cannot run between the check and the
    // recording of the number. The locks are taken in the same order as in shutdown: m_mutex
    // first, then pendingMutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutDown)
        return;
    uint64_t number;
    {
        std::lock_guard<std::mutex> pendingLock(pendingMutex);
        number = nextCallNumber++;
        pendingCalls()[number] = std::move(call);
    }
    m_pendingCalls.insert(number);
    m_functions->pluginthreadasynccall(m_instance, &runPendingCall,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(number)));
}

// Safe to run twice, as the destructor does after an explicit call: the second run swaps out an
// empty set.
void BrowserHost::shutdown()
{
    std::set<uint64_t> numbers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutDown = true;
        numbers.swap(m_pendingCalls);
    }
    // The removed functions move here so that whatever they captured is destroyed only after both
    // locks are released.
    std::map<uint64_t, std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> pendingLock(pendingMutex);
        for (const uint64_t number : numbers) {
            const auto found = pendingCalls().find(number);
            if (found != pendingCalls().end()) {
                dropped[number] = std::move(found->second);
                pendingCalls().erase(found);
            }
        }
    }
    // `dropped` ends here, outside the locks.
}

bool BrowserHost::isShutDown() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shutDown;
}

NPIdentifier BrowserHost::identifier(const char* name) const
{
    return m_functions->getstringidentifier(name);
}

std::string BrowserHost::identifierName(NPIdentifier identifier) const
{
    // Integer identifiers come back as decimal text, for example index 3 as "3".
    if (!m_functions->identifierisstring(identifier))
        return std::to_string(m_functions->intfromidentifier(identifier));
    // The browser allocates this text and it is returned with memfree. A null result yields "".
    char* name = m_functions->utf8fromidentifier(identifier);
    std::string result = name ? name : "";
    if (name)
        m_functions->memfree(name);
    return result;
}

void BrowserHost::releaseVariant(NPVariant* value) const
{
    m_functions->releasevariantvalue(value);
}

bool BrowserHost::getWindowLocation(std::string* location)
{
    NPObject* window = nullptr;
    if (m_functions->getvalue(m_instance, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window)
        return false;
    NPVariant locationObject;
    // Each variant starts as void, so releasing it is harmless when getproperty fails or leaves it
    // unset.
    VOID_TO_NPVARIANT(locationObject);
    bool ok = m_functions->getproperty(m_instance, window, identifier("location"), &locationObject)
        && locationObject.type == NPVariantType_Object;
    if (ok) {
        NPVariant href;
        VOID_TO_NPVARIANT(href);
        ok = m_functions->getproperty(m_instance, locationObject.value.objectValue, identifier("href"), &href)
            && href.type == NPVariantType_String;
        if (ok)
            location->assign(href.value.stringValue.UTF8Characters, href.value.stringValue.UTF8Length);
        releaseVariant(&href);
    }
    releaseVariant(&locationObject);
    // getvalue hands out the window with a reference, which is dropped here on every path past the
    // first check.
    m_functions->releaseobject(window);
    return ok;
}

void BrowserHost::retainJSAPI(const std::shared_ptr<JSAPI>& api)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_retained.insert(api);
}

void BrowserHost::freeRetainedObjects()
{
    std::set<std::shared_ptr<JSAPI>> retained;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The set is swapped out so that clearEventHandlers runs without m_mutex held. The host's
        // references end when `retained` goes out of scope.
        retained.swap(m_retained);
    }
    for (const auto& api : retained)
        api->clearEventHandlers();
}

variant BrowserHost::toVariant(const NPVariant& value)
{
    switch (value.type) {
    case NPVariantType_Void:
    case NPVariantType_Null:
        return variant();
    case NPVariantType_Bool:
        return value.value.boolValue;
    case NPVariantType_Int32:
        return value.value.intValue;
    case NPVariantType_Double:
        return value.value.doubleValue;
    case NPVariantType_String:
        return std::string(value.value.stringValue.UTF8Characters, value.value.stringValue.UTF8Length);
    case NPVariantType_Object:
        // The object gains a reference of its own. shared_from_this requires the host to be owned
        // by a shared_ptr.
        return JSObjectPtr(std::make_shared<NPObjectRef>(shared_from_this(), value.value.objectValue));
    }
    return variant();
}

void BrowserHost::fromVariant(const variant& value, NPVariant* result) const
{
    if (const auto* b = std::get_if<bool>(&value)) {
        BOOLEAN_TO_NPVARIANT(*b, *result);
    } else if (const auto* i = std::get_if<int32_t>(&value)) {
        INT32_TO_NPVARIANT(*i, *result);
    } else if (const auto* d = std::get_if<double>(&value)) {
        result->type = NPVariantType_Double;
        result->value.doubleValue = *d;
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        // Room is made for the terminator, for example 4 bytes for "abc" with a stated length of
        // 3. The browser frees the text when the variant is released. If allocation fails, the
        // value becomes null.
        auto* text = static_cast<char*>(m_functions->memalloc(uint32_t(s->size() + 1)));
        if (!text) {
            NULL_TO_NPVARIANT(*result);
            return;
        }
        std::memcpy(text, s->c_str(), s->size() + 1);
        STRINGN_TO_NPVARIANT(text, uint32_t(s->size()), *result);
    } else if (const auto* o = std::get_if<JSObjectPtr>(&value)) {
        // Only objects held by an NPObjectRef pass through, each with a fresh reference for the
        // receiver. Any other object becomes null.
        const auto* ref = dynamic_cast<const NPObjectRef*>(o->get());
        if (ref && ref->object())
            OBJECT_TO_NPVARIANT(m_functions->retainobject(ref->object()), *result);
        else
            NULL_TO_NPVARIANT(*result);
    } else {
        VOID_TO_NPVARIANT(*result);
    }
}

NPObjectRef::NPObjectRef(const std::shared_ptr<BrowserHost>& host, NPObject* object)
    : m_host(host)
    , m_functions(host->functions())
    , m_object(host->functions()->retainobject(object))
{
}

NPObjectRef::~NPObjectRef()
{
    if (m_object)
        m_functions->releaseobject(m_object);
}

bool NPObjectRef::invokeDefault(const VariantList& arguments)
{
    const std::shared_ptr<BrowserHost> host = m_host.lock();
    // The call is refused once the host has gone or shut down, or when it is made off the
    // browser's thread.
    if (!host || host->isShutDown() || !host->isMainThread())
        return false;
    std::vector<NPVariant> values(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i)
        host->fromVariant(arguments[i], &values[i]);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    const bool ok = m_functions->invokeDefault(host->instance(), m_object, values.data(), uint32_t(values.size()), &result);
    // The result is not used and is released at once. Releasing the arguments afterwards frees the
    // strings that fromVariant allocated.
    if (ok)
        host->releaseVariant(&result);
    for (NPVariant& value : values)
        host->releaseVariant(&value);
    return ok;
}

} // namespace FB
