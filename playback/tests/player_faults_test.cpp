// ctest-labels: threads
// The player against a fake engine: what the stream report's header gives (MIME and codec tables,
// bit-rate texts, level delays), open attempts and their errors, an engine open that throws, the
// open's time limit, hooks replaced per attempt, and refused or unsettled transport requests.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "support/FakeEngine.h"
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

const std::string kPrefix = "KVRRealAudioG2Play error - \r";
const std::string kPath = "/nonexistent/recording.rm";

// Notices with the thread they were asked for on.
struct ThreadNotices final : platform::IUserNotices {
    std::thread::id main = std::this_thread::get_id();
    std::vector<std::string> texts;
    bool allOnMainThread = true;
    void showMessage(const std::string&, const std::string& text, platform::NoticeIcon) override
    {
        texts.push_back(text);
        allOnMainThread = allOnMainThread && std::this_thread::get_id() == main;
    }
};

std::vector<unsigned char> Opaque(std::size_t size, const char* code = nullptr, std::size_t at = 0)
{
    std::vector<unsigned char> bytes(size, '.');
    if (code)
        for (std::size_t i = 0; i < 4; ++i)
            bytes.at(at + i) = static_cast<unsigned char>(code[i]);
    return bytes;
}

class PlayerOnFakeEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }
    void SetUp() override
    {
        rig.registry.writeValue(TKVRRealAudioG2Play::kRegistryRoot, TKVRRealAudioG2Play::kEngineKey, "",
                                folder.path() + "/");
    }
    TKVRRealAudioG2Play& Player(std::chrono::milliseconds openLimit = 15s)
    {
        TKVRPlayerServices s = MakeServices(rig);
        s.loader = &engine.Loader();
        s.notices = &notices;
        s.openTimeLimit = openLimit;
        player = std::make_unique<TKVRRealAudioG2Play>(std::move(s));
        player->SetLevelDestHandle(&rig.window);
        player->OnFileResult = [this](const std::string& text) { results.push_back(text); };
        EXPECT_TRUE(player->InitEngine());
        return *player;
    }
    void TearDown() override { player.reset(); }

    PlayerRig rig;
    TempFolder folder;
    FakeEngine engine;
    ThreadNotices notices;
    std::unique_ptr<TKVRRealAudioG2Play> player;
    std::vector<std::string> results;
};

// ---------------------------------------------------------------------------------------------
// The stream report

struct StreamCase {
    const char* name;
    const char* mime;  // nullptr: the header has none
    std::vector<unsigned char> opaque;
    bool hasOpaque;
    std::uint32_t avgBitRate;
    std::uint16_t channels;
    const char* error;   // nullptr: the open succeeds
    const char* text;    // AudioFormatText after a successful open
    const char* codec;   // CodecID
    std::uint32_t delay; // PacketsLevelDelay after the open (33 before)
    int opens;           // open attempts
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamReport : public PlayerOnFakeEngine, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamReport, HeaderDecidesTheOpenAndTheFormatText)
{
    const StreamCase& c = GetParam();
    engine.hasMimeType = c.mime != nullptr;
    engine.mimeType = c.mime ? c.mime : "";
    engine.hasOpaqueData = c.hasOpaque;
    engine.opaqueData = c.opaque;
    engine.avgBitRate = c.avgBitRate;
    engine.channels = c.channels;
    TKVRRealAudioG2Play& p = Player();
    p.PacketsLevelDelay = 33;

    const bool opened = p.OpenFile(kPath);
    EXPECT_EQ(engine.opens, c.opens);
    if (c.error) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(p.ErrorText(), c.error);
        EXPECT_EQ(p.CurrentFile, "");
        EXPECT_EQ(p.AudioFormatText, "Unknown Audio Format");
        // Play reports the open's error and asks the engine nothing.
        EXPECT_FALSE(p.Play());
        rig.PumpFor(30ms);
        EXPECT_EQ(results, std::vector<std::string>{c.error});
        EXPECT_EQ(engine.begins, 0);
        return;
    }
    ASSERT_TRUE(opened) << p.ErrorText();
    EXPECT_EQ(p.ErrorText(), "");
    EXPECT_EQ(p.CurrentFile, kPath);
    EXPECT_EQ(p.AudioFormatText, c.text);
    EXPECT_EQ(p.CodecID(), c.codec);
    EXPECT_EQ(p.PacketsLevelDelay, c.delay);
    const bool realAudioWithOpaque = c.hasOpaque && std::string(c.codec).size() == 4;
    if (realAudioWithOpaque) {
        EXPECT_EQ(p.HdrPropsLst(), std::vector<std::string>{"OPAQUE DATA - Size " + std::to_string(c.opaque.size())});
    } else {
        EXPECT_TRUE(p.HdrPropsLst().empty());
    }
}

