// Runs the launcher's logger in a child process and ends it with a critical
// or fatal message, as the tests of the fatal path need. A watcher thread
// closes the error dialog once it is shown and prints what it showed.
//
//   logger_fatal_helper gui|worker|noapp|fatal
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>

#include "ui/errordialog.h"
#include "ui/uisupport.h"
#include "utils/logger.h"

namespace {

void printDialog(ErrorDialog* dialog)
{
    auto text = [dialog](const char* name) {
        auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisibleTo(dialog) ? label->text() : QStringLiteral("<hidden>");
    };
    const QString line = QStringLiteral("app=%1|window=%2|title=%3|text=%4|info=%5|thread=%6\n")
                             .arg(QCoreApplication::applicationName(), dialog->windowTitle(), text("lblTitle"),
                                  text("lblText"), text("lblInformativeText"),
                                  QThread::currentThread() == qApp->thread() ? QStringLiteral("gui")
                                                                            : QStringLiteral("other"));
    std::fputs(line.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Polls for the modal error dialog from outside the GUI thread and closes it
// through the GUI thread's event loop.
void startWatcher()
{
    QThread* watcher = QThread::create([] {
        for (;;) {
            QThread::msleep(20);
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                continue;
            QMetaObject::invokeMethod(app, [] {
                auto* dialog = qobject_cast<ErrorDialog*>(QApplication::activeModalWidget());
                static bool done = false;
                if (!dialog || done)
                    return;
                done = true;
                printDialog(dialog);
                dialog->reject();
            }, Qt::QueuedConnection);
        }
    });
    watcher->start();
}

} // namespace

int main(int argc, char* argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("gui");
    Logger::init();
    installDialogHooks();
    startWatcher();

    if (mode == "noapp") {
        qCritical().noquote() << "before the application %1 exists";
        return 3; // never reached
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("helper"));
    if (mode == "gui") {
        QTimer::singleShot(0, [] { qCritical("critical on the GUI thread"); });
    } else if (mode == "fatal") {
        QTimer::singleShot(0, [] { qFatal("fatal on the GUI thread"); });
    } else if (mode == "worker") {
        QThread* worker = QThread::create([] {
            qCritical("critical on a worker");
            std::fputs("worker returned\n", stdout); // must never be printed
            std::fflush(stdout);
        });
        QTimer::singleShot(0, worker, [worker] { worker->start(); });
    }
    app.exec();
    return 4; // never reached: the logger ends the process
}
