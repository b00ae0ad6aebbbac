#pragma once

#include <functional>

#include "ui/abstractworker.h"

// A worker whose task is a function object, so that a page needs no worker
// class of its own. The job runs on the worker thread and must end by
// emitting finished.
//
// A cancel ends a job that calls the installation manager with
// InterruptedException at one of the manager's checkpoints. The worker then
// ends the task itself: finished carries an invalid QVariant, which the
// finished handlers take for "cancelled".
class LambdaWorker : public AbstractWorker
{
    Q_OBJECT

public:
    using Job = std::function<void(LambdaWorker*, QVariant)>;

    explicit LambdaWorker(Job job, QObject* parent = nullptr);

public slots:
    void start(QVariant data) override;

private:
    Job m_job;
};
