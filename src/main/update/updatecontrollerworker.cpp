/*
 * Drives the launcher's own update on the worker thread. launch resets the managers' caches,
 * fetches the launcher descriptor from the repository URLs, checks its signer, id and version, and
 * then either ends the run or emits confirmationRequired and sets `offered`. confirm consumes the
 * offer; on acceptance it hands the descriptor to InstallationManager::installProduct, with
 * runInstaller as the step that runs the package's installer. descriptorResult and offered carry
 * the state between the two slots.
 */
#include "update/updatecontrollerworker.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QUrl>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include "descriptor/ozlomanager.h"
#include "utils/datafolder.h"

namespace {

// The installer program's file name inside the launcher package, beside the
// launcher itself.
const QString kInstallerName = QStringLiteral("movanta2-installer");

} // namespace

UpdateControllerWorker::UpdateControllerWorker(QObject* parent)
    : QObject(parent)
{
    // Called on the worker thread and, while the package downloads, on the
    // network thread: the signal is queued to the controller either way.
    stepProgress = [this](bool overall, QString text, int pct) { emit progress(overall, text, pct); };
}

void UpdateControllerWorker::launch()
{
    OzloManager::instance()->resetCache();
    InstallationManager::instance()->resetCache();
    // Cleared so that a later confirm cannot offer or install a descriptor left over from an
    // earlier run.
    descriptorResult = Result<QSharedPointer<OzloFile>>();
    offered = false;

    const QStringList urls = loadRepositoryUrls();
    // URLs are tried in list order, and the loop stops at the first fetch that succeeds with a
    // non-null descriptor. descriptorResult therefore holds either that descriptor or the last
    // failure.
    for (const QString& url : urls) {
        descriptorResult = OzloManager::instance()->getOnlineOzloFileByUrl(QUrl(url, QUrl::TolerantMode));
        if (descriptorResult.isOk() && descriptorResult.value())
            break;
    }
    if (descriptorResult.isError() || !descriptorResult.value()) {
        // The trace and the user message are those of the last URL tried.
        emit finished(UnknownError, descriptorResult.trace(), descriptorResult.effectiveUserMessage());
        return;
    }

    const QSharedPointer<OzloFile> descriptor = descriptorResult.value();
    if (!checkPublisher(descriptor)) {
        finishWithError(UserMessage(QStringLiteral("Kontrola vydavateľa aplikácie zlyhala."), QString()),
                        Result<void>::error(SOURCE_LOCATION, QString()));
        return;
    }
    if (descriptor->getId() != InstallationManager::launcherAppId()) {
        finishWithError(UserMessage(tr("Súbor \"%1\" je poškodený.").arg(descriptor->getUrl().toString()), QString()),
                        Result<void>::error(SOURCE_LOCATION, QString()));
        return;
    }

    // A version that does not parse is empty and so lower than any.
    const QVersionNumber running = QVersionNumber::fromString(QStringLiteral(MOVANTA_VERSION));
    // A descriptor version equal to or below the running one ends the run with NoApplication: a
    // running 2.1.0 compares positive against 2.0.9 and zero against 2.1.0.
    if (QVersionNumber::compare(running, descriptor->getVersion()) >= 0) {
        emit finished(NoApplication, QString(), UserMessage());
        return;
    }

    offered = true;
    emit confirmationRequired(LaunchController::ProductInfo(
        descriptor->getId(), descriptor->getName(), descriptor->getVendor(), descriptor->getVersion(),
        descriptor->getUrl(), descriptor->isRegistered(), descriptor->getChangeLog(), descriptor->getNotes()));
}

void UpdateControllerWorker::confirm(bool allow)
{
    // Only the offered version may be installed, and only once: a descriptor
    // that was refused or is not newer stays where it is, and the run has
    // had its `finished` already.
    if (!offered) {
        qWarning().noquote() << QStringLiteral("An update answer came without an offer; ignored");
        return;
    }
    // Cleared before the answer is acted on, so a second confirm for the same offer is ignored.
    offered = false;
    if (!allow) {
        emit finished(Cancelled, QString(), UserMessage());
        return;
    }
    // An InterruptedException that escapes install ends the run as Interrupted, so the run still
    // gets its finished.
    try {
        OzloManager::instance()->resetCache();
        InstallationManager::instance()->resetCache();
        const Result<void> installed = install();
        if (installed.isError()) {
            finishWithError(installed.effectiveUserMessage(), installed);
            return;
        }
    } catch (const InterruptedException&) {
        qInfo().noquote() << QStringLiteral("The update was interrupted");
        emit finished(Interrupted, QString(), UserMessage());
        return;
    }
    emit finished(Success, QString(), UserMessage());
}

