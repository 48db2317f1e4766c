// hangfs: a FUSE pass-through file system for tests, standing for a disk or a network mount whose
// calls hang (a dying USB disk's SCSI timeouts, an NFS "hard" mount whose server went away, a
// stalled FUSE daemon). It shows the folder SOURCE at MOUNTPOINT; while it is told to hang, every
// call of the chosen kinds waits until it is told to let go, and then goes on as usual.
//
//   hangfs SOURCE MOUNTPOINT CONTROL [fuse options, e.g. -f]
//
// CONTROL is a file outside the mount. Its first line is read at start and at every SIGUSR1:
// "hang" followed by the kinds to hold (or "all"), or "go" (or an empty or missing file) to let go.
// The kinds: getattr access statfs lookup readdir open create read write flush fsync release unlink
// rename mkdir rmdir truncate utimens chmod chown link symlink readlink. (The kernel finds each name
// of a path with a getattr call: held getattr calls hold every path.) Each time the number of held calls changes,
// the file CONTROL.held gets that number, so a test knows that a call stands in the hold.
// SIGUSR2 lets go at once, whatever the file says.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Hold {
    std::mutex lock;
    std::condition_variable released;
    std::set<std::string> kinds; // held while not empty
    bool all = false;
    int held = 0;
    std::string controlPath;
    int sourceFd = -1;
};

Hold gHold;

void writeHeldCount(int count) {
    const std::string path = gHold.controlPath + ".held";
    const std::string temporary = path + ".new";
    if (FILE* out = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(out, "%d\n", count);
        std::fclose(out);
        std::rename(temporary.c_str(), path.c_str());
    }
}

void readControl() {
    std::ifstream in(gHold.controlPath);
    std::string line;
    std::getline(in, line);
    std::istringstream words(line);
    std::string word;
    std::set<std::string> kinds;
    bool all = false;
    if (words >> word && word == "hang") {
        while (words >> word) {
            if (word == "all")
                all = true;
            else
                kinds.insert(word);
        }
        if (kinds.empty())
            all = true;
    }
    {
        std::lock_guard guard(gHold.lock);
        gHold.kinds = std::move(kinds);
        gHold.all = all;
    }
    gHold.released.notify_all();
}

void letGo() {
    {
        std::lock_guard guard(gHold.lock);
        gHold.kinds.clear();
        gHold.all = false;
    }
    gHold.released.notify_all();
}

// Waits while calls of this kind are held.
void gate(const char* kind) {
    std::unique_lock guard(gHold.lock);
    auto holding = [&] { return gHold.all || gHold.kinds.count(kind) > 0; };
    if (!holding())
        return;
    writeHeldCount(++gHold.held);
    gHold.released.wait(guard, [&] { return !holding(); });
    writeHeldCount(--gHold.held);
}

// The path below the source folder ("/a/b" -> "a/b", "/" -> ".").
std::string rel(const char* path) {
    while (*path == '/')
        ++path;
    return *path ? std::string(path) : std::string(".");
}

int result(int value) { return value < 0 ? -errno : value; }

int opGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    gate("getattr");
    if (fi)
        return result(::fstat(static_cast<int>(fi->fh), st));
    return result(::fstatat(gHold.sourceFd, rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int opAccess(const char* path, int mask) {
    gate("access");
    return result(::faccessat(gHold.sourceFd, rel(path).c_str(), mask, 0));
}

int opStatfs(const char* path, struct statvfs* st) {
    gate("statfs");
    (void)path;
    return result(::fstatvfs(gHold.sourceFd, st));
}

int opReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    gate("readdir");
    const int fd = ::openat(gHold.sourceFd, rel(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    while (dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)))
            break;
    }
    ::closedir(dir);
    return 0;
}

