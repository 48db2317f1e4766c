// ctest-labels: pulse
// ctest-pipewire: HelixProdEndToEnd.ThreeFiles*
// Records from the test ALSA capture device through the Log recorder and the real encoder library
// into three consecutive files, then checks the files with ffprobe and the decoded audio with
// ffmpeg against the signal that was captured.
//
// The three-file run captures the prepared file through ALSA's file plugin with the test sound
// server's null-sink monitor as its slave (PulseAudio, or PipeWire in the PipeWire run): the same
// file capture as the test device "sorvane_capture", but paced in real time like a sound card.
// "sorvane_capture" itself has the null device as its slave and delivers as fast as it is read
// (thousands of buffers a second); the device callback never waits, so any consumer that does real
// work falls behind it and the device's pool drops buffers before the recorder sees them. A sound
// card delivers ten buffers a second, which the capture thread takes in microseconds.
#include "recorders/KVRHelixProd.h"
#include "recorders/KVRRealAudioFileHdr.h"
#include "recorders/tests/support/CollectingMessageTarget.h"
#include "recorders/tests/support/PacedCaptureDevice.h"
#include "recorders/tests/support/RecorderTestPaths.h"
#include "recorders/tests/support/RmFixture.h"
#include "streams/tests/support/ToolRun.h"

#include "platform/files/IniFile.h"
#include "platform/tests/support/TestSoundServer.h"
#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "platform/messages/fakes/RecordingUserNotices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>


