// The figures and texts of a copy to a WAV file: the estimated size, the target's drive and free
// space, and the box of a target without room.
#include "playback/WaveCopyFigures.h"

#include "platform/files/fakes/FakeDriveTable.h"

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// Times are fractions of a day, so 60 * kSecond is one minute.
constexpr double kSecond = 1.0 / 86400;

TEST(WaveCopyFigures, SizeEstimateAndItsText)
{
    // 128 kbit/s for 60 s is 7680 kbit, and eight bits to the byte make 960 KB.
    EXPECT_EQ(CopySizeKB(128, 60 * kSecond), 960u);
    EXPECT_EQ(CopySizeKB(0, 60 * kSecond), 0u) << "a format without a bit-rate estimate";
    struct Case {
        std::uint64_t kb;
        const char* text;
    };
    // The cases meet at 10240 KB, from where the KB part is dropped. Megabytes are KB / 1024 to
    // one decimal: 10239 still shows both parts although it rounds to 10.0MB, and 1411200 / 1024 =
    // 1378.125 gives 1378.1MB.
    const Case cases[] = {{0, "0KB  /  0.0MB"}, {523, "523KB  /  0.5MB"}, {10239, "10239KB  /  10.0MB"},
                          {10240, "10.0MB"}, {1411200, "1378.1MB"}};
    for (const Case& c : cases)
        EXPECT_EQ(CopySizeText(c.kb), c.text);
}

TEST(WaveCopyFigures, TheTargetsDriveAndFreeSpace)
{
    platform::FakeDriveTable drives;
    drives.setRoot('D', "/srv/rec1");
    const TFolderSpace fiveTiB = [](const std::string&) { return std::optional<std::uint64_t>(5ull << 40); };
    const TFolderFileSystemType ext4 = [](const std::string&) { return std::optional<long>(0xEF53); };
    const TFolderFileSystemType nfs = [](const std::string&) { return std::optional<long>(0x6969); };

    const TCopyTarget onD = CopyTargetOf("/srv/rec1/copies/a.wav", &drives, fiveTiB, ext4);
    EXPECT_EQ(onD.Drive, "D");
    // 5 << 40 bytes are 5 << 30 KB, a count that itself no longer fits in 32 bits.
    EXPECT_EQ(onD.FreeKB, static_cast<std::int64_t>(5ull << 30)) << "free space beyond 2 TiB is not cut to 32 bits";
    // /srv/rec10 begins with the text of D's root /srv/rec1, so a root has to match whole folder
    // names.
    EXPECT_EQ(CopyTargetOf("/srv/rec10/a.wav", &drives, fiveTiB, ext4).Drive, "/srv/rec10") << "no letter: the folder";
    // The free space is 0 here even though the space callback still reports 5 TiB.
    EXPECT_EQ(CopyTargetOf("/mnt/share/a.wav", &drives, fiveTiB, nfs).FreeKB, 0) << "a network file system";

    // 80 KB is 0.078 MB, which rounds up to the 0.1MB in the text.
    EXPECT_EQ(NotEnoughSpaceText("D", 0, 80.0 / 1024),
              "Sorry, there will not be enough space on drive D.\r\rThe free space is 0.0MB\r\r"
              "but the file size would be 0.1MB.\r\rEither choose another drive, shorten the duration,\r"
              "or change the audio format.");
}

} // namespace
