#include "network/downloadmanager.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QIODevice>
#include <QLocale>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "data/languagemanager.h"
#include "network/credentialsprompter.h"
#include "utils/urlutils.h"

const QByteArray notModifiedMarker = QByteArrayLiteral("#NotModified");
const QByteArray redirectMarker = QByteArrayLiteral("#Redirect");

QUrl redirectedUrl(const QUrl& url, const HeaderList& headers, bool permanentOnly)
{
    QUrl current = url;
    for (const auto& header : headers) {
        if (header.first != redirectMarker)
            continue;
        const qsizetype blank = header.second.indexOf(' ');
        const int status = header.second.left(blank).toInt();
        if (permanentOnly && status != 301 && status != 308)
            break;
        const QUrl target = QUrl::fromEncoded(header.second.mid(blank + 1));
        if (target.isValid())
            current = target;
    }
    return current;
}

namespace {

// Set on a reply once its context holds its final state: from then on the
// reply's late signals must not reach the context, which its caller may
// already have destroyed.
const char* const kDetachedProperty = "movantaContextDetached";

// How much of a body may wait in memory for the output device.
constexpr qint64 kReadBufferSize = 1024 * 1024;

// The free space of a disk folder is asked for again after this many bytes
// have been written; in between it is counted down.
constexpr qint64 kFreeSpaceRecheck = 1024 * 1024;

// The names of the guard timers, children of their reply.
const char* const kDeadlineTimer = "movantaDeadline";
const char* const kLowSpeedTimer = "movantaLowSpeed";
const char* const kStallTimer = "movantaStall";

// The beat of the held-time clock, and how late a beat may come before the
// delay counts as time in which the network thread did not run.
constexpr int kBeatInterval = 200;
constexpr int kBeatSlack = 200;

// Milliseconds as seconds for messages: "30", "0.5".
QString seconds(int milliseconds)
{
    return QString::number(milliseconds / 1000.0);
}

qint64 storageFreeSpace(const QString& folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

// What the user is told when the body cannot be stored in its folder; the
// reason of the error number follows it.
UserMessage storeFailure(const QString& folder)
{
    if (folder.isEmpty())
        return UserMessage();
    return UserMessage(DownloadManager::tr("Zápis do adresára \"%1\" zlyhal.").arg(QDir::toNativeSeparators(folder)),
                       QString());
}

// An amount of disk space for a message, in binary units from the given
// one (0: bytes, 1: KiB, ...) with two decimals, written as the language of
// the texts around it writes numbers (a Slovak text has a decimal comma
// also where the system's locale, C say, has no translation of its own);
// `rounding` is -1 (down), 0 (to the nearest) or 1 (up).
QString spaceAmount(qint64 bytes, int unit, int rounding)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    const QLocale locale = LanguageManager::interfaceLocale();
    bytes = std::max<qint64>(bytes, 0);
    if (unit == 0)
        return locale.toString(bytes) + QStringLiteral(" B");
    const double hundredths = double(bytes) * 100.0 / double(qint64(1) << (10 * unit));
    const double rounded = rounding < 0 ? std::floor(hundredths)
                                        : rounding > 0 ? std::ceil(hundredths) : std::round(hundredths);
    return locale.toString(rounded / 100.0, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// The binary unit that shows the amount with at most four digits before
// the point.
int spaceUnit(qint64 bytes)
{
    int unit = 0;
    while (unit < 4 && bytes >= (qint64(1) << (10 * (unit + 1))))
        ++unit;
    return unit;
}

// What the user is told when a body does not fit the disk: how much the
// download needs (the body and the reserve) and how much is free, both in
// the unit of the larger. The need is always the larger; where the two
// would read the same, it is rounded up and the free space down.
UserMessage noRoomFor(const QString& folder, qint64 body, bool bodyKnown, qint64 reserve, qint64 free)
{
    const qint64 needed = body + reserve;
    const int unit = spaceUnit(std::max(needed, free));
    QString neededText = spaceAmount(needed, unit, 0);
    QString freeText = spaceAmount(free, unit, 0);
    if (neededText == freeText) {
        neededText = spaceAmount(needed, unit, 1);
        freeText = spaceAmount(free, unit, -1);
    }
    const QString bodyText = spaceAmount(body, spaceUnit(body), 1);
    const QString reserveText = spaceAmount(reserve, spaceUnit(reserve), 0);
    const QString text = bodyKnown
        ? DownloadManager::tr("Na disku s priečinkom \"%1\" nie je dosť voľného miesta: potrebných je %2, voľných je "
                              "%3. Sťahovaný súbor má %4 a aplikácia Movanta 2 necháva na disku voľných %5.")
        : DownloadManager::tr("Na disku s priečinkom \"%1\" nie je dosť voľného miesta: potrebných je %2, voľných je "
                              "%3. Sťahovaný súbor má aspoň %4 a aplikácia Movanta 2 necháva na disku voľných %5.");
    // One multi-argument arg(): place markers in the folder's name stay.
    return UserMessage(text.arg(QDir::toNativeSeparators(folder), neededText, freeText, bodyText, reserveText),
                       QString());
}

// What the user is told when the server sent too slowly or stopped sending
// (the deadline, the low-speed limit, the transfer time-out): neither the
// connection nor the disk is to blame.
UserMessage slowServer(const QUrl& url)
{
    return UserMessage(
        DownloadManager::tr("Server neposlal súbor \"%1\" včas: posiela údaje príliš pomaly alebo ich prestal "
                            "posielať.")
            .arg(url.adjusted(QUrl::RemovePassword).toString()),
        DownloadManager::tr("Skúste to znova neskôr. Ak problém pretrváva, obráťte sa na prevádzkovateľa servera."));
}

QString networkErrorName(QNetworkReply::NetworkError code)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? QString::fromLatin1(name) : QString::number(int(code));
}

// Judged by the headers as sent: a validator that the network layer cannot
// parse (a Last-Modified that is no date) still made the request conditional.
bool isConditional(const QNetworkRequest& request)
{
    return request.hasRawHeader("If-Modified-Since") || request.hasRawHeader("If-None-Match");
}

} // namespace

// ---------------------------------------------------------------------------
// DownloadManager

DownloadManager* DownloadManager::instance()
{
    static DownloadManager* const manager = [] {
        auto* created = new DownloadManager(kTransferTimeout, CredentialsPrompter::instance());
        // The network threads end while the application object still
        // exists. A connection that closes as the process ends (its server
        // gone first) is otherwise handled in a thread that outlives the
        // application, and the exit crashes.
        qAddPostRoutine([] { instance()->stop(); });
        return created;
    }();
    return manager;
}

DownloadManager::DownloadManager(int transferTimeout, CredentialsPrompter* prompter)
    : thread(new QThread)
    , worker(new DownloadManagerWorker(&mutex, &done, transferTimeout, prompter))
{
    thread->setObjectName(QStringLiteral("DownloadManager"));
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // Both queued from the caller's thread, so a cancel never overtakes
    // the request it is meant for.
    connect(this, &DownloadManager::invokeGet, worker, &DownloadManagerWorker::get, Qt::QueuedConnection);
    connect(this, &DownloadManager::invokeCancel, worker, &DownloadManagerWorker::cancel, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

DownloadManager::~DownloadManager()
{
    // The process's manager is never destroyed (it stops with the
    // application); managers of their own stop here.
    stop();
    delete thread;
}

void DownloadManager::stop()
{
    {
        QMutexLocker locker(&mutex);
        stopped = true;
    }
    // The finished thread deletes the worker and its access manager there.
    thread->quit();
    thread->wait();
    // Nothing answers the requests that still wait: they end as those
    // asked for from now on do. Woken only now, so that no caller's
    // context goes while the worker may still touch it.
    QMutexLocker locker(&mutex);
    ended = true;
    done.wakeAll();
}

Result<HeaderList> DownloadManager::download(const QUrl& url, QIODevice* output, ProgressCallback progress)
{
    return get(QNetworkRequest(url), output, std::move(progress));
}

DownloadManager::Limits DownloadManager::limits()
{
    QMutexLocker locker(&mutex);
    return currentLimits;
}

void DownloadManager::setLimits(const Limits& limits)
{
    QMutexLocker locker(&mutex);
    currentLimits = limits;
}

Result<HeaderList> DownloadManager::get(QNetworkRequest request, QIODevice* output, ProgressCallback progress,
                                        qint64 maxBodySize)
{
    Options options;
    options.maxBodySize = maxBodySize;
    return get(std::move(request), output, std::move(progress), options);
}

Result<HeaderList> DownloadManager::get(QNetworkRequest request, QIODevice* output, ProgressCallback progress,
                                        const Options& options)
{
    const QString scheme = request.url().scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file"))
        return Result<HeaderList>::error(SOURCE_LOCATION, QStringLiteral("Unknown URL scheme: %1").arg(scheme));

    DownloadContext context(output, std::move(progress), options, limits());
    request.setOriginatingObject(&context);

    // Taken before the request is handed over and tested before every wait,
    // so that a request ending before its caller waits is still seen. A
    // caller that may cancel wakes now and then to look at its thread's
    // interruption request, which nothing signals.
    const QString endedText = QStringLiteral("Downloads have ended with the application");
    QMutexLocker locker(&mutex);
    if (stopped)
        return Result<HeaderList>::error(SOURCE_LOCATION, endedText);
    emit invokeGet(request);
    bool cancelSent = false;
    while (context.state != Finished && context.state != Failed) {
        if (ended)
            return Result<HeaderList>::error(SOURCE_LOCATION, endedText);
        if (!options.cancellable || cancelSent) {
            done.wait(&mutex);
        } else if (QThread::currentThread()->isInterruptionRequested()) {
            cancelSent = true;
            emit invokeCancel(context.id);
        } else {
            done.wait(&mutex, kCancelPollInterval);
        }
    }

    if (context.state == Finished)
        return Result<HeaderList>::success(context.headers);

    if (!context.fileError.isOk())
        return Result<HeaderList>::error(SOURCE_LOCATION, context.fileError);
    if (context.tooLarge) {
        return Result<HeaderList>::error(SOURCE_LOCATION,
                                         QStringLiteral("Response body larger than %1 bytes").arg(options.maxBodySize));
    }
    if (!context.stopReason.isEmpty())
        return Result<HeaderList>::error(SOURCE_LOCATION, context.stopReason,
                                         context.slow ? slowServer(request.url()) : UserMessage());
    if (context.error != QNetworkReply::NoError) {
        QString message = QStringLiteral("(%1) %2").arg(networkErrorName(context.error), context.errorText);
        if (!context.sslErrors.isEmpty())
            message += QStringLiteral(" [") + context.sslErrors + QLatin1Char(']');
        if (context.httpStatus >= 0)
            message += QStringLiteral(" [") + QString::number(context.httpStatus) + QLatin1Char(']');
        // Network layer texts name the URL with its user information; its
        // password is masked as everywhere else.
        return Result<HeaderList>::error(SOURCE_LOCATION, maskUrlPasswords(message));
    }
    return Result<HeaderList>::error(SOURCE_LOCATION, QString());
}

// ---------------------------------------------------------------------------
// DownloadContext

DownloadContext::DownloadContext(QIODevice* output, DownloadProgressCallback progress,
                                 const DownloadManager::Options& options, const DownloadManager::Limits& limits)
    : id(QUuid::createUuid())
    , progress(std::move(progress))
    , output(output)
    , maxBodySize(options.maxBodySize)
    , deadline(options.deadline ? limits.deadline : 0)
    , lowSpeedWindow(options.lowSpeedLimit ? limits.lowSpeedWindow : 0)
    , lowSpeedBytes(limits.lowSpeedBytes)
    , diskFolder(options.diskFolder)
    , diskReserve(limits.diskReserve)
    , freeSpace(limits.freeSpace ? limits.freeSpace : DownloadManager::FreeSpaceQuery(storageFreeSpace))
{
}

// ---------------------------------------------------------------------------
// DownloadManagerWorker

DownloadManagerWorker::DownloadManagerWorker(QMutex* mutex, QWaitCondition* done, int transferTimeout,
                                             CredentialsPrompter* prompter)
    : manager(new QNetworkAccessManager(this))
    , mutex(mutex)
    , done(done)
    , transferTimeout(transferTimeout)
    , beat(new QTimer(this))
{
    beat->setTimerType(Qt::PreciseTimer);
    beat->setInterval(kBeatInterval);
    connect(beat, &QTimer::timeout, this, &DownloadManagerWorker::noteHeld);
    // The transfer time-out is this worker's own stall timer (startGuards),
    // not the access manager's: that one counts the time this thread is held
    // (a credential prompt of another request) as the server's silence, and
    // fires before the data that came meanwhile has been handled.
    connect(manager, &QNetworkAccessManager::finished, this, &DownloadManagerWorker::onFinished);
    if (prompter) {
        // The prompts run on the prompter's thread while this one waits.
        QObject* context = prompter->promptContext();
        connect(
            manager, &QNetworkAccessManager::proxyAuthenticationRequired, context,
            [prompter](const QNetworkProxy& proxy, QAuthenticator* authenticator) {
                prompter->onRequestProxyCredentials(proxy, authenticator);
            },
            Qt::BlockingQueuedConnection);
        connect(
            manager, &QNetworkAccessManager::authenticationRequired, context,
            [prompter](QNetworkReply* reply, QAuthenticator* authenticator) {
                prompter->onRequestCredentials(reply, authenticator);
            },
            Qt::BlockingQueuedConnection);
    }
    // Connected after the prompts, so these run once the user has answered:
    // the time at a prompt counts against no deadline or speed. The network
    // layer waited for the answer with every request, so none of them was
    // stalled meanwhile.
    connect(manager, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply* reply, QAuthenticator*) {
                restartGuards(reply);
                for (QNetworkReply* other : std::as_const(running))
                    noteActivity(other);
            });
    connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [this](const QNetworkProxy&, QAuthenticator*) {
                for (QNetworkReply* reply : std::as_const(running))
                    restartGuards(reply);
            });
}

DownloadContext* DownloadManagerWorker::contextOf(QNetworkReply* reply) const
{
    if (!reply || reply->property(kDetachedProperty).toBool())
        return nullptr;
    return qobject_cast<DownloadContext*>(reply->request().originatingObject());
}

void DownloadManagerWorker::setState(DownloadContext* context, DownloadManager::State state)
{
    QMutexLocker locker(mutex);
    context->state = state;
}

void DownloadManagerWorker::refuseTooLarge(QNetworkReply* reply, DownloadContext* context)
{
    context->tooLarge = true;
    // Like a failed write: the nested onFinished completes the context
    // unless the reply had already finished.
    reply->abort();
}

void DownloadManagerWorker::stop(QNetworkReply* reply, const QString& reason, bool slow)
{
    DownloadContext* context = contextOf(reply);
    if (!context)
        return;
    context->stopReason = reason;
    context->slow = slow;
    // The nested onFinished completes the context.
    reply->abort();
}

void DownloadManagerWorker::startGuards(QNetworkReply* reply, DownloadContext* context)
{
    if (transferTimeout > 0) {
        auto* timer = new QTimer(reply);
        timer->setObjectName(QLatin1String(kStallTimer));
        timer->setSingleShot(true);
        timer->setInterval(transferTimeout);
        const QString reason = QStringLiteral("Transfer stalled: no data for %1 seconds").arg(seconds(transferTimeout));
        connect(timer, &QTimer::timeout, this, [this, reply, timer, reason] {
            // Judged once what came meanwhile is handled: while this thread
            // was held (a credential prompt, a slow output device) the
            // period may have passed with data queued for it.
            // The timer goes with its reply, and the check with the timer.
            QMetaObject::invokeMethod(
                timer,
                [this, reply, timer, reason] {
                    DownloadContext* current = contextOf(reply);
                    if (!current)
                        return;
                    // Data that came but is not read yet is no stall.
                    if (reply->bytesAvailable() > 0) {
                        readData(reply, current);
                        noteActivity(reply);
                        return;
                    }
                    const qint64 quiet = current->quiet.ran(heldNow());
                    if (quiet < transferTimeout) {
                        timer->start(int(transferTimeout - quiet));
                        return;
                    }
                    stop(reply, reason, true);
                },
                Qt::QueuedConnection);
        });
        context->quiet.start(heldNow());
        timer->start();
    }
    if (context->deadline > 0) {
        auto* timer = new QTimer(reply);
        timer->setObjectName(QLatin1String(kDeadlineTimer));
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        timer->setInterval(context->deadline);
        const QString reason = QStringLiteral("Transfer not complete after %1 seconds").arg(seconds(context->deadline));
        connect(timer, &QTimer::timeout, this, [this, reply, timer, reason] {
            DownloadContext* current = contextOf(reply);
            if (!current)
                return;
            const qint64 ran = current->deadlineClock.ran(heldNow());
            if (ran < current->deadline) {
                timer->start(int(current->deadline - ran));
                return;
            }
            stop(reply, reason, true);
        });
        context->deadlineClock.start(heldNow());
        timer->start();
    }
    if (context->lowSpeedWindow > 0) {
        // Started by the first byte (openWindow).
        auto* timer = new QTimer(reply);
        timer->setObjectName(QLatin1String(kLowSpeedTimer));
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        const QString reason = QStringLiteral("Transfer stalled: fewer than %1 bytes in %2 seconds")
                                   .arg(QString::number(context->lowSpeedBytes), seconds(context->lowSpeedWindow));
        connect(timer, &QTimer::timeout, this, [this, reply, timer, reason] {
            // Judged once what came meanwhile is handled, as the stall is.
            QMetaObject::invokeMethod(
                timer, [this, reply, timer, reason] { judgeWindow(reply, timer, reason); }, Qt::QueuedConnection);
        });
    }
}

void DownloadManagerWorker::openWindow(QNetworkReply* reply, DownloadContext* context, qint64 before)
{
    auto* timer = reply->findChild<QTimer*>(QLatin1String(kLowSpeedTimer), Qt::FindDirectChildrenOnly);
    if (!timer)
        return;
    context->windowOpen = true;
    context->windowStart = before;
    context->windowClock.start(heldNow());
    timer->start(context->lowSpeedWindow);
}

void DownloadManagerWorker::judgeWindow(QNetworkReply* reply, QTimer* timer, const QString& reason)
{
    DownloadContext* current = contextOf(reply);
    if (!current || !current->windowOpen)
        return;
    // Data that came but is not read yet came within the window.
    if (reply->bytesAvailable() > 0) {
        readData(reply, current);
        noteActivity(reply);
        current = contextOf(reply);
        if (!current)
            return;
    }
    const qint64 ran = current->windowClock.ran(heldNow());
    if (ran < current->lowSpeedWindow) {
        timer->start(int(current->lowSpeedWindow - ran));
        return;
    }
    if (current->bodySize - current->windowStart < current->lowSpeedBytes) {
        stop(reply, reason, true);
        return;
    }
    // The next window opens where this one closed, not with the next byte:
    // a server that sends a burst now and then would otherwise have its
    // quiet time after each judged window count in none, and pass at a
    // fraction of the rate. The time this one ran over its length, while
    // the judgement waited its turn, is the next one's.
    const qint64 over = ran - current->lowSpeedWindow;
    current->windowStart = current->bodySize;
    current->windowClock.start(heldNow(), over);
    timer->start(int(std::max<qint64>(0, current->lowSpeedWindow - over)));
}

void DownloadManagerWorker::noteHeld()
{
    if (!lastBeat.isValid())
        return;
    const qint64 gap = lastBeat.restart();
    if (gap > kBeatInterval + kBeatSlack)
        heldMs += gap - kBeatInterval;
}

qint64 DownloadManagerWorker::heldNow()
{
    noteHeld();
    return heldMs;
}

void DownloadManagerWorker::restartGuards(QNetworkReply* reply)
{
    DownloadContext* context = contextOf(reply);
    if (!context)
        return;
    if (auto* timer = reply->findChild<QTimer*>(QLatin1String(kDeadlineTimer), Qt::FindDirectChildrenOnly)) {
        context->deadlineClock.start(heldNow());
        timer->start(context->deadline);
    }
    // Reopened by the next byte.
    if (auto* timer = reply->findChild<QTimer*>(QLatin1String(kLowSpeedTimer), Qt::FindDirectChildrenOnly)) {
        context->windowOpen = false;
        timer->stop();
    }
    noteActivity(reply);
}

void DownloadManagerWorker::noteActivity(QNetworkReply* reply)
{
    DownloadContext* context = contextOf(reply);
    if (!context)
        return;
    context->quiet.start(heldNow());
    if (auto* timer = reply->findChild<QTimer*>(QLatin1String(kStallTimer), Qt::FindDirectChildrenOnly))
        timer->start(transferTimeout);
}

void DownloadManagerWorker::cancel(QUuid id)
{
    if (QNetworkReply* reply = running.value(id))
        stop(reply, QStringLiteral("Transfer cancelled"), false);
}

bool DownloadManagerWorker::fitsDisk(QNetworkReply* reply, DownloadContext* context, qint64 length, bool announced)
{
    if (announced || !context->spaceChecked || context->writtenSinceCheck + length > kFreeSpaceRecheck) {
        context->freeAtCheck = context->freeSpace(context->diskFolder);
        context->writtenSinceCheck = 0;
        context->spaceChecked = true;
    }
    // Unknown free space: a failing write will tell.
    if (context->freeAtCheck < 0)
        return true;
    const qint64 free = context->freeAtCheck - context->writtenSinceCheck;
    if (free - length >= context->diskReserve)
        return true;
    const QString what = announced ? QStringLiteral("%1 announced bytes").arg(length)
                                   : QStringLiteral("%1 more bytes after %2").arg(length).arg(context->bodySize);
    // The user is told of the whole body and of the space free for it: what
    // is written so far goes when the download fails. The system's reason
    // is the developer's; the user's text says it in its own words.
    const UserMessage told = announced
        ? noRoomFor(context->diskFolder, length, true, context->diskReserve, free)
        : noRoomFor(context->diskFolder, context->bodySize + length, false, context->diskReserve,
                    free + context->bodySize);
    context->fileError = FileError(
        context->diskFolder, 0, QFileDevice::WriteError, errnoText(ENOSPC),
        QStringLiteral("Not enough free space for %1: %2 bytes free, %3 kept in reserve")
            .arg(what, QString::number(free), QString::number(context->diskReserve)),
        told);
    // Like a failed write: the nested onFinished completes the context.
    reply->abort();
    return false;
}

void DownloadManagerWorker::get(QNetworkRequest request)
{
    QNetworkReply* reply = manager->get(request);
    // Without a limit the network layer reads the socket as fast as it can
    // and queues what this thread has not yet written: a large download
    // would pile up in memory whenever the output device is slower.
    reply->setReadBufferSize(kReadBufferSize);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManagerWorker::onDownloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadManagerWorker::onReadyRead);
    connect(reply, &QNetworkReply::sslErrors, this, &DownloadManagerWorker::onSslErrors);
    connect(reply, &QNetworkReply::errorOccurred, this, &DownloadManagerWorker::onError);
    connect(reply, &QNetworkReply::metaDataChanged, this, &DownloadManagerWorker::onMetaDataChanged);
    // The network layer follows redirects itself; each one is noted with
    // its status, which the reply holds while it is announced.
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        if (DownloadContext* context = contextOf(reply)) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            context->redirects.append(qMakePair(
                redirectMarker,
                QByteArray::number(status) + ' ' + target.adjusted(QUrl::RemovePassword).toEncoded()));
        }
    });
    if (DownloadContext* context = contextOf(reply)) {
        running.insert(context->id, reply);
        if (!beat->isActive()) {
            lastBeat.start();
            beat->start();
        }
        startGuards(reply, context);
    }
    report(reply, false, 0, 0);
}

