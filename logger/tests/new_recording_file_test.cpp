#include "recordings/DaySerial.h"
#include "logger/NewRecordingFile.h"
#include "logger/tests/support/RecordingFakes.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

constexpr std::uint64_t kLogFileBytes = 14745600; // one hour at 32 kbit/s: 14.0625 MB
const TRecordingIdentity kIdentity{"ABC", "Studio 1", "Jo"};

// A file name of the given start serial, as the tasks make them.
std::string recordingName(const std::string& serial, const char* extension = ".rm") {
    return serial + " ABC Mon 12 Jan 2004  9_00 AM" + extension;
}

class NewFileTest : public RecordingDrivesFixture {
protected:
    void SetUp() override {
        RecordingDrivesFixture::SetUp();
        clock_.set(EncodeDaySerial(2004, 1, 14, 14, 0, 3, 456));
        logSelector_ = makeSelector(TRecordingTask::Log, 32);
        hifiSelector_ = makeSelector(TRecordingTask::HiFi, 32);
        logTask_ = std::make_unique<TRecordingTaskState>(TRecordingTask::Log, logRecorder_, *logSelector_);
        hifiTask_ = std::make_unique<TRecordingTaskState>(TRecordingTask::HiFi, hifiRecorder_, *hifiSelector_);
        logTask_->EnabledChecked = true;
        hifiTask_->EnabledChecked = true;
        newFile_ = std::make_unique<TNewRecordingFile>(TNewRecordingFile::Services{
            clock_, locale_, drives_, beeps_, view_, beingWritten_, times_, kIdentity,
            [this](TRecordingTask task) { stopped_.push_back(task); },
            [this](const std::string& line) { log_.push_back(line); }, &notices_, "Sorvane"});
    }

    // A drive with a Log allocation and n hourly Log files on it, oldest first (serials 37000.5, ...).
    std::vector<fs::path> driveWithLogFiles(char letter, std::int64_t allocMB, int count, int firstHour = 0) {
        addDrive(letter);
        logSelector_->SetAllocatedMB(letter, allocMB);
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i)
            files.push_back(addFile(letter, TRecordingTask::Log,
                                    recordingName(std::to_string(37000 + firstHour + i) + ".500000"), kLogFileBytes));
        return files;
    }
    // The task folders as the drive choice leaves them.
    void addDriveWithFolders(char letter) {
        addDrive(letter);
        fs::create_directories(folder(letter, TRecordingTask::Log));
        fs::create_directories(folder(letter, TRecordingTask::HiFi));
    }
    std::string expectedLogName() const { return "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm"; }
    int recycleBeeps() const {
        return static_cast<int>(std::count(beeps_.beeps.begin(), beeps_.beeps.end(), Beep{2000, 20}));
    }

    FakeRecorder logRecorder_{kLogFileBytes};
    FakeRecorder hifiRecorder_{kLogFileBytes};
    std::unique_ptr<TKVRDriveSelect> logSelector_;
    std::unique_ptr<TKVRDriveSelect> hifiSelector_;
    std::unique_ptr<TRecordingTaskState> logTask_;
    std::unique_ptr<TRecordingTaskState> hifiTask_;
    TFilesBeingWritten beingWritten_;
    TSchedulerTimes times_;
    std::vector<TRecordingTask> stopped_;
    std::vector<std::string> log_;
    std::unique_ptr<TNewRecordingFile> newFile_;
};

TEST_F(NewFileTest, ChosenDriveTakesTheNewFileAndTouchesNoOldOne) {
    const auto old = driveWithLogFiles('C', 30, 3); // far beyond its allocation: still left alone
    logTask_->DriveLetter = "C";
    newFile_->ScanTaskFiles(*logTask_, false);
    newFile_->StartNewFile(*logTask_);

    const std::string path = dir('C', TRecordingTask::Log) + expectedLogName();
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{path});
    for (const auto& file : old)
        EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(logTask_->FileList.IndexOf(expectedLogName() + ",," + dir('C', TRecordingTask::Log)).has_value());
    EXPECT_EQ(logTask_->FileList.Count(), 4u);
    EXPECT_EQ(logTask_->CurrentFile, path);
    EXPECT_EQ(logTask_->StatusText, "REC " + path);
    EXPECT_EQ(logTask_->StatusMessage, logTask_->StatusText);
    EXPECT_EQ(beeps_.beeps, (std::vector<Beep>{{880, 20}}));
    EXPECT_TRUE(beingWritten_.Contains(path));
    EXPECT_NEAR(times_.NextRotationTime, EncodeDaySerial(2004, 1, 14, 15, 0, 3, 456), 1e-9);
    EXPECT_EQ(view_.rearms, 1);
}

