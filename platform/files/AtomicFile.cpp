#include "platform/files/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::platform {

namespace {

bool writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file that a write replaces: a symbolic link is followed so the link stays in place. A link
// whose file is not there (yet) is followed link by link to the path it names, so the write makes
// that file instead of putting a file in the link's place; empty for a loop of links.
std::string writeTarget(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string target(resolved);
        std::free(resolved);
        return target;
    }
    constexpr int kMaxLinks = 40; // as the kernel's own limit
    std::string current = path;
    for (int links = 0; links < kMaxLinks; ++links) {
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return {};
        target.resize(static_cast<std::size_t>(length));
        if (target.front() != '/') {
            const std::size_t slash = current.rfind('/');
            if (slash != std::string::npos)
                target.insert(0, current.substr(0, slash + 1));
        }
        current = target;
    }
    return {};
}

// Makes a temporary file of a new name beside target ("<target>.tmp-" and six letters) with mode,
// less the umask; its descriptor, or -1.
int createTemporary(const std::string& target, mode_t mode, std::string& name)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // From the kernel's random bytes, which need no descriptor; the clock's when it has none.
        unsigned char bytes[6];
        if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            std::uint64_t mix = static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(::getpid()) << 40);
            for (auto& byte : bytes) {
                byte = static_cast<unsigned char>(mix);
                mix = (mix >> 8) | (mix << 56);
            }
        }
        name = target + ".tmp-";
        for (unsigned char byte : bytes)
            name += kLetters[byte % (sizeof kLetters - 1)];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t newFileMode)
{
    const std::string target = writeTarget(path);
    if (target.empty())
        return false;
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));

    // The file's own permission counts, not only the folder's (which is all a rename needs): a file
    // without any write bit is read-only even for root, as the operator meant it.
    struct stat old{};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0
                   || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return false;

    // A new file is made with its mode, less the umask, by the system itself: the umask cannot be
    // read without setting it, which would change it for the files other threads make meanwhile.
    std::string temp;
    const int fd = createTemporary(target, exists ? 0600 : (newFileMode & 07777), temp);
    if (fd < 0)
        return false;
    auto fail = [&](int openFd) {
        if (openFd >= 0)
            ::close(openFd);
        ::unlink(temp.c_str());
        return false;
    };

    if (exists) {
        // The new file keeps the old one's owner (a write by root must not take a user's file away
        // from the user) and mode. The mode is set after the owner, since a change of owner clears
        // the set-id bits.
        struct stat fresh{};
        if (::fstat(fd, &fresh) != 0)
            return fail(fd);
        if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
            return fail(fd);
        const mode_t mode = old.st_mode & 07777;
        if (::fchmod(fd, mode) != 0)
            return fail(fd);
    }
    if (!writeAll(fd, content) || ::fsync(fd) != 0)
        return fail(fd);
    if (::close(fd) != 0)
        return fail(-1);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(-1);

    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace sorvane::platform
