#pragma once
// The hanging-disk kit as a test drives it: the FUSE file system of platform/tests/hangfs mounted on
// a folder while the object lives, showing another folder's files, whose calls the test holds (a
// disk or network mount that stops answering) and lets go. Needs root, /dev/fuse and the kit's
// program beside the test program (the build puts both in its tests folder); without them
// `mounted()` is false and `why()` says why.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace sorvane::platform::testing {

class HangFsMount {
public:
    // Shows `source` (made when missing) at `on` (made when missing).
    HangFsMount(const std::filesystem::path& source, const std::filesystem::path& on) : on_(on)
    {
        namespace fs = std::filesystem;
        const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "sorvane_hangfs";
        if (::geteuid() != 0) {
            why_ = "mounting the hanging-disk file system needs root";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "/dev/fuse is missing: no FUSE here (the hanging-disk tests need it)";
            return;
        }
        if (!fs::exists(program)) {
            why_ = program.string() + " is not built (libfuse3-dev missing when the build was configured)";
            return;
        }
        std::error_code error;
        fs::create_directories(source, error);
        fs::create_directories(on, error);
        control_ = on.parent_path() / (on.filename().string() + ".hangfs");
        std::ofstream(control_) << "go\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::execl(program.c_str(), program.c_str(), source.c_str(), on.c_str(), control_.c_str(), "-f",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) {
            why_ = "fork failed";
            return;
        }
        // Mounted once the folder lies on a FUSE file system.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            struct statfs fs {};
            if (::statfs(on.c_str(), &fs) == 0 && fs.f_type == kFuseMagic) {
                mounted_ = true;
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why_ = "the hanging-disk file system did not start";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why_ = "the hanging-disk file system did not mount in 20 s";
    }
    ~HangFsMount()
    {
        if (pid_ > 0) {
            Release();
            ::umount2(on_.c_str(), MNT_DETACH);
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code error;
        std::filesystem::remove(control_, error);
        std::filesystem::remove(control_.string() + ".held", error);
    }
    HangFsMount(const HangFsMount&) = delete;
    HangFsMount& operator=(const HangFsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Holds every later call of the kinds named ("statfs getattr create ...", or "all").
    void Hold(const std::string& kinds = "all")
    {
        std::ofstream(control_) << "hang " << kinds << "\n";
        if (pid_ > 0)
            ::kill(pid_, SIGUSR1);
    }
    // Lets every held call go on, and later ones pass.
    void Release()
    {
        std::ofstream(control_) << "go\n";
        if (pid_ > 0)
            ::kill(pid_, SIGUSR2);
    }
    // Calls standing in the hold now.
    int Held() const
    {
        std::ifstream in(control_.string() + ".held");
        int count = 0;
        in >> count;
        return count;
    }

private:
    static constexpr long kFuseMagic = 0x65735546;
    std::filesystem::path on_;
    std::filesystem::path control_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    std::string why_;
};

} // namespace sorvane::platform::testing