TEST_F(NewFileTest, LogMetadataCarriesTitleAuthorAndCopyright) {
    addDriveWithFolders('C');
    logTask_->DriveLetter = "C";
    newFile_->StartNewFile(*logTask_);
    using Meta = FakeRecorder::Meta;
    EXPECT_EQ(logRecorder_.metadata, (std::vector<Meta>{{1, "title", "ABC Wed 14 Jan 2004  2_00 PM"},
                                                         {1, "author", "Sorvane Audio Logger - Studio 1"},
                                                         {1, "copyright", "\xC2\xA9 Jo 2004"}}));
    hifiTask_->DriveLetter = "C";
    newFile_->StartNewFile(*hifiTask_);
    EXPECT_TRUE(hifiRecorder_.metadata.empty()) << "HiFi files carry no metadata";
    EXPECT_EQ(beeps_.beeps.back(), (Beep{1000, 20}));
}

struct RecycleCase {
    const char* what;
    int filesOnC;
    int expectedBeeps;
    std::size_t expectedOldLeft;
};

class RecycleTest : public NewFileTest, public ::testing::WithParamInterface<RecycleCase> {};

TEST_P(RecycleTest, DeletesOldestUntilTheNewFileFitsInTheirFolder) {
    // 100 MB allocated: usable 72 MB; a file fits in place once the use falls to 79 MB.
    const RecycleCase& c = GetParam();
    const auto old = driveWithLogFiles('C', 100, c.filesOnC);
    newFile_->ScanTaskFiles(*logTask_, false);
    newFile_->StartNewFile(*logTask_);

    EXPECT_EQ(recycleBeeps(), c.expectedBeeps);
    const std::size_t deleted = old.size() - c.expectedOldLeft;
    for (std::size_t i = 0; i < old.size(); ++i)
        EXPECT_EQ(fs::exists(old[i]), i >= deleted) << old[i];
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{dir('C', TRecordingTask::Log) + expectedLogName()});
    EXPECT_EQ(logTask_->FileList.Count(), c.expectedOldLeft + 1);
    EXPECT_LE(usedMB('C', TRecordingTask::Log), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecycleTest,
                         ::testing::Values(RecycleCase{"oldest makes room", 5, 0, 4},
                                           RecycleCase{"two deleted first", 7, 2, 4}),
                         [](const auto& info) { return std::string(info.param.filesOnC == 5 ? "OldestMakesRoom" : "TwoGoFirst"); });

// How often a folder itself was opened (a directory read) while inotify watched it. Closes are
// watched too: inotify merges an event into an identical one still unread, so open, close, open
// stays three events where two opens in a row would read as one.
class FolderOpenCount {
public:
    explicit FolderOpenCount(const fs::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ >= 0 ? ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) : -1) {}
    ~FolderOpenCount() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool watching() const { return watch_ >= 0; }
    int opens() {
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t got = 0;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len == 0 && (event->mask & IN_OPEN)) // the folder, not a file in it
                    ++opens_;
                at += sizeof(inotify_event) + event->len;
            }
        return opens_;
    }

private:
    int fd_;
    int watch_;
    int opens_ = 0;
};

TEST_F(NewFileTest, RecyclingManyOldFilesReadsEachTaskFolderOnlyOnce) {
    // A station left for months with a smaller allocation: 56 of 60 recordings must go at once.
    // Reading the task folders again for every deletion made a year of recordings (8,760 a task)
    // cost minutes of the main thread before either task recorded.
    const auto old = driveWithLogFiles('C', 100, 60);
    fs::create_directories(folder('C', TRecordingTask::HiFi));
    newFile_->ScanTaskFiles(*logTask_, false);
    FolderOpenCount logReads(folder('C', TRecordingTask::Log));
    FolderOpenCount hifiReads(folder('C', TRecordingTask::HiFi));
    ASSERT_TRUE(logReads.watching() && hifiReads.watching());
    newFile_->StartNewFile(*logTask_);

    EXPECT_EQ(recycleBeeps(), 55);
    for (std::size_t i = 0; i < old.size(); ++i)
        EXPECT_EQ(fs::exists(old[i]), i >= 56) << old[i]; // the 56th gives its place to the new file
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{dir('C', TRecordingTask::Log) + expectedLogName()});
    EXPECT_LE(usedMB('C', TRecordingTask::Log), 100.0);
    EXPECT_LE(logReads.opens(), 2) << "the Log folder is read again for deleted recordings";
    EXPECT_LE(hifiReads.opens(), 2) << "the HiFi folder is read again for deleted Log recordings";
}

