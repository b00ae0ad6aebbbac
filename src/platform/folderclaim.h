#pragma once

#include <QString>

namespace platform {

// A claim of a process on a folder that it is writing, which others can see
// and which lapses when the process ends, however it ends: the system drops
// it with the process (a write lock on a claim file inside the folder here,
// an open handle that denies deletion on Windows). It follows the folder
// through a rename. Not inherited by the process's children.
//
// The lock is an open file description lock on a file opened for writing:
// such locks hold on the file systems that homes live on, network ones
// (NFS) included, where a lock on a folder, which cannot be opened for
// writing, is refused. It belongs to this claim's open file alone, so a
// look at the folder by this same process (which opens and closes the
// claim file) leaves it in place, as a process-wide lock would not. The
// file goes with the claim's release; one that a killed process left is
// an empty file that nobody holds. For the lookers of earlier launchers,
// which know only a lock on the folder itself, that lock is taken as well
// where the file system grants it.
class FolderClaim
{
public:
    FolderClaim() = default;
    // Claims the folder; isHeld() is false when that failed (the last
    // system error set), also when another process holds a claim on it. A
    // look by another process at the same moment only delays the claim.
    explicit FolderClaim(const QString& path);
    ~FolderClaim();
    FolderClaim(FolderClaim&& other) noexcept;
    FolderClaim& operator=(FolderClaim&& other) noexcept;
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    bool isHeld() const { return m_file >= 0; }
    void release();

    // Whether a live process (this one included) holds a claim on the
    // folder; false for a folder that does not exist. Takes no lock: it
    // never keeps a claim out. It never waits on what it opens: an entry of
    // the claim file's name that is not a regular file of this user's (a
    // FIFO, a link, a folder) is no claim.
    static bool isClaimed(const QString& path);

    // Removes the claim file that a process which no longer lives (killed
    // while it held the claim) left in the folder; true when it went. A
    // live holder's file, and an entry of that name that is no claim (see
    // isClaimed), stay.
    static bool removeLapsed(const QString& path);

    // The name of the claim file inside a claimed folder.
    static const char* const kFileName;

private:
    int m_folder = -1;
    int m_file = -1;
};

} // namespace platform
