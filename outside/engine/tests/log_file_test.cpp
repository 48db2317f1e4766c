// Log recordings as the encoder library writes them (logical-fileinfo stream with the stamp
// properties, index room before the data, packets of one AC-3 frame): the engine finds the audio
// stream, reads its header values, decodes, seeks and plays them, also when cut off.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "MediaDecoder.h"
#include "RealMediaHeader.h"
#include "support/EngineTestHost.h"
#include "support/LogRecordingFile.h"

using namespace rma;
using namespace enginetest;
using namespace std::chrono_literals;

namespace {

long DecodeAll(engine::MediaDecoder& d) {
  std::vector<std::int16_t> block;
  std::string error;
  long total = 0;
  for (long n; (n = d.Read(block, 4410, error)) > 0;) total += n;
  return total;
}

std::unique_ptr<engine::MediaDecoder> OpenPath(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto d = engine::MediaDecoder::Open(fd, error);
  ::close(fd);
  return d;
}

// A copy of a recording's bytes that stops `part` of the way through its data (the header whole),
// opened as a file of its own.
std::unique_ptr<engine::MediaDecoder> OpenCutOff(TestFiles& files, const std::vector<std::uint8_t>& bytes,
                                                 std::size_t dataOffset, double part, std::string& error) {
  auto cut = bytes;
  cut.resize(dataOffset + static_cast<std::size_t>((bytes.size() - dataOffset) * part));
  return OpenPath(files.Write("cut.rm", cut), error);
}

}  // namespace

TEST(LogRecording, HeaderValuesDecodingAndSeeking) {
  TestFiles files;
  const std::string path = WriteLogFile(files.dir() + "/46000.123456 STN Mon.rm", 6);
  ASSERT_FALSE(path.empty());
  std::string error;
  auto d = OpenPath(path, error);
  ASSERT_TRUE(d) << error;
  const auto& f = d->Facts();
  EXPECT_EQ(f.mimeType, kMimeRealAudio);
  EXPECT_EQ(f.sampleRate, 44100u);
  EXPECT_EQ(f.channels, 2);
  EXPECT_NEAR(f.durationMs, 6000.0, 100.0);
  EXPECT_EQ(f.avgBitRate, 64000u);
  ASSERT_GE(f.opaqueData.size(), 66u);
  EXPECT_EQ(std::memcmp(f.opaqueData.data(), ".ra\xfd", 4), 0);
  EXPECT_EQ(std::string(f.opaqueData.begin() + 62, f.opaqueData.begin() + 66), "dnet");
  EXPECT_NEAR(DecodeAll(*d), 6.0 * 44100, 0.1 * 44100);
  for (std::uint32_t ms : {3000u, 500u, 5500u, 0u}) {
    ASSERT_TRUE(d->Seek(ms, error)) << error;
    EXPECT_NEAR(DecodeAll(*d), (6000.0 - ms) / 1000 * 44100, 0.1 * 44100) << "after a seek to " << ms;
  }
}

TEST(LogRecording, CopyCutOffAnywhereStillPlaysWhatItHolds) {
  TestFiles files;
  const std::string path = WriteLogFile(files.dir() + "/full.rm", 4);
  ASSERT_FALSE(path.empty());
  const auto bytes = TestFiles::Read(path);
  // The header scan finds the data behind the index room.
  const auto stream = engine::FindRealMediaAudioStream(bytes);
  ASSERT_TRUE(stream);
  ASSERT_GT(stream->dataOffset, 2048u);
  for (double part : {0.3, 0.55, 0.9}) {
    std::string error;
    auto d = OpenCutOff(files, bytes, stream->dataOffset, part, error);
    ASSERT_TRUE(d) << part << ": " << error;
    const long frames = DecodeAll(*d);
    EXPECT_GT(frames, (part - 0.2) * 4 * 44100) << part;
    EXPECT_LE(frames, part * 4 * 44100 + 4410) << part;
  }
}

// A finished recording cut off inside its data (a copy that stopped short, with its header and
// no index): the length is the audio it still holds, not the hour its header counts.
TEST(LogRecording, FinishedRecordingCutOffHasTheLengthOfWhatItHolds) {
  TestFiles files;
  const std::string path = WriteLogFile(files.dir() + "/full.rm", 20, 32000, 1, 32000);
  ASSERT_FALSE(path.empty());
  const auto bytes = TestFiles::Read(path);
  const auto stream = engine::FindRealMediaAudioStream(bytes);
  ASSERT_TRUE(stream);
  for (double part : {0.3, 0.55, 0.9}) {
    std::string error;
    auto d = OpenCutOff(files, bytes, stream->dataOffset, part, error);
    ASSERT_TRUE(d) << part << ": " << error;
    const double lengthMs = d->Facts().durationMs;
    const double decodedMs = DecodeAll(*d) * 1000.0 / 32000;
    EXPECT_LT(lengthMs, 20000.0 * part + 500) << part;
    EXPECT_NEAR(lengthMs, decodedMs, 150.0) << part << ": the length is the audio decoded";
  }
  std::string error;
  auto whole = OpenPath(path, error);
  ASSERT_TRUE(whole) << error;
  EXPECT_NEAR(whole->Facts().durationMs, 20000.0, 50.0) << "the whole file keeps its length";
}

