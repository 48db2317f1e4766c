/*
 * Builds wave format records byte by byte and decides which ones the layer accepts. One builder
 * per codec fills the header fields and appends the tag's extra bytes; Canonical checks rate,
 * channels and bit rate before it calls a builder, and Formats walks the rate tables to list the
 * results in order. IsKnownFormat goes the other way: it reads a record's header, rebuilds the
 * record through Canonical and compares the bytes.
 */
#include "platform/acm/CodecCatalogue.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sorvane::acm::catalogue {

namespace {

constexpr std::array<std::uint32_t, 4> kCodecRates{8000, 11025, 22050, 44100};
constexpr std::array<std::uint32_t, 5> kPcmRates{8000, 11025, 22050, 44100, 48000};
constexpr std::array<std::uint32_t, 5> kMp3Rates{8000, 11025, 22050, 44100, 48000};

std::vector<std::uint32_t> Mp3BitRates(std::uint32_t rate)
{
    if (rate >= 32000)
        return {64, 96, 128, 160, 192, 256, 320};
    if (rate >= 16000)
        return {32, 48, 64, 96};
    return {8, 16, 24, 32};
}

// The result has to be a member of Mp3BitRates for the same rate, because Canonical checks it
// afterwards. At 22050 Hz mono it is 64 / 2 = 32, the lowest value of that list.
std::uint32_t DefaultMp3BitRate(std::uint32_t rate, std::uint16_t channels)
{
    const std::uint32_t stereo = rate >= 32000 ? 128 : rate >= 16000 ? 64 : 32;
    return channels == 2 ? stereo : stereo / 2;
}

void Put16(std::vector<std::uint8_t>& v, std::uint16_t x)
{
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// ADPCM blocks: 256 bytes per channel up to 11025 Hz, doubled per doubling of the rate.
std::uint16_t AdpcmBlockAlign(std::uint32_t rate, std::uint16_t channels)
{
    // Rates below 11025 Hz divide to 0 and are raised to 1, so 8000 Hz mono gets 256 bytes; 44100
    // Hz stereo gets 256 * 2 * 4 = 2048.
    const std::uint32_t scale = std::max<std::uint32_t>(1, rate / 11025);
    return static_cast<std::uint16_t>(256 * channels * scale);
}

FormatRecord MsAdpcm(std::uint32_t rate, std::uint16_t channels)
{
    WaveFormatFields f;
    f.tag = kTagMsAdpcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.blockAlign = AdpcmBlockAlign(rate, channels);
    f.bitsPerSample = 4;
    // Each channel starts a block with 7 header bytes that already carry two samples; the rest
    // holds 4-bit samples. For 11025 Hz mono: (256 - 7) * 8 / 4 + 2 = 500.
    const std::uint16_t samplesPerBlock = static_cast<std::uint16_t>((f.blockAlign - 7 * channels) * 8 / (4 * channels) + 2);
    f.avgBytesPerSec = static_cast<std::uint32_t>(std::uint64_t(rate) * f.blockAlign / samplesPerBlock);
    std::vector<std::uint8_t> extra;
    Put16(extra, samplesPerBlock);
    // The number of coefficient pairs that follow. With the samples per block this makes 2 + 2 + 7
    // * 4 = 32 extra bytes, hence the 50-byte record that Tags states.
    Put16(extra, 7);
    static constexpr std::int16_t kCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64},
                                                         {240, 0}, {460, -208}, {392, -232}};
    for (const auto& pair : kCoefficients) {
        Put16(extra, static_cast<std::uint16_t>(pair[0]));
        Put16(extra, static_cast<std::uint16_t>(pair[1]));
    }
    return f.Record(extra);
}

FormatRecord ImaAdpcm(std::uint32_t rate, std::uint16_t channels)
{
    WaveFormatFields f;
    f.tag = kTagImaAdpcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.blockAlign = AdpcmBlockAlign(rate, channels);
    f.bitsPerSample = 4;
    // The 4-byte channel header carries one sample, hence the + 1. For 11025 Hz mono: (256 - 4) *
    // 8 / 4 + 1 = 505.
    const std::uint16_t samplesPerBlock = static_cast<std::uint16_t>((f.blockAlign - 4 * channels) * 8 / (4 * channels) + 1);
    f.avgBytesPerSec = static_cast<std::uint32_t>(std::uint64_t(rate) * f.blockAlign / samplesPerBlock);
    std::vector<std::uint8_t> extra;
    Put16(extra, samplesPerBlock);
    return f.Record(extra);
}

