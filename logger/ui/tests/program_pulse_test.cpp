// ctest-labels: pulse
// The real Sorvane program, started as an operator starts it, in a fresh program folder, recording
// from the PulseAudio test server's default source (the null sink's monitor, paced in real time):
// without any operator action it starts a Log file; a second start is refused and leaves the first
// running; the companion Quenchup stops it; the file is complete, stamped and read by ffprobe with
// the length that was recorded.
#include "logger/ui/tests/support/ProgramUnderTest.h"
#include "recorders/KVRRealAudioFileHdr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ProbedDuration;
using testing::RecordingsIn;
using testing::RunningProgram;
using testing::WaitFor;

class ProgramTest : public testing::RecordingProgramTest {};

TEST_F(ProgramTest, RecordsWithoutOperatorRefusesASecondStartAndStopsForTheCompanion) {
    const fs::path audio = folder_.logFolder();
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    ASSERT_TRUE(WaitFor([&] { return !RecordingsIn(audio, ".rm").empty() || !sorvane.running(); }, 30s))
        << "no Log file appeared\n" << sorvane.output();
    const auto fileSeen = Clock::now();
    ASSERT_TRUE(sorvane.running()) << sorvane.output();
    const std::vector<fs::path> files = RecordingsIn(audio, ".rm");
    ASSERT_EQ(files.size(), 1u);

    {
        // A second start: the message, and an end that leaves the first one recording.
        RunningProgram second(folder_.sorvane(), folder_.outputFile("second.log"));
        ASSERT_TRUE(WaitFor([&] { return second.output().find("Another instance of Sorvane is already running.") !=
                                         std::string::npos; },
                            20s))
            << second.output();
        second.signal(SIGTERM); // its box waits for an operator
        EXPECT_TRUE(second.wait(10s));
    }
    ASSERT_TRUE(sorvane.running());
    const auto sizeBefore = fs::file_size(files[0]);
    std::this_thread::sleep_for(3s);
    EXPECT_GT(fs::file_size(files[0]), sizeBefore) << "the first instance records on";

    RunningProgram companion(folder_.quenchup(), folder_.outputFile("quenchup.log"));
    ASSERT_TRUE(companion.wait(30s)) << companion.output();
    ASSERT_TRUE(sorvane.wait(30s)) << "Sorvane did not stop for the companion\n" << sorvane.output();
    const double recordedSeconds = std::chrono::duration<double>(Clock::now() - fileSeen).count();
    EXPECT_EQ(sorvane.exitCode(), 0) << sorvane.output();

    ASSERT_EQ(RecordingsIn(audio, ".rm").size(), 1u);
    const TStampCheckResult stamp = CheckFileStamp(files[0].string());
    EXPECT_EQ(stamp.verdict, TStampVerdict::Verified) << files[0];
    EXPECT_EQ(stamp.storedFileName, files[0].filename().string());
    const double duration = ProbedDuration(files[0]);
    // The file runs from just before it was seen to the stop, which comes after the companion's
    // 6 s and the shutdown's 1.1 s of message handling and before Sorvane's exit.
    EXPECT_GT(duration, 8.0) << sorvane.output();
    EXPECT_LT(duration, recordedSeconds + 1.5);
    EXPECT_GT(duration, recordedSeconds - 3.0);
}

} // namespace
} // namespace sorvane
