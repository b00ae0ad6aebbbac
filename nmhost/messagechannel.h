#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <cstdio>

// The channel to the browser side: frames of a 32-bit little-endian length
// followed by that many bytes of UTF-8 JSON, on standard input and output.

// Largest text a frame may carry, in either direction: the browser takes no
// larger message from the host either.
constexpr quint32 kMaxMessageLength = 1048576;

// Messages that arrive before their "jSeq" is due wait in a hold. The page
// numbers its messages in the order it sends them, so only a few ever wait;
// a page that passes either bound (message count, or bytes of frame text)
// ends the host instead of filling its memory.
constexpr qsizetype kMaxHeldMessages = 1024;
constexpr qsizetype kMaxHeldBytes = 32 * qsizetype(kMaxMessageLength);

// The streams that readMessage and writeMessage use (standard input and
// output in the host).
void setMessageStreams(std::FILE* input, std::FILE* output);

// Frames read ahead of the handling wait in a queue: once they cost this
// many bytes together, reading stops until the handling has taken the queue
// down to half (the end of the input is still noticed meanwhile), and the
// writer blocks.
constexpr qsizetype kMaxQueuedBytes = 4 * qsizetype(kMaxMessageLength);

// One frame read from the input.
struct InputFrame
{
    enum Kind { Message, End, Error };
    Kind kind = Message;
    // The frame's text as read; the message loop's reader parses it into
    // `message` (a text that is not a JSON object gives the empty object)
    // and drops it.
    QByteArray text;
    QJsonObject message;
    quint32 length = 0; // bytes of the frame's text
    QString error;      // the critical line of a frame that cannot be read
};

// What a queued frame costs beside what its parsed text holds, charged
// against kMaxQueuedBytes: its entry in the queue, with the allocator's
// rounding. An empty frame costs this much too.
constexpr qsizetype kQueuedFrameOverhead = qsizetype(sizeof(InputFrame)) + 64;

// Reads one frame from the input stream; its text stays unparsed.
InputFrame readFrame();

// Whether the browser side has closed its end of the input. Set by the
// reader thread of runMessageLoop, which wakes every wait of the host
// (HostWakeUp) then.
bool pageGone();
// Ends the process with exit code 0 once the browser side has closed its
// end of the input: nobody is left to answer.
void endIfPageGone();

// The text of the message's frame: the indented JSON form, in UTF-8.
QByteArray messageText(const QJsonObject& message);

// Writes one frame with the message's text and flushes it.
void writeMessage(const QJsonObject& message);

// Stamps the message with the next outgoing "jSeq" and writes it, both under
// one lock, so that frames are whole and numbered without gaps.
void sendMessage(QJsonObject message);

// Whether log lines are also sent to the browser side.
void setLogToBrowser(bool enabled);
bool logToBrowser();

// Reads messages for ever (on a thread of its own, so that the end of the
// input is noticed whatever the host waits for) and hands them to the
// transport in "jSeq" order. Ends the process with 0 once the input has
// ended and every message read before its end is handled.
[[noreturn]] void runMessageLoop();

// Ends the process with the exit code. Waits for a frame that another thread
// is writing, so the browser side never sees half a frame.
[[noreturn]] void endProcess(int exitCode);
