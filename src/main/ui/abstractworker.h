#pragma once

#include <QObject>
#include <QVariant>

#include "network/downloadmanager.h"
#include "store/installationmanager.h"

// A task object of the settings window that runs on a worker thread of its
// own (see WorkerController). Its reports are queued signals whose data
// travels in QVariant values, so one controller serves every task. Every task
// ends by emitting finished exactly once.
class AbstractWorker : public QObject
{
    Q_OBJECT

public:
    explicit AbstractWorker(QObject* parent = nullptr);

    // Emit progress from whichever thread the installation manager or the
    // download service calls them on.
    StepProgressCallback& progressCallback();
    DownloadManager::ProgressCallback& downloadProgressCallback();

signals:
    void confirmationRequired(QVariant data);
    void started();
    void finished(QVariant data);
    // overall: the main line and bar, else the sub-line and current bar;
    // pct -1 is a busy bar.
    void progress(bool overall, QString text, int pct);

public slots:
    virtual void start(QVariant data) = 0;
    // The answer to confirmationRequired; ignored unless a task needs one.
    virtual void confirm(QVariant data);

private:
    DownloadManager::ProgressCallback m_downloadProgress;
    StepProgressCallback m_progress;
};
