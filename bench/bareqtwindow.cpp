// The floor of a launch's own start-up: a bare Qt Widgets program linked
// with the same libraries as movanta2 (movanta2ui, movanta2core and what they link), which
// shows one window and quits as soon as the window is on the screen. It
// prints one line on standard output when it quits. None of the launcher's
// own code runs: no logger, no XML libraries, no look, no databases.
//
// Usage: bareqtwindow (warmlaunch runs it beside movanta2)

#include <QApplication>
#include <QFrame>
#include <QNetworkAccessManager>
#include <QSqlDatabase>
#include <QTimer>

#include <cstdio>

#include <openssl/evp.h>
#include <pacparser.h>
#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>
#include <zip.h>

namespace {

// One symbol of each library that movanta2 needs, taken but never called:
// the table is kept (gnu::used), so the linker keeps every one of the
// libraries and this program loads the same set.
[[gnu::used]] const void* const kLinked[] = {
    reinterpret_cast<const void*>(&QNetworkAccessManager::staticMetaObject),
    reinterpret_cast<const void*>(&QSqlDatabase::drivers),
    reinterpret_cast<const void*>(&xercesc::XMLPlatformUtils::Terminate),
    reinterpret_cast<const void*>(&XSECPlatformUtils::Initialise),
    reinterpret_cast<const void*>(&EVP_sha256),
    reinterpret_cast<const void*>(&zip_open),
    reinterpret_cast<const void*>(&pacparser_init),
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QFrame window;
    window.resize(400, 300);
    window.show();
    // Once the events of the first show have run: the window is on the screen.
    QTimer::singleShot(0, &app, [] {
        std::printf("shown\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QApplication::exec();
}
