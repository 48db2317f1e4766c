// The built encoder library, loaded from the program folder as the Log recorder loads it, driven
// through its interfaces, with every file read back by ffprobe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "outside/encoder/tests/EncoderTestKit.h"

using namespace enctest;
namespace fs = std::filesystem;

namespace {

// 64 characters, so the stored property is 65 bytes long with its NUL, which the header test
// compares.
const std::string kStars(64, '*');

// Gives each test its own factory and its own temporary folder. Tests thus can't meet each other's
// files, which matters because a job refuses a file name that already exists.
class EncoderSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can use
    // factory_ and dir_ without checking them again.
    ASSERT_NE(EncLibrary::get().handle, nullptr) << EncLibrary::get().error;
    factory_ = makeFactory();
    ASSERT_TRUE(factory_);
    // mkdtemp() writes the final name into its argument, so this has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/encsession-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overloads don't throw, so a folder that can't be cleaned up doesn't turn a
    // passed test into a failed one.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Fills the driver's lasting metadata bag. The job takes the values at start(), so this has to
  // run before encodeFile() for the file it is meant for.
  void setMetadata(JobDriver& d, const std::string& title, const std::string& fileName) {
    IHXTPropertyBag* m = d.metadata();
    m->SetString(prop::kTitle, title.c_str());
    m->SetString(prop::kAuthor, "Station Author");
    m->SetString(prop::kCopyright, "(c) Station");
    m->SetString("KVRFN", fileName.c_str());
    m->SetString("KVRHA", kStars.c_str());
  }

  // Encodes seconds of a tone into file with flavour; the driver stays usable.
  void encodeFile(JobDriver& d, const JobDriver::FileSetup& setup, double seconds, std::uint32_t inChannels) {
    // A failed ASSERT leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. On return the job is still running and the caller has to stop it.
    // inChannels must agree with setup.channelFormat, since it shapes the PCM.
    ASSERT_EQ(d.buildJob(setup), HXR_OK);
    ASSERT_EQ(d.start(), HXR_OK) << d.lastError();
    const auto pcm = tone(setup.pinRate, inChannels, seconds);
    // Buffers of 0.1 s: 32000 Hz stereo gives 3200 frames of 4 bytes, 12800 bytes. Dividing first
    // keeps the size a whole number of PCM frames.
    ASSERT_EQ(d.encodeAll(pcm, setup.pinRate / 10 * 2 * inChannels), HXR_OK);
  }

  // A JobDriver borrows this pointer. Drivers are locals of the test body and the fixture is
  // destroyed after it, so the factory outlives them.
  HXPtr<IHXTClassFactory> factory_;
  std::string dir_;
};

TEST(EncoderLibrary, ExportsTheEntryPointsAndStatesItsInterfaceVersion) {
  auto& lib = EncLibrary::get();
  ASSERT_NE(lib.handle, nullptr) << lib.error;
  EXPECT_NE(lib.setPath, nullptr);
  ASSERT_NE(lib.createFactory, nullptr);
  ASSERT_NE(lib.descriptor, nullptr);
  EXPECT_EQ(lib.descriptor()->interfaceVersion, kInterfaceVersion);
  // The library is loaded once per process, so this call reaches the same instance that the other
  // tests use. It checks that the entry point takes a folder name and reports success.
  EXPECT_EQ(lib.setPath("/nowhere"), HXR_OK);
  // Without a place to put the factory the call has to give a code instead of writing through
  // null.
  EXPECT_EQ(lib.createFactory(nullptr), HXR_POINTER);
}

// The registry layer names the codec folder; the build puts a file for every offered codec there,
// found by the codec's name in upper case as the catalogue looks for it.
TEST(EncoderLibrary, TheCodecFolderTheRegistryNamesHoldsAFileForEveryCodec) {
  std::ifstream ini(programDir() + "/registry.ini");
  ASSERT_TRUE(ini) << programDir();
  std::string line, folder;
  bool inKey = false;
  while (std::getline(ini, line)) {
    // Each section line switches the flag on or off, so a default value (@=) counts just inside
    // the codec key. The line is compared whole: trailing blanks or other letter case would not
    // match.
    if (!line.empty() && line[0] == '[') inKey = line == "[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs]";
    else if (inKey && line.rfind("@=", 0) == 0) folder = line.substr(2);
  }
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  bool found = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // The cast to unsigned char is needed because toupper() has undefined behaviour for negative
    // values, which a non-ASCII file name can give.
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The name has to contain the codec's name, not equal it, so a prefix or an extension doesn't
    // matter. A folder of that name doesn't count.
    if (entry.is_regular_file() && name.find("DNET") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << "no file for codec dnet in " << folder;
}

// ---------------------------------------------------------------------------------------------
// Files that ffprobe reads

struct EncodeCase {
  const char* name;
  // What the file must hold. These three select the flavour and are then compared with what
  // ffprobe reports.
  std::uint32_t flavourRate, flavourChannels, flavourKbps;
  // What the recorder feeds, independent of the flavour's channel count, so the cases also cover
  // mixing stereo down to mono and spreading mono to stereo.
  std::uint32_t pinChannelFormat;
};
// GoogleTest finds this by its name and argument type, and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodesReadableFile : public EncoderSession, public ::testing::WithParamInterface<EncodeCase> {};

// Declared here because the definition needs the catalogue listing further down.
std::uint32_t flavourNumber(IHXTClassFactory* f, std::uint32_t rate, std::uint32_t channels, std::uint32_t kbps);

TEST_P(EncodesReadableFile, WithCodecRateChannelsDurationAndMetadata) {
  const EncodeCase& c = GetParam();
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  const std::string name = "20260101_0000.rm";
  setMetadata(d, "Morning News", name);
  d.metadata()->SetString(prop::kComment, "line 1");
  JobDriver::FileSetup setup;
  setup.fileName = path(name);
  setup.flavour = flavourNumber(factory_.get(), c.flavourRate, c.flavourChannels, c.flavourKbps);
  setup.pinRate = c.flavourRate;
  setup.channelFormat = c.pinChannelFormat;
  // Follows the PCM format and not the flavour: StereoFromMonoPcm feeds one channel and still
  // expects two in the file.
  const std::uint32_t inChannels = c.pinChannelFormat == kChannelFormatMono ? 1 : 2;
  ASSERT_NO_FATAL_FAILURE(encodeFile(d, setup, 4.0, inChannels));
  ASSERT_EQ(d.stop(), HXR_OK);

  // With -count_frames ffprobe decodes the whole stream, so nb_read_frames counts frames that
  // really decode, not a number taken from the header.
  const Probe p = ffprobe(setup.fileName, "-count_frames");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.errors, "");
  EXPECT_EQ(p["codec_name"], "ac3");
  EXPECT_EQ(p["codec_tag_string"], "dnet");
  EXPECT_EQ(p["sample_rate"], std::to_string(c.flavourRate));
  EXPECT_EQ(p["channels"], std::to_string(c.flavourChannels));
  // One AC-3 frame lasts 1536 samples, at most 48 ms at these rates, so 0.05 s leaves room for
  // rounding up to a whole frame. A missing duration is read as 0 and fails the check, where
  // std::stod would throw on an empty string.
  EXPECT_NEAR(std::stod(p["duration"].empty() ? "0" : p["duration"]), 4.0, 0.05);
  // The whole frames that fit in 4 s: 128000 / 1536 gives 83 at 32000 Hz, 114 at 44100 Hz and 125
  // at 48000 Hz.
  EXPECT_GE(std::stoi(p["nb_read_frames"].empty() ? "0" : p["nb_read_frames"]),
            static_cast<int>(4.0 * c.flavourRate / 1536));
  EXPECT_EQ(p["TAG:title"], "Morning News");
  EXPECT_EQ(p["TAG:author"], "Station Author");
  EXPECT_EQ(p["TAG:copyright"], "(c) Station");
  EXPECT_EQ(p["TAG:comment"], "line 1");
  EXPECT_EQ(p["TAG:KVRFN"], name);
  EXPECT_EQ(p["TAG:KVRHA"], kStars);
}

