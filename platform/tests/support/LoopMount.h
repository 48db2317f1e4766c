#pragma once
#include <filesystem>
#include <string>

namespace sorvane::platform::testing {

// A small ext4 file system in an image file, loop-mounted on a folder while the object lives: a real
// disk of its own for tests of drive letters, mounts and unmounts. Needs root and the mount and
// mkfs.ext4 tools; without them `mounted()` is false and `why()` says why.
class LoopMount {
public:
    // Makes `on` (and the image, sparse: beside it, or at `image` when given) and mounts a fresh file
    // system of sizeMB there. The image goes with the object.
    explicit LoopMount(const std::filesystem::path& on, int sizeMB = 16, const std::filesystem::path& image = {});
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return on_; }
    // Unmounts now (the disk "goes away"); false when that failed.
    bool unmount();
    // Turns the file system read-only under its open files, as ext4 does after a disk error
    // (errors=remount-ro): every later write and every new file fails with EROFS, while its figures
    // still show room. False when that failed.
    bool turnReadOnlyAsAfterADiskError();

private:
    std::filesystem::path on_;
    std::filesystem::path image_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace sorvane::platform::testing
