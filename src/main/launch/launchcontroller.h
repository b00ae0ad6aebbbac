#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>

#include "data/rememberedchoice.h"
#include "launch/movantaexitcode.h"
#include "utils/result.h"

class QThread;
class LaunchControllerWorker;

// Carries a launch from the URIs to the running product on a worker thread
// and talks to the user interface through queued signals. The records below
// are the values those signals carry.
class LaunchController : public QObject
{
    Q_OBJECT

public:
    enum ConfirmationResponse {
        Run = 0,           // run the installed copies of the current chain
        RunOffline = 1,    // run the chain found without the network
        InstallAndRun = 2, // install what is missing, then run
        Cancel = 3,
    };
    Q_ENUM(ConfirmationResponse)

    // What a remembered choice does; the database keeps it.
    using AutoConfirmation = RememberedChoice::AutoConfirmation;
    static constexpr AutoConfirmation None = RememberedChoice::None;
    static constexpr AutoConfirmation Remember = RememberedChoice::Remember;
    static constexpr AutoConfirmation RememberOffline = RememberedChoice::RememberOffline;

    // One descriptor of a chain as shown to the user.
    class ProductInfo
    {
    public:
        ProductInfo() = default;
        ProductInfo(QString id, QString name, QString vendor, QVersionNumber version, QUrl url, bool registered,
                    QUrl changeLog, QString notes);
        ProductInfo(const ProductInfo&) = default;
        ProductInfo(ProductInfo&& other) noexcept;
        ProductInfo& operator=(const ProductInfo&) = default;
        ProductInfo& operator=(ProductInfo&& other) noexcept;

        QString getId() const { return id; }
        QString getName() const { return name; }
        QString getVendor() const { return vendor; }
        QVersionNumber getVersion() const { return version; }
        QUrl getUrl() const { return url; }
        bool isRegistered() const { return registered; }
        QUrl getChangeLog() const { return changeLog; }
        QString getNotes() const { return notes; }

        QString id;
        QString name;
        QString vendor;
        QVersionNumber version;
        QUrl url;
        bool registered = false;
        QUrl changeLog;
        QString notes;
    };

    // One launch candidate.
    class LaunchInfo
    {
    public:
        LaunchInfo() = default;
        LaunchInfo(const LaunchInfo&) = default;
        LaunchInfo(LaunchInfo&& other) noexcept;
        LaunchInfo& operator=(const LaunchInfo&) = default;
        LaunchInfo& operator=(LaunchInfo&& other) noexcept;

        int getIndex() const { return index; }
        QString getProductName() const { return productName; }
        const QUrl& getUrl() const { return url; }
        QString getProductId() const { return productId; }
        AutoConfirmation getAutoConfirmation() const { return autoConfirmation; }
        QList<ProductInfo> getProducts() const { return products; }
        bool isInstalledUpToDate() const { return installedUpToDate; }
        bool isOnlineAvailable() const { return onlineAvailable; }
        bool isOfflineAvailable() const { return offlineAvailable; }
        UserMessage getUserMessage() const { return message; }

        int index = -1; // -1: no candidate is meant
        QString productName;
        QUrl url;
        QString productId;
        AutoConfirmation autoConfirmation = None;
        QList<ProductInfo> products;
        bool installedUpToDate = false;
        bool onlineAvailable = false;
        bool offlineAvailable = false;
        UserMessage message;
    };

    // Starts the worker's thread.
    explicit LaunchController(QObject* parent = nullptr);
    // Ends the worker's thread and waits for it.
    ~LaunchController() override;

    // Registers the records and enumerations for queued connections.
    static void registerMetaTypes();
    // ProductInfo is registered when it is first needed.
    static void registerProductInfoMetaType();

public slots:
    // Offers the candidates of the URIs through confirmationRequired; `args`
    // (the launcher arguments after "--") go to the product's start.
    void launch(QStringList uris, QStringList args);
    // The user's answer to confirmationRequired.
    void confirm(LaunchController::LaunchInfo launchInfo, LaunchController::ConfirmationResponse response,
                 LaunchController::AutoConfirmation autoConfirmation);
    // Asks the worker to stop at its next cancellation point.
    void interrupt();

signals:
    void confirmationRequired(QList<LaunchController::LaunchInfo> launchInfos);
    void launched();
    void finished(MovantaExitCode qmExitCode, int appExitCode, QString devMessage, QString userTitle,
                  UserMessage userMessage);
    void progress(bool overall, QString text, double progress);
    // The choice that the user asked to be remembered could not be stored,
    // for the reason the message gives; the launch goes on.
    void choiceNotKept(UserMessage userMessage);

    // Queued to the worker.
    void _invokeWorkerLaunch(QStringList uris, QStringList args, QPrivateSignal);
    void _invokeWorkerConfirm(LaunchController::LaunchInfo launchInfo,
                              LaunchController::ConfirmationResponse response,
                              LaunchController::AutoConfirmation autoConfirmation, QPrivateSignal);

private slots:
    void onWorkerConfirmationRequired(QList<LaunchController::LaunchInfo> launchInfos);
    void onWorkerLaunched();
    void onWorkerFinished(MovantaExitCode qmExitCode, int appExitCode, QString devMessage, QString userTitle,
                          UserMessage userMessage);
    void onWorkerProgress(bool overall, QString text, int pct);

private:
    QThread* thread = nullptr;
    LaunchControllerWorker* worker = nullptr;
};

Q_DECLARE_METATYPE(LaunchController::ProductInfo)
Q_DECLARE_METATYPE(LaunchController::LaunchInfo)
