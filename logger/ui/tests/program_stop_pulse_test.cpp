// ctest-labels: pulse
// The real Sorvane stopped by a signal as a system shutdown, a logout or Ctrl-C stops it, recording
// both tasks from the PulseAudio test server: it ends by itself with exit code 0, its last Log file
// stamped and verified and its HiFi file's RIFF sizes written; mid-hour, during the UPS companion's
// stop, while it still starts or shows a box, and while the sound server hangs.
#include "logger/ui/tests/support/ProgramUnderTest.h"
#include "platform/tests/support/TestAudioDevices.h"
#include "recorders/KVRRealAudioFileHdr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProbedDuration;
using testing::ReadWavSizes;
using testing::RecordingsIn;
using testing::RunningProgram;
using testing::WaitFor;

// Both tasks on, the HiFi task with room for its hour-long file.
constexpr const char* kBothTasks = "[Recorder 2]\nEnabled=1\n[Task HiFi Logging]\nAllocMB Drive C=2000\n";
// No room for the Log task: its start fails with the "cannot record" box.
constexpr const char* kNoRoomForLog = "[Task Std Logging]\nUseMaxSpace=0\n";
// A limit that only ends a hung test; systemd gives a stopping program 90 s before SIGKILL.
constexpr auto kStopLimit = 60s;

class ProgramStopTest : public testing::RecordingProgramTest {
protected:
    void SetUp() override {
        RecordingProgramTest::SetUp();
        if (IsSkipped())
            return;
        folder_.appendSettings(kBothTasks);
        // What the stop left is checked in the newest files, which must not be ones the hour began a
        // moment ago.
        testing::WaitForRoomInTheHour(kStopLimit);
        // The stalled-server cases hang the test's own server.
        recordFromOwnSoundServer();
    }

    static bool growing(const std::vector<fs::path>& files) {
        if (files.empty())
            return false;
        std::error_code error;
        const auto before = fs::file_size(files.back(), error);
        std::this_thread::sleep_for(1s);
        return !error && fs::file_size(files.back(), error) > before && !error;
    }
    // Waits until the task's file exists and grows.
    void waitForRecording(RunningProgram& sorvane, const fs::path& folder, const std::string& extension) {
        ASSERT_TRUE(WaitFor([&] { return growing(RecordingsIn(folder, extension)) || !sorvane.running(); }, 40s))
            << "no growing " << extension << " file\n" << sorvane.output();
        ASSERT_TRUE(sorvane.running()) << sorvane.output();
    }
    void waitForBothTasks(RunningProgram& sorvane) {
        waitForRecording(sorvane, folder_.logFolder(), ".rm");
        waitForRecording(sorvane, folder_.hifiFolder(), ".wav");
    }
    void expectEndedCleanly(RunningProgram& sorvane) {
        ASSERT_TRUE(sorvane.wait(kStopLimit)) << "Sorvane did not end\n" << sorvane.output();
        EXPECT_EQ(sorvane.endingSignal(), 0) << "killed by the signal\n" << sorvane.output();
        EXPECT_EQ(sorvane.exitCode(), 0) << sorvane.output();
    }
    void expectLogFileStamped(RunningProgram& sorvane) {
        const std::vector<fs::path> files = RecordingsIn(folder_.logFolder(), ".rm");
        ASSERT_FALSE(files.empty());
        const TStampCheckResult stamp = CheckFileStamp(files.back().string());
        EXPECT_EQ(stamp.verdict, TStampVerdict::Verified) << files.back() << "\n" << sorvane.output();
    }
    void expectHiFiSizesWritten(RunningProgram& sorvane) {
        const std::vector<fs::path> files = RecordingsIn(folder_.hifiFolder(), ".wav");
        ASSERT_FALSE(files.empty());
        const testing::WavSizes sizes = ReadWavSizes(files.back());
        EXPECT_TRUE(sizes.written()) << files.back() << ": RIFF " << sizes.riffSize << ", data " << sizes.dataSize
                                     << ", file " << sizes.fileSize << "\n" << sorvane.output();
        // An independent reader finds the length the sizes give.
        ASSERT_GT(sizes.bytesPerSecond, 0u);
        const double seconds = double(sizes.dataSize) / sizes.bytesPerSecond;
        EXPECT_GT(sizes.dataSize, 0u);
        EXPECT_NEAR(ProbedDuration(files.back()), seconds, 0.05);
    }
};

TEST_F(ProgramStopTest, SigtermMidHourStampsTheLogFileAndWritesTheHiFiSizes) {
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    waitForBothTasks(sorvane);
    sorvane.signal(SIGTERM);
    expectEndedCleanly(sorvane);
    EXPECT_NE(sorvane.output().find("SIGTERM received"), std::string::npos) << sorvane.output();
    expectLogFileStamped(sorvane);
    expectHiFiSizesWritten(sorvane);
}

