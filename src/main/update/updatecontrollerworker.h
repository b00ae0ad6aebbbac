#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "store/installationmanager.h"
#include "launch/launchcontroller.h"
#include "launch/movantaexitcode.h"
#include "descriptor/ozlofile.h"
#include "utils/result.h"

// The self-update's half on its worker thread: fetches the launcher's own
// descriptor from the update repositories, offers a newer version and
// installs it through the installer program that its package contains. It
// blocks its thread while it downloads and installs; it is reached only
// through queued signals. Every run ends with exactly one `finished`.
class UpdateControllerWorker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateControllerWorker(QObject* parent = nullptr);

    // The update repositories' descriptor URLs, in order: the user data
    // directory's repository.xml, else the built-in list. A reading error
    // ends the list with the URLs read so far.
    static QStringList loadRepositoryUrls();
    // Whether the descriptor's signer is the maker itself (common name and
    // country of the signer certificate).
    static bool checkPublisher(const QSharedPointer<OzloFile>& descriptor);
    // The installer program in an unpacked launcher package; empty when it
    // has none (always on Windows).
    static QString findInstaller(const QString& packageDir);
    // The installation's callback for the launcher's own package: runs the
    // package's installer headless and waits for it.
    static Result<void> runInstaller(QString packageDir, StepProgressCallback progress);

public slots:
    void launch();
    void confirm(bool allow);

signals:
    void confirmationRequired(LaunchController::ProductInfo productInfo);
    void finished(MovantaExitCode qmExitCode, QString devMessage, UserMessage userMessage);
    void progress(bool overall, QString text, int pct);

private:
    Result<void> install();
    void finishWithError(const UserMessage& userMessage, const ResultBase& error);

    StepProgressCallback stepProgress;
    // The last descriptor fetch; its value is the newer version to install.
    Result<QSharedPointer<OzloFile>> descriptorResult;
    // Whether confirmationRequired offered the descriptor and no answer has
    // come yet.
    bool offered = false;
};