// The last argument turns the name field into the test's suffix, so these names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Flavours, EncodesReadableFile,
                         ::testing::Values(EncodeCase{"MonoFromStereoPcm", 32000, 1, 32, kChannelFormatStereo},
                                           EncodeCase{"StereoFromStereoPcm", 44100, 2, 128, kChannelFormatStereo},
                                           EncodeCase{"StereoFromMonoPcm", 48000, 2, 96, kChannelFormatMono},
                                           EncodeCase{"MonoFromMonoPcm", 48000, 1, 64, kChannelFormatMono}),
                         [](const auto& info) { return std::string(info.param.name); });

// The layout a stamp reader relies on: ".RMF" at 0, CONT inside the first 2048 bytes, the data at
// 2048 or later, and the stamp properties as name, 4-byte type, 16-bit length (the text and its
// NUL) and value, inside the first 4096 bytes.
struct LayoutCase {
  const char* name;
  // Used for both the title and the comment. 3000 is more than the 2048 bytes CONT must end
  // within, so that case forces the texts to be cut; 12 fits whole.
  std::size_t titleLength;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class HeaderLayout : public EncoderSession, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(HeaderLayout, KeepsContAndStampPropertiesWhereTheStampReaderLooks) {
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  const std::string name = "layout.rm";
  const std::string title(GetParam().titleLength, 'T');
  setMetadata(d, title, name);
  // As long as the title, so the two texts compete for the same room in CONT.
  d.metadata()->SetString(prop::kComment, std::string(GetParam().titleLength, 'C').c_str());
  JobDriver::FileSetup setup;
  setup.fileName = path(name);
  ASSERT_NO_FATAL_FAILURE(encodeFile(d, setup, 1.0, 2));
  ASSERT_EQ(d.stop(), HXR_OK);

  const auto b = readFile(setup.fileName);
  // Makes sure the checks near the front of the file have bytes to read, because be32At() and
  // be16At() don't check their range.
  ASSERT_GT(b.size(), 4096u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), ".RMF");
  const std::size_t cont = findBytes(b, "CONT");
  // Also stops the test when CONT is missing: findBytes() then gives npos, the largest value, and
  // the size field below would be read far outside the file.
  ASSERT_LE(cont, 1998u);
  // The 32-bit size after the chunk's name counts from the chunk's first byte, so start plus size
  // is where CONT ends.
  EXPECT_LE(cont + be32At(b, cont + 4), 2048u);
  const std::size_t data = findBytes(b, "DATA");
  EXPECT_GE(data, 2048u);
  // PROP follows the 18 bytes of .RMF and starts with 10 bytes of name, size and version. Its data
  // offset lies 32 bytes into the fields, so it is read at byte 60.
  EXPECT_EQ(be32At(b, 18 + 10 + 32), data) << "PROP's data offset";
  // The field just before the data offset, at byte 56.
  const std::size_t index = be32At(b, 18 + 10 + 28);
  // The entry count below takes bytes 10 to 13 of the index chunk, so the chunk's first 14 bytes
  // must lie inside the file. An offset pointing past the end stops here.
  ASSERT_LT(index + 14, b.size());
  EXPECT_EQ(std::string(b.begin() + index, b.begin() + index + 4), "INDX");
  EXPECT_GT(be32At(b, index + 10), 0u) << "index entries";
  // The audio stream's ".ra" header names its codec where a player looks for it (60 to 70 bytes in).
  const std::size_t ra = findBytes(b, ".ra\xfd");
  ASSERT_NE(ra, std::string::npos);
  EXPECT_EQ(std::string(b.begin() + ra + 62, b.begin() + ra + 66), "dnet");
  EXPECT_EQ(be16At(b, ra + 4), 4u) << "version 4";
  // Inside this loop prop is the property name being looked for and hides the namespace prop.
  for (const auto& [prop, value] : {std::pair<std::string, std::string>{"KVRFN", name}, {"KVRHA", kStars}}) {
    const std::size_t at = findBytes(b, prop);
    // Fails for a name that isn't found as well, since npos is above the limit.
    ASSERT_LT(at, 4096u - prop.size()) << prop;
    // Skips the name and the 4-byte type. For layout.rm the length is 10, nine characters and the
    // NUL; for the stars it is 65.
    const std::size_t len = be16At(b, at + prop.size() + 4);
    EXPECT_EQ(len, value.size() + 1) << prop;
    EXPECT_EQ(std::string(b.begin() + at + prop.size() + 6, b.begin() + at + prop.size() + 6 + len),
              value + std::string(1, '\0'));
  }
  const Probe p = ffprobe(setup.fileName);
  EXPECT_EQ(p.errors, "");
  const std::string shownTitle = p["TAG:title"];
  EXPECT_EQ(shownTitle, title.substr(0, shownTitle.size()));
  // A short title must come back whole, while the 3000-byte one may be cut but must keep at least
  // 900 characters. The check before it makes sure that what is shown is the beginning of the
  // title.
  EXPECT_GE(shownTitle.size(), std::min<std::size_t>(title.size(), 900));
  EXPECT_EQ(p["TAG:KVRHA"], kStars);
}

