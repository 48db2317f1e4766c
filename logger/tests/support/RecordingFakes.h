#pragma once
// Fakes for the new-file routine and the scheduler: a settable clock, a recorder that writes real
// (sparse) files, a view and beeps that keep what they were asked, and drive roots in a temporary
// folder behind a fake drive table.

#include "logger/KVRDriveSelect.h"
#include "logger/NewRecordingFile.h"
#include "logger/RecordingScheduler.h"
#include "platform/system/Clock.h"
#include "platform/files/fakes/FakeDriveTable.h"
#include "platform/messages/fakes/RecordingUserNotices.h"
#include "recorders/KVRAudioRec.h"
#include "recordings/tests/support/EnglishLocaleTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace sorvane::testing {

namespace fs = std::filesystem;
inline constexpr std::uint64_t kMiB = 1024ull * 1024ull;

class FakeClock final : public platform::IClock {
public:
    double now() const override { return now_; }
    void set(double serial) { now_ = serial; }
    void advanceSeconds(double seconds) { now_ += seconds / 86400.0; }

private:
    double now_ = 0;
};

// A recorder that creates each started file at once with the size of a finished hour (sparse), and
// keeps every call. Like the real writers it only ever creates a new file: an existing name is
// refused untouched. The journal, when set, gets one line per StartFile / StopAll.
class FakeRecorder final : public TKVRAudioRec {
public:
    explicit FakeRecorder(std::uint64_t bytesPerFile) : bytesPerFile_(bytesPerFile) {}

    void GetFlavourName(std::string& text) override { text = "32 kbps Music"; }
    void SetTitle(int channel, const std::string& value) override { metadata.push_back({channel, "title", value}); }
    void SetAuthor(int channel, const std::string& value) override { metadata.push_back({channel, "author", value}); }
    void SetCopyright(int channel, const std::string& value) override {
        metadata.push_back({channel, "copyright", value});
    }

    platform::IMessageTarget* GetNotifyWindow() override { return nullptr; }
    void SetNotifyWindow(platform::IMessageTarget*) override {}
    bool Initialise() override { return true; }
    bool StartWaveIn() override { return true; }
    bool StartFile(unsigned channel, const std::string& fileName) override {
        if (journal)
            journal->push_back(name + " StartFile " + fileName);
        if (startFileError) {
            const std::string message = *startFileError;
            if (failOnce)
                startFileError.reset();
            throw std::runtime_error(message);
        }
        EXPECT_EQ(channel, 1u);
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + fileName);
        if (bytesPerFile_ > 0 && ::ftruncate(fd, static_cast<off_t>(bytesPerFile_)) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot size " + fileName);
        }
        if (lockWhileWriting)
            ::flock(fd, LOCK_EX);
        closeCurrent();
        fd_ = fd;
        current = fileName;
        started.push_back(fileName);
        return true;
    }
    bool StopFile(unsigned) override {
        closeCurrent();
        return true;
    }
    // What a recorder does when a write fails (a full or read-only disk): the file ends, the
    // channel writes no more until the next StartFile.
    void endFileForFailedWrite() { closeCurrent(); }
    bool StopAll() override {
        if (journal)
            journal->push_back(name + " StopAll");
        ++stopAllCalls;
        if (onStopAll)
            onStopAll();
        if (stopAllError)
            throw std::runtime_error(*stopAllError);
        closeCurrent();
        return true;
    }
    bool IsRecording(unsigned) override { return fd_ >= 0; }
    void ShowSettingsDialog(bool allowChange) override {
        if (onSettingsDialog)
            onSettingsDialog(allowChange);
    }
    std::function<void(bool allowChange)> onSettingsDialog; // what the operator does in the dialog

    ~FakeRecorder() override { closeCurrent(); }

    struct Meta {
        int channel;
        std::string what;
        std::string value;
        bool operator==(const Meta&) const = default;
    };

    std::string name = "recorder";
    std::vector<std::string>* journal = nullptr;
    std::optional<std::string> startFileError;
    bool failOnce = false;
    std::optional<std::string> stopAllError;
    std::function<void()> onStopAll;
    bool lockWhileWriting = false;
    std::vector<Meta> metadata;
    std::vector<std::string> started;
    std::string current; // the file open now, empty when none
    int stopAllCalls = 0;

private:
    void closeCurrent() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        current.clear();
    }
    std::uint64_t bytesPerFile_;
    int fd_ = -1;
};

