#include "hostlogger.h"
#include "messagechannel.h"

#include "platform/namedpipe.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <cstdio>
#include <cstring>

// The browsers' native-messaging host: length-prefixed JSON on standard input
// and output, no window, no event loop.
int main(int argc, char* argv[])
{
    // A browser that goes away must end the host through a failed write, not
    // a signal. Standard input and output carry bytes as they are here.
    platform::reportBrokenPipesAsErrors();
    setMessageStreams(stdin, stdout);
    // The host takes no options; one asking for its version or help comes
    // from a user trying it, not from a browser: it is given no folder.
    const bool asked = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "--help") == 0;
    });
    installLogger(!asked);
    QCoreApplication app(argc, argv);
    qInfo() << "Starting NM ..." << QCoreApplication::arguments();
    setLogToBrowser(true);
    runMessageLoop();
}
