// The engine's demuxing and decoding: every file kind the recorders write, the stream facts the
// host reads, exact samples, seeking, and malformed files.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "MediaDecoder.h"
#include "RealMediaHeader.h"
#include "support/EngineTestHost.h"

using namespace rma;
using namespace rma::engine;
using enginetest::TestFiles;

namespace {

// Result of one open attempt: a null decoder means it failed, and error then holds the reason.
struct Opened {
  std::unique_ptr<MediaDecoder> decoder;
  std::string error;
};

// Opens a decoder on a path the way the tests need it. The descriptor is closed as soon as Open
// returns, yet the tests go on reading and seeking, so the decoder must not depend on the caller's
// descriptor staying open.
Opened OpenPath(const std::string& path) {
  Opened o;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    o.error = "cannot open " + path;
    return o;
  }
  o.decoder = MediaDecoder::Open(fd, o.error);
  ::close(fd);
  return o;
}

// Decodes to the end in 100 ms blocks; -1 on a decode error.
long DecodeAll(MediaDecoder& d, std::vector<std::int16_t>* all = nullptr) {
  std::vector<std::int16_t> block;
  long total = 0;
  std::string error;
  for (;;) {
    // The request is counted in frames, not samples: a tenth of 22050 Hz asks for 2205 frames,
    // which in stereo is 4410 values in block.
    const long n = d.Read(block, d.Facts().sampleRate / 10, error);
    // An error throws away the count so far, so a file that breaks halfway cannot pass for a short
    // one.
    if (n < 0) return -1;
    if (n == 0) return total;
    total += n;
    // Appends the whole of block, so this relies on Read sizing it to exactly the n frames
    // returned, including the short block at the end.
    if (all) all->insert(all->end(), block.begin(), block.end());
  }
}

// A 16-bit PCM WAV whose sample i of channel c is (i * 7 + c * 1000) wrapped to 16 bits.
std::vector<std::uint8_t> RampWav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  // The header built here is always 44 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk, 8 for
  // the data chunk's head. Tests patch the RIFF size at offset 4 and the data size at offset 40,
  // so a change of layout has to be carried over to them.
  std::vector<std::uint8_t> w;
  auto u32 = [&](std::uint32_t v) {
    // Lowest byte first, as RIFF wants; the RealMedia helper Put32 further down writes the highest
    // first.
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    w.push_back(static_cast<std::uint8_t>(v));
    w.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const std::uint32_t dataBytes = frames * channels * 2;
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte head: 4 for WAVE, 24 for fmt and 8 for the data head
  // make 36. For 16000 mono frames that is 36 + 32000 = 32036.
  u32(36 + dataBytes);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // A plain PCM fmt body is 16 bytes; the fields that follow must add up to that, and format tag 1
  // means PCM.
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  u32(dataBytes);
  // Samples are interleaved, frame by frame. The sum may pass 65535; the cast to 16 bits wraps it,
  // and RampSample has to wrap in the same way.
  for (std::uint32_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(i * 7 + c * 1000));
  return w;
}

// The value RampWav stored, read back as signed: frame 5000 of channel 0 is 35000, which comes out
// as -30536. Since 7 is odd, a channel repeats no value within 65536 frames, so in the short files
// used here a single sample tells exactly which frame it came from.
std::int16_t RampSample(std::uint32_t i, std::uint16_t c) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 7 + c * 1000)); }

}  // namespace

// ---------------------------------------------------------------------------------------------

struct FormatCase {
  // Serves both as the file name handed to Make and, with its punctuation replaced, as the name of
  // the test case.
  const char* name;
  const char* input;     // lavfi source
  const char* args;      // ffmpeg output options
  const char* mime;
  const char* format;    // demuxer
  std::uint32_t rate;
  // What the decoder delivers, which can differ from the source: surround.rm is encoded with 6
  // channels and expected as 2.
  std::uint16_t channels;  // decoded
  std::uint32_t durationMs;
};

// GoogleTest builds a new fixture for each parameter, so each format gets its own TestFiles.
class DecoderFormats : public ::testing::TestWithParam<FormatCase> {
 protected:
  TestFiles files;
};

