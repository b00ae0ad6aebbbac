#include "launch/ozlolauncher.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include <functional>
#include <utility>

#include "descriptor/ozlomanager.h"
#include "platform/systeminfo.h"
#include "utils/diskspace.h"
#include "utils/logger.h"
#include "utils/platformmatch.h"
#include "utils/privatepath.h"
#include "utils/urlutils.h"
#include "utils/utils.h"
#include "utils/datafolder.h"

namespace {

// URLs as they go into the log: a password in a URL is a secret, also
// where it is written in a URL that Qt reads without one
// ("torvi-movanta2:user:password@host/...").
QString shown(const QUrl& url)
{
    return maskUrlPasswords(url.toString(QUrl::RemovePassword));
}

using DescriptorResult = Result<QSharedPointer<OzloFile>>;
using Chain = QList<QSharedPointer<OzloFile>>;
using Source = std::function<DescriptorResult()>;

// Who provides a dependency, as the installed copy of the product that
// names it recorded: nothing known, a registration, or a publisher.
struct Provider
{
    bool known = false;
    QString publisher;

    static Provider of(const OzloFile::Dependency& dependency)
    {
        return {dependency.isProviderRecorded(), dependency.getPublisher()};
    }
    bool isRegistration() const { return known && publisher.isEmpty(); }
    bool isPublisher() const { return known && !publisher.isEmpty(); }
    // Whether the descriptor found is the recorded provider's: another's
    // copy never stands in for it.
    bool provided(const OzloFile& descriptor) const
    {
        if (isRegistration())
            return descriptor.isRegistered();
        if (isPublisher())
            return !descriptor.isRegistered() && InstallationManager::instance()->publisherOf(descriptor) == publisher;
        return true;
    }
    QString shown() const
    {
        return isRegistration() ? QStringLiteral("a registration") : QStringLiteral("publisher \"%1\"").arg(publisher);
    }
};

using Step = std::function<DescriptorResult(const QUrl&, const Provider&)>;

// The first source's answer when it is an error or a descriptor for this
// platform, else the second's by the same rule, else no descriptor.
DescriptorResult firstUsable(const Source& first, const Source& second)
{
    for (const Source& source : {first, second}) {
        const DescriptorResult found = source();
        if (found.isError() || (found.value() && found.value()->isPlatformSupported()))
            return found;
    }
    return DescriptorResult::success(QSharedPointer<OzloFile>());
}

DescriptorResult none()
{
    return DescriptorResult::success(QSharedPointer<OzloFile>());
}

DescriptorResult registered(const QUrl& url)
{
    return firstUsable([&] { return InstallationManager::instance()->getRegisteredProductByUrl(url); }, none);
}

DescriptorResult onlineStep(const QUrl& url, const Provider& provider)
{
    if (provider.isRegistration())
        return registered(url);
    return firstUsable([&] { return OzloManager::instance()->getOnlineOzloFileByUrl(url); },
                       [&] { return InstallationManager::instance()->getRegisteredProductByUrl(url); });
}

DescriptorResult offlineStep(const QUrl& url, const Provider& provider)
{
    if (provider.isRegistration())
        return registered(url);
    if (provider.isPublisher()) {
        const QString id = productIdFromUrl(url);
        if (id.isEmpty())
            return none();
        return firstUsable(
            [&] {
                return InstallationManager::instance()->getInstalledProductByPublisher(id, QVersionNumber(),
                                                                                       provider.publisher);
            },
            none);
    }
    return firstUsable([&] { return InstallationManager::getInstalledProductByUrl(url); },
                       [&] { return InstallationManager::instance()->getRegisteredProductByUrl(url); });
}

// Who provides each dependency of the descriptor, in their order, as its
// installed copy recorded: the copy itself, or, for a descriptor read
// online, the copy of that version that its publisher installed, whose
// dependencies are those of the same signed descriptor. Nothing known for
// a copy that recorded nothing or a version not installed.
QList<Provider> recordedProviders(const OzloFile& descriptor, const QList<OzloFile::Dependency>& dependencies)
{
    QList<OzloFile::Dependency> recorded = dependencies;
    if (!descriptor.getSignerCertificate().isNull()) {
        const DescriptorResult copy = InstallationManager::instance()->getInstalledProductByPublisher(
            descriptor.getId(), descriptor.getVersion(), descriptor.getPublisher());
        recorded = copy.isOk() && copy.value() ? copy.value()->getDependencies() : QList<OzloFile::Dependency>();
    }
    QList<Provider> providers;
    for (qsizetype i = 0; i < dependencies.size(); ++i)
        providers.append(recorded.size() == dependencies.size() ? Provider::of(recorded.at(i)) : Provider());
    return providers;
}

// The copy in the store counts only when the descriptor's publisher owns
// it; a pre-registered product stands in for any.
DescriptorResult installedCopy(const QSharedPointer<OzloFile>& descriptor)
{
    const QString id = descriptor->getId();
    return firstUsable(
        [&] {
            return InstallationManager::instance()->getInstalledProductByPublisher(id, descriptor->getVersion(),
                                                                                   descriptor->getPublisher());
        },
        [&] { return InstallationManager::instance()->getRegisteredProductById(id); });
}

bool holdsId(const Chain& chain, const QString& id)
{
    for (const QSharedPointer<OzloFile>& descriptor : chain) {
        if (descriptor->getId() == id)
            return true;
    }
    return false;
}

// Walks the URL and its dependencies depth first into the chain. A missing
// descriptor sets `missing`; a missing optional dependency is forgiven by
// dropping what its branch added (and the dependencies listed after it),
// a missing required one travels up. Errors are never forgiven. A
// dependency that `namedBy` lists outside its signed part must come from
// the same publisher, or be pre-registered (trusted locally): anyone on the
// way of the descriptor could have put it there. A dependency whose
// provider the installed copy of `namedBy` recorded counts only as that
// provider's (a publisher's, or a registration): its id may have changed
// hands since.
DescriptorResult walk(const Step& step, QUrl url, QSet<QUrl>& visited, Chain& chain, QUrl& missing,
                      const QSharedPointer<OzloFile>& namedBy = {}, const Provider& provider = {})
{
    url = url.adjusted(QUrl::RemoveFragment);
    if (visited.contains(url))
        return DescriptorResult::success(QSharedPointer<OzloFile>());
    visited.insert(url);

    const DescriptorResult found = step(url, provider);
    if (found.isError()) {
        missing = url;
        return found;
    }
    if (!found.value()) {
        missing = url;
        return DescriptorResult::success(QSharedPointer<OzloFile>());
    }
    const QSharedPointer<OzloFile> descriptor = found.value();
    InstallationManager* store = InstallationManager::instance();
    if (!provider.provided(*descriptor)) {
        qInfo().noquote() << QStringLiteral("Product \"%1\" needs %2 of %3; the copy found is %4")
                                 .arg(namedBy->getId(), shown(url), provider.shown(),
                                      descriptor->isRegistered()
                                          ? QStringLiteral("a registration")
                                          : QStringLiteral("publisher \"%1\"'s").arg(store->publisherOf(*descriptor)));
        missing = url;
        return DescriptorResult::success(QSharedPointer<OzloFile>());
    }
    if (holdsId(chain, descriptor->getId()))
        return DescriptorResult::success(QSharedPointer<OzloFile>());
    if (namedBy && namedBy->hasUnsignedDependencies() && !descriptor->isRegistered()
        && descriptor->getPublisher() != namedBy->getPublisher()) {
        return DescriptorResult::error(
            SOURCE_LOCATION,
            QStringLiteral("Product \"%1\" (publisher \"%2\") names the dependency %3 (product \"%4\", "
                           "publisher \"%5\") outside its signed part")
                .arg(namedBy->getId(), namedBy->getPublisher(), shown(url),
                     descriptor->getId(), descriptor->getPublisher()),
            UserMessage(OzloLauncher::tr("Produkt \"%1\" nemôže použiť produkt \"%2\" iného vydavateľa, lebo ho "
                                         "neuvádza vo svojej podpísanej časti.")
                            .arg(namedBy->getId(), descriptor->getId()),
                        QString()));
    }
    chain.append(descriptor);

    const QList<OzloFile::Dependency> dependencies = descriptor->getDependencies();
    const QList<Provider> providers = recordedProviders(*descriptor, dependencies);
    for (qsizetype i = 0; i < dependencies.size(); ++i) {
        const OzloFile::Dependency& dependency = dependencies.at(i);
        const QSet<QUrl> visitedBefore = visited;
        const Chain chainBefore = chain;
        const QUrl missingBefore = missing;

        const DescriptorResult walked =
            walk(step, dependency.getUrl(), visited, chain, missing, descriptor, providers.at(i));
        if (walked.isError())
            return walked;
        if (missing.isEmpty())
            continue;
        if (dependency.isOptional()) {
            visited = visitedBefore;
            chain = chainBefore;
            missing = missingBefore;
            return DescriptorResult::success(QSharedPointer<OzloFile>());
        }
        return DescriptorResult::success(QSharedPointer<OzloFile>());
    }
    return DescriptorResult::success(QSharedPointer<OzloFile>());
}

// The installed copy as every later launch reads it from the store. The copy
// that the installation returns still reports the online URL, which would
// leave its MV2_OZLO_PATH entry empty on this first launch only.
QSharedPointer<OzloFile> readBack(const QSharedPointer<OzloFile>& copy)
{
    const DescriptorResult stored =
        InstallationManager::instance()->getInstalledProductById(copy->getId(), copy->getVersion());
    if (stored.isOk() && stored.value())
        return stored.value();
    if (stored.isError())
        qWarning().noquote() << stored.trace();
    return copy;
}

// Whether the walk found nothing for the launch's own local product URI
// (an installed product named by its id), as against a dependency or a
// web address.
bool isOwnLocalAddress(const QUrl& url, const QUrl& missing)
{
    if (productIdFromUrl(url).isEmpty())
        return false;
    return normalizeUrl(url).adjusted(QUrl::RemoveFragment) == normalizeUrl(missing).adjusted(QUrl::RemoveFragment);
}

// Whether a name can be set in a process environment: an empty name, or one
// with "=" or NUL, would be cut at that character by the child's start-up
// and set another variable (or break the environment block).
bool isValidVariableName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('=')) && !name.contains(QChar(0));
}

