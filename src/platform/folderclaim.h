#pragma once

#include <QString>

namespace platform {

// A claim of a process on a folder that it is writing, which others can see
// and which lapses when the process ends, however it ends: the system drops
// it with the process (an advisory lock on the open folder here, an open
// handle that denies deletion on Windows). It follows the folder through a
// rename. Not inherited by the process's children.
class FolderClaim
{
public:
    FolderClaim() = default;
    // Claims the folder; isHeld() is false when that failed (the last
    // system error set), also when another process holds a claim on it.
    explicit FolderClaim(const QString& path);
    ~FolderClaim();
    FolderClaim(FolderClaim&& other) noexcept;
    FolderClaim& operator=(FolderClaim&& other) noexcept;
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    bool isHeld() const { return m_handle >= 0; }
    void release();

    // Whether a live process (this one included) holds a claim on the
    // folder; false for a folder that does not exist.
    static bool isClaimed(const QString& path);

private:
    int m_handle = -1;
};

} // namespace platform