// Checks the facts before decoding anything, because a host reads them right after opening, then
// counts the frames that really come out.
TEST_P(DecoderFormats, OpensDescribesAndDecodesTheWholeFile) {
  const FormatCase& c = GetParam();
  const std::string path = files.Make(c.name, c.input, c.args);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
  auto o = OpenPath(path);
  ASSERT_TRUE(o.decoder) << o.error;
  const StreamFacts& f = o.decoder->Facts();
  EXPECT_EQ(f.mimeType, c.mime);
  EXPECT_EQ(f.formatName, c.format);
  EXPECT_EQ(f.sampleRate, c.rate);
  EXPECT_EQ(f.channels, c.channels);
  // The length is allowed to be 120 ms off, as compressed formats hold whole codec frames and
  // seldom end exactly on the source's last sample.
  EXPECT_NEAR(static_cast<double>(f.durationMs), c.durationMs, 120.0);
  EXPECT_GT(f.avgBitRate, 0u);
  const long frames = DecodeAll(*o.decoder);
  // Codec delay and padding: within 150 ms of the source's length.
  EXPECT_NEAR(static_cast<double>(frames), c.durationMs / 1000.0 * c.rate, 0.15 * c.rate);
}

// The expected types follow the codec inside the file, not its extension: A-law has a type of its
// own while mu-law, both ADPCM kinds and GSM share the ACM one, and MP3 inside WAV differs from a
// bare MP3. Layer II is expected under the format name "mp3" too, because one demuxer serves both.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, DecoderFormats,
    ::testing::Values(
        FormatCase{"pcm16.wav", "sine=f=440:d=2:r=22050", "-ac 1 -c:a pcm_s16le", kMimeWavPcm, "wav", 22050, 1, 2000},
        FormatCase{"pcm8.wav", "sine=f=440:d=2:r=11025", "-ac 2 -c:a pcm_u8", kMimeWavPcm, "wav", 11025, 2, 2000},
        FormatCase{"msadpcm.wav", "sine=f=440:d=2:r=22050", "-ac 2 -c:a adpcm_ms", kMimeWavAcm, "wav", 22050, 2, 2000},
        FormatCase{"imaadpcm.wav", "sine=f=440:d=2:r=22050", "-ac 1 -c:a adpcm_ima_wav", kMimeWavAcm, "wav", 22050, 1, 2000},
        FormatCase{"alaw.wav", "sine=f=440:d=2:r=8000", "-ac 1 -c:a pcm_alaw", kMimeWavALaw, "wav", 8000, 1, 2000},
        FormatCase{"mulaw.wav", "sine=f=440:d=2:r=8000", "-ac 1 -c:a pcm_mulaw", kMimeWavAcm, "wav", 8000, 1, 2000},
        FormatCase{"gsm.wav", "sine=f=440:d=2:r=8000", "-ac 1 -c:a gsm_ms", kMimeWavAcm, "wav", 8000, 1, 2000},
        FormatCase{"mp3inwav.wav", "sine=f=440:d=2:r=44100", "-ac 2 -c:a libmp3lame -b:a 64k", kMimeWavMpeg, "wav", 44100, 2, 2000},
        FormatCase{"song.mp3", "sine=f=440:d=2:r=44100", "-ac 2 -c:a libmp3lame -b:a 64k", kMimeMpegElementary, "mp3", 44100, 2, 2000},
        FormatCase{"layer2.mp2", "sine=f=440:d=2:r=48000", "-ac 2 -c:a mp2 -f mp2", kMimeMpegElementary, "mp3", 48000, 2, 2000},
        FormatCase{"stereo.rm", "sine=f=440:d=3:r=44100", "-ac 2 -c:a ac3 -b:a 64k", kMimeRealAudio, "rm", 44100, 2, 3000},
        FormatCase{"surround.rm", "sine=f=440:d=2:r=48000", "-ac 6 -c:a ac3 -b:a 192k", kMimeRealAudio, "rm", 48000, 2, 2000}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so
      // "pcm16.wav" becomes "pcm16_wav". The results must stay unique across the list.
      std::string n = info.param.name;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Decoder, PcmWavComesOutSampleForSample) {
  TestFiles files;
  // The extra 123 frames leave a remainder: DecodeAll reads ten full blocks of 2205 frames and
  // then one of 123, so a dropped or padded last block would show.
  const std::uint32_t frames = 22050 + 123;
  const std::string path = files.Write("ramp.wav", RampWav(22050, 2, frames));
  auto o = OpenPath(path);
  ASSERT_TRUE(o.decoder) << o.error;
  std::vector<std::int16_t> all;
  ASSERT_EQ(DecodeAll(*o.decoder, &all), static_cast<long>(frames));
  ASSERT_EQ(all.size(), frames * 2u);
  // ASSERT rather than EXPECT, so a shift by one frame stops at the first wrong sample instead of
  // reporting thousands.
  for (std::uint32_t i = 0; i < frames; ++i) {
    ASSERT_EQ(all[2 * i], RampSample(i, 0)) << "frame " << i;
    ASSERT_EQ(all[2 * i + 1], RampSample(i, 1)) << "frame " << i;
  }
}