FormatRecord G711(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels)
{
    WaveFormatFields f;
    f.tag = tag;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.blockAlign = channels;
    f.avgBytesPerSec = rate * channels;
    f.bitsPerSample = 8;
    return f.Record();
}

// A block of 65 bytes holds 320 samples, two GSM frames of 160. At 8000 Hz that is 8000 * 65 / 320
// = 1625 bytes per second. The zero bits per sample make Describe leave out the bit count.
FormatRecord Gsm(std::uint32_t rate)
{
    WaveFormatFields f;
    f.tag = kTagGsm610;
    f.channels = 1;
    f.samplesPerSec = rate;
    f.blockAlign = 65;
    f.avgBytesPerSec = rate * 65 / 320;
    f.bitsPerSample = 0;
    std::vector<std::uint8_t> extra;
    Put16(extra, 320);
    return f.Record(extra);
}

// The layer's MPEG Layer-3 record: id MPEG, ISO padding (the encoder pads frames to keep the bit
// rate exact), the nominal frame size, one frame per block, and the encoder's delay in samples.
FormatRecord Mp3(std::uint32_t rate, std::uint16_t channels, std::uint32_t kbps)
{
    WaveFormatFields f;
    f.tag = kTagMpegLayer3;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.blockAlign = 1;
    // From kbit/s to bytes per second: 128 becomes 16000. IsKnownFormat and Describe divide by 125
    // to get the bit rate back.
    f.avgBytesPerSec = kbps * 125;
    f.bitsPerSample = 0;
    // SamplesPerBlock repeats this split by rate; the two must stay equal, as the streams base
    // their size answers on that function.
    const std::uint32_t samplesPerFrame = rate >= 32000 ? 1152 : 576;
    std::vector<std::uint8_t> extra;
    Put16(extra, 1);                                                             // wID: MPEG
    Put32(extra, 0);                                                             // fdwFlags: ISO padding
    Put16(extra, static_cast<std::uint16_t>(samplesPerFrame * kbps * 125 / rate)); // nBlockSize
    Put16(extra, 1);                                                             // nFramesPerBlock
    Put16(extra, 1105);                                                          // nCodecDelay
    return f.Record(extra);
}

