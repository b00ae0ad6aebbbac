/*
 * Adapts the progress callbacks of the installation manager and the download service into the
 * worker's single progress signal.
 */
#include "abstractworker.h"

AbstractWorker::AbstractWorker(QObject* parent)
    : QObject(parent)
{
    // Download reports drive only the sub-line's bar: the id, text and state are dropped, and the
    // percentage is truncated, so 99.7 becomes 99.
    m_downloadProgress = [this](QUuid, QString, DownloadManager::State, double percent) {
        emit progress(false, QString(), int(percent));
    };
    m_progress = [this](bool overall, QString text, int pct) { emit progress(overall, text, pct); };
}

StepProgressCallback& AbstractWorker::progressCallback()
{
    return m_progress;
}

DownloadManager::ProgressCallback& AbstractWorker::downloadProgressCallback()
{
    return m_downloadProgress;
}

void AbstractWorker::confirm(QVariant data)
{
    Q_UNUSED(data);
}