TEST(Decoder, WavWhoseSizesWereNeverWrittenStillPlaysToItsEnd) {
  // A recording that was cut off holds 0 as its RIFF and data sizes.
  TestFiles files;
  auto bytes = RampWav(8000, 1, 16000);
  // Offset 4 is the RIFF size and offset 40 the data size; the 32000 bytes of audio stay in place.
  std::memset(bytes.data() + 4, 0, 4);
  std::memset(bytes.data() + 40, 0, 4);
  auto o = OpenPath(files.Write("cut.wav", bytes));
  ASSERT_TRUE(o.decoder) << o.error;
  EXPECT_EQ(DecodeAll(*o.decoder), 16000);
}

// A header that counts less than the file holds (sizes never written, or brought up to date only
// up to some moment before a crash): the length and the audio reach the end of the data; a chunk
// after the data stays out of both.
TEST(Decoder, WavLengthComesFromTheDataWhenTheHeaderCountsLess) {
  // One damaged header over the same audio, with the number of frames that must still be found.
  struct Case {
    const char* name;
    std::uint32_t riffSize, dataSize;  // header values over 16000 frames (32000 bytes) at 8 kHz
    bool trailingChunk;
    long frames;
  };
  // The counted size gives way to the data only if nothing else follows it. With 16000 bytes
  // counted and plain samples after them, all 16000 frames are expected; with a LIST chunk
  // standing where the count ends, the count is believed and 8000 frames remain.
  const Case cases[] = {
      {"both zero", 0, 0, false, 16000},
      {"half counted", 36 + 16000, 16000, false, 16000},
      {"one block counted", 36 + 2, 2, false, 16000},
      {"exact with a chunk after the data", 36 + 32000 + 16, 32000, true, 16000},
      {"half counted with a chunk after it", 36 + 16000, 16000, true, 8000},
  };
  for (const Case& c : cases) {
    TestFiles files;
    auto bytes = RampWav(8000, 1, 16000);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(4, c.riffSize);
    put32(40, c.dataSize);
    if (c.trailingChunk) {
      // First byte after the counted audio: 44 + 32000 = 32044, the end of the file, in the exact
      // case, but 44 + 16000 = 16044, in the middle of the samples, in the half counted one.
      const std::size_t end = 44 + c.dataSize;
      const std::uint8_t list[16] = {'L', 'I', 'S', 'T', 8, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 'x', 'x', 'x'};
      // Growing first gives the copy room when the chunk goes behind the last sample; the second
      // resize then makes the chunk the end of the file, dropping the samples that followed it in
      // the half counted case.
      bytes.resize(std::max(bytes.size(), end + 16));
      std::memcpy(bytes.data() + end, list, 16);
      bytes.resize(end + 16);
    }
    auto o = OpenPath(files.Write("cut.wav", bytes));
    ASSERT_TRUE(o.decoder) << c.name << ": " << o.error;
    // At 8 kHz there are 8 frames to a millisecond, so 16000 frames are 2000 ms.
    EXPECT_NEAR(o.decoder->Facts().durationMs, c.frames / 8.0, 1.0) << c.name;
    EXPECT_EQ(DecodeAll(*o.decoder), c.frames) << c.name;
  }
}