// Sets the variable named after each product of the chain to the product's
// folder and returns the names set, with their folders. The folder replaces
// an inherited value: a product that a product started (a newer version of
// itself, say) would otherwise get the other one's folder. Left out, with a
// warning, are names that cannot name a variable, names that steer the
// programs a product runs (the publisher of a dependency would decide what
// the main product runs, trusts or talks to) and names that a product earlier
// in the chain set; their folders reach the product in MV2_PATH and
// CLASSPATH only.
QHash<QString, QString> setProductVariables(const Chain& chain, QProcessEnvironment& environment)
{
    QHash<QString, QString> productDirs;
    // Compares names as the system does.
    QProcessEnvironment setByChain;
    for (const QSharedPointer<OzloFile>& descriptor : chain) {
        const QString id = descriptor->getId();
        if (!isValidVariableName(id)) {
            qWarning().noquote() << QStringLiteral("Product id \"%1\" cannot name an environment variable; not set")
                                        .arg(id);
        } else if (platform::steersPrograms(id)) {
            qWarning().noquote() << QStringLiteral("Product id \"%1\" names a variable that steers the programs a "
                                                   "product runs; not set")
                                        .arg(id);
        } else if (setByChain.contains(id)) {
            qWarning().noquote() << QStringLiteral("Product id \"%1\" names the variable of a product earlier in the "
                                                   "chain; not set")
                                        .arg(id);
        } else {
            const QString dir = QDir::toNativeSeparators(descriptor->getLocalPath());
            environment.insert(id, dir);
            setByChain.insert(id, dir);
            productDirs.insert(id, dir);
        }
    }
    return productDirs;
}