TEST_F(NewFileTest, WhereDeletingEveryOldFileCouldNotMakeRoomNothingIsDeleted) {
    // Three old files of 14 MB on drive D. Either the allocation is too small for any new file, or
    // another program has filled the 400 MB disk: deleting all three cannot make the room, so all
    // three stay and the task stops with a message naming the drive, the need and what was found.
    struct Case {
        const char* what;
        std::int64_t allocMB;
        std::uint64_t foreignMB; // another program's data on a 400 MB disk; 0: a disk with room
        std::string detail;      // after the drive's root
    };
    const Case cases[] = {
        {"allocation below what a new file needs", 10, 0,
         ", allocation 10 MB): a new file needs 68 MB more room in the allocation there, and deleting the 3 "
         "older Std Logging recordings there would free only 42 MB. None of them was deleted."},
        {"another program filled the disk", 1000, 354,
         ", 3 MB free): a new file needs 161 MB more free space there, and deleting the 3 older Std Logging "
         "recordings there would free only 42 MB. None of them was deleted."},
    };
    int hour = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logTask_->FileList.Clear();
        stopped_.clear();
        const auto old = driveWithLogFiles('D', c.allocMB, 3, hour += 10);
        if (c.foreignMB > 0)
            drives_.setVolume('D', 400 * kMiB, c.foreignMB * kMiB);
        newFile_->ScanTaskFiles(*logTask_, false);
        try {
            newFile_->StartNewFile(*logTask_);
            ADD_FAILURE() << "no room must fail";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), std::string("Sorvane cannot record!\rNo drives with adequate allocated space\rare "
                                                "available for Std Log recording!\r\rDrive D (") +
                                        root('D').string() + c.detail);
        }
        EXPECT_EQ(recycleBeeps(), 0);
        for (const auto& file : old)
            EXPECT_TRUE(fs::exists(file)) << "deleted for nothing: " << file;
        EXPECT_EQ(logTask_->FileList.Count(), 3u) << "still listed for a later hour";
        EXPECT_EQ(stopped_, std::vector<TRecordingTask>{TRecordingTask::Log});
        EXPECT_TRUE(logRecorder_.started.empty());
        EXPECT_TRUE(logTask_->CurrentFile.empty());
        for (const auto& file : old)
            fs::remove(file);
    }

    hifiTask_->EnabledChecked = true;
    EXPECT_THROW(
        {
            try {
                newFile_->StartNewFile(*hifiTask_);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Sorvane HiFi cannot record!\rNo drives with adequate allocated "
                                           "space\rare available for HiFi recording!");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(NewFileTest, OldFilesOnADriveThatCannotMakeRoomStayWhileAnotherDriveTakesTheFile) {
    // The oldest files lie on D, whose allocation no deletion can bring within reach; E's oldest file
    // makes room. D's files are not deleted on the way to E's.
    const auto onD = driveWithLogFiles('D', 10, 3, 0);
    const auto onE = driveWithLogFiles('E', 100, 5, 10);
    newFile_->ScanTaskFiles(*logTask_, false);
    newFile_->StartNewFile(*logTask_);

    for (const auto& file : onD)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(onE[0]));
    EXPECT_TRUE(fs::exists(onE[1]));
    EXPECT_EQ(recycleBeeps(), 0);
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{dir('E', TRecordingTask::Log) + expectedLogName()});
    EXPECT_TRUE(stopped_.empty());
}

TEST_F(NewFileTest, OldFilesInAFolderThatTakesNoNewFileStayWhileAnotherDriveTakesTheFile) {
    // D holds the oldest files and is over its allocation, but no file can be made in its folder (a
    // file system turned read-only): nothing there is deleted or started, E's oldest file makes room.
    const auto onD = driveWithLogFiles('D', 100, 7, 0);
    const auto onE = driveWithLogFiles('E', 100, 5, 10);
    UnwritableFolder readOnly(folder('D', TRecordingTask::Log));
    if (!readOnly.ready())
        GTEST_SKIP() << readOnly.why();
    newFile_->ScanTaskFiles(*logTask_, false);
    ASSERT_NO_THROW(newFile_->StartNewFile(*logTask_));

    for (const auto& file : onD)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(onE[0]));
    EXPECT_TRUE(fs::exists(onE[1]));
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{dir('E', TRecordingTask::Log) + expectedLogName()});
    EXPECT_TRUE(stopped_.empty());
    EXPECT_EQ(logTask_->FileList.Count(), 7u + 4u + 1u) << "D's files stay listed for when it takes files again";
    const auto notices = notices_.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].text.find("Drive D is not used for Std Logging recordings."), std::string::npos)
        << notices[0].text;
}

