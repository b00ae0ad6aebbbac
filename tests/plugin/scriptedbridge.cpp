// A bridge component whose behaviour the tests script: it connects or not,
// hands out queued messages, reports an error code and text, and notes
// every call, including any call made on an object already released.

#include "scriptedbridge.h"

#include "INativeBridge.h"

#include <set>

using namespace platform;

namespace {

// A single state is shared by every object the factory makes. Tests reach it through
// scriptedBridgeState, so calls from all objects land in one log.
ScriptedBridgeState state;
// Addresses of objects that are constructed and not yet destroyed. alive() tests membership here.
std::set<const void*> liveObjects; // under state.mutex

class ScriptedBridge : public NativeBridgeBase
{
public:
    // Counts each construction. reset() leaves live alone because objects may still exist across a
    // reset.
    ScriptedBridge()
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        liveObjects.insert(this);
        ++state.created;
        ++state.live;
    }

    HRESULT ConnectNative(BSTR hostName) override
    {
        const std::string name = utf8FromBstr(hostName);
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!note("ConnectNative:" + name))
            return E_FAIL;
        // Returns S_OK even when connectSucceeds is false, so the failure shows only through
        // IsConnected.
        state.connected = state.connectSucceeds;
        return S_OK;
    }
    HRESULT PostNativeMessage(BSTR message) override
    {
        const std::string text = utf8FromBstr(message);
        std::lock_guard<std::mutex> lock(state.mutex);
        return note("PostNativeMessage:" + text) ? S_OK : E_FAIL;
    }
    HRESULT DisconnectNative() override
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!note("DisconnectNative"))
            return E_FAIL;
        // With disconnectEnds false the connection survives the call, as if the host kept running.
        if (state.disconnectEnds)
            state.connected = false;
        return S_OK;
    }
    HRESULT GetNativeMessage(BSTR* message) override
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Liveness is checked but the call is not noted, so polling GetNativeMessage and
        // IsConnected does not fill calls.
        if (!alive())
            return E_FAIL;
        if (state.messages.empty()) {
            *message = nullptr;
            return S_OK;
        }
        *message = bstrFromUtf8(state.messages.front());
        state.messages.pop_front();
        return S_OK;
    }
    HRESULT IsConnected(VARIANT_BOOL* connected) override
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!alive())
            return E_FAIL;
        // Messages still waiting are handed out before the loss is reported.
        *connected = (state.connected || !state.messages.empty()) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT GetErrorCode(int32_t* code) override
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!note("GetErrorCode"))
            return E_FAIL;
        *code = state.errorCode;
        return S_OK;
    }
    HRESULT GetErrorMessage(BSTR* text) override
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!note("GetErrorMessage"))
            return E_FAIL;
        *text = state.hasErrorText ? bstrFromUtf8(state.errorText) : nullptr;
        return S_OK;
    }

protected:
    ~ScriptedBridge() override
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        liveObjects.erase(this);
        --state.live;
    }

private:
    // Checked before any member is touched: a released object's call is
    // counted, not carried out.
    bool alive()
    {
        if (liveObjects.count(this))
            return true;
        ++state.callsOnReleasedObjects;
        return false;
    }
    // Logs the call only for a live object. false tells the caller to return E_FAIL without
    // touching state.
    bool note(const std::string& call)
    {
        if (!alive())
            return false;
        state.calls.push_back(call);
        return true;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) ScriptedBridgeState* scriptedBridgeState()
{
    return &state;
}

// Refusal is decided before anything is constructed, so created stays unchanged when creation is
// refused.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                                             void** object)
{
    *object = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.refuseCreation || *clsid != CLSID_NativeBridge)
            return REGDB_E_CLASSNOTREG;
    }
    auto* bridge = new ScriptedBridge;
    const HRESULT result = bridge->QueryInterface(*iid, object);
    bridge->Release();
    return result;
}
