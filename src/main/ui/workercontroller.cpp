#include "workercontroller.h"

#include <QDebug>
#include <QWidget>

#include "ui/abstractworker.h"
#include "ui/lambdaworker.h"
#include "ui/progressdialog.h"
#include "utils/result.h"
#include "utils/utils.h"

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
    // A task still running is cut short at its next checkpoint; the thread
    // is only left once the job has ended.
    m_thread->requestInterruption();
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

void WorkerController::cancel()
{
    if (m_dialog)
        m_dialog->reject();
    else
        interrupt();
}

void WorkerController::dismiss()
{
    m_dismissed = true;
    cancel();
}

bool WorkerController::isDismissed() const
{
    return m_dismissed;
}

bool WorkerController::isRunning() const
{
    return m_running;
}

QList<WorkerController*> WorkerController::running(const QObject* owner)
{
    QList<WorkerController*> tasks;
    const auto controllers = owner->findChildren<WorkerController*>(QString(), Qt::FindDirectChildrenOnly);
    for (WorkerController* controller : controllers) {
        if (controller->isRunning())
            tasks.append(controller);
    }
    return tasks;
}

void WorkerController::start(QVariant data)
{
    m_running = true;
    // Shown before the job's first report: the job may first wait for a
    // while (a busy lock database) without reporting anything.
    if (m_dialog)
        m_dialog->show();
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
    m_running = false;
    emit ended();
}

void WorkerController::onWorkerProgress(bool overall, QString text, int pct)
{
    if (m_dialog) {
        m_dialog->show();
        m_dialog->setProgress(overall, text, pct);
    }
    emit progress(overall, text, double(pct));
}

bool runPageTask(QWidget* page, const QString& title, std::function<void(LambdaWorker*, QVariant)> job,
                 const QVariant& data, std::function<void(QVariant)> handler)
{
    QWidget* window = page->window();
    if (!WorkerController::running(window).isEmpty()) {
        qWarning().noquote() << QStringLiteral("Task \"%1\" not started: another task of the window runs").arg(title);
        return false;
    }

    // The task's own dialog: its cancel and its end belong to this task
    // alone. A window of its own, it stays usable while the window's
    // controls are disabled.
    auto* dialog = new ProgressDialog(window);
    dialog->setTitle(title);
    dialog->setProgress(true, QStringLiteral(""), -1);
    dialog->setProgress(false, QStringLiteral(""), -1);

    // Disabling the controls takes the focus off the one that has it (the
    // button that started the task, mostly): it goes back there after the
    // task, so that the keyboard carries on from where the user was.
    const QPointer<QWidget> focused = window->focusWidget();
    QList<QPointer<QWidget>> disabled;
    const auto children = window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (!child->isWindow() && child->isEnabled()) {
            child->setEnabled(false);
            disabled.append(child);
        }
    }

    auto* controller = new WorkerController(new LambdaWorker(std::move(job)), dialog, window);
    controller->setFinishedHandler([controller, dialog, disabled, focused, title, window,
                                    handler = std::move(handler)](QVariant result) {
        for (const QPointer<QWidget>& child : disabled) {
            if (child)
                child->setEnabled(true);
        }
        // Before the outcome's dialog opens: the window gives the focus back
        // to its focus widget once that dialog has closed.
        if (focused && focused->window() == window && focused->isVisibleTo(window) && focused->isEnabled())
            focused->setFocus(Qt::OtherFocusReason);
        if (!controller->isDismissed()) {
            // Whatever the task had done by then, it did not finish.
            if (!result.isValid()) {
                qInfo().noquote() << QStringLiteral("Task \"%1\" was cancelled").arg(title);
                showInfoDialog(title, UserMessage(WorkerController::tr("Operácia bola zrušená."), QString()),
                               UserMessage(), QString(), window);
            }
            handler(result);
        }
        controller->deleteLater();
        dialog->deleteLater();
    });
    controller->start(data);
    return true;
}
