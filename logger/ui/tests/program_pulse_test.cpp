// ctest-labels: pulse
// ctest-pipewire: *
// The real Sorvane program, started as an operator starts it, in a fresh program folder, recording
// from the test sound server's default source (the null sink's monitor, paced in real time), on the
// PulseAudio test server and, in the PipeWire run, on the PipeWire one with ALSA's "default" made
// PipeWire's as its ALSA package makes it: without any operator action it starts a Log file; a second
// start is refused and leaves the first running; the companion Quenchup stops it; the file is
// complete, stamped and read by ffprobe with the length that was recorded. Both tasks on ALSA's
// "default" record straight from the server, as its own PulseAudio-protocol clients. Nothing but the
// program's own log lines reaches its standard error.
#include "logger/ui/tests/support/ProgramUnderTest.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "platform/tests/support/TestSoundServer.h"
#include "recorders/KVRRealAudioFileHdr.h"
#include "streams/tests/support/ToolRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProbedDuration;
using testing::RecordingsIn;
using testing::RunningProgram;
using testing::WaitFor;

class ProgramTest : public testing::RecordingProgramTest {};

// The lines of a program's output that are not its own log lines: what the libraries below it print.
std::string ForeignLines(const std::string& output)
{
    std::istringstream lines(output);
    std::string foreign;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Sorvane: ", 0) != 0 && line.rfind("sorvane.recorders: ", 0) != 0)
            foreign += line + "\n";
    return foreign;
}

// One recording stream of the sound server, as `pactl list source-outputs` shows it.
struct TRecordingStream {
    std::string application; // application.name
    std::string clientApi;   // client.api (PipeWire: "pipewire-pulse" for PulseAudio-protocol clients)
};

std::string PropertyValue(const std::string& line, const std::string& key)
{
    const std::string head = key + " = \"";
    const std::size_t at = line.find(head);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + head.size();
    const std::size_t to = line.rfind('"');
    return to > from ? line.substr(from, to - from) : std::string();
}

std::vector<TRecordingStream> RecordingStreams()
{
    std::vector<TRecordingStream> streams;
    // pactl translates its headings ("Source Output #") into the locale the tests run under.
    std::istringstream lines(testing::ToolOutput("LC_ALL=C pactl list source-outputs"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Source Output #", 0) == 0) {
            streams.emplace_back();
        } else if (!streams.empty()) {
            if (const std::string application = PropertyValue(line, "application.name"); !application.empty())
                streams.back().application = application;
            if (const std::string api = PropertyValue(line, "client.api"); !api.empty())
                streams.back().clientApi = api;
        }
    }
    return streams;
}

TEST_F(ProgramTest, RecordsWithoutOperatorRefusesASecondStartAndStopsForTheCompanion) {
    testing::WaitForRoomInTheHour(90s);
    const fs::path audio = folder_.logFolder();
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    ASSERT_TRUE(WaitFor([&] { return !RecordingsIn(audio, ".rm").empty() || !sorvane.running(); }, 30s))
        << "no Log file appeared\n" << sorvane.output();
    const auto fileSeen = fs::file_time_type::clock::now(); // the clock of the file's own times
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
    // From when the file was seen to its last write, at the stop: the program's exit after that,
    // which a loaded machine may take its time over, is no part of the recording.
    const double recordedSeconds = std::chrono::duration<double>(fs::last_write_time(files[0]) - fileSeen).count();
    EXPECT_EQ(sorvane.exitCode(), 0) << sorvane.output();

    ASSERT_EQ(RecordingsIn(audio, ".rm").size(), 1u);
    const TStampCheckResult stamp = CheckFileStamp(files[0].string());
    EXPECT_EQ(stamp.verdict, TStampVerdict::Verified) << files[0];
    EXPECT_EQ(stamp.storedFileName, files[0].filename().string());
    const double duration = ProbedDuration(files[0]);
    // The file runs from just before it was seen to the stop, which comes after the companion's
    // 6 s and the shutdown's 1.1 s of message handling.
    EXPECT_GT(duration, 8.0) << sorvane.output();
    EXPECT_LT(duration, recordedSeconds + 1.5);
    EXPECT_GT(duration, recordedSeconds - 3.0);
}

TEST_F(ProgramTest, BothTasksRecordTheDefaultDeviceStraightFromTheSoundServer) {
    const platform::testing::TestSoundServer server = platform::testing::testSoundServer();
    if (const std::string why = server.alsaDefaultSkipReason(); !why.empty())
        GTEST_SKIP() << why;
    int device = -1;
    {
        // The program's own numbering, as it lists the devices in this environment.
        platform::PortAudioInputDevices devices;
        device = devices.findByName("default");
    }
    ASSERT_GE(device, 0) << "ALSA's default device is not listed";
    folder_.appendSettings("[RealAudioRecorder 1]\nEnabled=1\nDevice Name=default\n"
                           "[Recorder 2]\nEnabled=1\nDeviceID=" + std::to_string(device) + "\n"
                           "[Task HiFi Logging]\nUseMaxSpace=0\nAllocMB Drive C=1000\n");
    // A real display, as on the station: the off-screen platform warns about what it cannot do.
    testing::PrivateDisplay display;
    if (display.display().empty())
        GTEST_SKIP() << "Xvfb could not start";
    display.useForPrograms();
    RunningProgram sorvane(folder_.sorvane(), folder_.outputFile("sorvane.log"));
    ASSERT_TRUE(sorvane.started());
    const std::string straight = " \"default\" straight from the sound server (its default source), ";
    auto started = [&](const char* recorder) {
        return sorvane.output().find(std::string("the ") + recorder + " records the audio device " +
                                     std::to_string(device) + straight) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] { return (started("Log recorder") && started("HiFi recorder")) || !sorvane.running(); }, 40s))
        << "both tasks did not log their start from the server\n" << sorvane.output();
    ASSERT_TRUE(WaitFor([&] { return !RecordingsIn(folder_.logFolder(), ".rm").empty() &&
                                     !RecordingsIn(folder_.hifiFolder(), ".wav").empty(); }, 20s))
        << sorvane.output();

    // The server records for two clients of its own protocol named after the program, and for no
    // client of an ALSA plugin.
    int ours = 0;
    for (const TRecordingStream& stream : RecordingStreams()) {
        SCOPED_TRACE(stream.application);
        EXPECT_EQ(stream.application.find("ALSA"), std::string::npos) << "a recording through ALSA";
        if (stream.application == "Sorvane") {
            ++ours;
            if (server.pipewire) {
                EXPECT_EQ(stream.clientApi, "pipewire-pulse");
            }
        }
    }
    EXPECT_EQ(ours, 2);

    const auto wav = RecordingsIn(folder_.hifiFolder(), ".wav");
    const auto sizeBefore = fs::file_size(wav.front());
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(wav.front()) > sizeBefore + 44100; }, 20s)) << "HiFi records on";
    RunningProgram companion(folder_.quenchup(), folder_.outputFile("quenchup.log"));
    ASSERT_TRUE(companion.wait(30s)) << companion.output();
    ASSERT_TRUE(sorvane.wait(30s)) << "Sorvane did not stop for the companion\n" << sorvane.output();
    EXPECT_EQ(sorvane.exitCode(), 0) << sorvane.output();
    EXPECT_EQ(ForeignLines(sorvane.output()), "") << "only the program's own lines";
    EXPECT_GT(ProbedDuration(RecordingsIn(folder_.logFolder(), ".rm").front()), 1.0);
    EXPECT_GT(ProbedDuration(wav.front()), 1.0);
}

} // namespace
} // namespace sorvane
