#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>

#include <functional>

#include "data/lockmanager.h"
#include "descriptor/ozlofile.h"
#include "utils/result.h"

// Progress of the product store's long operations. `overall` true addresses
// the whole task, false the current step. A null text leaves the line's text
// unchanged, an empty one clears it. `pct` -1 shows activity without a
// percentage, 0..100 that percentage, below -1 leaves the bar unchanged.
using StepProgressCallback = std::function<void(bool overall, QString text, int pct)>;

// The product store under the user data directory (one directory per product
// id, one per installed version inside it, each with its offline descriptor)
// and the products pre-registered in the registry by other installers. The
// descriptors found are cached until resetCache; a cached installed
// descriptor keeps the use lock on its version directory.
class InstallationManager : public QObject
{
    Q_OBJECT

public:
    static InstallationManager* instance();

    void resetCache();

    // The products folder's path; nothing is made.
    static QString getProductsDir();
    // The directory name of a product id: the id without "/" and "\". Ids
    // that would still name no directory of its own below the products
    // directory (empty, ".", "..", a NUL character) are refused.
    static Result<QString> productDirName(const QString& id);
    // Empty for a refused id.
    QString getProductDir(const QString& id);
    QString getProductVersionDir(const QString& id, const QVersionNumber& version);
    // The offline descriptor of a version: the version directory followed by
    // the product's directory name and ".xml". Refused ids give an error.
    Result<QString> getOfflineDescriptorPath(const QString& id, const QVersionNumber& version);

    QList<QVersionNumber> getInstalledVersions(const QString& productDir);
    QVersionNumber getLatestInstalledVersion(const QString& id);
    // The names of the product directories, sorted; with `onlyInstalled`
    // those that hold a version directory.
    QStringList getProductIds(bool onlyInstalled);

    // The installed descriptor of the version, or of the newest version when
    // `version` is empty; a null descriptor when not installed. Only a
    // descriptor that declares this very id is returned.
    Result<QSharedPointer<OzloFile>> getInstalledProductById(const QString& id, const QVersionNumber& version);
    // As getInstalledProductById, counting only copies that `publisher`
    // owns (ownerOf); an empty publisher matches no copy.
    Result<QSharedPointer<OzloFile>> getInstalledProductByPublisher(const QString& id, const QVersionNumber& version,
                                                                    const QString& publisher);
    QList<QSharedPointer<OzloFile>> getInstalledProducts();
    // The newest installed descriptor of the product that the repository
    // finds behind the URL. For a web URL that is a copy installed by the
    // signer of the descriptor found there; a local product URI names the
    // product in the store by id alone.
    static Result<QSharedPointer<OzloFile>> getInstalledProductByUrl(const QUrl& url);

    // Who owns a copy in the product store. `verified` when the launcher
    // knows it from a signature: the publisher recorded with the copy, or,
    // for a copy installed before publishers were recorded, the signer of
    // the stored online descriptor of its id and version when that
    // publisher is the copy's vendor. Otherwise the copy's vendor is taken
    // at its word: it keeps the id from other publishers, and its own
    // publisher installs it again.
    struct Owner
    {
        QString publisher;
        bool verified = false;
    };
    Owner ownerOf(const OzloFile& copy);
    // The publisher a descriptor stands for: the signer's for one read
    // online, the owner's for a copy in the store, none for a
    // pre-registered product.
    QString publisherOf(const OzloFile& descriptor);

    // An id in the store belongs to the publisher who owns its installed
    // versions. Fails with a user message, naming both publishers, when a
    // version of the id lies in the store with another owner, and with its
    // own when a version cannot be read (readInstalledCopy).
    Result<void> checkProductPublisher(const QString& id, const QString& publisher);
    // The publisher the id belongs to: the owner of its newest version;
    // empty when none is installed.
    QString getProductPublisher(const QString& id);
    // Who a launch choice remembered for the id by an earlier launcher
    // (without a publisher) belongs to: the recorded or verified owner of
    // the newest installed version, "" for a pre-registered product, nothing
    // when neither can be known.
    std::optional<QString> rememberedChoiceOwner(const QString& id);

    // Only a descriptor that declares this very id counts as registered.
    Result<QSharedPointer<OzloFile>> getRegisteredProductById(const QString& id);
    Result<QSharedPointer<OzloFile>> getRegisteredProductByUrl(const QUrl& url);
    QString getRegisteredProductPath(const QString& id);
    QList<QSharedPointer<OzloFile>> getAllProducts();

    // Whether a directory name is a whole version number.
    static bool parseVersionDirName(const QString& name, QVersionNumber* version);

    // The product id of the launcher's own package, which is never put into
    // the store (a build setting).
    static QString launcherAppId();

    // Installs the version of the online descriptor into the store, waiting
    // while another installer works on it and reusing a complete
    // installation; returns the installed copy. The launcher's own package
    // is unpacked, handed to `selfUpdate` from the temporary directory and
    // discarded (a null result). Throws InterruptedException when the
    // thread is asked to stop at one of its checkpoints.
    Result<QSharedPointer<OzloFile>> installProduct(QSharedPointer<OzloFile> descriptor, StepProgressCallback progress,
                                                    std::function<Result<void>(QString, StepProgressCallback)> selfUpdate);

