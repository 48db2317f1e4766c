#include "playback/PlayArrayThd.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "recordings/DaySerial.h"
#include "recordings/FileListEntry.h"
#include "recordings/FilesBeingWritten.h"
#include "recordings/RecordingFileName.h"
#include "platform/files/DriveTable.h"

namespace sorvane {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The text up to the first `mark` and what follows it; the whole text and nothing when there is none.
std::pair<std::string_view, std::string_view> splitAt(std::string_view text, char mark)
{
    const std::size_t at = text.find(mark);
    if (at == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

bool isDigits(std::string_view text, std::size_t count)
{
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct DateStampParts {
    std::string_view fileId, dayName, dayOfMonth, month, year, time;
};

// The parts of "FileID ddd dd mmm yyyy  t.ext" (the name after its serial) where the locale's short
// day or month names hold blanks ("dc. 04 de febr. 2026", "Th 4 04 thg 12 2026") or its time text
// holds a "." ("14_00 ч.", "Kl_ 14.00"), which a split at every blank and at the first "." would
// put into the wrong columns. The date ends at the first two blanks; in it the day of month is the
// first word of two digits after the day name and the year is the last word, of four digits. The
// time keeps the blank before it and ends where the extension begins. nullopt for a name of
// another form, which is split word by word.
std::optional<DateStampParts> SplitDateStamp(std::string_view rest)
{
    const std::size_t idEnd = rest.find(' ');
    if (idEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view afterId = rest.substr(idEnd + 1);
    const std::size_t dateEnd = afterId.find("  ");
    const std::size_t extension = afterId.rfind('.');
    if (dateEnd == std::string_view::npos || extension == std::string_view::npos || extension < dateEnd + 2)
        return std::nullopt;
    const std::string_view date = afterId.substr(0, dateEnd);
    const std::size_t yearAt = date.rfind(' ');
    if (yearAt == std::string_view::npos || !isDigits(date.substr(yearAt + 1), 4))
        return std::nullopt;
    // The first two-digit word after the first word; the month is what lies between it and the year.
    for (std::size_t at = date.find(' '); at != std::string_view::npos && at < yearAt; at = date.find(' ', at + 1)) {
        const std::size_t end = date.find(' ', at + 1);
        if (end == std::string_view::npos || end >= yearAt)
            break;
        if (!isDigits(date.substr(at + 1, end - at - 1), 2))
            continue;
        DateStampParts parts;
        parts.fileId = rest.substr(0, idEnd);
        parts.dayName = date.substr(0, at);
        parts.dayOfMonth = date.substr(at + 1, end - at - 1);
        parts.month = date.substr(end + 1, yearAt - end - 1);
        parts.year = date.substr(yearAt + 1);
        parts.time = afterId.substr(dateEnd + 1, extension - dateEnd - 1);
        return parts;
    }
    return std::nullopt;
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

const std::string& TPlayGridRow::Directory() const
{
    static const std::string none;
    return Folder ? *Folder : none;
}

std::string TPlayGridRow::Entry() const { return Name.empty() && !Folder ? std::string() : TFileListEntry::Make(Name, Directory()); }

std::string TPlayGridRow::Cell(std::size_t column) const
{
    if (column == pgEntry)
        return Entry();
    if (column == pgPath)
        return Path();
    return std::string(Text(column));
}

std::string_view TPlayGridRow::Text(std::size_t column) const
{
    if (column < pgSerial || column >= kPlayGridColumns)
        return {};
    return std::string_view(Name).substr(Spans[column].Offset, Spans[column].Length);
}

TPlayGridRow MakePlayGridRow(std::string name, std::shared_ptr<const std::string> directory)
{
    TPlayGridRow row;
    row.Name = std::move(name);
    row.Folder = std::move(directory);
    const std::string_view whole = row.Name;
    auto span = [&](std::size_t column, std::string_view part) {
        // Names are far shorter than 64 KiB (the file system takes at most 255 bytes).
        row.Spans[column] = {static_cast<std::uint16_t>(part.data() - whole.data()),
                             static_cast<std::uint16_t>(part.size())};
    };
    auto [serial, rest] = splitAt(whole, ' ');
    span(pgSerial, serial);
    span(pgDay, splitAt(serial, '.').first);
    if (const auto date = SplitDateStamp(rest)) {
        span(pgFileID, date->fileId);
        span(pgDayName, date->dayName);
        span(pgDayOfMonth, date->dayOfMonth);
        span(pgMonth, date->month);
        span(pgYear, date->year);
        span(pgTime, date->time);
        return row;
    }
    for (std::size_t column = pgFileID; column <= pgYear; ++column) {
        const std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) {
            span(column, rest.substr(0, 0));  // no word left: the cell stays empty, the rest stays whole
            continue;
        }
        span(column, rest.substr(0, blank));
        rest.remove_prefix(blank + 1);
    }
    const std::size_t dot = rest.find('.');
    span(pgTime, dot == std::string_view::npos ? rest.substr(0, 0) : rest.substr(0, dot));
    return row;
}

TPlayGridRow MakePlayGridRow(std::string name, std::string directory)
{
    return MakePlayGridRow(std::move(name), std::make_shared<const std::string>(std::move(directory)));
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
    const auto shared = std::make_shared<const std::string>(directory);
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (!MatchesFileMask(name, mask))
            continue;
        if (!IsRecordingName(name))
            continue;
        if (entry->d_type != DT_REG) {
            // A link or a file system without entry types: what the name leads to must be a file.
            struct stat info {};
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            if (::fstatat(::dirfd(folder.get()), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
                continue;
        }
        found.push_back({std::string(name), shared});
    }
    if (pause.count() > 0)
        std::this_thread::sleep_for(pause);
}

namespace {

// The entry texts (name ",," directory) of two files compared without regard to ASCII case, without
// making them: <0, 0, >0.
int compareEntries(const TPlayArrayThread::FoundFile& a, const TPlayArrayThread::FoundFile& b)
{
    const std::size_t common = std::min(a.Name.size(), b.Name.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char x = lowerAscii(a.Name[i]), y = lowerAscii(b.Name[i]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    if (a.Name.size() == b.Name.size())
        return CompareTextIgnoringCase(*a.Folder, *b.Folder);
    // One name is the start of the other: the rest of the entries decides.
    const std::string restA = a.Name.substr(common) + ",," + *a.Folder;
    const std::string restB = b.Name.substr(common) + ",," + *b.Folder;
    return CompareTextIgnoringCase(restA, restB);
}

// The first eight bytes of the lower-cased entry text as a number whose order is their text order
// (0 past the end: names and folders hold no NUL).
std::uint64_t entryPrefixKey(const TPlayArrayThread::FoundFile& f)
{
    std::uint64_t key = 0;
    const std::string_view parts[] = {f.Name, ",,", *f.Folder};
    std::size_t taken = 0;
    for (std::string_view part : parts)
        for (std::size_t i = 0; i < part.size() && taken < 8; ++i, ++taken)
            key = key << 8 | static_cast<unsigned char>(lowerAscii(part[i]));
    return key << (8 * (8 - taken));
}

} // namespace

std::vector<TPlayArrayThread::FoundFile> TPlayArrayThread::SortFiles(std::vector<FoundFile> found)
{
    // Sorted on a number made of each entry's first bytes, the whole entries deciding between equal
    // numbers: far fewer character comparisons than whole entries alone.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
    keys.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        keys.emplace_back(entryPrefixKey(found[i]), static_cast<std::uint32_t>(i));
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return compareEntries(found[a.second], found[b.second]) < 0;
    });
    std::vector<FoundFile> sorted;
    sorted.reserve(found.size());
    for (const auto& [key, index] : keys) {
        // An entry equal to one already listed (ignoring case) is listed once.
        if (!sorted.empty() && compareEntries(sorted.back(), found[index]) == 0)
            continue;
        sorted.push_back(std::move(found[index]));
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
        const std::string path = sorted[i].Path();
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
        rows.push_back(MakePlayGridRow(std::move(found[k].Name), std::move(found[k].Folder)));
        if (k % step == 0) {
            sendProgress(reports_.Progress, WM_SCAN_FILE_POS, static_cast<std::intptr_t>(k / step));
            if (reports_.RepaintMeters)
                reports_.RepaintMeters();
        }
    }
    return rows;
}

} // namespace sorvane