// The names of the references in the text that the environment does not
// hold ("${$}" is the dollar sign, never missing).
QStringList unsetReferences(const QString& text, const QProcessEnvironment& environment)
{
    static const QRegularExpression reference(QStringLiteral("\\$\\{(.*?)\\}"));
    QStringList names;
    QRegularExpressionMatchIterator it = reference.globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (name != QLatin1String("$") && !environment.contains(name))
            names.append(name);
    }
    return names;
}

// The text for the log: references to the product folders that this launch
// set are resolved, every other reference stays as written, since its value
// may be a secret of the user's.
QString shownText(const QString& text, const QHash<QString, QString>& productDirs,
                  const QProcessEnvironment& environment)
{
    return replaceReferences(text, [&](const QString& name) -> std::optional<QString> {
        // An action's own variable may have replaced the folder.
        if (!productDirs.contains(name) || environment.value(name) != productDirs.value(name))
            return std::nullopt;
        return productDirs.value(name);
    });
}

} // namespace

OzloLauncher::OzloLauncher(const QUrl& url, StepProgressCallback progress, QObject* parent)
    : QObject(parent), url(url), progress(std::move(progress))
{
    if (!this->progress)
        this->progress = [](bool, QString, int) {};
}

Result<void> OzloLauncher::prepare()
{
    actionId = fragmentQuery(url).queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded);
    online.clear();
    installed.clear();
    offline.clear();
    userMessage = UserMessage();
    onlineFailure = Result<void>::success();
    unavailable = false;

    walkOnline();
    refuseOtherPublishersIds();
    findInstalledCopies();
    walkOffline();
    tellOfCopyWaitingForRestore();
    tellOfFullDisk();

    productName = OzloManager::instance()->getProductName(url);
    const Chain& shownChain = online.isEmpty() ? offline : online;
    publisher = shownChain.isEmpty() ? QString() : InstallationManager::instance()->publisherOf(*shownChain.first());
    return Result<void>::success();
}

