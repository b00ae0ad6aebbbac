/*
 * Runs a launch on the controller's worker thread in two calls that must come in order. launch
 * turns each URI into an OzloLauncher, prepares them, and emits the available candidates together
 * with any remembered choice. confirm then acts on the user's answer for one candidate. The two
 * calls share the launchers list, the product-id contexts and the launcher arguments. Every answer
 * drops the launchers and resets the descriptor and installation caches before acting. Each path
 * either emits finished itself or hands over to a ProcessLauncher whose started and finished
 * signals are re-emitted as launched and finished.
 */
#include "launch/launchcontrollerworker.h"

#include <QDebug>

#include "data/database.h"
#include "launch/ozlolauncher.h"
#include "store/installationmanager.h"
#include "descriptor/ozlomanager.h"
#include "launch/processlauncher.h"
#include "utils/urlutils.h"
#include "utils/utils.h"

namespace {

// Null entries are skipped, so the list can be shorter than the chain. The order is kept.
QList<LaunchController::ProductInfo> productInfos(const QList<QSharedPointer<OzloFile>>& chain)
{
    QList<LaunchController::ProductInfo> products;
    for (const QSharedPointer<OzloFile>& file : chain) {
        if (!file)
            continue;
        products.append(LaunchController::ProductInfo(file->getId(), file->getName(), file->getVendor(),
                                                      file->getVersion(), file->getUrl(), file->isRegistered(),
                                                      file->getChangeLog(), file->getNotes()));
    }
    return products;
}

} // namespace

LaunchControllerWorker::LaunchControllerWorker(QObject* parent)
    : QObject(parent)
{
    // Called on the worker thread and, while archives download, on the
    // network thread: the signal is queued to the controller either way.
    stepProgress = [this](bool overall, QString text, int pct) { emit progress(overall, text, pct); };
}

LaunchControllerWorker::~LaunchControllerWorker() = default;

void LaunchControllerWorker::launch(QStringList urls, QStringList args)
{
    // Kept until start, which hands the arguments to the product's process after the user
    // confirms.
    this->args = args;
    qInfo().noquote() << QStringLiteral("Launch of [%1] with arguments [%2]")
                             .arg(maskSecretArguments(urls).join(QStringLiteral(", ")),
                                  maskSecretArguments(args).join(QStringLiteral(", ")));

    // An installation killed while it swapped copies may have left a
    // version missing with a complete copy beside it: put back before
    // anything is decided from what the store holds.
    InstallationManager::instance()->restoreInterruptedInstallations();

    for (const QString& text : std::as_const(urls)) {
        bool unreadable = false;
        const QUrl url = urlFromUserInput(text, &unreadable);
        // The first address that cannot be parsed ends this launch with finished, and no
        // candidates are emitted for any URI.
        if (!url.isValid()) {
            // The user is shown the address without its password, too.
            const QString shown = maskUriPassword(text);
            const UserMessage message = unreadable
                ? UserMessage(tr("Adresu \"%1\" nie je možné prečítať tak, ako je napísaná.").arg(shown),
                              tr("Skontrolujte adresu. Znaky \"/\", \"?\" a \"#\" v mene používateľa alebo v hesle "
                                 "a znak \":\" v mene používateľa zapíšte ako %2F, %3F, %23 a %3A."))
                : UserMessage(tr("Adresa \"%1\" nie je platná adresa aplikácie.").arg(shown), QString());
            emit finished(UnknownError, 0, QStringLiteral("Invalid URL: \"%1\"").arg(shown),
                          tr("Nepodarilo sa spustiť aplikáciu."), message);
            return;
        }
        // A launcher's position in this list is the index that its LaunchInfo carries back through
        // confirm.
        launchers.append(QSharedPointer<OzloLauncher>::create(url, stepProgress, nullptr));
    }

    QList<LaunchController::LaunchInfo> candidates;
    for (int i = 0; i < launchers.size(); ++i) {
        const QSharedPointer<OzloLauncher>& launcher = launchers.at(i);
        launcher->prepare();
        // Skipped launchers keep their positions, so candidate indexes can have gaps. For example,
        // if the middle one of three URIs is unavailable, the candidates carry indexes 0 and 2.
        if (launcher->isUnavailable())
            continue;

        LaunchController::LaunchInfo info;
        info.index = i;
        info.productName = launcher->getProductName();
        info.url = launcher->getUrl();
        info.productId = launcher->getProductId();
        info.autoConfirmation = LaunchController::None;
        info.installedUpToDate = launcher->isInstalledUpToDate();
        info.onlineAvailable = launcher->hasOnlineOzloFiles();
        info.offlineAvailable = launcher->hasOfflineOzloFiles();
        info.message = launcher->getUserMessage();
        // The products shown come from the online chain when there is one, otherwise from the
        // offline chain.
        info.products = productInfos(launcher->hasOnlineOzloFiles() ? launcher->getOnlineOzloFiles()
                                                                    : launcher->getOfflineOzloFiles());
        candidates.append(info);
    }

    // contexts lists the product ids of all candidates in candidate order and is kept for
    // saveAnswer. Candidates without an id are left out. If two candidates share an id, the id
    // appears twice, and QHash keeps the later candidate's publisher.
    contexts.clear();
    QHash<QString, QString> publishers;
    for (const LaunchController::LaunchInfo& candidate : std::as_const(candidates)) {
        if (!candidate.productId.isEmpty()) {
            contexts.append(candidate.productId);
            publishers.insert(candidate.productId, launchers.at(candidate.index)->getPublisher());
        }
    }

    // At most one product id receives the remembered choice. The value None means nothing was
    // remembered.
    const auto [rememberedId, remembered] = Database::connection()->loadConfirmation(contexts, publishers);
    if (remembered != LaunchController::None) {
        for (LaunchController::LaunchInfo& candidate : candidates) {
            if (candidate.productId == rememberedId)
                candidate.autoConfirmation = remembered;
        }
    }

    emit confirmationRequired(candidates);
}