TEST_F(NewFileTest, AFileBeingWrittenWhoseDeletionWouldMakeRoomTakesTheNewFileBesideIt) {
    // The only old file is the one the task writes now, and without it the new file would fit: the
    // new file goes into its folder and the open file is left to the recorder to finish.
    struct Case {
        const char* what;
        std::int64_t allocMB;
        std::uint64_t foreignMB; // another program's data on a 400 MB disk; 0: a disk with room
    };
    const Case cases[] = {
        {"an allocation of two and a half files", 36, 0},
        {"free space just under two files above the drive's minimum", 1000, 235},
    };
    int hour = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logTask_->FileList.Clear();
        logRecorder_.started.clear();
        const fs::path open = driveWithLogFiles('D', c.allocMB, 1, hour += 10).front();
        if (c.foreignMB > 0)
            drives_.setVolume('D', 400 * kMiB, c.foreignMB * kMiB);
        beingWritten_.Set(TRecordingTask::Log, open.string());
        newFile_->ScanTaskFiles(*logTask_, false);
        ASSERT_NO_THROW(newFile_->StartNewFile(*logTask_));
        EXPECT_TRUE(fs::exists(open)) << "the file being written is never deleted";
        const std::string path = dir('D', TRecordingTask::Log) + expectedLogName();
        EXPECT_EQ(logRecorder_.started, std::vector<std::string>{path});
        EXPECT_EQ(logTask_->FileList.Count(), 2u) << "both listed";
        EXPECT_TRUE(stopped_.empty());
        EXPECT_EQ(recycleBeeps(), 0);
        logRecorder_.StopAll();
        fs::remove(path);
        fs::remove(open);
    }
}

TEST_F(NewFileTest, VanishedAndEmptyFilesGoWithoutABeepAndTheNextIsMeasured) {
    const auto old = driveWithLogFiles('C', 100, 5, 10);
    const std::string directory = dir('C', TRecordingTask::Log);
    const fs::path empty = addFile('C', TRecordingTask::Log, recordingName("37002.500000"), 0);
    newFile_->ScanTaskFiles(*logTask_, false);
    logTask_->FileList.Add(recordingName("37001.500000") + ",," + directory); // vanished before the recycler
    newFile_->StartNewFile(*logTask_);

    EXPECT_EQ(recycleBeeps(), 0);
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_FALSE(fs::exists(old[0])) << "the first real file makes room and is replaced";
    EXPECT_TRUE(fs::exists(old[1]));
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{directory + expectedLogName()});
}

TEST_F(NewFileTest, FilesBeingWrittenAreNeverRecycled) {
    // 65 MB allocated: room for the new file once the two finished files are gone.
    const auto old = driveWithLogFiles('C', 65, 4);
    newFile_->ScanTaskFiles(*logTask_, false);
    // The head of the list is the other task's open file (clock set back, names out of order), the
    // second is held by another writer's lock.
    beingWritten_.Set(TRecordingTask::HiFi, old[0].string());
    const int holder = ::open(old[1].c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    newFile_->StartNewFile(*logTask_);
    ::close(holder);
    EXPECT_TRUE(fs::exists(old[0]));
    EXPECT_TRUE(fs::exists(old[1]));
    EXPECT_FALSE(fs::exists(old[2]));
    EXPECT_FALSE(fs::exists(old[3]));
    EXPECT_EQ(recycleBeeps(), 1);
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{dir('C', TRecordingTask::Log) + expectedLogName()});
    EXPECT_EQ(logTask_->FileList.Count(), 3u) << "open files stay listed for a later hour";
}

// The player engine holds the file it plays open for reading, without a lock. Linux would delete it
// under the operator's ears, and the deletion would free no room while it stays open.
TEST_F(NewFileTest, AFileThisProgramHoldsOpenIsNeverRecycled) {
    // 65 MB allocated: room for the new file once two files are gone.
    const auto old = driveWithLogFiles('C', 65, 4);
    newFile_->ScanTaskFiles(*logTask_, false);
    // Opened by another name of its folder (the playback folder chosen through a link), as the
    // engine opens it: for reading, without a lock.
    fs::create_directory_symlink(folder('C', TRecordingTask::Log), base_ / "linked");
    const int played = ::open((base_ / "linked" / old[0].filename()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(played, 0);

    newFile_->StartNewFile(*logTask_);
    ::close(played);
    EXPECT_TRUE(fs::exists(old[0])) << "the file being played was deleted";
    EXPECT_FALSE(fs::exists(old[1]));
    EXPECT_FALSE(fs::exists(old[2]));
    EXPECT_TRUE(fs::exists(old[3]));
    EXPECT_EQ(recycleBeeps(), 1);
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{dir('C', TRecordingTask::Log) + expectedLogName()});
    EXPECT_TRUE(logTask_->FileList.IndexOf(old[0].filename().string() + ",," + dir('C', TRecordingTask::Log)))
        << "still listed for a later hour";
}

TEST_F(NewFileTest, EntriesNamedLikeRecordingsThatAreNoFilesOfTheFolderAreNeverDeletedNorFollowed) {
    // They sort first, so the recycler meets them before any recording.
    const auto old = driveWithLogFiles('C', 65, 4, 10);
    const fs::path logFolder = folder('C', TRecordingTask::Log);
    const fs::path elsewhere = base_ / "elsewhere";
    fs::create_directories(elsewhere / "folder");
    std::ofstream(elsewhere / "operator copy.rm") << "keep";
    fs::resize_file(elsewhere / "operator copy.rm", kLogFileBytes);
    fs::create_symlink(elsewhere / "operator copy.rm", logFolder / "37000.5 to a file elsewhere.rm");
    fs::create_symlink(old[3], logFolder / "37001.5 to a recording.rm");
    fs::create_directory_symlink(elsewhere / "folder", logFolder / "37002.5 to a folder.rm");
    fs::create_symlink(elsewhere / "gone.rm", logFolder / "37003.5 dangling.rm");
    fs::create_directories(logFolder / "37004.5 a folder.rm");
    ASSERT_EQ(::mkfifo((logFolder / "37005.5 a pipe.rm").c_str(), 0600), 0);
    newFile_->ScanTaskFiles(*logTask_, true);
    ASSERT_EQ(logTask_->FileList.Count(), 10u);

    newFile_->StartNewFile(*logTask_);
    EXPECT_TRUE(fs::exists(elsewhere / "operator copy.rm"));
    EXPECT_EQ(fs::file_size(elsewhere / "operator copy.rm"), kLogFileBytes);
    EXPECT_TRUE(fs::is_directory(elsewhere / "folder"));
    EXPECT_TRUE(fs::is_directory(logFolder / "37004.5 a folder.rm"));
    EXPECT_TRUE(fs::exists(logFolder / "37005.5 a pipe.rm"));
    for (const char* link : {"37000.5 to a file elsewhere.rm", "37001.5 to a recording.rm", "37002.5 to a folder.rm",
                             "37003.5 dangling.rm"})
        EXPECT_TRUE(fs::is_symlink(logFolder / link)) << link;
    EXPECT_FALSE(fs::exists(old[0]));
    EXPECT_FALSE(fs::exists(old[1]));
    EXPECT_TRUE(fs::exists(old[2]));
    EXPECT_TRUE(fs::exists(old[3]));
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{logFolder.string() + "/" + expectedLogName()});
}

