#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariant>

#include <functional>

class AbstractWorker;
class LambdaWorker;
class ProgressDialog;
class QWidget;

// Runs one AbstractWorker on a thread of its own for a page of the settings
// window: hands it the task's data, relays its reports to the GUI thread and
// keeps the progress dialog in step (shown as the task starts, hidden when
// the result arrives). The dialog's cancel requests the worker thread's
// interruption. The page deletes the controller once it has handled the
// result; that ends the thread and deletes the worker. A controller deleted
// while its task runs interrupts the task and waits for its end.
class WorkerController : public QObject
{
    Q_OBJECT

public:
    // The worker must have no parent; the controller does not own the dialog.
    WorkerController(AbstractWorker* worker, ProgressDialog* dialog, QObject* parent = nullptr);
    ~WorkerController() override;

    // Runs the handler on the GUI thread with the task's result, for as long
    // as the controller exists.
    void setFinishedHandler(std::function<void(QVariant)> handler);
    // Requests the interruption of the worker thread.
    void interrupt();
    // Cancels the task as the user's cancel in its dialog does.
    void cancel();
    // Cancels the task for a window that closes: its outcome is not shown
    // (see runPageTask).
    void dismiss();
    bool isDismissed() const;
    // From start() until the finished handler has returned.
    bool isRunning() const;
    // The controllers among the owner's children whose tasks run.
    static QList<WorkerController*> running(const QObject* owner);

signals:
    void confirmationRequired(QVariant data);
    void started();
    void finished(QVariant data);
    void progress(bool overall, QString text, double progress);
    // After finished and its handler: the task is over.
    void ended();
    void _invokeWorkerStart(QVariant data);
    void _invokeWorkerConfirm(QVariant data);

public slots:
    void start(QVariant data);
    void confirm(QVariant data);

private slots:
    void onWorkerConfirmationRequired(QVariant data);
    void onWorkerStarted();
    void onWorkerFinished(QVariant data);
    void onWorkerProgress(bool overall, QString text, int pct);

private:
    QThread* m_thread;
    QPointer<ProgressDialog> m_dialog;
    bool m_running = false;
    bool m_dismissed = false;
};

// Runs one task of a settings page: the job on a worker thread of its own,
// started with data, under a progress dialog of its own with the title,
// shown at once. The page's window runs one task at a time: while it runs,
// the window's controls are disabled (the dialog stays usable), and another
// task is refused (false). The controller is a child of the window (see
// WorkerController::running). The handler gets the job's result on the GUI
// thread once the controls are enabled again, with the focus back on the
// control that had it when the task started; an invalid result is a task
// that was cancelled, which the user is told before the handler runs. A
// task dismissed for its closing window shows nothing: its handler does not
// run. The controller, its thread, the worker and the dialog are released
// after it.
bool runPageTask(QWidget* page, const QString& title, std::function<void(LambdaWorker*, QVariant)> job,
                 const QVariant& data, std::function<void(QVariant)> handler);
