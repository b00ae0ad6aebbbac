#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "store/installationmanager.h"
#include "launch/launchcontroller.h"
#include "launch/movantaexitcode.h"
#include "utils/result.h"

class OzloLauncher;
class ProcessLauncher;

// The launch controller's half on its worker thread: turns the URIs into
// product launchers, offers their candidates, installs and starts the chosen
// one. It blocks its thread while it downloads, waits for locks and
// installs; it is reached only through queued signals.
class LaunchControllerWorker : public QObject
{
    Q_OBJECT

public:
    explicit LaunchControllerWorker(QObject* parent = nullptr);
    ~LaunchControllerWorker() override;

public slots:
    void launch(QStringList urls, QStringList args);
    void confirm(LaunchController::LaunchInfo launchInfo, LaunchController::ConfirmationResponse response,
                 LaunchController::AutoConfirmation autoConfirmation);

signals:
    void confirmationRequired(QList<LaunchController::LaunchInfo> launchInfos);
    void launched();
    void finished(MovantaExitCode qmExitCode, int appExitCode, QString devMessage, QString titleMessage,
                  UserMessage userMessage);
    void progress(bool overall, QString text, int pct);
    // The choice that the user asked to be remembered could not be stored;
    // the launch goes on.
    void choiceNotKept(UserMessage userMessage);

private:
    // The body of confirm; InterruptedException passes through.
    void answer(const LaunchController::LaunchInfo& launchInfo, LaunchController::ConfirmationResponse response,
                LaunchController::AutoConfirmation autoConfirmation);
    void saveAnswer(const QSharedPointer<OzloLauncher>& launcher, LaunchController::AutoConfirmation autoConfirmation);
    void start(const QSharedPointer<OzloLauncher>& launcher, bool offline, bool cleanUp);
    // Drops the candidates and the descriptors the repository and the store
    // hold for them, with their use locks.
    void dropCandidates();

    QStringList args;
    QList<QSharedPointer<OzloLauncher>> launchers;
    StepProgressCallback stepProgress;
    QSharedPointer<ProcessLauncher> processLauncher;
    QSharedPointer<OzloLauncher> currentLauncher;
    QStringList contexts;
};