void DownloadManagerWorker::readData(QNetworkReply* reply, DownloadContext* context)
{
    char buffer[4096];
    while (context->fileError.isOk() && !context->tooLarge) {
        const qint64 read = reply->read(buffer, sizeof buffer);
        if (read < 0) {
            reply->abort();
            return;
        }
        if (read == 0)
            return;
        // Counted as they arrive: neither a missing nor a false length
        // lets more through.
        if (context->maxBodySize != DownloadManager::kNoBodyLimit && context->bodySize + read > context->maxBodySize) {
            refuseTooLarge(reply, context);
            return;
        }
        // Stopped before the disk is full, not when a write fails.
        if (!context->diskFolder.isEmpty() && !fitsDisk(reply, context, read, false))
            return;
        for (qint64 offset = 0; offset < read;) {
            const qint64 written = context->output->write(buffer + offset, read - offset);
            if (written <= 0) {
                context->fileError =
                    FileError::fromDevice(*context->output, QString(), storeFailure(context->diskFolder));
                // Ends the reply at once: the nested onFinished completes the
                // context before abort returns.
                reply->abort();
                return;
            }
            offset += written;
        }
        context->bodySize += read;
        context->writtenSinceCheck += read;
        if (context->lowSpeedWindow > 0 && !context->windowOpen)
            openWindow(reply, context, context->bodySize - read);
    }
}

