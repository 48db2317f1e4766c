// Writes one RealMedia file of one AC-3 audio stream.
//
// Layout: .RMF, PROP, CONT (title, author, copyright, comment), MDPR of the audio (".ra" version 4
// header, codec "dnet"), MDPR "logical-fileinfo" holding the name/value properties, DATA with one
// room for the index (INDX) and DATA with one AC-3 frame per packet (16-bit words byte-swapped, as
// RealMedia stores AC-3).
//
// The header is laid out so a stamp reader that looks only at the file's first bytes finds
// everything: CONT ends inside the first 2048 bytes (longer texts are cut there), the data starts at
// 2048 or later (a padding property fills the gap), and the name/value properties follow right
// after the audio stream's header, well inside the first 4096 bytes.
//
// Crash safety: the header is written first with the counts at 0 and made durable before the first
// packets (by the first flush, so that beginning a file never waits for the disk), packets go out
// whole, and after the first kFirstSyncMs of audio and then every kSyncStepMs they are made durable
// and only then counted in the header (packets, duration, data size), so a file cut off anywhere
// (also by a power cut) still reads up to its last complete packet, and its header claims no packet
// that is not on disk and misses at most the last kSyncStepMs (a file cut in its first seconds still
// shows a duration). The index has its room before
// the data, so a finished file that is later cut short keeps its index too (an index after the data
// would lie past the end of such a copy, and readers that look for it there lose the data as well).
// finish() makes the packets durable, fills in the index, then writes the counts, duration and
// index offset into the header and makes that durable.
//
// Not thread-safe; the owner serialises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outside/encoder/ByteSink.h"

namespace encsession {

struct RmAudioInfo {
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bitRate = 0;     // bit/s
  std::uint32_t frameBytes = 0;  // nominal AC-3 frame size
  std::uint32_t flavour = 0;
};

struct RmContent {
  std::string title, author, copyright, comment;
  // Text name/value properties, in this order; each value is stored with a terminating NUL.
  std::vector<std::pair<std::string, std::string>> properties;
};

class RealMediaWriter {
 public:
  static constexpr std::uint32_t kMinHeaderBytes = 2048;  // the data starts here or later
  static constexpr std::uint32_t kContLimit = 2048;       // CONT ends at or before this offset
  static constexpr std::uint32_t kIndexStepMs = 1000;     // one index entry per second
  static constexpr std::uint32_t kIndexCapacity = 4096;   // entries with room in the header (68 min)
  static constexpr std::uint32_t kFirstSyncMs = 1000;     // the first time packets are made durable and counted
  static constexpr std::uint32_t kSyncStepMs = 5000;      // then every 5 s

  explicit RealMediaWriter(std::unique_ptr<ByteSink> sink);
  ~RealMediaWriter();
  RealMediaWriter(const RealMediaWriter&) = delete;
  RealMediaWriter& operator=(const RealMediaWriter&) = delete;

  // Writes the header (made durable by the first flush). 0 or errno.
  int begin(const RmAudioInfo& info, const RmContent& content);

  // Queues one AC-3 frame as a packet at timestampMs; nothing is written until flush().
  void addPacket(const std::uint8_t* frame, std::size_t size, std::uint32_t timestampMs);

  // Writes the queued packets in one go; after kFirstSyncMs and then every kSyncStepMs of audio it
  // makes them durable and counts them in the header. On failure the file is cut back to the last packet that was whole before,
  // the queued packets are dropped, and errno is given.
  int flush();

  // flush(), fsync, the index, the header's counts and duration, fsync, close. Gives the first error; the file is
  // closed and readable whatever happened.
  int finish(std::uint32_t durationMs);

  std::uint64_t packetsWritten() const { return packets_; }
  std::uint32_t dataOffset() const { return dataOffset_; }

  // The header as begin() writes it (for inspection in tests).
  static std::vector<std::uint8_t> buildHeader(const RmAudioInfo& info, const RmContent& content);

  struct Layout;  // the header's bytes and where its counts go

 private:
  struct IndexEntry {
    std::uint32_t timestampMs;
    std::uint32_t offset;
    std::uint32_t packetNumber;
  };
  int patchHeader(std::uint32_t durationMs, std::uint32_t indexOffset);

  std::unique_ptr<ByteSink> sink_;
  std::unique_ptr<Layout> layout_;
  std::vector<std::uint8_t> pending_;       // packets not yet written
  std::vector<IndexEntry> pendingIndex_;    // index entries of pending packets
  std::uint32_t pendingPackets_ = 0;
  std::vector<IndexEntry> index_;
  std::uint64_t packets_ = 0;               // packets on disk
  std::uint64_t audioBytes_ = 0;            // AC-3 bytes on disk
  std::uint64_t audioBytesPending_ = 0;
  std::uint32_t dataOffset_ = 0;
  std::int64_t nextIndexMs_ = 0;
  std::uint32_t lastTimestampMs_ = 0;
  std::uint32_t frameMs_ = 0;               // the length of one frame, rounded down
  std::uint32_t nextSyncMs_ = kFirstSyncMs;
  bool headerDurable_ = false;
  bool finished_ = false;
};

}  // namespace encsession
