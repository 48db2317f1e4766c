// The RealMedia writer on an in-memory sink that can run out of space: packets stay whole, the
// header's counts match what is on disk, and the order of writes keeps a power cut harmless.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "outside/encoder/RealMediaWriter.h"

using namespace encsession;

namespace {

struct SinkLog {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> ops;  // "append", "patch@<offset>", "sync", "finish"
  std::size_t spaceLeft = SIZE_MAX;
};

class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(SinkLog& log) : log_(log) {}
  int append(const std::uint8_t* data, std::size_t size) override {
    log_.ops.push_back("append");
    const std::size_t n = std::min(size, log_.spaceLeft);
    log_.bytes.insert(log_.bytes.end(), data, data + n);  // a short write lands partly
    log_.spaceLeft -= n;
    return n == size ? 0 : ENOSPC;
  }
  int patch(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    log_.ops.push_back("patch@" + std::to_string(offset));
    if (offset + size > log_.bytes.size()) return EINVAL;
    std::memcpy(log_.bytes.data() + offset, data, size);
    return 0;
  }
  int truncateTo(std::uint64_t size) override {
    if (size < log_.bytes.size()) {
      log_.spaceLeft += log_.bytes.size() - size;
      log_.bytes.resize(size);
    }
    return 0;
  }
  int sync() override {
    log_.ops.push_back("sync");
    return 0;
  }
  std::uint64_t size() const override { return log_.bytes.size(); }
  int finish() override {
    log_.ops.push_back("finish");
    return 0;
  }

 private:
  SinkLog& log_;
};

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
std::uint32_t be16(const std::vector<std::uint8_t>& b, std::size_t at) { return (std::uint32_t(b[at]) << 8) | b[at + 1]; }

RmAudioInfo info32k() {
  RmAudioInfo i;
  i.sampleRate = 32000;
  i.channels = 1;
  i.bitRate = 32000;
  i.frameBytes = 192;
  return i;
}

struct Packet {
  std::size_t offset;
  std::uint32_t timestamp;
  std::vector<std::uint8_t> payload;
};

// Walks the packets from the data offset to the end of the bytes; fails the test on a torn one.
std::vector<Packet> packets(const std::vector<std::uint8_t>& b, std::uint32_t dataOffset) {
  std::vector<Packet> out;
  std::size_t at = dataOffset + 18;
  while (at < b.size()) {
    EXPECT_LE(at + 12, b.size());
    if (at + 12 > b.size()) break;
    const std::uint32_t len = be16(b, at + 2);
    EXPECT_LE(at + len, b.size()) << "torn packet at " << at;
    if (at + len > b.size() || len < 12) break;
    out.push_back({at, be32(b, at + 6), std::vector<std::uint8_t>(b.begin() + at + 12, b.begin() + at + len)});
    at += len;
  }
  return out;
}

std::vector<std::uint8_t> frame(std::uint8_t seed, std::size_t size = 192) {
  std::vector<std::uint8_t> f(size);
  for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<std::uint8_t>(seed + i);
  return f;
}

TEST(RealMediaWriter, StoresEachFrameAsOnePacketWithItsWordsSwapped) {
  SinkLog log;
  RealMediaWriter w(std::make_unique<MemorySink>(log));
  ASSERT_EQ(w.begin(info32k(), {}), 0);
  const auto f = frame(1);
  w.addPacket(f.data(), f.size(), 0);
  w.addPacket(f.data(), f.size(), 48);
  ASSERT_EQ(w.flush(), 0);
  ASSERT_EQ(w.finish(96), 0);
  const auto ps = packets(log.bytes, w.dataOffset());
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[1].timestamp, 48u);
  for (std::size_t i = 0; i + 1 < f.size(); i += 2) {
    EXPECT_EQ(ps[0].payload[i], f[i + 1]);
    EXPECT_EQ(ps[0].payload[i + 1], f[i]);
  }
  EXPECT_EQ(log.bytes[ps[0].offset + 11], 2) << "key frame flag";
  EXPECT_EQ(be16(log.bytes, ps[0].offset + 4), 0u) << "audio stream number";
}