void DownloadManagerWorker::onReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (DownloadContext* context = contextOf(reply)) {
        readData(reply, context);
        // Counted from now: the time the body took to store is not the
        // server's.
        noteActivity(reply);
    }
}

void DownloadManagerWorker::report(QNetworkReply* reply, bool running, qint64 received, qint64 total)
{
    DownloadContext* context = contextOf(reply);
    if (!context || !context->progress)
        return;
    if (context->state == DownloadManager::Idle && running && (received != 0 || total != 0))
        setState(context, DownloadManager::Running);
    // An unknown total (-1) reports 0 % until the end.
    const double percentage = total > 0 ? double(received) * 100.0 / double(total) : 0.0;
    context->progress(context->id, reply->request().url().toString(), context->state, percentage);
}

void DownloadManagerWorker::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    noteActivity(reply);
    report(reply, true, bytesReceived, bytesTotal);
}

void DownloadManagerWorker::onSslErrors(QList<QSslError> errors)
{
    DownloadContext* context = contextOf(qobject_cast<QNetworkReply*>(sender()));
    if (!context)
        return;
    for (const QSslError& error : errors) {
        context->sslErrors += QStringLiteral("%1(%2) %3")
                                  .arg(context->sslErrors.isEmpty() ? QString() : QStringLiteral(", "),
                                       QString::number(int(error.error())), error.errorString());
    }
}

