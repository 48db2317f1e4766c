// ctest-labels: pulse
// ctest-pipewire: ProgramLossesTest.ARestartedPipeWirePulseServiceIsLoggedInBothTasks
// The real Sorvane program recording both tasks while the station's trouble happens to it: from a
// PulseAudio server of the test's own, straight from the server and through ALSA, the source
// suspended for 15 s, Sorvane itself held up (SIGSTOP) for 6 s, the sound server stopped for 10 s and
// started again on the same socket; on the PipeWire test server, PipeWire's PulseAudio service
// restarted. A low noise plays throughout, so every stretch of digital silence in a file is one the
// recorder put there for audio it lost; a short tone is played after each trouble (and once before).
// In each file: every loss is logged with its length, the operator is told once, the file lasts as
// long as the recording did, and each tone lies where the clock says it was played.
#include "logger/ui/tests/support/ProgramUnderTest.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "platform/tests/support/TestAudioDevices.h"
#include "platform/tests/support/OwnPulseServer.h"
#include "platform/tests/support/TestSoundServer.h"
#include "platform/tests/support/TestWavFile.h"
#include "streams/tests/support/ToolRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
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
using testing::ShellQuoted;
using testing::ToolOutput;
using testing::WaitFor;
using testing::WaitForRoomInTheHour;
using WallClock = std::chrono::system_clock;

constexpr int kToneRate = 22050;

// How far a file may fall short of the time it recorded for: what was on its way from the device
// at the stop (up to a buffer and the server's fragment; HiFi's are 200 ms and 100 ms here), and
// each loss measured from when the buffers arrived.
constexpr double kShortBy = 0.5;

double Seconds(WallClock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Where a recording's file name says it began: its day serial, in local time.
double StartOfRecording(const fs::path& file)
{
    const double serial = std::atof(file.filename().string().c_str());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return (serial - 25569.0) * 86400.0 - static_cast<double>(local.tm_gmtoff);
}

// A file decoded to 8 kHz mono.
std::vector<std::int16_t> Decoded(const fs::path& file, const fs::path& scratch)
{
    const fs::path raw = scratch / "decoded.raw";
    ToolOutput("ffmpeg -v error -y -i " + ShellQuoted(file.string()) + " -ac 1 -ar 8000 -f s16le " +
               ShellQuoted(raw.string()));
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

// Where the tones begin (seconds into the file): 10 ms windows louder than the noise can be, for
// at least 100 ms (the program's own beeps, which the sink's monitor records too, last 50 ms at most).
std::vector<double> ToneStarts(const std::vector<std::int16_t>& s)
{
    std::vector<double> starts;
    std::size_t loudSince = 0;
    int loudWindows = 0;
    for (std::size_t at = 0; at + 80 <= s.size(); at += 80) {
        int peak = 0;
        for (std::size_t i = at; i < at + 80; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        if (peak <= 8000) {
            loudWindows = 0;
            continue;
        }
        if (loudWindows++ == 0)
            loudSince = at;
        if (loudWindows == 10)
            starts.push_back(static_cast<double>(loudSince) / 8000);
    }
    return starts;
}

// Stretches of digital silence of at least `shortest` seconds (start, length), which only the
// recorder puts in while the noise plays.
std::vector<std::pair<double, double>> SilentStretches(const std::vector<std::int16_t>& s, double shortest)
{
    std::vector<std::pair<double, double>> runs;
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::abs(static_cast<int>(s[i])) > 2) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && std::abs(static_cast<int>(s[j])) <= 2)
            ++j;
        if (static_cast<double>(j - i) >= shortest * 8000)
            runs.emplace_back(static_cast<double>(i) / 8000, static_cast<double>(j - i) / 8000);
        i = j;
    }
    return runs;
}

// One loss of a task's capture as its log line gives it: when the missing audio began (the wall
// clock, seconds) and how long it was.
struct LoggedLoss {
    double since = 0;
    double length = 0;
};

std::vector<LoggedLoss> LoggedLosses(const std::string& output, const std::string& task)
{
    std::vector<LoggedLoss> losses;
    const std::regex line("sorvane\\.recorders: " + task +
                          ": lost ([0-9]+) ms of audio[^\n]* from ([0-9]+)-([0-9]+)-([0-9]+) ([0-9]+):([0-9]+):([0-9.]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        std::tm local{};
        local.tm_year = std::atoi(m[2].str().c_str()) - 1900;
        local.tm_mon = std::atoi(m[3].str().c_str()) - 1;
        local.tm_mday = std::atoi(m[4].str().c_str());
        local.tm_hour = std::atoi(m[5].str().c_str());
        local.tm_min = std::atoi(m[6].str().c_str());
        local.tm_isdst = -1;
        const double seconds = std::atof(m[7].str().c_str());
        losses.push_back({static_cast<double>(std::mktime(&local)) + seconds, std::atof(m[1].str().c_str()) / 1000});
    }
    return losses;
}

