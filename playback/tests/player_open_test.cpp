// ctest-labels: threads
// Opening recordings in the real engine: the open worker with the main thread processing messages,
// the stamp check of Log recordings, the header strings, the format texts and the open errors.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "recorders/KVRRealAudioFileHdr.h"
#include "support/PlayerTestKit.h"

using namespace sorvane;
using namespace sorvane::playtest;
using namespace std::chrono_literals;

// Qt's event queue hands the posted engine reports to the main thread under its own locks, which
// ThreadSanitizer cannot see in the uninstrumented Qt library; races with Qt Core on the stack are
// not judged here. Races in the player's own state (worker and main thread) stay checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n";
}

namespace {

class PlayerOpen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }
    void SetUp() override
    {
        rig = std::make_unique<PlayerRig>();
        ASSERT_TRUE(rig->player->InitEngine());
    }
    void TearDown() override { rig.reset(); }
    TKVRRealAudioG2Play& player() { return *rig->player; }

    std::unique_ptr<PlayerRig> rig;
    TempFolder files;
};

// ---------------------------------------------------------------------------------------------
// Stamp outcomes on Log recordings made by the encoder library

TEST_F(PlayerOpen, IntactLogRecordingVerifiesAndGivesItsHeaderStrings)
{
    std::string error;
    const std::string path = MakeLogFile(files, "46010.500000-1-Log.rm", {}, error);
    ASSERT_FALSE(path.empty()) << error;

    ASSERT_TRUE(player().OpenFile(path)) << player().ErrorText();
    EXPECT_EQ(player().FileSecurity(), TFileSecurity::fsFileNameOK);
    EXPECT_EQ(player().StoredFileName(), "46010.500000-1-Log.rm");
    EXPECT_EQ(player().Title, "Log Channel 1");
    EXPECT_EQ(player().Author, "Station Author");
    EXPECT_EQ(player().Copyright, "(c) Station");
    EXPECT_EQ(player().FileSize, static_cast<std::int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(player().CurrentFile, path);
    EXPECT_EQ(player().PlayState, 1);
    EXPECT_EQ(player().ErrorText(), "");
    EXPECT_EQ(player().CodecID(), "dnet");
    EXPECT_EQ(player().Channels(), 1);  // the encoder's flavour 0: 32 kHz mono, 32 kbit/s
    EXPECT_EQ(player().HdrPropsLst().size(), 1u);
    EXPECT_EQ(player().HdrPropsLst().at(0).rfind("OPAQUE DATA - Size ", 0), 0u);
    // AC-3 is "dnet": a music codec with the RealAudio 3/5 text; no stereo word for mono.
    EXPECT_EQ(player().AudioFormatText, "RealAudio 32 Kbps Music (RA 3/5)");
    EXPECT_EQ(player().PacketsLevelDelay, 20u);
}

// Each case makes its file from a freshly encoded Log recording (or another kind of file).
struct StampCase {
    const char* name;
    std::function<std::string(const TempFolder&, std::string& error)> make;
    TFileSecurity security;
    const char* storedName;
    const char* title;
};
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

const char* const kLogName = "46010.541667-1-Log.rm";

std::string EncodedLog(const TempFolder& folder, std::string& error, LogFileSpec spec = {})
{
    return MakeLogFile(folder, kLogName, spec, error);
}

class StampOutcome : public PlayerOpen, public ::testing::WithParamInterface<StampCase> {};

TEST_P(StampOutcome, OpenTellsWhetherTheRecordingIsAsRecorded)
{
    const StampCase& c = GetParam();
    std::string error;
    const std::string path = c.make(files, error);
    ASSERT_FALSE(path.empty()) << error;
    ASSERT_TRUE(player().OpenFile(path)) << player().ErrorText();
    EXPECT_EQ(player().FileSecurity(), c.security);
    EXPECT_EQ(player().StoredFileName(), c.storedName);
    EXPECT_EQ(player().Title, c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StampOutcome,
    ::testing::Values(
        StampCase{"intact", [](const TempFolder& f, std::string& e) { return EncodedLog(f, e); },
                  TFileSecurity::fsFileNameOK, kLogName, "Log Channel 1"},
        // Renamed: the stamp still verifies against the stored name, which is not the file's name now.
        StampCase{"renamed",
                  [](const TempFolder& f, std::string& e) {
                      const std::string original = EncodedLog(f, e);
                      if (original.empty())
                          return original;
                      std::filesystem::rename(original, f.file("renamed.rm"));
                      return f.file("renamed.rm");
                  },
                  TFileSecurity::fsFileNameMisMatch, kLogName, "Log Channel 1"},
        // Title edited in place (same length): the stamp no longer verifies.
        StampCase{"title_edited",
                  [](const TempFolder& f, std::string& e) {
                      const std::string path = EncodedLog(f, e);
                      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
                      std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                      const auto at = bytes.find("Log Channel 1");
                      if (at == std::string::npos) {
                          e = "title not found";
                          return std::string();
                      }
                      file.seekp(static_cast<std::streamoff>(at));
                      file.write("Log Channel 2", 13);
                      return path;
                  },
                  TFileSecurity::fsHashMisMatch, kLogName, "Log Channel 2"},
        // One audio byte changed: only the whole-file digest can tell.
        StampCase{"audio_edited",
                  [](const TempFolder& f, std::string& e) {
                      const std::string path = EncodedLog(f, e);
                      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
                      file.seekg(-1, std::ios::end);
                      const char last = static_cast<char>(file.get());
                      file.seekp(-1, std::ios::end);
                      file.put(static_cast<char>(last ^ 1));
                      return path;
                  },
                  TFileSecurity::fsHashMisMatch, kLogName, "Log Channel 1"},
        // Stamped before the whole-file digest existed: checked on its name and texts, as always.
        StampCase{"older_stamp",
                  [](const TempFolder& f, std::string& e) {
                      LogFileSpec spec;
                      spec.fileDigest = false;
                      return EncodedLog(f, e, spec);
                  },
                  TFileSecurity::fsFileNameOK, kLogName, "Log Channel 1"},
        // Never stamped (the placeholder stays): a stored name whose stamp does not verify.
        StampCase{"placeholder_only",
                  [](const TempFolder& f, std::string& e) {
                      LogFileSpec spec;
                      spec.stamp = false;
                      return EncodedLog(f, e, spec);
                  },
                  TFileSecurity::fsHashMisMatch, kLogName, "Log Channel 1"},
        // No stored name: no stamp, whatever "KVRHA" holds.
        StampCase{"no_stored_name",
                  [](const TempFolder& f, std::string& e) {
                      LogFileSpec spec;
                      spec.storeName = false;
                      return EncodedLog(f, e, spec);
                  },
                  TFileSecurity::fsNotPresent, "", "Log Channel 1"},
        // A RealMedia file from elsewhere carries its content strings but no stamp.
        StampCase{"foreign_realmedia",
                  [](const TempFolder& f, std::string&) {
                      return MakeWithFfmpeg(f, "foreign.rm", "sine=f=440:d=1",
                                            "-ac 2 -c:a ac3 -b:a 64k -metadata title=Foreign");
                  },
                  TFileSecurity::fsNotPresent, "", "Foreign"},
        StampCase{"wav",
                  [](const TempFolder& f, std::string&) {
                      return MakeWithFfmpeg(f, "hifi.wav", "sine=f=440:d=1:r=8000", "-ac 1 -c:a pcm_s16le");
                  },
                  TFileSecurity::fsNotPresent, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerOpen, EveryOpenSetsTheStampOutcomeAnew)
{
    std::string error;
    const std::string intact = EncodedLog(files, error);
    ASSERT_FALSE(intact.empty()) << error;
    const std::string wav = MakeWithFfmpeg(files, "hifi.wav", "sine=f=440:d=1:r=8000", "-ac 1 -c:a pcm_s16le");
    ASSERT_TRUE(player().OpenFile(intact));
    ASSERT_EQ(player().FileSecurity(), TFileSecurity::fsFileNameOK);
    ASSERT_TRUE(player().OpenFile(wav));
    EXPECT_EQ(player().FileSecurity(), TFileSecurity::fsNotPresent);
    EXPECT_EQ(player().StoredFileName(), "");
    EXPECT_EQ(player().Title, "");
    ASSERT_TRUE(player().OpenFile(intact));
    EXPECT_EQ(player().FileSecurity(), TFileSecurity::fsFileNameOK);
    // A file that does not open still gets its stamp checked.
    EXPECT_FALSE(player().OpenFile(files.file("missing.rm")));
    EXPECT_EQ(player().FileSecurity(), TFileSecurity::fsNotPresent);
    EXPECT_EQ(player().FileSize, 0);
}

// ---------------------------------------------------------------------------------------------
// Files without a stamp, and the format texts

struct FormatCase {
    const char* name;
    const char* file;
    const char* input;
    const char* args;
    const char* mime;
    const char* text;           // the whole AudioFormatText
    std::uint32_t levelDelay;   // PacketsLevelDelay after the open (from 33 before it)
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class PlayerFormatText : public PlayerOpen, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PlayerFormatText, OpenGivesTheFormatTextAndNoStamp)
{
    const FormatCase& c = GetParam();
    const std::string path = MakeWithFfmpeg(files, c.file, c.input, c.args);
    ASSERT_FALSE(path.empty());
    player().PacketsLevelDelay = 33;
    ASSERT_TRUE(player().OpenFile(path)) << player().ErrorText();
    EXPECT_EQ(player().MimeType(), c.mime);
    EXPECT_EQ(player().AudioFormatText, c.text);
    EXPECT_EQ(player().FileSecurity(), TFileSecurity::fsNotPresent);
    EXPECT_EQ(player().StoredFileName(), "");
    EXPECT_EQ(player().PacketsLevelDelay, c.levelDelay);
    // Only a RealMedia header gives the size.
    if (std::string(c.mime) == "audio/x-pn-realaudio")
        EXPECT_EQ(player().FileSize, static_cast<std::int64_t>(std::filesystem::file_size(path)));
    else
        EXPECT_EQ(player().FileSize, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayerFormatText,
    ::testing::Values(
        FormatCase{"pcm_stereo_wav", "pcm.wav", "sine=f=440:d=1:r=44100", "-ac 2 -c:a pcm_s16le", "audio/L16",
                   "PCM 44100Hz Stereo 1411kb/s", 33},
        // 8-bit PCM has the bit rate its average bytes per second state (not that of 16 bits).
        FormatCase{"pcm_mono_wav", "mono.wav", "sine=f=440:d=1:r=22050", "-ac 1 -c:a pcm_u8", "audio/L16",
                   "PCM 22050Hz Mono 176kb/s", 33},
        FormatCase{"alaw_wav", "alaw.wav", "sine=f=440:d=1:r=8000", "-ac 1 -c:a pcm_alaw", "audio/PCMA",
                   "CCITT A-Law 8000Hz Mono  64kb/s", 33},
        // u-law comes as an ACM WAV kind and gets the WAV description.
        FormatCase{"mulaw_wav", "mulaw.wav", "sine=f=440:d=1:r=8000", "-ac 1 -c:a pcm_mulaw",
                   "audio/x-pn-windows-acm", "CCITT u-Law 8000Hz Mono  64kb/s", 33},
        FormatCase{"gsm_wav", "gsm.wav", "sine=f=440:d=1:r=8000", "-ac 1 -c:a gsm_ms",
                   "audio/x-pn-windows-acm", "GSM 6.10 8000Hz Mono  13kb/s", 33},
        FormatCase{"ac3_rm", "ffmpeg.rm", "sine=f=440:d=2", "-ac 2 -c:a ac3 -b:a 64k", "audio/x-pn-realaudio",
                   "RealAudio 64 Kbps Stereo Music (RA 3/5)", 20},
        // RealAudio 14.4 ("lpcJ"): decoded by the engine, no kind word or text in the codec table.
        FormatCase{"ra144_rm", "ra144.rm", "sine=f=440:d=2:r=8000", "-ac 1 -c:a real_144", "audio/x-pn-realaudio",
                   "RealAudio 8 Kbps  ", 20},
        FormatCase{"mp3", "clip.mp3", "sine=f=440:d=2:r=44100", "-ac 1 -c:a libmp3lame -b:a 32k",
                   "audio/MPEG-ELEMENTARY", "MPEG 32 Kbps  ", 33}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Errors

TEST_F(PlayerOpen, FilesThatCannotBePlayedFailWithTheirTextAndLeaveNothingOpen)
{
    const std::string good = MakeWithFfmpeg(files, "good.wav", "sine=f=440:d=1:r=8000", "-ac 1 -c:a pcm_s16le");
    ASSERT_FALSE(good.empty());
    const std::string missing = files.file("missing.rm");
    const std::string garbage = files.file("garbage.rm");
    {
        std::ofstream f(garbage, std::ios::binary);
        for (int i = 0; i < 5000; ++i)
            f.put(static_cast<char>((i * 7919) & 0xFF));
    }
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {missing, std::string("KVRRealAudioG2Play error - \rRealPlayer could not open File: ") + missing},
        {garbage, "Unknown File Format"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(player().OpenFile(good));
        EXPECT_FALSE(player().OpenFile(c.path)) << c.path;
        EXPECT_EQ(player().ErrorText(), c.error) << c.path;
        EXPECT_EQ(player().CurrentFile, "");
        EXPECT_EQ(player().PlayState, 0);
        EXPECT_EQ(player().AudioFormatText, "Unknown Audio Format");
        EXPECT_EQ(player().FileSecurity(), TFileSecurity::fsNotPresent);
    }
    // A file the engine could not open was tried once (the error stops the retries); one it never
    // reported was tried three times.
    ASSERT_FALSE(player().OpenFile(missing));
    EXPECT_EQ(player().OpenTries(), 1);
    ASSERT_FALSE(player().OpenFile(garbage));
    EXPECT_EQ(player().OpenTries(), 3);
}

TEST_F(PlayerOpen, EveryOpenReplacesTheHookSoEachBufferIsMeteredOnce)
{
    const std::string path = MakeWithFfmpeg(files, "tone.wav", "sine=f=440:d=2:r=8000", "-ac 1 -c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(player().OpenFile(path));
    TKVRAudioHook* hook = player().InstalledHook();
    ASSERT_NE(hook, nullptr);

    // 2 s of audio in 100 ms buffers: 20 pairs, not 60. The queue is only drained by position
    // reports, so the delay holds them all back.
    player().PacketsLevelDelay = 100;
    std::vector<rma::ULONG32> positions;
    player().OnPosLen = [&](rma::ULONG32 pos, rma::ULONG32) {
        positions.push_back(pos);
        return rma::PNR_OK;
    };
    bool stopped = false;
    player().OnStop = [&] {
        stopped = true;
        return rma::PNR_OK;
    };
    std::size_t most = 0;
    ASSERT_TRUE(player().Play());
    ASSERT_TRUE(rig->PumpUntil(
        [&] {
            most = std::max(most, player().LevelQueueSize());
            return stopped;
        },
        10s));
    // One pair per buffer: 20, never 40 or 60 (a hook of an earlier open still metering). A machine
    // too slow for the wall-clocked output (ThreadSanitizer) loses a few late buffers, never adds any.
    EXPECT_LE(most, 20u);
    EXPECT_GE(most, 15u);
    EXPECT_EQ(player().InstalledHook(), hook);
}

} // namespace
