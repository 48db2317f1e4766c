#include "recorders/KVRRealAudioFileHdr.h"
#include "recorders/tests/support/EncoderLogRecording.h"
#include "recorders/tests/support/RealAudioHdrExercise.h"
#include "recorders/tests/support/RecorderTestPaths.h"
#include "recorders/tests/support/RmFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using testing::BuildRealMediaFixture;
using testing::ReadFileBytes;
using testing::StampableFixture;
using testing::TempFolder;

// Every seed of the fuzz corpus, and every seed cut at a few lengths, goes through all operations
// of the reader; none may crash, hang or leave a file open.
std::vector<std::vector<unsigned char>> Seeds()
{
    std::vector<std::vector<unsigned char>> seeds;
    fs::path corpus = fs::path(testing::SourceDir()) / "recorders/fuzz/corpus/realaudio_file_hdr";
    if (fs::is_directory(corpus))
        for (const auto& e : fs::directory_iterator(corpus))
            if (e.is_regular_file())
                seeds.push_back(ReadFileBytes(e.path().string()));
    auto f = StampableFixture("seed.rm");
    f.totalSize = 9000;
    seeds.push_back(BuildRealMediaFixture(f));
    return seeds;
}

TEST(RealAudioHdrCorpus, EverySeedAndItsCutsAreHandled)
{
    auto seeds = Seeds();
    ASSERT_GE(seeds.size(), 4u) << "the committed seed corpus is missing";
    TempFolder dir;
    const std::string scratch = dir.file("scratch.rm");
    const int fdsBefore = testing::OpenFdCount();
    for (const auto& seed : seeds) {
        for (std::size_t cut : {seed.size(), std::size_t(4100), std::size_t(2048), std::size_t(2047),
                                std::size_t(1000), std::size_t(5), std::size_t(0)}) {
            std::size_t n = std::min(cut, seed.size());
            testing::ExerciseRealAudioHeader(seed.data(), n, scratch);
        }
    }
    EXPECT_EQ(testing::OpenFdCount(), fdsBefore);
}

TEST(RealAudioHdrCorpus, StampedSeedsVerify)
{
    // Seeds whose name starts with "stamped-" were stamped under the name "seed.rm".
    fs::path corpus = fs::path(testing::SourceDir()) / "recorders/fuzz/corpus/realaudio_file_hdr";
    TempFolder dir;
    int checked = 0;
    for (const auto& e : fs::directory_iterator(corpus)) {
        if (e.path().filename().string().rfind("stamped-", 0) != 0)
            continue;
        fs::copy_file(e.path(), dir.file("seed.rm"), fs::copy_options::overwrite_existing);
        EXPECT_EQ(CheckFileStamp(dir.file("seed.rm")).verdict, TStampVerdict::Verified) << e.path();
        ++checked;
    }
    EXPECT_GE(checked, 1);
}

// A recording made by the encoder library itself (through the Log recorder, fed by a fake device),
// and copies of it cut every few hundred bytes: the reader must survive all of them, and the whole
// file must carry a stamp that verifies. SORVANE_HDR_SEED_OUT, when set, receives a copy of the
// recording (to refresh the fuzz seeds).
TEST(RealAudioHdrCorpus, RecordingsOfTheEncoderLibraryAndTheirCutsAreHandled)
{
    if (!testing::EncoderLibraryBuilt())
        GTEST_SKIP() << "the encoder library is not built";
    TempFolder dir;
    const std::string file = dir.file("seed.rm");
    const std::string failure = testing::RecordWithEncoderLibrary(file);
    ASSERT_EQ(failure, "");
    ASSERT_EQ(CheckFileStamp(file).verdict, TStampVerdict::Verified);
    auto bytes = ReadFileBytes(file);
    if (const char* out = std::getenv("SORVANE_HDR_SEED_OUT"); out && *out)
        testing::WriteFileBytes(out, bytes);

    const std::string scratch = dir.file("scratch.rm");
    const int fdsBefore = testing::OpenFdCount();
    for (std::size_t cut = 0; cut <= bytes.size(); cut += 311)
        testing::ExerciseRealAudioHeader(bytes.data(), cut, scratch);
    testing::ExerciseRealAudioHeader(bytes.data(), bytes.size(), scratch);
    EXPECT_EQ(testing::OpenFdCount(), fdsBefore);
}

} // namespace
} // namespace sorvane
