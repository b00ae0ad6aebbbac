#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include "utils/result.h"

// Installs the launcher package that holds the running installer into the
// user's bin directory, replacing an earlier installation, and removes an
// installation again. Runs on the installer window's worker thread; every
// operation ends with one `finished`.
class InstallerWorker : public QObject
{
    Q_OBJECT

public:
    explicit InstallerWorker(QObject* parent = nullptr);

    // The file names of the programs that a package holds and an
    // installation gets, the list that the build installs.
    static QStringList packagePrograms();

public slots:
    void startInstallation(QLocale locale);
    void startUninstallation();
    void startUninstaller(QLocale locale);
    void confirm();

signals:
    void confirmationRequired();
    // On success `userMessage` is empty, or what the user should know of an
    // installation that went on past a refusal.
    void finished(bool success, QString devMessage, UserMessage userMessage);
    // pct is always -1: no step knows how far it is.
    void progress(bool overall, QString text, int pct);

private:
    Result<void> install(const QLocale& locale);
    Result<void> checkPackage(const QString& packageDir);
    Result<void> copyPackage(const QString& packageDir, const QString& toDir);
    Result<void> replaceBinDir(const QString& newDir);
    Result<void> removeBinDir();
    void finish(const Result<void>& result);

    // What the user is told with a successful installation.
    UserMessage m_notice;
};
