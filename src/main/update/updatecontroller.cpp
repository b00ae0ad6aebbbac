/*
 * Gives the GUI thread a front for UpdateControllerWorker. The constructor moves the worker onto a
 * thread of its own and wires queued connections both ways. The public slots become private
 * signals that reach the worker's slots, and the worker's signals come back through private slots
 * that re-emit them.
 */
#include "update/updatecontroller.h"

#include <QDeadlineTimer>
#include <QThread>

#include "update/updatecontrollerworker.h"

UpdateController::UpdateController(QObject* parent)
    : QObject(parent)
{
    thread = new QThread();
    worker = new UpdateControllerWorker();
    worker->moveToThread(thread);
    // Neither object has a parent: the worker is deleted with deleteLater once the thread ends,
    // and the destructor deletes the thread.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);

    // These types are registered before the first queued emit, so that their arguments can be
    // copied across threads.
    LaunchController::registerProductInfoMetaType();
    registerResultMetaTypes();
    qRegisterMetaType<MovantaExitCode>("MovantaExitCode");
    connect(this, &UpdateController::_invokeWorkerLaunch, worker, &UpdateControllerWorker::launch,
            Qt::QueuedConnection);
    connect(this, &UpdateController::_invokeWorkerConfirm, worker, &UpdateControllerWorker::confirm,
            Qt::QueuedConnection);
    connect(worker, &UpdateControllerWorker::confirmationRequired, this,
            &UpdateController::onWorkerConfirmationRequired, Qt::QueuedConnection);
    connect(worker, &UpdateControllerWorker::finished, this, &UpdateController::onWorkerFinished,
            Qt::QueuedConnection);
    connect(worker, &UpdateControllerWorker::progress, this, &UpdateController::onWorkerProgress,
            Qt::QueuedConnection);

    thread->start();
}

UpdateController::~UpdateController()
{
    thread->quit();
    // The wait has no limit. A worker busy downloading or installing keeps its thread out of the
    // event loop, so quit takes effect only after that slot returns.
    thread->wait(QDeadlineTimer(QDeadlineTimer::Forever));
    delete thread;
}

void UpdateController::launch()
{
    emit _invokeWorkerLaunch(QPrivateSignal());
}

void UpdateController::confirm(bool allow)
{
    emit _invokeWorkerConfirm(allow, QPrivateSignal());
}

void UpdateController::interrupt()
{
    thread->requestInterruption();
}

void UpdateController::onWorkerConfirmationRequired(LaunchController::ProductInfo productInfo)
{
    emit confirmationRequired(productInfo);
}

void UpdateController::onWorkerFinished(MovantaExitCode qmExitCode, QString devMessage, UserMessage userMessage)
{
    emit finished(qmExitCode, devMessage, userMessage);
}

void UpdateController::onWorkerProgress(bool overall, QString text, int pct)
{
    // The worker's whole-number percentage is widened for the public signal.
    emit progress(overall, text, static_cast<double>(pct));
}
