#include "recordings/FileListEntry.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace sorvane;

namespace {

const std::string kExampleName = "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm";

TEST(FileListEntry, MakesAndReadsBackWholeDirectories)
{
    struct Case {
        std::string directory;
    };
    const Case cases[] = {
        {"/srv/Logger/Audio/"},                                                  // 18 characters
        {"/home/operator/Logger/HiFiAudio/"},                                    // beyond 20 characters
        {"/media/recordings/station two/very long folder name/Logger/Audio/"},
        {"/srv/odd,,name/Logger/Audio/"},                                        // ",," inside the directory
    };
    for (const auto& c : cases) {
        const std::string entry = TFileListEntry::Make(kExampleName, c.directory);
        EXPECT_EQ(entry, kExampleName + ",," + c.directory);
        const auto back = TFileListEntry::Read(entry);
        ASSERT_TRUE(back.has_value()) << entry;
        EXPECT_EQ(back->Name, kExampleName);
        EXPECT_EQ(back->Directory, c.directory);
        EXPECT_EQ(back->Path(), c.directory + kExampleName);
        EXPECT_EQ(back->Text(), entry);
    }
}

TEST(FileListEntry, RefusesEntriesWithoutSeparatorOrName)
{
    EXPECT_FALSE(TFileListEntry::Read(kExampleName).has_value());
    EXPECT_FALSE(TFileListEntry::Read(",,/srv/Logger/Audio/").has_value());
    EXPECT_FALSE(TFileListEntry::Read("").has_value());
    const auto noDirectory = TFileListEntry::Read(kExampleName + ",,");
    ASSERT_TRUE(noDirectory.has_value());
    EXPECT_EQ(noDirectory->Directory, "");
}

TEST(SortedFileList, KeepsEntriesOldestFirstAndIgnoresDuplicatesOfAnyCase)
{
    TSortedFileList list;
    EXPECT_TRUE(list.Add("38000.625000 ABC Wed 14 Jan 2004  3_00 PM.rm,,/d/Logger/Audio/"));
    EXPECT_TRUE(list.Add("37999.000000 ABC Tue 13 Jan 2004  12_00 AM.rm,,/c/Logger/Audio/"));
    EXPECT_TRUE(list.Add("38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm,,/c/Logger/Audio/"));
    EXPECT_FALSE(list.Add("38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm,,/c/Logger/Audio/"));
    EXPECT_FALSE(list.Add("38000.583373 abc WED 14 JAN 2004  2_00 pm.RM,,/C/logger/audio/"));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[0].substr(0, 12), "37999.000000");
    EXPECT_EQ(list[1].substr(0, 12), "38000.583373");
    EXPECT_EQ(list[2].substr(0, 12), "38000.625000");
    // Case is ignored in the order too: "b" sorts after "A".
    TSortedFileList letters;
    letters.Add("b,,/x/");
    letters.Add("A,,/x/");
    letters.Add("C,,/x/");
    EXPECT_EQ(letters.Entries(), (std::vector<std::string>{"A,,/x/", "b,,/x/", "C,,/x/"}));
}

TEST(SortedFileList, FindTakeAndDelete)
{
    TSortedFileList list;
    list.Add("38000.5 a.rm,,/c/");
    list.Add("38000.6 a.rm,,/c/");
    list.Add("38000.7 a.rm,,/c/");
    EXPECT_EQ(list.IndexOf("38000.6 A.RM,,/C/"), 1u);
    EXPECT_FALSE(list.IndexOf("38000.65 a.rm,,/c/").has_value());
    list.Delete(1);
    EXPECT_THROW(list.Delete(2), std::out_of_range);
    EXPECT_EQ(list.TakeFirst(), "38000.5 a.rm,,/c/");
    EXPECT_EQ(list.TakeFirst(), "38000.7 a.rm,,/c/");
    EXPECT_FALSE(list.TakeFirst().has_value());
    EXPECT_TRUE(list.Empty());
}

TEST(SortedFileList, HasNameOnAnyDrive)
{
    TSortedFileList list;
    list.Add("38000.5 a.rm,,/d/");
    list.Add("38000.5 a.rmx,,/c/");
    list.Add("38000.55 a.rm,,/c/");
    EXPECT_TRUE(list.HasName("38000.5 a.rm"));
    EXPECT_TRUE(list.HasName("38000.5 A.RM")) << "case is ignored, as in the list's order";
    EXPECT_TRUE(list.HasName("38000.5 a.rmx"));
    EXPECT_FALSE(list.HasName("38000.5 a.r"));
    EXPECT_FALSE(list.HasName("38000.5"));
    EXPECT_FALSE(list.HasName("38000.6 a.rm"));
    EXPECT_FALSE(TSortedFileList().HasName("38000.5 a.rm"));
}

} // namespace