TEST_F(NewFileTest, AfterTheClockWentBackTheHoursJustRecordedAreNotRecycledBeforeOlderOnes) {
    // A clock set back before the recordings on the drive (by hand, or a flat clock battery at the
    // start after a power cut) names the new files before them: by name alone the recycler would
    // take the hour just recorded each time, and keep the older ones.
    struct Case {
        const char* what;
        bool setBackBeforeTheScan;
    };
    for (const Case c : {Case{"set back while recording", false}, Case{"wrong from the start", true}}) {
        SCOPED_TRACE(c.what);
        // 65 MB allocated: room for the new file once two files are gone.
        const auto old = driveWithLogFiles('C', 65, 4);
        const double setBack = EncodeDaySerial(2001, 1, 1, 10, 0, 3, 456); // before 37000.5, the oldest
        if (c.setBackBeforeTheScan)
            clock_.set(setBack);
        newFile_->ScanTaskFiles(*logTask_, false);
        clock_.set(setBack);
        std::vector<std::string> made;
        for (int hour = 0; hour < 3; ++hour) {
            newFile_->StartNewFile(*logTask_);
            made.push_back(logTask_->CurrentFile);
            clock_.advanceSeconds(3600);
        }
        for (const std::string& file : made)
            EXPECT_TRUE(fs::exists(file)) << "recorded after the clock went back, and deleted: " << file;
        for (const fs::path& file : old)
            EXPECT_FALSE(fs::exists(file)) << "older, and kept: " << file;

        logRecorder_.StopAll();
        beingWritten_.Clear(TRecordingTask::Log);
        fs::remove_all(root('C'));
        clock_.set(EncodeDaySerial(2004, 1, 14, 14, 0, 3, 456));
    }
}

TEST_F(NewFileTest, TheOrderOfFilesStartedHereIsKeptOnlyWhileTheyAreListed) {
    // Files archived by hand as they are finished (a station that copies each hour away) leave the
    // list at the next scan; what the recycler remembers of them must go too, or it grows by every
    // hour's file for as long as the program runs.
    addDriveWithFolders('C');
    logSelector_->SetAllocatedMB('C', 1000);
    logTask_->DriveLetter = "C";
    newFile_->ScanTaskFiles(*logTask_, false);
    std::string previous;
    for (int hour = 0; hour < 48; ++hour) {
        newFile_->StartNewFile(*logTask_);
        if (!previous.empty())
            fs::remove(previous);
        previous = logTask_->CurrentFile;
        newFile_->ScanTaskFiles(*logTask_, false);
        clock_.advanceSeconds(3600);
    }
    EXPECT_EQ(logTask_->FileList.Count(), 1u);
    EXPECT_LE(newFile_->StartedFilesRemembered(TRecordingTask::Log), 2u);
    EXPECT_EQ(newFile_->StartedFilesRemembered(TRecordingTask::HiFi), 0u);
}