// The X server dies under the program (a crash, a restart of the display manager, a session that
// ends without a signal): Qt ends the program with exit(1). (Until then nothing stopped the
// recordings: the last Log file stayed unstamped, so playback called it changed, and the HiFi
// file's RIFF and data sizes stayed 0.)
TEST_F(ProgramStopTest, ADisplayThatGoesAwayStampsTheLogFileAndWritesTheHiFiSizes) {
    testing::PrivateDisplay display;
    if (display.display().empty())
        GTEST_SKIP() << "Xvfb could not start";
    display.useForPrograms();
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    waitForBothTasks(sorvane);
    display.kill();
    ASSERT_TRUE(sorvane.wait(kStopLimit)) << "Sorvane did not end\n" << sorvane.output();
    EXPECT_EQ(sorvane.endingSignal(), 0) << "killed by a signal\n" << sorvane.output();
    EXPECT_EQ(sorvane.exitCode(), 1) << "Qt's own code for a lost display\n" << sorvane.output();
    const std::string why =
        "a library is ending Sorvane (as Qt does when the display goes away): the recordings stop first";
    EXPECT_NE(sorvane.output().find(why), std::string::npos) << sorvane.output();
    EXPECT_NE(sorvane.output().find("the recordings are stopped"), std::string::npos) << sorvane.output();
    expectLogFileStamped(sorvane);
    expectHiFiSizesWritten(sorvane);
}

TEST_F(ProgramStopTest, SigtermOneSecondAfterTheCompanionsMessageCutsTheStopNotShort) {
    // apcupsd's doshutdown starts the system's shutdown right after the companion returns: its
    // SIGTERM reaches the recorder while it still stops for the companion.
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    waitForBothTasks(sorvane);
    RunningProgram companion(folder_.quenchup(), folder_.outputFile("quenchup.log"));
    ASSERT_TRUE(WaitFor([&] { return sorvane.output().find("UPS shutdown message") != std::string::npos ||
                                     !sorvane.running(); },
                        30s))
        << sorvane.output();
    std::this_thread::sleep_for(1s);
    sorvane.signal(SIGTERM);
    sorvane.signal(SIGTERM); // and a second one
    expectEndedCleanly(sorvane);
    EXPECT_TRUE(companion.wait(30s)) << companion.output();
    expectLogFileStamped(sorvane);
    expectHiFiSizesWritten(sorvane);
}

TEST_F(ProgramStopTest, ASignalWhileTheLogTasksBoxIsOpenEndsTheProgramWithHiFiRecorded) {
    // The Log task cannot record: its box is open and nobody answers. The HiFi task records all the
    // same, and a signal (Ctrl-C) ends the program with the box still open.
    folder_.appendSettings(kNoRoomForLog);
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    waitForRecording(sorvane, folder_.hifiFolder(), ".wav");
    EXPECT_NE(sorvane.output().find("box: Sorvane: Sorvane cannot record!"), std::string::npos) << sorvane.output();
    EXPECT_TRUE(RecordingsIn(folder_.logFolder(), ".rm").empty());
    sorvane.signal(SIGINT);
    expectEndedCleanly(sorvane);
    expectHiFiSizesWritten(sorvane);
}

TEST_F(ProgramStopTest, ASignalBeforeRecordingBeganEndsTheProgramAndNothingStartsAfter) {
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    // During the start-up: the settings read, the splash up, recording not yet begun.
    ASSERT_TRUE(WaitFor([&] { return sorvane.output().find("reading the settings") != std::string::npos ||
                                     !sorvane.running(); },
                        30s))
        << sorvane.output();
    ASSERT_TRUE(sorvane.running()) << sorvane.output();
    sorvane.signal(SIGHUP);
    expectEndedCleanly(sorvane);
    EXPECT_EQ(sorvane.output().find("start-up done"), std::string::npos) << "recording started after the signal";
    EXPECT_TRUE(RecordingsIn(folder_.logFolder(), ".rm").empty());
    EXPECT_TRUE(RecordingsIn(folder_.hifiFolder(), ".wav").empty());
}

