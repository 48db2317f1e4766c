#include "playback/PlayArrayThd.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "logger/DaySerial.h"
#include "logger/FileListEntry.h"
#include "logger/FilesBeingWritten.h"
#include "logger/RecordingFileName.h"
#include "platform/files/DriveTable.h"

namespace sorvane {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

// The text up to the first `mark` and what follows it; the whole text and nothing when there is none.
std::pair<std::string_view, std::string_view> splitAt(std::string_view text, char mark)
{
    const std::size_t at = text.find(mark);
    if (at == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

void sendProgress(platform::ISyncMessageTarget* progress, std::uint32_t message, std::intptr_t wParam)
{
    if (progress)
        progress->sendMessage(message, wParam, 0);
}

std::string withTrailingSlash(std::string directory)
{
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory;
}

} // namespace

bool MatchesFileMask(std::string_view name, std::string_view mask)
{
    // Greedy matching with one back-track point per "*".
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || lowerAscii(mask[m]) == lowerAscii(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

TPlayGridRow MakePlayGridRow(std::string name, std::string directory)
{
    TPlayGridRow row;
    auto& c = row.Cells;
    c[pgEntry] = TFileListEntry::Make(name, directory);
    c[pgPath] = directory + name;
    auto [serial, rest] = splitAt(name, ' ');
    c[pgSerial] = std::string(serial);
    c[pgDay] = std::string(splitAt(serial, '.').first);
    for (std::size_t column = pgFileID; column <= pgYear; ++column) {
        const std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos)
            continue;  // no word left: the cell stays empty, the rest stays whole
        c[column] = std::string(rest.substr(0, blank));
        rest.remove_prefix(blank + 1);
    }
    const std::size_t dot = rest.find('.');
    if (dot != std::string_view::npos)
        c[pgTime] = std::string(rest.substr(0, dot));
    row.Name = std::move(name);
    row.Directory = std::move(directory);
    return row;
}

void TPlayScanRequest::TakeDrives(platform::IDriveTable& drives)
{
    drives.refresh();
    Drives.clear();
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (!drives.isFixedDrive(letter))
            continue;
        std::string root = drives.rootOf(letter);
        if (!root.empty())
            Drives.emplace_back(letter, std::move(root));
    }
}

void TPlayScanRequest::TakeFilesBeingWritten(const TFilesBeingWritten& files) { FilesBeingWritten = files.Paths(); }

std::size_t ProgressStep(std::size_t n) { return n < 10 ? 1 : n / 10; }

TPlayArrayThread::TPlayArrayThread(TPlayScanRequest request, TPlayScanSettings settings, Reports reports)
    : request_(std::move(request)), settings_(settings), reports_(std::move(reports))
{
}

TPlayArrayThread::~TPlayArrayThread()
{
    if (thread_.joinable())
        thread_.join();
}

void TPlayArrayThread::Start(platform::IMainThreadLoop& loop, std::function<void()> onTerminate)
{
    thread_ = std::thread([this, &loop, onTerminate = std::move(onTerminate)] {
        if (settings_.IdlePriority) {
            sched_param param{};
            param.sched_priority = 0;
            ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param);
        }
        try {
            Execute();
        } catch (...) {
            rows_.clear();  // a scan that failed (out of memory) lists nothing rather than part
        }
        finished_ = true;
        loop.post(onTerminate);
    });
}

void TPlayArrayThread::Execute()
{
    std::vector<FoundFile> sorted = SortFiles(ScanDrives(request_, settings_, reports_.Progress));
    DropLockedTail(sorted, request_);
    rows_ = BuildGrid(std::move(sorted));
}

std::vector<TPlayArrayThread::FoundFile> TPlayArrayThread::ScanDrives(const TPlayScanRequest& request,
                                                                      const TPlayScanSettings& settings,
                                                                      platform::ISyncMessageTarget* progress)
{
    std::vector<FoundFile> found;
    if (!request.UserPlayDir.empty()) {
        CollectFolder(withTrailingSlash(request.UserPlayDir), request.PlayMask, found, settings.FolderPause);
        return found;
    }
    for (const auto& [letter, root] : request.Drives) {
        if (letter < 'C')
            continue;
        sendProgress(progress, WM_SCAN_DRIVE, static_cast<unsigned char>(letter));
        CollectFolder(platform::taskDirectory(root, request.PlayFolder), request.PlayMask, found,
                      settings.FolderPause);
    }
    return found;
}

void TPlayArrayThread::CollectFolder(const std::string& directory, const std::string& mask,
                                     std::vector<FoundFile>& found, std::chrono::milliseconds pause)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(directory.c_str()), &::closedir);
    if (!folder)
        return;  // a missing task folder costs no pause
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (!MatchesFileMask(name, mask))
            continue;
        const std::optional<double> start = ParseStartSerial(name);
        if (!start || !(*start > kFirstRecordingSerial))
            continue;
        if (entry->d_type != DT_REG) {
            // A link or a file system without entry types: what the name leads to must be a file.
            struct stat info {};
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            if (::fstatat(::dirfd(folder.get()), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
                continue;
        }
        found.push_back({std::string(name), directory});
    }
    if (pause.count() > 0)
        std::this_thread::sleep_for(pause);
}

std::vector<TPlayArrayThread::FoundFile> TPlayArrayThread::SortFiles(std::vector<FoundFile> found)
{
    // Whole entries (name ",," directory) compared without regard to case; sorted on lower-cased
    // copies, whose plain byte order is that order and compares far faster.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        keys.emplace_back(lowered(TFileListEntry::Make(found[i].Name, found[i].Directory)), i);
    std::sort(keys.begin(), keys.end());
    std::vector<FoundFile> sorted;
    sorted.reserve(found.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && keys[i].first == keys[i - 1].first)
            continue;
        sorted.push_back(std::move(found[keys[i].second]));
    }
    return sorted;
}

bool TPlayArrayThread::IsStillBeingWritten(const std::string& path, const std::vector<std::string>& beingWritten)
{
    if (std::find(beingWritten.begin(), beingWritten.end(), path) != beingWritten.end())
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;  // what cannot be opened for reading is not offered for playing either
    ::close(fd);
    return IsLockedForWriting(path);
}

void TPlayArrayThread::DropLockedTail(std::vector<FoundFile>& sorted, const TPlayScanRequest& request)
{
    for (std::size_t i = sorted.size(); i-- > 0;) {
        const std::string path = sorted[i].Directory + sorted[i].Name;
        if (path == request.PlayerCurrentFile)
            continue;  // the player's own file stays listed, open or not
        if (!IsStillBeingWritten(path, request.FilesBeingWritten))
            return;  // this file and every older one stay
        sorted.erase(sorted.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::vector<TPlayGridRow> TPlayArrayThread::BuildGrid(std::vector<FoundFile> found)
{
    std::vector<TPlayGridRow> rows;
    const std::size_t n = found.size();
    if (n == 0)
        return rows;
    rows.reserve(n);
    const std::size_t step = ProgressStep(n);
    sendProgress(reports_.Progress, WM_SCAN_MAX, static_cast<std::intptr_t>((n - 1) / step));
    for (std::size_t k = 0; k < n; ++k) {
        rows.push_back(MakePlayGridRow(std::move(found[k].Name), std::move(found[k].Directory)));
        if (k % step == 0) {
            sendProgress(reports_.Progress, WM_SCAN_FILE_POS, static_cast<std::intptr_t>(k / step));
            if (reports_.RepaintMeters)
                reports_.RepaintMeters();
        }
    }
    return rows;
}

} // namespace sorvane