// The lines of the output that hold every one of the texts.
int LinesWith(const std::string& output, const std::vector<std::string>& texts)
{
    int n = 0;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        bool all = true;
        for (const std::string& text : texts)
            all = all && line.find(text) != std::string::npos;
        n += all;
        at = end + 1;
    }
    return n;
}

// What one run expects of each task's file.
struct Expected {
    // The silent stretches the losses leave, in order: at least this long each.
    std::vector<double> lossesAtLeast;
    // Silences shorter than this are not counted (the noise is never silent this long), nor logged
    // losses shorter than half of it.
    double shortest = 1.0;
    // Losses logged at least, of any length, for each task.
    std::size_t logged = 1;
};

class ProgramLossesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!folder_.skipReason().empty())
            GTEST_SKIP() << folder_.skipReason();
        for (const char* tool : {"paplay", "pactl", "ffmpeg", "ffprobe"})
            if (ToolOutput(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << tool << " missing";
        paplay_ = ToolOutput("command -v paplay");
        pactl_ = ToolOutput("command -v pactl");

        std::vector<std::int16_t> noise(static_cast<std::size_t>(kToneRate) * 150);
        std::uint32_t seed = 12345;
        for (auto& s : noise) {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 3001 - 1500);
        }
        platform::testing::writeWav16(folder_.base() / "noise.wav", kToneRate, 1, noise);
        std::vector<std::int16_t> tone(static_cast<std::size_t>(kToneRate) / 5);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kToneRate));
        platform::testing::writeWav16(folder_.base() / "tone.wav", kToneRate, 1, tone);

        folder_.appendSettings("[Recorder 2]\nEnabled=1\n[Task HiFi Logging]\nAllocMB Drive C=2000\n");
    }
    void TearDown() override
    {
        noise_.reset();
        server_.reset();
    }

    // A PulseAudio server of this test's own, for the programs this test starts: it is stopped and
    // started again here.
    bool StartOwnPulseServer()
    {
        server_ = std::make_unique<platform::testing::OwnPulseServer>((folder_.base() / "pulse").string());
        return server_->started();
    }
    // Both tasks record the own server's sink monitor through ALSA: a "hooks" PCM in front of the
    // PulseAudio plugin leads to the server without being one of the devices Sorvane reads from the
    // server itself.
    void RecordThroughAlsa()
    {
        const fs::path conf = folder_.base() / "asound.conf";
        std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\n"
                               "pcm.sorvane_through_alsa {\n"
                               "  type hooks\n"
                               "  slave.pcm { type pulse device \"sorvane_null.monitor\" }\n"
                               "  hint.description \"Sorvane test capture through ALSA\"\n"
                               "}\n";
        ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        const int number = platform::PortAudioInputDevices().findByName("sorvane_through_alsa");
        ASSERT_GE(number, 0) << "PortAudio does not list the ALSA test device";
        folder_.appendSettings("[RealAudioRecorder 1]\nDevice Name=sorvane_through_alsa\n[Recorder 2]\nDeviceID=" +
                               std::to_string(number) + "\n");
    }

    void StartNoise()
    {
        const std::string noise = (folder_.base() / "noise.wav").string();
        if (!pwPlay_.empty())
            noise_ = std::make_unique<RunningProgram>(pwPlay_, folder_.outputFile("noise.log"), std::nullopt,
                                                      std::vector<std::string>{"--target=sorvane_null", noise});
        else
            noise_ = std::make_unique<RunningProgram>(paplay_, folder_.outputFile("noise.log"), std::nullopt,
                                                      std::vector<std::string>{"--device=sorvane_null", noise});
    }
    // Plays the tone and notes when it began.
    void PlayTone()
    {
        tones_.push_back(Seconds(WallClock::now()));
        RunningProgram tone(paplay_, folder_.outputFile("tone.log"), std::nullopt,
                            {"--device=sorvane_null", (folder_.base() / "tone.wav").string()});
        tone.wait(10s);
    }
    // After a trouble: the recording settles for `settle`, the tone plays, then 2 s more.
    void ToneAfter(std::chrono::seconds settle)
    {
        std::this_thread::sleep_for(settle);
        PlayTone();
        std::this_thread::sleep_for(2s);
    }
    void Pactl(const std::vector<std::string>& arguments)
    {
        RunningProgram pactl(pactl_, folder_.outputFile("pactl.log"), std::nullopt, arguments);
        pactl.wait(10s);
    }

    // Starts Sorvane with the noise playing and waits until both tasks have a file, then plays the
    // first tone.
    std::unique_ptr<RunningProgram> StartRecording()
    {
        StartNoise();
        auto sorvane = std::make_unique<RunningProgram>(folder_.sorvane(), folder_.outputFile("sorvane.log"));
        EXPECT_TRUE(sorvane->started());
        const bool both = WaitFor([&] {
            return (!RecordingsIn(folder_.logFolder(), ".rm").empty() &&
                    !RecordingsIn(folder_.hifiFolder(), ".wav").empty()) ||
                   !sorvane->running();
        }, 40s);
        EXPECT_TRUE(both && sorvane->running()) << sorvane->output();
        if (!both || !sorvane->running())
            return nullptr;
        ToneAfter(3s);
        return sorvane;
    }

    // A shutdown's SIGTERM stops both tasks as closing the window does; then each task's one file
    // is checked against what happened.
    void StopAndCheckBothFiles(RunningProgram& sorvane, const Expected& expected)
    {
        const double stopAsked = Seconds(WallClock::now());
        sorvane.signal(SIGTERM);
        ASSERT_TRUE(sorvane.wait(60s)) << "Sorvane did not stop\n" << sorvane.output();
        const double ended = Seconds(WallClock::now());
        const std::string output = sorvane.output();
        EXPECT_EQ(output.find("pa_linux_alsa.c"), std::string::npos) << "the audio libraries keep quiet\n" << output;

        struct Task {
            const char* name;
            fs::path folder;
            const char* extension;
        } const tasks[] = {{"Log recording", folder_.logFolder(), ".rm"},
                           {"HiFi recording", folder_.hifiFolder(), ".wav"}};
        int filesTold = 0;
        for (const Task& task : tasks) {
            SCOPED_TRACE(task.name);
            const std::vector<fs::path> files = RecordingsIn(task.folder, task.extension);
            ASSERT_EQ(files.size(), 1u) << output;
            const fs::path& file = files[0];
            const double start = StartOfRecording(file);

            // The file lasts as long as the recording did.
            const double duration = ProbedDuration(file);
            EXPECT_GT(duration, stopAsked - start - kShortBy) << output;
            EXPECT_LT(duration, ended - start + 0.5) << output;

            // Each tone where the clock says it was played (the name's time is given to 0.1 s).
            const std::vector<std::int16_t> audio = Decoded(file, folder_.base());
            const std::vector<double> found = ToneStarts(audio);
            ASSERT_EQ(found.size(), tones_.size()) << output;
            for (std::size_t i = 0; i < tones_.size(); ++i)
                EXPECT_NEAR(found[i], tones_[i] - start, 0.3) << "tone " << i << "\n" << output;

            // Each silent stretch the losses logged for it, together as long as it (one stretch may
            // be two losses: what the server never delivered, then buffers the device dropped as
            // it caught up), and no long loss without its stretch. The file's beginning may be
            // silent for as long as the device took to start.
            std::vector<std::pair<double, double>> silences = SilentStretches(audio, expected.shortest);
            if (!silences.empty() && silences.front().first == 0)
                silences.erase(silences.begin());
            const std::size_t stretches = expected.lossesAtLeast.size();
            ASSERT_EQ(silences.size(), stretches) << output;
            std::vector<LoggedLoss> unplaced;
            const std::size_t logged = LoggedLosses(output, task.name).size();
            EXPECT_GE(logged, expected.logged) << output;
            for (const LoggedLoss& loss : LoggedLosses(output, task.name))
                if (loss.length >= expected.shortest / 2)
                    unplaced.push_back(loss);
            for (std::size_t i = 0; i < stretches; ++i) {
                const double from = start + silences[i].first - 1.0;
                const double to = start + silences[i].first + silences[i].second + 1.0;
                double logged = 0;
                for (auto it = unplaced.begin(); it != unplaced.end();) {
                    if (it->since >= from && it->since <= to) {
                        logged += it->length;
                        it = unplaced.erase(it);
                    } else {
                        ++it;
                    }
                }
                EXPECT_NEAR(logged, silences[i].second, 0.3) << "stretch " << i << " at " << silences[i].first << " s";
                EXPECT_GT(silences[i].second, expected.lossesAtLeast[i]) << "stretch " << i;
            }
            for (const LoggedLoss& loss : unplaced)
                EXPECT_LT(loss.length, expected.shortest) << "a loss with no silence where it was\n" << output;

            // The operator was told once about this file, when audio was lost in it.
            const int told = LinesWith(output, {"Audio was lost while recording", file.string()});
            EXPECT_EQ(told, logged > 0 ? 1 : 0) << "one message per file with a loss\n" << output;
            filesTold += told;
        }
        EXPECT_EQ(LinesWith(output, {"Audio was lost while recording"}), filesTold) << "no message for another file";
    }

    // The server goes away for `away` and comes back on the same socket; the noise plays again.
    void StopOwnServerFor(std::chrono::seconds away)
    {
        noise_.reset();
        ASSERT_TRUE(server_->stop());
        std::this_thread::sleep_for(away);
        ASSERT_TRUE(server_->start());
        StartNoise();
    }

    testing::ProgramFolder folder_;
    std::unique_ptr<platform::testing::OwnPulseServer> server_;
    std::string paplay_, pactl_;
    std::string pwPlay_; // when set, the noise is PipeWire's own client, which no PulseAudio service restart ends
    std::unique_ptr<RunningProgram> noise_;
    std::vector<double> tones_;
};

