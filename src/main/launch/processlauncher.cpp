/*
 * Starts one product as a child QProcess and turns its signals into a single `finished` report per
 * start. start creates a fresh QProcess as a child of this object and decides which of the
 * launcher's standard channels the product shares. It connects the process's started, finished and
 * errorOccurred signals to the private slots and logs the shown command with secret arguments
 * masked. procFinished and procErrorOccurred both lead into report, whose reported flag is cleared
 * at each start so that a start emits only once. When Logger::errFile is set and opens,
 * readyReadStandardError copies the product's error stream into it and onto the launcher's stderr.
 */
#include "launch/processlauncher.h"

#include <QFile>
#include <QMetaEnum>

#include <cstdio>

#include "utils/logger.h"
#include "platform/files.h"
#include "platform/stdchannels.h"
#include "utils/utils.h"

namespace {

// True for the two modes in which the child writes straight to the launcher's standard output, so
// start knows that this output needs no null-device sink.
bool forwardsOutput(QProcess::ProcessChannelMode mode)
{
    return mode == QProcess::ForwardedChannels || mode == QProcess::ForwardedOutputChannel;
}

// The error-side counterpart of forwardsOutput: true when the child's standard error goes straight
// to the launcher's.
bool forwardsError(QProcess::ProcessChannelMode mode)
{
    return mode == QProcess::ForwardedChannels || mode == QProcess::ForwardedErrorChannel;
}

// The product shares each of the launcher's output channels that is usable.
QProcess::ProcessChannelMode channelMode(const platform::StandardChannels& own)
{
    // Examples: output and error both usable gives ForwardedChannels, only error gives
    // ForwardedErrorChannel, and neither gives SeparateChannels, whose channels start then sends
    // to the null device.
    if (own.output)
        return own.error ? QProcess::ForwardedChannels : QProcess::ForwardedOutputChannel;
    return own.error ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels;
}

} // namespace

// The shown command starts as the real one; shownProgram and shownArguments read this->program and
// this->arguments, which are already filled because those members are declared, and so
// initialized, before them.
ProcessLauncher::ProcessLauncher(QString workingDirectory, QString program, QStringList arguments,
                                 QProcessEnvironment environment, QObject* parent)
    : QObject(parent)
    , workingDirectory(std::move(workingDirectory))
    , program(std::move(program))
    , arguments(std::move(arguments))
    , environment(std::move(environment))
    , shownProgram(this->program)
    , shownArguments(this->arguments)
{
}

void ProcessLauncher::setShownCommand(QString program, QStringList arguments)
{
    shownProgram = std::move(program);
    shownArguments = std::move(arguments);
}

