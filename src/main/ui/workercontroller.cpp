#include "workercontroller.h"

#include "ui/abstractworker.h"
#include "ui/lambdaworker.h"
#include "ui/progressdialog.h"

WorkerController::WorkerController(AbstractWorker* worker, ProgressDialog* dialog, QObject* parent)
    : QObject(parent)
    , m_thread(new QThread())
    , m_dialog(dialog)
{
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);

    connect(this, &WorkerController::_invokeWorkerStart, worker, &AbstractWorker::start, Qt::QueuedConnection);
    connect(this, &WorkerController::_invokeWorkerConfirm, worker, &AbstractWorker::confirm, Qt::QueuedConnection);
    connect(worker, &AbstractWorker::confirmationRequired, this, &WorkerController::onWorkerConfirmationRequired,
            Qt::QueuedConnection);
    connect(worker, &AbstractWorker::started, this, &WorkerController::onWorkerStarted, Qt::QueuedConnection);
    connect(worker, &AbstractWorker::finished, this, &WorkerController::onWorkerFinished, Qt::QueuedConnection);
    connect(worker, &AbstractWorker::progress, this, &WorkerController::onWorkerProgress, Qt::QueuedConnection);

    if (m_dialog)
        connect(m_dialog, &QDialog::rejected, this, &WorkerController::interrupt);

    m_thread->start(QThread::InheritPriority);
}

WorkerController::~WorkerController()
{
    m_thread->quit();
    m_thread->wait();
    // The worker's deleteLater was posted to the thread as it finished; the
    // thread object itself is ours.
    delete m_thread;
}

void WorkerController::setFinishedHandler(std::function<void(QVariant)> handler)
{
    connect(this, &WorkerController::finished, this, std::move(handler));
}

void WorkerController::interrupt()
{
    m_thread->requestInterruption();
}

void WorkerController::start(QVariant data)
{
    emit _invokeWorkerStart(data);
}

void WorkerController::confirm(QVariant data)
{
    emit _invokeWorkerConfirm(data);
}

void WorkerController::onWorkerConfirmationRequired(QVariant data)
{
    emit confirmationRequired(data);
}

void WorkerController::onWorkerStarted()
{
    if (m_dialog)
        m_dialog->hide();
    emit started();
}

void WorkerController::onWorkerFinished(QVariant data)
{
    if (m_dialog)
        m_dialog->hide();
    emit finished(data);
}

void WorkerController::onWorkerProgress(bool overall, QString text, int pct)
{
    if (m_dialog) {
        m_dialog->show();
        m_dialog->setProgress(overall, text, pct);
    }
    emit progress(overall, text, double(pct));
}

void runPageTask(QWidget* page, const QString& title, std::function<void(LambdaWorker*, QVariant)> job,
                 const QVariant& data, std::function<void(QVariant)> handler)
{
    auto* dialog = page->findChild<ProgressDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog)
        dialog = new ProgressDialog(page);
    dialog->setTitle(title);

    auto* controller = new WorkerController(new LambdaWorker(std::move(job)), dialog);
    controller->start(data);
    controller->setFinishedHandler([controller, handler = std::move(handler)](QVariant result) {
        handler(result);
        controller->deleteLater();
    });
}