void OzloLauncher::addToUserMessage(const QString& text)
{
    userMessage.text += (userMessage.text.isEmpty() ? QString() : QStringLiteral("\n")) + text;
}

void OzloLauncher::walkOnline()
{
    QSet<QUrl> visited;
    QUrl missing;
    const DescriptorResult onlineWalk = walk(onlineStep, url, visited, online, missing);
    if (!online.isEmpty())
        productId = online.first()->getId();

    if (onlineWalk.isError()) {
        online.clear();
        QString text = tr("Pri kontrole dostupnosti aktualizácie aplikácie nastala chyba.");
        // With the most specific reason further down the chain, too.
        const QString reason = onlineWalk.detailedUserMessage().text;
        if (!isBlank(reason))
            text += tr("\nDôvod: ") + reason;
        userMessage = UserMessage(text, QString());
        onlineFailure = Result<void>::errorCausedBy(
            SOURCE_LOCATION, QStringLiteral("Could not check updates"),
            UserMessage(text, onlineWalk.effectiveUserMessage().advice), onlineWalk);
        // The user is told below; the trace is the log's.
        qCWarning(developerDetails).noquote()
            << QStringLiteral("[%1] Could not check updates: %2").arg(shown(url), onlineWalk.trace());
    } else if (missing.isValid() && isOwnLocalAddress(url, missing)) {
        // No descriptor of the product is known online: the repository
        // has no address of it, or nothing there for this platform. That
        // leaves what is installed, with no requirement found unmet.
        online.clear();
        qInfo().noquote() << QStringLiteral("[%1] No descriptor of the product is known online").arg(shown(url));
        onlineFailure = Result<void>::error(SOURCE_LOCATION,
                                            QStringLiteral("No descriptor of %1 is known online").arg(shown(url)));
        unavailable = true;
    } else if (missing.isValid()) {
        online.clear();
        qInfo().noquote() << QStringLiteral("[%1] Missing product %2").arg(shown(url), shown(missing));
        userMessage = UserMessage(
            tr("Aplikáciu nie je možné nainštalovať, pretože nie sú splnené všetky systémové požiadavky."), QString());
        onlineFailure =
            Result<void>::error(SOURCE_LOCATION, QStringLiteral("Missing product %1").arg(shown(missing)), userMessage);
        const QUrl own = normalizeUrl(url).adjusted(QUrl::RemoveFragment);
        unavailable = !own.isEmpty() && own == normalizeUrl(missing).adjusted(QUrl::RemoveFragment);
    }
}