void ProcessLauncher::start()
{
    // Each start gets a new process object and clears reported. The process pointer now names only
    // this object, so the slots ignore signals from the process of an earlier start.
    process = new QProcess(this);
    reported = false;
    process->setWorkingDirectory(workingDirectory);
    process->setProcessEnvironment(environment);

    const platform::StandardChannels own = platform::standardChannels();
    // Standard input is forwarded only when the launcher's own input is usable; otherwise the
    // process object manages it.
    process->setInputChannelMode(own.input ? QProcess::ForwardedInputChannel : QProcess::ManagedInputChannel);

    QProcess::ProcessChannelMode mode = channelMode(own);
    bool errorRead = false;
    if (Logger::errFile) {
        // The product's error is read to be copied; its output stays shared
        // only when the launcher's error channel was usable as well.
        mode = mode == QProcess::ForwardedChannels ? QProcess::ForwardedOutputChannel : QProcess::SeparateChannels;
        process->setReadChannel(QProcess::StandardError);
        // If the file cannot be opened, the error channel is not read. Because the mode chosen
        // above never forwards error, it is then sent to the null device. Example: both channels
        // usable with logging on turns ForwardedChannels into ForwardedOutputChannel, and error is
        // read and copied.
        if (platform::openPrivateFile(*Logger::errFile, QIODevice::WriteOnly | QIODevice::Append)) {
            connect(process, &QProcess::readyReadStandardError, this, &ProcessLauncher::readyReadStandardError);
            errorRead = true;
        } else {
            qWarning().noquote() << QStringLiteral("Cannot open \"%1\": %2")
                                        .arg(Logger::errFile->fileName(), Logger::errFile->errorString());
        }
    }
    process->setProcessChannelMode(mode);
    // A channel that is neither shared nor read would pile up in the process
    // object for as long as the product runs.
    if (!forwardsOutput(mode))
        process->setStandardOutputFile(QProcess::nullDevice());
    if (!forwardsError(mode) && !errorRead)
        process->setStandardErrorFile(QProcess::nullDevice());

    connect(process, &QProcess::finished, this, &ProcessLauncher::procFinished);
    connect(process, &QProcess::started, this, &ProcessLauncher::procStarted);
    connect(process, &QProcess::errorOccurred, this, &ProcessLauncher::procErrorOccurred);

    qInfo().noquote() << QStringLiteral("Starting \"%1\" with arguments [%2] in \"%3\"")
                             .arg(shownProgram, maskSecretArguments(shownArguments).join(QStringLiteral(", ")),
                                  workingDirectory);
    // Returns at once; the outcome arrives later through the started, finished and errorOccurred
    // connections made just above.
    process->start(program, arguments, QIODevice::ReadWrite);
}

void ProcessLauncher::procStarted()
{
    emit started();
}

void ProcessLauncher::procFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A finished signal from an earlier start's process object is ignored so that it cannot end
    // the current start's report.
    if (sender() != process)
        return;
    // A normal exit reports Success with the product's own exit code; a crash reports
    // ApplicationCrashed with 0, since QProcess gives an exit code only for a normal exit.
    if (exitStatus == QProcess::NormalExit)
        report(Success, exitCode, QStringLiteral("The process terminated successfully"));
    else
        report(ApplicationCrashed, 0, QStringLiteral("The process terminated unexpectedly"));
}

void ProcessLauncher::procErrorOccurred(QProcess::ProcessError error)
{
    auto* proc = qobject_cast<QProcess*>(sender());
    if (error != QProcess::FailedToStart) {
        // The product runs or has run: its end comes through procFinished
        // (for a crash right after this signal).
        const char* name = QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
        qWarning().noquote() << QStringLiteral("Process error %1: %2")
                                    .arg(QString::fromLatin1(name), proc ? proc->errorString() : QString());
        return;
    }
    // A failed start of an earlier process object is ignored; with no sender at all, the report
    // still goes out, with an empty developer message.
    if (proc && proc != process)
        return;

    QString devMessage;
    if (proc) {
        // The developer message joins Qt's error text, the shown program and the masked shown
        // arguments with single spaces.
        devMessage = proc->errorString() + QLatin1Char(' ') + shownProgram + QLatin1Char(' ')
            + maskSecretArguments(shownArguments).join(QLatin1Char(' '));
    }
    report(UnknownError, 0, devMessage);
}

void ProcessLauncher::readyReadStandardError()
{
    auto* proc = qobject_cast<QProcess*>(sender());
    // Nothing is read when the signal does not come from a QProcess or Logger::errFile is null.
    if (!proc || !Logger::errFile)
        return;
    const QByteArray bytes = proc->readAllStandardError();
    // Each chunk is flushed at once, both to the file and to stderr, so the copies keep pace with
    // the product while it runs.
    Logger::errFile->write(bytes);
    Logger::errFile->flush();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void ProcessLauncher::report(MovantaExitCode qmExitCode, int appExitCode, const QString& devMessage)
{
    // Only the first report of a start emits; the title and user message are always left empty
    // here.
    if (reported)
        return;
    reported = true;
    emit finished(qmExitCode, appExitCode, devMessage, QString(), UserMessage());
}
