#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include "store/installationmanager.h"
#include "descriptor/ozlofile.h"
#include "launch/processlauncher.h"
#include "utils/result.h"

// One launch URL: resolves it into three descriptor chains (the product's own
// descriptor followed by its dependencies, depth first), installs what the
// online chain lacks and builds the product's process with its command line
// and environment.
//  - online: the current descriptors, pre-registered products standing in
//    where the repository has nothing usable for this platform;
//  - installed: for each online entry, the installed copy of that id and
//    version that its publisher owns (or a pre-registered product of that
//    id), else null;
//  - offline: what is found without the network (installed and
//    pre-registered products).
// The chains' installed and offline descriptors hold use locks on their
// directories while this object lives. Runs on the launch worker's thread.
class OzloLauncher : public QObject
{
    Q_OBJECT

public:
    OzloLauncher(const QUrl& url, StepProgressCallback progress, QObject* parent = nullptr);

    // Resolves the chains. Never fails: problems end up in the user
    // message, the unavailable flag and emptied chains, and in the log.
    Result<void> prepare();

    // Lets the offline chain go, installs every entry of the online chain
    // that has no installed copy and cleans the store.
    // InterruptedException passes through.
    Result<void> install();

    // The product's process, not started: the installed chain (or, with
    // `offline`, the offline chain), the action that the URL's "action"
    // fragment item names (else the first), its arguments with the URL's
    // "arg" items and `forwardedArgs` selected by ForwardArguments, and the
    // environment with the MV2_ variables, CLASSPATH and the action's own
    // variables.
    Result<QSharedPointer<ProcessLauncher>> createProcessLauncher(bool offline, const QList<QString>& forwardedArgs);

    QUrl getUrl() const { return url; }
    QString getProductId() const { return productId; }
    // The publisher of the product that prepare found (online, else
    // offline); empty for a pre-registered product or when none was found.
    QString getPublisher() const { return publisher; }
    QString getProductName() const { return productName; }
    UserMessage getUserMessage() const { return userMessage; }

    QList<QSharedPointer<OzloFile>> getOnlineOzloFiles() const { return online; }
    QList<QSharedPointer<OzloFile>> getInstalledOzloFiles() const { return installed; }
    QList<QSharedPointer<OzloFile>> getOfflineOzloFiles() const { return offline; }

    bool hasOnlineOzloFiles() const { return !online.isEmpty(); }
    bool hasOfflineOzloFiles() const { return !offline.isEmpty(); }

    // The installed copies exist for the whole online chain, each of the
    // same version as its online entry.
    bool isInstalledUpToDate() const;

    // The product itself is missing for this platform and nothing complete
    // is found offline: it is not offered at all. A product whose installed
    // copy waits to be put back after an interrupted installation is
    // offered, with that in its message.
    bool isUnavailable() const { return unavailable; }

private:
    // The steps of prepare, in its order.
    // The online chain; when it cannot be had, why, for the user and in
    // onlineFailure, and whether the product is unavailable.
    void walkOnline();
    // A product whose id the store keeps for another publisher is neither
    // installed nor run in its place: the online chain is dropped.
    void refuseOtherPublishersIds();
    // The installed copy of each online entry.
    void findInstalledCopies();
    // The offline chain; with nothing to run online, why the installed copy
    // cannot run either.
    void walkOffline();
    // A copy that a killed installation set aside is put back once that
    // launcher's locks lapse: with nothing else to run, the user learns to
    // try again rather than that nothing is there.
    void tellOfCopyWaitingForRestore();
    // On a full disk the launcher can keep nothing (locks, choices, the
    // repair of a damaged state file); an installed product may still run,
    // and the user learns beside it where room is missing.
    void tellOfFullDisk();
    // Adds a line to the user message.
    void addToUserMessage(const QString& text);

    QUrl url;
    QString productId;
    QString publisher;
    StepProgressCallback progress;
    QString actionId;
    QList<QSharedPointer<OzloFile>> online;
    QList<QSharedPointer<OzloFile>> installed;
    QList<QSharedPointer<OzloFile>> offline;
    QString productName;
    UserMessage userMessage;
    // Why prepare found nothing to install or run online: the failed check,
    // the missing product or the refused signer; a success when nothing
    // went wrong.
    Result<void> onlineFailure = Result<void>::success();
    bool unavailable = false;
};