    // Puts back the versions that an installation left missing when it was
    // cut off (killed) between moving the copy it replaces aside and moving
    // its new copy into place: for each missing version with a new copy
    // ("<version>.XXXXXX.tmp") beside it, the new copy when it is complete,
    // else the complete copy it was to replace ("<version>.XXXXXX.del.del").
    // A copy counts as complete when it holds its offline descriptor, which
    // an installation writes after its last archive, for this version and
    // product, and no archive file of the installation lies beside it; it
    // is put back only for the publisher that owns the id. Versions that
    // another process installs now (its install lock on the version or the
    // id is held) are left to it. Launches call this before they look at
    // the store; failures are logged.
    void restoreInterruptedInstallations();
    // The versions of the product that the last put-back left missing while
    // a copy to put back lies beside them: another process holds their
    // install locks (one that installs them now, or a killed one whose
    // locks have not lapsed yet), a live process still writes the new copy,
    // or a lock still names the copy to put back (a killed installer's use
    // lock on its new copy). A killed launcher's locks lapse within a
    // minute.
    QList<QVersionNumber> getVersionsWaitingForRestore(const QString& id);

    // Removes one installed version; false when it is in use or could not be
    // moved aside. `id` may be a product directory name. Clean-ups and
    // uninstallations of all launcher processes take turns: this one first
    // waits, reporting that it waits, while another runs. Once the version
    // is moved aside it counts as removed; a cancel (InterruptedException,
    // also while waiting) or a failure to delete its files leaves them, and
    // the store marked "dirty", to the next clean-up.
    Result<bool> uninstallProductByIdAndVersion(const QString& id, const QVersionNumber& version,
                                               StepProgressCallback progress);
    // Removes every version of every product, then cleans the store: 1 all
    // removed, 0 something failed or was refused, -1 cancelled (the store
    // is then left marked "dirty"). Takes its turn as clean does; a cancel
    // inside that clean-up throws InterruptedException.
    int uninstallProducts(StepProgressCallback progress);
    // Removes versions no longer needed, stale temporary directories and the
    // desktop integration of products that are gone; remembers a failed
    // step in the settings key "dirty", which is set from the start until a
    // complete run, so a cancelled run counts as failed. Waits, reporting
    // that it waits, while a clean-up or uninstallation of another launcher
    // process runs. Throws InterruptedException at its checkpoints: while
    // it waits, between products and steps, and before each file or folder
    // that it deletes.
    bool clean(StepProgressCallback progress);
    // As clean, for a launch, which never waits for another process: while
    // a clean-up or uninstallation of another launcher process holds the
    // store, the store is left marked for the next clean-up (a mark that
    // the running clean-up does not clear) and false returned at once.
    bool cleanWithoutWaiting(StepProgressCallback progress);
    // cleanWithoutWaiting when the store is marked "dirty".
    void cleanIfDirty(StepProgressCallback progress);
    // Keeps the newest version and those the HTTP cache still lists.
    bool cleanProductById(const QString& id, StepProgressCallback progress);
    // Removes the stale temporary entries (isStaleTempEntry, as of `now`)
    // inside every product directory; an installation's new copy and the
    // archive file beside it go as soon as no live process claims the copy,
    // whatever their age, and a claim file that a killed installer left in
    // an installed version goes too. Product directories themselves are
    // never taken for leftovers, whatever their names. A version that an
    // interrupted installation left missing is put back first
    // (restoreInterruptedInstallations); the leftovers of a version that
    // another process installs now stay. An entry that a process still uses
    // stays. A failure is logged with the file and the system's reason.
    // Throws InterruptedException before each file or folder that it
    // deletes.
    bool cleanTemp(StepProgressCallback progress, const QDateTime& now = QDateTime::currentDateTime());
    bool cleanDesktopIntegrations(StepProgressCallback progress);

private:
    InstallationManager() = default;

    // The descriptor file in the version directory that the id names,
    // whatever product it declares; null when there is none. Unless kept,
    // a descriptor not yet cached is read without caching it, and its use
    // lock goes with the last reference.
    Result<QSharedPointer<OzloFile>> loadStoredDescriptor(const QString& id, const QVersionNumber& version,
                                                          bool keep = true);

    // The copy of an installed version, as the ownership check and the
    // reuse of a version read it: null when its version directory holds no
    // offline descriptor (an installation that never completed, which claims
    // nothing). A descriptor that is there but cannot be read (damaged, in a
    // folder that others can change, its use lock refused) fails with a
    // user message: no one can tell whose the copy is, so it keeps the id
    // from every installation until the user removes it.
    Result<QSharedPointer<OzloFile>> readInstalledCopy(const QString& id, const QVersionNumber& version, bool keep);

    // The stored descriptor of the version that declares the id and passes
    // `accepts`; for an empty version the newest such one.
    Result<QSharedPointer<OzloFile>> findInstalled(const QString& id, const QVersionNumber& version,
                                                   const std::function<bool(const OzloFile&)>& accepts);

