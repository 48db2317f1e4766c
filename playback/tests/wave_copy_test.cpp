// ctest-labels: threads
// Copying the decoded audio of recordings into WAV files through the player, on the real engine at
// full speed: the copier's rules, the files as ffprobe reads them, and a copy that runs into a
// recording of another layout stopping there.
#include <gtest/gtest.h>

#include "playback/KVRRaWavCopy.h"
#include "streams/UDSWaveFormat.h"
#include "support/PlayerTestKit.h"

#include <filesystem>

using namespace sorvane;
using namespace sorvane::playtest;
using namespace std::chrono_literals;

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n";
}

namespace {

constexpr std::uint16_t kImaAdpcm = 0x11;

TEST(WaveCopier, RulesOfTheInputAndOutputFormats)
{
    TKVRRaWavCopy copy;
    std::string text;
    EXPECT_THROW(copy.OutputFormatText(text), std::runtime_error) << "no input value yet";
    EXPECT_THROW(copy.Start("/tmp/never.wav"), std::runtime_error);
    copy.SetInputSampleRate(32000);
    copy.SetInputChannels(1);
    copy.OutputFormatText(text);
    EXPECT_EQ(text.rfind("PCM 32000Hz Mono", 0), 0u) << text;
    EXPECT_NEAR(copy.OutputKbitPerSec(), 512.0, 0.01);

    int offers = 0;
    copy.ChooseOutputFormat([&](const TDSWaveFormat& initial, const TDSWaveFormatList&, const std::string& title) {
        ++offers;
        EXPECT_EQ(title, "Choose an audio format");
        EXPECT_EQ(initial.SamplesPerSec(), 32000u);
        auto chosen = TDSWaveFormat::CreateEmpty();
        chosen->SetFormatTag(kImaAdpcm).SetSamplesPerSec(8000).SetChannels(1);
        return chosen;
    });
    EXPECT_EQ(copy.OutputFormat().FormatTag(), kImaAdpcm);
    copy.ChooseOutputFormat([](const TDSWaveFormat&, const TDSWaveFormatList&, const std::string&) {
        return std::unique_ptr<TDSWaveFormat>();
    });
    EXPECT_EQ(copy.OutputFormat().FormatTag(), kImaAdpcm) << "a cancelled choice keeps the format";
    copy.SetInputChannels(1);
    EXPECT_EQ(copy.OutputFormat().FormatTag(), 1) << "the same channel count still resets the output to the input";
    EXPECT_EQ(offers, 1);
}

TEST(WaveCopier, AFileThatCannotBeMadeGivesTheCopiersText)
{
    TKVRRaWavCopy copy;
    copy.SetInputSampleRate(22050);
    copy.SetInputChannels(2);
    try {
        copy.Start("/no/such/folder/copy.wav");
        ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("KVRRaWavCopy error - \rWindows Audio Compression Manager could not create output file "
                             "\r\r\"/no/such/folder/copy.wav\"\r\r",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("2.  The format you chose may not allow real-time compression.\r    Try a different one."),
                  std::string::npos);
    }
    EXPECT_FALSE(copy.Started());
}

class PlayerWaveCopy : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }
    void SetUp() override
    {
        rig = std::make_unique<PlayerRig>(rma::RMAOutput::NullUnclocked);
        // The player as the browser makes it, with the copy's format choice answered by the test.
        TKVRPlayerServices services = MakeServices(*rig);
        services.output = rma::RMAOutput::NullUnclocked;
        services.chooseWaveFormat = [this](const TDSWaveFormat& initial, const TDSWaveFormatList&, const std::string&) {
            auto chosen = TDSWaveFormat::CreateEmpty();
            chosen->SetFormatTag(chosenTag).SetSamplesPerSec(chosenRate ? chosenRate : initial.SamplesPerSec());
            chosen->SetChannels(initial.Channels());
            return chosen;
        };
        rig->player.reset();
        rig->player = std::make_unique<TKVRRealAudioG2Play>(std::move(services));
        rig->player->SetLevelDestHandle(&rig->window);
        ASSERT_TRUE(player().InitEngine());
        player().OnStop = [this] {
            ++stops;
            return rma::PNR_OK;
        };
        player().OnWaveCopyStopped = [this](const std::string& reason) { stoppedReasons.push_back(reason); };
        LogFileSpec spec;
        spec.seconds = 6.0;
        std::string error;
        logFile = MakeLogFile(files, "38000.500000 ABC Mon 1 Jan 2004  12_00 PM.rm", spec, error);
        ASSERT_FALSE(logFile.empty()) << error;
    }
    void TearDown() override { rig.reset(); }
    TKVRRealAudioG2Play& player() { return *rig->player; }
    // Plays the open file from `fromMs` to its end with a copy into `wav` running.
    void copyToEnd(const std::string& wav, std::uint16_t tag, std::uint32_t fromMs = 0)
    {
        rig->player->WaveCopyFileName = wav;
        player().PrepareWaveCopy();
        chosenTag = tag;
        player().ChooseWaveFormat();
        player().StartWaveCopy();
        ASSERT_TRUE(player().WaveCopying());
        if (fromMs > 0) {
            ASSERT_TRUE(player().Seek(fromMs));
            ASSERT_TRUE(player().WaitSettled());
        }
        const int stopsBefore = stops;
        ASSERT_TRUE(player().Play());
        ASSERT_TRUE(rig->PumpUntil([&] { return stops > stopsBefore; }, 30s));
    }

    std::unique_ptr<PlayerRig> rig;
    TempFolder files;
    std::string logFile;
    int stops = 0;
    std::uint16_t chosenTag = 1;
    std::uint32_t chosenRate = 0; // 0: the decoded audio's
    std::vector<std::string> stoppedReasons;
};

