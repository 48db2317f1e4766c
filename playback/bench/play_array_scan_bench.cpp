// The playback file-list worker over 100,000 recordings on three drives (no pauses, normal priority)
// against `find` listing the same three task folders, in one run: the two alternate, each run's
// output is checked against the files made, and the median and minimum of each are printed with
// their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files/fakes/FakeDriveTable.h"
#include "playback/PlayArrayThd.h"

namespace fs = std::filesystem;
using namespace sorvane;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int kRecordings = 100000;
constexpr int kRepetitions = 7;
constexpr char kLetters[] = {'C', 'D', 'E'};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `find <folders> -maxdepth 1 -type f`, its output read through a pipe; the listed paths.
std::vector<std::string> runFind(const std::vector<std::string>& folders)
{
    std::vector<std::string> args{"find"};
    args.insert(args.end(), folders.begin(), folders.end());
    args.insert(args.end(), {"-maxdepth", "1", "-type", "f"});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (spawned != 0)
        return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> paths;
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        paths.push_back(out.substr(start, nl - start));
    return paths;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main()
{
    const fs::path base = fs::temp_directory_path() / ("sorvane-play-scan-bench-" + std::to_string(::getpid()));
    fs::remove_all(base);
    platform::FakeDriveTable table;
    std::vector<std::string> folders;
    std::set<std::string> made;
    for (char letter : kLetters) {
        const fs::path root = base / (std::string("drive") + letter);
        fs::create_directories(root / "Logger" / "Audio");
        table.setRoot(letter, root.string());
        folders.push_back((root / "Logger" / "Audio").string());
    }
    for (int i = 0; i < kRecordings; ++i) {
        const double serial = 37000.0 + i / 24.0;
        char name[96];
        std::snprintf(name, sizeof name, "%.6f ABC Mon 12 Jan 2004  9_00 AM.rm", serial);
        const std::string path = folders[static_cast<std::size_t>(i % 3)] + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
        made.insert(path);
    }

    TPlayScanRequest request;
    request.TakeDrives(table);
    const TPlayScanSettings settings{std::chrono::milliseconds(0), false};
    std::vector<double> ours, finds;
    bool outputsOk = true;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        auto t0 = Clock::now();
        TPlayArrayThread worker(request, settings, {});
        worker.Execute();
        std::vector<TPlayGridRow> rows = worker.TakeRows();
        ours.push_back(seconds(Clock::now() - t0));

        t0 = Clock::now();
        std::vector<std::string> found = runFind(folders);
        finds.push_back(seconds(Clock::now() - t0));

        // Both list exactly the files made; ours in time order.
        std::set<std::string> listed;
        bool ordered = true;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            listed.insert(rows[i].Path());
            if (i > 0 && rows[i - 1].Text(pgSerial) >= rows[i].Text(pgSerial))
                ordered = false;
        }
        const std::set<std::string> foundSet(found.begin(), found.end());
        if (listed != made || !ordered || foundSet != made || found.size() != made.size()) {
            outputsOk = false;
            std::fprintf(stderr, "repetition %d: ours %zu rows (ordered %d), find %zu paths, %zu made\n", rep,
                         rows.size(), ordered, found.size(), made.size());
        }
    }
    fs::remove_all(base);

    std::printf("file-list worker over %d recordings on 3 drives vs find, %d alternating repetitions\n",
                kRecordings, kRepetitions);
    std::printf("ours: median %.1f ms, minimum %.1f ms\n", median(ours) * 1e3,
                *std::min_element(ours.begin(), ours.end()) * 1e3);
    std::printf("find: median %.1f ms, minimum %.1f ms\n", median(finds) * 1e3,
                *std::min_element(finds.begin(), finds.end()) * 1e3);
    std::printf("ratio ours/find: median %.2f, minimum %.2f (limit 1.5)\n", median(ours) / median(finds),
                *std::min_element(ours.begin(), ours.end()) / *std::min_element(finds.begin(), finds.end()));
    std::printf("outputs %s\n", outputsOk ? "checked: both list every file made" : "WRONG");
    return outputsOk ? 0 : 1;
}
