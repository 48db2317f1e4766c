// ScanTaskFiles over 100,000 recordings spread over three drives, against `find` listing the same
// three task folders, in one run. Prints the ratio of the two mean times at the end.

#include "logger/KVRDriveSelect.h"
#include "logger/NewRecordingFile.h"
#include "platform/system/Clock.h"
#include "platform/files/fakes/FakeDriveTable.h"
#include "platform/system/LocaleTexts.h"
#include "platform/messages/UserNotices.h"
#include "recorders/KVRAudioRec.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sorvane;

extern char** environ;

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

void BM_ScanTaskFiles(benchmark::State& state) {
    Drives& d = drives();
    NoClock clock;
    NoLocale locale;
    NoNotices notices;
    NoBeeps beeps;
    NoView view;
    IdleRecorder recorder;
    TFilesBeingWritten beingWritten;
    TSchedulerTimes times;
    const TRecordingIdentity identity{"ABC", "On air", "Jo"};
    TKVRDriveSelectGroup group;
    TKVRDriveSelect selector(&group, d.table, notices, (d.base / "program" / "Sorvane").string(), "Sorvane");
    selector.SetTaskPath("\\Logger\\Audio");
    selector.SetTaskName("Std Logging");
    selector.SetKbPerSec(32);
    for (char letter : kLetters)
        selector.SetAllocatedMB(letter, 100000);
    TNewRecordingFile newFile(
        TNewRecordingFile::Services{clock, locale, d.table, beeps, view, beingWritten, times, identity, {}, {},
                                    nullptr, "Sorvane"});
    TRecordingTaskState task(TRecordingTask::Log, recorder, selector);
    for (auto _ : state) {
        newFile.ScanTaskFiles(task, false);
        benchmark::DoNotOptimize(task.FileList.Count());
    }
    if (task.FileList.Count() != kRecordings)
        state.SkipWithError("not every recording was listed");
    state.SetItemsProcessed(state.iterations() * kRecordings);
}

// `find <three folders> -maxdepth 1 -type f` with its output read through a pipe, no shell.
void BM_FindListing(benchmark::State& state) {
    Drives& d = drives();
    std::vector<std::string> args{"find"};
    args.insert(args.end(), d.folders.begin(), d.folders.end());
    args.insert(args.end(), {"-maxdepth", "1", "-type", "f"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    long lines = 0;
    for (auto _ : state) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        pid_t child = 0;
        const int spawned = ::posix_spawnp(&child, "find", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        lines = 0;
        char buffer[65536];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            lines += std::count(buffer, buffer + n, '\n');
        ::close(pipeFds[0]);
        if (spawned == 0)
            ::waitpid(child, nullptr, 0);
        else
            state.SkipWithError("find could not be started");
    }
    if (lines != kRecordings)
        state.SkipWithError("find did not list every recording");
    state.SetItemsProcessed(state.iterations() * kRecordings);
}

BENCHMARK(BM_ScanTaskFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FindListing)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's mean real time per iteration for the ratio.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    drives(); // the folders are made before any timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto scan = reporter.seconds.find("BM_ScanTaskFiles/min_time:2.000");
    const auto find = reporter.seconds.find("BM_FindListing/min_time:2.000");
    if (scan != reporter.seconds.end() && find != reporter.seconds.end())
        std::cout << "ScanTaskFiles / find time ratio: " << scan->second / find->second << "\n";
    else
        for (const auto& [name, t] : reporter.seconds)
            std::cout << name << " " << t << "\n";
    benchmark::Shutdown();
    return 0;
}
