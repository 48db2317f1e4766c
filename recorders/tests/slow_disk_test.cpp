// ctest-labels: threads
// Both recorders on a disk whose syncs are slow or stall, with the real encoder library and the real
// WAV write chain: a stop keeps every buffer the capture delivered, and the hourly change neither
// waits for the disk nor moves the file boundary. The slow disk is the slow-disk kit, which ctest
// preloads into this program: it makes every fsync/fdatasync of the test's files take a set time,
// or holds them until the test lets go. A held stop lets go from the pump it runs while it waits
// (so the pump's heartbeat shows the caller's event loop running); a watchdog lets go after a
// generous deadline, only to end a hang.
#include "recorders/AudioRecorderDC.h"
#include "recorders/KVRHelixProd.h"
#include "recorders/KVRRealAudioFileHdr.h"
#include "recorders/tests/support/CollectingLog.h"
#include "recorders/tests/support/RecorderTestPaths.h"
#include "recorders/tests/support/RmFixture.h"
#include "recorders/tests/support/Watchdog.h"
#include "streams/tests/support/ToolRun.h"

#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/files/IniFile.h"
#include "platform/messages/fakes/RecordingUserNotices.h"
#include "platform/tests/support/SlowSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

namespace sorvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ShellQuoted;
using testing::ToolOutput;
using testing::TSlowSync;

constexpr int kRate = 44100;
constexpr std::size_t kLogBufferBytes = kRate / 10 * 4;  // the Log capture's 0.1 s of 16-bit stereo
constexpr std::size_t kHiFiBufferBytes = kRate / 5 * 4;  // the HiFi capture's 0.2 s
// The AC-3 codec's priming and padding: the decoded length may differ from the input by this much.
constexpr std::int64_t kCodecSlackFrames = 1536 + 256;
// Heartbeats of a waiting stop before the test lets the disk go on.
constexpr int kHeartbeatsBeforeRelease = 20;

