// ctest-labels: pulse
// The real Sorvane program on a disk of its own (a loop-mounted ext4 image mapped to drive D) that
// another program has filled: both tasks have old recordings there and fixed allocations, and no
// deletion of them could make room for a new file. Sorvane deletes none of them and says why, naming
// the drive, in its log: for the Log task and for the HiFi task, each started alone. And two disks of
// its own (D and E) where D's file system turns read-only mid-hour, as after a disk error: both tasks
// go on within seconds in new files on E, not only from the next hour.
#include "logger/ui/tests/support/ProgramUnderTest.h"
#include "platform/tests/support/LoopMount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::LoopMount;
using testing::ProbedDuration;
using testing::RecordingsIn;
using testing::RunningProgram;
using testing::WaitFor;

constexpr off_t kOldFileBytes = 3355444; // 3.2 MB: ten of them take 32 MB

// A file whose blocks are taken on the disk (not sparse), as a recording's are.
bool allocatedFile(const fs::path& path, off_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::posix_fallocate(fd, 0, bytes) == 0;
    ::close(fd);
    return ok;
}

class ProgramRecyclingTest : public testing::RecordingProgramTest {};

TEST_F(ProgramRecyclingTest, ADiskFilledByAnotherProgramKeepsEveryRecordingAndTheMessageNamesTheDrive) {
    LoopMount disk(folder_.base() / "driveD", 320);
    if (!disk.mounted())
        GTEST_SKIP() << "needs a disk of its own to fill: " << disk.why();
    const fs::path root = disk.path();
    std::vector<fs::path> recordings;
    for (const char* folder : {"Audio", "HiFiAudio"}) {
        fs::create_directories(root / "Logger" / folder);
        for (int i = 0; i < 10; ++i) {
            const std::string name = std::to_string(37900 + i) + ".500000 ABC Tue 07 Oct 2003  12_00 PM" +
                                     (std::string(folder) == "Audio" ? ".rm" : ".wav");
            recordings.push_back(root / "Logger" / folder / name);
            ASSERT_TRUE(allocatedFile(recordings.back(), kOldFileBytes)) << recordings.back();
        }
    }
    struct statvfs space {};
    ASSERT_EQ(::statvfs(root.c_str(), &space), 0);
    const off_t freeBytes = static_cast<off_t>(space.f_bavail) * static_cast<off_t>(space.f_frsize);
    ASSERT_TRUE(allocatedFile(root / "foreign.bin", freeBytes - (1 << 20))) << "another program fills the disk";

    // One task at a time: a task's start waits while its message box is open.
    struct Case {
        const char* task;
        const char* enabled; // the settings that enable only this task
        const char* cannotRecord;
        const char* recordings;
    };
    const Case cases[] = {
        {"Log", "[RealAudioRecorder 1]\nEnabled=1\n[Recorder 2]\nEnabled=0\n", "Sorvane cannot record!",
         "Std Logging"},
        {"HiFi", "[RealAudioRecorder 1]\nEnabled=0\n[Recorder 2]\nEnabled=1\n", "Sorvane HiFi cannot record!",
         "HiFi Logging"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        std::ofstream(folder_.settingsFile()) << "[Drives]\nD=" << root.string() << "\n[Site]\nFileID=ABC\n"
                                              << c.enabled
                                              << "[Task Std Logging]\nUseMaxSpace=0\nAllocMB Drive D=200\n"
                                                 "[Task HiFi Logging]\nUseMaxSpace=0\nAllocMB Drive D=100\n";
        RunningProgram sorvane(folder_.sorvane(), folder_.outputFile(std::string(c.task) + ".log"));
        ASSERT_TRUE(sorvane.started());
        ASSERT_TRUE(WaitFor(
            [&] { return sorvane.output().find(c.cannotRecord) != std::string::npos || !sorvane.running(); }, 60s))
            << sorvane.output();
        const std::string output = sorvane.output();
        const std::size_t at = output.find(c.cannotRecord);
        ASSERT_NE(at, std::string::npos) << output;
        const std::string message = output.substr(at, output.find('\n', at) - at);
        EXPECT_NE(message.find("Drive D (" + root.string() + ", "), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("MB more free space there, and deleting the 10 older ") + c.recordings +
                               " recordings there would free only 32 MB. None of them was deleted."),
                  std::string::npos)
            << message;
        for (const fs::path& file : recordings)
            EXPECT_TRUE(fs::exists(file)) << "deleted for nothing: " << file;
    }
}

TEST_F(ProgramRecyclingTest, ADiskThatTurnsReadOnlyMidHourMovesBothTasksToTheNextDriveAtOnce) {
    LoopMount diskD(folder_.base() / "driveD", 400);
    LoopMount diskE(folder_.base() / "driveE", 400);
    if (!diskD.mounted() || !diskE.mounted())
        GTEST_SKIP() << "needs two disks of its own: " << diskD.why() << diskE.why();
    const fs::path d = diskD.path();
    const fs::path e = diskE.path();
    std::ofstream(folder_.settingsFile())
        << "[Drives]\nD=" << d.string() << "\nE=" << e.string() << "\n[Site]\nFileID=ABC\n"
        << "[RealAudioRecorder 1]\nEnabled=1\n[Recorder 2]\nEnabled=1\nInputFrequency=8000\nOutputFrequency=8000\n"
           "RecordMode=1\n[Task Std Logging]\nUseMaxSpace=0\nAllocMB Drive D=100\nAllocMB Drive E=100\n"
           "[Task HiFi Logging]\nUseMaxSpace=0\nAllocMB Drive D=200\nAllocMB Drive E=200\n";
    testing::WaitForRoomInTheHour(120s);
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("readonly.log"));
    ASSERT_TRUE(sorvane.started());
    struct Task {
        const char* name;
        const char* folder;
        const char* extension;
    } const tasks[] = {{"Std Logging", "Audio", ".rm"}, {"HiFi Logging", "HiFiAudio", ".wav"}};
    auto filesOn = [](const fs::path& root, const Task& task) {
        return RecordingsIn(root / "Logger" / task.folder, task.extension);
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const Task& task : tasks)
                if (filesOn(d, task).empty() || fs::file_size(filesOn(d, task)[0]) < 20000)
                    return false;
            return true;
        },
        60s))
        << sorvane.output();

    ASSERT_TRUE(diskD.turnReadOnlyAsAfterADiskError());
    for (const Task& task : tasks) {
        SCOPED_TRACE(task.name);
        const std::string resumed = std::string(task.name) + ": the file ended within the hour; recording goes on in " +
                                    (e / "Logger" / task.folder).string() + "/";
        ASSERT_TRUE(WaitFor([&] { return sorvane.output().find(resumed) != std::string::npos; }, 60s))
            << sorvane.output();
    }
    // Both go on recording there until the companion stops them.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const Task& task : tasks)
                if (filesOn(e, task).size() != 1 || fs::file_size(filesOn(e, task)[0]) < 20000)
                    return false;
            return true;
        },
        60s))
        << sorvane.output();
    ASSERT_EQ(std::system((folder_.quenchup() + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(sorvane.wait(60s)) << sorvane.output();
    for (const Task& task : tasks) {
        SCOPED_TRACE(task.name);
        EXPECT_EQ(filesOn(d, task).size(), 1u) << "nothing on D deleted, nothing more started there";
        const std::vector<fs::path> onE = filesOn(e, task);
        ASSERT_EQ(onE.size(), 1u) << sorvane.output();
        EXPECT_GT(ProbedDuration(onE[0]), 1.0) << onE[0];
    }
}

} // namespace
} // namespace sorvane
