#include "messagechannel.h"

#include "closedchannelexception.h"
#include "exceptiontext.h"
#include "hostlogger.h"
#include "hostwakeup.h"
#include "sablonmtransport.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

std::FILE* input = stdin;
std::FILE* output = stdout;
std::recursive_mutex sendMutex;
qint32 outgoing = 0;
std::atomic<bool> browserLogging{false};
std::atomic<bool> inputEnded{false};

// Frames read from the input and parsed, not yet handled, each charged its
// cost (queuedFrameCost) against kMaxQueuedBytes.
struct QueuedFrame
{
    InputFrame frame;
    qsizetype cost;
};
struct InputQueue
{
    std::mutex mutex;
    std::deque<QueuedFrame> frames;
    qsizetype bytes = 0;
    // Set when the reader finds the queue full; cleared, and roomEvent
    // signalled, once the handling has taken it down to half of
    // kMaxQueuedBytes. The reader then reads many frames for one wake-up,
    // not one for each frame taken.
    bool full = false;
    // Readable while the queue has room again for a reader that found it
    // full (an eventfd: a counter that the reader empties).
    int roomEvent = -1;
};
InputQueue queue;

// What a frame costs in the queue once its text is parsed: its entry, and a
// bound on what the parsed object holds, from the text's constructs. Every
// value is an element of 16 bytes in a list that may have room for twice as
// many, every object or array a container of its own, and a string at most
// two bytes for each byte of its text (UTF-16).
qsizetype queuedFrameCost(const QByteArray& text)
{
    qsizetype separators = 0;
    qsizetype containers = 0;
    for (const char character : text) {
        if (character == ',' || character == ':')
            ++separators;
        else if (character == '{' || character == '[')
            ++containers;
    }
    return kQueuedFrameOverhead + 2 * text.size() + 32 * (separators + containers + 1) + 256 * containers;
}

// The frame's text parsed into its message, the text dropped.
void parse(InputFrame* frame)
{
    const QJsonDocument document = QJsonDocument::fromJson(frame->text);
    if (document.isObject())
        frame->message = document.object();
    frame->text = QByteArray();
}

void markInputEnded()
{
    inputEnded.store(true);
    HostWakeUp::notify();
}

void signalRoom()
{
    const std::uint64_t one = 1;
    while (::write(queue.roomEvent, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Blocks until the queue has room again (true) or the browser side has
// closed its end of the input stream (false; a pipe reports that even while
// unread bytes remain in it).
bool waitForRoomOrHangUp()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.bytes < kMaxQueuedBytes && !queue.full)
                return true;
            queue.full = true;
        }
        // No events asked of the input: only its hang-up (or an error) ends
        // the poll there, not the bytes that wait in it.
        pollfd fds[2] = {{::fileno(input), 0, 0}, {queue.roomEvent, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return true; // then reading reports what is wrong
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            while (::read(queue.roomEvent, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.full)
                return false;
        }
    }
}

// The reader thread: frames into the queue until the input ends or a frame
// cannot be read (that frame's error is handled in its turn). While the
// queue is full it reads nothing, so the writer blocks, yet it notices the
// end of the input.
void readInput()
{
    for (;;) {
        if (!waitForRoomOrHangUp()) {
            markInputEnded();
            return;
        }
        InputFrame frame = readFrame();
        if (frame.kind == InputFrame::End) {
            markInputEnded();
            return;
        }
        const bool last = frame.kind == InputFrame::Error;
        // Parsed here, while the main thread handles the frames before it.
        const qsizetype cost = queuedFrameCost(frame.text);
        if (frame.kind == InputFrame::Message)
            parse(&frame);
        bool wasEmpty = false;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            wasEmpty = queue.frames.empty();
            queue.bytes += cost;
            queue.frames.push_back(QueuedFrame{std::move(frame), cost});
        }
        // A wait for a frame finds the queue empty before it sleeps: only
        // the first frame into an empty queue needs to wake it.
        if (wasEmpty)
            HostWakeUp::notify();
        if (last)
            return;
    }
}

// Takes the first frame of the queue into `frame`; false when the queue is
// empty. Taking a full queue down to half lets the reader go on.
bool takeFrame(InputFrame* frame)
{
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (queue.frames.empty())
        return false;
    *frame = std::move(queue.frames.front().frame);
    const qsizetype cost = queue.frames.front().cost;
    queue.frames.pop_front();
    queue.bytes -= cost;
    const bool room = queue.full && queue.bytes <= kMaxQueuedBytes / 2;
    if (room)
        queue.full = false;
    lock.unlock();
    if (room)
        signalRoom();
    return true;
}

// The next frame to handle. A frame that has come is taken
// at once; while none has, the pending launch is looked after (its
// handshake may run out of time); once the input has ended and nothing is
// left, the process ends with 0.
InputFrame nextFrame(SabloNmTransport& transport)
{
    InputFrame frame;
    while (!takeFrame(&frame)) {
        HostWakeUp::wait(
            [] {
                std::lock_guard<std::mutex> lock(queue.mutex);
                return !queue.frames.empty() || inputEnded.load();
            },
            transport.pendingLaunchDeadline());
        if (takeFrame(&frame))
            break;
        endIfPageGone();
        transport.checkPendingLaunch();
    }
    return frame;
}

// The message's "jSeq"; 0 when it is missing or not a whole number within
// 32 bits.
qint32 jSeqOf(const QJsonObject& message)
{
    const QJsonValue value = message.value(QStringLiteral("jSeq"));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < INT32_MIN || number > INT32_MAX)
        return 0;
    return static_cast<qint32>(number);
}