TEST_F(NewFileTest, UnreadableDriveAndForeignEntriesKeepTheirFiles) {
    const auto onC = driveWithLogFiles('C', 10, 2, 0);
    const auto onD = driveWithLogFiles('D', 100, 5, 10);
    const fs::path emptyOnC = addFile('C', TRecordingTask::Log, recordingName("36990.500000"), 0);
    drives_.setSpaceQueryFails('C', true);
    fs::create_directories(folder('D', TRecordingTask::Log) / "37005.500000 folder.rm"); // no regular file
    newFile_->ScanTaskFiles(*logTask_, false);
    logTask_->FileList.Add(recordingName("36999.500000") + ",,/elsewhere/Logger/Audio/");

    newFile_->StartNewFile(*logTask_);
    for (const auto& file : onC)
        EXPECT_TRUE(fs::exists(file)) << "nothing is deleted where the free space is unknown";
    EXPECT_TRUE(fs::exists(emptyOnC)) << "not even an empty file";
    EXPECT_FALSE(fs::exists(onD[0]));
    EXPECT_EQ(logRecorder_.started, std::vector<std::string>{dir('D', TRecordingTask::Log) + expectedLogName()});
    EXPECT_TRUE(fs::is_directory(folder('D', TRecordingTask::Log) / "37005.500000 folder.rm"));
    EXPECT_TRUE(logTask_->FileList.IndexOf(onC[0].filename().string() + ",," + dir('C', TRecordingTask::Log)));
    EXPECT_FALSE(log_.empty());
}

TEST_F(NewFileTest, TaskFoldersOnAnotherFileSystemAreNeitherUsedNorRecycled) {
    // Free space and the shortfall are the drive root's: deleting files that lie on another file
    // system never makes room there, so every recording would go and the task still fail.
    struct Case {
        char letter;
        const char* what;
        const char* offFolder; // the folder the message names, below the drive root
    };
    const Case cases[] = {
        {'D', "the task folder is a link to another file system", "Logger/Audio"},
        {'E', "another file system is mounted on the task folder", "Logger/Audio"},
        {'F', "another file system is mounted on the way, on \\Logger", "Logger"},
    };
    std::vector<std::unique_ptr<TmpfsMount>> mounts;
    std::vector<fs::path> recordings;
    for (const Case& c : cases) {
        addDrive(c.letter);
        logSelector_->SetAllocatedMB(c.letter, 40); // less than the five files use: room is needed
        const fs::path logger = root(c.letter) / "Logger";
        if (c.letter == 'D') {
            mounts.push_back(std::make_unique<TmpfsMount>(base_ / "elsewhere"));
            fs::create_directories(logger);
            fs::create_directory_symlink(base_ / "elsewhere", logger / "Audio");
        } else {
            mounts.push_back(std::make_unique<TmpfsMount>(c.letter == 'E' ? logger / "Audio" : logger));
        }
        if (!mounts.back()->mounted())
            GTEST_SKIP() << "needs another file system inside the test folder: " << mounts.back()->why();
        for (int i = 0; i < 5; ++i)
            recordings.push_back(addFile(c.letter, TRecordingTask::Log,
                                         recordingName(std::to_string(37000 + i) + ".500000"), kLogFileBytes));
    }

    newFile_->ScanTaskFiles(*logTask_, true);
    EXPECT_TRUE(logTask_->FileList.Empty()) << "nothing of another file system is listed";
    logTask_->FileList.Add(recordings[0].filename().string() + ",," + dir('D', TRecordingTask::Log)); // listed before
    EXPECT_THROW(newFile_->StartNewFile(*logTask_), std::runtime_error);

    for (const fs::path& file : recordings)
        EXPECT_TRUE(fs::exists(file)) << "deleted on another file system: " << file;
    EXPECT_EQ(recycleBeeps(), 0);
    EXPECT_TRUE(logRecorder_.started.empty());
    const auto boxes = notices_.notices();
    ASSERT_EQ(boxes.size(), std::size(cases)) << "one message per folder, however often it is met";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string folderText = (root(cases[i].letter) / cases[i].offFolder).string();
        EXPECT_NE(boxes[i].text.find("Drive " + std::string(1, cases[i].letter) + " is not used"), std::string::npos)
            << boxes[i].text;
        EXPECT_NE(boxes[i].text.find("The folder " + folderText + " lies on another file system"), std::string::npos)
            << boxes[i].text;
        EXPECT_EQ(boxes[i].icon, platform::NoticeIcon::Warning);
    }
    mounts.clear();
}

