// The site identity and the Settings window's six keys in the settings file.
#include "logger/SiteIdentity.h"
#include "logger/SystemSettings.h"
#include "recordings/tests/support/EnglishLocaleTexts.h"
#include "platform/files/IniFile.h"
#include "platform/files/fakes/FakeDriveTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace sorvane {
namespace {

namespace fs = std::filesystem;

// Exercises the site identity and the six settings keys against real files, giving each fixture
// test a scratch directory that is created before it and deleted after it. The fixture only works
// out a path for the settings file and does not create it, so a test starts with no file and sees
// first-run behaviour unless it writes one itself. Host-name cleaning touches no file and
// therefore runs as a plain test outside the fixture.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID separates simultaneous runs and the test name separates tests within one
        // run, so none of them deletes another's directory.
        dir_ = fs::temp_directory_path() / ("sorvane-site-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an interrupted run that had the same process ID; otherwise old
        // keys could pass for freshly written ones.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "Sorvane.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    fs::path dir_;
    std::string path_;
};

TEST(SiteIdentity, HostNamesBecomeFileIDs) {
    struct Case {
        const char* host;
        const char* id;
    };
    // Replacement goes byte by byte and runs are not collapsed: the accented letter is two bytes
    // in UTF-8 and gives two dashes, and ",," gives two as well. Hyphens and underscores stay, and
    // an empty host falls back to a fixed name.
    for (const Case& c : {Case{"studio-1", "studio-1"}, Case{"Studio PC.local", "Studio-PC-local"},
                          Case{"a_b", "a_b"}, Case{"caf\xC3\xA9", "caf--"}, Case{"x/y,,z", "x-y--z"},
                          Case{"", "Sorvane"}})
        EXPECT_EQ(SanitisedHostName(c.host), c.id) << c.host;
}

TEST_F(SettingsFileTest, FirstRunWritesTheSiteDefaultsAndKeepsWhatIsThere) {
    platform::IniFile settings(path_);
    TRecordingIdentity first = LoadSiteIdentity(settings, "Studio PC", "op");
    EXPECT_EQ(first.FileID, "Studio-PC");
    EXPECT_EQ(first.OnScreen, "Studio-PC");
    EXPECT_EQ(first.UserName, "op");
    // The "?" fallback differs from every expected value, so a key that was returned in the
    // identity but never stored fails here.
    EXPECT_EQ(settings.readString("Site", "FileID", "?"), "Studio-PC");
    EXPECT_EQ(settings.readString("Site", "OnScreen", "?"), "Studio-PC");
    EXPECT_EQ(settings.readString("Site", "UserName", "?"), "op");

    settings.writeString("Site", "OnScreen", "Radio One");
    // An empty value is not the same as a missing key: only a missing one is filled in. The second
    // load passes a different host and user to show that stored values win over both.
    settings.writeString("Site", "FileID", "");
    const TRecordingIdentity second = LoadSiteIdentity(settings, "other", "someone");
    EXPECT_EQ(second.OnScreen, "Radio One");
    EXPECT_EQ(second.FileID, "") << "an empty ID is kept for the start-up check to report";
    EXPECT_EQ(second.UserName, "op");
}

TEST_F(SettingsFileTest, StartupCheckNamesTheBrokenRule) {
    platform::FakeDriveTable drives;
    fs::create_directories(dir_ / "c");
    drives.setRoot('C', (dir_ / "c").string());
    testing::EnglishLocaleTexts locale;
    EXPECT_EQ(StartupFileIDProblem("Studio-1", locale, drives), std::nullopt);
    struct Case {
        std::string id;
        const char* rule;
    };
    // Each rule is just a fragment looked for in the problem text, so the wording around it can
    // change freely. The 300-character ID is there for the length rule.
    for (const Case& c : {Case{"", "empty"}, Case{"a/b", "\"/\""},
                          Case{"..", "\".\" or \"..\""}, Case{std::string(300, 'x'), "bytes"}}) {
        const auto problem = StartupFileIDProblem(c.id, locale, drives);
        ASSERT_TRUE(problem.has_value()) << c.id;
        EXPECT_NE(problem->find(c.rule), std::string::npos) << *problem;
        EXPECT_EQ(BadFileIDMessage(c.id, *problem), "Major Trouble!\r" + c.id + " - " + *problem);
    }
    // A blank gets the start-up check's own words, wherever it stands and whatever else is wrong.
    for (const std::string id : {"two words", " lead", "trail ", "a b/c"}) {
        // The last sample, "a b/c", also contains a slash, which on its own would be reported by
        // the slash rule; the blank takes precedence.
        const auto problem = StartupFileIDProblem(id, locale, drives);
        ASSERT_TRUE(problem.has_value()) << id;
        EXPECT_EQ(BadFileIDMessage(id, *problem), "Major Trouble!\r" + id + " - has a space in it.");
    }
}

TEST_F(SettingsFileTest, AFileWithoutKeysReadsTheDefaultsAndIsWrittenBackWithAllSix) {
    platform::IniFile settings(path_);
    const TSystemSettings read = TSystemSettings::Read(settings);
    // Equality alone would still hold if a default in the struct changed, so the lines after it
    // pin each value separately.
    EXPECT_EQ(read, TSystemSettings{});
    EXPECT_TRUE(read.LogEnabled);
    EXPECT_FALSE(read.HiFiEnabled);
    EXPECT_FALSE(read.UpsClosesWindows);
    EXPECT_FALSE(read.FullScreen);
    EXPECT_TRUE(read.ClockSync);
    EXPECT_EQ(read.LptNumber, 0);
    // An empty optional means the write succeeded; the test stops here otherwise, since the key
    // checks below depend on it.
    ASSERT_EQ(read.Write(settings), std::nullopt);
    struct Key {
        const char* section;
        const char* key;
        std::int64_t value;
    };
    for (const Key& k : {Key{"RealAudioRecorder 1", "Enabled", 1}, Key{"Recorder 2", "Enabled", 0},
                         Key{"General Settings", "UPS Closes Windows", 0}, Key{"General Settings", "FullScreen", 0},
                         Key{"Hardware Access", "ClockSync", 1}, Key{"Hardware Access", "LPTNumber", 0}}) {
        EXPECT_TRUE(settings.valueExists(k.section, k.key)) << k.section << " / " << k.key;
        // The fallback of -9 is neither 0 nor 1, so a missing key cannot look like a stored
        // setting.
        EXPECT_EQ(settings.readInteger(k.section, k.key, -9), k.value) << k.section << " / " << k.key;
    }
    EXPECT_FALSE(settings.valueExists("Shutdown Mode", "Close Windows")) << "the companion's key is not among them";
}

TEST_F(SettingsFileTest, StoredValuesAreReadAsTheControlsShowThem) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the settings are read.
    std::ofstream(path_) << "[Hardware Access]\nLPTNumber=7\nClockSync=0\n[General Settings]\nFullScreen=5\n"
                            "[Recorder 2]\nEnabled=1\n";
    const TSystemSettings read = TSystemSettings::Read(platform::IniFile(path_));
    // A stored 7 comes back as 2, so an out-of-range port number does not reach the caller
    // unchanged.
    EXPECT_EQ(read.LptNumber, 2);
    EXPECT_FALSE(read.ClockSync);
    EXPECT_TRUE(read.FullScreen) << "non-zero is true";
    EXPECT_TRUE(read.HiFiEnabled);
}

TEST_F(SettingsFileTest, AFailedWriteNamesTheSettingAndTheRealPath) {
    // The "gone" directory is never created, which makes the write fail without relying on file
    // permissions.
    platform::IniFile settings((dir_ / "gone" / "Sorvane.ini").string());
    const auto error = TSystemSettings{}.Write(settings);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find((dir_ / "gone" / "Sorvane.ini").string()), std::string::npos) << *error;
    const std::string text = CannotAlterSettingsText("/opt/s/Sorvane.ini", "disk full");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the message begins with this text.
    EXPECT_EQ(text.rfind("Sorvane cannot alter the file /opt/s/Sorvane.ini.\rThis is what happened....\r\r\"disk full\""
                         "\r\rPerhaps Sorvane was first run at a higher privilege level",
                         0),
              0u);
    EXPECT_NE(text.find("1.  Log in at the higher level and delete /opt/s/Sorvane.ini."), std::string::npos);
    EXPECT_NE(text.find("\r\rSorvane will now work correctly at both user levels."), std::string::npos);
}

} // namespace
} // namespace sorvane
