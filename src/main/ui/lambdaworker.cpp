#include "lambdaworker.h"

#include "utils/result.h"

LambdaWorker::LambdaWorker(Job job, QObject* parent)
    : AbstractWorker(parent)
    , m_job(std::move(job))
{
}

void LambdaWorker::start(QVariant data)
{
    try {
        m_job(this, data);
    } catch (const InterruptedException&) {
        // Left to the event loop, the exception would end the thread (or the
        // process) and the page would wait for the result forever.
        emit finished(QVariant());
    }
}