// Running out of space mid-file: the failed batch is cut away whole, later batches go on after
// the last whole packet, and the finished header counts exactly the packets that are there.
TEST(RealMediaWriter, AFullDiskDropsTheWholeBatchAndTheFileStaysConsistent) {
  SinkLog log;
  RealMediaWriter w(std::make_unique<MemorySink>(log));
  ASSERT_EQ(w.begin(info32k(), {}), 0);
  std::uint32_t ms = 0;
  auto batch = [&](int frames) {
    for (int i = 0; i < frames; ++i, ms += 48) w.addPacket(frame(static_cast<std::uint8_t>(ms)).data(), 192, ms);
    return w.flush();
  };
  ASSERT_EQ(batch(30), 0);  // 1.44 s: index entries at 0 and 1 s
  log.spaceLeft = 3 * 204 + 50;  // the next batch of 10 lands only partly
  EXPECT_EQ(batch(10), ENOSPC);
  EXPECT_EQ(w.packetsWritten(), 30u);
  log.spaceLeft = SIZE_MAX;  // space freed (old recordings deleted)
  ASSERT_EQ(batch(25), 0);
  ASSERT_EQ(w.finish(ms), 0);

  const auto& b = log.bytes;
  const auto ps = packets(b, w.dataOffset());
  ASSERT_EQ(ps.size(), 55u);
  for (std::size_t i = 1; i < ps.size(); ++i) EXPECT_LT(ps[i - 1].timestamp, ps[i].timestamp);
  EXPECT_EQ(be32(b, 18 + 10 + 16), 55u) << "PROP packets";
  EXPECT_EQ(be32(b, 18 + 10 + 20), ms) << "PROP duration";
  EXPECT_EQ(be32(b, w.dataOffset() + 10), 55u) << "DATA packets";
  EXPECT_EQ(be32(b, w.dataOffset() + 4), b.size() - w.dataOffset()) << "DATA size";
  // Every index entry points at the start of a packet with its timestamp, and none was lost to
  // the dropped batch: one entry per second of what is there.
  const std::uint32_t index = be32(b, 18 + 10 + 28);
  ASSERT_EQ(std::string(b.begin() + index, b.begin() + index + 4), "INDX");
  const std::uint32_t entries = be32(b, index + 10);
  EXPECT_EQ(entries, 4u);  // at 0 and 1.008 s, then 2.016 and 3.024 s from the batch after the drop
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::size_t at = index + 20 + 14 * e;
    const std::uint32_t ts = be32(b, at + 2), off = be32(b, at + 6), number = be32(b, at + 10);
    ASSERT_LT(number, ps.size());
    EXPECT_EQ(ps[number].offset, off);
    EXPECT_EQ(ps[number].timestamp, ts);
  }
}

// A power cut at any point of finish() leaves a file that reads: the packets are durable before
// the index is filled in, and the index before the header points at it.
TEST(RealMediaWriter, FinishMakesDataDurableBeforeTheHeaderPointsAtTheIndex) {
  SinkLog log;
  RealMediaWriter w(std::make_unique<MemorySink>(log));
  ASSERT_EQ(w.begin(info32k(), {}), 0);
  w.addPacket(frame(0).data(), 192, 0);
  ASSERT_EQ(w.finish(48), 0);
  const std::uint32_t index = be32(log.bytes, 18 + 10 + 28);
  ASSERT_NE(index, 0u);
  const std::string indexOffsetPatch = "patch@" + std::to_string(18 + 10 + 28);
  const std::string entriesPatch = "patch@" + std::to_string(index + 20);
  auto pos = [&](const std::string& op) {
    return std::find(log.ops.begin(), log.ops.end(), op) - log.ops.begin();
  };
  const auto lastAppend = log.ops.rend() - std::find(log.ops.rbegin(), log.ops.rend(), std::string("append")) - 1;
  ASSERT_LT(pos(entriesPatch), static_cast<long>(log.ops.size()));
  ASSERT_LT(pos(indexOffsetPatch), static_cast<long>(log.ops.size()));
  const auto syncAfter = [&](long from) {
    return std::find(log.ops.begin() + from, log.ops.end(), std::string("sync")) - log.ops.begin();
  };
  EXPECT_LT(syncAfter(lastAppend), pos(entriesPatch));
  EXPECT_LT(syncAfter(pos(entriesPatch)), pos(indexOffsetPatch));
  EXPECT_EQ(log.ops.back(), "finish");
}

