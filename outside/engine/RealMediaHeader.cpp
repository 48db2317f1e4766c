/*
 * Parses RealMedia structures straight from byte spans, reading big-endian fields through a small
 * cursor. One part walks the header chunks to describe the first audio stream and locate its
 * packets. Two scanners find packet boundaries in bytes that may start anywhere, by trying
 * successive offsets until several packet headers chain together plausibly. The last part builds a
 * stream header from a codec tag and audio format. The functions keep no state between calls.
 */
#include "RealMediaHeader.h"

#include <algorithm>
#include <cstring>

namespace rma::engine {

namespace {

// The reading methods do not check bounds, so a caller must first ask Has for the bytes it is
// about to consume.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}
  // Testing pos_ first keeps the unsigned subtraction from wrapping.
  bool Has(std::size_t n) const { return pos_ <= bytes_.size() && bytes_.size() - pos_ >= n; }
  std::uint32_t U32() {
    const auto* p = bytes_.data() + pos_;
    pos_ += 4;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  }
  std::uint16_t U16() {
    const auto* p = bytes_.data() + pos_;
    pos_ += 2;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  }
  std::uint8_t U8() { return bytes_[pos_++]; }
  std::span<const std::uint8_t> Take(std::size_t n) {
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
};

bool IsChunk(std::span<const std::uint8_t> head, std::size_t pos, const char* id) {
  return pos + 4 <= head.size() && std::memcmp(head.data() + pos, id, 4) == 0;
}

// One MDPR chunk body (after id, size and version); false when it does not fit.
std::optional<RealMediaAudioStream> ReadMdpr(std::span<const std::uint8_t> body) {
  Reader r(body, 0);
  // stream number, max bit rate, avg bit rate, max packet, avg packet, start time, preroll, duration
  if (!r.Has(2 + 7 * 4 + 1)) return std::nullopt;
  r.U16();
  r.U32();
  RealMediaAudioStream s;
  s.avgBitRate = r.U32();
  r.U32();
  r.U32();
  r.U32();
  s.prerollMs = r.U32();
  s.durationMs = r.U32();
  const std::size_t nameLen = r.U8();
  // The extra byte is the MIME length read after the name; likewise the 4 added below covers the
  // type-specific length field.
  if (!r.Has(nameLen + 1)) return std::nullopt;
  r.Take(nameLen);
  const std::size_t mimeLen = r.U8();
  if (!r.Has(mimeLen + 4)) return std::nullopt;
  auto mime = r.Take(mimeLen);
  s.mimeType.assign(mime.begin(), mime.end());
  const std::uint32_t specificLen = r.U32();
  if (!r.Has(specificLen)) return std::nullopt;
  auto specific = r.Take(specificLen);
  static constexpr std::uint8_t kRaMagic[4] = {'.', 'r', 'a', 0xFD};
  // Bytes before the first magic are dropped; without a magic, typeSpecific stays empty and the
  // stream is still returned.
  auto it = std::search(specific.begin(), specific.end(), std::begin(kRaMagic), std::end(kRaMagic));
  if (it != specific.end()) s.typeSpecific.assign(it, specific.end());
  return s;
}

}  // namespace

std::optional<RealMediaAudioStream> FindRealMediaAudioStream(std::span<const std::uint8_t> head) {
  if (!IsChunk(head, 0, ".RMF")) return std::nullopt;
  std::optional<RealMediaAudioStream> found;
  std::size_t pos = 0;
  // Chunks: id (4), size (4, counting id and size), version (2), body.
  for (int chunks = 0; chunks < 1000; ++chunks) {
    Reader r(head, pos);
    if (!r.Has(10)) break;
    if (IsChunk(head, pos, "DATA")) {
      // DATA: id, size, version, packet count (4), next data header (4).
      if (found && head.size() - pos >= 18) {
        found->dataOffset = pos + 18;
        r.Take(4);
        found->dataChunkSize = r.U32();
      }
      break;
    }
    const bool mdpr = IsChunk(head, pos, "MDPR");
    r.Take(4);
    const std::uint32_t size = r.U32();
    // A chunk counts its own 10 header bytes, so a smaller size would wrap the subtraction below,
    // and a size of 0 would never advance pos.
    if (size < 10) break;
    if (mdpr && !found) {
      // A chunk cut off by the end of head is still tried with the bytes present; ReadMdpr rejects
      // it if a field does not fit.
      const std::size_t bodyLen = std::min<std::size_t>(size - 10, head.size() - pos - 10);
      if (auto s = ReadMdpr(head.subspan(pos + 10, bodyLen)); s && s->mimeType.rfind("audio/", 0) == 0) found = s;
    }
    // Comparing with the remaining bytes avoids overflow in pos + size. A stream already found is
    // still returned, with dataOffset left at 0.
    if (size > head.size() - pos) break;
    pos += size;
  }
  return found;
}

std::optional<std::uint32_t> LastPacketTimestamp(std::span<const std::uint8_t> tail, std::uint16_t stream) {
  constexpr std::size_t kPacketHeader = 12;
  // The tail may begin inside a packet, so every byte offset is tried as a possible packet start.
  for (std::size_t start = 0; start + kPacketHeader <= tail.size(); ++start) {
    std::size_t at = start;
    int packets = 0;
    std::uint32_t last = 0;
    bool reachesEnd = false;
    for (;;) {
      Reader r(tail, at);
      if (!r.Has(kPacketHeader)) {
        reachesEnd = true;  // fewer bytes than a packet header: the cut
        break;
      }
      if (IsChunk(tail, at, "INDX")) {
        reachesEnd = true;
        break;
      }
      const std::uint16_t version = r.U16();
      const std::uint16_t length = r.U16();
      const std::uint16_t number = r.U16();
      const std::uint32_t time = r.U32();
      // An implausible header rejects this start, as reachesEnd stays false. The length test also
      // guarantees that at moves forward. The first packet has no earlier time to compare with.
      if (version > 1 || length <= kPacketHeader || number != stream || (packets > 0 && time < last)) break;
      if (length > tail.size() - at) {
        reachesEnd = true;  // a torn last packet
        break;
      }
      // Reached only for a whole packet, so the time of a torn one is never reported.
      last = time;
      ++packets;
      at += length;
    }
    if (reachesEnd && packets >= 3) return last;
  }
  return std::nullopt;
}

std::optional<std::size_t> NextPacketRun(std::span<const std::uint8_t> bytes, std::uint16_t stream,
                                         std::uint32_t notBeforeMs) {
  constexpr std::size_t kPacketHeader = 12;
  for (std::size_t start = 0; start + kPacketHeader <= bytes.size(); ++start) {
    std::size_t at = start;
    int packets = 0;
    // Starting from notBeforeMs makes the first packet obey the same time test as its successors;
    // equal times pass.
    std::uint32_t last = notBeforeMs;
    while (packets < 3) {
      Reader r(bytes, at);
      if (!r.Has(kPacketHeader)) break;
      const std::uint16_t version = r.U16();
      const std::uint16_t length = r.U16();
      const std::uint16_t number = r.U16();
      const std::uint32_t time = r.U32();
      // Zeroed bytes read as length 0 and fail here. Unlike in LastPacketTimestamp, a torn packet
      // does not count towards the run.
      if (version > 1 || length <= kPacketHeader || number != stream || time < last || length > bytes.size() - at) break;
      last = time;
      ++packets;
      at += length;
    }
    if (packets == 3) return start;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> SynthesiseRaHeader(std::uint32_t fourcc, std::uint16_t channels, std::uint16_t sampleRate) {
  // The 66 bytes end right after the code at 62 to 65. Numbers go in high byte first: 44100
  // (0xAC44) is stored as AC 44 at bytes 48 and 49.
  std::vector<std::uint8_t> h(66, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    h[at] = static_cast<std::uint8_t>(v >> 8);
    h[at + 1] = static_cast<std::uint8_t>(v);
  };
  std::memcpy(h.data(), ".ra\xfd", 4);
  put16(4, 4);  // version 4
  std::memcpy(h.data() + 8, ".ra4", 4);
  put16(48, sampleRate);
  put16(52, 16);
  put16(54, channels);
  // This 4 and the one at byte 61 are the lengths of the four-character codes that follow them.
  h[56] = 4;
  std::memcpy(h.data() + 57, "Int0", 4);
  h[61] = 4;
  // The demuxer's codec tag holds the code in file order in its low byte first.
  for (int i = 0; i < 4; ++i) h[62 + i] = static_cast<std::uint8_t>(fourcc >> (8 * i));
  return h;
}

}  // namespace rma::engine