// 16-bit stereo PCM: a tone whose phase runs on from buffer to buffer.
std::vector<std::uint8_t> Tone(std::size_t bytes, std::int64_t firstFrame)
{
    std::vector<std::uint8_t> pcm(bytes);
    for (std::size_t i = 0; i + 3 < bytes; i += 4) {
        const double t = static_cast<double>(firstFrame + static_cast<std::int64_t>(i / 4)) / kRate;
        const auto s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        for (std::size_t c = 0; c < 2; ++c) {
            pcm[i + 2 * c] = static_cast<std::uint8_t>(s & 0xFF);
            pcm[i + 2 * c + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
        }
    }
    return pcm;
}

// Frames of audio a reader finds in a file: sox for WAV, ffmpeg's decode for RealMedia.
std::int64_t WavFrames(const std::string& file)
{
    return std::stoll("0" + ToolOutput("soxi -s " + ShellQuoted(file) + " 2>/dev/null"));
}
std::int64_t DecodedFrames(const std::string& file)
{
    const std::string raw = file + ".s16";
    ToolOutput("ffmpeg -v error -y -i " + ShellQuoted(file) + " -f s16le -ac 2 -ar 44100 " + ShellQuoted(raw));
    std::error_code error;
    const auto bytes = fs::file_size(raw, error);
    fs::remove(raw, error);
    return error ? -1 : static_cast<std::int64_t>(bytes / 4);
}

class SlowDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        slow = TSlowSync::Find();
        if (!slow)
            GTEST_SKIP() << TSlowSync::WhyMissing();
        programDir = testing::ProgramDir() + "/";
        if (!fs::exists(programDir + "Tools/libEncSession.so"))
            GTEST_SKIP() << "the encoder library is not built in " << programDir;
        if (ToolOutput("command -v soxi ffmpeg ffprobe").empty())
            GTEST_SKIP() << "sox or ffmpeg missing";
        folder = fs::canonical(dir.path()).string();
        fs::create_directories(folder + "/Audio");
        fs::create_directories(folder + "/HiFiAudio");
        stopWait.pump = [this] {
            if (++heartbeats == kHeartbeatsBeforeRelease)
                slow->Hold(false);
        };
        slow->Slow(folder, 0ms);
    }
    void TearDown() override
    {
        if (slow)
            slow->Off();
        log.reset();
        hifi.reset();
    }

    // Waits (for a generous while) until done holds.
    static bool WaitUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return done();
    }
    // Waits until a sync of the test's files stands in the hold.
    bool WaitForBlockedSync()
    {
        return WaitUntil([this] { return slow->Blocked() > 0; });
    }
    // Waits until the Log capture handed every buffer on and the encoder, stalled at its first
    // buffer's sync, has the rest queued.
    bool WaitForLogBacklog(int buffers)
    {
        const auto want = static_cast<std::uint64_t>(buffers - 1) * kLogBufferBytes;
        return WaitForBlockedSync() && WaitUntil([&] { return log->Capture().EncodeThread(1).QueuedBytes() == want; });
    }
    // Waits until the Log encoder (or the HiFi writer's queue) has taken every buffer pushed.
    bool WaitForLogEncoded(std::int64_t frames)
    {
        return WaitUntil([&] { return log->Encoder(1).BytesDone() == static_cast<std::uint64_t>(frames) * 4; });
    }
    bool WaitForHiFiQueued(std::uint64_t buffers)
    {
        return WaitUntil([&] { return hifi->Capture()->BuffersTaken() == buffers; });
    }

    // What both recorders take from the test: the settings file, the fake device, the notices, the
    // log and the stop's pump.
    template <class Environment>
    Environment EnvironmentFor(platform::FakeAudioCaptureFactory& captures)
    {
        Environment env;
        env.settingsPath = folder + "/Sorvane.ini";
        env.devices = &devices;
        env.captures = &captures;
        env.notices = &notices;
        env.log = logLines.Sink();
        env.stopWait = stopWait;
        return env;
    }

    // The Log recorder on a fake device, with the library's 44.1 kHz stereo flavour.
    void MakeLog()
    {
        auto env = EnvironmentFor<THelixProdEnvironment>(logCaptures);
        env.programFolder = programDir;
        log = std::make_unique<TKVRHelixProd>(std::move(env), false, false);
        log->SetDoEncryptFileName(true);
        ASSERT_NO_THROW(log->Initialise());
        std::string flavour;
        for (int i = 0; i < log->Codecs().FlavourCount() && flavour.empty(); ++i) {
            TCodecInfo info;
            log->Codecs().GetCodecInfo(i, info);
            if (info.audioSampleRate == kRate && info.channels == 2)
                flavour = info.displayName;
        }
        ASSERT_FALSE(flavour.empty());
        platform::IniFile ini(folder + "/Sorvane.ini");
        ini.writeString("RealAudioRecorder 1", "Device Name", "Line In");
        ini.writeInteger("RealAudioRecorder 1", "ChannelMode", 2);
        ini.writeString("RealAudioRecorder 1", "RealAudio Flavor", flavour);
        log->LoadSettings();
        log->ResolveStoredDevice();
        log->SelectFlavour(log->FlavourIndex());
        ASSERT_EQ(log->Capture().BufferSize(), static_cast<int>(kLogBufferBytes));
    }

    // The HiFi recorder on a fake device: 44.1 kHz stereo PCM through the real write chain.
    void MakeHiFi()
    {
        platform::IniFile ini(folder + "/Sorvane.ini");
        ini.writeInteger("Recorder 2", "DeviceID", 0);
        ini.writeInteger("Recorder 2", "RecordMode", 2);
        ini.writeInteger("Recorder 2", "InputFrequency", kRate);
        ini.writeInteger("Recorder 2", "OutputFrequency", kRate);
        auto env = EnvironmentFor<THiFiRecorderEnvironment>(hifiCaptures);
        env.programFolder = folder;
        hifi = std::make_unique<TDSAudioRecorderDC>(std::move(env));
        hifi->SetAudioRecID(2);
        hifi->SetBuffers(10);
        hifi->SetBufferTime(2);
        hifi->Initialise();
        ASSERT_FALSE(hifi->FormatUntested());
    }

    // Stops the recorder while the disk is held: only the stop's own pump lets the disk go on, so the
    // stop ends only if it keeps its caller's loop running while it waits.
    void StopOnTheHeldDisk(TKVRAudioRec& recorder)
    {
        testing::TWatchdog watchdog([this] { slow->Hold(false); });
        ASSERT_TRUE(recorder.StopAll());
        EXPECT_FALSE(watchdog.Fired()) << "the stop waited without running its caller's loop";
        EXPECT_GE(heartbeats.load(), kHeartbeatsBeforeRelease);
    }

    // Pushes buffers of bytes each through a fake device and waits until its capture took them.
    static void Push(platform::FakeAudioCaptureFactory& captures, int count, std::size_t bytes, std::int64_t& frame)
    {
        for (int i = 0; i < count; ++i) {
            captures.script().pushBuffer(Tone(bytes, frame));
            frame += static_cast<std::int64_t>(bytes / 4);
        }
        ASSERT_TRUE(captures.script().waitUntilDrained(30s));
    }

    TSlowSync* slow = nullptr;
    std::string programDir;
    testing::TempFolder dir;
    std::string folder;
    platform::FakeAudioInputDevices devices{{{"Line In", true}}};
    platform::FakeAudioCaptureFactory logCaptures;
    platform::FakeAudioCaptureFactory hifiCaptures;
    platform::RecordingUserNotices notices;
    testing::CollectingLog logLines;
    std::atomic<int> heartbeats{0};
    TStopWait stopWait;
    std::unique_ptr<TKVRHelixProd> log;
    std::unique_ptr<TDSAudioRecorderDC> hifi;
};

