/*
 * Checks the desktop file that starts the program at login: enable writes it, registeredProgram
 * and isEnabled read it back, and disable removes it. Being enabled takes more than an existing
 * file, since the program it names must exist and no key may switch the entry off. Two static
 * functions turn a path into an Exec value and back, and the file round trips rest on them. The
 * tests work in temporary folders, and the last one changes the process environment and restores
 * it.
 */
#include "platform/system/AutostartEntry.h"
#include "platform/tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace sorvane::platform;
using sorvane::platform::testing::readWholeFile;
using sorvane::platform::testing::TempDir;
using sorvane::platform::testing::writeWholeFile;

TEST(AutostartEntry, EnableWritesADesktopEntryAndDisableRemovesIt)
{
    TempDir dir;
    const std::string program = dir.file("Sorvane");
    writeWholeFile(program, "#!/bin/sh\n");
    // The config folder does not exist yet, so enable has to create it as well as the autostart
    // folder inside it.
    AutostartEntry entry((dir.path() / "config").string());
    EXPECT_EQ(entry.filePath(), dir.file("config/autostart/sorvane.desktop"));
    EXPECT_FALSE(entry.isEnabled());

    ASSERT_TRUE(entry.enable(program));
    const std::string text = readWholeFile(entry.filePath());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;
    EXPECT_EQ(entry.registeredProgram(), program);
    EXPECT_TRUE(entry.isEnabled());

    struct stat st{};
    ASSERT_EQ(::stat(dir.file("config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u); // a configuration folder it creates is the user's own

    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(std::filesystem::exists(entry.filePath()));
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_TRUE(entry.disable()); // nothing left to remove is no failure
}

TEST(AutostartEntry, ExecArgumentIsQuotedAndReadsBack)
{
    // Quoting turns a"b into a\"b, and the key-file escaping then doubles the backslash. A
    // backslash in the path therefore ends up as four. A percent sign starts a field code in Exec,
    // so it is doubled instead; spaces and semicolons need only the surrounding quotes.
    struct Case {
        const char* path;
        const char* exec;
    };
    // The Exec value as stored: desktop-entry quoting, then the key-file escaping of backslashes.
    const Case cases[] = {
        {"/opt/sorvane/Sorvane", "\"/opt/sorvane/Sorvane\""},
        {"/opt/my logger/Sorvane", "\"/opt/my logger/Sorvane\""},
        {"/opt/a\"b/S", "\"/opt/a\\\\\"b/S\""},
        {"/opt/$HOME/`id`/S", "\"/opt/\\\\$HOME/\\\\`id\\\\`/S\""},
        {"/opt/back\\slash/S", "\"/opt/back\\\\\\\\slash/S\""},
        {"/opt/100%/S", "\"/opt/100%%/S\""},
        {"/opt/x;rm -rf ~/S", "\"/opt/x;rm -rf ~/S\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutostartEntry::execArgument(c.path), c.exec) << c.path;
        EXPECT_EQ(AutostartEntry::firstExecArgument(c.exec), c.path) << c.exec;
    }
    // A line break cannot be stored in the value, so the result is empty, and enable refuses such
    // a path.
    EXPECT_EQ(AutostartEntry::execArgument("/opt/new\nline"), "");
    // Without quotes the first argument ends at the space; with an opening quote that is never
    // closed there is no valid argument, and the result is empty.
    EXPECT_EQ(AutostartEntry::firstExecArgument("/usr/bin/prog --flag"), "/usr/bin/prog");
    EXPECT_EQ(AutostartEntry::firstExecArgument("\"/unterminated"), "");
}

TEST(AutostartEntry, OddProgramPathsRoundTripThroughTheFile)
{
    TempDir dir;
    AutostartEntry entry((dir.path() / "config").string());
    for (const std::string name : {"my logger", "a\"b", "back\\slash", "100%", "$HOME"}) {
        // The same entry is enabled for each name in turn, so each pass also checks that enable
        // replaces the program registered before.
        const std::string program = dir.file(name);
        writeWholeFile(program, "x");
        ASSERT_TRUE(entry.enable(program)) << name;
        EXPECT_EQ(entry.registeredProgram(), program) << name;
        EXPECT_TRUE(entry.isEnabled()) << name;
    }
    EXPECT_FALSE(entry.enable("relative/Sorvane"));
    EXPECT_FALSE(entry.enable(dir.file("line\nbreak")));
}

TEST(AutostartEntry, SwitchedOffOrMissingProgramIsNotEnabled)
{
    TempDir dir;
    const std::string program = dir.file("Sorvane");
    writeWholeFile(program, "x");
    AutostartEntry entry(dir.path().string());
    // These files are written directly, without enable, so the folder has to be made here first.
    std::filesystem::create_directories(dir.path() / "autostart");
    struct Case {
        std::string content;
        bool enabled;
    };
    // Arguments after the program do not matter, but Exec counts only inside the [Desktop Entry]
    // group. Either Hidden=true or the GNOME key set to false switches off an otherwise valid
    // entry.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=\"" + program + "\"\n", true},
        {"[Desktop Entry]\nExec=" + program + " --minimised\n", true},
        {"[Desktop Entry]\nExec=\"" + program + "\"\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=\"" + program + "\"\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=\"" + dir.file("gone") + "\"\n", false},
        {"[Other]\nExec=\"" + program + "\"\n", false},
        {"[Desktop Entry]\nExec=\"" + dir.path().string() + "\"\n", false}, // a folder is no program
    };
    for (const auto& c : cases) {
        writeWholeFile(entry.filePath(), c.content);
        EXPECT_EQ(entry.isEnabled(), c.enabled) << c.content;
    }
}

TEST(AutostartEntry, HonoursXdgConfigHome)
{
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards old
    // only tells whether the variable was set, so an unset variable is removed again and not left
    // empty.
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(AutostartEntry().filePath(), dir.file("autostart/sorvane.desktop"));
    // The XDG base directory rules accept absolute paths only; a relative one is ignored and the
    // default .config folder is used.
    setenv("XDG_CONFIG_HOME", "relative/not/allowed", 1);
    EXPECT_EQ(AutostartEntry().filePath().find("relative"), std::string::npos);
    EXPECT_NE(AutostartEntry().filePath().find("/.config/autostart/sorvane.desktop"), std::string::npos);
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