TEST_F(NewFileTest, AFileIDTooLongForSomeHourDeletesNothing) {
    // 214 characters: the 2 PM name fits 255 bytes, the 10 AM one would not.
    const auto old = driveWithLogFiles('C', 30, 3);
    const TRecordingIdentity longIdentity{std::string(214, 'X'), "Studio 1", "Jo"};
    TNewRecordingFile newFile(TNewRecordingFile::Services{clock_, locale_, drives_, beeps_, view_, beingWritten_,
                                                          times_, longIdentity, {}, {}, &notices_, "Sorvane"});
    newFile.ScanTaskFiles(*logTask_, false);
    try {
        newFile.StartNewFile(*logTask_);
        FAIL() << "a file ID too long for a later hour must be refused now";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Choose a shorter file ID"), std::string::npos) << error.what();
    }
    for (const auto& file : old)
        EXPECT_TRUE(fs::exists(file)) << "deleted for a file that was never made: " << file;
    EXPECT_TRUE(logRecorder_.started.empty());
}

TEST_F(NewFileTest, StartupScanDeletesOnlyRegularNonRecordingsInsideTheTaskFolder) {
    addDrive('C');
    logSelector_->SetAllocatedMB('C', 100);
    const fs::path notes = addFile('C', TRecordingTask::Log, "notes.txt", 10);
    const fs::path wav = addFile('C', TRecordingTask::Log, "38000.5 x.wav", 10);
    const fs::path low = addFile('C', TRecordingTask::Log, "123 low.rm", 10);
    const fs::path zero = addFile('C', TRecordingTask::Log, "0 zero.rm", 10);
    const fs::path withSign = addFile('C', TRecordingTask::Log, "+38000.5 signed.rm", 10); // not a serial's form
    const fs::path bare = addFile('C', TRecordingTask::Log, "readme", 10);
    const fs::path held = addFile('C', TRecordingTask::Log, "capture.tmp", 10); // another program writes it
    const int holder = ::open(held.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    fs::create_directories(folder('C', TRecordingTask::Log) / "subfolder");
    const fs::path outside = base_ / "outside.txt";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, folder('C', TRecordingTask::Log) / "link.txt");

    newFile_->ScanTaskFiles(*logTask_, false);
    EXPECT_TRUE(fs::exists(notes)) << "after start-up non-recordings are left alone";
    EXPECT_EQ(logTask_->FileList.Entries(), std::vector<std::string>{"38000.5 x.wav,," + dir('C', TRecordingTask::Log)});

    newFile_->ScanTaskFiles(*logTask_, true);
    EXPECT_FALSE(fs::exists(notes));
    EXPECT_TRUE(fs::exists(wav));
    EXPECT_TRUE(fs::exists(low)) << "a number, though no recording: not deleted";
    EXPECT_TRUE(fs::exists(zero));
    EXPECT_TRUE(fs::exists(withSign));
    EXPECT_FALSE(fs::exists(bare)) << "a name without a blank is no number";
    EXPECT_TRUE(fs::exists(held)) << "a file another program holds for writing stays";
    ::close(holder);
    EXPECT_TRUE(fs::is_directory(folder('C', TRecordingTask::Log) / "subfolder"));
    EXPECT_TRUE(fs::is_symlink(folder('C', TRecordingTask::Log) / "link.txt"));
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(NewFileTest, StartupScanNeverFollowsALinkedTaskFolderOutOfTheDrive) {
    addDrive('D');
    logSelector_->SetAllocatedMB('D', 100);
    const fs::path elsewhere = base_ / "elsewhere";
    fs::create_directories(elsewhere / "Audio");
    std::ofstream(elsewhere / "Audio" / "precious.doc") << "keep";
    std::ofstream(elsewhere / "Audio" / "37000.5 x.rm") << "x";
    fs::create_symlink(elsewhere, root('D') / "Logger");

    newFile_->ScanTaskFiles(*logTask_, true);
    EXPECT_TRUE(fs::exists(elsewhere / "Audio" / "precious.doc"));
    EXPECT_EQ(logTask_->FileList.Count(), 1u) << "still listed";
}

TEST_F(NewFileTest, ScanRefreshesEveryDriveBeforeReadingItsMaxPossibleAllocation) {
    auto maxSelector = makeSelector(TRecordingTask::Log, 32, /*useMaxSpace=*/true);
    TRecordingTaskState task(TRecordingTask::Log, logRecorder_, *maxSelector);
    addDrive('C');
    addDrive('D');
    addFile('C', TRecordingTask::Log, recordingName("37000.500000"), 10);
    addFile('D', TRecordingTask::Log, recordingName("37001.500000"), 10);
    ASSERT_EQ(maxSelector->AllocatedMB('D'), 0) << "never computed yet";
    newFile_->ScanTaskFiles(task, false);
    EXPECT_EQ(task.FileList.Count(), 2u);
}

TEST_F(NewFileTest, ScanLeavesTheSameUseFiguresAsTheSelectorsOwnMeasurement) {
    // The scan measures the task folder's use in its own pass over the folder; the figures must be
    // those the selector finds by itself: regular files only, no link, no folder.
    struct Case {
        const char* what;
        const char* selectorTaskPath;
        std::int64_t expectedUsedMB;
    };
    const Case cases[] = {
        {"selector measures the scanned folder", "\\Logger\\Audio", 35},
        {"selector measures another folder", "\\Logger\\Elsewhere", 7},
    };
    addDrive('C');
    addFile('C', TRecordingTask::Log, recordingName("37000.500000"), 20 * kMiB);
    addFile('C', TRecordingTask::Log, "notes.txt", 15 * kMiB + 1);
    const fs::path big = addFile('C', TRecordingTask::HiFi, "38000.5 big.wav", 500 * kMiB);
    fs::create_symlink(big, folder('C', TRecordingTask::Log) / "37001.5 link.rm");
    fs::create_directories(folder('C', TRecordingTask::Log) / "37002.5 folder.rm");
    fs::create_directories(root('C') / "Logger" / "Elsewhere");
    std::ofstream(root('C') / "Logger" / "Elsewhere" / "other.bin").close();
    fs::resize_file(root('C') / "Logger" / "Elsewhere" / "other.bin", 7 * kMiB);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto selector = makeSelector(TRecordingTask::Log, 32, /*useMaxSpace=*/true);
        selector->SetTaskPath(c.selectorTaskPath);
        TRecordingTaskState task(TRecordingTask::Log, logRecorder_, *selector);
        newFile_->ScanTaskFiles(task, false);
        EXPECT_EQ(task.FileList.Count(), 3u);
        const TDriveSpaceRec afterScan = selector->Drive('C');
        EXPECT_EQ(afterScan.Used, c.expectedUsedMB);
        selector->RefreshDrive('C');
        EXPECT_EQ(selector->Drive('C').Used, afterScan.Used);
        EXPECT_EQ(selector->Drive('C').Alloc, afterScan.Alloc);
        EXPECT_EQ(selector->Drive('C').Excess, afterScan.Excess);
    }
}

