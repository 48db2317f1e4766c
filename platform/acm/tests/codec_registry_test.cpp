// The machine's compression layer: its tags, the fixed order of its format lists, its
// suggestions, and each codec's conversions both ways (a tone encoded and decoded keeps its pitch).
#include "platform/acm/CodecCatalogue.h"
#include "platform/acm/CodecRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace sorvane::acm;

namespace {

// The tests open streams and list formats on the system registry itself, not on a fake, so their
// expected values describe the real codecs.
const CodecRegistry& Registry()
{
    return SystemCodecRegistry();
}

TEST(CodecRegistryTest, TagsWithTheirNamesSupportAndSizes)
{
    // Each row is tag, name, support and format size. Comparing the whole list at once checks the
    // order and the absence of extra tags as well.
    std::vector<std::string> rows;
    for (const FormatTagDetails& d : Registry().FormatTags())
        rows.push_back(std::to_string(d.tag) + " " + d.name + " " + std::to_string(d.support) + " " +
                       std::to_string(d.formatSize));
    EXPECT_EQ(rows, (std::vector<std::string>{"1 PCM 2 18", "2 Microsoft ADPCM 1 50", "6 CCITT A-Law 1 18",
                                              "7 CCITT u-Law 1 18", "17 IMA ADPCM 1 20", "49 GSM 6.10 1 20",
                                              "85 MPEG Layer-3 1 30"}));
    // The largest size in the rows above, that of Microsoft ADPCM.
    EXPECT_EQ(Registry().MaxFormatSize(), 50u);
    EXPECT_FALSE(Registry().TagDetails(0x161).has_value());
}

TEST(CodecRegistryTest, FormatListsInTheirFixedOrder)
{
    // With kEnumTag alone, the pattern's rate, bits and channels do not narrow the list, which is
    // why 8 kHz mono entries appear for a 44.1 kHz stereo pattern.
    const FormatRecord pcmPattern = WaveFormatFields::Pcm(44100, 16, 2);
    std::vector<std::string> pcm;
    for (const FormatDetails& d : Registry().ListFormats(pcmPattern, kEnumTag))
        pcm.push_back(d.description);
    ASSERT_EQ(pcm.size(), 20u);
    // The first three entries show that channels vary fastest, then bits. Entries 15 and 19 are
    // the same layout at neighbouring rates, four places apart.
    EXPECT_EQ(pcm[0], "8.000 kHz, 8 Bit, Mono");
    EXPECT_EQ(pcm[1], "8.000 kHz, 8 Bit, Stereo");
    EXPECT_EQ(pcm[2], "8.000 kHz, 16 Bit, Mono");
    EXPECT_EQ(pcm[15], "44.100 kHz, 16 Bit, Stereo");
    EXPECT_EQ(pcm[19], "48.000 kHz, 16 Bit, Stereo");

    // The zero fields are not named by the flags, so the bit rate is left open and the list runs
    // through the bit rates in rising order.
    WaveFormatFields mp3{kTagMpegLayer3, 2, 44100, 0, 0, 0, 0};
    std::vector<std::string> mp3Stereo;
    for (const FormatDetails& d : Registry().ListFormats(mp3.Record(), kEnumTag | kEnumChannels | kEnumSamplesPerSec))
        mp3Stereo.push_back(d.description);
    EXPECT_EQ(mp3Stereo, (std::vector<std::string>{"64 kBit/s, 44.100 kHz, Stereo", "96 kBit/s, 44.100 kHz, Stereo",
                                                   "128 kBit/s, 44.100 kHz, Stereo", "160 kBit/s, 44.100 kHz, Stereo",
                                                   "192 kBit/s, 44.100 kHz, Stereo", "256 kBit/s, 44.100 kHz, Stereo",
                                                   "320 kBit/s, 44.100 kHz, Stereo"}));

    WaveFormatFields gsm{kTagGsm610, 2, 0, 0, 0, 0, 0};
    EXPECT_TRUE(Registry().ListFormats(gsm.Record(), kEnumTag | kEnumChannels).empty()) << "GSM is mono only";
    EXPECT_TRUE(Registry().ListFormats(pcmPattern, kEnumInput).empty()) << "no codec is a sound device";
    // Four bytes are too short for a format record. The visitor returns true, so the false can
    // only come from the rejected pattern.
    EXPECT_FALSE(Registry().EnumerateFormats(FormatRecord(4, 0), kEnumTag, [](const FormatDetails&) { return true; }));

    // Formats 16-bit stereo 22.05 kHz PCM converts to in one step: all PCM, and each codec's
    // stereo format at that rate.
    std::vector<std::uint16_t> convertTags;
    for (const FormatDetails& d : Registry().ListFormats(WaveFormatFields::Pcm(22050, 16, 2), kEnumConvert))
        if (WaveFormatFields::Of(d.format).tag != kTagPcm)
            convertTags.push_back(WaveFormatFields::Of(d.format).tag);
    // Codecs come in rising tag order. MP3 appears four times because four of its formats fit this
    // rate and channel count; GSM is absent, having no stereo format.
    EXPECT_EQ(convertTags, (std::vector<std::uint16_t>{kTagMsAdpcm, kTagALaw, kTagMuLaw, kTagImaAdpcm, kTagMpegLayer3,
                                                       kTagMpegLayer3, kTagMpegLayer3, kTagMpegLayer3}));
}

// One row of the suggestion table. Only the target fields named by the mask are a demand; the
// others may stay zero. An empty result means the registry must refuse. The name becomes part of
// the test's name, so it must be unique and made of letters, digits or underscores.
struct SuggestCase {
    std::string name;
    FormatRecord source;
    WaveFormatFields target;
    std::uint32_t mask;
    std::optional<std::string> result; // "tag rate bits channels avg align"
};

// Flattens a record so that a mismatch prints all compared fields in one line. Note the order:
// bits come before channels.
std::string Row(const FormatRecord& r)
{
    const WaveFormatFields f = WaveFormatFields::Of(r);
    return std::to_string(f.tag) + " " + std::to_string(f.samplesPerSec) + " " + std::to_string(f.bitsPerSample) + " " +
           std::to_string(f.channels) + " " + std::to_string(f.avgBytesPerSec) + " " + std::to_string(f.blockAlign);
}

class Suggestions : public ::testing::TestWithParam<SuggestCase> {};

TEST_P(Suggestions, AsACompressionDriverAnswers)
{
    const SuggestCase& c = GetParam();
    const std::optional<FormatRecord> got = Registry().Suggest(c.source, c.target.Record(), c.mask);
    if (!c.result) {
        // The message is built only if the expectation fails, which is when there is a value to
        // dereference.
        EXPECT_FALSE(got.has_value()) << Row(*got);
        return;
    }
    // ASSERT ends the test here, because the next line dereferences the answer.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(Row(*got), *c.result);
}

const FormatRecord kCd = WaveFormatFields::Pcm(44100, 16, 2);
// The combination must be one the catalogue has, since the lookup's answer is dereferenced at
// once.
FormatRecord Codec(std::uint16_t tag, std::uint32_t rate, std::uint16_t ch)
{
    return *catalogue::Canonical(tag, rate, ch);
}

// Fields outside the mask are filled from the source. PcmRate asks for tag and rate only, so 16
// bits and 2 channels stay: 4 bytes a frame, 22050 * 4 = 88200 bytes a second. For block codecs
// the byte rate follows from the block: GSM packs 320 samples into 65 bytes, so 8000 / 320 * 65 =
// 1625. The refusals show that a codec changes neither rate nor channels, encodes only from 16-bit
// PCM and needs PCM on one side.
INSTANTIATE_TEST_SUITE_P(
    Table, Suggestions,
    ::testing::Values(
        SuggestCase{"PcmRate", kCd, {1, 0, 22050}, kSuggestTag | kSuggestSamplesPerSec, "1 22050 16 2 88200 4"},
        SuggestCase{"PcmBitsAndChannels", kCd, {1, 1, 0, 0, 0, 8}, kSuggestTag | kSuggestChannels | kSuggestBitsPerSample,
                    "1 44100 8 1 44100 1"},
        SuggestCase{"ImaAtTheSourceRate", kCd, {kTagImaAdpcm}, kSuggestTag, "17 44100 4 2 44251 2048"},
        SuggestCase{"MsAdpcm8k", WaveFormatFields::Pcm(8000, 16, 1), {kTagMsAdpcm}, kSuggestTag, "2 8000 4 1 4096 256"},
        SuggestCase{"Gsm8k", WaveFormatFields::Pcm(8000, 16, 1), {kTagGsm610}, kSuggestTag, "49 8000 0 1 1625 65"},
        SuggestCase{"Mp3Default", kCd, {kTagMpegLayer3}, kSuggestTag, "85 44100 0 2 16000 1"},
        SuggestCase{"ALaw", kCd, {kTagALaw}, kSuggestTag, "6 44100 8 2 88200 2"},
        SuggestCase{"CodecKeepsTheRate", kCd, {kTagImaAdpcm, 0, 22050}, kSuggestTag | kSuggestSamplesPerSec, std::nullopt},
        SuggestCase{"CodecKeepsTheChannels", kCd, {kTagGsm610}, kSuggestTag, std::nullopt},
        SuggestCase{"CodecTakesOnly16Bits", WaveFormatFields::Pcm(8000, 8, 1), {kTagALaw}, kSuggestTag, std::nullopt},
        SuggestCase{"CodecHasItsOwnBits", kCd, {kTagImaAdpcm, 0, 0, 0, 0, 8}, kSuggestTag | kSuggestBitsPerSample,
                    std::nullopt},
        SuggestCase{"DecodeToPcm", Codec(kTagImaAdpcm, 22050, 1), {1}, kSuggestTag, "1 22050 16 1 44100 2"},
        SuggestCase{"DecodeKeepsTheRate", Codec(kTagImaAdpcm, 22050, 1), {1, 0, 44100}, kSuggestTag | kSuggestSamplesPerSec,
                    std::nullopt},
        SuggestCase{"NoCodecBetweenCodecs", Codec(kTagImaAdpcm, 22050, 1), {kTagMsAdpcm}, kSuggestTag, std::nullopt}),
    [](const ::testing::TestParamInfo<SuggestCase>& info) { return info.param.name; });

// A tone through one conversion and, for a codec, back through its decoder.
std::vector<std::uint8_t> Convert(const FormatRecord& from, const FormatRecord& to, const std::vector<std::uint8_t>& in)
{
    std::string why;
    std::unique_ptr<CodecStream> stream = Registry().OpenStream(from, to, kOpenNonRealTime, &why);
    // ASSERT macros cannot be used in a function that returns a value, so the null case is
    // reported here and left by the explicit return below.
    EXPECT_NE(stream, nullptr) << why;
    if (!stream)
        return {};
    std::vector<std::uint8_t> source(8192), destination(65536), out;
    // The header points into both vectors, so neither may be resized while it is in use.
    StreamHeader h{false, source.data(), 8192, 0, destination.data(), 65536, 0};
    EXPECT_TRUE(stream->PrepareHeader(h));
    // Bytes at the front of the source buffer that the last conversion did not take.
    std::size_t held = 0;
    // The comparison includes equality so that empty input still gets one pass with the end flag.
    // The loop is left by the break, not by this condition.
    for (std::size_t at = 0; at <= in.size();) {
        // Tops the buffer up behind the leftover. For 10000 input bytes the first pass reads 8192;
        // if the stream uses 8000 of them, 192 stay, and the next pass adds the remaining 1808 and
        // is the last.
        const std::size_t n = std::min(source.size() - held, in.size() - at);
        std::copy(in.begin() + at, in.begin() + at + n, source.begin() + held);
        held += n;
        at += n;
        const bool end = at == in.size();
        h.sourceLength = static_cast<std::uint32_t>(held);
        // Until the input ends, the stream takes whole blocks only; the end flag lets it finish
        // with a partial one.
        EXPECT_TRUE(stream->Convert(h, end ? kConvertEnd : kConvertBlockAlign));
        out.insert(out.end(), destination.begin(), destination.begin() + h.destinationLengthUsed);
        // Moves the unused tail to the front. The ranges may overlap, which std::copy allows
        // because the destination starts before the source.
        std::copy(source.begin() + h.sourceLengthUsed, source.begin() + held, source.begin());
        held -= h.sourceLengthUsed;
        if (end) {
            // A codec may hold output back, so end conversions with no source are repeated until
            // one delivers nothing. Stopping after the first could cut off the tail.
            do {
                h.sourceLength = 0;
                EXPECT_TRUE(stream->Convert(h, kConvertEnd));
                out.insert(out.end(), destination.begin(), destination.begin() + h.destinationLengthUsed);
            } while (h.destinationLengthUsed > 0);
            break;
        }
    }
    EXPECT_TRUE(stream->UnprepareHeader(h));
    return out;
}

// Copies instead of casting the pointer, so the bytes need no particular alignment. An odd last
// byte is dropped: 5 bytes give 2 samples.
std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The parameter is the coded format; the PCM side is derived from its rate and channel count.
class CodecRoundTrip : public ::testing::TestWithParam<FormatRecord> {};

TEST_P(CodecRoundTrip, ToneKeepsItsPitch)
{
    const WaveFormatFields f = WaveFormatFields::Of(GetParam());
    const FormatRecord pcm = WaveFormatFields::Pcm(f.samplesPerSec, 16, f.channels);
    // One second of 16-bit audio: 11025 Hz stereo makes 44100 bytes. Each channel gets the same
    // 500 Hz tone.
    std::vector<std::uint8_t> tone(std::size_t(f.samplesPerSec) * f.channels * 2);
    auto* s = reinterpret_cast<std::int16_t*>(tone.data());
    for (std::uint32_t i = 0; i < f.samplesPerSec; ++i)
        for (int c = 0; c < f.channels; ++c)
            s[i * f.channels + c] = std::int16_t(10000 * std::sin(2 * M_PI * 500.0 * i / f.samplesPerSec));
    const std::vector<std::uint8_t> coded = Convert(pcm, GetParam(), tone);
    const std::vector<std::int16_t> decoded = Samples(Convert(GetParam(), pcm, coded));
    const std::size_t frames = decoded.size() / f.channels;
    // Up to a tenth of the second may be missing, so 11025 Hz needs at least 9922 frames. Stopping
    // here also keeps an empty result from reaching the division below.
    ASSERT_GE(frames, f.samplesPerSec * 9 / 10);
    int crossings = 0;
    // Counts sign changes on the first channel over the middle half only, so a codec's delay,
    // padding or settling at either end does not distort the count.
    for (std::size_t i = frames / 4 + 1; i < frames * 3 / 4; ++i)
        if ((decoded[(i - 1) * f.channels] < 0) != (decoded[i * f.channels] < 0))
            ++crossings;
    // A tone changes sign twice per cycle. For exactly one second of output, the middle half holds
    // about 500 changes: 500 / 2 / 0.5 s = 500 Hz. The tolerance of 10 Hz then amounts to 10
    // changes more or less.
    EXPECT_NEAR(crossings / 2.0 / (double(frames / 2) / f.samplesPerSec), 500.0, 10.0);
}

// Takes each codec of the tag table once, with mono and stereo both represented. Without a name
// generator the cases are numbered by position, so inserting one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTrip,
                         ::testing::Values(Codec(kTagImaAdpcm, 11025, 2), Codec(kTagMsAdpcm, 22050, 1),
                                           Codec(kTagALaw, 8000, 1), Codec(kTagMuLaw, 44100, 2),
                                           Codec(kTagGsm610, 8000, 1), Codec(kTagMpegLayer3, 22050, 2)));

