#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/messages/MainThreadDispatcher.h"
#include "platform/messages/MessageTarget.h"

namespace sorvane {

namespace platform {
class IDriveTable;
} // namespace platform
class TFilesBeingWritten;

// Progress messages of a file-list rebuild, sent synchronously to the scan-progress panel; lParam 0.
inline constexpr std::uint32_t WM_SCAN_DRIVE = 0x2FCB;     // wParam: the drive letter about to be searched
inline constexpr std::uint32_t WM_SCAN_MAX = 0x2FD5;       // wParam: the progress bar's maximum
inline constexpr std::uint32_t WM_SCAN_FILE_POS = 0x2FDF;  // wParam: position while file names are split
inline constexpr std::uint32_t WM_SCAN_DAY_POS = 0x2FE9;   // wParam: position while days are formatted

// The task folders and masks the play panel chooses between.
inline constexpr const char* kLogPlayFolder = "\\Logger\\Audio\\";
inline constexpr const char* kLogPlayMask = "*.r?";
inline constexpr const char* kHiFiPlayFolder = "\\Logger\\HiFiAudio\\";
inline constexpr const char* kHiFiPlayMask = "*.wav";

// Whether a file name matches a mask of "*" (any run) and "?" (one character), ASCII letters
// compared without regard to case ("*.r?" takes "x.RM" and "x.ra").
bool MatchesFileMask(std::string_view name, std::string_view mask);

// The columns of one row of the hour grid.
enum TPlayGridColumn : std::size_t {
    pgEntry = 0,     // the list entry: name ",," directory
    pgPath = 1,      // directory followed by name
    pgSerial = 2,    // the name up to its first blank
    pgDay = 3,       // the serial up to its first "."
    pgFileID = 4,    // then file ID, short day name, day of month, short month name, year (the names may hold blanks)
    pgDayName = 5,
    pgDayOfMonth = 6,
    pgMonth = 7,
    pgYear = 8,
    pgTime = 9,      // the rest of the name up to its extension (its first "." when it has no date stamp)
    kPlayGridColumns = 10,
};

// One recording as a row of the hour grid. Name and directory are kept apart: a name may hold ",,",
// and an entry text split at its first ",," would then point at another file. The rows of one
// directory share its text; the entry and path columns are made when asked for.
struct TPlayGridRow {
    std::string Name;
    std::shared_ptr<const std::string> Folder;  // the directory, with its trailing "/"

    const std::string& Directory() const;
    std::string Path() const { return Directory() + Name; }
    std::string Entry() const;
    // The text of a column; columns 2 to 9 are parts of the name and can be had without a copy.
    std::string Cell(std::size_t column) const;
    std::string_view Text(std::size_t column) const;

    // Where the texts of columns 2 to 9 lie in Name (offset, length).
    struct Span {
        std::uint16_t Offset = 0, Length = 0;
    };
    std::array<Span, kPlayGridColumns> Spans{};
};

// Splits a recording name found in directory into the grid's columns.
TPlayGridRow MakePlayGridRow(std::string name, std::shared_ptr<const std::string> directory);
TPlayGridRow MakePlayGridRow(std::string name, std::string directory);

// Everything a rebuild's worker needs, taken on the main thread before it starts: the worker touches
// neither the drive table nor the recorders' list of files being written.
struct TPlayScanRequest {
    std::string PlayFolder = kLogPlayFolder;  // task folder relative to a drive root ("\Logger\Audio\")
    std::string PlayMask = kLogPlayMask;
    std::string UserPlayDir;                  // empty: the task folder on every fixed drive from C
    // The fixed drives from C in letter order with their roots.
    std::vector<std::pair<char, std::string>> Drives;
    std::string PlayerCurrentFile;            // the player's open file: listed even while locked
    std::vector<std::string> FilesBeingWritten;

    // Fills Drives (after refreshing the table) and FilesBeingWritten. Main thread only.
    void TakeDrives(platform::IDriveTable& drives);
    void TakeFilesBeingWritten(const TFilesBeingWritten& files);
};

struct TPlayScanSettings {
    std::chrono::milliseconds FolderPause{100};  // after each searched directory
    bool IdlePriority = true;                    // the worker runs at the scheduler's idle priority
};

// The file-list worker of a rebuild: lists the recordings of the task folder on every fixed drive
// (or of the user's directory), sorts them into time order, drops the newest ones still being
// written and splits every name into the hour grid's columns. Progress goes synchronously to the
// progress panel (which the sender waits for) and the main window's meters are asked to repaint.
//
// Threads: Start() on the main thread runs the scan on a worker thread of its own; the completion
// notice runs on the main thread through the loop. The result is read on the main thread after the
// notice (Finished() true). The owner destroys the thread object, which joins the worker.
class TPlayArrayThread {
public:
    struct Reports {
        platform::ISyncMessageTarget* Progress = nullptr;  // the scan-progress panel (none: not reported)
        std::function<void()> RepaintMeters;               // a synchronous repaint request (optional)
    };

    TPlayArrayThread(TPlayScanRequest request, TPlayScanSettings settings, Reports reports);
    ~TPlayArrayThread();
    TPlayArrayThread(const TPlayArrayThread&) = delete;
    TPlayArrayThread& operator=(const TPlayArrayThread&) = delete;

    // Starts the worker; onTerminate runs on the main thread through loop when it has finished.
    void Start(platform::IMainThreadLoop& loop, std::function<void()> onTerminate);
    // Runs the worker's whole procedure on the calling thread (the benchmark and tests).
    void Execute();

    bool Finished() const { return finished_.load(); }
    // The rows in time order (main thread, after the completion notice).
    std::vector<TPlayGridRow> TakeRows() { return std::move(rows_); }

    // The steps of Execute, for tests.
    struct FoundFile {
        std::string Name;
        std::shared_ptr<const std::string> Folder;  // shared by the files of one directory
        std::string Path() const { return *Folder + Name; }
    };
    static std::vector<FoundFile> ScanDrives(const TPlayScanRequest& request, const TPlayScanSettings& settings,
                                             platform::ISyncMessageTarget* progress);
    static void CollectFolder(const std::string& directory, const std::string& mask, std::vector<FoundFile>& found,
                              std::chrono::milliseconds pause);
    // Sorts (entries equal without regard to case are listed once) and drops the locked tail.
    static std::vector<FoundFile> SortFiles(std::vector<FoundFile> found);
    static void DropLockedTail(std::vector<FoundFile>& sorted, const TPlayScanRequest& request);
    // Whether a file is still being written: it is in the recorders' list, it cannot be opened for
    // reading, or another open file holds a write lock on it (a shared lock cannot be had).
    static bool IsStillBeingWritten(const std::string& path, const std::vector<std::string>& beingWritten);

private:
    std::vector<TPlayGridRow> BuildGrid(std::vector<FoundFile> found);

    TPlayScanRequest request_;
    TPlayScanSettings settings_;
    Reports reports_;
    std::vector<TPlayGridRow> rows_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

// The step of the progress reports over n entries: about ten reports, 1 when n < 10.
std::size_t ProgressStep(std::size_t n);

} // namespace sorvane
