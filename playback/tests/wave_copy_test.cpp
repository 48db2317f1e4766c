// ctest-labels: threads
// Copying the decoded audio of recordings into WAV files through the player, on the real engine at
// full speed: the copier's rules, the files as ffprobe reads them (in the format chosen), a copy that
// ends at its End Mark by the decoded audio itself, a copy that replaces a file only once complete, a
// copy that runs into a recording of another layout or onto a full disk stopping there, a copy whose
// file or folder is removed while it runs failing.
#include <gtest/gtest.h>

#include "platform/acm/CodecCatalogue.h"
#include "platform/tests/support/LoopMount.h"
#include "playback/KVRRaWavCopy.h"
#include "streams/UDSACMFormat.h"
#include "streams/UDSWaveFormat.h"
#include "support/PlayerTestKit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvane;
using namespace sorvane::playtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n";
}

namespace {

constexpr std::uint16_t kImaAdpcm = 0x11;
constexpr double kSecond = 1.0 / 86400;
constexpr double kRecordingStart = 38000.5; // the start serial in the test recordings' names

std::uint32_t Le32At(const std::string& bytes, std::size_t at)
{
    if (bytes.size() < at + 4)
        return 0;
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

// The files of a folder, by name.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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
    copy.ChooseOutputFormat([&](const TDSWaveFormat& initial, const TDSWaveFormatList& alsoOffered,
                                const std::string& title) {
        ++offers;
        EXPECT_EQ(title, "Choose an audio format");
        EXPECT_EQ(initial.SamplesPerSec(), 32000u);
        // The recording's own rate is offered in both sample widths and layouts.
        EXPECT_EQ(alsoOffered.Count(), 4);
        for (int i = 0; i < alsoOffered.Count(); ++i) {
            EXPECT_EQ(alsoOffered.Items(i)->FormatTag(), 1);
            EXPECT_EQ(alsoOffered.Items(i)->SamplesPerSec(), 32000u);
        }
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

TEST(WaveCopier, ACopyWhoseFileOrFolderIsRemovedWhileItRunsFailsAndSaysSo)
{
    // Writes into a file that was unlinked go on without an error: only the finish can tell that
    // nothing of the copy is left where the operator chose.
    struct Case {
        const char* what;
        bool replacing;  // an older file of the name is there, and the operator agreed to replace it
        bool folder;     // the whole folder goes, else only the file
    };
    const Case cases[] = {
        {"a new file whose folder goes", false, true},
        {"a new file that is deleted", false, false},
        {"a replacing copy whose folder goes", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder files;
        const std::string folder = files.file("copies");
        fs::create_directory(folder);
        const std::string target = folder + "/copy.wav";
        if (c.replacing)
            std::ofstream(target, std::ios::binary) << "the file that was there";
        TKVRRaWavCopy copy;
        copy.SetInputSampleRate(32000);
        copy.SetInputChannels(1);
        copy.Start(target, c.replacing);
        const std::vector<char> audio(64000, 1);
        ASSERT_TRUE(copy.Write(audio.data(), audio.size()));
        if (c.folder) {
            fs::remove_all(folder);
        } else {
            fs::remove(target);
        }
        ASSERT_TRUE(copy.Write(audio.data(), audio.size())) << "the writes themselves do not fail";
        const TDSStatus status = copy.Finish(true);
        EXPECT_FALSE(status.ok()) << "a copy that is not there is no finished copy";
        EXPECT_EQ(status.message(), "KVRRaWavCopy - " + target
                                        + " is no longer there: it, or its folder, was removed while the copy ran.");
        EXPECT_EQ(copy.WhatTheTargetHolds(), "Nothing of the copy is kept.");
        EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder));
    }
}

// The copier's start, with leave to replace, in a child process run by `uid` (the test's own user
// when it is not root): 0 when it refused with its text, 1 when it replaced the file, 2 otherwise.
int ReplaceAs(uid_t uid, const std::string& target)
{
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        if (::geteuid() != uid && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        TKVRRaWavCopy copy;
        copy.SetInputSampleRate(32000);
        copy.SetInputChannels(1);
        try {
            copy.Start(target, true);
        } catch (const std::runtime_error& error) {
            const bool text = std::string(error.what()).find("could not create output file") != std::string::npos;
            ::_exit(text ? 0 : 2);
        }
        const std::vector<char> audio(64000, 1);
        const bool written = copy.Write(audio.data(), audio.size());
        ::_exit(written && copy.Finish(true).ok() ? 1 : 2);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status);
}

TEST(WaveCopier, AFileTheUserMayNotWriteIsNotReplaced)
{
    // The copy takes an existing file's place by a rename, which only needs leave for the folder: a
    // read-only file and another user's file in a folder open to all are refused all the same. As
    // root the copier runs as "nobody", who may write into the folder but not into either file.
    const bool root = ::geteuid() == 0;
    const uid_t copier = root ? 65534 : ::geteuid();
    TempFolder files;
    const std::string folder = files.file("shared");
    fs::create_directory(folder);
    fs::permissions(files.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::all);
    struct Case {
        const char* what;
        const char* name;
        bool copiersOwn; // else root's (only when the test runs as root)
    };
    const Case cases[] = {
        {"the copier's own read-only file", "read-only.wav", true},
        {"another user's file", "others.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.copiersOwn && !root)
            continue;
        const std::string target = folder + "/" + c.name;
        const std::string old = std::string("the file that was there: ") + c.name;
        std::ofstream(target, std::ios::binary) << old;
        if (c.copiersOwn) {
            ASSERT_EQ(::chown(target.c_str(), copier, static_cast<gid_t>(-1)), 0);
        }
        fs::permissions(target, c.copiersOwn ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                                             : fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
        EXPECT_EQ(ReplaceAs(copier, target), 0) << "refused with the copier's text";
        EXPECT_TRUE(ReadFileBytes(target) == old) << "the file is as it was";
    }
    std::vector<std::string> expected{"read-only.wav"};
    if (root)
        expected.insert(expected.begin(), "others.wav");
    EXPECT_EQ(FilesIn(folder), expected) << "no copy left beside them";
}

TEST(WaveCopier, AReplacedFileKeepsItsPermissions)
{
    // The copy is a new file renamed into the old one's place: it is given the old file's mode, so a
    // private file stays private (and a shared one shared).
    TempFolder files;
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::group_write | fs::perms::others_read}) {
        const std::string target = files.file("private.wav");
        std::ofstream(target, std::ios::binary) << "the file that was there";
        fs::permissions(target, mode);
        TKVRRaWavCopy copy;
        copy.SetInputSampleRate(32000);
        copy.SetInputChannels(1);
        copy.Start(target, true);
        const std::vector<char> audio(64000, 1);
        ASSERT_TRUE(copy.Write(audio.data(), audio.size()));
        ASSERT_TRUE(copy.Finish(true).ok());
        EXPECT_EQ(fs::file_size(target), 64000u + 46u) << "the copy took the file's place";
        EXPECT_EQ(fs::status(target).permissions(), mode);
        fs::remove(target);
    }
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
            if (chosenFormat)
                return chosenFormat->CloneFormat();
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
    std::unique_ptr<TDSWaveFormat> chosenFormat; // a whole format the operator picks (else tag and rate)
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
    EXPECT_NE(stoppedReasons[0].find("the next recording, " + stereo + ", has another sample rate or channel count"),
              std::string::npos)
        << "the message names the recording the copy ran into: " << stoppedReasons[0];
    const ProbedAudio p = ProbeAudio(wav);
    EXPECT_EQ(p.rate, 32000);
    EXPECT_EQ(p.channels, 1);
    EXPECT_NEAR(p.duration, 6.0, 0.1) << "the file holds the first recording, with its sizes written";
}

TEST_F(PlayerWaveCopy, TheFileHasTheChosenFormatWhole)
{
    // The operator's choice from the format list, bits and bit rate included: the file holds that
    // format, and so the size estimate the space check used holds for the file.
    struct Case {
        const char* what;
        acm::FormatRecord chosen;
        const char* codec;
        int rate, channels, bits;
        long bitRate;
    };
    const Case cases[] = {
        {"PCM at the recording's own rate, 8 bits", acm::WaveFormatFields::Pcm(32000, 8, 1), "pcm_u8", 32000, 1, 8,
         256000},
        {"PCM 22.05 kHz stereo", acm::WaveFormatFields::Pcm(22050, 16, 2), "pcm_s16le", 22050, 2, 16, 705600},
        {"MPEG Layer-3 at 96 kbit/s", *acm::catalogue::Canonical(acm::kTagMpegLayer3, 44100, 1, 16, 96), "mp3", 44100,
         1, 0, 96000},
        {"IMA ADPCM 11.025 kHz", *acm::catalogue::Canonical(kImaAdpcm, 11025, 1), "adpcm_ima_wav", 11025, 1, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(player().OpenFile(logFile)) << player().ErrorText();
        const std::string wav = files.file(std::string(c.codec) + ".wav");
        chosenFormat = FormatOfRecord(c.chosen);
        copyToEnd(wav, 0);
        const double estimate = player().WaveKbitPerSec();
        player().StopWaveCopy();
        const ProbedAudio p = ProbeAudio(wav);
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_EQ(p.rate, c.rate);
        EXPECT_EQ(p.channels, c.channels);
        EXPECT_EQ(p.bitsPerSample, c.bits);
        if (c.bitRate) {
            EXPECT_EQ(p.bitRate, c.bitRate);
        }
        EXPECT_NEAR(p.duration, 6.0, 0.1);
        const double audioBytes = static_cast<double>(std::filesystem::file_size(wav)) - 100;
        EXPECT_NEAR(audioBytes, estimate * 1000 / 8 * 6.0, estimate * 1000 / 8 * 6.0 * 0.05)
            << "the file is the size the estimate said";
    }
}

TEST_F(PlayerWaveCopy, ACopyHoldsExactlyTheAudioFromItsStartToItsEnd)
{
    // Clicks in the recording mark where its audio lies: the copy from 2 s to the end at 8 s holds
    // the two inside at their places and neither of the two just outside, whatever the timing of the
    // reports (here the engine runs at full speed, far ahead of them).
    const std::string recording = files.file("38000.500000 ABC Mon 1 Jan 2004  12_00 PM.wav");
    WriteClickWav(recording, 32000, 10.0, {1.95, 2.5, 7.9, 8.05});
    ASSERT_TRUE(player().OpenFile(recording)) << player().ErrorText();
    const std::string wav = files.file("stretch.wav");
    player().WaveCopyEndTime = kRecordingStart + 8 * kSecond;
    copyToEnd(wav, 1, 2000);
    EXPECT_FALSE(player().WaveCopying()) << "the copy ended by itself at its end";
    player().StopWaveCopy();
    double seconds = 0;
    const std::vector<double> clicks = ClickTimes(wav, &seconds);
    EXPECT_NEAR(seconds, 6.0, 0.002);
    ASSERT_EQ(clicks.size(), 2u) << "only the clicks between the start and the end";
    EXPECT_NEAR(clicks[0], 0.5, 0.002);
    EXPECT_NEAR(clicks[1], 5.9, 0.002);
    EXPECT_TRUE(stoppedReasons.empty());
}

TEST_F(PlayerWaveCopy, AnExistingFileIsReplacedOnlyByACompleteCopy)
{
    const std::string wav = files.file("existing.wav");
    const std::string old = "the operator's older file";
    auto writeOld = [&] { std::ofstream(wav, std::ios::binary) << old; };
    auto prepare = [&] {
        ASSERT_TRUE(player().OpenFile(logFile)) << player().ErrorText();
        player().WaveCopyFileName = wav;
        player().PrepareWaveCopy();
    };
    writeOld();
    prepare();
    EXPECT_THROW(player().StartWaveCopy(), std::runtime_error) << "not without the operator's leave";
    EXPECT_EQ(ReadFileBytes(wav), old);
    // Never the recording being played, even with leave.
    const std::string recording = ReadFileBytes(logFile);
    player().WaveCopyFileName = logFile;
    player().WaveCopyReplaceConfirmed = true;
    EXPECT_THROW(player().StartWaveCopy(), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(logFile), recording);
    player().WaveCopyFileName = wav;
    player().WaveCopyReplaceConfirmed = false;

    // Stopped before its end (the end lies past the recording): the old file stays, nothing beside it.
    player().StopWaveCopy();
    player().WaveCopyReplaceConfirmed = true;
    player().WaveCopyEndTime = kRecordingStart + 60 * kSecond;
    copyToEnd(wav, 1);
    EXPECT_TRUE(player().WaveCopying());
    EXPECT_EQ(ReadFileBytes(wav), old) << "the old file is untouched while the copy runs";
    player().StopWaveCopy();
    EXPECT_EQ(ReadFileBytes(wav), old);
    EXPECT_EQ(FilesIn(files.path()).size(), 2u) << "the recording and the old file, no partial copy";

    // Complete: the copy takes the old file's place.
    player().WaveCopyReplaceConfirmed = true;
    player().WaveCopyEndTime = kRecordingStart + 5 * kSecond;
    copyToEnd(wav, 1);
    EXPECT_FALSE(player().WaveCopying());
    EXPECT_NEAR(ProbeAudio(wav).duration, 5.0, 0.01);
    EXPECT_EQ(FilesIn(files.path()).size(), 2u);
}

TEST_F(PlayerWaveCopy, ACopyOntoAFullDiskStopsSaysWhyAndKeepsAValidShorterFile)
{
    platform::testing::LoopMount disk(files.path() + "/disk");
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.why();
    FillDiskLeaving(disk.path().string(), 100000); // about a second and a half of the copy's 64 kB/s
    ASSERT_TRUE(player().OpenFile(logFile)) << player().ErrorText();
    const std::string wav = (disk.path() / "copy.wav").string();
    copyToEnd(wav, 1);
    EXPECT_FALSE(player().WaveCopying()) << "the copy stopped";
    ASSERT_EQ(stoppedReasons.size(), 1u);
    EXPECT_EQ(stoppedReasons[0].rfind("Copying to Wave File stopped:", 0), 0u) << stoppedReasons[0];
    EXPECT_NE(stoppedReasons[0].find("No space left on device"), std::string::npos) << stoppedReasons[0];
    EXPECT_NE(stoppedReasons[0].find("The file holds the audio copied until then."), std::string::npos);

    const std::string bytes = ReadFileBytes(wav);
    ASSERT_GT(bytes.size(), 46u);
    EXPECT_EQ(Le32At(bytes, 4), bytes.size() - 8) << "the RIFF size is the file's";
    EXPECT_EQ(Le32At(bytes, 42) + 46 + (Le32At(bytes, 42) & 1), bytes.size()) << "the data size is the audio's";
    const ProbedAudio p = ProbeAudio(wav);
    EXPECT_EQ(p.codec, "pcm_s16le");
    EXPECT_GT(p.duration, 0.5);
    EXPECT_LT(p.duration, 3.0);
    EXPECT_NEAR(p.duration, Le32At(bytes, 42) / 64000.0, 0.001);
}

} // namespace
