#include "recordings/FilesBeingWritten.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sorvane {

bool TFilesBeingWritten::Contains(const std::string& path) const {
    for (const auto& [task, written] : paths_)
        if (written == path)
            return true;
    return false;
}

std::vector<std::string> TFilesBeingWritten::Paths() const {
    std::vector<std::string> paths;
    for (const auto& [task, written] : paths_)
        paths.push_back(written);
    return paths;
}

bool IsLockedForWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == EMFILE || errno == ENFILE || errno == ENOMEM;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also drops the probe's own shared lock
    return locked;
}

std::set<std::string> FilesOpenInThisProcess() {
    std::set<std::string> files;
    DIR* const descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return files;
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof target && target[0] == '/')
            files.emplace(target, static_cast<std::size_t>(length));
    }
    ::closedir(descriptors);
    return files;
}

} // namespace sorvane