// A block of zeros inside the data (blocks a power cut left unwritten) loses the audio around it,
// never the rest of the recording: wherever the zeros lie, decoding goes on after them. (The
// demuxer can read the zeros' end as a packet header whose length runs past the file.)
TEST(LogRecording, DecodingGoesOnPastABlockOfZerosInsideTheData) {
  TestFiles files;
  const std::string path = WriteLogFile(files.dir() + "/full.rm", 8, 32000, 1, 32000);
  ASSERT_FALSE(path.empty());
  const auto bytes = TestFiles::Read(path);
  const auto stream = engine::FindRealMediaAudioStream(bytes);
  ASSERT_TRUE(stream);
  constexpr std::size_t kZeros = 4096;  // one file system block: about a second at 4250 bytes a second
  for (std::size_t at = stream->dataOffset + 1000; at + kZeros + 3000 < bytes.size(); at += 101) {
    auto damaged = bytes;
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(at),
              damaged.begin() + static_cast<std::ptrdiff_t>(at + kZeros), 0);
    std::string error;
    auto d = OpenPath(files.Write("zeros.rm", damaged), error);
    ASSERT_TRUE(d) << at << ": " << error;
    const double zerosStartMs = (at - stream->dataOffset) * 1000.0 / 4250;
    const double decodedMs = DecodeAll(*d) * 1000.0 / 32000;
    EXPECT_GT(decodedMs, zerosStartMs + 250) << "zeros at byte " << at << " (" << zerosStartMs << " ms)";
    EXPECT_LE(decodedMs, 8050.0);
  }
}

// A header that counts nothing or less than the file holds: the length reaches the last whole
// packet, and a header that counts everything is kept as it is.
TEST(LogRecording, LengthComesFromTheDataWhenTheHeaderCountsLess) {
  TestFiles files;
  const std::string path = WriteLogFile(files.dir() + "/full.rm", 20, 32000, 1, 32000);
  ASSERT_FALSE(path.empty());
  const auto bytes = TestFiles::Read(path);
  constexpr std::size_t kPropDuration = 18 + 10 + 20;
  struct Case {
    const char* name;
    std::uint32_t headerMs;  // written into PROP and the audio MDPR
    double lengthMs;
  };
  const Case cases[] = {{"counted", 20000, 20000}, {"nothing counted", 0, 20016}, {"half counted", 10000, 20016}};
  for (const Case& c : cases) {
    auto copy = bytes;
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) copy[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put32(kPropDuration, c.headerMs);
    // The audio MDPR's duration: after stream number, rates, packet sizes, start time, preroll.
    const std::size_t mdpr = std::search(copy.begin(), copy.end(), "MDPR", "MDPR" + 4) - copy.begin();
    put32(mdpr + 10 + 2 + 4 * 6, c.headerMs);
    std::string error;
    auto d = OpenPath(files.Write("copy.rm", copy), error);
    ASSERT_TRUE(d) << c.name << ": " << error;
    EXPECT_NEAR(d->Facts().durationMs, c.lengthMs, 50.0) << c.name;
  }
}

// A recording of a second or two is smaller than the stretch of its end that is searched for the
// last packet, so that stretch reaches back into the header, whose name/value property records
// read like a run of packets: the length still comes from the packets alone.
TEST(LogRecording, ShortRecordingKeepsItsLengthThoughTheSearchedEndReachesTheHeader) {
  TestFiles files;
  const std::string path = WriteLogFile(files.dir() + "/46000.500000 STN Mon.rm", 1, 32000, 1, 32000);
  ASSERT_FALSE(path.empty());
  ASSERT_LT(TestFiles::Read(path).size(), engine::kRealMediaTailScanBytes);
  for (std::uint32_t headerMs : {1000u, 0u}) {  // as finished, and as cut off before the header was written
    auto copy = TestFiles::Read(path);
    constexpr std::size_t kPropDuration = 18 + 10 + 20;
    for (int i = 0; i < 4; ++i) copy[kPropDuration + i] = static_cast<std::uint8_t>(headerMs >> (24 - 8 * i));
    std::string error;
    auto d = OpenPath(files.Write("copy.rm", copy), error);
    ASSERT_TRUE(d) << error;
    EXPECT_NEAR(d->Facts().durationMs, 1000.0, 100.0) << headerMs;
  }
}

