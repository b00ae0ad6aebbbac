#include "hostlogger.h"
#include "messagechannel.h"

#include "platform/namedpipe.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstdio>

// The browsers' native-messaging host: length-prefixed JSON on standard input
// and output, no window, no event loop.
int main(int argc, char* argv[])
{
    // A browser that goes away must end the host through a failed write, not
    // a signal. Standard input and output carry bytes as they are here.
    platform::reportBrokenPipesAsErrors();
    setMessageStreams(stdin, stdout);
    installLogger();
    QCoreApplication app(argc, argv);
    qInfo() << "Starting NM ..." << QCoreApplication::arguments();
    setLogToBrowser(true);
    runMessageLoop();
}
