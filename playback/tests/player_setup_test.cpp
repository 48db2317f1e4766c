// Engine set-up from the registry's engine folder, its failure texts, the level-delay check, and the
// playback-device check.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/FakeEngine.h"
#include "support/PlayerTestKit.h"

using namespace sorvane;
using namespace sorvane::playtest;

namespace {

// Drives the engine set-up and the device check into their failures and compares the exception
// texts, mostly in full. The fixture's rig supplies the registry, notices and fake devices to the
// players that MakePlayer builds, so a test changes the rig first and calls the player afterwards.
// Some tests go to a library on disk; the step tests pass in a FakeEngine, break one step of it
// and read its close counts.
const std::string kPrefix = "KVRRealAudioG2Play error - \r";
const std::string kKeyText = "\"\\HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Common\"";

class PlayerSetup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }

    // Without a loader the player looks for the library on disk, which the folder tests rely on. A
    // loader passed in must outlive the player, because closing the engine still reaches the fake
    // behind it.
    std::unique_ptr<TKVRRealAudioG2Play> MakePlayer(IEngineLibraryLoader* loader = nullptr)
    {
        TKVRPlayerServices s = MakeServices(rig);
        s.loader = loader;
        return std::make_unique<TKVRRealAudioG2Play>(std::move(s));
    }
    // Stores the folder exactly as given; a trailing separator is up to the caller.
    void SetEngineFolder(const std::string& folder)
    {
        rig.registry.writeValue(TKVRRealAudioG2Play::kRegistryRoot, TKVRRealAudioG2Play::kEngineKey, "", folder);
    }
    // Turns the outcome into text so that one comparison covers both "threw the wrong text" and
    // "did not throw". The bool result is ignored: a plain false also reads as "(no error)".
    // Exceptions other than std::runtime_error pass through and fail the test.
    std::string InitError(TKVRRealAudioG2Play& p)
    {
        try {
            p.InitEngine();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no error)";
    }

    PlayerRig rig;
    // Starts out empty, so it can stand in for a registry without keys as well as for an engine
    // folder without a library.
    TempFolder folder;
};

TEST_F(PlayerSetup, LoadsTheBuiltEngineFromTheRegistryFolder)
{
    auto p = MakePlayer();
    EXPECT_TRUE(p->InitEngine());
    EXPECT_TRUE(p->Initialised());
    EXPECT_TRUE(p->InitEngine()) << "a second call returns at once";
    EXPECT_EQ(rig.notices.count(), 0u);
}

TEST_F(PlayerSetup, RegistryAndLibraryFailuresRaiseTheirTexts)
{
    {
        platform::Registry empty(folder.path());
        TKVRPlayerServices s = MakeServices(rig);
        // Replaces the rig's registry for this player only, which is why MakePlayer is not used
        // here.
        s.registry = &empty;
        TKVRRealAudioG2Play p(std::move(s));
        EXPECT_EQ(InitError(p), kPrefix + "Could not open registry key for RealPlayer file path..\r" + kKeyText);
        EXPECT_FALSE(p.Initialised());
    }
    {
        SetEngineFolder("/nowhere/at/all/");
        auto p = MakePlayer();
        EXPECT_EQ(InitError(*p), kPrefix + "The registry key for RealPlayer file path\r" + kKeyText +
                                      "\rcontained the value\r\"/nowhere/at/all/\"\rThis is not a valid path.");
    }
    {
        // A folder without its trailing separator: the library name is run together with it.
        std::string engineFolder = EngineFolder();
        engineFolder.pop_back();
        SetEngineFolder(engineFolder);
        auto p = MakePlayer();
        const std::string error = InitError(*p);
        // For example "/x/engine/" is stored as "/x/engine" and gives "/x/enginelibpnen3260.so".
        // The folder itself exists, so the failure is the load error and not the "not a valid
        // path" text.
        const std::string path = engineFolder + "libpnen3260.so";
        // rfind with position 0 tests for a prefix. The system's own message in the middle varies,
        // so only the start and the closing characters are compared.
        EXPECT_EQ(error.rfind(kPrefix + "Could not load dynamic link library\r\"" + path + "\"\rWindows said - \"", 0), 0u)
            << error;
        EXPECT_EQ(error.substr(error.size() - 2), "\".");
    }
    {
        // A folder without the library.
        SetEngineFolder(folder.path() + "/");
        auto p = MakePlayer();
        EXPECT_EQ(InitError(*p).rfind(kPrefix + "Could not load dynamic link library\r", 0), 0u);
    }
}

