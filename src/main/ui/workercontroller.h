#pragma once

#include <QObject>
#include <QThread>
#include <QVariant>

#include <functional>

class AbstractWorker;
class LambdaWorker;
class ProgressDialog;
class QWidget;

// Runs one AbstractWorker on a thread of its own for a page of the settings
// window: hands it the task's data, relays its reports to the GUI thread and
// keeps the progress dialog in step (shown from the first progress report,
// hidden when the result arrives). The dialog's cancel requests the worker
// thread's interruption. The page deletes the controller once it has handled
// the result; that ends the thread and deletes the worker.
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

signals:
    void confirmationRequired(QVariant data);
    void started();
    void finished(QVariant data);
    void progress(bool overall, QString text, double progress);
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
    ProgressDialog* m_dialog;
};

// Runs one task of a settings page: the job on a worker thread of its own,
// started with data, under the page's progress dialog with the title. The
// page has one progress dialog, made for its first task and shown again for
// each later one. The handler gets the job's result on the GUI thread; the
// controller, its thread and the worker are released after it.
void runPageTask(QWidget* page, const QString& title, std::function<void(LambdaWorker*, QVariant)> job,
                 const QVariant& data, std::function<void(QVariant)> handler);
