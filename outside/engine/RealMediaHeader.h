// The audio stream description in a RealMedia file's header chunks (".RMF", PROP, CONT, MDPR ...,
// up to DATA), read without the demuxer: the stream's MIME type, preroll, bit rate, duration and
// its type-specific data, which the host reads as "OpaqueData".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rma::engine {

struct RealMediaAudioStream {
  std::string mimeType;
  std::uint32_t avgBitRate = 0;  // bits per second
  std::uint32_t prerollMs = 0;
  std::uint32_t durationMs = 0;
  // The ".ra" header of the stream (for a multi-rate stream the first ".ra" header inside it).
  std::vector<std::uint8_t> typeSpecific;
  // File offset of the first data packet (after the DATA chunk's header); 0 when the DATA chunk
  // lies beyond the bytes scanned.
  std::uint64_t dataOffset = 0;
  // The DATA chunk's size field (its header and packets), as the finished file counts them; 0 when
  // not read.
  std::uint32_t dataChunkSize = 0;
};

// How much of a file's start FindRealMediaAudioStream needs at most.
inline constexpr std::size_t kRealMediaHeaderScanBytes = 256 * 1024;

// The first stream whose MIME type begins with "audio/", from the header chunks in head (the file's
// first bytes). Nothing when head is not RealMedia or has no such stream in it; every length is
// checked against what head holds.
std::optional<RealMediaAudioStream> FindRealMediaAudioStream(std::span<const std::uint8_t> head);

// How much of a file's end LastPacketTimestamp looks at.
inline constexpr std::size_t kRealMediaTailScanBytes = 64 * 1024;

// The time (ms) of the last whole data packet of stream in tail (the file's last bytes, maybe cut
// inside a packet): the first run of at least three packets of that stream, with rising times,
// that reaches the end of tail, a torn last packet or an "INDX" chunk. Nothing when none is found.
std::optional<std::uint32_t> LastPacketTimestamp(std::span<const std::uint8_t> tail, std::uint16_t stream);

// Where in bytes (a stretch of a file's packets, maybe damaged at its start) the next run of at
// least three whole data packets of stream begins whose times rise from notBeforeMs on: the place
// to read on from after a damaged stretch (a block of zeros a power cut left). Nothing when the
// bytes hold no such run.
std::optional<std::size_t> NextPacketRun(std::span<const std::uint8_t> bytes, std::uint16_t stream,
                                         std::uint32_t notBeforeMs);

// A version 4 ".ra" header for a stream the file describes only through the demuxer: the codec's
// four-character code at byte 62, as in the files the recorder writes.
std::vector<std::uint8_t> SynthesiseRaHeader(std::uint32_t fourcc, std::uint16_t channels, std::uint16_t sampleRate);

}  // namespace rma::engine
