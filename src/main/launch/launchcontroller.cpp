/*
 * Fronts a LaunchControllerWorker that runs on a thread the controller owns, and links the two
 * only through queued connections. launch and confirm emit private signals, and the worker runs
 * them on its own thread in the order they were called. The worker's confirmationRequired,
 * launched, finished, progress and choiceNotKept come back on the controller's thread, either
 * through relay slots or signal to signal. The record types carried by these signals must be
 * registered with the meta-type system before they are queued. Their move operations leave the
 * source's version and product list empty.
 */
#include "launch/launchcontroller.h"

#include <QThread>

#include <utility>

#include "launch/launchcontrollerworker.h"

LaunchController::ProductInfo::ProductInfo(QString id, QString name, QString vendor, QVersionNumber version, QUrl url,
                                           bool registered, QUrl changeLog, QString notes)
    : id(std::move(id))
    , name(std::move(name))
    , vendor(std::move(vendor))
    , version(std::move(version))
    , url(std::move(url))
    , registered(registered)
    , changeLog(std::move(changeLog))
    , notes(std::move(notes))
{
}

// version is taken with std::exchange, so the moved-from record holds an empty QVersionNumber. The
// other members use their own types' moves, and registered is copied.
LaunchController::ProductInfo::ProductInfo(ProductInfo&& other) noexcept
    : id(std::move(other.id))
    , name(std::move(other.name))
    , vendor(std::move(other.vendor))
    , version(std::exchange(other.version, QVersionNumber()))
    , url(std::move(other.url))
    , registered(other.registered)
    , changeLog(std::move(other.changeLog))
    , notes(std::move(other.notes))
{
}

LaunchController::ProductInfo& LaunchController::ProductInfo::operator=(ProductInfo&& other) noexcept
{
    id = std::move(other.id);
    name = std::move(other.name);
    vendor = std::move(other.vendor);
    version = std::exchange(other.version, QVersionNumber());
    url = std::move(other.url);
    registered = other.registered;
    changeLog = std::move(other.changeLog);
    notes = std::move(other.notes);
    return *this;
}

// products is taken with std::exchange, so the source is left with an empty list. index and the
// flags are copied.
LaunchController::LaunchInfo::LaunchInfo(LaunchInfo&& other) noexcept
    : index(other.index)
    , productName(std::move(other.productName))
    , url(std::move(other.url))
    , productId(std::move(other.productId))
    , autoConfirmation(other.autoConfirmation)
    , products(std::exchange(other.products, QList<ProductInfo>()))
    , installedUpToDate(other.installedUpToDate)
    , onlineAvailable(other.onlineAvailable)
    , offlineAvailable(other.offlineAvailable)
    , message(std::move(other.message))
{
}

LaunchController::LaunchInfo& LaunchController::LaunchInfo::operator=(LaunchInfo&& other) noexcept
{
    index = other.index;
    productName = std::move(other.productName);
    url = std::move(other.url);
    productId = std::move(other.productId);
    autoConfirmation = other.autoConfirmation;
    products = std::exchange(other.products, QList<ProductInfo>());
    installedUpToDate = other.installedUpToDate;
    onlineAvailable = other.onlineAvailable;
    offlineAvailable = other.offlineAvailable;
    message = std::move(other.message);
    return *this;
}

LaunchController::LaunchController(QObject* parent)
    : QObject(parent)
{
    // Both are created without a parent: an object with a parent cannot be moved to another
    // thread. The thread is deleted in the destructor.
    thread = new QThread();
    worker = new LaunchControllerWorker();
    worker->moveToThread(thread);
    // The worker is deleted through deleteLater when the thread finishes, not by the controller.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);

    // Registration comes before any of the queued signals below can be emitted, so their arguments
    // can be marshalled across threads.
    registerMetaTypes();
    // Explicitly queued, so the worker's slots always run on the worker thread, never on the
    // caller's.
    connect(this, &LaunchController::_invokeWorkerLaunch, worker, &LaunchControllerWorker::launch,
            Qt::QueuedConnection);
    connect(this, &LaunchController::_invokeWorkerConfirm, worker, &LaunchControllerWorker::confirm,
            Qt::QueuedConnection);
    connect(worker, &LaunchControllerWorker::confirmationRequired, this,
            &LaunchController::onWorkerConfirmationRequired, Qt::QueuedConnection);
    connect(worker, &LaunchControllerWorker::launched, this, &LaunchController::onWorkerLaunched,
            Qt::QueuedConnection);
    connect(worker, &LaunchControllerWorker::finished, this, &LaunchController::onWorkerFinished,
            Qt::QueuedConnection);
    connect(worker, &LaunchControllerWorker::progress, this, &LaunchController::onWorkerProgress,
            Qt::QueuedConnection);
    // Forwarded signal to signal, because nothing needs converting. progress goes through a slot
    // that turns its int into a double.
    connect(worker, &LaunchControllerWorker::choiceNotKept, this, &LaunchController::choiceNotKept,
            Qt::QueuedConnection);

    thread->start();
}

LaunchController::~LaunchController()
{
    // quit takes effect only after the slot that the worker is running returns, so wait blocks
    // until then. interrupt() is the way to ask the worker to return sooner.
    thread->quit();
    thread->wait();
    delete thread;
}

void LaunchController::launch(QStringList uris, QStringList args)
{
    // QPrivateSignal means only LaunchController itself can emit this signal.
    emit _invokeWorkerLaunch(uris, args, QPrivateSignal());
}

void LaunchController::confirm(LaunchController::LaunchInfo launchInfo,
                               LaunchController::ConfirmationResponse response,
                               LaunchController::AutoConfirmation autoConfirmation)
{
    emit _invokeWorkerConfirm(launchInfo, response, autoConfirmation, QPrivateSignal());
}

void LaunchController::interrupt()
{
    // This only sets the thread's interruption flag. The flag matters only where the worker's code
    // checks it.
    thread->requestInterruption();
}

void LaunchController::onWorkerConfirmationRequired(QList<LaunchController::LaunchInfo> launchInfos)
{
    emit confirmationRequired(launchInfos);
}

void LaunchController::onWorkerLaunched()
{
    emit launched();
}

void LaunchController::onWorkerFinished(MovantaExitCode qmExitCode, int appExitCode, QString devMessage,
                                        QString userTitle, UserMessage userMessage)
{
    emit finished(qmExitCode, appExitCode, devMessage, userTitle, userMessage);
}

void LaunchController::onWorkerProgress(bool overall, QString text, int pct)
{
    // The worker's integer percentage becomes a double for the public signal, for example 42
    // becomes 42.0.
    emit progress(overall, text, static_cast<double>(pct));
}

void LaunchController::registerMetaTypes()
{
    registerResultMetaTypes();
    // The names are spelled as in the signal signatures, for example
    // "QList<LaunchController::LaunchInfo>" for confirmationRequired.
    qRegisterMetaType<LaunchController::LaunchInfo>("LaunchController::LaunchInfo");
    qRegisterMetaType<QList<LaunchController::LaunchInfo>>("QList<LaunchController::LaunchInfo>");
    qRegisterMetaType<LaunchController::ConfirmationResponse>("LaunchController::ConfirmationResponse");
    qRegisterMetaType<LaunchController::AutoConfirmation>("LaunchController::AutoConfirmation");
    qRegisterMetaType<MovantaExitCode>("MovantaExitCode");
}

void LaunchController::registerProductInfoMetaType()
{
    // This is not part of registerMetaTypes. A caller that queues a ProductInfo on its own must
    // call this first.
    qRegisterMetaType<LaunchController::ProductInfo>("LaunchController::ProductInfo");
}
