// The playback file-list worker over 100,000 recordings on three drives (no pauses, normal priority)
// against a peer doing the same work with standard tools: `find` listing the recordings of the three
// task folders that match the Log mask ("*.r?"), piped into `sort -f` (sorted by name without regard
// to case, as the worker's list is). The two alternate, the order swapped every round; every run's
// output is checked (each side lists exactly the files made, in the same order), and the median and
// minimum of each side's wall and CPU time are printed with their ratios. SIDEBYSIDE_ROUNDS sets the
// rounds (default 7, at least 5).
#include <fcntl.h>
#include <unistd.h>

#include "bench/ChildProcesses.h"
#include "bench/SideBySide.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files/fakes/FakeDriveTable.h"
#include "playback/PlayArrayThd.h"

namespace fs = std::filesystem;
using namespace sorvane;

namespace {

constexpr int kRecordings = 100000;
constexpr char kLetters[] = {'C', 'D', 'E'};

// `find <folders> -maxdepth 1 -type f -name '*.r?' -printf '%f,,%h/\n' | LC_ALL=C sort -f` without a
// shell (the worker's entry text, "name,,directory", sorted without regard to case): the listed
// paths, in the peer's order.
std::vector<std::string> runPeer(const std::vector<std::string>& folders)
{
    std::vector<std::string> arguments = folders;
    arguments.insert(arguments.end(), {"-maxdepth", "1", "-type", "f", "-name", "*.r?", "-printf", "%f,,%h/\n"});
    std::vector<std::string> paths;
    for (const std::string& line : sidebyside::FindSorted(arguments)) {
        const std::size_t comma = line.find(",,");
        paths.push_back(comma == std::string::npos ? line : line.substr(comma + 2) + line.substr(0, comma));
    }
    return paths;
}

} // namespace

int main()
{
    // The recordings' folder, removed at the end, also when a failed run ends the program.
    static const struct Scratch {
        fs::path path = fs::temp_directory_path() / ("sorvane-play-scan-bench-" + std::to_string(::getpid()));
        ~Scratch()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } scratch;
    const fs::path& base = scratch.path;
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
    std::vector<TPlayGridRow> rows;
    std::vector<std::string> found;
    // Empty when the paths are exactly the files made, each once.
    auto allMade = [&](const std::vector<std::string>& paths) {
        const std::set<std::string> listed(paths.begin(), paths.end());
        return listed == made && paths.size() == made.size() ? std::string()
                                                              : std::to_string(paths.size()) + " paths listed of " +
                                                                    std::to_string(made.size()) + " made";
    };
    sidebyside::Side peer{"find -name '*.r?' | sort -f", [&] { found.clear(); }, [&] { found = runPeer(folders); },
                          [&] { return allMade(found); }, {}};
    sidebyside::Side ours{"file-list worker (TPlayArrayThread)", [&] { rows.clear(); },
                          [&] {
                              TPlayArrayThread worker(request, settings, {});
                              worker.Execute();
                              rows = worker.TakeRows();
                          },
                          [&] {
                              // Every file once, in time order, and in the peer's order too.
                              std::vector<std::string> paths;
                              for (std::size_t i = 0; i < rows.size(); ++i) {
                                  paths.push_back(rows[i].Path());
                                  if (i > 0 && rows[i - 1].Text(pgSerial) >= rows[i].Text(pgSerial))
                                      return std::string("row ") + std::to_string(i) + " is out of time order";
                              }
                              if (std::string wrong = allMade(paths); !wrong.empty())
                                  return wrong;
                              if (!found.empty() && paths != found)
                                  return std::string("the rows are not in the order of the peer's list");
                              return std::string();
                          },
                          {}};
    const sidebyside::Result result = sidebyside::Compare(peer, ours, sidebyside::Rounds(7));
    const std::string title = "file-list worker over " + std::to_string(kRecordings) + " recordings on 3 drives";
    sidebyside::Print(title.c_str(), peer, ours, result, "peer time / ours; at least 0.67 wanted");
    return 0;
}