TEST_F(PlayerSetup, EngineStepFailuresRaiseTheirTextsAndLeaveNoEngineBehind)
{
    // The folder has to exist to get past the path check; it needs no library, because the fake's
    // loader is used instead.
    SetEngineFolder(folder.path() + "/");
    {
        FakeEngine engine;
        engine.missingCloseEngine = true;
        auto p = MakePlayer(&engine.Loader());
        EXPECT_EQ(InitError(*p), kPrefix + "Could not get addresses for RealPlayer client procedures\r"
                                           "\"CreateEngine\" and/or \"CloseEngine\".");
    }
    {
        FakeEngine engine;
        engine.createEngineResult = rma::PNR_FAIL;
        auto p = MakePlayer(&engine.Loader());
        EXPECT_EQ(InitError(*p), kPrefix + "Could not create RealPlayer Client BuildEngine.");
        EXPECT_FALSE(p->Initialised());
    }
    {
        FakeEngine engine;
        engine.hasPlayer2 = false;
        auto p = MakePlayer(&engine.Loader());
        EXPECT_EQ(InitError(*p), kPrefix + "Could not create RealPlayer2 object.");
        // The player object p is still alive here, so these counts come from the failed InitEngine
        // itself and not from the destructor.
        EXPECT_EQ(engine.closedPlayers, 1);
        EXPECT_EQ(engine.closedEngines, 1);
    }
    {
        FakeEngine engine;
        auto p = MakePlayer(&engine.Loader());
        EXPECT_TRUE(p->InitEngine());
        EXPECT_EQ(engine.pushdown, 2000u);
        // Destroys the player before the counts are read: after a successful set-up the destructor
        // is what closes the player and the engine, once each.
        p.reset();
        EXPECT_EQ(engine.closedPlayers, 1);
        EXPECT_EQ(engine.closedEngines, 1);
    }
}

TEST_F(PlayerSetup, EveryLaterEngineStepRaisesItsTextAndClosesTheEngine)
{
    SetEngineFolder(folder.path() + "/");
    struct Case {
        const char* name;
        std::function<void(FakeEngine&)> breakStep;
        std::string error;
        // 0 when the failing step is the creation of the player itself, 1 for the steps after it,
        // when there is a player to close.
        int closedPlayers;
    };
    const Case cases[] = {
        {"player", [](FakeEngine& e) { e.createPlayerResult = rma::PNR_FAIL; },
         kPrefix + "Could not create RealPlayer object.", 0},
        {"pushdown_missing", [](FakeEngine& e) { e.hasPushdown = false; },
         kPrefix + "Could not create AudioPushdown object.", 1},
        {"pushdown_refused", [](FakeEngine& e) { e.pushdownResult = rma::PNR_INVALID_PARAMETER; },
         kPrefix + "Could not set AudioPushdown.", 1},
        // The advise sink raises its own text.
        {"advise_sink_refused", [](FakeEngine& e) { e.addAdviseSinkResult = rma::PNR_FAIL; },
         "Could not add AdviseSink to Player.", 1},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        // The step must be broken before InitEngine runs, and a new fake for each case keeps the
        // counts from adding up.
        c.breakStep(engine);
        auto p = MakePlayer(&engine.Loader());
        EXPECT_EQ(InitError(*p), c.error) << c.name;
        EXPECT_FALSE(p->Initialised()) << c.name;
        EXPECT_EQ(engine.closedPlayers, c.closedPlayers) << c.name;
        EXPECT_EQ(engine.closedEngines, 1) << c.name;
        // After a failed set-up the player counts as not initialised, so opening raises whatever
        // the path is.
        EXPECT_THROW(p->OpenFile("/nonexistent.rm"), std::runtime_error) << c.name;
    }
}