TEST_F(PlayerWaveCopy, NoFileLoadedMakesNoCopier)
{
    try {
        player().PrepareWaveCopy();
        ADD_FAILURE() << "prepared";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "KVRRealAudioG2Play -\rno RealAudio file loaded for copying to a wave file.");
    }
    player().StopWaveCopy();
    EXPECT_FALSE(player().WaveCopying());
}

TEST_F(PlayerWaveCopy, AStretchIsCopiedAsPcmAndAsImaAdpcmWithItsDuration)
{
    struct Case {
        const char* what;
        std::uint16_t tag;
        std::uint32_t fromMs;
        std::uint32_t rate; // IMA ADPCM takes 8, 11.025, 22.05 and 44.1 kHz: the copy is resampled
        const char* codec;
        const char* text;
    };
    const Case cases[] = {
        {"the whole recording as PCM", 1, 0, 32000, "pcm_s16le", "PCM 32000Hz Mono"},
        {"from 2 s as IMA ADPCM", kImaAdpcm, 2000, 22050, "adpcm_ima_wav", "IMA ADPCM 22050Hz Mono"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(player().OpenFile(logFile)) << player().ErrorText();
        const std::string wav = files.file(std::string(c.codec) + ".wav");
        chosenRate = c.rate;
        copyToEnd(wav, c.tag, c.fromMs);
        std::string formatText;
        player().WaveFormatText(formatText);
        player().StopWaveCopy();
        EXPECT_FALSE(player().WaveCopying());
        const ProbedAudio p = ProbeAudio(wav);
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_EQ(p.rate, static_cast<int>(c.rate));
        EXPECT_EQ(p.channels, 1);
        EXPECT_NEAR(p.duration, 6.0 - c.fromMs / 1000.0, 0.1);
        EXPECT_EQ(formatText.rfind(c.text, 0), 0u) << formatText;
    }
    EXPECT_TRUE(stoppedReasons.empty());
}

TEST_F(PlayerWaveCopy, ACopyThatRunsIntoARecordingOfAnotherLayoutStopsThere)
{
    const std::string stereo = MakeWithFfmpeg(files, "stereo.wav", "sine=f=440:d=3:r=44100",
                                              "-ac 2 -c:a pcm_s16le");
    ASSERT_FALSE(stereo.empty());
    ASSERT_TRUE(player().OpenFile(logFile)) << player().ErrorText();
    const std::string wav = files.file("crossing.wav");
    copyToEnd(wav, 1);
    ASSERT_TRUE(player().WaveCopying()) << "the first recording's end does not end the copy";

    // The next row of the stretch: another rate and channel count.
    ASSERT_TRUE(player().OpenFile(stereo)) << player().ErrorText();
    const int stopsBefore = stops;
    ASSERT_TRUE(player().Play());
    ASSERT_TRUE(rig->PumpUntil([&] { return stops > stopsBefore; }, 30s));
    EXPECT_FALSE(player().WaveCopying());
    ASSERT_EQ(stoppedReasons.size(), 1u);
    EXPECT_NE(stoppedReasons[0].find("another sample rate or channel count"), std::string::npos) << stoppedReasons[0];
    const ProbedAudio p = ProbeAudio(wav);
    EXPECT_EQ(p.rate, 32000);
    EXPECT_EQ(p.channels, 1);
    EXPECT_NEAR(p.duration, 6.0, 0.1) << "the file holds the first recording, with its sizes written";
}

} // namespace
