/*
 * Makes and mounts the image through shell commands, each of which must succeed before the next
 * step. A failed step leaves its reason in why_ and mounted_ false; unmount() then has nothing to
 * do and reports success, while turnReadOnlyAsAfterADiskError() returns false.
 */
#include "platform/tests/support/LoopMount.h"

#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace sorvane::platform::testing {

namespace {

// Makes a path one literal shell word: a quote inside closes the string, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

LoopMount::LoopMount(const std::filesystem::path& on, int sizeMB, const std::filesystem::path& image)
    : on_(on), image_(image.empty() ? std::filesystem::path(on.string() + ".img") : image)
{
    std::error_code ec;
    std::filesystem::create_directories(on_, ec);
    if (::geteuid() != 0) {
        why_ = "loop-mounting a disk image needs root";
        return;
    }
    const std::string imageArgument = quoted(image_.string());
    // -F lets mkfs.ext4 work on a regular file instead of a block device.
    const std::string make = "truncate -s " + std::to_string(sizeMB) + "M " + imageArgument + " && mkfs.ext4 -q -F " + imageArgument + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        why_ = "cannot make an ext4 image (truncate, mkfs.ext4)";
        return;
    }
    if (std::system(("mount -o loop " + imageArgument + " " + quoted(on_.string()) + " >/dev/null 2>&1").c_str()) != 0) {
        why_ = "mount -o loop failed (no loop devices here?)";
        return;
    }
    mounted_ = true;
}

LoopMount::~LoopMount()
{
    unmount();
    std::error_code ec;
    std::filesystem::remove(image_, ec);
}

bool LoopMount::turnReadOnlyAsAfterADiskError()
{
    // ext4's "abort" takes the path of a file system error: the kernel marks it emergency_ro.
    return mounted_ &&
           std::system(("mount -o remount,abort " + quoted(on_.string()) + " >/dev/null 2>&1").c_str()) == 0;
}

bool LoopMount::unmount()
{
    if (!mounted_)
        return true;
    // A plain unmount fails while files are open there; MNT_DETACH then takes the mount out of the
    // folder tree at once and finishes when its last user is gone.
    if (::umount2(on_.c_str(), 0) != 0 && ::umount2(on_.c_str(), MNT_DETACH) != 0)
        return false;
    mounted_ = false;
    return true;
}

} // namespace sorvane::platform::testing
