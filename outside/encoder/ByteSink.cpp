#include "outside/encoder/ByteSink.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace encsession {
namespace {

class FileSink final : public ByteSink {
 public:
  FileSink(int fd, bool regular) : fd_(fd), regular_(regular) {}
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);  // flock goes with the descriptor
  }

  int append(const std::uint8_t* data, std::size_t size) override {
    int err = writeAll(end_, data, size);
    return err;
  }

  int patch(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    if (offset + size > end_) return EINVAL;
    std::uint64_t keep = end_;
    int err = writeAll(offset, data, size);
    end_ = keep;
    return err;
  }

  int truncateTo(std::uint64_t size) override {
    if (fd_ < 0) return EBADF;
    if (regular_ && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) return errno;
    end_ = size;
    return 0;
  }

  std::uint64_t size() const override { return end_; }

  // The data and the size that reaches it; the rest of the metadata waits for finish().
  int sync() override {
    if (fd_ < 0) return EBADF;
    return regular_ && ::fdatasync(fd_) != 0 ? errno : 0;
  }

  int finish() override {
    if (fd_ < 0) return EBADF;
    int err = 0;
    if (regular_ && ::fsync(fd_) != 0) err = errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    return err;
  }

 private:
  // pwrite at a tracked offset: no shared file position, and end_ follows what landed.
  int writeAll(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0) return EBADF;
    while (size > 0) {
      ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return EIO;
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
      if (offset > end_) end_ = offset;
    }
    return 0;
  }

  int fd_;
  bool regular_;
  std::uint64_t end_ = 0;
};

}  // namespace

std::unique_ptr<ByteSink> openFileSink(const std::string& path, int& error, bool& created) {
  error = 0;
  created = true;
  // A recording is always a new file: an existing name (a finished recording whose name came round
  // again after the clock was set back) is refused untouched. Only a character device (/dev/null,
  // /dev/full), never a recording, is written as it stands.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISCHR(existing.st_mode))
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    else
      errno = EEXIST;
  }
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  // Another writer holds the file: refuse. A file system without flock support is written
  // unlocked rather than not at all.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  const bool regular = S_ISREG(st.st_mode);
  return std::make_unique<FileSink>(fd, regular);
}

}  // namespace encsession
