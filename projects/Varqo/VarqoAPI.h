#pragma once

#include "INativeBridge.h"
#include "kit/browserhost.h"
#include "kit/jsapi.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class Varqo;

// The scripting object that pages see on the plug-in element: a connection
// to a native host through the bridge component.
class VarqoAPI : public FB::JSAPIAuto
{
public:
    VarqoAPI(const std::shared_ptr<Varqo>& plugin, const FB::BrowserHostPtr& host);
    ~VarqoAPI() override;

    void connectNative(const std::string& hostName);
    void postMessage(const std::string& message);
    void disconnectNative();

    std::string getVersion();
    int32_t getErrorCode();
    std::string getErrorMessage();

    void fireConnect();
    void fireMessage(const std::string& text);
    void fireDisconnect();

    // Low: an integrity level below medium. A level that cannot be read is not low.
    static bool isLowIntegrityLevel();
    static bool isLowIntegrityRid(bool known, uint32_t rid);

    // Whether a page at `url` may use the plug-in: its origin is one of the
    // allowed origins (user setting first, then the machine's; "*" allows all).
    static bool isOriginAllowed(const std::string& url);
    // A page's message as the log shows it: a JSON object with every token
    // ("reconnectToken", "token") replaced by "***", the launch URIs
    // ("uriList") with their passwords masked as the launcher masks them,
    // and the passwords of the URLs in its other texts masked; any other
    // text by its length alone, since a token may stand anywhere in it.
    static std::string shownMessage(const std::string& message);
    // The script error for a page at `url` that may not use the plug-in: it
    // names the page's origin and the setting that allows origins.
    static std::string originRefusal(const std::string& url);

private:
    void checkNativeApp();
    // At a low integrity level the script methods only fire the notice that
    // says why; true when that is so.
    bool refusedForLowIntegrity();
    // Asks the running reader to stop at its next sleep and waits for it.
    void endReader();
    INativeBridge* bridge(); // raises E_POINTER as a script exception when there is none

    std::weak_ptr<Varqo> plugin;
    FB::BrowserHostPtr host;
    std::thread readerThread;
    std::atomic<platform::VARIANT_BOOL> connected{platform::VARIANT_FALSE};
    INativeBridge* varqo_net = nullptr;
    int16_t lowIntegrity = 0;

    // Between the browser's thread and the reader: the request to stop, and
    // the reader's note that it has left its loop and told the page.
    std::mutex m_readerMutex;
    std::condition_variable m_readerCondition;
    bool m_stopRequested = false;
    bool m_readerEnded = false;
};