INSTANTIATE_TEST_SUITE_P(Titles, HeaderLayout,
                         ::testing::Values(LayoutCase{"Short", 12}, LayoutCase{"LongerThanTheHeader", 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncoderSession, MetadataIsTakenWhenEncodingStartsAndAFileChangeStartsTimesAgain) {
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  JobDriver::FileSetup first;
  first.fileName = path("first.rm");
  setMetadata(d, "First hour", "first.rm");
  ASSERT_NO_FATAL_FAILURE(encodeFile(d, first, 2.0, 2));
  // The recorder names the next file while this one is still written.
  setMetadata(d, "Second hour", "second.rm");
  // This second goes into the first file although the bag already names the second one. The first
  // file must keep its own title and reach 2.0 + 1.0 = 3.0 s.
  const auto more = tone(32000, 2, 1.0);
  ASSERT_EQ(d.encodeAll(more, 6400), HXR_OK);
  ASSERT_EQ(d.stop(), HXR_OK);
  // The same driver and settings go on with a new name, as at the recorder's change of file.
  JobDriver::FileSetup second = first;
  second.fileName = path("second.rm");
  ASSERT_NO_FATAL_FAILURE(encodeFile(d, second, 1.5, 2));
  ASSERT_EQ(d.stop(), HXR_OK);

  const Probe a = ffprobe(first.fileName);
  EXPECT_EQ(a["TAG:title"], "First hour");
  EXPECT_EQ(a["TAG:KVRFN"], "first.rm");
  EXPECT_NEAR(std::stod(a["duration"]), 3.0, 0.05);
  const Probe b = ffprobe(second.fileName);
  EXPECT_EQ(b["TAG:title"], "Second hour");
  EXPECT_EQ(b["TAG:KVRFN"], "second.rm");
  EXPECT_NEAR(std::stod(b["duration"]), 1.5, 0.05);
  // The second file's packets begin at 0 again.
  const std::string first_pts = run("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 " +
                                    shellQuoted(second.fileName) + " | head -1");
  // Timestamps that ran on from the first file would begin near 3 s here.
  EXPECT_EQ(std::stod(first_pts), 0.0);
}

// Buffers of any size, split across AC-3 frames in every way, come out as one unbroken signal:
// the decoded audio follows the input window by window, after only the codec's own delay.
TEST_F(EncoderSession, DecodedAudioFollowsTheInputWithNothingLostOrReordered) {
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  JobDriver::FileSetup setup;
  setup.fileName = path("order.rm");
  setup.flavour = flavourNumber(factory_.get(), 48000, 1, 192);
  setup.pinRate = 48000;
  setup.channelFormat = kChannelFormatMono;
  ASSERT_EQ(d.buildJob(setup), HXR_OK);
  ASSERT_EQ(d.start(), HXR_OK) << d.lastError();
  // A slow chirp: every stretch of it is different from every other, so a lost, doubled or
  // swapped stretch shows.
  const std::size_t total = 48000 * 3;
  std::vector<std::int16_t> pcm(total);
  for (std::size_t i = 0; i < total; ++i) {
    const double t = double(i) / 48000;
    // The phase 200t + 150t² has the frequency 200 + 300t, so the tone climbs from 200 Hz to 1100
    // Hz over the three seconds.
    pcm[i] = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * (200 * t + 150 * t * t)));
  }
  // Sizes in samples: single samples, one below, at and above a 1536-sample frame, and more than
  // one frame at once. The row sums to 13617, so 144000 samples go through it ten times and a
  // part, with the frame edge falling elsewhere each time.
  const std::size_t sizes[] = {1, 37, 1535, 1536, 1537, 4800, 100, 3072, 999};
  std::size_t at = 0;
  for (std::size_t k = 0; at < total; ++k) {
    // Cuts the last buffer to what is left. No size is 0, so the loop always moves on.
    const std::size_t n = std::min(sizes[k % std::size(sizes)], total - at);
    ASSERT_EQ(d.encode(pcm.data() + at, static_cast<std::uint32_t>(n * 2)), HXR_OK);
    at += n;
  }
  ASSERT_EQ(d.stop(), HXR_OK);

  const std::string raw = path("order.pcm");
  int status = -1;
  // Decoded to raw 16-bit little-endian mono, so the bytes can be copied straight into samples on
  // a little-endian machine.
  run("ffmpeg -v error -y -i " + shellQuoted(setup.fileName) + " -f s16le -ac 1 " + shellQuoted(raw) + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  const auto bytes = readFile(raw);
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  ASSERT_GE(out.size(), total);

  // Normalised correlation of an input window with the output lag samples later: near 1 for the
  // same shape whatever its loudness, and 0 when either side is silent, which avoids a division by
  // zero. The caller has to keep from + len + lag within the output.
  auto correlation = [&](std::size_t from, std::size_t len, std::size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = from; i < from + len; ++i) {
      const double x = pcm[i], y = out[i + lag];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
  };
  std::size_t delay = 0;
  double best = -1;
  // Slides the first 0.2 s of input along the output and keeps the lag that fits best. The largest
  // index reached is below 9600 + 2048, well inside the 144000 samples asserted above.
  for (std::size_t lag = 0; lag < 2048; ++lag) {
    const double c = correlation(0, 9600, lag);
    if (c > best) best = c, delay = lag;
  }
  EXPECT_LE(delay, 1536u) << "more than the codec's own priming";
  // All later windows of 0.1 s are compared at the delay found at the start. A lost or doubled
  // frame would shift everything after it by 1536 samples, so the windows behind it would no
  // longer match. A window reaching past the decoded end is left out.
  for (std::size_t from = 0; from + 4800 <= total && from + 4800 + delay <= out.size(); from += 4800)
    EXPECT_GT(correlation(from, 4800, delay), 0.9) << "at " << double(from) / 48000 << " s";
}

// AC-3 output lags its input by 256 samples (the codec's priming): however the last frame falls,
// the file carries every sample to its last, which decodes in place at that lag.
TEST_F(EncoderSession, EverySampleGivenIsInTheFileWhereverTheLastFrameEnds) {
  constexpr std::size_t kFrame = 1536, kPriming = 256;
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  // Samples past whole frames: none, within the priming of a frame's end, exactly to it, early.
  for (const std::size_t rest : {std::size_t{0}, std::size_t{1300}, kFrame - kPriming, std::size_t{100}}) {
    // The driver is reused, but the file name carries rest because a job doesn't write over an
    // existing file.
    JobDriver::FileSetup setup;
    setup.fileName = path("tail" + std::to_string(rest) + ".rm");
    setup.flavour = flavourNumber(factory_.get(), 48000, 1, 192);
    setup.pinRate = 48000;
    setup.channelFormat = kChannelFormatMono;
    ASSERT_EQ(d.buildJob(setup), HXR_OK);
    ASSERT_EQ(d.start(), HXR_OK) << d.lastError();
    const std::size_t total = 20 * kFrame + rest;
    std::vector<std::int16_t> pcm(total);
    for (std::size_t i = 0; i < total; ++i) pcm[i] = static_cast<std::int16_t>(10000 * std::sin(0.05 * double(i)));
    ASSERT_EQ(d.encodeAll(pcm, 4800 * 2), HXR_OK);
    ASSERT_EQ(d.stop(), HXR_OK);

    // One name serves all rounds; -y lets ffmpeg replace the previous decode.
    const std::string raw = path("tail.pcm");
    int status = -1;
    run("ffmpeg -v error -y -i " + shellQuoted(setup.fileName) + " -f s16le -ac 1 " + shellQuoted(raw) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const auto bytes = readFile(raw);
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    // The two bounds admit exactly one whole number of frames. For rest 0, 30720 + 256 samples
    // need 21 frames, 32256 samples. For rest 1280 the sum is exactly 32256, again 21 frames, and
    // for rest 1300 it is 32276, which takes 22.
    EXPECT_GE(out.size(), total + kPriming) << rest << " samples past whole frames";
    EXPECT_LT(out.size(), total + kPriming + kFrame) << rest << " samples past whole frames";
    // EXPECT lets the test go on, so a short output has to be skipped here, or the loop below
    // would read past its end.
    if (out.size() < total + kPriming) continue;
    double xy = 0, xx = 0, yy = 0;
    // The last 256 input samples come out after the input's own length, because of the priming.
    // They are missing if the encoder isn't flushed far enough at the end.
    for (std::size_t i = total - 256; i < total; ++i) {
      xy += double(pcm[i]) * out[i + kPriming];
      xx += double(pcm[i]) * pcm[i];
      yy += double(out[i + kPriming]) * out[i + kPriming];
    }
    EXPECT_GT(xy / std::sqrt(xx * yy), 0.9) << "the last samples, " << rest << " past whole frames";
  }
}

// ---------------------------------------------------------------------------------------------
// Cut-off files

// A file whose writer died (never finished: counts 0, no index) and that was then cut inside a
// packet still demuxes up to the packet before the cut.
TEST_F(EncoderSession, AFileCutOffMidPacketStillReadsUpToItsLastWholePacket) {
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  JobDriver::FileSetup setup;
  setup.fileName = path("crash.rm");
  setMetadata(d, "Cut", "crash.rm");
  ASSERT_NO_FATAL_FAILURE(encodeFile(d, setup, 3.0, 2));
  // Copy while the job still writes, as a power cut would leave it.
  auto bytes = readFile(setup.fileName);
  const std::size_t data = findBytes(bytes, "DATA");
  ASSERT_NE(data, std::string::npos);
  // 192 bytes follow from the rates: 1536 samples at 32000 Hz last 48 ms, which at 32000 bit/s is
  // 1536 bits. The 12 bytes before them are the packet's header.
  const std::size_t packet = 12 + 192;  // 32 kbit/s at 32 kHz: 192-byte frames
  // Three seconds make 62 whole frames, so a cut in the 41st packet lies well inside the audio.
  const std::size_t wholePackets = 40;
  // 18 bytes of DATA chunk header come before the first packet. One cut falls 5 bytes into the
  // 41st packet, inside its header; the other leaves out just its last byte.
  for (std::size_t cut : {data + 18 + wholePackets * packet + 5, data + 18 + wholePackets * packet + packet - 1}) {
    const std::string copy = path("crash-copy.rm");
    // The temporary stream is destroyed at the end of this statement, so the copy is complete on
    // disk before ffprobe opens it.
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(cut));
    const Probe p = ffprobe(copy, "-count_packets -count_frames");
    EXPECT_EQ(p.status, 0) << p.errors;
    EXPECT_EQ(p["codec_name"], "ac3");
    EXPECT_EQ(p["TAG:title"], "Cut");
    EXPECT_EQ(p["TAG:KVRHA"], kStars);
    const int frames = std::stoi(p["nb_read_frames"].empty() ? "0" : p["nb_read_frames"]);
    // 40 packets are whole. One frame either way is allowed, as a reader may drop a frame or still
    // hand out the damaged one.
    EXPECT_GE(frames, static_cast<int>(wholePackets) - 1);
    EXPECT_LE(frames, static_cast<int>(wholePackets) + 1);
    // ffmpeg decodes it to the end without failing.
    int status = -1;
    run("ffmpeg -v quiet -i " + shellQuoted(copy) + " -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
  }
  ASSERT_EQ(d.stop(), HXR_OK);
}

// A recording killed without warning (SIGKILL) in its first seconds reads with a duration: the
// header already counts what was durable after the first second.
TEST_F(EncoderSession, AFileKilledInItsFirstSecondsReadsWithADuration) {
  const std::string file = path("killed.rm");
  constexpr double kSeconds = 2.3;
  int ready[2];
  // Tells the parent when the child has finished encoding, so the kill can't come too early and no
  // sleep is needed.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit() alone. A normal return would run the rest of the test program
  // in a second process, including the teardown that deletes the folder. GoogleTest checks would
  // be lost in it, so failures become exit codes 2, 3 and 4.
  if (child == 0) {
    ::close(ready[0]);
    JobDriver d(factory_.get());
    JobDriver::FileSetup setup;
    setup.fileName = file;
    if (d.createObjects() != HXR_OK || d.buildJob(setup) != HXR_OK || d.start() != HXR_OK) ::_exit(2);
    if (d.encodeAll(tone(setup.pinRate, 2, kSeconds), setup.pinRate / 10 * 4) != HXR_OK) ::_exit(3);
    // The encode goes on as far as the recorder would have taken it; then the power fails.
    const char byte = 1;
    // Sent after encodeAll() has returned, so the job has taken the whole 2.3 s before the parent
    // kills it.
    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
    // Keeps the job open without stop(), so the file stays unfinished. pause() returns after a
    // handled signal, hence the loop.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child exits early, read() gives 0, because the parent has already closed its own copy
  // of the writing end. With that copy open the read would block for ever.
  const bool encoded = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked after the kill and the wait, so a failure here leaves no child behind. The status is
  // in waitpid()'s raw form.
  ASSERT_TRUE(encoded) << "the encoding child ended with status " << status;

  const Probe p = ffprobe(file, "-count_frames");
  EXPECT_EQ(p.status, 0) << p.errors;
  EXPECT_EQ(p["codec_name"], "ac3");
  // ffprobe prints N/A when it knows no duration. That is read as 0, so the check below fails with
  // its message where std::stod would throw.
  const double duration = p["duration"].empty() || p["duration"] == "N/A" ? 0.0 : std::stod(p["duration"]);
  // Half a second allows for the header being brought up to date after the first second of audio
  // and then at longer steps; it need not show the full 2.3 s.
  EXPECT_GT(duration, 0.5) << "the header counts nothing of the audio on disk";
  EXPECT_LE(duration, kSeconds + 0.1) << "the header claims more than was encoded";
  const int frames = std::stoi(p["nb_read_frames"].empty() ? "0" : p["nb_read_frames"]);
  // Ties the header to the audio on disk: a duration of 1.5 s at 32000 Hz is 31 whole frames, so
  // at least 30 must decode.
  EXPECT_GE(frames, static_cast<int>(duration * 32000 / 1536) - 1) << "fewer frames decode than the header counts";
}

TEST_F(EncoderSession, AFinishedFileCutInsideItsDataStillReads) {
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  JobDriver::FileSetup setup;
  setup.fileName = path("whole.rm");
  setMetadata(d, "Whole", "whole.rm");
  ASSERT_NO_FATAL_FAILURE(encodeFile(d, setup, 3.0, 2));
  ASSERT_EQ(d.stop(), HXR_OK);
  auto bytes = readFile(setup.fileName);
  const std::size_t data = findBytes(bytes, "DATA");
  // 100 bytes into the 26th packet, past the DATA header and 25 packets of 204 bytes. The finished
  // header still claims the full length, so the reader has to cope with counts higher than what is
  // there.
  const std::size_t cut = data + 18 + 25 * 204 + 100;
  const std::string copy = path("whole-cut.rm");
  std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(cut));
  const Probe p = ffprobe(copy, "-count_frames");
  EXPECT_EQ(p.status, 0) << p.errors;
  EXPECT_EQ(p["codec_name"], "ac3");
  const int frames = std::stoi(p["nb_read_frames"].empty() ? "0" : p["nb_read_frames"]);
  EXPECT_GE(frames, 24);
  EXPECT_LE(frames, 26);
}

// ---------------------------------------------------------------------------------------------
// The codec catalogue

struct Listed {
  std::string codecName, longName;
  // The zeros matter: listFlavours() doesn't check the codes of the number properties, so one that
  // is missing stays 0 and fails the catalogue test.
  std::uint32_t family = 0, channelFormat = 0, sampleFormat = 0, rate = 0, bitrate = 0, flavour = 0;
};

// Asks the catalogue for audio streams and copies each entry's properties out of its two nested
// bags. A failure on the way gives an empty list, so callers check for that first; an entry whose
// bags can't be read is left out.
std::vector<Listed> listFlavours(IHXTClassFactory* f) {
  std::vector<Listed> out;
  HXPtr<IUnknown> unknown;
  if (f->CreateInstance(CLSID_HXTCodecInfoManager, unknown.putVoid()) != HXR_OK) return out;
  HXPtr<IHXTCodecInfoManager> manager;
  if (unknown->QueryInterface(IID_IHXTCodecInfoManager, manager.putVoid()) != HXR_OK) return out;
  auto query = create<IHXTPropertyBag>(f, IID_IHXTPropertyBag);
  query->SetString(prop::kPluginType, value::kAudioStream);
  HXPtr<IHXTCodecInfoEnum> e;
  if (manager->GetCodecInfoEnum(query.get(), e.put()) != HXR_OK) return out;
  std::uint32_t n = 0;
  e->GetCount(&n);
  for (std::uint32_t i = 0; i < n; ++i) {
    HXPtr<IHXTPropertyBag> bag;
    if (e->GetPropertyBagAt(i, bag.put()) != HXR_OK) continue;
    Listed l;
    const char* s = nullptr;
    // Copied into the string at once, because s is used again for the long name.
    if (bag->GetString(prop::kCodecName, &s) == HXR_OK) l.codecName = s;
    HXPtr<IHXTPropertyBag> info;
    if (bag->GetPropertyBag(prop::kCodecSpecificInfo, info.put()) != HXR_OK) continue;
    info->GetUINT32(prop::kCodecFamilyID, &l.family);
    if (info->GetString(prop::kCodecLongName, &s) == HXR_OK) l.longName = s;
    info->GetUINT32(prop::kAudioChannelFormat, &l.channelFormat);
    info->GetUINT32(prop::kAudioSampleFormat, &l.sampleFormat);
    info->GetUINT32(prop::kAudioSampleRate, &l.rate);
    info->GetUINT32(prop::kAvgBitrate, &l.bitrate);
    info->GetUINT32(prop::kCodecFlavor, &l.flavour);
    out.push_back(l);
  }
  return out;
}

std::uint32_t flavourNumber(IHXTClassFactory* f, std::uint32_t rate, std::uint32_t channels, std::uint32_t kbps) {
  // The first entry with this rate, channel count and bit rate wins. The catalogue counts in
  // bit/s, so 32 is compared as 32000.
  for (const Listed& l : listFlavours(f))
    if (l.rate == rate && l.bitrate == kbps * 1000 &&
        l.channelFormat == (channels == 1 ? kChannelFormatMono : kChannelFormatStereo))
      return l.flavour;
  // Marks the test as failed but doesn't stop it; the caller goes on with flavour 0.
  ADD_FAILURE() << "no flavour " << rate << " Hz " << channels << " ch " << kbps << " kbit/s";
  return 0;
}

TEST_F(EncoderSession, CatalogueListsAc3FlavoursFrom32kbitWithTheDefaultFirst) {
  const auto list = listFlavours(factory_.get());
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].longName, "32 Kbps Music - AC-3 Mono 32 kHz");
  EXPECT_EQ(list[0].rate, 32000u);
  EXPECT_EQ(list[0].channelFormat, kChannelFormatMono);
  // Sets drop duplicates, so a set as large as the list proves that no name and no flavour number
  // occurs twice.
  std::set<std::string> names;
  std::set<std::uint32_t> flavours;
  for (const Listed& l : list) {
    EXPECT_EQ(l.codecName, "dnet");
    EXPECT_GE(l.bitrate, 32000u);
    EXPECT_LE(l.bitrate, 640000u);
    EXPECT_TRUE(l.rate == 48000 || l.rate == 44100 || l.rate == 32000) << l.rate;
    EXPECT_EQ(l.sampleFormat, kSampleFormat16Bit);
    EXPECT_NE(l.longName.find("Music"), std::string::npos);
    names.insert(l.longName);
    flavours.insert(l.flavour);
  }
  EXPECT_EQ(names.size(), list.size()) << "long names are unique";
  EXPECT_EQ(flavours.size(), list.size());
  // Both channel counts at every rate.
  for (std::uint32_t rate : {48000u, 44100u, 32000u})
    for (std::uint32_t cf : {kChannelFormatMono, kChannelFormatStereo})
      EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const Listed& l) {
        return l.rate == rate && l.channelFormat == cf && l.bitrate == 32000;
      })) << rate << " " << cf;

  // Other stream kinds list nothing.
  HXPtr<IHXTCodecInfoManager> manager = create<IHXTCodecInfoManager>(factory_.get(), IID_IHXTCodecInfoManager);
  auto query = create<IHXTPropertyBag>(factory_.get(), IID_IHXTPropertyBag);
  query->SetString(prop::kPluginType, "videoStream");
  HXPtr<IHXTCodecInfoEnum> e;
  ASSERT_EQ(manager->GetCodecInfoEnum(query.get(), e.put()), HXR_OK);
  // Starts at a value that can't pass, so a GetCount() that writes nothing is noticed.
  std::uint32_t n = 99;
  e->GetCount(&n);
  EXPECT_EQ(n, 0u);
  HXPtr<IHXTPropertyBag> none;
  EXPECT_EQ(e->GetPropertyBagAt(0, none.put()), HXR_INDEX_OUT_OF_RANGE);
}