int opOpen(const char* path, fuse_file_info* fi) {
    gate("open");
    const int fd = ::openat(gHold.sourceFd, rel(path).c_str(), fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = 1; // every read and write reaches this daemon, none is served from the page cache
    return 0;
}

int opCreate(const char* path, mode_t mode, fuse_file_info* fi) {
    gate("create");
    const int fd = ::openat(gHold.sourceFd, rel(path).c_str(), fi->flags | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = 1;
    return 0;
}

int opRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    gate("read");
    return result(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int opWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    gate("write");
    return result(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int opFlush(const char*, fuse_file_info*) {
    gate("flush");
    return 0;
}

int opFsync(const char*, int dataOnly, fuse_file_info* fi) {
    gate("fsync");
    const int fd = static_cast<int>(fi->fh);
    return result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int opRelease(const char*, fuse_file_info* fi) {
    gate("release");
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int opUnlink(const char* path) {
    gate("unlink");
    return result(::unlinkat(gHold.sourceFd, rel(path).c_str(), 0));
}

int opRename(const char* from, const char* to, unsigned int flags) {
    gate("rename");
    if (flags)
        return -EINVAL;
    return result(::renameat(gHold.sourceFd, rel(from).c_str(), gHold.sourceFd, rel(to).c_str()));
}

int opMkdir(const char* path, mode_t mode) {
    gate("mkdir");
    return result(::mkdirat(gHold.sourceFd, rel(path).c_str(), mode));
}

int opRmdir(const char* path) {
    gate("rmdir");
    return result(::unlinkat(gHold.sourceFd, rel(path).c_str(), AT_REMOVEDIR));
}

int opTruncate(const char* path, off_t size, fuse_file_info* fi) {
    gate("truncate");
    if (fi)
        return result(::ftruncate(static_cast<int>(fi->fh), size));
    const int fd = ::openat(gHold.sourceFd, rel(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int done = result(::ftruncate(fd, size));
    ::close(fd);
    return done;
}

int opUtimens(const char* path, const timespec times[2], fuse_file_info*) {
    gate("utimens");
    return result(::utimensat(gHold.sourceFd, rel(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int opChmod(const char* path, mode_t mode, fuse_file_info*) {
    gate("chmod");
    return result(::fchmodat(gHold.sourceFd, rel(path).c_str(), mode, 0));
}

int opChown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    gate("chown");
    return result(::fchownat(gHold.sourceFd, rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int opLink(const char* from, const char* to) {
    gate("link");
    return result(::linkat(gHold.sourceFd, rel(from).c_str(), gHold.sourceFd, rel(to).c_str(), 0));
}

int opSymlink(const char* target, const char* path) {
    gate("symlink");
    return result(::symlinkat(target, gHold.sourceFd, rel(path).c_str()));
}

int opReadlink(const char* path, char* buffer, size_t size) {
    gate("readlink");
    const ssize_t n = ::readlinkat(gHold.sourceFd, rel(path).c_str(), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

void* opInit(fuse_conn_info*, fuse_config* config) {
    // No caching of names or attributes: every look-up and stat reaches the daemon, as on a network
    // mount whose attributes have timed out.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    return nullptr;
}

// Turns SIGUSR1 (read the control file) and SIGUSR2 (let go) into calls on a thread of its own.
void* signalThread(void*) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (signal == SIGUSR1)
            readControl();
        else
            letGo();
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT CONTROL [fuse options]\n", argv[0]);
        return 2;
    }
    gHold.sourceFd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (gHold.sourceFd < 0) {
        std::fprintf(stderr, "hangfs: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    gHold.controlPath = argv[3];
    readControl();
    writeHeldCount(0);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr); // every FUSE thread inherits the mask
    pthread_t thread;
    pthread_create(&thread, nullptr, signalThread, nullptr);

    fuse_operations ops{};
    ops.getattr = opGetattr;
    ops.access = opAccess;
    ops.statfs = opStatfs;
    ops.readdir = opReaddir;
    ops.open = opOpen;
    ops.create = opCreate;
    ops.read = opRead;
    ops.write = opWrite;
    ops.flush = opFlush;
    ops.fsync = opFsync;
    ops.release = opRelease;
    ops.unlink = opUnlink;
    ops.rename = opRename;
    ops.mkdir = opMkdir;
    ops.rmdir = opRmdir;
    ops.truncate = opTruncate;
    ops.utimens = opUtimens;
    ops.chmod = opChmod;
    ops.chown = opChown;
    ops.link = opLink;
    ops.symlink = opSymlink;
    ops.readlink = opReadlink;
    ops.init = opInit;

    // argv for FUSE: the program name, the mount point and the options after CONTROL.
    std::vector<char*> fuseArgs{argv[0], argv[2]};
    for (int i = 4; i < argc; ++i)
        fuseArgs.push_back(argv[i]);
    return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &ops, nullptr);
}
