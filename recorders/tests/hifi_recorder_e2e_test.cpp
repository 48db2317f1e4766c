// ctest-labels: pulse threads
// ctest-pipewire: Formats/HiFiHourlyFiles.*/PCM
// Records from the paced test capture device (a counting signal read in real time, paced by the test
// sound server: PulseAudio, or PipeWire in the PipeWire run) through the HiFi recorder into real WAV
// files and checks them with ffprobe, sox and sample by sample.
#include "recorders/AudioRecorderDC.h"
#include "recorders/tests/support/CollectingMessageTarget.h"
#include "recorders/tests/support/PacedCaptureDevice.h"
#include "recorders/tests/support/RmFixture.h"
#include "streams/tests/support/ToolRun.h"

#include "platform/audio/PortAudioInputDevices.h"
#include "platform/audio/SoundServerCapture.h"
#include "platform/files/IniFile.h"
#include "platform/tests/support/TestSoundServer.h"
#include "platform/messages/fakes/RecordingUserNotices.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace sorvane {
namespace {

using testing::ShellQuoted;
using testing::ToolOutput;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr std::int64_t kSignalFrames = 30LL * kRate;
constexpr std::size_t kBufferFrames = kRate / 5; // 0.2 s buffers: 10 buffers over 2 s

// Frame n of the prepared signal: left = n mod 32768, right = n div 32768.
std::int64_t FrameNumber(int left, int right)
{
    return static_cast<std::int64_t>(right) * 32768 + left;
}

std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A WAV file as written: its header sizes, its fact count and (PCM) its 16-bit samples.
struct TWavFile {
    std::uint32_t riffSize = 0, dataSize = 0, factSamples = 0;
    std::size_t fileSize = 0, dataOffset = 0;
    int tag = 0, channels = 0, rate = 0;
    std::vector<std::int16_t> samples;
};
TWavFile ReadWav(const std::string& path)
{
    TWavFile w;
    const auto b = testing::ReadFileBytes(path);
    w.fileSize = b.size();
    if (b.size() < 12)
        return w;
    w.riffSize = Le32(b, 4);
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = Le32(b, at + 4);
        if (std::memcmp(&b[at], "fmt ", 4) == 0) {
            w.tag = b[at + 8] | (b[at + 9] << 8);
            w.channels = b[at + 10] | (b[at + 11] << 8);
            w.rate = static_cast<int>(Le32(b, at + 12));
        } else if (std::memcmp(&b[at], "fact", 4) == 0 && size >= 4) {
            w.factSamples = Le32(b, at + 8);
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            w.dataSize = size;
            w.dataOffset = at + 8;
            for (std::size_t i = w.dataOffset; i + 1 < b.size() && i + 1 < w.dataOffset + size; i += 2)
                w.samples.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

// A file format of the test: its tag and what ffprobe calls its codec.
struct TFileFormat {
    int tag;
    const char* codec;
    const char* label;
};
constexpr TFileFormat kPcm{1, "pcm_s16le", "PCM"};
constexpr TFileFormat kImaAdpcm{0x11, "adpcm_ima_wav", "ImaAdpcm"};

// The audio of a file decoded by ffmpeg to 16-bit samples, the file's channel count kept.
std::vector<std::int16_t> Decoded(const std::string& file)
{
    const std::string raw = file + ".s16";
    ToolOutput("ffmpeg -v error -y -i " + ShellQuoted(file) + " -f s16le -c:a pcm_s16le " + ShellQuoted(raw));
    const auto bytes = testing::ReadFileBytes(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    fs::remove(raw);
    return samples;
}

// Checks that the header sizes are those of the file on disk and that ffprobe and sox read it.
void ExpectReadable(const std::string& file, const TWavFile& w, int channels, const TFileFormat& format = kPcm)
{
    SCOPED_TRACE(file);
    char tag[8];
    std::snprintf(tag, sizeof tag, "0x%04x", format.tag);
    EXPECT_EQ(w.tag, format.tag);
    EXPECT_EQ(w.channels, channels);
    EXPECT_EQ(w.rate, kRate);
    EXPECT_EQ(w.dataOffset + w.dataSize, w.fileSize) << "the data size is what is on disk";
    EXPECT_EQ(w.riffSize + 8u, w.fileSize) << "the RIFF size is what is on disk";
    EXPECT_EQ(ToolOutput("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,codec_tag,sample_rate,channels "
                  "-of csv=p=0 " +
                  ShellQuoted(file)),
              std::string(format.codec) + "," + tag + "," + std::to_string(kRate) + "," + std::to_string(channels));
    EXPECT_EQ(ToolOutput("sox --i -r " + ShellQuoted(file)), std::to_string(kRate));
    EXPECT_EQ(ToolOutput("sox --i -c " + ShellQuoted(file)), std::to_string(channels));
}

// Checks `frames` decoded stereo frames against the counting signal from frame `start` on: exactly
// for PCM; for a compressed file within the codec's error, away from the signal's jumps (the left
// ramp falls from 32767 to 0 every 32768 frames, which an ADPCM coder follows only after some
// samples). A missing or repeated buffer shifts the signal by thousands of frames either way.
void ExpectSignal(const std::vector<std::int16_t>& s, std::size_t frames, std::int64_t start, bool exact,
                  const std::string& what)
{
    ASSERT_GE(s.size(), 2 * frames) << what;
    constexpr int kCodecError = 64;
    constexpr std::int64_t kAfterJump = 400;
    for (std::size_t k = 0; k < frames; ++k) {
        const std::int64_t n = start + static_cast<std::int64_t>(k);
        if (exact) {
            ASSERT_EQ(FrameNumber(s[2 * k], s[2 * k + 1]), n)
                << what << " frame " << k << ": a sample is missing, repeated or corrupt";
        } else if (n % 32768 >= kAfterJump) {
            ASSERT_NEAR(s[2 * k], n % 32768, kCodecError) << what << " frame " << k;
            ASSERT_NEAR(s[2 * k + 1], n / 32768, kCodecError) << what << " frame " << k;
        }
    }
}

class HiFiRecorderEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ToolOutput("command -v ffprobe").empty() || ToolOutput("command -v sox").empty())
            GTEST_SKIP() << "ffprobe or sox missing";
        std::vector<char> raw;
        raw.reserve(static_cast<std::size_t>(kSignalFrames) * 4);
        for (std::int64_t f = 0; f < kSignalFrames; ++f)
            for (std::int64_t v : {f % 32768, f / 32768}) {
                raw.push_back(static_cast<char>(v & 0xFF));
                raw.push_back(static_cast<char>((v >> 8) & 0xFF));
            }
        std::ofstream(dir.file("capture.raw"), std::ios::binary).write(raw.data(), static_cast<std::streamsize>(raw.size()));
        testing::UsePacedCaptureDevice(dir.path());
        if (const std::string why = platform::testing::testSoundServer().skipReason(); !why.empty())
            GTEST_SKIP() << why;
        devices = std::make_shared<platform::PortAudioInputDevices>();
        device = devices->findByName(testing::kPacedCaptureDevice);
        if (device < 0)
            GTEST_SKIP() << "the paced test capture device is not listed";
        captures = std::make_unique<platform::SoundServerCaptureFactory>(devices);
        fs::create_directories(dir.path() + "/HiFiAudio");
    }

    std::unique_ptr<TDSAudioRecorderDC> MakeRecorder(int mode, int tag = 1)
    {
        platform::IniFile ini(dir.file("Sorvane.ini"));
        ini.writeInteger("Recorder 2", "Format", tag);
        ini.writeInteger("Recorder 2", "DeviceID", device);
        ini.writeInteger("Recorder 2", "RecordMode", mode);
        ini.writeInteger("Recorder 2", "InputFrequency", kRate);
        ini.writeInteger("Recorder 2", "OutputFrequency", kRate);
        THiFiRecorderEnvironment env;
        env.settingsPath = dir.file("Sorvane.ini");
        env.programFolder = dir.path();
        env.devices = devices.get();
        env.captures = captures.get();
        env.notices = &notices;
        auto r = std::make_unique<TDSAudioRecorderDC>(std::move(env));
        r->SetAudioRecID(2);
        r->SetBuffers(10);
        r->SetBufferTime(2);
        r->SetAllowDualChan(mode == 0);
        r->SetNotifyWindow(&window);
        r->Initialise();
        EXPECT_FALSE(r->FormatUntested());
        return r;
    }
    // Waits until the capture has taken `count` buffers since it started.
    void WaitBuffers(TDSAudioRecorderDC& r, std::uint64_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (r.Capture()->BuffersTaken() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_GE(r.Capture()->BuffersTaken(), count);
    }
    std::string File(const std::string& name) const { return dir.path() + "/HiFiAudio/" + name; }

    testing::TempFolder dir;
    std::shared_ptr<platform::PortAudioInputDevices> devices;
    std::unique_ptr<platform::SoundServerCaptureFactory> captures;
    int device = -1;
    platform::RecordingUserNotices notices;
    testing::CollectingMessageTarget window;
};

// Three hourly files in one file format.
class HiFiHourlyFiles : public HiFiRecorderEndToEnd, public ::testing::WithParamInterface<TFileFormat> {};

TEST_P(HiFiHourlyFiles, ThreeHourlyFilesHoldEveryCapturedSampleInOrder)
{
    const TFileFormat format = GetParam();
    const bool pcm = format.tag == 1;
    auto r = MakeRecorder(2, format.tag);
    ASSERT_EQ(r->OutputFormat().FormatTag(), format.tag);
    const std::string names[] = {"38000.416667 0001 Sat 15 Jan 2004 10-00.wav", "38000.458333 0001 Sat 15 Jan 2004 11-00.wav",
                                 "38000.500000 0001 Sat 15 Jan 2004 12-00.wav"};
    const std::uint64_t buffersPerFile[] = {12, 15, 10};
    std::uint64_t total = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(r->StartFile(1, File(names[i]))) << i;
        total += buffersPerFile[i];
        WaitBuffers(*r, total);
    }
    // A file started after an idle while: it begins with the two seconds held back before it.
    ASSERT_TRUE(r->StopFile(1));
    WaitBuffers(*r, total + 15);
    const std::string late = "38000.541667 0001 Sat 15 Jan 2004 13-00.wav";
    ASSERT_TRUE(r->StartFile(1, File(late)));
    const std::uint64_t atStart = r->Capture()->BuffersTaken();
    WaitBuffers(*r, atStart + 5);
    const std::uint64_t overruns = r->Capture()->DeviceOverruns();
    ASSERT_TRUE(r->StopAll());
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
    EXPECT_EQ(r->Capture(), nullptr);
    ASSERT_EQ(overruns, 0u) << "the device dropped buffers; the sample check needs all of them";

    // Frames of a file: the PCM data, or as many decoded frames as its fact chunk counts.
    auto framesOf = [&](const TWavFile& w) { return pcm ? w.samples.size() / 2 : std::size_t{w.factSamples}; };
    auto audioOf = [&](const std::string& file, const TWavFile& w) { return pcm ? w.samples : Decoded(file); };

    // The three files together: frame after frame of the counting signal from the first captured
    // frame on, across both swaps. The first file's time axis starts when the device was asked to
    // start: it begins with silence for as long as the device took to deliver its first audio (the
    // null sink's monitor takes about 2 s).
    std::int64_t expected = 0;
    for (int i = 0; i < 3; ++i) {
        const TWavFile w = ReadWav(File(names[i]));
        ExpectReadable(File(names[i]), w, 2, format);
        const std::size_t frames = framesOf(w);
        ASSERT_GE(frames, buffersPerFile[i] * kBufferFrames / 2) << names[i];
        auto audio = audioOf(File(names[i]), w);
        std::size_t lead = 0;
        if (i == 0) {
            // The ramp rises by one a frame from frame 0, which is itself (0, 0).
            constexpr std::int16_t kRisen = 200;
            std::size_t risen = 0;
            while (2 * risen < audio.size() && audio[2 * risen] < kRisen)
                ++risen;
            ASSERT_GE(risen, static_cast<std::size_t>(kRisen)) << names[i];
            lead = risen - kRisen;
            if (!pcm) {
                // A lossy decode crosses the level a frame or so early or late: the lead is where
                // most of the ramp that follows puts it (each frame k holds about k - lead).
                std::vector<std::int64_t> leads;
                for (std::size_t k = risen + 400; k < risen + 20000 && 2 * k < audio.size(); ++k)
                    leads.push_back(static_cast<std::int64_t>(k) - audio[2 * k]);
                ASSERT_FALSE(leads.empty()) << names[i];
                std::nth_element(leads.begin(), leads.begin() + static_cast<std::ptrdiff_t>(leads.size() / 2), leads.end());
                lead = static_cast<std::size_t>(leads[leads.size() / 2]);
            }
            EXPECT_LT(lead, 3u * kRate) << "the device's first audio came within its first-buffer limit";
            if (pcm) {
                for (std::size_t k = 0; k < 2 * lead; ++k) {
                    ASSERT_EQ(audio[k], 0) << "silence before the first audio, at " << k / 2;
                }
            }
            audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(2 * lead));
        }
        ExpectSignal(audio, frames - lead, expected, pcm, names[i]);
        expected += static_cast<std::int64_t>(frames - lead);
    }
    EXPECT_GE(expected, static_cast<std::int64_t>(37 * kBufferFrames));