TEST_F(EncoderSession, EveryOfferedFlavourEncodesToAFileThatDecodes) {
  const auto list = listFlavours(factory_.get());
  ASSERT_FALSE(list.empty());
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  for (const Listed& l : list) {
    SCOPED_TRACE(l.longName);
    JobDriver::FileSetup setup;
    setup.fileName = path("flavour.rm");
    fs::remove(setup.fileName); // the last flavour's file: a name is never written over
    setup.flavour = l.flavour;
    // The PCM rate has to follow the flavour, or start() refuses. The channel format stays at its
    // stereo default, so the mono flavours are fed two channels and mix them.
    setup.pinRate = l.rate;
    setMetadata(d, l.longName, "flavour.rm");
    ASSERT_NO_FATAL_FAILURE(encodeFile(d, setup, 0.5, 2));
    ASSERT_EQ(d.stop(), HXR_OK);
    const Probe p = ffprobe(setup.fileName, "-count_frames");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.errors, "");
    EXPECT_EQ(p["codec_name"], "ac3");
    EXPECT_EQ(p["sample_rate"], std::to_string(l.rate));
    EXPECT_EQ(p["channels"], l.channelFormat == kChannelFormatMono ? "1" : "2");
    // Half a second at the lowest rate, 32000 Hz, is 16000 samples, or 10 whole frames; the higher
    // rates give more.
    EXPECT_GE(std::stoi(p["nb_read_frames"].empty() ? "0" : p["nb_read_frames"]), 10);
  }
}