// A mono MP3 stream under a stereo format record (a file whose record claims more channels than
// its frames carry) decodes to the record's channel count: the mono frames reach both channels.
TEST(CodecRegistryTest, MonoMp3UnderAStereoRecordDecodesToBothChannels)
{
    const std::uint32_t rate = 22050;
    std::vector<std::uint8_t> tone(std::size_t(rate) * 2);
    auto* s = reinterpret_cast<std::int16_t*>(tone.data());
    for (std::uint32_t i = 0; i < rate; ++i)
        s[i] = std::int16_t(10000 * std::sin(2 * M_PI * 500.0 * i / rate));
    const std::vector<std::uint8_t> mono = Convert(WaveFormatFields::Pcm(rate, 16, 1), Codec(kTagMpegLayer3, rate, 1), tone);
    ASSERT_FALSE(mono.empty());
    // The same mono bytes are now opened under a record that says two channels, with stereo PCM as
    // the destination.
    const std::vector<std::int16_t> decoded =
        Samples(Convert(Codec(kTagMpegLayer3, rate, 2), WaveFormatFields::Pcm(rate, 16, 2), mono));
    const std::size_t frames = decoded.size() / 2;
    // One second is 22050 frames, and the accepted range is 19845 to 26460. Mono samples paired up
    // as left and right would give about 11025 frames; each sample stretched over two frames would
    // give about 44100. Both fall outside.
    ASSERT_GE(frames, rate * 9 / 10);
    ASSERT_LE(frames, rate * 12 / 10) << "a frame's samples were spread over two output frames";
    int crossings = 0;
    bool same = true;
    for (std::size_t i = frames / 4 + 1; i < frames * 3 / 4; ++i) {
        // Collected into one flag so that a mismatch is reported once, not for each frame.
        same = same && decoded[2 * i] == decoded[2 * i + 1];
        if ((decoded[2 * (i - 1)] < 0) != (decoded[2 * i] < 0))
            ++crossings;
    }
    EXPECT_TRUE(same) << "left and right differ";
    EXPECT_NEAR(crossings / 2.0 / (double(frames / 2) / rate), 500.0, 10.0);
}