// A small tmpfs mounted on a folder while the object lives: another file system inside a test's
// folder. Mounting needs root; without it `mounted()` is false and `why()` says so.
class TmpfsMount {
public:
    explicit TmpfsMount(const fs::path& on) : on_(on) {
        fs::create_directories(on);
        if (::geteuid() != 0) {
            why_ = "mounting a tmpfs needs root";
            return;
        }
        if (::mount("sorvane-test", on.c_str(), "tmpfs", 0, "size=64m") != 0) {
            why_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~TmpfsMount() {
        if (mounted_)
            ::umount2(on_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path on_;
    bool mounted_ = false;
    std::string why_;
};

// A folder in which no new file can be made while the object lives, as in a file system that a disk
// error turned read-only: for root (whom permissions do not stop) a read-only bind mount of the
// folder onto itself, for anyone else a folder without write permission. `release()` makes it
// writable again. When neither can be done, `ready()` is false and `why()` says so.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder);
        if (::geteuid() != 0) {
            std::error_code error;
            fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove, error);
            ready_ = !error;
            if (error)
                why_ = "the folder's write permission cannot be taken: " + error.message();
            return;
        }
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::string("bind-mounting the folder failed: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            why_ = std::string("making the bind mount read-only failed: ") + std::strerror(errno);
            release();
            return;
        }
        ready_ = true;
    }
    ~UnwritableFolder() { release(); }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    void release() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        else if (ready_)
            fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
        mounted_ = false;
        ready_ = false;
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    bool ready_ = false;
    std::string why_;
};

struct Beep {
    int hz;
    int ms;
    bool operator==(const Beep&) const = default;
};

// Thread contract: AsyncBeepTone may be called from any thread (the clock sync beeps on its own);
// `beeps` is read directly only while no other thread beeps, else through snapshot().
class RecordingBeeps final : public IRecordingBeeps {
public:
    void AsyncBeepTone(int frequencyHz, int durationMs) override {
        std::lock_guard lock(mutex_);
        beeps.push_back({frequencyHz, durationMs});
    }
    std::vector<Beep> snapshot() const {
        std::lock_guard lock(mutex_);
        return beeps;
    }
    std::vector<Beep> beeps;

private:
    mutable std::mutex mutex_;
};

class RecordingView final : public ISchedulerView {
public:
    struct Post {
        std::uint32_t message;
        std::intptr_t wParam;
        std::intptr_t lParam;
        bool operator==(const Post&) const = default;
    };

    void RearmRecordPanelTimer() override { ++rearms; }
    void SetHourglass(bool on) override { hourglass = on; }
    bool BrowserShowing() override { return browserShowing; }
    void PostToBrowser(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override {
        posts.push_back({message, wParam, lParam});
    }
    void ShowTaskFormat(TRecordingTask task, const std::string& format) override {
        formats.push_back((task == TRecordingTask::Log ? "Log " : "HiFi ") + format);
    }
    void EnableCurrentFileCommand() override { ++currentFileEnabled; }
    void ProcessPendingMessages() override {
        ++pumps;
        if (onPump)
            onPump();
    }
    void ZeroLevelGauges(TRecordingTask) override { ++gaugeZeroes; }
    void ShowAllocationWarning(const std::string& text) override { allocationWarning = text; }

    int rearms = 0;
    bool hourglass = false;
    bool browserShowing = false;
    std::vector<Post> posts;
    std::vector<std::string> formats;
    int currentFileEnabled = 0;
    int pumps = 0;
    std::function<void()> onPump;
    int gaugeZeroes = 0;
    std::string allocationWarning;
};

// Drive roots C, D, ... below a temporary folder, the fake drive table over them, and a group of two
// selectors (Log "Std Logging" and HiFi "HiFi Logging") whose settings file lies in the folder.
class RecordingDrivesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised names hold "/": one folder per test, not a tree of them.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        base_ = fs::temp_directory_path() / ("sorvane-rec-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(base_);
        fs::create_directories(base_ / "program");
        programPath_ = (base_ / "program" / "Sorvane").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(base_, ignored);
    }

    fs::path addDrive(char letter, std::uint64_t sizeMB = 1000000, std::uint64_t freeMB = 500000) {
        const fs::path root = base_ / (std::string("drive") + letter);
        fs::create_directories(root);
        drives_.setRoot(letter, root.string());
        drives_.setSpace(letter, sizeMB * kMiB, freeMB * kMiB);
        return root;
    }
    fs::path root(char letter) const { return base_ / (std::string("drive") + letter); }
    fs::path folder(char letter, TRecordingTask task) const {
        return root(letter) / "Logger" / (task == TRecordingTask::Log ? "Audio" : "HiFiAudio");
    }
    std::string dir(char letter, TRecordingTask task) const { return folder(letter, task).string() + "/"; }
    // A sparse file of the given size in a task folder.
    fs::path addFile(char letter, TRecordingTask task, const std::string& name, std::uint64_t bytes) {
        fs::create_directories(folder(letter, task));
        const fs::path path = folder(letter, task) / name;
        std::ofstream(path).close();
        fs::resize_file(path, bytes);
        return path;
    }
    // MB of the regular files in a task folder.
    double usedMB(char letter, TRecordingTask task) const {
        std::uint64_t bytes = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder(letter, task), error))
            if (entry.is_regular_file())
                bytes += entry.file_size();
        return static_cast<double>(bytes) / kMiB;
    }

    std::unique_ptr<TKVRDriveSelect> makeSelector(TRecordingTask task, double kbPerSec, bool useMaxSpace = false) {
        auto selector = std::make_unique<TKVRDriveSelect>(&group_, drives_, notices_, programPath_, "Sorvane");
        selector->SetUseMaxSpace(useMaxSpace);
        selector->SetTaskPath(task == TRecordingTask::Log ? "\\Logger\\Audio" : "\\Logger\\HiFiAudio");
        selector->SetTaskName(task == TRecordingTask::Log ? "Std Logging" : "HiFi Logging");
        if (kbPerSec != 0)
            selector->SetKbPerSec(kbPerSec);
        return selector;
    }

    fs::path base_;
    std::string programPath_;
    platform::FakeDriveTable drives_;
    platform::RecordingUserNotices notices_;
    TKVRDriveSelectGroup group_;
    FakeClock clock_;
    EnglishLocaleTexts locale_;
    RecordingBeeps beeps_;
    RecordingView view_;
};

} // namespace sorvane::testing
