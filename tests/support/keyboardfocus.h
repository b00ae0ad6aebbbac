#pragma once

// The keyboard as a user of a test's X server meets it: which window has it
// (xdotool), and where a window's picture (xwd) shows the launcher's focus
// frame. Header-only; its users link Qt Gui.

#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QtEndian>

#include "xserver.h"

namespace keyboardfocus {

// A generous limit for each single wait: several builds share the machine.
inline constexpr int kTimeoutMs = 120000;

// The colour of the launcher's keyboard-focus frame (kvo.css, KvoWidget).
inline const QColor kFrameColour(255, 191, 71);

// The window that has the keyboard, as xdotool reads it (the X window id in
// decimal); empty when none does (the root window, or PointerRoot).
inline QByteArray focusedWindow(const XServer& server)
{
    const XServer::XdoResult focus = server.xdotool({QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
    return focus.ok ? focus.out.trimmed() : QByteArray();
}

// Waits until the window has the keyboard; false, with the window that has
// it instead in `seen`, when it does not get it in time.
inline bool waitForKeyboard(const XServer& server, const QByteArray& window, QByteArray* seen = nullptr)
{
    QByteArray focused;
    const bool got = QTest::qWaitFor(
        [&] {
            focused = focusedWindow(server);
            return focused == window;
        },
        kTimeoutMs);
    // xdotool names the two values that are no window by their numbers.
    if (seen)
        *seen = focused.isEmpty() || focused == "0" ? QByteArrayLiteral("none")
            : focused == "1"                        ? QByteArrayLiteral("PointerRoot")
                                                    : focused;
    return got;
}

// The window's picture as the X server shows it now; null, with the reason
// in `error`, when it cannot be read.
inline QImage windowPicture(const XServer& server, const QByteArray& window, QString* error)
{
    QProcess xwd;
    xwd.start(QStandardPaths::findExecutable(QStringLiteral("xwd")),
              {QStringLiteral("-display"), server.display(), QStringLiteral("-id"), QString::fromLatin1(window),
               QStringLiteral("-silent")});
    if (!xwd.waitForFinished(60000) || xwd.exitStatus() != QProcess::NormalExit || xwd.exitCode() != 0) {
        xwd.kill();
        *error = QStringLiteral("xwd failed: ") + QString::fromLocal8Bit(xwd.readAllStandardError());
        return QImage();
    }
    const QByteArray dump = xwd.readAllStandardOutput();
    const auto field = [&dump](int index) -> quint32 {
        if (dump.size() < (index + 1) * 4)
            return 0;
        return qFromBigEndian<quint32>(dump.constData() + index * 4);
    };
    const quint32 headerSize = field(0);
    const int width = int(field(4));
    const int height = int(field(5));
    const quint32 byteOrder = field(7);
    const quint32 bitsPerPixel = field(11);
    const quint32 bytesPerLine = field(12);
    const quint32 masks[3] = {field(14), field(15), field(16)};
    const qsizetype start = qsizetype(headerSize) + qsizetype(field(19)) * 12;
    if (bitsPerPixel != 32 || width <= 0 || height <= 0
        || start + qsizetype(bytesPerLine) * height > dump.size()) {
        *error = QStringLiteral("unexpected xwd dump: %1x%2, %3 bits per pixel, %4 bytes")
                     .arg(width)
                     .arg(height)
                     .arg(bitsPerPixel)
                     .arg(dump.size());
        return QImage();
    }
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const char* line = dump.constData() + start + qsizetype(y) * bytesPerLine;
        for (int x = 0; x < width; ++x) {
            const quint32 pixel =
                byteOrder == 0 ? qFromLittleEndian<quint32>(line + x * 4) : qFromBigEndian<quint32>(line + x * 4);
            int channels[3];
            for (int i = 0; i < 3; ++i)
                channels[i] = masks[i] == 0 ? 0 : int((pixel & masks[i]) >> qCountTrailingZeroBits(masks[i]));
            picture.setPixel(x, y, qRgb(channels[0], channels[1], channels[2]));
        }
    }
    return picture;
}

// Where the picture shows the focus frame: the rectangle around the pixels
// of its colour; null when there are too few of them to be a frame.
inline QRect frameIn(const QImage& picture)
{
    const QRgb colour = kFrameColour.rgb();
    QRect frame;
    int pixels = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if ((line[x] | 0xff000000) == colour) {
                frame |= QRect(x, y, 1, 1);
                ++pixels;
            }
        }
    }
    // A frame is at least two pixels thick around a control of some size.
    return pixels >= 40 ? frame : QRect();
}

inline QString describe(const QRect& frame)
{
    if (frame.isNull())
        return QStringLiteral("no frame");
    return QStringLiteral("frame %1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

// Where the window shows the focus frame once that has stayed the same for
// half a second (painting takes a while after a key) and, when `differ` is
// not null, differs from that frame; the last frame seen when it never
// settles that way. Only the frame is compared: a text cursor may blink
// meanwhile. `error` tells why the picture could not be read.
inline QRect settledFrame(const XServer& server, const QByteArray& window, QString* error,
                          const QRect* differ = nullptr)
{
    QRect frame;
    bool first = true;
    QElapsedTimer unchanged;
    (void)QTest::qWaitFor(
        [&] {
            const QImage now = windowPicture(server, window, error);
            if (now.isNull())
                return true;
            const QRect seen = frameIn(now);
            if (first || seen != frame) {
                first = false;
                frame = seen;
                unchanged.start();
            }
            return unchanged.elapsed() >= 500 && (!differ || frame != *differ);
        },
        kTimeoutMs);
    return frame;
}

// Presses the keys on the X server, where the keyboard is now (no window is
// focused for them).
inline bool press(const XServer& server, const QStringList& keys)
{
    return server.xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} + keys)
        .ok;
}

} // namespace keyboardfocus
