/*
 * Implements the launcher steps with fixed results: prepare always succeeds, install always fails
 * naming productId, no process launcher is made, and the installation never counts as current.
 */
#include "ozlolauncher.h"

#include <utility>

OzloLauncher::OzloLauncher(const QUrl& url, StepProgressCallback progress, QObject* parent)
    : QObject(parent), url(url), progress(std::move(progress))
{
}

Result<void> OzloLauncher::prepare()
{
    return Result<void>::success();
}

Result<void> OzloLauncher::install()
{
    return Result<void>::error(SOURCE_LOCATION, QStringLiteral("Installation failed: ") + productId);
}

Result<QSharedPointer<ProcessLauncher>> OzloLauncher::createProcessLauncher(bool offline,
                                                                            const QList<QString>& forwardedArgs)
{
    // Both parameters are ignored; the error is the same for any input.
    Q_UNUSED(offline)
    Q_UNUSED(forwardedArgs)
    return Result<QSharedPointer<ProcessLauncher>>::error(SOURCE_LOCATION, QStringLiteral("No OZLO files."));
}

bool OzloLauncher::isInstalledUpToDate() const
{
    return false;
}