// Reads the frame number back from the ramp: the first sample after a seek must belong to exactly
// the frame asked for.
TEST(Decoder, SeekLandsOnTheFrameOfTheTarget) {
  TestFiles files;
  const std::string path = files.Write("ramp.wav", RampWav(8000, 1, 8000 * 3));
  auto o = OpenPath(path);
  ASSERT_TRUE(o.decoder) << o.error;
  std::string error;
  std::vector<std::int16_t> block;
  // The order takes in a jump forward, two backward and one close to the end. At 2999 ms the
  // target is frame 23992 of 24000, so just 8 frames are left and the read of 10 may come back
  // short; hence the check for more than 0.
  for (std::uint32_t ms : {1500u, 250u, 0u, 2999u}) {
    ASSERT_TRUE(o.decoder->Seek(ms, error)) << error;
    ASSERT_GT(o.decoder->Read(block, 10, error), 0) << error;
    EXPECT_EQ(block[0], RampSample(ms * 8, 0)) << "seek to " << ms;
  }
  // Past the end: clamped to the end, nothing more to read.
  ASSERT_TRUE(o.decoder->Seek(10000, error));
  EXPECT_EQ(o.decoder->Read(block, 800, error), 0);
}

TEST(Decoder, SeekInRealMediaGivesTheRestOfTheFile) {
  TestFiles files;
  const std::string path = files.Make("s.rm", "sine=f=440:d=6:r=44100", "-ac 2 -c:a ac3 -b:a 64k");
  ASSERT_FALSE(path.empty());
  auto o = OpenPath(path);
  ASSERT_TRUE(o.decoder) << o.error;
  std::string error;
  ASSERT_TRUE(o.decoder->Seek(4000, error)) << error;
  // Two of the six seconds remain, 88200 frames, give or take 6615. Compressed audio is not held
  // to the exact frame as the PCM ramp is.
  EXPECT_NEAR(DecodeAll(*o.decoder), 2.0 * 44100, 0.15 * 44100);
  // The decoder has just run to its end, so this also checks that a seek clears that state and
  // that the whole file can be decoded again.
  ASSERT_TRUE(o.decoder->Seek(0, error)) << error;
  EXPECT_NEAR(DecodeAll(*o.decoder), 6.0 * 44100, 0.15 * 44100);
}

TEST(Decoder, RealMediaOpaqueDataHoldsTheCodecCodeWhereThePlayerLooks) {
  TestFiles files;
  const std::string path = files.Make("s.rm", "sine=f=440:d=1", "-ac 2 -c:a ac3 -b:a 64k");
  ASSERT_FALSE(path.empty());
  auto o = OpenPath(path);
  ASSERT_TRUE(o.decoder) << o.error;
  const auto& opaque = o.decoder->Facts().opaqueData;
  ASSERT_TRUE(o.decoder->Facts().hasOpaqueData);
  // Must come before the slices below, which read up to byte 66.
  ASSERT_GE(opaque.size(), 66u);
  EXPECT_EQ(std::string(opaque.begin(), opaque.begin() + 4), std::string(".ra\xfd"));
  EXPECT_EQ(std::string(opaque.begin() + 62, opaque.begin() + 66), "dnet");
}

// ---------------------------------------------------------------------------------------------
// Malformed files: an error text, never a crash or a hang.

