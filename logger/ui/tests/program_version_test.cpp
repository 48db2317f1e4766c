// The built programs carry the version values the build generates, and the version reader finds
// them in the program files on disk.
#include "logger/KVRFileVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace sorvane {
namespace {

// Reads the version record from the program files in the folder that SORVANE_PROGRAM_DIR names and
// compares it with the expected texts. Loaded() is asserted before the record is used, so an
// unreadable file is reported under its program's name. Without the variable, or without a Sorvane
// file in that folder, the test is skipped rather than failed.
TEST(ProgramVersion, BothProgramsCarryTheirValues) {
    const char* folder = std::getenv("SORVANE_PROGRAM_DIR");
    if (!folder || !std::filesystem::exists(std::string(folder) + "/Sorvane"))
        GTEST_SKIP() << "the programs are not built";
    struct Case {
        const char* program;
        const char* description;
    };
    for (const Case& c : {Case{"Sorvane", "Sorvane audio logging recorder"},
                          Case{"Quenchup", "Sorvane UPS shutdown companion"}}) {
        TKVRFileVersion reader;
        reader.LoadFile(std::string(folder) + "/" + c.program);
        ASSERT_TRUE(reader.Loaded()) << c.program;
        TFileVersionRec info;
        reader.GetVersionInfo(info);
        EXPECT_EQ(info.FileDescription, c.description);
        EXPECT_EQ(info.ProductName, "Sorvane");
        EXPECT_EQ(info.InternalName, c.program);
        EXPECT_FALSE(info.CompanyName.empty());
        EXPECT_FALSE(info.LegalCopyright.empty());
        EXPECT_EQ(info.FileVersion, std::to_string(info.Major) + "." + std::to_string(info.Minor) + "." +
                                        std::to_string(info.Release) + "." + std::to_string(info.Build));
        EXPECT_EQ(info.Language, "English (United States)");
    }
}

} // namespace
} // namespace sorvane
