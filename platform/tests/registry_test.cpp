/*
 * Checks a registry kept as text in the registry.ini file of a given folder. A bracketed section
 * is a key, named by root and path, and its name=value lines are the values, with @ for the
 * default one. The tests write and read their own stores in temporary folders, except the last,
 * which reads the store in the folder SORVANE_PROGRAM_DIR names.
 */
#include "platform/files/Registry.h"
#include "platform/tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace sorvane::platform;
using sorvane::platform::testing::TempDir;
using sorvane::platform::testing::writeWholeFile;

namespace {
const char* const kRoot = "HKEY_CLASSES_ROOT";
const char* const kCodecs = "\\Software\\RealNetworks\\Preferences\\DT_Codecs";
const char* const kCommon = "\\Software\\RealNetworks\\Preferences\\DT_Common";
} // namespace

TEST(Registry, KeyNamesJoinRootAndPath)
{
    EXPECT_EQ(Registry::keyName(kRoot, kCodecs), "HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs");
    // A trailing backslash is dropped, so both spellings of a path name one key.
    EXPECT_EQ(Registry::keyName("HKEY_LOCAL_MACHINE", "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\"),
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    // A path without a leading backslash gets one between root and path.
    EXPECT_EQ(Registry::keyName("HKEY_CURRENT_USER", "Software\\Microsoft\\Multimedia\\Sound Mapper"),
              "HKEY_CURRENT_USER\\Software\\Microsoft\\Multimedia\\Sound Mapper");
    EXPECT_EQ(Registry::keyName(kRoot, ""), kRoot);
}

TEST(Registry, ReadsDefaultAndNamedValues)
{
    TempDir dir;
    writeWholeFile(dir.file("registry.ini"),
                   "[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs]\n@=/opt/codecs/\n\n"
                   "[HKEY_CURRENT_USER\\Software\\Microsoft\\Multimedia\\Sound Mapper]\nPlayback=Speakers (USB)\n"
                   "[HKEY_CLASSES_ROOT\\Software\\Empty]\n");
    const Registry registry(dir.path().string());
    EXPECT_EQ(registry.filePath(), dir.file("registry.ini"));

    EXPECT_TRUE(registry.keyExists(kRoot, kCodecs));
    EXPECT_EQ(registry.readValue(kRoot, kCodecs), "/opt/codecs/");
    // Keys match whatever their case and with a trailing backslash.
    EXPECT_EQ(registry.readValue(kRoot, "software\\realnetworks\\preferences\\dt_codecs\\"), "/opt/codecs/");
    EXPECT_EQ(registry.readValue("HKEY_CURRENT_USER", "Software\\Microsoft\\Multimedia\\Sound Mapper", "Playback"),
              "Speakers (USB)");

    struct Missing {
        const char* root;
        const char* path;
        const char* value;
    };
    // In turn: an absent key, an existing path under another root, an absent name in an existing
    // key, and a key without a default value. Each gives nullopt, which callers can tell from an
    // empty string.
    for (const Missing m : {Missing{kRoot, kCommon, ""}, Missing{"HKEY_LOCAL_MACHINE", kCodecs, ""},
                            Missing{kRoot, kCodecs, "Other"}, Missing{kRoot, "\\Software\\Empty", ""}}) {
        EXPECT_EQ(registry.readValue(m.root, m.path, m.value), std::nullopt) << m.root << m.path << m.value;
    }
    EXPECT_FALSE(registry.keyExists(kRoot, kCommon));
    EXPECT_TRUE(registry.keyExists(kRoot, "\\Software\\Empty")); // a key may exist without values

    // A folder that does not exist reads as an empty registry.
    const Registry nowhere(dir.file("no-such-folder"));
    EXPECT_FALSE(nowhere.keyExists(kRoot, kCodecs));
    EXPECT_EQ(nowhere.readValue(kRoot, kCodecs), std::nullopt);
}

TEST(Registry, WritesAndDeletesValues)
{
    TempDir dir;
    Registry registry(dir.path().string() + "/");
    const char* run = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\";
    ASSERT_TRUE(registry.writeValue("HKEY_LOCAL_MACHINE", run, "Sorvane", "/opt/sorvane/Sorvane"));
    ASSERT_TRUE(registry.writeValue(kRoot, kCommon, "", "/opt/engine/"));
    // A second object reads the file while the first is still alive, so writeValue must have
    // stored the value before returning. It also shows that the folder's trailing slash makes no
    // difference and that value names ignore case.
    EXPECT_EQ(Registry(dir.path().string()).readValue("HKEY_LOCAL_MACHINE", run, "sorvane"), "/opt/sorvane/Sorvane");
    EXPECT_EQ(registry.readValue(kRoot, kCommon), "/opt/engine/");
    ASSERT_TRUE(registry.deleteValue("HKEY_LOCAL_MACHINE", run, "Sorvane"));
    EXPECT_EQ(registry.readValue("HKEY_LOCAL_MACHINE", run, "Sorvane"), std::nullopt);
    // Deleting one value leaves the other key's value in place.
    EXPECT_EQ(registry.readValue(kRoot, kCommon), "/opt/engine/");
}

TEST(Registry, TheBuiltStoreNamesTheOutsideComponentFolders)
{
    const char* programDir = std::getenv("SORVANE_PROGRAM_DIR");
    if (!programDir || !*programDir)
        GTEST_SKIP() << "SORVANE_PROGRAM_DIR not set (run through ctest)";
    const Registry registry(programDir);
    // The paths are compared as text: for /x the store must hold /x/Codecs/, so the variable must
    // be spelled as in the store, without a trailing slash.
    EXPECT_EQ(registry.readValue(kRoot, kCodecs), std::string(programDir) + "/Codecs/");
    EXPECT_EQ(registry.readValue(kRoot, kCommon), std::string(programDir) + "/Common/");
}