TEST(RealMediaWriter, AFileNeverFinishedHasZeroCountsAndNoIndexOffset) {
  SinkLog log;
  auto w = std::make_unique<RealMediaWriter>(std::make_unique<MemorySink>(log));
  ASSERT_EQ(w->begin(info32k(), {}), 0);
  w->addPacket(frame(0).data(), 192, 0);
  ASSERT_EQ(w->flush(), 0);
  // What a crash leaves on disk: the header as first written and whole packets.
  const auto onDisk = log.bytes;
  EXPECT_EQ(be32(onDisk, 18 + 10 + 28), 0u) << "no index offset until the index is filled";
  EXPECT_EQ(be32(onDisk, 18 + 10 + 16), 0u);
  EXPECT_EQ(packets(onDisk, w->dataOffset()).size(), 1u);
}

bool wholeUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// A file that runs past the index's room (a late file change) keeps an index thinned evenly over
// the whole file, every entry still at the start of a packet.
TEST(RealMediaWriter, ALongFileGetsAThinnedIndexThatStillPointsAtPackets) {
  SinkLog log;
  RealMediaWriter w(std::make_unique<MemorySink>(log));
  ASSERT_EQ(w.begin(info32k(), {}), 0);
  const std::uint32_t seconds = RealMediaWriter::kIndexCapacity + 904;  // 5000 s
  for (std::uint32_t s = 0; s < seconds; ++s) {
    w.addPacket(frame(static_cast<std::uint8_t>(s)).data(), 192, s * 1000);
    if (s % 100 == 99) {
      ASSERT_EQ(w.flush(), 0);
    }
  }
  ASSERT_EQ(w.finish(seconds * 1000), 0);
  const auto& b = log.bytes;
  const auto ps = packets(b, w.dataOffset());
  ASSERT_EQ(ps.size(), seconds);
  const std::uint32_t index = be32(b, 18 + 10 + 28);
  const std::uint32_t entries = be32(b, index + 10);
  EXPECT_LE(entries, RealMediaWriter::kIndexCapacity);
  EXPECT_GE(entries, seconds / 2);
  std::uint32_t last = 0;
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::size_t at = index + 20 + 14 * e;
    const std::uint32_t ts = be32(b, at + 2), off = be32(b, at + 6), number = be32(b, at + 10);
    ASSERT_LT(number, ps.size());
    EXPECT_EQ(ps[number].offset, off);
    EXPECT_EQ(ps[number].timestamp, ts);
    if (e > 0) {
      EXPECT_GT(ts, last);
    }
    last = ts;
  }
  EXPECT_GE(last, (seconds - 2) * 1000) << "the index reaches the end of the file";
}

// A power cut loses at most the last five seconds, and a file cut in its first seconds still shows
// a duration: the header is durable before any packet (the first flush makes it so: beginning a
// file never waits for the disk), and after the first second and then every 5 s of audio the
// packets are made durable and only then counted in the header, so the header never counts a packet
// that is not yet durable.
TEST(RealMediaWriter, AfterOneSecondAndThenEveryFiveSecondsThePacketsAreMadeDurableAndCounted) {
  SinkLog log;
  RealMediaWriter w(std::make_unique<MemorySink>(log));
  ASSERT_EQ(w.begin(info32k(), {}), 0);
  EXPECT_EQ(log.ops, (std::vector<std::string>{"append"}));
  constexpr std::size_t kProp = 18 + 10;  // PROP body: packets at +16, duration at +20
  std::size_t syncs = 0;
  std::vector<std::uint32_t> syncedAt;
  std::vector<std::uint8_t> durable = log.bytes;  // what a power cut at this moment leaves
  for (std::uint32_t ms = 0; ms < 16000; ms += 96) {  // 0.1 s buffers of two frames
    w.addPacket(frame(0).data(), 192, ms);
    w.addPacket(frame(1).data(), 192, ms + 48);
    const std::size_t opsBefore = log.ops.size();
    ASSERT_EQ(w.flush(), 0);
    bool synced = false;
    for (std::size_t i = opsBefore; i < log.ops.size(); ++i) {
      if (log.ops[i] == "sync") {
        synced = true;
        durable = log.bytes;
        syncedAt.push_back(ms);
      } else if (log.ops[i].rfind("patch@", 0) == 0) {
        EXPECT_TRUE(synced) << "a header count written before its packets were durable";
      }
    }
    // The header as it stands counts no more packets than were durable.
    const auto onDisk = packets(durable, w.dataOffset());
    EXPECT_LE(be32(log.bytes, kProp + 16), onDisk.size());
    syncs = std::count(log.ops.begin(), log.ops.end(), std::string("sync"));
  }
  ASSERT_EQ(syncs, 5u);  // the header's with the first packets, then at 1, 5, 10 and 15 s
  ASSERT_EQ(syncedAt.size(), 5u);
  EXPECT_EQ(log.ops[1], "sync") << "the header is durable before the first packets are written";
  EXPECT_EQ(syncedAt[0], 0u);
  EXPECT_NEAR(syncedAt[1], 1000, 100);
  for (std::size_t i = 2; i < 5; ++i) EXPECT_NEAR(syncedAt[i], 5000 * (i - 1), 100);
  // After the last update the header counts every durable packet and their duration.
  const auto onDisk = packets(durable, w.dataOffset());
  EXPECT_EQ(be32(log.bytes, kProp + 16), onDisk.size());
  EXPECT_EQ(be32(log.bytes, kProp + 20), onDisk.back().timestamp + 48);
  const std::size_t dataHeader = w.dataOffset();
  EXPECT_EQ(be32(log.bytes, dataHeader + 4), durable.size() - dataHeader);
  EXPECT_EQ(be32(log.bytes, dataHeader + 10), onDisk.size());
}