namespace sorvane {
namespace {

using testing::ShellQuoted;
using testing::ToolOutput;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRate = 44100;
using testing::kPacedCaptureDevice;
constexpr double kSignalSeconds = 30.0;
constexpr double kFileSeconds[] = {2.5, 3.0, 2.0};

// The captured signal: a rising chirp on the left and a falling one on the right, so every stretch
// of a few thousand frames has one place in the signal where it fits.
double Phase(double t, double f0, double f1)
{
    const double k = (f1 - f0) / kSignalSeconds;
    return 2 * M_PI * (f0 * t + k * t * t / 2);
}
float SignalLeft(std::int64_t frame)
{
    return static_cast<float>(0.4 * std::sin(Phase(static_cast<double>(frame) / kRate, 200, 3000)));
}
float SignalRight(std::int64_t frame)
{
    return static_cast<float>(0.4 * std::sin(Phase(static_cast<double>(frame) / kRate, 2500, 300)));
}

// key=value lines of ffprobe's flat output for the first audio stream and the format.
std::map<std::string, std::string> Probe(const std::string& file)
{
    std::map<std::string, std::string> values;
    std::string text = ToolOutput("ffprobe -v error -select_streams a:0 -show_entries "
                           "stream=codec_name,codec_tag_string,sample_rate,channels:format=duration:format_tags "
                           "-of flat=s=_ " + ShellQuoted(file));
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

std::string Tag(const std::map<std::string, std::string>& probe, const std::string& name)
{
    for (const auto& [key, value] : probe) {
        auto pos = key.rfind("_tags_");
        if (pos != std::string::npos && key.substr(pos + 6) == name)
            return value;
    }
    return "(missing)";
}

// The decoded audio, 32-bit float stereo at the capture rate.
std::vector<float> Decode(const std::string& file)
{
    std::string raw = file + ".f32";
    ToolOutput("ffmpeg -v error -y -i " + ShellQuoted(file) + " -f f32le -ac 2 -ar 44100 " + ShellQuoted(raw));
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Where a stretch of decoded frames fits best in the signal, searched around `expected`: every
// second position first, then the neighbours of the best.
struct Fit {
    std::int64_t position = -1;
    double correlation = 0;
};
const std::vector<float>& SignalTable()
{
    static const std::vector<float> table = [] {
        const auto frames = static_cast<std::int64_t>(kSignalSeconds * kRate);
        std::vector<float> t(static_cast<std::size_t>(frames) * 2);
        for (std::int64_t f = 0; f < frames; ++f) {
            t[2 * f] = SignalLeft(f);
            t[2 * f + 1] = SignalRight(f);
        }
        return t;
    }();
    return table;
}
Fit FindInSignal(const std::vector<float>& decoded, std::int64_t from, std::int64_t expected, std::int64_t radius)
{
    constexpr int kWindow = 2048;
    const std::vector<float>& signal = SignalTable();
    const auto signalFrames = static_cast<std::int64_t>(signal.size() / 2);
    Fit best;
    if (from < 0 || static_cast<std::size_t>((from + kWindow) * 2) > decoded.size())
        return best;
    const float* d = decoded.data() + 2 * from;
    double energy = 0;
    for (int i = 0; i < 2 * kWindow; ++i)
        energy += double(d[i]) * d[i];
    auto correlationAt = [&](std::int64_t p) {
        const float* s = signal.data() + 2 * p;
        double dot = 0, ref = 0;
        for (int i = 0; i < 2 * kWindow; ++i) {
            dot += double(d[i]) * s[i];
            ref += double(s[i]) * s[i];
        }
        return dot / std::sqrt(energy * ref + 1e-12);
    };
    const std::int64_t lo = std::max<std::int64_t>(0, expected - radius);
    const std::int64_t hi = std::min<std::int64_t>(signalFrames - kWindow, expected + radius);
    for (std::int64_t p = lo; p <= hi; p += 2)
        if (double c = correlationAt(p); c > best.correlation)
            best = Fit{p, c};
    if (best.position >= 0)
        for (std::int64_t p = std::max(lo, best.position - 2); p <= std::min(hi, best.position + 2); ++p)
            if (double c = correlationAt(p); c > best.correlation)
                best = Fit{p, c};
    return best;
}

class HelixProdEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        programDir = testing::ProgramDir() + "/";
        if (!fs::exists(programDir + "Tools/libEncSession.so"))
            GTEST_SKIP() << "the encoder library is not built in " << programDir;
        if (ToolOutput("command -v ffprobe ffmpeg").empty())
            GTEST_SKIP() << "ffprobe/ffmpeg missing";
        // The ALSA test device captures $SORVANE_TEST_AUDIO_DIR/capture.raw.
        std::vector<char> block;
        const auto frames = static_cast<std::int64_t>(kSignalSeconds * kRate);
        std::ofstream out(dir.file("capture.raw"), std::ios::binary);
        for (std::int64_t f = 0; f < frames; ++f)
            for (float v : {SignalLeft(f), SignalRight(f)}) {
                auto s = static_cast<std::int16_t>(std::lround(v * 32767));
                block.push_back(static_cast<char>(s & 0xFF));
                block.push_back(static_cast<char>((s >> 8) & 0xFF));
            }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.close();
        // The project's test devices plus the same file capture paced by the test server's monitor.
        testing::UsePacedCaptureDevice(dir.path());
        devices = std::make_shared<platform::PortAudioInputDevices>();
        if (devices->findByName("sorvane_capture") < 0)
            GTEST_SKIP() << "the test capture device is not listed";
        captures = std::make_unique<platform::PortAudioCaptureFactory>(devices);
        fs::create_directories(dir.path() + "/Audio");
    }

    // The recorder's environment: its settings file in this folder, the test devices and notices.
    THelixProdEnvironment Environment()
    {
        THelixProdEnvironment env;
        env.settingsPath = dir.file("Sorvane.ini");
        env.programFolder = programDir;
        env.devices = devices.get();
        env.captures = captures.get();
        env.notices = &notices;
        return env;
    }

    std::string programDir;
    testing::TempFolder dir;
    std::shared_ptr<platform::PortAudioInputDevices> devices;
    std::unique_ptr<platform::PortAudioCaptureFactory> captures;
    platform::RecordingUserNotices notices;
    testing::CollectingMessageTarget window;
};

TEST_F(HelixProdEndToEnd, ThreeFilesHoldEveryCapturedSampleAndVerifiedStamps)
{
    if (const std::string why = platform::testing::testSoundServer().skipReason(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_GE(devices->findByName(kPacedCaptureDevice), 0) << "the paced capture device is not listed";

    auto prod = std::make_unique<TKVRHelixProd>(Environment(), false, false);
    prod->SetDoEncryptFileName(true);
    prod->SetAudioRecID(1);
    prod->SetNotifyWindow(&window);

    // First pass to read the catalogue, then the settings: the device, stereo and a 44.1 kHz
    // stereo flavour.
    ASSERT_NO_THROW(prod->Initialise());
    std::string flavour;
    for (int i = 0; i < prod->Codecs().FlavourCount(); ++i) {
        TCodecInfo info;
        prod->Codecs().GetCodecInfo(i, info);
        if (info.audioSampleRate == 44100 && info.channels == 2 && info.avgBitrate >= 192000 && flavour.empty())
            flavour = info.displayName;
    }
    ASSERT_FALSE(flavour.empty());
    {
        platform::IniFile ini(dir.file("Sorvane.ini"));
        ini.writeString("RealAudioRecorder 1", "Device Name", kPacedCaptureDevice);
        ini.writeInteger("RealAudioRecorder 1", "ChannelMode", 2);
        ini.writeString("RealAudioRecorder 1", "RealAudio Flavor", flavour);
    }
    prod->LoadSettings();
    prod->ResolveStoredDevice();
    prod->SelectFlavour(prod->FlavourIndex());
    ASSERT_EQ(prod->DeviceName(), kPacedCaptureDevice);
    ASSERT_EQ(prod->DeviceID(), devices->findByName(kPacedCaptureDevice)) << "the chosen device is the one opened";
    ASSERT_EQ(prod->ChannelMode(), TChannelMode::cmStereo);

    const std::string names[] = {"38000.416667 0001 Sat 15 Jan 2004 10-00.rm", "38000.458333 0001 Sat 15 Jan 2004 11-00.rm",
                                 "38000.500000 0001 Sat 15 Jan 2004 12-00.rm"};
    const std::string titles[] = {"Log 10:00", "Log 11:00", "Log 12:00"};
    const std::uint64_t bytesPerSec = 44100 * 4;
    for (int i = 0; i < 3; ++i) {
        prod->SetTitle(1, titles[i]);
        prod->SetAuthor(1, "Station One");
        prod->SetCopyright(1, "(c) Station One");
        ASSERT_NO_THROW(prod->StartFile(1, dir.path() + "/Audio/" + names[i])) << i;
        const auto want = static_cast<std::uint64_t>(kFileSeconds[i] * bytesPerSec);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (prod->Encoder(1).BytesDone() < want && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(prod->Encoder(1).BytesDone(), want) << "file " << i << " was not fed";
    }
    const std::uint64_t overruns = prod->Capture().DeviceOverruns();
    ASSERT_TRUE(prod->StopAll());
    std::vector<std::uint64_t> fedBytes;
    const auto finished = prod->FinishedFiles();
    ASSERT_EQ(finished.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(finished[i].fileName, dir.path() + "/Audio/" + names[i]);
        fedBytes.push_back(finished[i].bytesDone);
    }
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
    EXPECT_EQ(prod->Capture().DroppedBuffers(), 0u);
    ASSERT_EQ(overruns, 0u) << "the device dropped buffers; the signal check below needs all of them";

    // Where the capture began in the signal: found from the first file's audio, searched over the
    // first seconds of the signal. The first file starts with the capture (its encoder runs before
    // the device opens), so that is the prepared file's first frame.
    std::int64_t expectedStart = -1;
    for (int i = 0; i < 3; ++i) {
        const std::string file = dir.path() + "/Audio/" + names[i];
        SCOPED_TRACE(names[i]);
        const double fedSeconds = static_cast<double>(fedBytes[i]) / bytesPerSec;

        auto probe = Probe(file);
        EXPECT_EQ(probe["streams_stream_0_codec_name"], "ac3");
        EXPECT_EQ(probe["streams_stream_0_codec_tag_string"], "dnet");
        EXPECT_EQ(probe["streams_stream_0_sample_rate"], "44100");
        EXPECT_EQ(probe["streams_stream_0_channels"], "2");
        EXPECT_NEAR(std::atof(probe["format_duration"].c_str()), fedSeconds, 0.2);
        EXPECT_EQ(Tag(probe, "title"), titles[i]);
        EXPECT_EQ(Tag(probe, "author"), "Station One");
        EXPECT_EQ(Tag(probe, "copyright"), "(c) Station One");
        EXPECT_EQ(Tag(probe, "KVRFN"), names[i]);
        const std::string stamp = Tag(probe, "KVRHA");
        EXPECT_EQ(stamp.size(), 64u);
        EXPECT_EQ(stamp.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stamp;
        {
            TKVRRealAudioFileHdr h(file, TKVRRealAudioFileHdr::kOpenReadShared);
            EXPECT_EQ(ComputeFileStamp(h, names[i]), stamp);
            EXPECT_EQ(Tag(probe, kFileDigestProperty), h.FileDigestHex());
        }
        EXPECT_EQ(CheckFileStamp(file).verdict, TStampVerdict::Verified);

        // The decoded audio is the captured signal from where the previous file ended; only the
        // codec's priming and padding (an AC-3 block or so) may differ at the boundary.
        auto decoded = Decode(file);
        const auto decodedFrames = static_cast<std::int64_t>(decoded.size() / 2);
        const auto fedFrames = static_cast<std::int64_t>(fedBytes[i] / 4);
        EXPECT_NEAR(static_cast<double>(decodedFrames), static_cast<double>(fedFrames), 0.2 * kRate);
        constexpr std::int64_t kCodecSlack = 1536 + 256;
        // The first file's time axis starts when the device was asked to start: it begins with
        // silence for as long as the device took to deliver its first audio (the null sink's monitor
        // takes about 2 s), then the signal from its first frame.
        std::int64_t lead = 0;
        if (i == 0) {
            while (lead < decodedFrames && std::fabs(decoded[2 * lead]) < 0.02f && std::fabs(decoded[2 * lead + 1]) < 0.02f)
                ++lead;
            EXPECT_LT(lead, 3 * kRate) << "the device's first audio came within its first-buffer limit";
            Fit first = FindInSignal(decoded, lead + 3000, 3000, 3 * kRate);
            ASSERT_GT(first.correlation, 0.9) << "the first file does not hold the signal";
            // Decoded frame d holds signal frame d + expectedStart.
            expectedStart = first.position - (lead + 3000);
            EXPECT_LE(std::llabs(expectedStart + lead), kCodecSlack) << "the first captured frames are missing";
        }
        // A window in every half buffer: each captured buffer is found where it belongs, so none is
        // missing, repeated or out of order.
        constexpr std::int64_t kStep = kRate / 20;
        for (std::int64_t at = lead + 3000; at <= fedFrames - 6000; at += kStep) {
            Fit fit = FindInSignal(decoded, at, expectedStart + at, 3 * kCodecSlack);
            EXPECT_GT(fit.correlation, 0.9) << "at decoded frame " << at;
            EXPECT_LE(std::llabs(fit.position - (expectedStart + at)), kCodecSlack)
                << "at decoded frame " << at << ": found at " << fit.position << ", expected about "
                << expectedStart + at;
        }
        expectedStart += fedFrames;
    }

    // A recording that was changed no longer verifies: one byte of its title, one byte of the key
    // block the stamp is keyed with, or its name.
    const std::string original = dir.path() + "/Audio/" + names[0];
    const auto good = testing::ReadFileBytes(original);
    const std::string goodText(good.begin(), good.end());
    const std::size_t cont = goodText.find("CONT");
    ASSERT_NE(cont, std::string::npos);
    ASSERT_EQ(goodText.compare(cont + 12, std::strlen(titles[0].c_str()), titles[0]), 0) << "title at CONT + 12";
    const auto keyAt = static_cast<std::size_t>(TKVRRealAudioFileHdr::KeyBlockPosition(static_cast<std::int64_t>(good.size())));
    const struct {
        const char* label;
        std::size_t offset;
    } changes[] = {{"a title byte", cont + 12 + 1}, {"the first key byte", keyAt}, {"a later key byte", keyAt + 20}};
    for (const auto& change : changes) {
        auto bytes = good;
        bytes[change.offset] = static_cast<unsigned char>(bytes[change.offset] + 1);
        testing::WriteFileBytes(original, bytes);
        EXPECT_EQ(CheckFileStamp(original).verdict, TStampVerdict::HashMismatch) << change.label;
    }
    testing::WriteFileBytes(original, good);
    ASSERT_EQ(CheckFileStamp(original).verdict, TStampVerdict::Verified);
    const std::string renamed = dir.path() + "/Audio/38000.416667 0001 Sat 15 Jan 2004 10-01.rm";
    fs::rename(original, renamed);
    EXPECT_EQ(CheckFileStamp(renamed).verdict, TStampVerdict::NameMismatch);
}

TEST_F(HelixProdEndToEnd, TruncatedRecordingStillOpens)
{
    platform::IniFile(dir.file("Sorvane.ini")).writeString("RealAudioRecorder 1", "Device Name", "sorvane_capture");
    auto prod = std::make_unique<TKVRHelixProd>(Environment(), false, false);
    prod->SetDoEncryptFileName(true);
    ASSERT_NO_THROW(prod->Initialise());
    const std::string file = dir.path() + "/Audio/cut.rm";
    prod->SetTitle(1, "Cut");
    ASSERT_NO_THROW(prod->StartFile(1, file));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (prod->Encoder(1).BytesDone() < 3u * static_cast<std::uint64_t>(prod->Capture().BytesPerSec()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    prod->StopAll();

    auto bytes = testing::ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 20000u);
    const std::string cut = dir.path() + "/Audio/cut-copy.rm";
    // Cut in the middle of the packets: half way through the DATA chunk, off any packet boundary.
    std::size_t dataAt = 0;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const std::uint32_t size = (std::uint32_t(bytes[at + 4]) << 24) | (std::uint32_t(bytes[at + 5]) << 16) |
                                   (std::uint32_t(bytes[at + 6]) << 8) | bytes[at + 7];
        if (std::memcmp(bytes.data() + at, "DATA", 4) == 0) {
            dataAt = at;
            break;
        }
        if (size < 8)
            break;
        at += size;
    }
    ASSERT_GT(dataAt, 0u) << "no DATA chunk";
    ASSERT_GT(bytes.size() - dataAt, 10000u);
    bytes.resize(dataAt + (bytes.size() - dataAt) / 2 + 7);
    testing::WriteFileBytes(cut, bytes);
    TKVRRealAudioFileHdr h(cut, TKVRRealAudioFileHdr::kOpenReadShared);
    EXPECT_TRUE(h.HasStream());
    EXPECT_EQ(h.Title(), "Cut");
    EXPECT_EQ(h.ReadProperty("KVRFN"), "cut.rm");
    auto probe = Probe(cut);
    EXPECT_EQ(probe["streams_stream_0_codec_name"], "ac3");
    EXPECT_GT(std::atof(probe["format_duration"].c_str()), 0.5);
}

} // namespace
} // namespace sorvane
