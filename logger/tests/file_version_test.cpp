// The version reader reads the values the build puts into a program file's version section, from
// the file on disk. This test program carries such a section itself.
#include "logger/KVRFileVersion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

// The entries are separated by zero bytes, and an array puts the bytes themselves into the section
// where a pointer would not. Nothing refers to the constant, so the "used" attribute keeps it in
// the program. An entry must not begin with an octal digit, because "\0" would absorb it into the
// escape.
__attribute__((used, section(".sorvane_version"))) const char kTestVersionValues[] =
    "Translation=040904B0\0CompanyName=Test Company\0FileDescription=Reader test\0FileVersion=2.2.2.0\0"
    "LegalCopyright=(c) Test\0ProductName=Sorvane\0ProductVersion=2.2\0Comments=for the test";

namespace sorvane {
namespace {

namespace fs = std::filesystem;

// Linux resolves this link to the running program's file, which is the one that carries the
// section above.
std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// Exceptions other than runtime_error pass through and fail the test, so a wrong exception type is
// noticed.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

class FileVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("sorvane-version-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path dir_;
};

TEST_F(FileVersionTest, ReadsTheValuesOfAProgramFile) {
    TKVRFileVersion reader;
    reader.LoadFile(SelfPath());
    ASSERT_TRUE(reader.Loaded());
    TFileVersionRec info;
    reader.GetVersionInfo(info);
    EXPECT_EQ(info.Major, 2);
    EXPECT_EQ(info.Minor, 2);
    EXPECT_EQ(info.Release, 2);
    EXPECT_EQ(info.Build, 0);
    // The four parts take 16 bits each with Major on top, so comparing two numbers compares the
    // versions in order.
    EXPECT_EQ(info.VersionNumber, (std::int64_t(2) << 48) | (std::int64_t(2) << 32) | (std::int64_t(2) << 16));
    EXPECT_EQ(info.CompanyName, "Test Company");
    EXPECT_EQ(info.FileDescription, "Reader test");
    EXPECT_EQ(info.FileVersion, "2.2.2.0");
    EXPECT_EQ(info.LegalCopyright, "(c) Test");
    EXPECT_EQ(info.Comments, "for the test");
    // The section has no such entry, and a missing entry reads as empty instead of raising an
    // error.
    EXPECT_EQ(info.InternalName, "");
    EXPECT_EQ(info.Language, "English (United States)");
    EXPECT_EQ(reader.TranslationText(), "040904B0");
}

TEST_F(FileVersionTest, FilesWithoutValuesLoadWithEveryValueEmpty) {
    std::ifstream in(SelfPath(), std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guarantees that the 4096-byte piece below is really a cut file and not the whole program.
    ASSERT_GT(image.size(), 4096u);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The text file shows that a matching line outside a version section is not picked up. The cut
    // files test headers that point past the end of the data.
    const Case cases[] = {
        {"a text file", "FileVersion=9.9.9.9\n"},
        {"an empty file", ""},
        {"an ELF file cut after its first page", image.substr(0, 4096)},
        {"an ELF header alone", image.substr(0, 64)},
    };
    for (const Case& c : cases) {
        TKVRFileVersion reader;
        ASSERT_NO_THROW(reader.LoadFile(write("file", c.bytes))) << c.what;
        EXPECT_TRUE(reader.Loaded()) << c.what;
        TFileVersionRec info;
        // A value placed beforehand shows that the reader clears old content even when it finds
        // nothing.
        info.FileVersion = "left over";
        EXPECT_EQ(ErrorOf([&] { reader.GetVersionInfo(info); }), "(no error)") << c.what;
        EXPECT_EQ(info.FileVersion, "") << c.what;
        EXPECT_EQ(info.CompanyName, "") << c.what;
        EXPECT_EQ(info.Major, 0) << c.what;
    }
}

// Asking an unloaded reader for values, loading an empty name and loading a missing file each
// raise a message of their own. The first one quotes an empty name.
TEST_F(FileVersionTest, ErrorsNameTheFile) {
    TKVRFileVersion reader;
    EXPECT_EQ(ErrorOf([&] {
                  TFileVersionRec info;
                  reader.GetVersionInfo(info);
              }),
              "KVRFileVersion error - \r\rPlease specify a valid filename.\r\rThe file \"\" does not exist!");
    EXPECT_EQ(ErrorOf([&] { reader.LoadFile(""); }), "KVRFileVersion error - \r\rPlease specify a filename.");
    const std::string missing = (dir_ / "missing").string();
    EXPECT_EQ(ErrorOf([&] { reader.LoadFile(missing); }),
              "KVRFileVersion error - \r\rThe file \"" + missing + "\" does not exist!");
}

} // namespace
} // namespace sorvane