void DownloadManagerWorker::onError(QNetworkReply::NetworkError /*code*/)
{
    onFinished(qobject_cast<QNetworkReply*>(sender()));
}

void DownloadManagerWorker::onMetaDataChanged()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    noteActivity(reply);
    DownloadContext* context = contextOf(reply);
    if (!context || (context->maxBodySize == DownloadManager::kNoBodyLimit && context->diskFolder.isEmpty()))
        return;
    // An announced length that is already too much, or more than the disk
    // can take, is refused before any of the body is read.
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (!known)
        return;
    if (context->maxBodySize != DownloadManager::kNoBodyLimit && announced > context->maxBodySize) {
        refuseTooLarge(reply, context);
        return;
    }
    if (!context->diskFolder.isEmpty())
        fitsDisk(reply, context, announced, true);
}

void DownloadManagerWorker::onFinished(QNetworkReply* reply)
{
    if (!reply)
        return;
    DownloadContext* context = contextOf(reply);
    if (context && (context->state == DownloadManager::Finished || context->state == DownloadManager::Failed))
        return;

    if (context && reply->isOpen()) {
        readData(reply, context);
        // A failed write aborts the reply, which has completed the context.
        context = contextOf(reply);
        if (!context)
            return;
    }

    if (context) {
        if (context->error == QNetworkReply::NoError && reply->error() != QNetworkReply::NoError) {
            context->error = reply->error();
            context->errorText = reply->errorString();
        }

        DownloadManager::State outcome = DownloadManager::Failed;
        bool notModified = false;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!context->fileError.isOk() || context->tooLarge || context->error != QNetworkReply::NoError) {
            outcome = DownloadManager::Failed;
        } else if (!status.isValid()) {
            outcome = DownloadManager::Finished;
        } else if (status.toInt() == 200) {
            outcome = DownloadManager::Finished;
        } else if (status.toInt() == 304 && isConditional(reply->request())) {
            outcome = DownloadManager::Finished;
            notModified = true;
        } else {
            // Statuses that the network layer lets through: other 2xx and
            // the 3xx answers that it does not follow.
            context->error = QNetworkReply::UnknownNetworkError;
            context->errorText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            context->httpStatus = status.toInt();
            outcome = DownloadManager::Failed;
        }

        context->headers = reply->rawHeaderPairs() + context->redirects;
        if (notModified)
            context->headers.append(qMakePair(notModifiedMarker, QByteArray()));

        if (context->progress)
            context->progress(context->id, reply->request().url().toString(), outcome, 100.0);

        running.remove(context->id);
        if (running.isEmpty()) {
            beat->stop();
            lastBeat.invalidate();
        }
        QMutexLocker locker(mutex);
        reply->setProperty(kDetachedProperty, true);
        context->state = outcome;
        done->wakeAll();
    } else {
        QMutexLocker locker(mutex);
        done->wakeAll();
    }
    reply->deleteLater();
}