TEST(Decoder, MalformedAndForeignFilesGiveAnError) {
  TestFiles files;
  const std::string rm = files.Make("s.rm", "sine=f=440:d=2", "-ac 2 -c:a ac3 -b:a 64k");
  const std::string flac = files.Make("s.flac", "sine=f=440:d=1", "-c:a flac");
  const std::string ogg = files.Make("s.ogg", "sine=f=440:d=1", "-c:a flac -f ogg");
  const std::string au = files.Make("s.au", "sine=f=440:d=1", "-c:a pcm_s16be -f au");
  ASSERT_FALSE(rm.empty());
  ASSERT_FALSE(flac.empty());
  ASSERT_FALSE(ogg.empty());
  ASSERT_FALSE(au.empty());
  // Intact bytes, from which the cut and the garbage-filled RealMedia cases are made.
  const auto rmBytes = TestFiles::Read(rm);
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(64 * 1024);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> rmNoise(rmBytes.begin(), rmBytes.begin() + 0x100);  // headers, then garbage
  rmNoise.insert(rmNoise.end(), noise.begin(), noise.end());
  auto wav = RampWav(8000, 1, 800);

  struct Case {
    const char* what;
    std::string path;
  };
  // Two kinds of refusal: damaged input, and sound files of formats that are not accepted. The
  // header-only WAV still announces 1600 bytes of audio but holds none, and that too has to be an
  // error rather than an empty recording.
  const Case cases[] = {
      {"empty", files.Write("empty.wav", {})},
      {"random bytes", files.Write("noise.rm", noise)},
      {"RealMedia cut inside its headers", files.Write("head.rm", {rmBytes.begin(), rmBytes.begin() + 100})},
      {"RealMedia headers then garbage", files.Write("garbage.rm", rmNoise)},
      {"WAV header only", files.Write("hdr.wav", {wav.begin(), wav.begin() + 44})},
      {"FLAC (not allowed)", flac},
      {"Ogg (not allowed)", ogg},
      {"Sun audio (not allowed)", au},
  };
  for (const auto& c : cases) {
    auto o = OpenPath(c.path);
    EXPECT_FALSE(o.decoder) << c.what;
    EXPECT_FALSE(o.error.empty()) << c.what;
  }
}

// One descriptor serves three opens in turn, so an Open that gives up must leave it open and
// usable for the next.
TEST(Decoder, OpenPastItsTimeLimitOrCancelledGivesUpWithAnError) {
  TestFiles files;
  const std::string path = files.Write("ramp.wav", RampWav(8000, 1, 8000));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string error;
  MediaDecoder::Limits late;
  // With no time allowed the limit has passed as soon as the open starts, so the outcome does not
  // hang on the machine's speed.
  late.openTime = std::chrono::milliseconds(0);
  EXPECT_FALSE(MediaDecoder::Open(fd, late, error));
  EXPECT_FALSE(error.empty());
  // The limits carry a pointer to this flag, and it is looked at again during Read. It must
  // outlive the decoder; here d is declared later and so destroyed first.
  std::atomic<bool> cancel{true};
  MediaDecoder::Limits cancelled;
  cancelled.cancel = &cancel;
  // Without this the text left by the first failure would satisfy the check after the second.
  error.clear();
  EXPECT_FALSE(MediaDecoder::Open(fd, cancelled, error));
  EXPECT_FALSE(error.empty());
  // A decoder cancelled after opening stops reading.
  cancel = false;
  auto d = MediaDecoder::Open(fd, cancelled, error);
  ASSERT_TRUE(d) << error;
  cancel = true;
  std::vector<std::int16_t> block;
  // Cancelling is reported as -1, not as 0, which would look like the normal end of the file.
  EXPECT_EQ(d->Read(block, 8000, error), -1);
  ::close(fd);
}

TEST(Decoder, FileCutOffMidwayPlaysWhatIsThere) {
  TestFiles files;
  const std::string rm = files.Make("s.rm", "sine=f=440:d=4:r=44100", "-ac 2 -c:a ac3 -b:a 64k");
  ASSERT_FALSE(rm.empty());
  auto bytes = TestFiles::Read(rm);
  bytes.resize(bytes.size() / 2 + 37);
  auto o = OpenPath(files.Write("half.rm", bytes));
  ASSERT_TRUE(o.decoder) << o.error;
  const long frames = DecodeAll(*o.decoder);
  // The whole file is 4 s, 176400 frames, so half of it is about 88200. The bounds of 1 and 3 s
  // leave room for headers and for what is lost around the cut.
  EXPECT_GT(frames, 44100);
  EXPECT_LT(frames, 3 * 44100);
}

