#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

// What the tests tell the scripted bridge to do, and what it saw. One state
// per process, reached with dlsym(handle, "scriptedBridgeState").
struct ScriptedBridgeState
{
    std::mutex mutex;
    bool refuseCreation = false;     // DllGetClassObject fails
    bool connectSucceeds = true;     // ConnectNative leaves the bridge connected
    bool disconnectEnds = true;      // DisconnectNative ends the connection
    std::deque<std::string> messages; // handed out by GetNativeMessage, one per call
    bool connected = false;
    int errorCode = 0;
    bool hasErrorText = false;
    std::string errorText;
    std::vector<std::string> calls;   // "ConnectNative:name", "PostNativeMessage:text", ...
    int created = 0;
    int live = 0;
    int callsOnReleasedObjects = 0;   // must stay 0

    void reset()
    {
        refuseCreation = false;
        connectSucceeds = true;
        disconnectEnds = true;
        messages.clear();
        connected = false;
        errorCode = 0;
        hasErrorText = false;
        errorText.clear();
        calls.clear();
        created = 0;
        callsOnReleasedObjects = 0;
    }
};

extern "C" {
using ScriptedBridgeStateFunction = ScriptedBridgeState* (*)();
}