void LaunchControllerWorker::confirm(LaunchController::LaunchInfo launchInfo,
                                     LaunchController::ConfirmationResponse response,
                                     LaunchController::AutoConfirmation autoConfirmation)
{
    // An interruption anywhere in answer ends the launch as Cancelled, with no messages.
    try {
        answer(launchInfo, response, autoConfirmation);
    } catch (const InterruptedException&) {
        qInfo().noquote() << QStringLiteral("The launch was interrupted");
        emit finished(Cancelled, 0, QString(), QString(), UserMessage());
    }
}

void LaunchControllerWorker::answer(const LaunchController::LaunchInfo& launchInfo,
                                    LaunchController::ConfirmationResponse response,
                                    LaunchController::AutoConfirmation autoConfirmation)
{
    const int index = launchInfo.getIndex();
    // An index outside the list, such as the default -1, is treated as a cancel. The candidates
    // are still dropped.
    if (index < 0 || index >= launchers.size()) {
        dropCandidates();
        emit finished(Cancelled, 0, QString(), QString(), UserMessage());
        return;
    }
    // Copied into a local shared pointer before dropCandidates clears the list, so the chosen
    // launcher stays alive.
    const QSharedPointer<OzloLauncher> launcher = launchers.at(index);
    dropCandidates();

    switch (response) {
    case LaunchController::Cancel:
        emit finished(Cancelled, 0, QString(), QString(), UserMessage());
        return;
    case LaunchController::Run:
        // The answer is saved before starting. A failed save only emits choiceNotKept and does not
        // stop the launch.
        saveAnswer(launcher, autoConfirmation);
        start(launcher, false, true);
        return;
    case LaunchController::RunOffline:
        saveAnswer(launcher, autoConfirmation);
        start(launcher, true, true);
        return;
    case LaunchController::InstallAndRun: {
        // The answer is saved only after a successful installation. If installation fails, nothing
        // is remembered, so the user is asked again next time.
        const Result<void> installed = launcher->install();
        if (installed.isError()) {
            emit finished(UnknownError, 0, installed.trace(), tr("Inštalácia aplikácie zlyhala."),
                          installed.effectiveUserMessage());
            return;
        }
        saveAnswer(launcher, autoConfirmation);
        // The installation has cleaned the store already, or left it
        // marked while another process cleans it.
        start(launcher, false, false);
        return;
    }
    }
    // Every launch ends with one `finished`, also for an answer that names
    // no known way of running.
    emit finished(UnknownError, 0, QStringLiteral("Unknown confirmation response: %1").arg(int(response)),
                  tr("Nepodarilo sa spustiť aplikáciu."), UserMessage());
}

void LaunchControllerWorker::saveAnswer(const QSharedPointer<OzloLauncher>& launcher,
                                        LaunchController::AutoConfirmation autoConfirmation)
{
    const QString productId = launcher->getProductId();
    // A candidate without a product id cannot be remembered. This matches launch, which left such
    // candidates out of contexts.
    if (productId.isEmpty())
        return;
    const Result<void> saved =
        Database::connection()->saveConfirmation(contexts, productId, autoConfirmation, launcher->getPublisher());
    // Told only to a user who asked for the choice to be remembered: one
    // who did not is asked again next time either way.
    if (saved.isError() && autoConfirmation != LaunchController::None)
        emit choiceNotKept(saved.effectiveUserMessage());
}

void LaunchControllerWorker::start(const QSharedPointer<OzloLauncher>& launcher, bool offline, bool cleanUp)
{
    if (cleanUp)
        InstallationManager::instance()->cleanIfDirty(stepProgress);

    const Result<QSharedPointer<ProcessLauncher>> made = launcher->createProcessLauncher(offline, args);
    if (made.isError()) {
        emit finished(UnknownError, 0, made.trace(), tr("Nepodarilo sa spustiť aplikáciu."),
                      made.effectiveUserMessage());
        return;
    }

    // Held in members so that both objects outlive this call while the process runs. The two
    // connects re-emit the process launcher's signals as the worker's own.
    processLauncher = made.value();
    currentLauncher = launcher;
    connect(processLauncher.data(), &ProcessLauncher::started, this, &LaunchControllerWorker::launched);
    connect(processLauncher.data(), &ProcessLauncher::finished, this, &LaunchControllerWorker::finished);
    processLauncher->start();
}

void LaunchControllerWorker::dropCandidates()
{
    launchers.clear();
    // The caches are reset after every answer, Cancel and invalid indexes included.
    OzloManager::instance()->resetCache();
    InstallationManager::instance()->resetCache();
}
