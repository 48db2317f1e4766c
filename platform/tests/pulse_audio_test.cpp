// ctest-labels: pulse threads
// ctest-pipewire: Roads/PulseAudioTest.CapturesWhatPaplayFeedsIntoTheNullSink/*
// Capture from the test sound server's null-sink monitor, paced in real time and fed by paplay,
// through PortAudio (over ALSA's "pulse" plugin) and straight from the server: the PulseAudio test
// server, and in the PipeWire run PipeWire's PulseAudio service.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/BeepTone.h"
#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "platform/audio/PulseAudioCapture.h"
#include "platform/audio/SoundServerCapture.h"
#include "support/OwnPulseServer.h"
#include "support/TestAudioDevices.h"
#include "support/TestWavFile.h"

extern char** environ;

namespace sorvane::platform {
namespace {

using namespace std::chrono_literals;

// A 16-bit stereo WAV file with a 1 kHz sine at half scale.
void writeSineWav(const std::filesystem::path& path, int seconds) {
    const std::uint32_t rate = 44100;
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds) * 2);
    for (std::uint32_t n = 0; n < rate * static_cast<std::uint32_t>(seconds); ++n) {
        const auto v = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 1000.0 * n / rate));
        samples.push_back(v);
        samples.push_back(v);
    }
    testing::writeWav16(path, rate, 2, samples);
}