// What the process writes to its standard error while the scope lives (file descriptor 2 goes to a
// temporary file meanwhile).
class CapturedStandardError {
public:
    CapturedStandardError()
    {
        // Text buffered before the scope must go to the old target, so it is flushed before
        // descriptor 2 is switched.
        std::fflush(stderr);
        saved_ = ::dup(2);
        capture_ = std::tmpfile();
        // Redirects only when there is both a way back and a file to write to; otherwise standard
        // error stays where it was.
        if (saved_ >= 0 && capture_ != nullptr)
            ::dup2(::fileno(capture_), 2);
    }
    ~CapturedStandardError()
    {
        // Descriptor 2 is pointed back before the file is closed. After Text this call does
        // nothing.
        Restore();
        if (capture_ != nullptr)
            std::fclose(capture_);
    }
    // Ends the capture as well as reading it: what is written after this call goes to the real
    // standard error.
    std::string Text()
    {
        Restore();
        // This text is not empty, so a test that expects silence fails when there was no capture
        // file instead of passing unnoticed.
        if (capture_ == nullptr)
            return "(no capture)";
        // The duplicated descriptor shares its file position with the capture file, so after the
        // writes the position is at the end.
        std::rewind(capture_);
        std::string text;
        // An int holds EOF apart from the byte 0xFF, which a char could confuse with it.
        for (int c; (c = std::fgetc(capture_)) != EOF;)
            text.push_back(static_cast<char>(c));
        return text;
    }

private:
    void Restore()
    {
        if (saved_ < 0)
            return;
        // Flushed while descriptor 2 still leads to the file, so buffered text lands in the
        // capture and not on the real standard error.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        // Marks the restore as done, so Text and the destructor can both call it.
        saved_ = -1;
    }
    int saved_ = -1;
    std::FILE* capture_ = nullptr;
};