TEST_F(PlayerSetup, LevelDelayOutsideOneToHundredIsShownAndEndsTheApplication)
{
    SetEngineFolder(folder.path() + "/");
    struct Case {
        std::uint32_t delay;
        bool shown;
    };
    // The values sit on both sides of each limit: 0 and 101 just outside, 1 and 100 just inside.
    for (const Case c : {Case{0, true}, Case{101, true}, Case{1, false}, Case{100, false}}) {
        // The rig is shared by all four cases; without the reset the case with 101 would find two
        // notices.
        rig.notices.clear();
        rig.terminateRequests = 0;
        FakeEngine engine;
        auto p = MakePlayer(&engine.Loader());
        // Has to be set before InitEngine, which is where the range is checked.
        p->PacketsLevelDelay = c.delay;
        EXPECT_TRUE(p->InitEngine()) << "the set-up goes on";
        if (c.shown) {
            ASSERT_EQ(rig.notices.count(), 1u) << c.delay;
            EXPECT_EQ(rig.notices.last().text, "LevelDelay must be 1..100");
            // The rig only counts the request, so the test can see that the set-up carried on
            // after it.
            EXPECT_EQ(rig.terminateRequests, 1);
        } else {
            EXPECT_EQ(rig.notices.count(), 0u) << c.delay;
            EXPECT_EQ(rig.terminateRequests, 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Playback device

struct DeviceCase {
    const char* name;
    std::vector<FakeOutputDevices::Device> devices;
    // Index into devices, or -1 when the system names no default.
    int defaultIndex;
    const char* preferred;  // nullptr: no "Playback" value
    const char* error;      // nullptr: passes
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceCheck : public PlayerSetup, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceCheck, ChecksThePreferredOrTheDefaultDevice)
{
    const DeviceCase& c = GetParam();
    rig.devices.devices = c.devices;
    rig.devices.defaultIndex = c.defaultIndex;
    // With a null preferred name the value is left unwritten, which is not the same as writing an
    // empty one.
    if (c.preferred)
        rig.registry.writeValue("HKEY_CURRENT_USER", TKVRRealAudioG2Play::kSoundMapperKey, "Playback", c.preferred);
    // InitEngine is not called: the device check works without an engine.
    auto p = MakePlayer();
    if (!c.error) {
        EXPECT_NO_THROW(p->CheckAudioDevice());
        return;
    }
    try {
        p->CheckAudioDevice();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
    }
}

const std::string kLongName(40, 'L');

// Where one device is to decide, the others are set to give the opposite answer. In
// "preferred_plays" the default HDMI cannot play, so passing proves that "Speakers" was asked; in
// "long_name_matches_its_first_32" the default "Other" cannot play, so passing proves that the
// 40-letter name matched its 32-letter form. With no match and no default (-1), the device at
// index 0 is asked. The lambda turns the case names into test names, so they must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceCheck,
    ::testing::Values(
        DeviceCase{"none", {}, -1, "Speakers", "There are no audio playback devices on this computer!"},
        DeviceCase{"preferred_plays", {{"HDMI", false}, {"Speakers", true}}, 0, "Speakers", nullptr},
        DeviceCase{"preferred_cannot",
                   {{"HDMI", true}, {"Speakers", false}},
                   0,
                   "Speakers",
                   "The audio device \"Speakers\"\rcannot play this type of audio!\r\rCheck your Control Panel settings."},
        // No name matches: the default device decides, not the last one listed.
        DeviceCase{"no_match_default_plays", {{"HDMI", true}, {"Speakers", true}, {"Broken", false}}, 1, "Headset",
                   nullptr},
        DeviceCase{"no_match_default_cannot",
                   {{"HDMI", false}, {"Speakers", true}},
                   0,
                   nullptr,
                   "The audio device \"HDMI\"\rcannot play this type of audio!\r\rCheck your Control Panel settings."},
        DeviceCase{"no_default_first_decides", {{"HDMI", true}, {"Broken", false}}, -1, "Headset", nullptr},
        // Product names are compared as their first 32 characters.
        DeviceCase{"long_name_matches_its_first_32", {{"Other", false}, {std::string(40, 'L'), true}}, 0,
                   "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