// Starts paplay on the test sink without a shell; returns its pid.
pid_t startPaplay(const std::filesystem::path& file) {
    std::vector<std::string> args{"paplay", std::string("--device=") + testing::kPulseNullSink, file.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

int peakOf(const CapturedBuffer& buffer) {
    int peak = 0;
    for (std::size_t i = 0; i + 1 < buffer.bytes.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(buffer.bytes[i] | (buffer.bytes[i + 1] << 8));
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

// Which capture reads the monitor: PortAudio over ALSA's plugin, or the sound-server capture that
// reads the PulseAudio source itself.
enum class CaptureRoad { PortAudio, SoundServer };

class PulseAudioTest : public ::testing::TestWithParam<CaptureRoad> {
protected:
    std::unique_ptr<IAudioCapture> makeCapture(std::shared_ptr<PortAudioInputDevices> devices) const {
        if (GetParam() == CaptureRoad::SoundServer) {
            return std::make_unique<SoundServerCapture>(std::move(devices));
        }
        return std::make_unique<PortAudioCapture>(std::move(devices));
    }
    // After a successful open: the road taken is the one asked for.
    void expectRoad(const IAudioCapture& capture) const {
        const auto* routed = dynamic_cast<const SoundServerCapture*>(&capture);
        EXPECT_EQ(routed != nullptr && routed->usesSoundServer(), GetParam() == CaptureRoad::SoundServer);
    }

    static void SetUpTestSuite() { setupError() = testing::useTestAudioDevices(); }
    static std::string& setupError() {
        static std::string error;
        return error;
    }

    AudioCaptureFormat monitorFormat(const PortAudioInputDevices& devices) const {
        AudioCaptureFormat f;
        f.device = devices.findByName(testing::kPulseMonitorDevice);
        f.sampleRate = 44100;
        f.channels = 2;
        f.bufferBytes = 4410 * 4;
        f.bufferCount = 21;
        return f;
    }

    // A capture of the monitor on the road asked for, opened; null (a failure is added) when not.
    std::unique_ptr<IAudioCapture> openedMonitorCapture() const {
        auto devices = std::make_shared<PortAudioInputDevices>();
        const AudioCaptureFormat format = monitorFormat(*devices);
        auto capture = makeCapture(devices);
        if (format.device < 0 || !capture->open(format).ok()) {
            ADD_FAILURE() << "the monitor cannot be opened";
            return nullptr;
        }
        return capture;
    }

    std::filesystem::path scratch() const {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("sorvane-pulse-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir;
    }
};

TEST_P(PulseAudioTest, ListsTheMonitorAndThePulseDeviceAsSuitableInputs) {
    ASSERT_EQ(setupError(), "");
    PortAudioInputDevices devices;
    for (const char* name : {testing::kPulseMonitorDevice, "pulse"}) {
        const int device = devices.findByName(name);
        ASSERT_GE(device, 0) << name << " is not listed";
        EXPECT_TRUE(devices.isSuitable(device)) << name;
    }
}

TEST_P(PulseAudioTest, CapturesWhatPaplayFeedsIntoTheNullSink) {
    ASSERT_EQ(setupError(), "");
    auto devices = std::make_shared<PortAudioInputDevices>();
    const AudioCaptureFormat format = monitorFormat(*devices);
    ASSERT_GE(format.device, 0);
    auto owned = makeCapture(devices);
    IAudioCapture& capture = *owned;
    const AudioCaptureStatus opened = capture.open(format);
    ASSERT_TRUE(opened.ok()) << opened.systemText;
    expectRoad(capture);
    ASSERT_TRUE(capture.start().ok());

    const auto dir = scratch();
    writeSineWav(dir / "sine.wav", 3);
    const pid_t player = startPaplay(dir / "sine.wav");
    ASSERT_GT(player, 0) << "paplay did not start";

    CapturedBuffer buffer;
    int loudest = 0;
    std::uint64_t lastSequence = 0;
    bool first = true;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (loudest < 8000 && std::chrono::steady_clock::now() < deadline) {
        const CaptureWait result = capture.waitBuffer(buffer, 5s);
        ASSERT_EQ(result, CaptureWait::Buffer);
        ASSERT_EQ(buffer.bytes.size(), format.bufferBytes);
        if (!first) {
            EXPECT_EQ(buffer.sequence, lastSequence + 1) << "a real-time source read promptly drops nothing";
        }
        first = false;
        lastSequence = buffer.sequence;
        loudest = std::max(loudest, peakOf(buffer));
    }
    int status = 0;
    ::waitpid(player, &status, 0);
    EXPECT_GE(loudest, 8000) << "the sine played into the sink did not reach the monitor";
    EXPECT_TRUE(capture.close().ok());
    std::filesystem::remove_all(dir);
}

TEST_P(PulseAudioTest, ABeepToneOnTheDefaultOutputReachesTheSoundServer) {
    ASSERT_EQ(setupError(), "");
    auto devices = std::make_shared<PortAudioInputDevices>();
    const AudioCaptureFormat format = monitorFormat(*devices);
    ASSERT_GE(format.device, 0);
    auto owned = makeCapture(devices);
    IAudioCapture& capture = *owned;
    ASSERT_TRUE(capture.open(format).ok());
    expectRoad(capture);
    ASSERT_TRUE(capture.start().ok());

    BeepTone tone;  // the default output: the server's null sink
    std::thread player([&tone] { tone.playTone(1000, 1500); });
    CapturedBuffer buffer;
    int loudest = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (loudest < 4000 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(capture.waitBuffer(buffer, 5s), CaptureWait::Buffer);
        loudest = std::max(loudest, peakOf(buffer));
    }
    player.join();
    // What the sink captured is the proof here. Whether the tone's last frame was played within its
    // grace time depends on how busy the sound server is, so it is checked on the unpaced ALSA null
    // device instead (beep_tone_test).
    EXPECT_GE(loudest, 4000) << "the tone did not reach the sink";
}

TEST_P(PulseAudioTest, AStoppedCaptureStartsAgainWithFreshBuffers) {
    ASSERT_EQ(setupError(), "");
    auto capture = openedMonitorCapture();
    ASSERT_TRUE(capture);
    CapturedBuffer buffer;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(capture->start().ok());
        ASSERT_EQ(capture->waitBuffer(buffer, 10s), CaptureWait::Buffer);
        EXPECT_EQ(buffer.sequence, 0u) << "every start counts from 0";
        ASSERT_EQ(capture->waitBuffer(buffer, 10s), CaptureWait::Buffer);
        EXPECT_EQ(buffer.sequence, 1u);
        ASSERT_TRUE(capture->stop().ok());
        EXPECT_EQ(capture->waitBuffer(buffer, 10ms), CaptureWait::Stopped);
    }
    EXPECT_TRUE(capture->close().ok());
    EXPECT_FALSE(capture->isOpen());
}

// A consumer that keeps asking (a wait of no time finds the pool empty between the paced buffers,
// and then asks whether the stream still runs) while the owner stops: a normal stop is never a
// lost device, however the two meet (the unit test of the consumer side holds the consumer in its
// check to show the worst meeting).
TEST_P(PulseAudioTest, ManyStopsWhileTheConsumerAsksNeverReportALostDevice) {
    ASSERT_EQ(setupError(), "");
    auto capture = openedMonitorCapture();
    ASSERT_TRUE(capture);
    int lost = 0;
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(capture->start().ok());
        std::thread consumer([&] {
            CapturedBuffer buffer;
            for (;;) {
                const CaptureWait result = capture->waitBuffer(buffer, 0ms);
                if (result == CaptureWait::Stopped)
                    return;
                if (result == CaptureWait::DeviceLost) {
                    ++lost;
                    return;
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + 3 * (round % 5)));
        EXPECT_TRUE(capture->stop().ok());
        consumer.join();
    }
    EXPECT_EQ(lost, 0) << "a normal stop was reported as a lost device";
    EXPECT_TRUE(capture->close().ok());
}

// Last of the suite: it stops a server of its own and points the process back at the shared one.
TEST_P(PulseAudioTest, AServerThatGoesAwayIsReportedAsALostDevice) {
    ASSERT_EQ(setupError(), "");
    // A server of this test's own, so stopping it leaves the shared one alone.
    const std::string own = scratch().string() + "/server";
    {
        testing::OwnPulseServer server(own, std::chrono::seconds(20));
        ASSERT_TRUE(server.started());
        auto devices = std::make_shared<PortAudioInputDevices>();
        const AudioCaptureFormat format = monitorFormat(*devices);
        ASSERT_GE(format.device, 0);
        auto owned = makeCapture(devices);
        IAudioCapture& capture = *owned;
        ASSERT_TRUE(capture.open(format).ok());
        expectRoad(capture);
        ASSERT_TRUE(capture.start().ok());
        CapturedBuffer buffer;
        ASSERT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);

        ASSERT_TRUE(server.stop());
        CaptureWait result = CaptureWait::Buffer;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (result != CaptureWait::DeviceLost && std::chrono::steady_clock::now() < deadline) {
            result = capture.waitBuffer(buffer, 2s);
            ASSERT_NE(result, CaptureWait::Stopped);
        }
        EXPECT_EQ(result, CaptureWait::DeviceLost);
        EXPECT_EQ(capture.deviceError().error, AudioCaptureError::DeviceLost);
        EXPECT_EQ(capture.waitBuffer(buffer, 10ms), CaptureWait::DeviceLost) << "the loss stays reported";
        capture.stop();
        capture.close();
    }
    std::filesystem::remove_all(std::filesystem::path(own).parent_path());
}

INSTANTIATE_TEST_SUITE_P(Roads, PulseAudioTest, ::testing::Values(CaptureRoad::PortAudio, CaptureRoad::SoundServer),
                         [](const auto& info) {
                             return std::string(info.param == CaptureRoad::PortAudio ? "PortAudio" : "SoundServer");
                         });

// The sound-server capture's own refusals: an unknown source, and no server at all.
TEST(PulseAudioCaptureOpen, RefusesAMissingSourceAndAMissingServer) {
    ASSERT_EQ(testing::useTestAudioDevices(), "");
    AudioCaptureFormat format;
    format.sampleRate = 44100;
    format.channels = 2;
    format.bufferBytes = 17640;
    format.bufferCount = 4;
    {
        PulseAudioCapture capture("no_such_source");
        const AudioCaptureStatus status = capture.open(format);
        EXPECT_EQ(status.error, AudioCaptureError::BadDevice) << status.systemText;
        EXPECT_FALSE(capture.isOpen());
    }
    const std::string server = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/sorvane-no-server", 1);
    {
        PulseAudioCapture capture("");
        EXPECT_EQ(capture.open(format).error, AudioCaptureError::NoDriver);
        EXPECT_FALSE(PulseAudioCapture::serverRuns());
    }
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    EXPECT_TRUE(PulseAudioCapture::serverRuns());
}

// The output of a command run through the shell, and whether it succeeded.
bool commandOutput(const std::string& command, std::string& out) {
    out.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        out += chunk;
    }
    return ::pclose(pipe) == 0;
}

// The index of the server's source with this name, or of the only recording stream's source
// ("source-outputs"); empty when there is none.
std::string pactlIndex(const std::string& list, const std::string& name) {
    std::string out;
    if (!commandOutput("pactl list short " + list, out)) {
        return {};
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, second;
        fields >> index >> second;
        if (list == "source-outputs") {
            return second; // a recording stream's line: its index, then its source's
        }
        if (second == name) {
            return index;
        }
    }
    return {};
}

// A sound server of the test's own, whose sources it may take away (pactl) without touching the
// shared one; the process's clients are pointed at it while the test runs.
class OwnSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(testing::useTestAudioDevices(), "");
        server_ = std::make_unique<testing::OwnPulseServer>((scratch_ / "server").string(), std::chrono::seconds(20));
        ASSERT_TRUE(server_->started());
    }
    void TearDown() override {
        server_.reset();
        std::filesystem::remove_all(scratch_);
    }
    // Unloads the module that made the sink (the device is unplugged).
    static bool unloadSink(const std::string& sink) {
        std::string modules;
        if (!commandOutput("pactl list short modules", modules)) {
            return false;
        }
        std::istringstream lines(modules);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("sink_name=" + sink + " ") != std::string::npos) {
                std::string ignored;
                return commandOutput("pactl unload-module " + line.substr(0, line.find_first_of(" \t")), ignored);
            }
        }
        return false;
    }

    const std::filesystem::path scratch_ =
        std::filesystem::temp_directory_path() / ("sorvane-pulse-source-test-" + std::to_string(::getpid()));
    std::unique_ptr<testing::OwnPulseServer> server_;
};