TEST_F(ProgramLossesTest, AStalledSourceAHeldUpProgramAndAStoppedServerAreLoggedToldOnceAndKeepTheTimes)
{
    WaitForRoomInTheHour(150s);
    if (!StartOwnPulseServer())
        GTEST_SKIP() << "the PulseAudio test server cannot start";
    const std::unique_ptr<RunningProgram> sorvane = StartRecording();
    ASSERT_TRUE(sorvane);

    // The source stalls: the null sink (and with it its monitor, the recorded source) suspended.
    Pactl({"suspend-sink", "sorvane_null", "1"});
    std::this_thread::sleep_for(15s);
    Pactl({"suspend-sink", "sorvane_null", "0"});
    ToneAfter(3s);

    // Sorvane is held up: the server keeps what its stream holds and drops the rest.
    sorvane->signal(SIGSTOP);
    std::this_thread::sleep_for(6s);
    sorvane->signal(SIGCONT);
    ToneAfter(3s);

    StopOwnServerFor(10s);
    ToneAfter(6s);

    StopAndCheckBothFiles(*sorvane, Expected{{14.0, 1.0, 9.5}, 1.0, 3});
}

// Through ALSA (PortAudio over the server's ALSA plugin) the server's restarts lose audio the same
// way: a short one as a station's desktop restarts its server, and one of 10 s.
TEST_F(ProgramLossesTest, AServerRestartedUnderTheAlsaPathIsLoggedToldOnceAndKeepsTheTimes)
{
    WaitForRoomInTheHour(120s);
    if (!StartOwnPulseServer())
        GTEST_SKIP() << "the PulseAudio test server cannot start";
    RecordThroughAlsa();
    if (HasFatalFailure())
        return;
    const std::unique_ptr<RunningProgram> sorvane = StartRecording();
    ASSERT_TRUE(sorvane);
    ASSERT_EQ(LinesWith(sorvane->output(), {"sorvane_through_alsa", "through ALSA"}), 2) << sorvane->output();

    StopOwnServerFor(0s);
    ToneAfter(6s);

    StopOwnServerFor(10s);
    ToneAfter(6s);

    StopAndCheckBothFiles(*sorvane, Expected{{0.5, 9.5}, 0.5, 2});
}