// A WAV file cut off inside its audio keeps its header's sizes (and a compressed format its fact
// chunk's sample count): its length is the audio it holds, in every format the HiFi task records.
TEST(Decoder, WavCutOffMidwayHasTheLengthOfWhatIsThere) {
  struct Case {
    const char* name;
    const char* input;
    const char* args;
  };
  const Case cases[] = {
      {"pcm16.wav", "sine=f=440:d=4:r=22050", "-ac 1 -c:a pcm_s16le"},
      {"msadpcm.wav", "sine=f=440:d=4:r=22050", "-ac 1 -c:a adpcm_ms"},
      {"imaadpcm.wav", "sine=f=440:d=4:r=22050", "-ac 1 -c:a adpcm_ima_wav"},
      {"alaw.wav", "sine=f=440:d=4:r=8000", "-ac 1 -c:a pcm_alaw"},
      {"mulaw.wav", "sine=f=440:d=4:r=8000", "-ac 1 -c:a pcm_mulaw"},
      {"gsm.wav", "sine=f=440:d=4:r=8000", "-ac 1 -c:a gsm_ms"},
      {"mp3inwav.wav", "sine=f=440:d=4:r=22050", "-ac 1 -c:a libmp3lame -b:a 32k"},
  };
  for (const Case& c : cases) {
    TestFiles files;
    const std::string whole = files.Make(c.name, c.input, c.args);
    ASSERT_FALSE(whole.empty()) << "ffmpeg could not make " << c.name;
    auto bytes = TestFiles::Read(whole);
    // Only the tail goes: the header at the front still describes all 4 s, so a length taken from
    // it would be about twice the audio present.
    bytes.resize(bytes.size() / 2);
    auto o = OpenPath(files.Write("half.wav", bytes));
    ASSERT_TRUE(o.decoder) << c.name << ": " << o.error;
    const std::uint32_t rate = o.decoder->Facts().sampleRate;
    // Taken before decoding, so it is the length worked out from the file and not one corrected by
    // reading to the end.
    const double lengthMs = o.decoder->Facts().durationMs;
    const long frames = DecodeAll(*o.decoder);
    EXPECT_NEAR(frames, 2.0 * rate, 0.15 * rate) << c.name << ": about half of the 4 s is there";
    // Compared with the frames really decoded instead of a fixed 2 s: 44100 frames at 22050 Hz
    // must be reported as 2000 ms, within 150.
    EXPECT_NEAR(lengthMs, frames * 1000.0 / rate, 150.0) << c.name << ": the length is the audio decoded";
  }
}

// ---------------------------------------------------------------------------------------------
// The RealMedia header scan on its own.