// ---------------------------------------------------------------------------------------------
// Failures come back as codes

struct BuildFailure {
  const char* name;
  // Changes one setting of an otherwise valid setup. It is a plain function pointer, so the
  // lambdas in the table can't capture anything.
  void (*change)(JobDriver::FileSetup&);
  const char* step;  // the build call that refuses, or "" when StartEncoding refuses
  HX_RESULT code;
};
void PrintTo(const BuildFailure& c, std::ostream* os) { *os << c.name; }

class RefusedJob : public EncoderSession, public ::testing::WithParamInterface<BuildFailure> {};

TEST_P(RefusedJob, GivesItsCodeAndWritesNoFile) {
  const BuildFailure& c = GetParam();
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  JobDriver::FileSetup setup;
  setup.fileName = path("refused.rm");
  c.change(setup);
  std::string step;
  const HX_RESULT built = d.buildJob(setup, &step);
  // A case that names a step must fail in buildJob() at that call. The others build without error
  // and are refused by start(), where the rate is compared with the flavour and the file is
  // created.
  if (*c.step) {
    EXPECT_EQ(built, c.code);
    EXPECT_EQ(step, c.step);
  } else {
    ASSERT_EQ(built, HXR_OK) << step;
    EXPECT_EQ(d.start(), c.code);
    EXPECT_NE(d.lastError(), "");
    const auto pcm = tone(setup.pinRate, 2, 0.1);
    // After a refused start the job counts as not running: samples are turned away, and stop()
    // gives HXR_FALSE because there is nothing to stop.
    EXPECT_EQ(d.encode(pcm.data(), static_cast<std::uint32_t>(pcm.size() * 2)), HXR_UNEXPECTED);
    EXPECT_EQ(d.stop(), HXR_FALSE);
  }
  EXPECT_FALSE(fs::exists(path("refused.rm")));
}