const char* const kRealAudio = "audio/x-pn-realaudio";

INSTANTIATE_TEST_SUITE_P(
    Headers, StreamReport,
    ::testing::Values(
        StreamCase{"dnet", kRealAudio, Opaque(80, "dnet", 62), true, 64000, 2, nullptr,
                   "RealAudio 64 Kbps Stereo Music (RA 3/5)", "dnet", 20, 1},
        StreamCase{"cook_no_text", kRealAudio, Opaque(80, "cook", 66), true, 20000, 1, nullptr,
                   "RealAudio 20 Kbps Music ", "cook", 20, 1},
        StreamCase{"sipr_voice_below_10000", kRealAudio, Opaque(80, "sipr", 60), true, 8500, 1, nullptr,
                   "RealAudio 9 Kbps Voice ", "sipr", 20, 1},
        StreamCase{"9999_in_general_format", kRealAudio, Opaque(80, "raac", 64), true, 9999, 2, nullptr,
                   "RealAudio 1E1 Kbps Stereo Music (AAC)", "raac", 17, 1},
        StreamCase{"10000_in_fixed_format", kRealAudio, Opaque(74, "racp", 70), true, 10000, 2, nullptr,
                   "RealAudio 10 Kbps Stereo Music (aacPlus)", "racp", 17, 1},
        StreamCase{"atrac", kRealAudio, Opaque(80, "atrc", 61), true, 132000, 2, nullptr,
                   "RealAudio 132 Kbps Stereo Music (ATRAC 3)", "atrc", 20, 1},
        StreamCase{"capital_mime_and_code", "AUDIO/X-PN-REALAUDIO", Opaque(80, "DNET", 62), true, 32000, 1, nullptr,
                   "RealAudio 32 Kbps Music (RA 3/5)", "DNET", 20, 1},
        StreamCase{"mpeg", "audio/MPEG-ELEMENTARY", {}, false, 128000, 2, nullptr, "MPEG 128 Kbps Stereo  ", "", 33,
                   1},
        StreamCase{"mpeg_ignores_opaque_data", "audio/MPEG-ELEMENTARY", Opaque(80, "dnet", 62), true, 128000, 1,
                   nullptr, "MPEG 128 Kbps  ", "", 33, 1},
        StreamCase{"windows_media", "audio/x-pn-wav", {}, false, 64000, 2, nullptr, "Windows Media 64 Kbps Stereo  ",
                   "", 33, 1},
        // A WAV kind gets the WAV file's description (none for a file that is not there).
        StreamCase{"wav_kind", "audio/L16", {}, false, 705600, 1, nullptr, "", "", 33, 1},
        StreamCase{"realaudio_without_opaque_data", kRealAudio, {}, false, 32000, 1, nullptr, "RealAudio 32 Kbps  ",
                   "", 33, 1},
        // Codecs the engine decodes that the table has no kind word or text for open without them,
        // with the level delay of the codecs that are not AAC.
        StreamCase{"lpcJ_14_4", kRealAudio, Opaque(80, "lpcJ", 63), true, 8000, 1, nullptr, "RealAudio 8 Kbps  ",
                   "lpcJ", 20, 1},
        StreamCase{"28_8", kRealAudio, Opaque(80, "28_8", 66), true, 15200, 1, nullptr, "RealAudio 15 Kbps  ",
                   "28_8", 20, 1},
        StreamCase{"ralf_lossless", kRealAudio, Opaque(80, "ralf", 70), true, 705600, 2, nullptr,
                   "RealAudio 706 Kbps Stereo  ", "ralf", 20, 1},
        // A code of the table wins over an untabled one found earlier.
        StreamCase{"table_code_first", kRealAudio,
                   [] {
                       auto bytes = Opaque(80, "ralf", 60);
                       std::copy_n("cook", 4, bytes.begin() + 66);
                       return bytes;
                   }(),
                   true, 20000, 1, nullptr, "RealAudio 20 Kbps Music ", "cook", 20, 1},
        StreamCase{"untabled_code_at_71_not_seen", kRealAudio, Opaque(80, "lpcJ", 71), true, 8000, 1,
                   "KVRRealAudioG2Play error - \rThe audio codec of this file is not known: /nonexistent/recording.rm",
                   "", "", 33, 3},
        // No known code within the offsets 60 to 70: three attempts, then an error (never a success).
        StreamCase{"code_at_71_not_seen", kRealAudio, Opaque(80, "dnet", 71), true, 64000, 2,
                   "KVRRealAudioG2Play error - \rThe audio codec of this file is not known: /nonexistent/recording.rm",
                   "", "", 33, 3},
        StreamCase{"code_past_the_end_not_seen", kRealAudio, Opaque(63, "dnet", 59), true, 64000, 2,
                   "KVRRealAudioG2Play error - \rThe audio codec of this file is not known: /nonexistent/recording.rm",
                   "", "", 33, 3},
        StreamCase{"unknown_mime", "audio/ogg", {}, false, 64000, 2,
                   "KVRRealAudioG2Play error - \rThe MimeType \"audio/ogg\" is unknown.", "", "", 33, 1},
        StreamCase{"no_mime", nullptr, {}, false, 64000, 2,
                   "KVRRealAudioG2Play error - \rRealPlayer cannot establish a MimeType for this file.", "", "", 33,
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerOnFakeEngine, MissingPrerollAndDurationCountAsOne)
{
    engine.hasPreroll = false;
    engine.hasDuration = false;
    TKVRRealAudioG2Play& p = Player();
    ASSERT_TRUE(p.OpenFile(kPath));
    EXPECT_EQ(p.Preroll(), 1u);
    EXPECT_EQ(p.Duration(), 1u);
    engine.hasPreroll = engine.hasDuration = true;
    ASSERT_TRUE(p.OpenFile(kPath));
    EXPECT_EQ(p.Preroll(), 500u);
    EXPECT_EQ(p.Duration(), 3000u);
}

// ---------------------------------------------------------------------------------------------
// Open attempts

TEST_F(PlayerOnFakeEngine, AStreamNeverReportedIsTriedThreeTimes)
{
    engine.reportStream = false;
    TKVRRealAudioG2Play& p = Player();
    EXPECT_FALSE(p.OpenFile(kPath));
    EXPECT_EQ(engine.opens, 3);
    EXPECT_EQ(p.ErrorText(), "Unknown File Format");
    EXPECT_EQ(engine.urls.back(), "file:" + kPath);
}

TEST_F(PlayerOnFakeEngine, EveryFailingStepOfAnOpenEndsItWithItsText)
{
    struct Case {
        const char* name;
        std::function<void(FakeEngine&)> breakStep;
        std::string error;
        int opens;  // engine open calls: an error stops the attempts
    };
    const Case cases[] = {
        {"audio_player", [](FakeEngine& e) { e.hasAudioPlayer = false; },
         kPrefix + "Could not create Real AudioPlayer object.", 0},
        {"stream_response", [](FakeEngine& e) { e.addStreamInfoResult = rma::PNR_FAIL; },
         kPrefix + "Could not add StreamInfoResponse object.", 0},
        {"hook", [](FakeEngine& e) { e.addHookResult = rma::PNR_FAIL; }, kPrefix + "Could not add PostMixHook.", 1},
        {"source", [](FakeEngine& e) { e.getSourceResult = rma::PNR_UNEXPECTED; },
         kPrefix + "Could not get Source of Stream.", 1},
        {"stream_source", [](FakeEngine& e) { e.hasStreamSource = false; }, kPrefix + "Could not get StreamSource.",
         1},
        {"stream", [](FakeEngine& e) { e.getStreamResult = rma::PNR_FAIL; }, kPrefix + "Could not get Stream.", 1},
        {"header", [](FakeEngine& e) { e.hasHeader = false; }, kPrefix + "Could not get Stream Header.", 1},
    };
    for (const Case& c : cases) {
        FakeEngine broken;
        c.breakStep(broken);
        TKVRPlayerServices s = MakeServices(rig);
        s.loader = &broken.Loader();
        TKVRRealAudioG2Play p(std::move(s));
        ASSERT_TRUE(p.InitEngine()) << c.name;
        EXPECT_FALSE(p.OpenFile(kPath)) << c.name;
        EXPECT_EQ(p.ErrorText(), c.error) << c.name;
        EXPECT_EQ(broken.opens, c.opens) << c.name;
        EXPECT_EQ(p.CurrentFile, "") << c.name;
        EXPECT_EQ(p.PlayState, 0) << c.name;
    }
}

TEST_F(PlayerOnFakeEngine, EngineOpenThatThrowsIsReportedOnTheMainThreadAndNotRetried)
{
    engine.openThrows = true;
    TKVRRealAudioG2Play& p = Player();
    EXPECT_FALSE(p.OpenFile(kPath));
    EXPECT_EQ(engine.opens, 1);
    EXPECT_EQ(notices.texts, std::vector<std::string>{"Major Application Error!"});
    EXPECT_TRUE(notices.allOnMainThread);
    EXPECT_EQ(rig.terminateRequests, 1);
    EXPECT_FALSE(p.Initialised());
    EXPECT_EQ(engine.closedPlayers, 1);
    EXPECT_EQ(engine.closedEngines, 1);
    EXPECT_THROW(p.Play(), std::runtime_error);
}

TEST_F(PlayerOnFakeEngine, EngineOpenRefusedEndsTheAttemptsWithItsText)
{
    engine.openResult = rma::PNR_FILE_NOT_FOUND;
    TKVRRealAudioG2Play& p = Player();
    EXPECT_FALSE(p.OpenFile(kPath));
    EXPECT_EQ(engine.opens, 1);
    EXPECT_EQ(p.ErrorText(), kPrefix + "RealPlayer could not open File: " + kPath);
}

TEST_F(PlayerOnFakeEngine, TheOpenWaitEndsAtItsTimeLimit)
{
    engine.reportStream = false;
    TKVRRealAudioG2Play& p = Player(200ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.OpenFile(kPath));
    // The 200 ms limit, not the 15 s default, ended it (generous: a loaded machine may be slow).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(p.ErrorText(), kPrefix + "RealPlayer did not open the file in time: " + kPath);
    EXPECT_EQ(p.CurrentFile, "");
    // The worker stops at its next look at the clock; the next open goes ahead.
    rig.PumpUntil([&] { return p.OpenDone(); }, 2s);
    engine.reportStream = true;
    EXPECT_TRUE(p.OpenFile(kPath)) << p.ErrorText();
}

TEST_F(PlayerOnFakeEngine, EachAttemptAndEachFileReplacesTheHook)
{
    TKVRRealAudioG2Play& p = Player();
    ASSERT_TRUE(p.OpenFile(kPath));
    ASSERT_TRUE(p.OpenFile(kPath));
    ASSERT_TRUE(p.OpenFile(kPath));
    EXPECT_EQ(engine.hooksAdded, 3);
    EXPECT_EQ(engine.hooksRemoved, 2);
    ASSERT_EQ(engine.hooks.size(), 1u);
    EXPECT_EQ(engine.hooks[0], p.InstalledHook()->Interface());

    // Attempts that each report a stream without a known codec: one hook at the end, too.
    engine.mimeType = "audio/x-pn-realaudio";
    engine.hasOpaqueData = true;
    engine.opaqueData = Opaque(80);
    EXPECT_FALSE(p.OpenFile(kPath));
    EXPECT_EQ(engine.hooks.size(), 1u);

    // One decoded buffer gives one pair.
    engine.mimeType = "audio/L16";
    ASSERT_TRUE(p.OpenFile(kPath));
    engine.PostBuffer({1000, -1000});
    rig.PumpUntil([&] { return p.LevelQueueSize() > 0; }, 1s);
    rig.PumpFor(20ms);
    EXPECT_EQ(p.LevelQueueSize(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The engine's error reports

TEST_F(PlayerOnFakeEngine, ADeviceFailureWhilePlayingReachesTheOperatorAndTheFileStaysPlayable)
{
    const std::string failed = "The audio playback device stopped.";
    TKVRRealAudioG2Play& p = Player();
    ASSERT_EQ(engine.ErrorSinks(), 1u);

    // An error report that arrives while a file is being opened is left to the open.
    engine.PostError(rma::PNR_BAD_FORMAT, "not playable");
    ASSERT_TRUE(p.OpenFile(kPath));
    EXPECT_EQ(p.ErrorText(), "");
    EXPECT_TRUE(notices.texts.empty());

    ASSERT_TRUE(p.Play());
    rig.PumpFor(30ms);
    ASSERT_EQ(results, std::vector<std::string>{""});

    // The failure is the run's error (the browser beeps at the stop report) and is shown once,
    // on the main thread, however often the engine repeats it.
    engine.PostError(rma::PNR_AUDIO_DEVICE, failed);
    engine.PostError(rma::PNR_AUDIO_DEVICE, failed);
    rig.PumpFor(30ms);
    EXPECT_EQ(p.ErrorText(), kPrefix + failed);
    EXPECT_EQ(notices.texts, std::vector<std::string>{kPrefix + failed});
    EXPECT_TRUE(notices.allOnMainThread);

    // The same file plays again once the device is back.
    results.clear();
    EXPECT_TRUE(p.Play());
    rig.PumpFor(30ms);
    EXPECT_EQ(engine.begins, 2);
    EXPECT_EQ(results, std::vector<std::string>{""});
    EXPECT_EQ(p.ErrorText(), "");

    // No new box until audio has played again.
    engine.PostError(rma::PNR_AUDIO_DEVICE, failed);
    rig.PumpFor(30ms);
    EXPECT_EQ(notices.texts.size(), 1u);
    p.PosLength(100, 3000);
    engine.PostError(rma::PNR_AUDIO_DEVICE, failed);
    rig.PumpFor(30ms);
    EXPECT_EQ(notices.texts.size(), 2u);

    // Audio that cannot be decoded any more ends the run with its text, without a box.
    p.PosLength(200, 3000);
    engine.PostError(rma::PNR_DECODE_ERROR, "The audio in this file cannot be decoded.");
    rig.PumpFor(30ms);
    EXPECT_EQ(p.ErrorText(), kPrefix + "The audio in this file cannot be decoded.");
    EXPECT_EQ(notices.texts.size(), 2u);

    // A late report for a file that did not open changes nothing.
    engine.reportStream = false;
    EXPECT_FALSE(p.OpenFile(kPath));
    engine.PostError(rma::PNR_AUDIO_DEVICE, failed);
    rig.PumpFor(30ms);
    EXPECT_EQ(p.ErrorText(), "Unknown File Format");
    EXPECT_EQ(notices.texts.size(), 2u);
}

TEST_F(PlayerOnFakeEngine, AnEngineWithoutErrorSinksPlaysAllTheSame)
{
    engine.hasErrorSinks = false;
    TKVRRealAudioG2Play& p = Player();
    EXPECT_EQ(engine.ErrorSinks(), 0u);
    ASSERT_TRUE(p.OpenFile(kPath));
    EXPECT_TRUE(p.Play());
}

TEST_F(PlayerOnFakeEngine, PlayDuringAnOpenDoesNothing)
{
    engine.reportStream = false;  // the open takes three attempts of 250 ms
    TKVRRealAudioG2Play& p = Player();
    std::optional<bool> played;
    rig.loop.postDelayed(100ms, [&] { played = p.Play(); });
    EXPECT_FALSE(p.OpenFile(kPath));
    ASSERT_TRUE(played.has_value());
    EXPECT_FALSE(*played);
    rig.PumpFor(30ms);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(engine.begins, 0);
}

// ---------------------------------------------------------------------------------------------
// Transport refusals

TEST_F(PlayerOnFakeEngine, RefusedBeginIsReportedWithItsCode)
{
    engine.beginResult = rma::PNR_FAIL;
    TKVRRealAudioG2Play& p = Player();
    ASSERT_TRUE(p.OpenFile(kPath));
    EXPECT_FALSE(p.Play());
    rig.PumpFor(30ms);
    EXPECT_EQ(results, std::vector<std::string>{"KVRRaG2 Begin failed with -2147467259"});
    EXPECT_EQ(p.ErrorText(), "KVRRaG2 Begin failed with -2147467259");
}

TEST_F(PlayerOnFakeEngine, RefusedSeekChangesNothingAndAnUnsettledOneEndsTheWait)
{
    TKVRRealAudioG2Play& p = Player();
    ASSERT_TRUE(p.OpenFile(kPath));
    engine.seekResult = rma::PNR_UNEXPECTED;
    EXPECT_FALSE(p.Seek(1000));
    EXPECT_FALSE(p.SeekPending());
    EXPECT_FALSE(p.BufferingPending());

    engine.seekResult = rma::PNR_OK;
    engine.seeksSettle = false;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.Seek(1000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(p.SeekPending());
    EXPECT_FALSE(p.BufferingPending());

    engine.seeksSettle = true;
    EXPECT_TRUE(p.Seek(2000));
}

TEST_F(PlayerOnFakeEngine, PauseAndResumeFollowThePlayState)
{
    TKVRRealAudioG2Play& p = Player();
    EXPECT_FALSE(p.PauseResume()) << "nothing open";
    ASSERT_TRUE(p.OpenFile(kPath));
    ASSERT_EQ(p.PlayState, 1);
    EXPECT_TRUE(p.PauseResume());
    EXPECT_EQ(p.PlayState, 2);
    EXPECT_TRUE(p.PauseResume());
    EXPECT_EQ(p.PlayState, 2) << "the next position report moves it";
    EXPECT_EQ(engine.begins, 1);
    p.PosLength(100, 3000);
    EXPECT_EQ(p.PlayState, 4);
    engine.beginResult = rma::PNR_FAIL;
    EXPECT_TRUE(p.PauseResume());
    EXPECT_FALSE(p.PauseResume()) << "a refused resume";
}

} // namespace
