/*
 * Checks that the running program's path, folder and settings file agree, and how a program path
 * becomes an .ini path.
 */
#include "platform/files/ProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace sorvane::platform;

TEST(ProgramFolder, NamesTheRunningProgram)
{
    const std::string path = programFilePath();
    ASSERT_FALSE(path.empty());
    // This is the test executable's own file name, so renaming the binary fails here.
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_program_folder");
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
    EXPECT_EQ(programFolder(), std::filesystem::path(path).parent_path().string() + "/");
    EXPECT_EQ(settingsFilePath(), path + ".ini");
}

TEST(ProgramFolder, SettingsFileReplacesTheExtension)
{
    struct Case {
        const char* program;
        const char* settings;
    };
    // Only the last extension goes: sorvane.bin.old gives sorvane.bin.ini. A leading dot starts a
    // name, so .hidden keeps it.
    const Case cases[] = {
        {"/opt/sorvane/Sorvane", "/opt/sorvane/Sorvane.ini"},
        {"/opt/sorvane/Sorvane.exe", "/opt/sorvane/Sorvane.ini"},
        {"/opt/sorvane/sorvane.bin.old", "/opt/sorvane/sorvane.bin.ini"},
        {"/opt/sorvane.d/Sorvane", "/opt/sorvane.d/Sorvane.ini"}, // a dot in the folder is no extension
        {"/opt/sorvane/.hidden", "/opt/sorvane/.hidden.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withIniExtension(c.program), c.settings) << c.program;
}