    // The names of the subdirectories of a folder, hidden ones included.
    static QStringList subdirectories(const QString& path);

    // clean, waiting for another process's clean-up or not.
    bool cleanStore(StepProgressCallback progress, bool wait);

    // What installProduct installs: one version of a product for its
    // publisher, into its version directory.
    struct Target
    {
        QString id;
        QVersionNumber version;
        QString versionDir;
        QString publisher;
    };

    // Step of installProduct, under the id's lock: a complete installation
    // of the version that the publisher owns for certain, to reuse; or
    // null, after a broken version directory has been removed, with
    // *replace set when a copy whose owner was only taken from its vendor
    // stays until the new one is complete.
    Result<QSharedPointer<OzloFile>> reuseOrClear(const Target& target, bool* replace);
    // Step of installProduct: takes the id's lock, puts back a copy that an
    // interrupted installation left aside, checks that the id is the
    // publisher's and decides with reuseOrClear. While the version is
    // missing and a live process writes a new copy of it, a null result
    // with that copy's path in *liveCopy (else empty): its end is to be
    // waited for.
    Result<QSharedPointer<OzloFile>> prepareTarget(const Target& target, bool* replace, QString* liveCopy);
    // Step of installProduct: prepareTarget, again and again while a live
    // process writes a copy of the missing version (its lock lost to a
    // repair of the lock file): that copy's outcome is waited for rather
    // than downloaded once more. A null result with *replace as
    // reuseOrClear leaves it: the version is to be installed.
    Result<QSharedPointer<OzloFile>> prepareTargetWaiting(const Target& target, bool* replace,
                                                          StepProgressCallback progress);
    // Step of installProduct: completes the new copy in `tempPath` (its
    // offline descriptor written, closed to others, on disk) and places it
    // (placeVersion); the completed copy, or *placed as placeVersion sets
    // it.
    Result<QSharedPointer<OzloFile>> completeAndPlace(const OzloFile& descriptor, const Target& target,
                                                      const QString& tempPath, bool replace,
                                                      QSharedPointer<LockManager::Lock> versionLock,
                                                      StepProgressCallback progress, QSharedPointer<OzloFile>* placed);
    // Step of installProduct: moves the copy of the version that the new
    // one replaces aside to `movedPath`, waiting while it is in use.
    Result<void> moveReplacedAside(const Target& target, const QString& movedPath, StepProgressCallback progress);
    // Step of installProduct: moves the complete new copy from `tempPath`
    // into place under the id's lock, once the id is still free for the
    // publisher. With `replace`, the copy in place is moved aside first and
    // back when the rename fails. Takes over the version's install lock,
    // which would keep the replaced copy from being moved: it is given up
    // once the id's lock keeps other installers out. Every failure and a
    // cancel after the copy in place was moved aside put it back. A version
    // that another process placed meanwhile is used instead when it passes
    // reuseOrClear's checks: *placed is set to it, and the new copy is not
    // moved.
    Result<void> placeVersion(const Target& target, const QString& tempPath, bool replace,
                              QSharedPointer<LockManager::Lock> versionLock, StepProgressCallback progress,
                              QSharedPointer<OzloFile>* placed);
    // Step of installProduct and of a put-back copy: the shortcuts and
    // registrations follow the newest version.
    void integrateIfNewest(const QString& id, const QVersionNumber& version, const QSharedPointer<OzloFile>& copy);
    // The per-id lock that the ownership check and the moves into and out
    // of the store are made under, waited for.
    Result<QSharedPointer<LockManager::Lock>> lockProductId(const QString& id);

    // For each missing version of the product directory `name` with
    // leftovers of an interrupted installation beside it: takes the
    // version's and the id's install locks without waiting and puts a copy
    // back (restoreVersion). Returns the leftovers of versions whose locks
    // another process holds, or whose copy cannot be put back yet: they may
    // be its installation's, and stay. Notes the versions that wait
    // (getVersionsWaitingForRestore).
    QStringList restoreInterrupted(const QString& name);
    // What restoreVersion came to: a copy put back, nothing to put back, or
    // a copy to put back that cannot be moved yet: a live process still
    // writes the new copy while the copy it replaces lies aside, or a lock
    // still names the chosen copy.
    enum class Restore { Done, Nothing, NotYet };
    // Under the version's and the id's install locks: when the version
    // directory is missing, puts back the complete new copy that an
    // interrupted installation left beside it, else the complete copy that
    // it moved aside to replace.
    Result<Restore> restoreVersion(const QString& name, const QVersionNumber& version);

    // Keyed by the descriptor file's path.
    QMap<QString, Result<QSharedPointer<OzloFile>>> installedCache;
    QMap<QString, Result<QSharedPointer<OzloFile>>> registeredCache;
    // Owners found for copies without a record, keyed by their directory.
    QMap<QString, Owner> recoveredOwners;
    // getVersionsWaitingForRestore, keyed by the product directory's name.
    QMap<QString, QList<QVersionNumber>> restoresWaiting;
};