// The setup's defaults are valid, so the code must come from the one changed value. On Linux,
// writes to /dev/full fail with "no space left", which shows a full disk without filling one;
// /proc is a folder that exists but takes no new files.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedJob,
    ::testing::Values(
        BuildFailure{"OtherDestinationType", [](auto& s) { s.destinationType = "ftpDestination"; }, "destination",
                     HXR_INVALID_PROPERTY},
        BuildFailure{"CodecNotInstalled", [](auto& s) { s.codecName = "sipr"; }, "stream config", HXR_INVALID_PROPERTY},
        BuildFailure{"UnknownFlavour", [](auto& s) { s.flavour = 100000; }, "stream config", HXR_INVALID_PROPERTY},
        BuildFailure{"UnknownChannelFormat", [](auto& s) { s.channelFormat = 7; }, "channel format",
                     HXR_INVALID_PARAMETER},
        BuildFailure{"PcmRateOtherThanTheFlavours", [](auto& s) { s.pinRate = 44100; }, "", HXR_INVALID_PARAMETER},
        BuildFailure{"MissingFolder", [](auto& s) { s.fileName += ".d/none/refused.rm"; }, "", HXR_INVALID_PATH},
        BuildFailure{"FolderNoFileCanBeMadeIn", [](auto& s) { s.fileName = "/proc/refused.rm"; }, "",
                     HXR_INVALID_PATH},
        BuildFailure{"DiskFull", [](auto& s) { s.fileName = "/dev/full"; }, "", HXR_DISK_FULL}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of the name exists already: a recording still being written under that name (another
// writer holds it), or a finished one whose name came round again after the clock was set back.
// The job refuses and leaves the file as it was.
TEST_F(EncoderSession, AnExistingFileIsRefusedAndKeptIntact) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by another writer" : "finished");
    const std::string file = path(held ? "held.rm" : "finished.rm");
    { std::ofstream(file) << "an earlier recording"; }
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    if (held) {
      // A flock() lock belongs to the open file and not to the process, so the job's own open in
      // this same process meets it as it would meet another writer's.
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    }
    JobDriver d(factory_.get());
    ASSERT_EQ(d.createObjects(), HXR_OK);
    JobDriver::FileSetup setup;
    setup.fileName = file;
    // Building the job must not touch the file; the refusal belongs to start().
    ASSERT_EQ(d.buildJob(setup), HXR_OK);
    EXPECT_EQ(d.start(), HXR_INVALID_PATH);
    ::close(fd);
    const auto bytes = readFile(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "an earlier recording");
  }
}