TEST_F(NewFileTest, BrowserIsToldOfNewFilesWhileShowing) {
    addDriveWithFolders('C');
    logTask_->DriveLetter = "C";
    hifiTask_->DriveLetter = "C";
    using Post = RecordingView::Post;
    newFile_->StartNewFile(*logTask_);
    EXPECT_TRUE(view_.posts.empty()) << "hidden browser";
    view_.browserShowing = true;
    clock_.advanceSeconds(3600);
    newFile_->StartNewFile(*logTask_);
    EXPECT_EQ(view_.posts, (std::vector<Post>{{0x2FF3, 0, 0}}));
    view_.posts.clear();
    newFile_->StartNewFile(*hifiTask_);
    EXPECT_EQ(view_.posts, (std::vector<Post>{{0x2FF3, 0, 0}, {0x2FF3, 1, 0}}));
}

struct StartFailureCase {
    TRecordingTask task;
    const char* expectedPrefix;
    const char* expectedMiddle;
};

TEST_F(NewFileTest, RecorderFailureIsWrappedAndNothingIsListed) {
    addDrive('C');
    const std::vector<StartFailureCase> cases{
        {TRecordingTask::Log, "Error starting Log RealAudio file - \r", "\rThe system said - \r\"device lost\""},
        {TRecordingTask::HiFi, "Error starting HiFi wave file - \r", "\r\rThe system said - \r\r\"device lost\""},
    };
    for (const auto& c : cases) {
        TRecordingTaskState& task = c.task == TRecordingTask::Log ? *logTask_ : *hifiTask_;
        FakeRecorder& recorder = c.task == TRecordingTask::Log ? logRecorder_ : hifiRecorder_;
        task.DriveLetter = "C";
        recorder.startFileError = "device lost";
        const std::size_t listed = task.FileList.Count();
        try {
            newFile_->StartNewFile(task);
            ADD_FAILURE() << "the recorder's failure must reach the caller";
        } catch (const std::runtime_error& error) {
            const std::string path = dir('C', c.task) +
                                     (c.task == TRecordingTask::Log ? expectedLogName()
                                                                    : "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.wav");
            EXPECT_EQ(error.what(), std::string(c.expectedPrefix) + path + c.expectedMiddle);
        }
        EXPECT_EQ(task.FileList.Count(), listed);
        EXPECT_TRUE(beingWritten_.Paths().empty());
        EXPECT_TRUE(stopped_.empty()) << "the callers stop the task";
    }
}

TEST_F(NewFileTest, DisabledTaskOnlyMovesTheNextRotation) {
    addDrive('C');
    logTask_->DriveLetter = "C";
    logTask_->EnabledChecked = false;
    logTask_->CurrentFile = "/kept";
    EXPECT_THROW(
        {
            try {
                newFile_->StartNewFile(*logTask_);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Log Recording Disabled");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(logTask_->CurrentFile, "/kept");
    EXPECT_TRUE(logRecorder_.started.empty());
    EXPECT_NEAR(times_.NextRotationTime, EncodeDaySerial(2004, 1, 14, 15, 0, 3, 456), 1e-9);
}

} // namespace
