/*
 * Constructs and moves the value types that LaunchController describes products and launches with,
 * and registers them with Qt's meta-type system so they can travel through queued signal
 * connections and QVariant. The move operations move each string and URL and copy the index and
 * flags. Version and products are taken with std::exchange, which leaves the source holding an
 * empty QVersionNumber or an empty list. The constructor performs the registration; ProductInfo
 * has its own registration function.
 */
#include "launchcontroller.h"

#include <utility>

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
    // Every LaunchController registers the types before it can emit a signal carrying them; a
    // repeated registration by later instances returns the same type id.
    registerMetaTypes();
}

void LaunchController::registerMetaTypes()
{
    registerResultMetaTypes();
    // The names match the qualified spelling used in signal and slot signatures, which
    // string-based connections look up.
    qRegisterMetaType<LaunchController::LaunchInfo>("LaunchController::LaunchInfo");
    qRegisterMetaType<QList<LaunchController::LaunchInfo>>("QList<LaunchController::LaunchInfo>");
    qRegisterMetaType<LaunchController::ConfirmationResponse>("LaunchController::ConfirmationResponse");
    qRegisterMetaType<LaunchController::AutoConfirmation>("LaunchController::AutoConfirmation");
    qRegisterMetaType<MovantaExitCode>("MovantaExitCode");
}

void LaunchController::registerProductInfoMetaType()
{
    // Kept apart from registerMetaTypes, so ProductInfo is registered only where this function is
    // called.
    qRegisterMetaType<LaunchController::ProductInfo>("LaunchController::ProductInfo");
}