bool Contains(const auto& list, std::uint32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

const std::vector<FormatTagDetails>& Tags()
{
    // Built once and not changed afterwards, so the pointers FindTag hands out stay valid. The
    // sizes are 18 header bytes plus the extra bytes each builder appends, for example 18 + 12 =
    // 30 for MPEG Layer-3.
    static const std::vector<FormatTagDetails> tags{
        {kTagPcm, kSupportConverter, 18, "PCM"},
        {kTagMsAdpcm, kSupportCodec, 50, "Microsoft ADPCM"},
        {kTagALaw, kSupportCodec, 18, "CCITT A-Law"},
        {kTagMuLaw, kSupportCodec, 18, "CCITT u-Law"},
        {kTagImaAdpcm, kSupportCodec, 20, "IMA ADPCM"},
        {kTagGsm610, kSupportCodec, 20, "GSM 6.10"},
        {kTagMpegLayer3, kSupportCodec, 30, "MPEG Layer-3"},
    };
    return tags;
}

const FormatTagDetails* FindTag(std::uint16_t tag)
{
    for (const FormatTagDetails& d : Tags())
        if (d.tag == tag)
            return &d;
    return nullptr;
}

std::vector<FormatRecord> Formats(std::uint16_t tag)
{
    std::vector<FormatRecord> list;
    switch (tag) {
    case kTagPcm:
        for (std::uint32_t rate : kPcmRates)
            for (std::uint16_t bits : {8, 16})
                for (std::uint16_t ch : {1, 2})
                    list.push_back(WaveFormatFields::Pcm(rate, bits, ch));
        break;
    case kTagALaw:
    case kTagMuLaw:
    case kTagImaAdpcm:
    case kTagMsAdpcm:
        // Dereferencing Canonical without a test holds only because these rates come from the very
        // table it checks and the channels are 1 or 2.
        for (std::uint32_t rate : kCodecRates)
            for (std::uint16_t ch : {1, 2})
                list.push_back(*Canonical(tag, rate, ch));
        break;
    case kTagGsm610:
        for (std::uint32_t rate : kCodecRates)
            list.push_back(Gsm(rate));
        break;
    case kTagMpegLayer3:
        for (std::uint32_t rate : kMp3Rates)
            for (std::uint16_t ch : {1, 2})
                for (std::uint32_t kbps : Mp3BitRates(rate))
                    list.push_back(Mp3(rate, ch, kbps));
        break;
    default:
        break;
    }
    return list;
}

std::optional<FormatRecord> Canonical(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels,
                                      std::uint16_t pcmBits, std::uint32_t kbps)
{
    if (channels != 1 && channels != 2)
        return std::nullopt;
    switch (tag) {
    case kTagPcm:
        // PCM is checked against a range, not against kPcmRates, so 96000 Hz is accepted here
        // although Formats does not list it.
        if (rate < 1000 || rate > 192000 || (pcmBits != 8 && pcmBits != 16))
            return std::nullopt;
        return WaveFormatFields::Pcm(rate, pcmBits, channels);
    case kTagALaw:
    case kTagMuLaw:
        if (!Contains(kCodecRates, rate))
            return std::nullopt;
        return G711(tag, rate, channels);
    case kTagImaAdpcm:
        if (!Contains(kCodecRates, rate))
            return std::nullopt;
        return ImaAdpcm(rate, channels);
    case kTagMsAdpcm:
        if (!Contains(kCodecRates, rate))
            return std::nullopt;
        return MsAdpcm(rate, channels);
    case kTagGsm610:
        if (!Contains(kCodecRates, rate) || channels != 1)
            return std::nullopt;
        return Gsm(rate);
    case kTagMpegLayer3: {
        if (!Contains(kMp3Rates, rate))
            return std::nullopt;
        // The default is filled in before the check, so it passes the same test as a given bit
        // rate. There is no rounding to a near value: 100 kbit/s at 44100 Hz yields nullopt.
        if (kbps == 0)
            kbps = DefaultMp3BitRate(rate, channels);
        if (!Contains(Mp3BitRates(rate), kbps))
            return std::nullopt;
        return Mp3(rate, channels, kbps);
    }
    default:
        return std::nullopt;
    }
}

bool IsKnownFormat(const FormatRecord& record)
{
    if (record.size() < 18)
        return false;
    const WaveFormatFields f = WaveFormatFields::Of(record);
    // The bit rate matters only for MPEG Layer-3. An average of 16050 divides to 128 and Canonical
    // returns a record, but that one says 16000, so the comparison below still rejects it.
    std::optional<FormatRecord> canonical =
        Canonical(f.tag, f.samplesPerSec, f.channels, f.bitsPerSample, f.avgBytesPerSec / 125);
    if (!canonical)
        return false;
    if (f.tag == kTagPcm) // a PCM record's extra size means nothing
        return std::equal(canonical->begin(), canonical->begin() + 16, record.begin());
    // Surplus bytes at the record's end are allowed. The size test comes first, since the
    // comparison reads as many bytes as the canonical record has.
    return canonical->size() <= record.size() && std::equal(canonical->begin(), canonical->end(), record.begin());
}

std::uint16_t CodecBits(std::uint16_t tag)
{
    switch (tag) {
    case kTagALaw:
    case kTagMuLaw:
        return 8;
    case kTagImaAdpcm:
    case kTagMsAdpcm:
        return 4;
    default:
        return 0;
    }
}

std::string Describe(const FormatRecord& record)
{
    const WaveFormatFields f = WaveFormatFields::Of(record);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%u.%03u kHz", f.samplesPerSec / 1000, f.samplesPerSec % 1000);
    const std::string channels = f.channels == 1 ? "Mono" : f.channels == 2 ? "Stereo" : std::to_string(f.channels) + " Channels";
    if (f.tag == kTagMpegLayer3)
        return std::to_string(f.avgBytesPerSec / 125) + " kBit/s, " + rate + ", " + channels;
    if (f.bitsPerSample == 0)
        return std::string(rate) + ", " + channels;
    return std::string(rate) + ", " + std::to_string(f.bitsPerSample) + " Bit, " + channels;
}

std::uint32_t SamplesPerBlock(const FormatRecord& record)
{
    const WaveFormatFields f = WaveFormatFields::Of(record);
    switch (f.tag) {
    case kTagImaAdpcm:
    case kTagMsAdpcm:
    case kTagGsm610:
        // Both ADPCM builders and the GSM builder put this count first in the extra bytes, at
        // offset 18. A record that ends before it gives 0.
        return record.size() >= 20 ? std::uint32_t(record[18] | (record[19] << 8)) : 0;
    case kTagMpegLayer3:
        return f.samplesPerSec >= 32000 ? 1152 : 576;
    default:
        return 1;
    }
}

} // namespace sorvane::acm::catalogue