TEST_F(ProgramStopTest, AnEndAskedForWhileTheStartUpWaitsForTheSoundServerEndsTheWait) {
    // Started before the desktop's sound server (its socket is not there yet), the start-up waits up
    // to 30 s for it. A system shutdown's SIGTERM or the UPS companion's stop meanwhile ends that
    // wait, and the program ends with nothing recorded; it used to wait the 30 s out first.
    folder_.appendSettings("[RealAudioRecorder 1]\nDevice Name=pulse\n");
    const char* const kept = std::getenv("PULSE_SERVER");
    const std::optional<std::string> server = kept ? std::optional<std::string>(kept) : std::nullopt;
    ::setenv("PULSE_SERVER", ("unix:" + (folder_.base() / "no-server-yet" / "native").string()).c_str(), 1);
    struct PutBack {
        const std::optional<std::string>& server;
        ~PutBack() { server ? ::setenv("PULSE_SERVER", server->c_str(), 1) : ::unsetenv("PULSE_SERVER"); }
    } putBack{server};
    for (const bool byCompanion : {false, true}) {
        SCOPED_TRACE(byCompanion ? "the companion" : "SIGTERM");
        RunningProgram sorvane(folder_.sorvane(),
                               folder_.outputFile(byCompanion ? "sorvane-companion.log" : "sorvane-signal.log"));
        ASSERT_TRUE(sorvane.started());
        ASSERT_TRUE(WaitFor([&] { return sorvane.output().find("which does not answer yet") != std::string::npos ||
                                         !sorvane.running(); },
                            30s))
            << sorvane.output();
        ASSERT_TRUE(sorvane.running()) << sorvane.output();
        std::optional<RunningProgram> companion;
        if (byCompanion)
            companion.emplace(folder_.quenchup(), folder_.outputFile("quenchup.log"));
        else
            sorvane.signal(SIGTERM);
        expectEndedCleanly(sorvane);
        if (companion) {
            EXPECT_TRUE(companion->wait(30s)) << companion->output();
        }
        const std::string output = sorvane.output();
        EXPECT_NE(output.find("Sorvane is to end: the start-up waits no longer for the sound server"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("the sound server did not answer"), std::string::npos) << "the wait ran out\n" << output;
        EXPECT_NE(output.find(byCompanion ? "UPS shutdown message" : "SIGTERM received"), std::string::npos) << output;
        EXPECT_TRUE(RecordingsIn(folder_.logFolder(), ".rm").empty());
        EXPECT_TRUE(RecordingsIn(folder_.hifiFolder(), ".wav").empty());
    }
}

// A sound server that hangs (stopped, as a debugger or a deadlock stops it) keeps its socket and its
// clients' connections and answers nothing. Each task finds its device delivering nothing and opens
// it again every few seconds; the Log task beeps, and so does the companion's stop. The stop must not
// wait on the hung server beyond the recorder's own bounded waits on it: the program ends with both
// files whole while the server still hangs, well before systemd's SIGKILL.
class ProgramStalledServerStopTest : public ProgramStopTest {
protected:
    // Each of the recorder's waits on the server gives up after 3 s, and such a stop takes about
    // 10 s; this limit leaves a loaded machine room for them and still ends a stop that waits on the
    // server itself (60 s for the companion's stop, 90 s for SIGTERM's, before they stopped waiting).
    static constexpr auto kHungServerStopLimit = 45s;

    void SetUp() override {
        ProgramStopTest::SetUp();
        if (IsSkipped())
            return;
        serverPid_ = ownServer_->pid();
        ASSERT_GT(serverPid_, 0);
    }
    void TearDown() override {
        resumeServer();
        ProgramStopTest::TearDown();
    }
    // Both tasks record, then the server hangs until both have found their device silent and are
    // opening it again.
    void recordThenHangTheServer(RunningProgram& sorvane) {
        waitForBothTasks(sorvane);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(::kill(serverPid_, SIGSTOP), 0);
        stalled_ = true;
        ASSERT_TRUE(WaitFor([&] { return count(sorvane.output(), "delivers no audio") >= 2 || !sorvane.running(); },
                            30s))
            << sorvane.output();
        std::this_thread::sleep_for(4s);
        ASSERT_TRUE(sorvane.running()) << sorvane.output();
    }
    // The program ends by itself while the server still hangs, and leaves both files whole.
    void expectEndedWhileTheServerHangs(RunningProgram& sorvane) {
        ASSERT_TRUE(sorvane.wait(kHungServerStopLimit)) << "Sorvane did not end\n" << sorvane.output();
        EXPECT_EQ(sorvane.endingSignal(), 0) << sorvane.output();
        EXPECT_EQ(sorvane.exitCode(), 0) << sorvane.output();
        resumeServer();
        expectLogFileStamped(sorvane);
        expectHiFiSizesWritten(sorvane);
    }
    void resumeServer() {
        if (stalled_)
            ::kill(serverPid_, SIGCONT);
        stalled_ = false;
    }
    static int count(const std::string& output, const std::string& text) {
        int n = 0;
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++n;
        return n;
    }

    pid_t serverPid_ = -1;
    bool stalled_ = false;
};

TEST_F(ProgramStalledServerStopTest, SigtermWhileTheSoundServerHangsEndsTheProgramWithBothFilesWhole) {
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    recordThenHangTheServer(sorvane);
    if (HasFatalFailure())
        return;
    sorvane.signal(SIGTERM);
    expectEndedWhileTheServerHangs(sorvane);
}

TEST_F(ProgramStalledServerStopTest, TheCompanionsStopWhileTheSoundServerHangsEndsTheProgramWithBothFilesWhole) {
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    recordThenHangTheServer(sorvane);
    if (HasFatalFailure())
        return;
    RunningProgram companion(folder_.quenchup(), folder_.outputFile("quenchup.log"));
    ASSERT_TRUE(WaitFor([&] { return sorvane.output().find("UPS shutdown message") != std::string::npos ||
                                     !sorvane.running(); },
                        30s))
        << sorvane.output();
    expectEndedWhileTheServerHangs(sorvane);
    EXPECT_TRUE(companion.wait(30s)) << companion.output();
}

} // namespace
} // namespace sorvane