// GSM 6.10 at every listed rate is an expected format: choosing it, converting into it and back
// prints nothing.
TEST(CodecRegistryTest, GsmConversionsAreQuiet)
{
    for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u}) {
        const FormatRecord gsm = Codec(kTagGsm610, rate, 1);
        const FormatRecord pcm = WaveFormatFields::Pcm(rate, 16, 1);
        std::vector<std::uint8_t> tone(std::size_t(rate) * 2);
        auto* s = reinterpret_cast<std::int16_t*>(tone.data());
        for (std::uint32_t i = 0; i < rate; ++i)
            s[i] = std::int16_t(10000 * std::sin(2 * M_PI * 500.0 * i / rate));
        // A fresh capture for each rate, so a failure names the rate that printed. It covers the
        // query, both conversions and the closing of their streams.
        CapturedStandardError stderrText;
        EXPECT_NE(Registry().OpenStream(pcm, gsm, kOpenQuery), nullptr);
        const std::vector<std::uint8_t> coded = Convert(pcm, gsm, tone);
        const std::vector<std::uint8_t> decoded = Convert(gsm, pcm, coded);
        // Reading the text also puts standard error back before the next expectation.
        EXPECT_EQ(stderrText.Text(), "") << rate << " Hz";
        // At 8000 Hz the tone is 16000 bytes, so at least 14400 must come back.
        EXPECT_GE(decoded.size(), tone.size() * 9 / 10) << rate << " Hz";
    }
}

