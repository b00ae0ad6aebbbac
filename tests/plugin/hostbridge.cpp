// A bridge component that does what the browser does for an extension: it
// starts the native host registered under Software\Torvi\Movanta2\VarqoIE
// for the given name and speaks the framed protocol with it on the host's
// standard input and output (32-bit little-endian length, UTF-8 JSON).
// Callable from any thread.

#include "INativeBridge.h"
#include "platform/registry.h"

#include <QString>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a native messaging host as a child process and exchanges length-prefixed messages with it.
// ConnectNative reads the host's program from the bridge key, spawns it with pipes on its standard
// input and output, and starts a reader thread that queues each incoming message.
// PostNativeMessage frames and writes on the calling thread, and GetNativeMessage pops the queue.
// m_callMutex serialises starting, writing to and ending the host, while m_mutex guards the fields
// the reader thread also touches, so polling calls never wait out a slow stop. Failures are kept
// as a code and a text for GetErrorCode and GetErrorMessage.
extern char** environ;

using namespace platform;

namespace {

// The host name is appended to this key, and the program path is read from that key's default
// value.
const QString kBridgeKey = QStringLiteral("Software\\Torvi\\Movanta2\\VarqoIE\\");

// Writes all bytes; a host that has gone gives false, not SIGPIPE.
bool writeAll(int fd, const char* data, size_t size)
{
    // SIGPIPE is blocked only in this thread, so a write to a pipe whose reader has exited fails
    // with EPIPE instead of ending the process.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    bool ok = true;
    bool broken = false;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            broken = errno == EPIPE;
            ok = false;
            break;
        }
        data += n;
        size -= size_t(n);
    }
    // A blocked SIGPIPE stays pending. Taking it here with a zero timeout keeps it from being
    // delivered once the old mask is restored.
    if (broken) {
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

// Reads exactly size bytes, retrying interrupted and short reads. It returns false on end of file
// or error, so a host that exits in the middle of a frame ends the read.
bool readAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

class HostBridge : public NativeBridgeBase
{
public:
    HRESULT ConnectNative(BSTR hostName) override
    {
        const QString name = QString::fromStdString(utf8FromBstr(hostName));
        std::lock_guard<std::mutex> lock(m_callMutex);
        // Any earlier host is ended and its reader joined before a new one starts, so each object
        // has at most one child and one reader.
        stop();
        // An empty value name selects the key's default value. Backslashes are turned into slashes
        // for the POSIX path.
        const QString program = RegistryKey(RegistryKey::CurrentUser, kBridgeKey + name)
                                    .value(QString())
                                    .toString()
                                    .replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (program.isEmpty())
            return fail(2, "Native host not registered: " + name.toStdString());
        int toHost[2], fromHost[2];
        // O_CLOEXEC keeps these pipe ends out of other spawned processes. The dup2 actions give
        // the child its own ends as descriptors 0 and 1, and those copies do not carry the flag.
        if (pipe2(toHost, O_CLOEXEC) != 0)
            return fail(3, std::strerror(errno));
        if (pipe2(fromHost, O_CLOEXEC) != 0) {
            ::close(toHost[0]);
            ::close(toHost[1]);
            return fail(3, std::strerror(errno));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toHost[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromHost[1], 1);
        const QByteArray path = program.toLocal8Bit();
        char* argv[] = {const_cast<char*>(path.constData()), nullptr};
        pid_t pid = -1;
        // posix_spawn returns the error number itself rather than setting errno, which is why
        // strerror takes spawned.
        const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
        // The parent closes the child's ends. After that, closing m_input gives the host end of
        // file, and the host's exit gives the reader end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(toHost[0]);
        ::close(fromHost[1]);
        if (spawned != 0) {
            ::close(toHost[1]);
            ::close(fromHost[0]);
            return fail(4, "Cannot start " + path.toStdString() + ": " + std::strerror(spawned));
        }
        {
            // State is reset before the reader starts, so no message or error left from an earlier
            // host is reported.
            std::lock_guard<std::mutex> stateLock(m_mutex);
            m_pid = pid;
            m_input = toHost[1];
            m_output = fromHost[0];
            m_connected = true;
            m_messages.clear();
            m_errorCode = 0;
            m_errorText.clear();
        }
        // The reader receives the descriptor by value. stop joins this thread before it closes
        // m_output.
        m_reader = std::thread(&HostBridge::readMessages, this, fromHost[0]);
        return S_OK;
    }

    HRESULT PostNativeMessage(BSTR message) override
    {
        const std::string text = utf8FromBstr(message);
        std::lock_guard<std::mutex> lock(m_callMutex);
        int input;
        {
            std::lock_guard<std::mutex> stateLock(m_mutex);
            // Only the descriptor is fetched under m_mutex. The write runs outside it, so a slow
            // write does not hold up GetNativeMessage or IsConnected.
            input = m_connected ? m_input : -1;
        }
        if (input < 0)
            return fail(5, "Not connected");
        const uint32_t length = uint32_t(text.size());
        // The length goes first, least significant byte first. For example, 300 bytes (0x12C) give
        // the header 2C 01 00 00.
        char header[4] = {char(length & 0xff), char((length >> 8) & 0xff), char((length >> 16) & 0xff),
                          char((length >> 24) & 0xff)};
        if (!writeAll(input, header, 4) || !writeAll(input, text.data(), text.size()))
            return fail(6, "The native host has gone");
        return S_OK;
    }

    HRESULT DisconnectNative() override
    {
        std::lock_guard<std::mutex> lock(m_callMutex);
        // The host ends when its standard input closes.
        std::lock_guard<std::mutex> stateLock(m_mutex);
        // Only the input is closed here. m_connected turns false when the reader reaches the end
        // of the host's output, and the process is reaped by the next stop.
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
        return S_OK;
    }

    HRESULT GetNativeMessage(BSTR* message) override
    {
        // Takes only m_mutex, so it can run while another thread holds m_callMutex inside stop.
        // When the queue is empty it returns S_OK with a null message.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_messages.empty()) {
            *message = nullptr;
            return S_OK;
        }
        *message = bstrFromUtf8(m_messages.front());
        m_messages.pop_front();
        return S_OK;
    }

    HRESULT IsConnected(VARIANT_BOOL* connected) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Connected while the host runs and messages from it are still waiting.
        *connected = (m_connected || !m_messages.empty()) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT GetErrorCode(int32_t* code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *code = m_errorCode;
        return S_OK;
    }

    HRESULT GetErrorMessage(BSTR* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *text = m_errorText.empty() ? nullptr : bstrFromUtf8(m_errorText);
        return S_OK;
    }

protected:
    ~HostBridge() override
    {
        // The destructor is protected, so outside code cannot delete the object directly. It ends
        // the host and joins the reader before the members are destroyed.
        std::lock_guard<std::mutex> lock(m_callMutex);
        stop();
    }

private:
    // Records the failure for GetErrorCode and GetErrorMessage and returns E_FAIL. The codes are 2
    // for an unregistered host, 3 for pipe creation, 4 for spawn, 5 for not connected and 6 for a
    // failed write.
    HRESULT fail(int32_t code, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errorCode = code;
        m_errorText = text;
        return E_FAIL;
    }

    // Runs on m_reader until end of file, a read error or a frame longer than 64 MiB (67108864
    // bytes). Any of these marks the bridge disconnected, while messages already queued stay
    // available to GetNativeMessage.
    void readMessages(int output)
    {
        for (;;) {
            unsigned char header[4];
            if (!readAll(output, reinterpret_cast<char*>(header), 4))
                break;
            const uint32_t length = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16
                | uint32_t(header[3]) << 24;
            if (length > 64u * 1024 * 1024)
                break;
            std::string text(length, '\0');
            if (!readAll(output, text.data(), length))
                break;
            // The lock is held only for the push, never while waiting on the pipe.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(std::move(text));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = false;
    }

    // Ends the current host (closing its input, then killing it if it does
    // not end), and the thread that reads it. Under m_callMutex.
    void stop()
    {
        pid_t pid;
        {
            // Closing the input first gives the host the chance to end on its own before it is
            // killed.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_input >= 0)
                ::close(m_input);
            m_input = -1;
            pid = m_pid;
            m_pid = -1;
        }
        if (pid > 0) {
            int status = 0;
            bool ended = false;
            // Polls up to 500 times at 10 ms, about five seconds, before sending SIGKILL. The
            // blocking waitpid after the kill reaps the child.
            for (int i = 0; i < 500 && !ended; ++i) {
                ended = waitpid(pid, &status, WNOHANG) == pid;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        // The reader sees end of file once the host has exited, so the join comes after the
        // process is gone.
        if (m_reader.joinable())
            m_reader.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_output is closed only after the join, so the reader never reads a descriptor that has
        // been closed.
        if (m_output >= 0)
            ::close(m_output);
        m_output = -1;
        m_connected = false;
    }

    std::mutex m_callMutex; // one operation that changes the connection at a time
    std::mutex m_mutex;     // the state below
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    bool m_connected = false;
    std::deque<std::string> m_messages;
    int32_t m_errorCode = 0;
    std::string m_errorText;
    std::thread m_reader;
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                                             void** object)
{
    *object = nullptr;
    // Only CLSID_NativeBridge is served, and *object stays null on each failure.
    if (*clsid != CLSID_NativeBridge)
        return REGDB_E_CLASSNOTREG;
    auto* bridge = new HostBridge;
    // Under COM reference rules, QueryInterface adds the reference handed back. Release then drops
    // the construction reference, so a failed query leaves nothing alive.
    const HRESULT result = bridge->QueryInterface(*iid, object);
    bridge->Release();
    return result;
}
