#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The audio compression layer: the codecs a wave file may use, how their formats are listed and
// suggested, and conversion streams between two formats. It behaves like the compression drivers
// of a desktop system: a codec converts between 16-bit PCM and its own format at one rate and
// channel count; the PCM converter changes rate, bits and channels. Formats travel as wave format
// records: the 18-byte little-endian header (tag, channels, rate, average bytes per second, block
// align, bits, extra size) followed by the tag's extra bytes.
namespace sorvane::acm {

constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagMsAdpcm = 0x0002;
constexpr std::uint16_t kTagALaw = 0x0006;
constexpr std::uint16_t kTagMuLaw = 0x0007;
constexpr std::uint16_t kTagImaAdpcm = 0x0011;
constexpr std::uint16_t kTagGsm610 = 0x0031;
constexpr std::uint16_t kTagMpegLayer3 = 0x0055;

// One wave format record as bytes (18 + extra size; a PCM record is 18 bytes with extra size 0).
using FormatRecord = std::vector<std::uint8_t>;

// The fields of a record's 18-byte header.
struct WaveFormatFields {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;

    // The header of a record; short records read as zero beyond their end.
    static WaveFormatFields Of(const std::uint8_t* record, std::size_t size);
    static WaveFormatFields Of(const FormatRecord& record) { return Of(record.data(), record.size()); }
    // A record with these fields and the given extra bytes (extraSize becomes their count).
    FormatRecord Record(const std::vector<std::uint8_t>& extra = {}) const;
    // A complete 16-bit, 8-bit ... PCM record.
    static FormatRecord Pcm(std::uint32_t samplesPerSec, std::uint16_t bitsPerSample, std::uint16_t channels);
};

// Support flags of a format tag (the bits of the drivers' support word).
enum SupportFlag : std::uint32_t {
    kSupportCodec = 0x01,     // converts between the tag and PCM
    kSupportConverter = 0x02, // converts between formats of the tag (rate, bits, channels)
    kSupportFilter = 0x04,
    kSupportHardware = 0x08,
    kSupportAsync = 0x10,
};

struct FormatTagDetails {
    std::uint16_t tag = 0;
    std::uint32_t support = 0;
    std::uint32_t formatSize = 0; // the largest record of the tag, in bytes
    std::string name;             // "PCM", "IMA ADPCM", ... (at most 48 characters)
};

struct FormatDetails {
    FormatRecord format;
    std::string description; // "44.100 kHz, 16 Bit, Stereo", "128 kBit/s, 44.100 kHz, Stereo"
};

// Restrictions of a format enumeration: the fields of the pattern that listed formats must share,
// or formats the pattern converts to / that are suggested for it. The hardware, input and output
// restrictions concern sound devices; no codec of this layer is a device, so they list nothing.
enum EnumFlag : std::uint32_t {
    kEnumTag = 0x00010000,
    kEnumChannels = 0x00020000,
    kEnumSamplesPerSec = 0x00040000,
    kEnumBitsPerSample = 0x00080000,
    kEnumConvert = 0x00100000,
    kEnumSuggest = 0x00200000,
    kEnumHardware = 0x00400000,
    kEnumInput = 0x00800000,
    kEnumOutput = 0x01000000,
};

// The fields a suggestion must keep from its target.
enum SuggestFlag : std::uint32_t {
    kSuggestTag = 0x00010000,
    kSuggestChannels = 0x00020000,
    kSuggestSamplesPerSec = 0x00040000,
    kSuggestBitsPerSample = 0x00080000,
};

enum OpenFlag : std::uint32_t {
    kOpenQuery = 0x01,       // only ask whether the conversion exists
    kOpenNonRealTime = 0x04, // the conversion need not keep up with real time
};

enum ConvertFlag : std::uint32_t {
    // Take whole source blocks only; a partial block stays for the next call.
    kConvertBlockAlign = 0x04,
    // The audio ends with this source: a partial block is padded with silence, the codec's delayed
    // output is flushed. What does not fit into the destination comes with the next calls (source
    // length 0 then); a call that produces nothing more has delivered everything.
    kConvertEnd = 0x20,
};

// The conversion header of a stream: the caller's two buffers and what a conversion used of them.
struct StreamHeader {
    bool prepared = false;
    std::uint8_t* source = nullptr;
    std::uint32_t sourceLength = 0;
    std::uint32_t sourceLengthUsed = 0;
    std::uint8_t* destination = nullptr;
    std::uint32_t destinationLength = 0;
    std::uint32_t destinationLengthUsed = 0;
};

// One open conversion from a source format to a destination format. One thread at a time.
class CodecStream {
public:
    virtual ~CodecStream() = default;
    // Destination bytes that sourceBytes of source can produce at most; nullopt on failure.
    virtual std::optional<std::uint32_t> DestinationSizeFor(std::uint32_t sourceBytes) const = 0;
    // Source bytes whose output fits into destinationBytes; nullopt on failure (or 0 fits).
    virtual std::optional<std::uint32_t> SourceSizeFor(std::uint32_t destinationBytes) const = 0;
    // Binds the header to the stream; false when it is already prepared or has no buffers.
    virtual bool PrepareHeader(StreamHeader& header) = 0;
    virtual bool UnprepareHeader(StreamHeader& header) = 0;
    // Converts from header.source (sourceLength bytes) into header.destination; sets the two used
    // counts. False on a codec error (the used counts are then 0).
    virtual bool Convert(StreamHeader& header, std::uint32_t flags) = 0;
};

// The codecs of the layer. Stateless for its users: every call works on its arguments.
class CodecRegistry {
public:
    virtual ~CodecRegistry() = default;
    // Every tag the layer knows, in a fixed order (PCM first).
    virtual std::vector<FormatTagDetails> FormatTags() const = 0;
    virtual std::optional<FormatTagDetails> TagDetails(std::uint16_t tag) const = 0;
    // The largest record of any tag.
    virtual std::uint32_t MaxFormatSize() const = 0;
    // The formats that fit the pattern under the flags, in the layer's fixed order; each is handed
    // to visit, which returns false to stop. False when the enumeration itself failed (a pattern
    // too short for the flags asked).
    virtual bool EnumerateFormats(const FormatRecord& pattern, std::uint32_t flags,
                                  const std::function<bool(const FormatDetails&)>& visit) const = 0;
    // A destination format for converting source that keeps target's fields named by mask (the
    // others are the layer's choice); nullopt when no conversion in one step exists.
    virtual std::optional<FormatRecord> Suggest(const FormatRecord& source, const FormatRecord& target,
                                                std::uint32_t mask) const = 0;
    // A conversion between two complete formats in one step; nullptr (with the reason in whyNot)
    // when the layer has none. With kOpenQuery a stream is made but the caller only asks.
    virtual std::unique_ptr<CodecStream> OpenStream(const FormatRecord& source, const FormatRecord& destination,
                                                    std::uint32_t flags, std::string* whyNot = nullptr) const = 0;

    // All formats fitting the pattern, collected.
    std::vector<FormatDetails> ListFormats(const FormatRecord& pattern, std::uint32_t flags) const;
};

// The layer on the machine's codec libraries.
const CodecRegistry& SystemCodecRegistry();

} // namespace sorvane::acm