// Twelve seconds reach the HiFi writer while the disk stalls at its first header update (after 5 s
// of audio): three seconds wait in the write chain's buffer, the rest in the writer's queue. The
// stop waits, with its caller's loop running, until every one of them is in the file.
TEST_F(SlowDisk, AHiFiStopKeepsEveryCapturedBuffer)
{
    ASSERT_NO_FATAL_FAILURE(MakeHiFi());
    const std::string file = folder + "/HiFiAudio/hifi.wav";
    slow->Hold(true);
    ASSERT_TRUE(hifi->StartFile(1, file));
    std::int64_t frames = 0;
    ASSERT_NO_FATAL_FAILURE(Push(hifiCaptures, 60, kHiFiBufferBytes, frames));
    ASSERT_TRUE(WaitForHiFiQueued(60));
    ASSERT_TRUE(WaitForBlockedSync());
    ASSERT_NO_FATAL_FAILURE(StopOnTheHeldDisk(*hifi));
    EXPECT_EQ(WavFrames(file), frames) << "buffers the capture delivered are missing from the file";
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
}

// The Log encoder stalls at a sync while the rest of ten seconds of buffers queue up for it; the
// stop encodes every one of them before it closes and stamps the file.
TEST_F(SlowDisk, ALogStopAcrossAStalledSyncKeepsEveryCapturedBuffer)
{
    ASSERT_NO_FATAL_FAILURE(MakeLog());
    const std::string file = folder + "/Audio/log.rm";
    ASSERT_TRUE(log->StartFile(1, file));
    slow->Hold(true);
    std::int64_t frames = 0;
    ASSERT_NO_FATAL_FAILURE(Push(logCaptures, 100, kLogBufferBytes, frames));
    ASSERT_TRUE(WaitForLogBacklog(100));
    ASSERT_NO_FATAL_FAILURE(StopOnTheHeldDisk(*log));
    EXPECT_NEAR(static_cast<double>(DecodedFrames(file)), static_cast<double>(frames), kCodecSlackFrames)
        << "buffers the capture delivered are missing from the file";
    EXPECT_EQ(CheckFileStamp(file).verdict, TStampVerdict::Verified);
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
}