void OzloLauncher::refuseOtherPublishersIds()
{
    for (const QSharedPointer<OzloFile>& descriptor : std::as_const(online)) {
        if (descriptor->getSignerCertificate().isNull())
            continue;
        const Result<void> owned =
            InstallationManager::instance()->checkProductPublisher(descriptor->getId(), descriptor->getPublisher());
        if (owned.isError()) {
            qCWarning(developerDetails).noquote() << QStringLiteral("[%1] %2").arg(shown(url), owned.trace());
            // The choice dialog shows a candidate's text only: the way out
            // (uninstall the installed product first) goes with it.
            const UserMessage refusal = owned.effectiveUserMessage();
            userMessage = UserMessage(
                isBlank(refusal.advice) ? refusal.text : refusal.text + QLatin1Char('\n') + refusal.advice,
                refusal.advice);
            onlineFailure = owned;
            online.clear();
            break;
        }
    }
}

void OzloLauncher::findInstalledCopies()
{
    for (const QSharedPointer<OzloFile>& descriptor : std::as_const(online)) {
        const DescriptorResult copy = installedCopy(descriptor);
        if (copy.isError()) {
            // A copy refused or unreadable is told with the launch's
            // outcome; its trace is the log's.
            qCWarning(developerDetails).noquote() << copy.trace();
            installed.append(QSharedPointer<OzloFile>());
        } else {
            installed.append(copy.value());
        }
    }
}

void OzloLauncher::walkOffline()
{
    QSet<QUrl> offlineVisited;
    QUrl offlineMissing;
    const DescriptorResult offlineWalk = walk(offlineStep, url, offlineVisited, offline, offlineMissing);
    if (productId.isEmpty() && !offline.isEmpty())
        productId = offline.first()->getId();
    if (offlineWalk.isError()) {
        qCWarning(developerDetails).noquote() << offlineWalk.trace();
        offline.clear();
        // With nothing to run online, the user learns why the installed
        // copy does not run either (a store folder that others can change,
        // say).
        const QString reason = offlineWalk.innermostUserText();
        if (online.isEmpty() && !isBlank(reason) && !userMessage.text.contains(reason))
            addToUserMessage(reason);
    } else if (!offlineMissing.isEmpty()) {
        offline.clear();
    } else {
        unavailable = false;
    }
}

void OzloLauncher::tellOfCopyWaitingForRestore()
{
    if (!offline.isEmpty() || !online.isEmpty())
        return;
    const QString id = productId.isEmpty() ? OzloManager::instance()->getProductId(url) : productId;
    const QList<QVersionNumber> waiting =
        id.isEmpty() ? QList<QVersionNumber>() : InstallationManager::instance()->getVersionsWaitingForRestore(id);
    if (waiting.isEmpty())
        return;
    qInfo().noquote() << QStringLiteral("[%1] Product %2 %3 waits to be put back after an interrupted installation")
                             .arg(shown(url), id, waiting.first().toString());
    addToUserMessage(tr("Nainštalovaná verzia %2 produktu \"%1\" čaká po prerušenej inštalácii na "
                        "obnovenie. Skúste to znova o minútu.")
                         .arg(id, waiting.first().toString()));
    unavailable = false;
}

void OzloLauncher::tellOfFullDisk()
{
    const UserMessage full = DiskSpace::fullMessage(DataFolder::user());
    if (!full.text.isEmpty() && !userMessage.text.contains(full.text))
        addToUserMessage(full.text + QLatin1Char(' ') + full.advice);
}

bool OzloLauncher::isInstalledUpToDate() const
{
    if (online.isEmpty() || installed.size() != online.size())
        return false;
    for (qsizetype i = 0; i < online.size(); ++i) {
        if (!installed.at(i) || QVersionNumber::compare(installed.at(i)->getVersion(), online.at(i)->getVersion()) != 0)
            return false;
    }
    return true;
}

