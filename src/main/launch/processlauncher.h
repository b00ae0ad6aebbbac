#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "launch/movantaexitcode.h"
#include "utils/result.h"

// Starts one product as a child process and reports its start and its end.
// The product shares those of the launcher's own standard channels that are
// usable, so that a page's host, which waits on the launcher's standard
// output, sees the product's first byte. With logging on, the product's
// standard error is copied into Logger::errFile and onto the launcher's own
// standard error.
class ProcessLauncher : public QObject
{
    Q_OBJECT

public:
    ProcessLauncher(QString workingDirectory, QString program, QStringList arguments,
                    QProcessEnvironment environment, QObject* parent = nullptr);

    // The program and arguments as the log and the error texts show them
    // (the caller leaves out the values that may be secret); the real ones
    // until this is called. The pipe token is cut in either case.
    void setShownCommand(QString program, QStringList arguments);

    // Starts the program; returns at once. Every start ends in exactly one
    // `finished`: 0 with the product's exit code, 61 when it crashed, or 62
    // when the program could not be run.
    void start();

signals:
    void started();
    void finished(MovantaExitCode qmExitCode, int appExitCode, QString devMessage, QString titleMessage,
                  UserMessage userMessage);

private slots:
    void procStarted();
    void procFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void procErrorOccurred(QProcess::ProcessError error);
    void readyReadStandardError();

private:
    // Emits `finished` unless this start has already reported its end.
    void report(MovantaExitCode qmExitCode, int appExitCode, const QString& devMessage);

    const QString workingDirectory;
    const QString program;
    const QStringList arguments;
    const QProcessEnvironment environment;
    QString shownProgram;
    QStringList shownArguments;

    // The process object of the last start (a child of this object) and
    // whether that start has reported its end.
    QPointer<QProcess> process;
    bool reported = false;
};