namespace {

// RealMedia numbers are stored highest byte first.
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// Builds one MDPR chunk, the description of a single stream. Fields have no markers, so their
// order and widths are the format: a value added or left out shifts all that follow.
std::vector<std::uint8_t> Mdpr(const std::string& mime, const std::vector<std::uint8_t>& specific,
                               std::uint32_t bitRate, std::uint32_t preroll) {
  std::vector<std::uint8_t> body = {0, 0};  // stream number
  // Maximum and average bit rate, given the same value; after them come the two packet sizes, the
  // start time, the preroll and the duration.
  Put32(body, bitRate);
  Put32(body, bitRate);
  Put32(body, 1000);
  Put32(body, 1000);
  Put32(body, 0);
  Put32(body, preroll);
  Put32(body, 60000);
  // Name and MIME type each follow a one-byte length, so mime may be at most 255 characters; the
  // type-specific data has a four-byte length.
  body.push_back(4);
  body.insert(body.end(), {'n', 'a', 'm', 'e'});
  body.push_back(static_cast<std::uint8_t>(mime.size()));
  body.insert(body.end(), mime.begin(), mime.end());
  Put32(body, static_cast<std::uint32_t>(specific.size()));
  body.insert(body.end(), specific.begin(), specific.end());
  std::vector<std::uint8_t> chunk = {'M', 'D', 'P', 'R'};
  // The chunk size includes its own head: 4 bytes of tag, 4 of size and 2 of version, the 10 added
  // to the body.
  Put32(chunk, static_cast<std::uint32_t>(body.size() + 10));
  chunk.push_back(0);
  chunk.push_back(0);
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

// Wraps the chunks in an 18-byte file header and a 10-byte start of a DATA chunk. The test of cut
// headers relies on both numbers.
std::vector<std::uint8_t> RmfWith(const std::vector<std::vector<std::uint8_t>>& chunks) {
  std::vector<std::uint8_t> f = {'.', 'R', 'M', 'F', 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  for (auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
  f.insert(f.end(), {'D', 'A', 'T', 'A', 0, 0, 0, 18, 0, 0});
  return f;
}

}  // namespace

TEST(RealMediaHeader, FindsTheAudioStreamBehindTheFileInfoStream) {
  // Recordings carry a "logical-fileinfo" stream with their name/value properties first.
  std::vector<std::uint8_t> ra = SynthesiseRaHeader(0x74656e64 /* "dnet" in tag order */, 2, 44100);
  // The file info stream has bit rate and preroll 0, so the values 64000 and 3000 checked below
  // can only come from the second stream. The duration is 60000 in both and does not tell them
  // apart.
  const auto file = RmfWith({Mdpr("logical-fileinfo", {0, 0, 0, 1, 2, 3}, 0, 0), Mdpr("audio/x-pn-realaudio", ra, 64000, 3000)});
  auto s = FindRealMediaAudioStream(file);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mimeType, "audio/x-pn-realaudio");
  EXPECT_EQ(s->avgBitRate, 64000u);
  EXPECT_EQ(s->prerollMs, 3000u);
  EXPECT_EQ(s->durationMs, 60000u);
  ASSERT_EQ(s->typeSpecific.size(), ra.size());
  EXPECT_EQ(std::string(s->typeSpecific.begin() + 62, s->typeSpecific.begin() + 66), "dnet");
}

TEST(RealMediaHeader, MultiRateStreamGivesItsInnerRaHeader) {
  std::vector<std::uint8_t> ra = SynthesiseRaHeader(0x6b6f6f63 /* "cook" */, 1, 22050);
  // These 14 bytes stand before the inner header and must be gone from the result: the codec tag
  // is at 62 in the inner header but at 76 in the wrapped data.
  std::vector<std::uint8_t> mlti = {'M', 'L', 'T', 'I', 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x46};
  mlti.insert(mlti.end(), ra.begin(), ra.end());
  auto s = FindRealMediaAudioStream(RmfWith({Mdpr("audio/x-pn-multirate-realaudio", mlti, 1, 1)}));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->typeSpecific.size(), ra.size());
  EXPECT_EQ(std::string(s->typeSpecific.begin() + 62, s->typeSpecific.begin() + 66), "cook");
}

TEST(RealMediaHeader, LengthsThatRunPastTheBytesAreRefused) {
  std::vector<std::uint8_t> ra = SynthesiseRaHeader(0x74656e64, 2, 44100);
  const auto good = RmfWith({Mdpr("audio/x-pn-realaudio", ra, 64000, 0)});
  ASSERT_TRUE(FindRealMediaAudioStream(good));
  // Every cut of the header: never a read past the end, and no stream unless it is whole.
  for (std::size_t n = 0; n < good.size() - 10; ++n) {
    auto s = FindRealMediaAudioStream(std::span<const std::uint8_t>(good.data(), n));
    // A stream may be missing, but one that is returned must have all its type-specific bytes.
    if (s) {
      EXPECT_EQ(s->typeSpecific.size(), ra.size()) << "cut at " << n;
    }
  }
  auto bad = good;
  // The MDPR chunk starts at 18, after the file header; its size takes bytes 4 to 7 of the chunk,
  // and this is the last of them.
  bad[18 + 7] = 0xFF;  // MDPR size far beyond the file
  EXPECT_FALSE(FindRealMediaAudioStream(bad) && FindRealMediaAudioStream(bad)->typeSpecific.size() != ra.size());
  EXPECT_FALSE(FindRealMediaAudioStream(std::vector<std::uint8_t>{'.', 'r', 'm', 'f', 0, 0, 0, 0, 0, 0}));
}