struct ContentCase {
  const char* name;
  std::string title, comment;
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class HeaderContent : public ::testing::TestWithParam<ContentCase> {};

// CONT always ends inside the first 2048 bytes; texts too long are cut at a character boundary.
TEST_P(HeaderContent, ContEndsInsideTheFirst2048BytesAndPropertiesFollowSoon) {
  RmContent c;
  c.title = GetParam().title;
  c.author = "A";
  c.comment = GetParam().comment;
  c.properties = {{"Notes", std::string(5000, 'n')},
                  {"KVRFN", "20260101_0000.rm"},
                  {"KVRHA", std::string(64, '*')},
                  {std::string(300, 'N'), "dropped"}};
  const auto h = RealMediaWriter::buildHeader(info32k(), c);
  const std::string text(h.begin(), h.end());
  const std::size_t cont = text.find("CONT");
  ASSERT_NE(cont, std::string::npos);
  EXPECT_LE(cont + be32(h, cont + 4), 2048u);
  std::size_t at = cont + 10;
  std::vector<std::string> strings;
  for (int i = 0; i < 4; ++i) {
    const std::size_t len = be16(h, at);
    strings.emplace_back(h.begin() + at + 2, h.begin() + at + 2 + len);
    at += 2 + len;
  }
  EXPECT_EQ(strings[0], c.title.substr(0, strings[0].size()));
  // Never half a UTF-8 character.
  for (const std::string& s : strings) EXPECT_TRUE(wholeUtf8(s)) << "cut inside a character";
  // Short texts are kept whole; the long ones share what is left.
  EXPECT_EQ(strings[1], "A");
  EXPECT_EQ(strings[3], c.comment);
  // The stamp properties lie inside the first 4096 bytes even after a long property set before them.
  const std::size_t kvrfn = text.find("KVRFN");
  ASSERT_LT(kvrfn, 4096u - 5);
  EXPECT_EQ(be16(h, kvrfn + 5 + 4), 17u);
  const std::size_t kvrha = text.find("KVRHA");
  ASSERT_LT(kvrha, 4096u - 5);
  EXPECT_EQ(be16(h, kvrha + 5 + 4), 65u);
  EXPECT_NE(text.find("Notes"), std::string::npos) << "the long one is kept, further on";
  EXPECT_EQ(text.find(std::string(300, 'N')), std::string::npos) << "a name longer than 255 bytes cannot be stored";
  EXPECT_GE(text.find("DATA"), 2048u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HeaderContent,
    ::testing::Values(ContentCase{"Short", "News", ""}, ContentCase{"LongAscii", std::string(2500, 't'), "c"},
                      ContentCase{"LongUtf8", [] {
                                    std::string s;
                                    for (int i = 0; i < 700; ++i) s += "\xC3\xA9\xE2\x82\xAC";  // e-acute, euro
                                    return s;
                                  }(),
                                  "after"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
