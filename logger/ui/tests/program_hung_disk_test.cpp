// ctest-labels: pulse
// The real Sorvane recording both tasks from the PulseAudio test server, the Log task on drive C
// and the HiFi task on drive D, a disk of its own that stops answering: an ext4 image whose every
// read and write the hanging-disk kit holds, as a USB disk whose requests time out holds them. A
// stop (SIGTERM, as a system shutdown or the UPS software's sends it) that comes while D still hangs
// gives up on the HiFi file after the hang limit and then stops the Log task on the healthy drive,
// its last file stamped, while D still hangs. Once D answers the HiFi file is finished too and the
// program ends. The same holds when the display goes away (Qt ends the program with exit(1)) while D
// hangs. Needs root, FUSE and loop devices; skips without them.
#include "logger/ui/tests/support/ProgramUnderTest.h"
#include "platform/tests/support/HangFsMount.h"
#include "platform/tests/support/LoopMount.h"
#include "recorders/KVRRealAudioFileHdr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadWavSizes;
using testing::RecordingsIn;
using testing::RunningProgram;
using testing::WaitFor;

// An ext4 disk whose image lies on the hanging-disk kit's file system: holding the kit's reads and
// writes holds the disk's, and with them every call on the disk that must wait for it.
class HangingDisk {
public:
    explicit HangingDisk(const fs::path& base)
        : kit_(base / "diskD-backing", base / "diskD-fuse"), root_(base / "driveD") {
        if (!kit_.mounted()) {
            why_ = kit_.why();
            return;
        }
        disk_ = std::make_unique<platform::testing::LoopMount>(root_, 1024, base / "diskD-fuse" / "disk.img");
        if (!disk_->mounted())
            why_ = disk_->why();
    }
    ~HangingDisk() {
        kit_.Release(); // the disk can then be unmounted, before the kit goes
        disk_.reset();
    }
    bool mounted() const { return disk_ && disk_->mounted(); }
    const std::string& why() const { return why_; }
    const fs::path& root() const { return root_; }
    void Hang() { kit_.Hold("read write fsync flush"); }
    void Answer() { kit_.Release(); }
    int Held() const { return kit_.Held(); }

private:
    platform::testing::HangFsMount kit_;
    fs::path root_;
    std::unique_ptr<platform::testing::LoopMount> disk_; // its image lies on the kit
    std::string why_;
};

// The disk takes nothing for 30 s before a stop gives up on it; these limits only end a hang.
constexpr auto kStampLimit = 120s;

