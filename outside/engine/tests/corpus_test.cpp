// The fuzz target's body over the stored corpus and over damaged copies of its good files: every
// input ends in an error or in decoded audio, never in a crash or a hang.
#include <algorithm>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "OpenExercise.h"
#include "support/EngineTestHost.h"

using rma::engine::ExerciseOpen;
using enginetest::TestFiles;

namespace {

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(PNEN_TEST_SOURCE_DIR "/corpus"))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(OpenCorpus, GoodFilesDecodeAndBadFilesAreRefused) {
  const auto files = CorpusFiles();
  ASSERT_GE(files.size(), 8u);
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    const auto r = ExerciseOpen(TestFiles::Read(path.string()));
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_TRUE(r.opened) << name << ": " << r.error;
      EXPECT_GT(r.frames, 0) << name;
    } else {
      EXPECT_FALSE(r.opened) << name;
      EXPECT_FALSE(r.error.empty()) << name;
    }
  }
}

TEST(OpenCorpus, DamagedCopiesOfGoodFilesNeverCrash) {
  std::mt19937 random(20261226);
  int opened = 0, refused = 0;
  for (const auto& path : CorpusFiles()) {
    if (path.filename().string().rfind("ok-", 0) != 0) continue;
    const auto good = TestFiles::Read(path.string());
    for (int i = 0; i < 60; ++i) {
      auto bytes = good;
      switch (i % 4) {
        case 0:  // flipped bits anywhere
          for (int k = 0; k < 1 + i % 7; ++k) bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          break;
        case 1:  // cut short
          bytes.resize(random() % bytes.size());
          break;
        case 2:  // a run of bytes overwritten in the first 512 (the headers)
          for (std::size_t k = random() % std::min<std::size_t>(512, bytes.size()), n = 0; k < bytes.size() && n < 8; ++k, ++n)
            bytes[k] = static_cast<std::uint8_t>(random());
          break;
        case 3:  // a size field made huge
          if (bytes.size() > 8) std::fill(bytes.begin() + 4 + static_cast<long>(random() % 4), bytes.begin() + 8, 0xFF);
          break;
      }
      const auto r = ExerciseOpen(bytes);
      (r.opened ? opened : refused)++;
      if (!r.opened) {
        EXPECT_FALSE(r.error.empty());
      }
    }
  }
  EXPECT_GT(opened + refused, 0);
}
