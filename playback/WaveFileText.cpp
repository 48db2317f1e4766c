/*
 * Turns the header of a RIFF WAVE file into one line of display text. WaveFileDescription checks
 * the form header, walks the chunks from byte 12 until it meets "fmt ", and decodes that chunk's
 * little-endian fields. The tag, rate, channel count and average then pass through the name,
 * bit-rate and number helpers that build the text. A failed read or a malformed header ends in an
 * empty string.
 */
#include "playback/WaveFileText.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <vector>

namespace sorvane {

namespace {

std::uint32_t le32(const unsigned char* p)
{
    // Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more
    // shifted by 24 would not fit a signed int.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

std::string FormatFixedC(double value, int width, int precision)
{
    // to_chars ignores the process locale, so the decimal sign is a point. A result too long for
    // the buffer becomes empty text, which is then padded with blanks.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    std::string text(buf, r.ec == std::errc() ? r.ptr : buf);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    return text;
}

std::string WaveFormatTagName(std::uint16_t formatTag)
{
    switch (formatTag) {
    case 0x0001: return "PCM";
    case 0x0002: return "Microsoft ADPCM";
    case 0x0006: return "CCITT A-Law";
    case 0x0007: return "CCITT u-Law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0055: return "MPEG Layer-3";
    default: return {};
    }
}

// Stereo PCM at 44100 Hz gives 44100 * 16 * 2 / 1000 = 1411.2; tag 0x0031 with 1625 bytes per
// second gives 13.0. A tag without a name gives 0.
double WaveFormatKbPerSec(std::uint16_t formatTag, std::uint16_t channels, std::uint32_t samplesPerSec,
                          std::uint32_t avgBytesPerSec)
{
    if (formatTag == 0x0001)
        return double(samplesPerSec) * 16.0 * double(channels) / 1000.0;
    if (WaveFormatTagName(formatTag).empty())
        return 0.0;
    return double(avgBytesPerSec) * 8.0 / 1000.0;
}

std::string WaveFileDescription(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return {};
    file.seekg(0, std::ios::end);
    const std::int64_t fileSize = static_cast<std::int64_t>(file.tellg());
    file.seekg(0);
    unsigned char riff[12];
    if (!file.read(reinterpret_cast<char*>(riff), sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return {};
    // A recording that was cut off holds 0 as its RIFF size: its chunks are then searched up to the
    // end of the file.
    std::int64_t formEnd = 8 + std::int64_t(le32(riff + 4));
    if (le32(riff + 4) == 0 || formEnd > fileSize)
        formEnd = fileSize;

    std::int64_t at = 12;
    while (at + 8 <= formEnd) {
        unsigned char chunk[8];
        file.seekg(at);
        if (!file.read(reinterpret_cast<char*>(chunk), sizeof chunk))
            return {};
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // A chunk that claims more bytes than the file holds could not be read whole; refused
            // before its buffer is made, so a damaged size cannot ask for gigabytes.
            if (size < 16 || std::int64_t(size) > fileSize - (at + 8))
                return {};
            std::vector<unsigned char> fmt(size);
            if (!file.read(reinterpret_cast<char*>(fmt.data()), size))
                return {};
            const std::uint16_t tag = le16(&fmt[0]);
            const std::uint16_t channels = le16(&fmt[2]);
            const std::uint32_t rate = le32(&fmt[4]);
            const std::uint32_t avg = le32(&fmt[8]);
            if (avg == 0)
                return {};
            // With more than two channels, or none, the word stays empty and both blanks around it
            // remain.
            const std::string channelText = channels == 1 ? "Mono" : channels == 2 ? "Stereo" : "";
            return WaveFormatTagName(tag) + " " + std::to_string(rate) + "Hz " + channelText + " " +
                   FormatFixedC(WaveFormatKbPerSec(tag, channels, rate, avg), 3, 0) + "kb/s";
        }
        // Chunks start on even offsets, so an odd size is followed by a pad byte: size 5 advances
        // 8 + 5 + 1 = 14. The sum is 64-bit and at least 8, so the walk cannot wrap or stand
        // still.
        at += 8 + std::int64_t(size) + (size & 1);
    }
    return {};
}

} // namespace sorvane
