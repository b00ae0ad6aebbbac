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

// Reads one frame. Does not return at the end of the input: the process ends
// with exit code 0. A text that is not a JSON object gives the empty object.
// `textLength`, when given, receives the number of bytes of the frame's text.
QJsonObject readMessage(quint32* textLength = nullptr);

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

// Reads messages for ever and hands them to the transport in "jSeq" order.
[[noreturn]] void runMessageLoop();

// Ends the process with the exit code. Waits for a frame that another thread
// is writing, so the browser side never sees half a frame.
[[noreturn]] void endProcess(int exitCode);
