// The bit-rate estimate and the format texts of the WaveUtilsKVR unit.
#include "streams/UDSACMFormat.h"
#include "streams/UDSWaveFormat.h"
#include "streams/WaveUtilsKVR.h"

#include "platform/files/TextFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <vector>

namespace sorvane {

namespace {

using acm::WaveFormatFields;
using platform::formatText;

// The Part's walk over the listed formats of the tag and channel count: the first 16-bit PCM or
// codec format whose rate is not above the highest before it, or else the last one, scaled.
double ListedEstimate(const WaveFormatFields& f, const acm::CodecRegistry& registry)
{
    WaveFormatFields pattern;
    pattern.tag = f.tag;
    pattern.channels = f.channels;
    std::optional<WaveFormatFields> kept;
    std::uint32_t maxRate = 0;
    // Returning true from the callback asks for the next format and false ends the walk, so the
    // outcome depends on the order in which the registry lists the formats.
    const bool listed = registry.EnumerateFormats(pattern.Record(), acm::kEnumTag | acm::kEnumChannels,
                                                  [&](const acm::FormatDetails& d) {
                                                      const WaveFormatFields l = WaveFormatFields::Of(d.format);
                                                      if (!((l.tag == 1 && l.bitsPerSample == 16) || l.tag > 1))
                                                          return true;
                                                      // Kept before the rate test, so the format that ends
                                                      // the walk is itself the one used: with rates 22050,
                                                      // 44100, 8000 the estimate scales from the 8000 Hz
                                                      // entry.
                                                      kept = l;
                                                      if (l.samplesPerSec > maxRate) {
                                                          maxRate = l.samplesPerSec;
                                                          return true;
                                                      }
                                                      return false;
                                                  });
    // A kept rate of 0 would be a divisor below, so it yields 0 just as an empty list does.
    if (!listed || !kept || kept->samplesPerSec == 0)
        return 0.0;
    // For a 44100 Hz format and a kept one of 22050 Hz at 4000 bytes per second this gives 2 *
    // 32000 / 1000 = 64 kbit/s.
    return double(f.samplesPerSec) / kept->samplesPerSec * (double(kept->avgBytesPerSec) * 8) / 1000;
}

double Estimate(const WaveFormatFields& f, bool averageKnown, const acm::CodecRegistry& registry)
{
    // Both conditions matter: an incomplete format's average is passed over even when it is not 0,
    // and a known average of 0 falls through to the estimates. 176400 bytes per second gives
    // 1411.2.
    if (averageKnown && f.avgBytesPerSec > 0)
        return double(f.avgBytesPerSec) * 8 / 1000;
    if (f.channels > 0 && f.samplesPerSec > 0) {
        WaveFormatFields target;
        target.tag = f.tag;
        target.channels = f.channels;
        target.samplesPerSec = f.samplesPerSec;
        const std::optional<acm::FormatRecord> written =
            registry.Suggest(WaveFormatFields::Pcm(f.samplesPerSec, 16, f.channels), target.Record(),
                             acm::kSuggestTag | acm::kSuggestChannels | acm::kSuggestSamplesPerSec);
        // PCM (tag 1) goes on to the listed formats even when a suggestion came back. For other
        // tags a suggestion is final, so one with an average of 0 gives 0 without a look at the
        // list.
        if (written && f.tag != 1)
            return double(WaveFormatFields::Of(*written).avgBytesPerSec) * 8 / 1000;
    }
    return ListedEstimate(f, registry);
}

std::string TagName(std::uint16_t tag, const acm::CodecRegistry& registry)
{
    return TDSACMFormatTagDetails::CreateForTag(tag, registry)->Name;
}

std::string Describe(int mode, const WaveFormatFields& f, double kbps, const acm::CodecRegistry& registry)
{
    // Looked up outside the try block because it is also the fallback text; an exception from the
    // lookup itself reaches the caller.
    const std::string name = TagName(f.tag, registry);
    const char* modeText = mode == 0 ? "Dual Channel" : mode == 1 ? "Mono" : mode == 2 ? "Stereo" : "";
    // At 1411.2 kbit/s: 176.4 kilobytes a second, 635040 an hour, divided by 1024 is about 620.2.
    const double megabytesPerHour = kbps / 8 * 3600 / 1024;
    try {
        return formatText("%s %dHz %s %3.0fkb/s %3.1fMB/hr/file",
                          {name, static_cast<long long>(f.samplesPerSec), modeText, kbps, megabytesPerHour});
    } catch (const std::exception&) {
        return name;
    }
}

std::uint32_t Le32(const std::uint8_t* p)
{
    // Built from single bytes, so neither host byte order nor alignment matters: 10 B1 02 00 in
    // hex reads as 176400. The casts come before the shifts so that a high top byte is not shifted
    // into the sign bit of an int.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Closes the descriptor on every path.
struct FileCloser {
    // Owned by this object; a negative value means there is nothing to close. A copy would close
    // the same descriptor a second time.
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// True only when all the requested bytes arrived; after false the buffer may be partly filled. The
// descriptor's own file position is neither used nor moved.
bool ReadAt(int fd, void* buffer, std::size_t size, off_t at)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, at);
        // 0 means the file ended before the request was filled, which counts as failure like a
        // read error.
        if (n <= 0)
            return false;
        p += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

double FormatKbPerSec(const std::uint8_t* waveFormatEx, const acm::CodecRegistry& registry)
{
    // The caller's record must be readable for the full header size, since the pointer carries no
    // length.
    return Estimate(WaveFormatFields::Of(waveFormatEx, wave_record::kHeaderSize), true, registry);
}

double FormatKbPerSec(TDSWaveFormat& format, const acm::CodecRegistry& registry)
{
    const bool complete = format.IsComplete();
    return Estimate(WaveFormatFields::Of(format.Data(), wave_record::kHeaderSize), complete, registry);
}

std::string FormatDescription(int mode, const std::uint8_t* waveFormatEx, const acm::CodecRegistry& registry)
{
    const WaveFormatFields f = WaveFormatFields::Of(waveFormatEx, wave_record::kHeaderSize);
    return Describe(mode, f, Estimate(f, true, registry), registry);
}

std::string FormatDescription(int mode, TDSWaveFormat& format, const acm::CodecRegistry& registry)
{
    const WaveFormatFields f = WaveFormatFields::Of(format.Data(), wave_record::kHeaderSize);
    // Goes through the overload above rather than straight to Estimate, so that the format's
    // completeness decides whether its average counts.
    return Describe(mode, f, FormatKbPerSec(format, registry), registry);
}

std::string WaveFileDescription(const std::string& fileName, const acm::CodecRegistry& registry)
{
    FileCloser file{::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return {};
    // For something that cannot seek, such as a pipe, this is -1 and the size test below rejects
    // it.
    const off_t fileSize = ::lseek(file.fd, 0, SEEK_END);
    std::uint8_t riff[12];
    if (fileSize < 12 || !ReadAt(file.fd, riff, sizeof riff, 0) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return {};
    // A recording that was cut off holds 0 as its RIFF size: its chunks are searched to the end.
    off_t formEnd = 8 + off_t(Le32(riff + 4));
    // The stored size leaves out the first 8 bytes, so a whole 1044-byte file holds 1036. A larger
    // claim is cut back to the real file size, which keeps formEnd within the file for the checks
    // in the loop.
    if (Le32(riff + 4) == 0 || formEnd > fileSize)
        formEnd = fileSize;
    // Starts behind the 12-byte RIFF header and needs room for a full 8-byte chunk header. Each
    // skipped chunk moves the position by at least 8, so the loop ends even on chunks of size 0.
    for (off_t at = 12; at + 8 <= formEnd;) {
        std::uint8_t chunk[8];
        if (!ReadAt(file.fd, chunk, sizeof chunk, at))
            return {};
        const std::uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) != 0) {
            // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14. A size
            // that runs past the end just ends the loop.
            at += 8 + off_t(size) + off_t(size & 1);
            continue;
        }
        // A damaged size is never allocated: the chunk must lie inside the file, and no more than
        // the largest record (the header and 65535 extra bytes) is read of it.
        if (size < 16 || off_t(size) > fileSize - (at + 8))
            return {};
        const std::size_t wanted = std::min<std::size_t>(size, wave_record::kHeaderSize + 0xFFFF);
        // Zero-filled and never shorter than the header, so fields that a short chunk leaves out
        // read as 0.
        std::vector<std::uint8_t> record(std::max<std::size_t>(wanted, wave_record::kHeaderSize), 0);
        if (!ReadAt(file.fd, record.data(), wanted, at + 8))
            return {};
        const WaveFormatFields f = WaveFormatFields::Of(record);
        // Past this test the average is above 0, so Estimate below returns the stated rate without
        // asking the registry for formats.
        if (f.avgBytesPerSec == 0)
            return {};
        const std::string name = TagName(f.tag, registry);
        // Taken from the channel count, not from a mode as in Describe; with more than two
        // channels the text stays empty and two spaces meet in the result.
        const char* channels = f.channels == 1 ? "Mono" : f.channels == 2 ? "Stereo" : "";
        try {
            return formatText("%s %dHz %s %3.0fkb/s", {name, static_cast<long long>(f.samplesPerSec), channels,
                                                       Estimate(f, true, registry)});
        } catch (const std::exception&) {
            return name;
        }
    }
    // Reached when the search ends without a format chunk.
    return {};
}

} // namespace sorvane
