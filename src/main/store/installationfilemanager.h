#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "utils/result.h"

// Where the launcher's files lie beside its data folder (DataFolder): its own
// executables and the installation record that the native-messaging host
// reads, and the judgement of the user's state.
class InstallationFileManager : public QObject
{
    Q_OBJECT

public:
    explicit InstallationFileManager(QObject* parent = nullptr);

    static QString applicationDirPath();
    // Refuses, with a message that names it, the data folder or a state file
    // in it (the databases and their journals, the records, the network
    // settings) when another user can change it: what the launcher reads
    // there decides what it runs. Makes nothing: a refused path gets no new
    // folders.
    static Result<void> checkUserState();
    // The same, with `ownerOf` telling the account that owns an existing
    // entry. Also refused, with a message that names the first of them from
    // the top down and says how to give it back: "~/.torvi", the data folder
    // or a database or its journal (what the launcher writes) that the
    // administrator owns, as running the launcher with sudo leaves them. The
    // form without it asks the file system.
    static Result<void> checkUserState(const std::function<uint(const QString&)>& ownerOf);
    // Whether the settings file (database.sqlite and its journals) may be
    // read: neither it nor a folder above it can be changed by other users.
    static bool settingsFileTrusted();
    static QString binDir();
    static QString installationTempFilePath(bool system);
    // The launcher and the host beside the running program, or in the bin
    // directory once the installer has switched to it: what it registers are
    // the programs it installs there, not its own package's copies.
    static QString launcherPath();
    static QString nmHostPath();
    static void setProgramsInBinDir(bool inBinDir);

    // Writes the installation record of the scope: a complete new file,
    // created exclusively beside the old one and synced, renamed over it. On
    // failure the old record stays as it was and false is returned.
    bool writeInstallationFile(bool system);
    // Deletes the record and its temporary file; missing files are no error.
    void removeInstallationFile(bool system);

private:
    QString m_namespaceUri;
};
