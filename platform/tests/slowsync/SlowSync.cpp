// The slow-disk kit for tests: a library preloaded into a test program (LD_PRELOAD) that stands
// between the program and the C library's fsync, fdatasync, write and pwrite. For the files under a
// configured folder it makes each sync (and, when asked, each write) take a set time, and can hold
// every sync until the test lets go, as a disk whose cache flush stalls would. Everything else
// passes straight through. The test drives it through the functions below, which it finds with
// dlsym (see platform/tests/support/SlowSync.h).
#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gReleased = PTHREAD_COND_INITIALIZER;
char gPrefix[4096];                 // gLock; empty: the kit does nothing
std::atomic<bool> gActive{false};   // a prefix is set
std::atomic<int> gSyncDelayMs{0};
std::atomic<int> gWriteDelayMs{0};
bool gHeld = false;                 // gLock
std::atomic<int> gBlocked{0};       // syncs standing in the hold now
std::atomic<long> gSyncs{0};        // syncs of matching files since the last configure

template <class F>
F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Whether fd is a file under the configured folder.
bool Matches(int fd)
{
    if (!gActive.load())
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    pthread_mutex_lock(&gLock);
    const bool match = gPrefix[0] != '\0' && std::strncmp(path, gPrefix, std::strlen(gPrefix)) == 0;
    pthread_mutex_unlock(&gLock);
    return match;
}

void Sleep(int ms)
{
    if (ms <= 0)
        return;
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void BeforeSync(int fd)
{
    if (!Matches(fd))
        return;
    gSyncs.fetch_add(1);
    pthread_mutex_lock(&gLock);
    if (gHeld) {
        gBlocked.fetch_add(1);
        while (gHeld)
            pthread_cond_wait(&gReleased, &gLock);
        gBlocked.fetch_sub(1);
    }
    pthread_mutex_unlock(&gLock);
    Sleep(gSyncDelayMs.load());
}

void BeforeWrite(int fd)
{
    if (gWriteDelayMs.load() > 0 && Matches(fd))
        Sleep(gWriteDelayMs.load());
}

} // namespace

extern "C" {

// Slows the files under prefix (an absolute folder; "" turns the kit off): every sync by syncDelayMs
// and every write by writeDelayMs. Clears the sync count.
__attribute__((visibility("default"))) void sorvane_slowsync_configure(const char* prefix, int syncDelayMs,
                                                                      int writeDelayMs)
{
    pthread_mutex_lock(&gLock);
    std::snprintf(gPrefix, sizeof gPrefix, "%s", prefix ? prefix : "");
    gActive.store(gPrefix[0] != '\0');
    pthread_mutex_unlock(&gLock);
    gSyncDelayMs.store(syncDelayMs);
    gWriteDelayMs.store(writeDelayMs);
    gSyncs.store(0);
}

// While held, every sync of a matching file waits; letting go releases them all.
__attribute__((visibility("default"))) void sorvane_slowsync_hold(int held)
{
    pthread_mutex_lock(&gLock);
    gHeld = held != 0;
    pthread_mutex_unlock(&gLock);
    if (!held)
        pthread_cond_broadcast(&gReleased);
}

__attribute__((visibility("default"))) int sorvane_slowsync_blocked(void)
{
    return gBlocked.load();
}

__attribute__((visibility("default"))) long sorvane_slowsync_syncs(void)
{
    return gSyncs.load();
}

__attribute__((visibility("default"))) int fsync(int fd)
{
    static const auto next = Next<int (*)(int)>("fsync");
    BeforeSync(fd);
    return next(fd);
}

__attribute__((visibility("default"))) int fdatasync(int fd)
{
    static const auto next = Next<int (*)(int)>("fdatasync");
    BeforeSync(fd);
    return next(fd);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* data, size_t size)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    BeforeWrite(fd);
    return next(fd, data, size);
}

__attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    BeforeWrite(fd);
    return next(fd, data, size, offset);
}

__attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    BeforeWrite(fd);
    return next(fd, data, size, offset);
}

} // extern "C"