// While the job writes, the file is held exclusively, so a reader probing with a shared lock
// sees that it is being written; once stopped, the lock is gone.
TEST_F(EncoderSession, TheFileIsHeldExclusivelyWhileItIsWritten) {
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  JobDriver::FileSetup setup;
  setup.fileName = path("locked.rm");
  ASSERT_NO_FATAL_FAILURE(encodeFile(d, setup, 0.5, 2));
  // Opens the file anew for each probe, because a lock is judged per open file. LOCK_NB gives an
  // answer at once instead of waiting for the writer, and closing the descriptor drops a lock that
  // was granted.
  auto probe = [&] {
    const int fd = ::open(setup.fileName.c_str(), O_RDONLY);
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return free;
  };
  EXPECT_FALSE(probe());
  ASSERT_EQ(d.stop(), HXR_OK);
  EXPECT_TRUE(probe());
}

TEST_F(EncoderSession, ReadOnlyFolderIsRefusedWithACode) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const std::string folder = path("ro");
  fs::create_directory(folder);
  // Read and execute without write: the folder can be entered and listed, but no file can be
  // created in it.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  JobDriver::FileSetup setup;
  setup.fileName = folder + "/x.rm";
  ASSERT_EQ(d.buildJob(setup), HXR_OK);
  EXPECT_EQ(d.start(), HXR_INVALID_PATH);
}

TEST_F(EncoderSession, MisuseOfARunningJobIsRefusedAndTheFileGoesOn) {
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  JobDriver::FileSetup setup;
  setup.fileName = path("misuse.rm");
  setMetadata(d, "Misuse", "misuse.rm");
  ASSERT_NO_FATAL_FAILURE(encodeFile(d, setup, 1.0, 2));
  EXPECT_EQ(d.start(), HXR_UNEXPECTED) << "second start while running";
  // Three 16-bit samples are 6 bytes, one and a half stereo frames of 4 bytes.
  const std::int16_t odd[3] = {1, 2, 3};
  EXPECT_EQ(d.encode(odd, 6), HXR_INVALID_PARAMETER) << "a partial stereo frame";
  // An empty buffer is no error, even with a null pointer.
  EXPECT_EQ(d.encode(nullptr, 0), HXR_OK);
  EXPECT_EQ(d.job()->StartEncoding(1), HXR_NOTIMPL);
  // A disabled pin refuses samples while the job keeps running. Enabled again, it carries on in
  // the same file.
  ASSERT_EQ(d.pin()->SetPinEnabled(0), HXR_OK);
  const auto pcm = tone(32000, 2, 0.1);
  EXPECT_EQ(d.encode(pcm.data(), static_cast<std::uint32_t>(pcm.size() * 2)), HXR_UNEXPECTED) << "disabled pin";
  ASSERT_EQ(d.pin()->SetPinEnabled(-1), HXR_OK);
  ASSERT_EQ(d.encodeAll(tone(32000, 2, 1.0), 6400), HXR_OK);
  ASSERT_EQ(d.stop(), HXR_OK);
  EXPECT_EQ(d.stop(), HXR_FALSE);
  const Probe p = ffprobe(setup.fileName);
  EXPECT_EQ(p.errors, "");
  // One second before the misuse and one after it. Had the 0.1 s sent to the disabled pin been
  // kept, the file would last 2.1 s, outside the tolerance.
  EXPECT_NEAR(std::stod(p["duration"]), 2.0, 0.05);
}

