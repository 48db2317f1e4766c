// The mixer and clock tools: the settings file's command or the first candidate on PATH, run
// without a shell.
#include "logger/ToolCommands.h"
#include "platform/files/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Each row pairs a line with the words it has to give, and nullopt means the line is no command at
// all. Shell characters have no meaning here: "mixer;rm -rf $HOME" gives the three plain words
// "mixer;rm", "-rf" and "$HOME". A pair of quotes with nothing inside still counts as an empty
// word, while a blank line or an unclosed quote refuses the whole line.
TEST(ToolCommands, CommandLinesSplitOnBlanksAndQuotesOnly) {
    struct Case {
        const char* line;
        std::optional<Words> words;
    };
    for (const Case& c : {Case{"pavucontrol", Words{"pavucontrol"}},
                          Case{"  kcmshell6   kcm_clock ", Words{"kcmshell6", "kcm_clock"}},
                          Case{"\"/opt/my tools/mixer\" -t 3", Words{"/opt/my tools/mixer", "-t", "3"}},
                          Case{"mixer;rm -rf $HOME", Words{"mixer;rm", "-rf", "$HOME"}},
                          Case{"mixer \"\"", Words{"mixer", ""}}, Case{"", std::nullopt}, Case{"   ", std::nullopt},
                          Case{"\"unclosed", std::nullopt}})
        EXPECT_EQ(SplitToolCommand(c.line), c.words) << c.line;
}

class ToolSearch : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time apart. Only the settings path
    // is set here; no file is created there.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("sorvane-tools-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        settingsPath_ = (dir_ / "Sorvane.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Puts a small script in bin and returns its full path. The permissions call replaces the
    // whole mode, so with executable false no execute bit is left for anyone.
    std::string tool(const std::string& name, bool executable = true) {
        const fs::path path = dir_ / "bin" / name;
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read);
        return path.string();
    }
    // The relative entry comes first so that each search through this PATH also has to get past
    // it.
    std::string path() const { return "relative/bin:" + (dir_ / "bin").string(); }
    fs::path dir_;
    std::string settingsPath_;
};

TEST_F(ToolSearch, FirstCandidateFoundOrTheConfiguredCommand) {
    platform::IniFile settings(settingsPath_);
    std::string problem;
    EXPECT_FALSE(ResolveToolCommand(TDesktopTool::Mixer, settings, path(), &problem));
    EXPECT_NE(problem.find("No mixer program was found (looked for pavucontrol"), std::string::npos) << problem;
    EXPECT_NE(problem.find(settingsPath_), std::string::npos) << "the message names the real settings file";

    // pavucontrol, named first in the message above, is still absent, so the mixer search has to
    // go on to pavucontrol-qt. The clock's candidate brings an argument of its own, "datetime".
    tool("pavucontrol-qt");
    const std::string gnome = tool("gnome-control-center");
    auto mixer = ResolveToolCommand(TDesktopTool::Mixer, settings, path(), &problem);
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->Program, (dir_ / "bin" / "pavucontrol-qt").string());
    auto clock = ResolveToolCommand(TDesktopTool::Clock, settings, path(), &problem);
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->Program, gnome);
    EXPECT_EQ(clock->Arguments, Words{"datetime"});

    // The program name holds a blank, hence the quotes in the setting. The configured command wins
    // although pavucontrol-qt is still in bin.
    settings.writeString("Tools", "Mixer", "\"" + tool("my mixer") + "\" --tab 2");
    mixer = ResolveToolCommand(TDesktopTool::Mixer, settings, path(), &problem);
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->Program, (dir_ / "bin" / "my mixer").string());
    EXPECT_EQ(mixer->Arguments, (Words{"--tab", "2"}));

    // A configured program that cannot be found is an error that names it; there is no falling
    // back to gnome-control-center, which is still in bin.
    settings.writeString("Tools", "Clock", "not-there");
    EXPECT_FALSE(ResolveToolCommand(TDesktopTool::Clock, settings, path(), &problem));
    EXPECT_NE(problem.find("\"not-there\""), std::string::npos) << problem;
}

TEST_F(ToolSearch, OnlyExecutableFilesAndAbsoluteFoldersCount) {
    tool("pavucontrol", false);
    EXPECT_EQ(FindExecutable("pavucontrol", path()), "");
    // A name with a slash is not looked up below the PATH folders, and an absolute one, as further
    // down, is found even with an empty PATH.
    EXPECT_EQ(FindExecutable("relative/x", path()), "");
    EXPECT_EQ(FindExecutable("", path()), "");
    const std::string real = tool("pwvucontrol");
    EXPECT_EQ(FindExecutable(real, ""), real);

    // A folder is searchable, not runnable: one of the tool's name earlier on PATH does not hide the
    // program, and a folder named in the settings file is no command.
    fs::create_directories(dir_ / "early" / "pwvucontrol");
    EXPECT_EQ(FindExecutable("pwvucontrol", (dir_ / "early").string() + ":" + (dir_ / "bin").string()), real);
    EXPECT_EQ(FindExecutable((dir_ / "early" / "pwvucontrol").string(), ""), "");
    EXPECT_EQ(FindExecutable((dir_ / "bin").string(), ""), "");
}

} // namespace
} // namespace sorvane