// Every sync takes half a second (a slow disk, not a hung one) while ten seconds of buffers reach
// the Log encoder: the stop encodes every one of them before it closes and stamps the file, and runs
// its caller's loop while it waits.
TEST_F(SlowDisk, ALogStopOnASlowDiskKeepsEveryCapturedBuffer)
{
    ASSERT_NO_FATAL_FAILURE(MakeLog());
    const std::string file = folder + "/Audio/log.rm";
    ASSERT_TRUE(log->StartFile(1, file));
    // The backlog forms behind a held sync, then every sync is merely slow.
    slow->Hold(true);
    std::int64_t frames = 0;
    ASSERT_NO_FATAL_FAILURE(Push(logCaptures, 100, kLogBufferBytes, frames));
    ASSERT_TRUE(WaitForLogBacklog(100));
    slow->Slow(folder, 500ms);
    slow->Hold(false);
    ASSERT_TRUE(log->StopAll());
    EXPECT_GT(heartbeats.load(), 0) << "the stop waited without running its caller's loop";
    EXPECT_GT(slow->Syncs(), 0) << "the file was never synced: the disk was not slow";
    EXPECT_NEAR(static_cast<double>(DecodedFrames(file)), static_cast<double>(frames), kCodecSlackFrames)
        << "buffers the capture delivered are missing from the file";
    EXPECT_EQ(CheckFileStamp(file).verdict, TStampVerdict::Verified);
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
}

// At the hour both tasks change files while every sync stalls: neither change waits for the disk
// (nothing lets it go on until both returned), and each file holds exactly the buffers captured on
// its side of the change.
TEST_F(SlowDisk, TheHourlyChangeOfBothTasksNeverWaitsForTheDisk)
{
    ASSERT_NO_FATAL_FAILURE(MakeLog());
    ASSERT_NO_FATAL_FAILURE(MakeHiFi());
    const std::string logFiles[] = {folder + "/Audio/10.rm", folder + "/Audio/11.rm"};
    const std::string hifiFiles[] = {folder + "/HiFiAudio/10.wav", folder + "/HiFiAudio/11.wav"};
    ASSERT_TRUE(log->StartFile(1, logFiles[0]));
    ASSERT_TRUE(hifi->StartFile(1, hifiFiles[0]));
    std::int64_t logFrames = 0, hifiFrames = 0;
    ASSERT_NO_FATAL_FAILURE(Push(logCaptures, 30, kLogBufferBytes, logFrames));
    ASSERT_NO_FATAL_FAILURE(Push(hifiCaptures, 30, kHiFiBufferBytes, hifiFrames));
    ASSERT_TRUE(WaitForLogEncoded(logFrames));
    ASSERT_TRUE(WaitForHiFiQueued(30));
    const std::int64_t logBefore = logFrames, hifiBefore = hifiFrames;

    slow->Hold(true);
    {
        testing::TWatchdog watchdog([this] { slow->Hold(false); });
        ASSERT_TRUE(log->StartFile(1, logFiles[1]));
        ASSERT_TRUE(hifi->StartFile(1, hifiFiles[1]));
        EXPECT_FALSE(watchdog.Fired()) << "a file change waited for the disk";
        // The old Log file's finish does stand in the stalled sync meanwhile (the new one has no
        // packets to sync yet).
        EXPECT_TRUE(WaitForBlockedSync());
        ASSERT_NO_FATAL_FAILURE(Push(logCaptures, 20, kLogBufferBytes, logFrames));
        ASSERT_NO_FATAL_FAILURE(Push(hifiCaptures, 20, kHiFiBufferBytes, hifiFrames));
        slow->Hold(false);
        ASSERT_TRUE(WaitForLogEncoded(logFrames - logBefore));
        ASSERT_TRUE(WaitForHiFiQueued(50));
    }
    ASSERT_TRUE(log->StopAll());
    ASSERT_TRUE(hifi->StopAll());

    EXPECT_EQ(WavFrames(hifiFiles[0]), hifiBefore);
    EXPECT_EQ(WavFrames(hifiFiles[1]), hifiFrames - hifiBefore);
    EXPECT_NEAR(static_cast<double>(DecodedFrames(logFiles[0])), static_cast<double>(logBefore), kCodecSlackFrames);
    EXPECT_NEAR(static_cast<double>(DecodedFrames(logFiles[1])), static_cast<double>(logFrames - logBefore),
                kCodecSlackFrames);
    for (const auto& file : logFiles)
        EXPECT_EQ(CheckFileStamp(file).verdict, TStampVerdict::Verified) << file;
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
}

} // namespace
} // namespace sorvane