TEST_F(EncoderSession, FactoryAndObjectsRefuseBadArgumentsWithCodes) {
  IHXTClassFactory* f = factory_.get();
  EXPECT_EQ(f->CreateInstance(IID_IHXTPropertyBag, nullptr), HXR_POINTER);
  // Starts as a non-null value, so the check below proves that the factory clears the place when
  // it refuses. This interface is asked from a pin, not created by the factory.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->CreateInstance(IID_IHXTAudioPinFormat, &none), HXR_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  HXPtr<IHXTMediaProfile> profile;
  EXPECT_EQ(f->BuildInstance(IID_IHXTMediaProfile, nullptr, profile.putVoid(), 1, nullptr), HXR_INVALID_PARAMETER);
  // A refused build names its reason in the second bag.
  auto params = create<IHXTPropertyBag>(f, IID_IHXTPropertyBag);
  params->SetString(prop::kPluginType, "somethingElse");
  auto errors = create<IHXTPropertyBag>(f, IID_IHXTPropertyBag);
  // BuildInstance takes the address of the bag pointer, as in JobDriver::secondPlace().
  IHXTPropertyBag* place = errors.get();
  HXPtr<IHXTInput> input;
  EXPECT_EQ(f->BuildInstance(IID_IHXTInput, params.get(), input.putVoid(), 0, &place), HXR_INVALID_PROPERTY);
  EXPECT_FALSE(input);
  const char* why = nullptr;
  ASSERT_EQ(errors->GetString(prop::kErrorString, &why), HXR_OK);
  // The text has to name the plugin type that would have been accepted, not just say that the
  // given one was wrong.
  EXPECT_NE(std::string(why).find("mediaSinkInput"), std::string::npos);
  // A fresh job has nothing to start.
  auto job = create<IHXTEncodingJob>(f, IID_IHXTEncodingJob);
  EXPECT_EQ(job->StartEncoding(0), HXR_NOT_INITIALIZED);
  EXPECT_EQ(job->StopEncoding(), HXR_FALSE);
  EXPECT_EQ(job->RemoveOutputProfileAt(0), HXR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(job->SetInput(nullptr), HXR_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Property bags

TEST_F(EncoderSession, PropertyBagKeepsTypedValuesAndRefusesTheWrongType) {
  auto bag = create<IHXTPropertyBag>(factory_.get(), IID_IHXTPropertyBag);
  ASSERT_TRUE(bag);
  EXPECT_EQ(bag->SetString("Title", "one"), HXR_OK);
  EXPECT_EQ(bag->SetUINT32("codecFlavor", 7), HXR_OK);
  EXPECT_EQ(bag->SetBool("isRealTime", -1), HXR_OK);
  EXPECT_EQ(bag->SetString("Title", "two"), HXR_OK);  // replaced in place
  std::uint32_t n = 0;
  bag->GetPropertyCount(&n);
  // Three and not four: the second SetString() on Title replaced the value, and the name kept its
  // place at index 0.
  EXPECT_EQ(n, 3u);
  const char* name = nullptr;
  bag->GetPropertyNameAt(0, &name);
  EXPECT_STREQ(name, "Title");
  const char* text = nullptr;
  EXPECT_EQ(bag->GetString("Title", &text), HXR_OK);
  EXPECT_STREQ(text, "two");
  std::uint32_t v = 0;
  EXPECT_EQ(bag->GetUINT32("codecFlavor", &v), HXR_OK);
  EXPECT_EQ(v, 7u);
  // A property that exists with another type has its own code, so callers can tell it from a
  // missing one.
  EXPECT_EQ(bag->GetUINT32("Title", &v), HXR_PROP_TYPE_MISMATCH);
  EXPECT_EQ(bag->GetString("title", &text), HXR_PROP_NOT_FOUND) << "names compare exactly";
  HXBOOL b = 0;
  EXPECT_EQ(bag->GetBool("isRealTime", &b), HXR_OK);
  // True is compared as "not 0" because it was set as -1; code that tests for 1 would miss it.
  EXPECT_NE(b, 0);
  EXPECT_EQ(bag->SetString("x", nullptr), HXR_POINTER);
  EXPECT_EQ(bag->GetString(nullptr, &text), HXR_POINTER);
  // Bags inside bags, and objects.
  auto inner = create<IHXTPropertyBag>(factory_.get(), IID_IHXTPropertyBag);
  inner->SetString("k", "v");
  EXPECT_EQ(bag->SetPropertyBag("inner", inner.get()), HXR_OK);
  HXPtr<IHXTPropertyBag> back;
  ASSERT_EQ(bag->GetPropertyBag("inner", back.put()), HXR_OK);
  // The bag hands back the very object that was put in, not a copy, so later changes to inner show
  // through both pointers.
  EXPECT_EQ(back.get(), inner.get());
  HXPtr<IUnknown> asUnknown;
  EXPECT_EQ(bag->GetUnknown("inner", asUnknown.put()), HXR_OK);
  EXPECT_TRUE(asUnknown);
  EXPECT_EQ(bag->Reserved25(), HXR_NOTIMPL);
}

// ---------------------------------------------------------------------------------------------
// A disk that fills up while a file is written

TEST_F(EncoderSession, ADiskFillingUpMidFileGivesCodesAndLeavesAReadableFile) {
  const std::string mount = path("small");
  fs::create_directory(mount);
  // mount() is tried just for root, as the left side of the || decides first. The 256 KiB file
  // system is private to this test, so filling it harms nothing else.
  if (::geteuid() != 0 || ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "needs a small file system of its own (root)";
  // Unmounts on every way out of the test, a failed ASSERT included. It is declared before the
  // driver and so destroyed after it: the job has let go of its file by then, and the mount is
  // gone before TearDown() removes the folder.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{mount};
  JobDriver d(factory_.get());
  ASSERT_EQ(d.createObjects(), HXR_OK);
  JobDriver::FileSetup setup;
  setup.fileName = mount + "/full.rm";
  setMetadata(d, "Full", "full.rm");
  ASSERT_EQ(d.buildJob(setup), HXR_OK);
  ASSERT_EQ(d.start(), HXR_OK) << d.lastError();
  // 32 kbit/s is about 4250 bytes a second with packet headers: the 256 KiB (less the header's
  // 58 KiB) fill up after about 47 s.
  const auto buffer = tone(32000, 2, 0.5);
  int full = 0;
  // 150 buffers of 0.5 s are 75 s of audio, well past the point where the disk is full, so the job
  // is also fed after its first failure.
  for (int i = 0; i < 150; ++i) {
    HX_RESULT r = d.encode(buffer.data(), static_cast<std::uint32_t>(buffer.size() * 2));
    if (r == HXR_DISK_FULL) {
      // The job names the sample's failure with the system's words.
      if (full++ == 0) {
        // Checked at the first failure alone, before later calls can change the text.
        EXPECT_EQ(d.lastError(), "cannot write \"" + setup.fileName + "\": " + std::strerror(ENOSPC));
      }
    } else {
      // The disk being full is the one failure allowed; another code fails the test.
      EXPECT_EQ(r, HXR_OK);
    }
  }
  EXPECT_GT(full, 0);
  d.stop();  // finishes what it can; the file is closed either way
  const Probe p = ffprobe(setup.fileName, "-count_frames");
  EXPECT_EQ(p.status, 0) << p.errors;
  EXPECT_EQ(p["codec_name"], "ac3");
  // 800 frames are 38.4 s of audio, safely below the roughly 47 s that fit, so the packets written
  // before the disk filled up must still be there.
  EXPECT_GT(std::stoi(p["nb_read_frames"].empty() ? "0" : p["nb_read_frames"]), 800);
}

}  // namespace