Result<void> OzloLauncher::install()
{
    // The installation may replace copies that the offline chain holds in
    // use; running offline is no longer the choice.
    offline.clear();
    const int n = int(online.size());
    progress(true, QString(), 0);
    for (int i = 0; i < n; ++i) {
        progress(true, QString(), i * 100 / (n + 1));
        if (i < installed.size() && installed.at(i))
            continue;
        const QSharedPointer<OzloFile> descriptor = online.at(i);
        const DescriptorResult done = InstallationManager::instance()->installProduct(
            descriptor, progress, [](QString, StepProgressCallback) { return Result<void>::success(); });
        if (done.isError() || !done.value()) {
            return Result<void>::errorCausedBy(SOURCE_LOCATION,
                                               QStringLiteral("Installation failed: ") + descriptor->getId(), done);
        }
        while (installed.size() <= i)
            installed.append(QSharedPointer<OzloFile>());
        installed[i] = readBack(done.value());
    }
    progress(true, QString(), n * 100 / (n + 1));
    // Another process's clean-up may take minutes: the product starts
    // without waiting for it, and the store stays marked for the next one.
    InstallationManager::instance()->cleanWithoutWaiting(progress);
    progress(true, QString(), 100);
    return Result<void>::success();
}

Result<QSharedPointer<ProcessLauncher>> OzloLauncher::createProcessLauncher(bool offline,
                                                                            const QList<QString>& forwardedArgs)
{
    using LauncherResult = Result<QSharedPointer<ProcessLauncher>>;

    const Chain chain = offline ? this->offline : installed;
    if (chain.isEmpty()) {
        // The user learns why there is nothing to run, not only that.
        if (onlineFailure.isError()) {
            return LauncherResult::errorCausedBy(SOURCE_LOCATION, QStringLiteral("No OZLO files."),
                                                 onlineFailure.effectiveUserMessage(), onlineFailure);
        }
        return LauncherResult::error(SOURCE_LOCATION, QStringLiteral("No OZLO files."));
    }
    // Only the installed chain can have gaps: a run that was not offered
    // because an installed copy is missing or outdated.
    for (qsizetype i = 0; i < chain.size(); ++i) {
        if (!chain.at(i)) {
            const QString id = i < online.size() && online.at(i) ? online.at(i)->getId() : QString();
            return LauncherResult::error(SOURCE_LOCATION, QStringLiteral("Product \"%1\" is not installed.").arg(id));
        }
    }

    QStringList launchArguments = fragmentQuery(url).allQueryItemValues(QStringLiteral("arg"), QUrl::FullyDecoded);
    launchArguments.append(forwardedArgs);

    OzloManager::instance()->resetCache();
    InstallationManager::instance()->resetCache();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString listSeparator(QDir::listSeparator());
    QStringList paths;
    QStringList ozloPaths;
    QString classPath;
    const QHash<QString, QString> productDirs = setProductVariables(chain, environment);
    for (const QSharedPointer<OzloFile>& descriptor : chain) {
        const QString dir = QDir::toNativeSeparators(descriptor->getLocalPath());
        paths.append(dir);
        classPath += dir + QDir::separator() + QLatin1Char('*') + listSeparator;
        const QUrl ozloUrl = descriptor->getUrl();
        ozloPaths.append(ozloUrl.isLocalFile() ? QDir::toNativeSeparators(ozloUrl.toLocalFile()) : QString());
    }

    environment.insert(QStringLiteral("MV2_URL"), url.toString());
    if (!online.isEmpty()) {
        environment.insert(QStringLiteral("MV2_UPDATE_URL"), online.first()->getUrl().toString());
        environment.insert(QStringLiteral("MV2_VERSION"), online.first()->getVersion().toString());
    }
    environment.insert(QStringLiteral("MV2_OFFLINE"), offline ? QStringLiteral("true") : QStringLiteral("false"));
    environment.insert(QStringLiteral("MV2_PATH"), paths.join(listSeparator));
    environment.insert(QStringLiteral("MV2_OZLO_PATH"), ozloPaths.join(listSeparator));
    environment.insert(QStringLiteral("CLASSPATH"), classPath);
    environment.insert(QStringLiteral("MV2_LIST_SEPARATOR"), listSeparator);

    const QSharedPointer<OzloFile> main = chain.first();
    const QList<OzloFile::Action> actions = main->getActions();
    if (actions.isEmpty())
        return LauncherResult::error(SOURCE_LOCATION, QStringLiteral("No actions defined."));

    const OzloFile::Action* action = nullptr;
    if (isBlank(actionId)) {
        action = &actions.first();
    } else {
        for (const OzloFile::Action& candidate : actions) {
            if (candidate.getId() == actionId) {
                action = &candidate;
                break;
            }
        }
    }
    if (!action) {
        return LauncherResult::error(SOURCE_LOCATION,
                                     QStringLiteral("Unknown or unavailable action: \"%1\".").arg(actionId));
    }

    // The log gets the arguments with their references as the descriptor
    // writes them (but for the product folders): a referenced value may be
    // a secret of the user's.
    QStringList arguments;
    QStringList shownArguments;
    for (const OzloFile::Argument& argument : action->getArguments()) {
        if (!argument.isForward()) {
            arguments.append(resolveVariables(argument.getValue(), environment));
            shownArguments.append(shownText(argument.getValue(), productDirs, environment));
            continue;
        }
        const qsizetype first = qMax(argument.getFrom(), 0);
        const qsizetype last = qMin(qsizetype(argument.getTo()), launchArguments.size() - 1);
        for (qsizetype i = first; i <= last; ++i) {
            arguments.append(launchArguments.at(i));
            shownArguments.append(launchArguments.at(i));
        }
    }

    const QMap<QString, QString> variables = action->getEnvironmentVariables();
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it) {
        const QString name = resolveVariables(it.key(), environment);
        if (name.isEmpty())
            continue;
        if (!isValidVariableName(name)) {
            qWarning().noquote() << QStringLiteral("Environment variable \"%1\" of action \"%2\" has an invalid name; "
                                                   "not set")
                                        .arg(it.key(), action->getId());
            continue;
        }
        environment.insert(name, resolveVariables(it.value(), environment));
    }

    // A reference that resolves to nothing would turn a path meant inside a
    // product directory ("${dependency}/bin/app") into another program.
    const QStringList unset = unsetReferences(action->getPath(), environment);
    if (!unset.isEmpty()) {
        return LauncherResult::error(SOURCE_LOCATION,
                                     QStringLiteral("The program \"%1\" of action \"%2\" refers to the unset "
                                                    "variable \"%3\".")
                                         .arg(action->getPath(), action->getId(), unset.first()));
    }
    QString program = resolveVariables(action->getPath(), environment);
    QString shownProgram = shownText(action->getPath(), productDirs, environment);
    // A relative program lies in the product's directory; the process
    // facility would otherwise search the launcher's own directory, its
    // working directory or PATH.
    if (!program.isEmpty() && QDir::isRelativePath(program)) {
        program = QDir::cleanPath(QDir(main->getLocalPath()).absoluteFilePath(program));
        shownProgram = QDir::cleanPath(QDir(main->getLocalPath()).absoluteFilePath(shownProgram));
    }

    qInfo().noquote() << QStringLiteral("[%1] Action \"%2\": \"%3\" with arguments [%4]")
                             .arg(shown(url), action->getId(), shownProgram,
                                  maskSecretArguments(shownArguments).join(QStringLiteral(", ")));

    // What others could have replaced is never started as the user.
    if (!program.isEmpty()) {
        // The program and every folder on its real path from the root, as
        // the descriptors are judged.
        const Result<void> safe = PrivatePath::check(program);
        if (safe.isError()) {
            return LauncherResult::errorCausedBy(
                SOURCE_LOCATION,
                QStringLiteral("The program \"%1\" of action \"%2\" is refused").arg(shownProgram, action->getId()),
                safe);
        }
    }

    // The default deleter: the last holder is the launch worker, which goes
    // in its thread's last deferred-delete pass, and a deleteLater posted
    // then would never run.
    const QSharedPointer<ProcessLauncher> launcher(
        new ProcessLauncher(main->getLocalPath(), program, arguments, environment));
    launcher->setShownCommand(shownProgram, shownArguments);
    return LauncherResult::success(launcher);
}
