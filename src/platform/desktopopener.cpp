/*
 * Runs the desktop opener, the one chosen with setDesktopOpener or xdg-open, as a child process
 * with the address as its only argument, and reports through `done` when it ends or cannot start.
 * The QProcess has no parent; finish reports once and lets the process delete itself later.
 */
#include "platform/desktopopener.h"

#include <QDebug>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

QString& chosenOpener()
{
    static QString program;
    return program;
}

} // namespace

void setDesktopOpener(const QString& program)
{
    chosenOpener() = program;
}

QString desktopOpener()
{
    return chosenOpener().isEmpty() ? QStringLiteral("xdg-open") : chosenOpener();
}

void openWithDesktop(const QUrl& url, QObject* context, std::function<void(bool opened)> done)
{
    const QString argument = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    // A bare name is looked up in PATH; when nothing is found, `done(false)` runs at once.
    const QString program = QStandardPaths::findExecutable(desktopOpener());
    if (program.isEmpty()) {
        qWarning().noquote() << QStringLiteral("No desktop opener %1 to open %2").arg(desktopOpener(), argument);
        done(false);
        return;
    }

    // No parent: a window that closes must not end the opener, nor the
    // program that the opener may be waiting for.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments({argument});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Its output goes to this process's channels; its input is empty, so it cannot wait on ours.
    process->setStandardInputFile(QProcess::nullDevice());

    const QPointer<QObject> guard(context);
    auto finish = [process, guard, done, program, argument](bool opened, const QString& why) {
        if (!opened)
            qWarning().noquote() << QStringLiteral("%1 did not open %2: %3").arg(program, argument, why);
        // Disconnected first so that a later signal cannot report twice.
        process->disconnect();
        // Null once `context` is destroyed: then `done` is skipped, but the process is still
        // freed.
        if (guard)
            done(opened);
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process, [finish](int exitCode, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit)
            finish(false, QStringLiteral("it crashed"));
        else
            finish(exitCode == 0, QStringLiteral("exit code %1").arg(exitCode));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish, process](QProcess::ProcessError error) {
        // Only a failed start is handled here; a crash also ends in finished.
        if (error == QProcess::FailedToStart)
            finish(false, process->errorString());
    });
    process->start();
}

} // namespace platform