bool outputEnded()
{
    // The browser side has closed our standard output.
    return std::feof(output) || errno == EPIPE;
}

} // namespace

void setMessageStreams(std::FILE* in, std::FILE* out)
{
    input = in;
    output = out;
}

InputFrame readFrame()
{
    InputFrame frame;
    unsigned char header[4];
    errno = 0;
    if (std::fread(header, 1, sizeof header, input) != sizeof header) {
        if (std::feof(input)) {
            frame.kind = InputFrame::End;
        } else {
            frame.kind = InputFrame::Error;
            frame.error = QStringLiteral("Error reading message length, errno: %1").arg(errno);
        }
        return frame;
    }
    const quint32 length = quint32(header[0]) | quint32(header[1]) << 8 | quint32(header[2]) << 16 | quint32(header[3]) << 24;
    if (length > kMaxMessageLength) {
        frame.kind = InputFrame::Error;
        frame.error = QStringLiteral("Message is too long: %1").arg(length);
        return frame;
    }
    QByteArray text(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (length > 0 && std::fread(text.data(), 1, length, input) != length) {
        if (std::feof(input)) {
            frame.kind = InputFrame::End;
        } else {
            frame.kind = InputFrame::Error;
            frame.error = QStringLiteral("Error reading message, errno: %1").arg(errno);
        }
        return frame;
    }
    frame.length = length;
    frame.text = std::move(text);
    return frame;
}

bool pageGone()
{
    return inputEnded.load();
}

void endIfPageGone()
{
    if (inputEnded.load())
        endProcess(0);
}

QByteArray messageText(const QJsonObject& message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Indented);
}

void writeMessage(const QJsonObject& message)
{
    const QByteArray text = messageText(message);
    const quint32 length = static_cast<quint32>(text.size());
    const unsigned char header[4] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    errno = 0;
    if (std::fwrite(header, 1, sizeof header, output) != sizeof header) {
        if (outputEnded())
            endProcess(0);
        logCritical(QStringLiteral("Error writing message length, errno: %1").arg(errno));
    }
    if (std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), output) != static_cast<size_t>(text.size())) {
        if (outputEnded())
            endProcess(0);
        logCritical(QStringLiteral("Error writing message, errno: %1").arg(errno));
    }
    if (std::fflush(output) != 0) {
        if (outputEnded())
            endProcess(0);
        logCritical(QStringLiteral("Error writing message, errno: %1").arg(errno));
    }
}

void sendMessage(QJsonObject message)
{
    std::lock_guard<std::recursive_mutex> lock(sendMutex);
    message.insert(QStringLiteral("jSeq"), outgoing);
    ++outgoing;
    writeMessage(message);
}

void setLogToBrowser(bool enabled)
{
    browserLogging.store(enabled);
}

bool logToBrowser()
{
    return browserLogging.load();
}

void runMessageLoop()
{
    struct Held
    {
        QJsonObject message;
        quint32 length; // bytes of its frame text
    };
    qint32 expected = 0;
    std::map<qint32, Held> hold;
    qsizetype heldBytes = 0;
    SabloNmTransport& transport = SabloNmTransport::instance();
    queue.roomEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (queue.roomEvent < 0)
        logCritical(QStringLiteral("Cannot create the input queue's event, errno: %1").arg(errno));
    std::thread(readInput).detach();
    // An error that ends the host comes after the reply to an earlier
    // launch, which carries the token a reconnection needs.
    const auto fail = [&transport](const QString& line) {
        transport.waitForPendingLaunch();
        logCritical(line);
    };
    for (;;) {
        const InputFrame frame = nextFrame(transport);
        try {
            if (frame.kind == InputFrame::Error)
                fail(frame.error);
            const QJsonObject& message = frame.message;
            const quint32 length = frame.length;
            const qint32 number = jSeqOf(message);
            if (number == expected) {
                transport.onMessage(message);
                ++expected;
                for (auto held = hold.find(expected); held != hold.end(); held = hold.find(expected)) {
                    const QJsonObject next = held->second.message;
                    heldBytes -= held->second.length;
                    hold.erase(held);
                    transport.onMessage(next);
                    ++expected;
                }
            } else if (number < expected) {
                fail(QStringLiteral("Wrong jSeq number"));
            } else {
                // A message already held under the number is replaced.
                const auto replaced = hold.find(number);
                const qsizetype count = qsizetype(hold.size()) + (replaced == hold.end() ? 1 : 0);
                const qsizetype bytes = heldBytes + length - (replaced == hold.end() ? 0 : replaced->second.length);
                if (count > kMaxHeldMessages || bytes > kMaxHeldBytes) {
                    fail(QStringLiteral("Too many messages ahead of jSeq %1: %2 messages, %3 bytes")
                             .arg(expected)
                             .arg(count)
                             .arg(bytes));
                }
                hold[number] = Held{message, length};
                heldBytes = bytes;
            }
        } catch (const ClosedChannelException&) {
            endProcess(0);
        } catch (const std::exception& e) {
            logCritical(withText(QStringLiteral("Exception"), e));
        } catch (...) {
            logCritical(QStringLiteral("Exception"));
        }
    }
}

void endProcess(int exitCode)
{
    std::lock_guard<std::recursive_mutex> lock(sendMutex);
    std::fflush(output);
    std::fflush(stderr);
    // Other threads may still block in the pipe or the launcher's process
    // object: leave without running destructors.
    std::_Exit(exitCode);
}