class ProgramHungDiskTest : public testing::RecordingProgramTest {
protected:
    // The Log task on C, the HiFi task on the hanging disk D.
    void writeSettings(const HangingDisk& disk) {
        std::ofstream(folder_.settingsFile())
            << "[Drives]\nC=" << folder_.driveC().string() << "\nD=" << disk.root().string()
            << "\n[Site]\nFileID=ABC\n"
            << "[Recorder 2]\nEnabled=1\n[Task Std Logging]\nUseMaxSpace=0\nAllocMB Drive C=2000\n"
               "[Task HiFi Logging]\nUseMaxSpace=0\nAllocMB Drive D=700\n";
    }
    // Waits until both tasks' files grow; the HiFi file, named before D hangs.
    fs::path waitForBothFiles(RunningProgram& sorvane, const HangingDisk& disk) {
        const fs::path hifiFolder = disk.root() / "Logger" / "HiFiAudio";
        auto growing = [](const fs::path& folder, const char* extension) {
            const std::vector<fs::path> files = RecordingsIn(folder, extension);
            std::error_code error;
            return !files.empty() && fs::file_size(files.back(), error) > 20000 && !error;
        };
        EXPECT_TRUE(WaitFor([&] { return (growing(folder_.logFolder(), ".rm") && growing(hifiFolder, ".wav")) ||
                                         !sorvane.running(); },
                            60s))
            << sorvane.output();
        EXPECT_TRUE(sorvane.running()) << sorvane.output();
        const std::vector<fs::path> files = RecordingsIn(hifiFolder, ".wav");
        return files.empty() ? fs::path() : files.back();
    }
    // Holds D, and waits until a call of the program waits on it.
    static void hang(HangingDisk& disk) {
        disk.Hang();
        ASSERT_TRUE(WaitFor([&] { return disk.Held() > 0; }, 60s)) << "nothing waits on the hung disk";
    }
    // Waits until the Log task's last file is stamped; false at the limit.
    bool waitForLogStamp() const {
        return WaitFor(
            [&] {
                const std::vector<fs::path> files = RecordingsIn(folder_.logFolder(), ".rm");
                return !files.empty() && CheckFileStamp(files.back().string()).verdict == TStampVerdict::Verified;
            },
            kStampLimit);
    }
    // After the end was asked for with D hung: the Log task's last file is stamped while D still
    // hangs; then D answers and Sorvane ends by itself, with no signal.
    void expectTheLogStampedWhileTheDiskHangsThenTheEnd(RunningProgram& sorvane, HangingDisk& disk) const {
        const bool logStamped = waitForLogStamp();
        EXPECT_GT(disk.Held(), 0) << "the disk was to hang until here";
        EXPECT_TRUE(logStamped) << "the Log task's last file was not stamped while the HiFi disk hung\n"
                                << sorvane.output();
        disk.Answer();
        ASSERT_TRUE(sorvane.wait(60s)) << "Sorvane did not end once the disk answered\n" << sorvane.output();
        EXPECT_EQ(sorvane.endingSignal(), 0) << sorvane.output();
    }
    static void expectSizesWritten(const fs::path& hifiFile, RunningProgram& sorvane) {
        const testing::WavSizes sizes = ReadWavSizes(hifiFile);
        EXPECT_TRUE(sizes.written()) << hifiFile << ": RIFF " << sizes.riffSize << ", data " << sizes.dataSize
                                     << ", file " << sizes.fileSize << "\n" << sorvane.output();
    }
};

TEST_F(ProgramHungDiskTest, ASigtermWhileTheHiFiDiskHangsStillStampsTheLogFile) {
    HangingDisk disk(folder_.base());
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    writeSettings(disk);
    testing::WaitForRoomInTheHour(240s);
    recordFromOwnSoundServer();
    if (IsSkipped())
        return;
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    const fs::path hifiFile = waitForBothFiles(sorvane, disk);
    ASSERT_FALSE(HasFailure());

    hang(disk);
    ASSERT_FALSE(HasFailure());
    sorvane.signal(SIGTERM);
    expectTheLogStampedWhileTheDiskHangsThenTheEnd(sorvane, disk);
    EXPECT_NE(sorvane.output().find("could not be finished: its disk took nothing for 30.0 s"), std::string::npos)
        << sorvane.output();
    EXPECT_EQ(sorvane.exitCode(), 0) << sorvane.output();
    expectSizesWritten(hifiFile, sorvane);
}

// The display goes away while D hangs (the X server died, the session ended without a signal): Qt
// ends the program with exit(1), and only the exit hook stops the recordings. The HiFi stop gives up
// on D after the hang limit and the Log file is stamped; the end then waits for D, as after a
// SIGTERM, and the HiFi file is finished once D answers. (The end did not wait: the writer left in
// its call on D went with the process, and the HiFi file kept RIFF and data sizes of 0.)
TEST_F(ProgramHungDiskTest, ADisplayThatGoesAwayWhileTheHiFiDiskHangsStillFinishesTheHiFiFile) {
    testing::PrivateDisplay display;
    if (display.display().empty())
        GTEST_SKIP() << "Xvfb could not start";
    HangingDisk disk(folder_.base());
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    writeSettings(disk);
    testing::WaitForRoomInTheHour(240s);
    recordFromOwnSoundServer();
    if (IsSkipped())
        return;
    display.useForPrograms();
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    const fs::path hifiFile = waitForBothFiles(sorvane, disk);
    ASSERT_FALSE(HasFailure());

    hang(disk);
    ASSERT_FALSE(HasFailure());
    display.kill();
    expectTheLogStampedWhileTheDiskHangsThenTheEnd(sorvane, disk);
    EXPECT_EQ(sorvane.exitCode(), 1) << "Qt's own code for a lost display\n" << sorvane.output();
    expectSizesWritten(hifiFile, sorvane);
}

} // namespace
} // namespace sorvane