Result<void> UpdateControllerWorker::install()
{
    stepProgress(true, QString(), 0);
    const QSharedPointer<OzloFile> descriptor = descriptorResult.value();
    // runInstaller is passed as the callback that runs the unpacked package's installer;
    // stepProgress reports the steps.
    const Result<QSharedPointer<OzloFile>> installed =
        InstallationManager::instance()->installProduct(descriptor, stepProgress, &UpdateControllerWorker::runInstaller);
    if (installed.isError())
        return Result<void>::errorCausedBy(SOURCE_LOCATION, QStringLiteral("Installation failed: ") + descriptor->getId(),
                                           installed.userMessage(), installed);
    stepProgress(true, QString(), 100);
    return Result<void>::success();
}

void UpdateControllerWorker::finishWithError(const UserMessage& userMessage, const ResultBase& error)
{
    // Every failure reported through here uses UnknownError, with the error's trace as the
    // developer message.
    emit finished(UnknownError, error.trace(), userMessage);
}

bool UpdateControllerWorker::checkPublisher(const QSharedPointer<OzloFile>& descriptor)
{
    if (!descriptor)
        return false;
    const QSslCertificate certificate = descriptor->getSignerCertificate();
    if (certificate.isNull())
        return false;
    const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
    const QStringList countries = certificate.subjectInfo(QSslCertificate::CountryName);
    // Exactly one common name and one country must be present, each equal to the build's maker
    // constants; a certificate with two common names fails even when one of them matches.
    return names.size() == 1 && names.first() == QStringLiteral(MOVANTA_MAKER_NAME) && countries.size() == 1
        && countries.first() == QStringLiteral(MOVANTA_MAKER_COUNTRY);
}

QStringList UpdateControllerWorker::loadRepositoryUrls()
{
    QFile file(DataFolder::user() + QStringLiteral("/repository.xml"));
    // A user file that exists but cannot be opened also falls back to the built-in resource list.
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        file.setFileName(QStringLiteral(":/files/repository.xml"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
    }

    QStringList urls;
    QXmlStreamReader reader(&file);
    // The first start element is the root; the URLs are read from its direct children.
    if (!reader.readNextStartElement())
        return urls;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Url")) {
            // Elements other than Url are skipped together with all their content.
            reader.skipCurrentElement();
            continue;
        }
        // A child element inside Url is a reading error, which ends the list with the URLs read
        // before it.
        const QString url = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).trimmed();
        if (reader.hasError())
            break;
        // A Url element holding only whitespace adds nothing.
        if (!url.isEmpty())
            urls.append(url);
    }
    if (reader.hasError())
        qWarning().noquote() << QStringLiteral("Reading \"%1\" stopped at line %2: %3")
                                    .arg(file.fileName())
                                    .arg(reader.lineNumber())
                                    .arg(reader.errorString());
    return urls;
}

QString UpdateControllerWorker::findInstaller(const QString& packageDir)
{
#ifdef Q_OS_WIN
    Q_UNUSED(packageDir)
    return QString();
#else
    const QFileInfo installer(packageDir + QLatin1Char('/') + kInstallerName);
    // The path must be a regular file with the executable permission; a directory of that name
    // gives an empty result.
    return installer.isFile() && installer.isExecutable() ? installer.absoluteFilePath() : QString();
#endif
}

Result<void> UpdateControllerWorker::runInstaller(QString packageDir, StepProgressCallback progress)
{
    progress(false, tr("Prebieha aktualizácia produktu Movanta 2..."), -1);

    const QString installer = findInstaller(packageDir);
    if (installer.isEmpty())
        return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Installer not found"));

    QProcess process;
    process.setProgram(installer);
    process.setArguments({QStringLiteral("--install"), QStringLiteral("--headless")});
    // Its report comes on standard output; its diagnostics go to ours.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    qInfo().noquote() << QStringLiteral("Running installer \"%1\"").arg(installer);
    process.start();
    // Blocks the worker thread until the installer ends, with no time limit.
    process.waitForFinished(-1);

    // A program that cannot be started ends as a normal exit with a code
    // other than 0 and no report.
    if (process.exitStatus() != QProcess::NormalExit)
        return Result<void>::error(SOURCE_LOCATION,
                                   QStringLiteral("Failed to execute installer: ") + process.errorString());
    if (process.exitCode() == 0)
        return Result<void>::success();

    // The report is the user's text, ended by a NUL character; installers of
    // earlier versions put their developer message after it. The current one
    // logs that message in the log folder that both programs share.
    const QStringList parts = QString::fromUtf8(process.readAllStandardOutput()).split(QChar(0), Qt::KeepEmptyParts);
    QString devMessage = parts.size() >= 2 ? parts.at(1) : QString();
    // A program that did not start has no report, so its start error becomes the message.
    if (devMessage.isEmpty() && process.error() == QProcess::FailedToStart)
        devMessage = QStringLiteral("Failed to execute installer: ") + process.errorString();
    else if (devMessage.isEmpty())
        devMessage = QStringLiteral("The installer ended with %1; its log tells why").arg(process.exitCode());
    // value(0) takes the first part; empty output still splits into one empty part, which gives an
    // empty user text.
    return Result<void>::error(SOURCE_LOCATION, devMessage, UserMessage(parts.value(0), QString()));
}
