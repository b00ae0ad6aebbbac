#pragma once

#include <QObject>
#include <QString>

#include "launch/launchcontroller.h"
#include "launch/movantaexitcode.h"
#include "utils/result.h"

class QThread;
class UpdateControllerWorker;

// One check for a newer launcher version, from the GUI thread: the work runs
// on a thread of its own and answers through queued signals. `launch` once,
// then `confirm` once after `confirmationRequired`; `finished` ends the run.
class UpdateController : public QObject
{
    Q_OBJECT

public:
    // Starts the worker's thread.
    explicit UpdateController(QObject* parent = nullptr);
    // Ends the worker's thread and waits for it.
    ~UpdateController() override;

public slots:
    void launch();
    // The user's answer to confirmationRequired.
    void confirm(bool allow);
    // Asks the installation to stop at its next cancellation point.
    void interrupt();

signals:
    void confirmationRequired(LaunchController::ProductInfo productInfo);
    void finished(MovantaExitCode qmExitCode, QString devMessage, UserMessage userMessage);
    void progress(bool overall, QString text, double progress);

    // Queued to the worker.
    void _invokeWorkerLaunch(QPrivateSignal);
    void _invokeWorkerConfirm(bool allow, QPrivateSignal);

private slots:
    void onWorkerConfirmationRequired(LaunchController::ProductInfo productInfo);
    void onWorkerFinished(MovantaExitCode qmExitCode, QString devMessage, UserMessage userMessage);
    void onWorkerProgress(bool overall, QString text, int pct);

private:
    QThread* thread = nullptr;
    UpdateControllerWorker* worker = nullptr;
};