// On a PipeWire desktop the default device is read straight from PipeWire's PulseAudio service; when
// that service is restarted, both tasks go on and each logs its loss with its length.
TEST_F(ProgramLossesTest, ARestartedPipeWirePulseServiceIsLoggedInBothTasks)
{
    const platform::testing::TestSoundServer server = platform::testing::testSoundServer();
    if (!server.pipewire)
        GTEST_SKIP() << "runs against the PipeWire test server (its ctest run ends in _pipewire)";
    if (const std::string why = server.skipReason(); !why.empty())
        GTEST_SKIP() << why;
    pwPlay_ = ToolOutput("command -v pw-play");
    if (pwPlay_.empty())
        GTEST_SKIP() << "pw-play missing";
    WaitForRoomInTheHour(60s);
    const std::unique_ptr<RunningProgram> sorvane = StartRecording();
    ASSERT_TRUE(sorvane);
    ASSERT_EQ(LinesWith(sorvane->output(), {"straight from the sound server"}), 2) << sorvane->output();

    // The noise plays on through PipeWire itself: only what the restart cost Sorvane is silent.
    ASSERT_TRUE(platform::testing::runSoundServerScript(server, "restart-pulse"));
    ToneAfter(6s);

    // A restart costs a fraction of a second (too short a silence to find in the Log task's
    // decoded audio): each task logs that its device was lost, and the tones lie at their times and
    // nothing long is silent. What that cost is logged with its length where the audio's own times
    // show it; a HiFi buffer (200 ms) may hide a reconnection faster than itself, and then nothing was
    // found missing and nothing is told.
    StopAndCheckBothFiles(*sorvane, Expected{{}, 1.0, 0});
    EXPECT_EQ(LinesWith(sorvane->output(), {"stopped delivering audio"}), 2) << sorvane->output();
}

} // namespace
} // namespace sorvane
