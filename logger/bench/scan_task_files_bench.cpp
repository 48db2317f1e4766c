// ScanTaskFiles over 100,000 recordings spread over three drives, against a peer doing the same work
// with standard tools in one run: `find` listing the three task folders with each file's size (so it
// reads every file's inode, as the scan does) piped into `sort -f` (sorted without regard to case,
// as the scan's list is). The two sides alternate (and take turns going first) over several rounds;
// every run's output is checked to hold exactly the recordings (and the peer every size), and the
// median and the minimum of each side's wall and CPU time are printed with their ratios. A wrong
// output ends the program with status 1 before any ratio. SIDEBYSIDE_ROUNDS sets the rounds
// (default 7, at least 5).
#include "bench/ChildProcesses.h"
#include "bench/SideBySide.h"

#include "logger/KVRDriveSelect.h"
#include "logger/NewRecordingFile.h"
#include "platform/system/Clock.h"
#include "platform/files/fakes/FakeDriveTable.h"
#include "platform/system/LocaleTexts.h"
#include "platform/messages/UserNotices.h"
#include "recorders/KVRAudioRec.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sorvane;

namespace {

constexpr int kRecordings = 100000;
constexpr char kLetters[] = {'C', 'D', 'E'};

struct NoClock final : platform::IClock {
    double now() const override { return 38000.5; }
};
struct NoLocale final : platform::ILocaleTexts {
    std::string shortDayName(int) const override { return "Mon"; }
    std::string shortMonthName(int) const override { return "Jan"; }
    std::string shortTimeFormat() const override { return "h:mm AP"; }
    std::string timeSeparator() const override { return ":"; }
};
struct NoNotices final : platform::IUserNotices {
    void showMessage(const std::string&, const std::string&, platform::NoticeIcon) override {}
};
struct NoBeeps final : IRecordingBeeps {
    void AsyncBeepTone(int, int) override {}
};
struct NoView final : INewFileView {
    void RearmRecordPanelTimer() override {}
    void SetHourglass(bool) override {}
    bool BrowserShowing() override { return false; }
    void PostToBrowser(std::uint32_t, std::intptr_t, std::intptr_t) override {}
};
struct IdleRecorder final : TKVRAudioRec {
    platform::IMessageTarget* GetNotifyWindow() override { return nullptr; }
    void SetNotifyWindow(platform::IMessageTarget*) override {}
    bool Initialise() override { return true; }
    bool StartWaveIn() override { return true; }
    bool StartFile(unsigned, const std::string&) override { return true; }
    bool StopFile(unsigned) override { return true; }
    bool StopAll() override { return true; }
    bool IsRecording(unsigned) override { return false; }
    void ShowSettingsDialog(bool) override {}
};

// Three drive roots with their Log folders holding the recordings; made once per run.
struct Drives {
    Drives() {
        base = fs::temp_directory_path() / ("sorvane-scan-bench-" + std::to_string(::getpid()));
        fs::remove_all(base);
        for (int i = 0; i < kRecordings; ++i) {
            const char letter = kLetters[i % 3];
            const fs::path folder = base / (std::string("drive") + letter) / "Logger" / "Audio";
            if (i < 3) {
                fs::create_directories(folder);
                table.setRoot(letter, (base / (std::string("drive") + letter)).string());
                table.setSpace(letter, 4000000ull << 20, 2000000ull << 20);
                folders.push_back(folder.string());
            }
            const double serial = 37000.0 + i / 24.0;
            char name[96];
            std::snprintf(name, sizeof name, "%.6f ABC Mon 12 Jan 2004  9_00 AM.rm", serial);
            const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        fs::create_directories(base / "program");
    }
    ~Drives() { fs::remove_all(base); }

    fs::path base;
    platform::FakeDriveTable table;
    std::vector<std::string> folders;
};

Drives& drives() {
    static Drives instance;
    return instance;
}

// The scan as the scheduler runs it at each start of a task.
class Scan {
public:
    explicit Scan(Drives& d)
        : selector_(&group_, d.table, notices_, (d.base / "program" / "Sorvane").string(), "Sorvane"),
          newFile_(TNewRecordingFile::Services{clock_, locale_, d.table, beeps_, view_, beingWritten_, times_,
                                               identity_, {}, {}, nullptr, "Sorvane"}),
          task_(TRecordingTask::Log, recorder_, selector_) {
        selector_.SetTaskPath("\\Logger\\Audio");
        selector_.SetTaskName("Std Logging");
        selector_.SetKbPerSec(32);
        for (char letter : kLetters)
            selector_.SetAllocatedMB(letter, 100000);
    }
    void run() { newFile_.ScanTaskFiles(task_, false); }
    // The entries of the last run ("name,,directory").
    std::vector<std::string> entries() const { return task_.FileList.Entries(); }

private:
    NoClock clock_;
    NoLocale locale_;
    NoNotices notices_;
    NoBeeps beeps_;
    NoView view_;
    IdleRecorder recorder_;
    TFilesBeingWritten beingWritten_;
    TSchedulerTimes times_;
    const TRecordingIdentity identity_{"ABC", "On air", "Jo"};
    TKVRDriveSelectGroup group_;
    TKVRDriveSelect selector_;
    TNewRecordingFile newFile_;
    TRecordingTaskState task_;
};

// `find <folders> -maxdepth 1 -type f -printf '%f,,%h/ %s\n' | LC_ALL=C sort -f`, no shell; the
// lines it gives, each "name,,directory size".
std::vector<std::string> peer(const std::vector<std::string>& folders) {
    std::vector<std::string> arguments = folders;
    arguments.insert(arguments.end(), {"-maxdepth", "1", "-type", "f", "-printf", "%f,,%h/ %s\n"});
    return sidebyside::FindSorted(arguments);
}

} // namespace

int main() {
    Drives& d = drives(); // the folders are made before any timing
    Scan scan(d);
    std::vector<std::string> peerLines;
    // One untimed run of each warms the caches alike.
    scan.run();
    peerLines = peer(d.folders);

    // The entries ("name,,directory") of the untimed run: every recording, each once. Every timed run
    // of either side must give the same.
    std::vector<std::string> reference = scan.entries();
    std::sort(reference.begin(), reference.end());
    if (reference.size() != static_cast<std::size_t>(kRecordings) ||
        std::adjacent_find(reference.begin(), reference.end()) != reference.end()) {
        std::fprintf(stderr, "the untimed scan found %zu entries for %d recordings; no ratio is given\n",
                     reference.size(), kRecordings);
        return 1;
    }
    auto sameAsReference = [&](std::vector<std::string> entries) {
        std::sort(entries.begin(), entries.end());
        return entries == reference ? std::string()
                                    : std::to_string(entries.size()) + " entries, not the " +
                                          std::to_string(reference.size()) + " recordings";
    };
    sidebyside::Side tools{"find -printf | sort -f", [&] { peerLines.clear(); }, [&] { peerLines = peer(d.folders); },
                           [&] {
                               std::vector<std::string> found;
                               for (const std::string& line : peerLines) {
                                   if (line.substr(line.rfind(' ') + 1) != "0")
                                       return "a wrong size: " + line;
                                   found.push_back(line.substr(0, line.rfind(' ')));
                               }
                               return sameAsReference(found);
                           },
                           {}};
    sidebyside::Side ours{"ScanTaskFiles", {}, [&] { scan.run(); }, [&] { return sameAsReference(scan.entries()); }, {}};
    const sidebyside::Result result = sidebyside::Compare(tools, ours, sidebyside::Rounds(7));
    const std::string title = std::to_string(kRecordings) + " recordings on " + std::to_string(d.folders.size()) +
                              " drives";
    sidebyside::Print(title.c_str(), tools, ours, result, "peer time / ours");
    return 0;
}