TEST(LogRecording, PlaysThroughTheEngineToOneStop) {
  TestFiles files;
  const std::string path = WriteLogFile(files.dir() + "/play.rm", 2, 32000, 1, 32000);
  ASSERT_FALSE(path.empty());
  EngineFixture fx;
  ASSERT_TRUE(fx.ok()) << fx.setupError;
  ASSERT_TRUE(fx.Open(path));
  EXPECT_EQ(fx.recorder->lastFormat().uChannels, 1);
  EXPECT_EQ(fx.recorder->lastFormat().ulSamplesPerSec, 32000u);
  ASSERT_EQ(fx.player->Seek(1000), PNR_OK);
  ASSERT_EQ(fx.player->Begin(), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 10s));
  fx.queue.PumpFor(100ms);
  EXPECT_EQ(fx.recorder->count(Report::Stop), 1);
  const auto pos = fx.recorder->reportsOf(Report::PosLength);
  ASSERT_GE(pos.size(), 5u);
  EXPECT_NEAR(pos.back().a, 2000.0, 100.0);
  EXPECT_NEAR(fx.recorder->hookSamples().size(), 32000.0, 3200.0);  // the second half only
}

namespace {

// The end of the last whole packet on disk, in ms: what a cut-off recording really holds.
std::uint32_t WholePacketsMs(const std::vector<std::uint8_t>& b, std::size_t firstPacket, std::uint32_t frameMs) {
  std::uint32_t end = 0;
  for (std::size_t at = firstPacket; at + 12 <= b.size();) {
    const std::size_t len = (std::size_t(b[at + 2]) << 8) | b[at + 3];
    if (len < 12 || at + len > b.size()) break;
    end = ((std::uint32_t(b[at + 6]) << 24) | (std::uint32_t(b[at + 7]) << 16) | (std::uint32_t(b[at + 8]) << 8) |
           b[at + 9]) +
          frameMs;
    at += len;
  }
  return end;
}

double ToolSeconds(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  try {
    return std::stod(out);
  } catch (const std::exception&) {
    return -1;
  }
}

class CutLogRecording : public ::testing::TestWithParam<std::uint32_t> {};

}  // namespace

// An hour-long encode killed without warning (SIGKILL): ffprobe, mediainfo and the engine each read
// a length within 10 s of the audio that is on disk, and none claims more.
TEST_P(CutLogRecording, KilledMidHourReadsWithTheDurationOnDisk) {
  if (ToolSeconds("command -v ffprobe >/dev/null && command -v mediainfo >/dev/null && echo 1") != 1)
    GTEST_SKIP() << "ffprobe or mediainfo missing";
  TestFiles files;
  const std::string path = files.dir() + "/cut.rm";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 32 kHz mono at 32 kbit/s, the default flavour, as fast as it encodes.
    WriteLogFile(path, 3600, 32000, 1, 32000);
    ::_exit(0);
  }
  // 204 bytes per 48 ms frame after about 60 KB of header and index room.
  const std::uint64_t cutAt = 60000 + std::uint64_t(GetParam()) * 4250;
  int status = 0;
  bool ended = false;
  for (struct stat st {}; ::stat(path.c_str(), &st) != 0 || std::uint64_t(st.st_size) < cutAt;) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    ::usleep(500);
  }
  ::kill(child, SIGKILL);
  if (!ended) ::waitpid(child, &status, 0);
  ASSERT_FALSE(ended) << "the encode ended before it was cut, status " << status;

  const auto bytes = TestFiles::Read(path);
  const auto stream = engine::FindRealMediaAudioStream(bytes);
  ASSERT_TRUE(stream);
  const double onDisk = WholePacketsMs(bytes, stream->dataOffset, 48) / 1000.0;
  ASSERT_GT(onDisk, GetParam() - 1.0);
  std::string error;
  auto d = OpenPath(path, error);
  ASSERT_TRUE(d) << error;
  const double readers[] = {
      ToolSeconds("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"),
      ToolSeconds("mediainfo --Inform='General;%Duration%' '" + path + "'") / 1000.0,
      d->Facts().durationMs / 1000.0,
  };
  const char* names[] = {"ffprobe", "mediainfo", "engine"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_LE(readers[i], onDisk + 0.05) << names[i] << " claims more than is on disk";
    EXPECT_GE(readers[i], onDisk - 10.0) << names[i] << " reads " << readers[i] << " s of " << onDisk << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(ThreeMoments, CutLogRecording, ::testing::Values(150u, 1290u, 2470u));
