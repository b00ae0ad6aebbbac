// Loaded with LD_PRELOAD into a process under test: makes a chosen large
// write into one file fail with EIO, as a failing disk would.
//
//   FAILWRITE_PATH    the file's absolute path
//   FAILWRITE_AT      which write of 64 KiB or more into it fails (1 = first)
//   FAILWRITE_ONWARD  when set to 1, every such write from that one on fails
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> largeWrites{0};

bool failsNow(int fd, size_t count)
{
    const char* target = getenv("FAILWRITE_PATH");
    const char* at = getenv("FAILWRITE_AT");
    if (!target || !at || count < 65536)
        return false;
    char link[64];
    char named[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, named, sizeof named - 1);
    if (length <= 0)
        return false;
    named[length] = '\0';
    if (strcmp(named, target) != 0)
        return false;
    const long number = ++largeWrites;
    const long chosen = atol(at);
    const char* onward = getenv("FAILWRITE_ONWARD");
    return number == chosen || (onward && strcmp(onward, "1") == 0 && number > chosen);
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (failsNow(fd, count)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (failsNow(fd, count)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (failsNow(fd, count)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

} // extern "C"