TEST(CodecRegistryTest, PcmConverterResamples)
{
    // One second of 16-bit stereo at 4 bytes a frame, with equal samples left and right.
    std::vector<std::uint8_t> tone(44100 * 4);
    auto* s = reinterpret_cast<std::int16_t*>(tone.data());
    for (int i = 0; i < 44100; ++i)
        s[2 * i] = s[2 * i + 1] = std::int16_t(8000 * std::sin(2 * M_PI * 1000.0 * i / 44100));
    // Rate and channel count change in a single step here, which the codecs refuse but the PCM
    // converter does.
    const std::vector<std::int16_t> out = Samples(Convert(kCd, WaveFormatFields::Pcm(8000, 16, 1), tone));
    // The output is mono, so samples equal frames: 44100 frames at 44.1 kHz become 8000 at 8 kHz,
    // give or take 2.
    EXPECT_NEAR(double(out.size()), 8000.0, 2.0) << "every input frame comes out, the filter's tail included";
}

TEST(CodecRegistryTest, UnknownOrUnconvertibleFormatsOpenNoStream)
{
    std::string why;
    // A known tag with field values that match no format the registry converts this source to.
    WaveFormatFields odd{kTagImaAdpcm, 1, 22050, 1, 100, 4, 0};
    EXPECT_EQ(Registry().OpenStream(kCd, odd.Record({1, 2}), 0, &why), nullptr);
    // Only this first refusal has its reason checked; the string is not cleared for the calls
    // below.
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Registry().OpenStream(kCd, Codec(kTagImaAdpcm, 22050, 2), 0, &why), nullptr) << "a codec keeps the rate";
    // Going from one codec to another takes two streams, with PCM between them.
    EXPECT_EQ(Registry().OpenStream(Codec(kTagALaw, 8000, 1), Codec(kTagMuLaw, 8000, 1), 0, &why), nullptr);
}

} // namespace
