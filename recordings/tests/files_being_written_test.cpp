#include "recordings/FilesBeingWritten.h"
#include "platform/tests/support/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

class LockedForWritingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sorvane-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "free.rm") << "x";
        std::ofstream(dir_ / "held.rm") << "x";
        holder_ = ::open((dir_ / "held.rm").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder_, 0);
        ASSERT_EQ(::flock(holder_, LOCK_EX), 0);
        fs::create_symlink(dir_ / "held.rm", dir_ / "link.rm");
    }
    void TearDown() override {
        ::close(holder_);
        fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
    int holder_ = -1;
};

TEST_F(LockedForWritingTest, AnswersWhetherAWriterHoldsTheFile) {
    struct Case {
        const char* name;
        bool locked;
    };
    for (const Case& c : {Case{"free.rm", false}, Case{"held.rm", true}, Case{"missing.rm", false},
                          Case{"link.rm", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsLockedForWriting(path(c.name)), c.locked);
    }
}

// With no descriptor left, whether a writer holds the file cannot be told, so it counts as held:
// the recycler and the start-up scan then keep it. (It counted as free, so a file another program
// was writing could be deleted.)
TEST_F(LockedForWritingTest, AFileThatCannotBeCheckedCountsAsHeld) {
    platform::testing::DescriptorLimit limit;
    ASSERT_TRUE(limit.exhaust());
    const bool free = IsLockedForWriting(path("free.rm"));
    const bool held = IsLockedForWriting(path("held.rm"));
    limit.restore();
    EXPECT_TRUE(free);
    EXPECT_TRUE(held);
    EXPECT_FALSE(IsLockedForWriting(path("free.rm"))) << "once a descriptor is free again";
}

} // namespace
} // namespace sorvane