// A recording device on a source named in the settings, as a USB interface's: it is unplugged (its
// null sink unloaded) while a second one is there, and plugged in again. The capture records only the
// source it was given: it reports the device lost rather than going on with whatever the server
// moved it to, does not follow a change of the default source, and opens again once the source is
// back.
TEST_F(OwnSoundServer, ANamedSourceThatGoesIsALostDeviceAndNoOtherSourceIsRecorded) {
    const std::string plugIn = "pactl load-module module-null-sink sink_name=sorvane_usb rate=44100 channels=2";
    {
        std::string module;
        ASSERT_TRUE(commandOutput(plugIn, module));
        AudioCaptureFormat format;
        format.sampleRate = 44100;
        format.channels = 2;
        format.bufferBytes = 4410 * 4;
        format.bufferCount = 21;
        PulseAudioCapture capture("sorvane_usb.monitor");
        ASSERT_TRUE(capture.open(format).ok());
        ASSERT_TRUE(capture.start().ok());
        CapturedBuffer buffer;
        ASSERT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);
        const std::string usb = pactlIndex("sources", "sorvane_usb.monitor");
        ASSERT_FALSE(usb.empty());

        // The operator makes the other device the default (plugs in a headset): the stream stays.
        std::string ignored;
        ASSERT_TRUE(commandOutput("pactl set-default-source sorvane_usb.monitor", ignored));
        ASSERT_TRUE(commandOutput("pactl set-default-source sorvane_null.monitor", ignored));
        EXPECT_EQ(pactlIndex("source-outputs", ""), usb) << "the recording moved to the new default source";

        // Unplugged: the stream ends instead of being moved to the default source.
        ASSERT_TRUE(commandOutput("pactl unload-module " + module, ignored));
        CaptureWait result = CaptureWait::Buffer;
        int buffersAfter = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (result != CaptureWait::DeviceLost && std::chrono::steady_clock::now() < deadline) {
            result = capture.waitBuffer(buffer, 1s);
            buffersAfter += result == CaptureWait::Buffer ? 1 : 0;
            ASSERT_NE(result, CaptureWait::Stopped);
        }
        EXPECT_EQ(result, CaptureWait::DeviceLost)
            << buffersAfter << " buffers came from another source after the recorded one went";
        EXPECT_EQ(capture.deviceError().error, AudioCaptureError::DeviceLost);
        capture.stop();
        capture.close();
        EXPECT_EQ(capture.open(format).error, AudioCaptureError::BadDevice) << "the device is still unplugged";

        // Plugged in again under the same name: it opens and records.
        ASSERT_TRUE(commandOutput(plugIn, module));
        ASSERT_TRUE(capture.open(format).ok());
        ASSERT_TRUE(capture.start().ok());
        EXPECT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);
        capture.close();
    }
}

// The interface is not plugged in yet (or the server's source not there yet) when the device list is
// made: the device is still listed as suitable, so the Log task keeps the device it was given by name
// rather than taking another, and the HiFi task's device number still names it.
TEST_F(OwnSoundServer, ADeviceOfTheSoundServerWhoseSourceIsNotThereYetIsListedAsSuitable) {
    ASSERT_TRUE(unloadSink(testing::kPulseNullSink));
    PortAudioInputDevices devices;
    const int device = devices.findByName(testing::kPulseMonitorDevice);
    ASSERT_GE(device, 0) << "the device is not listed";
    EXPECT_TRUE(devices.isSuitable(device));
}

} // namespace
} // namespace sorvane::platform