    // The late file: ten held buffers (2 s) and what followed, unbroken; its first frame is where
    // the stop left off plus what was dropped while idle.
    const TWavFile w = ReadWav(File(late));
    ExpectReadable(File(late), w, 2, format);
    // Ten held buffers and five later ones; the one being taken as the stop began may be dropped.
    const std::size_t frames = framesOf(w);
    ASSERT_GE(frames, 14 * kBufferFrames);
    const auto audio = audioOf(File(late), w);
    // The first frame is exact in both formats (an ADPCM block begins with its first sample).
    const std::int64_t first = FrameNumber(audio.at(0), audio.at(1));
    EXPECT_GT(first, expected) << "the held-back audio is from after the stop";
    EXPECT_EQ(first % static_cast<std::int64_t>(kBufferFrames), 0) << "the pre-roll starts on a buffer";
    ExpectSignal(audio, frames, first, pcm, late);
}

INSTANTIATE_TEST_SUITE_P(Formats, HiFiHourlyFiles, ::testing::Values(kPcm, kImaAdpcm),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(HiFiRecorderEndToEnd, DualChannelWritesTheLeftAndTheRightInputAsTwoMonoFiles)
{
    auto r = MakeRecorder(0);
    ASSERT_EQ(r->ChannelMode(), TChannelMode::cmDualChannel);
    ASSERT_TRUE(r->StartFile(1, File("left.wav")));
    ASSERT_TRUE(r->StartFile(2, File("right.wav")));
    WaitBuffers(*r, 12);
    ASSERT_TRUE(r->StopAll());
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
    const TWavFile left = ReadWav(File("left.wav"));
    const TWavFile right = ReadWav(File("right.wav"));
    ExpectReadable(File("left.wav"), left, 1);
    ExpectReadable(File("right.wav"), right, 1);
    ASSERT_EQ(left.samples.size(), right.samples.size());
    ASSERT_GE(left.samples.size(), 10 * kBufferFrames);
    // Both files begin with the same silence, for as long as the device took to deliver (see above).
    std::size_t lead = 0;
    while (lead + 1 < left.samples.size() && left.samples[lead + 1] == 0)
        ++lead;
    for (std::size_t k = 0; k < left.samples.size(); ++k) {
        const std::size_t n = k < lead ? 0 : k - lead;
        ASSERT_EQ(left.samples[k], static_cast<std::int16_t>(n % 32768)) << "left sample " << k;
        ASSERT_EQ(right.samples[k], static_cast<std::int16_t>(n / 32768)) << "right sample " << k;
    }
}

TEST_F(HiFiRecorderEndToEnd, ADiskThatFillsEndsTheFileWithItsSizesAndAMessage)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the small disk needs root; the fake-chain test covers the full disk";
    const std::string disk = dir.path() + "/small";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=393216,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount()
        {
            if (::umount(path.c_str()) != 0)
                ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{disk};
    {
        auto r = MakeRecorder(2);
        const std::string file = disk + "/38000.416667 0001 Sat 15 Jan 2004 10-00.wav";
        ASSERT_TRUE(r->StartFile(1, file));
        ASSERT_TRUE(notices.waitForCount(1, 30s)) << "the full disk was not reported";
        EXPECT_EQ(notices.last().icon, platform::NoticeIcon::Error);
        EXPECT_NE(notices.last().text.find(file), std::string::npos) << notices.last().text;
        // The recording goes on: the next file, on a disk with room, takes the buffers captured
        // from its start on.
        ASSERT_TRUE(r->StartFile(1, File("next.wav")));
        const std::uint64_t started = r->Capture()->BuffersTaken();
        WaitBuffers(*r, started + 3);
        ASSERT_TRUE(r->StopAll());
        const TWavFile w = ReadWav(file);
        ExpectReadable(file, w, 2);
        EXPECT_GT(w.dataSize, 100000u);
        EXPECT_GT(std::atof(ToolOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuoted(file)).c_str()), 0.5);
        const TWavFile next = ReadWav(File("next.wav"));
        ExpectReadable(File("next.wav"), next, 2);
        EXPECT_GE(next.samples.size(), 2 * 2 * kBufferFrames) << "the next file lacks the buffers captured for it";
    }
    EXPECT_EQ(notices.count(), 1u);
}

} // namespace
} // namespace sorvane
