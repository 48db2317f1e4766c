#include "outside/encoder/RealMediaWriter.h"

#include "outside/encoder/Ac3Flavours.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace encsession {
namespace {

constexpr std::uint16_t kAudioStream = 0;
constexpr std::uint16_t kFileInfoStream = 1;
constexpr std::uint8_t kKeyFrameFlag = 2;
constexpr std::uint32_t kPropertyTypeText = 2;
constexpr std::uint32_t kPropertyTypeBinary = 1;
constexpr const char* kPaddingName = "Padding";
constexpr std::size_t kPacketHeaderBytes = 12;

class Out {
 public:
  std::vector<std::uint8_t> b;
  std::size_t pos() const { return b.size(); }
  void u8(std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void tag(const char* four) {
    for (int i = 0; i < 4; ++i) u8(static_cast<unsigned char>(four[i]));
  }
  void bytes(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
  void str8(const std::string& s) {
    u8(static_cast<std::uint32_t>(s.size()));
    bytes(s);
  }
  void str16(const std::string& s) {
    u16(static_cast<std::uint32_t>(s.size()));
    bytes(s);
  }
  void set32(std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
  }
  void set16(std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
  }
};

void be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// At most limit bytes of s, never splitting a UTF-8 sequence.
std::string cutText(const std::string& s, std::size_t limit) {
  std::size_t n = std::min(s.size(), limit);
  if (n < s.size())
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The four content texts within budget bytes together: texts shorter than an even share stay
// whole, and the longer ones share what is left.
std::array<std::string, 4> fitTexts(const std::array<std::string, 4>& texts, std::size_t budget) {
  std::array<std::size_t, 4> order = {0, 1, 2, 3};
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return texts[a].size() < texts[b].size(); });
  std::array<std::string, 4> out;
  std::size_t left = budget;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t i = order[k];
    out[i] = cutText(texts[i], left / (4 - k));
    left -= out[i].size();
  }
  return out;
}

// The ".ra" version 4 stream header of an AC-3 ("dnet") stream without interleaving ("Int0").
std::vector<std::uint8_t> raHeader(const RmAudioInfo& info, std::size_t& dataSizeAt) {
  Out o;
  o.tag(".ra\xfd");
  o.u16(4);  // version
  o.u16(0);
  o.tag(".ra4");
  dataSizeAt = o.pos();
  o.u32(0);  // bytes of audio; written when the file is finished
  o.u16(4);  // version again
  const std::size_t headerSizeAt = o.pos();
  o.u32(0);
  o.u16(info.flavour);
  o.u32(info.frameBytes);  // coded frame size
  o.u32(0);
  const std::uint32_t bytesPerMinute = info.bitRate / 8 * 60;
  o.u32(bytesPerMinute);
  o.u32(bytesPerMinute);
  o.u16(1);                // sub-packet height: no interleaving
  o.u16(info.frameBytes);  // frame size
  o.u16(info.frameBytes);  // sub-packet size
  o.u16(0);
  o.u16(info.sampleRate);
  o.u16(0);
  o.u16(16);  // sample size of the source
  o.u16(info.channels);
  o.str8("Int0");
  o.str8("dnet");
  o.u8(0);
  o.u8(0);
  o.u8(0);
  for (int i = 0; i < 4; ++i) o.u8(0);  // title, author, copyright, comment: in CONT instead
  o.set32(headerSizeAt, static_cast<std::uint32_t>(o.pos() - headerSizeAt - 4));
  return o.b;
}

void property(Out& o, const std::string& name, std::uint32_t type, const std::string& value) {
  const std::size_t start = o.pos();
  o.u32(0);  // size, set below
  o.u16(0);  // object version
  o.str8(name);
  o.u32(type);
  o.u16(static_cast<std::uint32_t>(value.size()));
  o.bytes(value);
  o.set32(start, static_cast<std::uint32_t>(o.pos() - start));
}

bool propertyFits(const std::string& name, const std::string& value) {
  return !name.empty() && name.size() <= 255 && value.size() + 1 <= 0xFFFF;
}

}  // namespace

struct RealMediaWriter::Layout {
  std::vector<std::uint8_t> bytes;
  std::size_t indexAt = 0;
  std::size_t propNumPackets = 0, propDuration = 0, propIndexOffset = 0;
  std::size_t mdprDuration = 0, raDataSize = 0;
  std::size_t dataSize = 0, dataNumPackets = 0;
};

namespace {

void buildInto(const RmAudioInfo& info, const RmContent& content, std::uint32_t dataOffset,
               std::size_t paddingValue, bool withPadding, RealMediaWriter::Layout& l) {
  Out o;
  const std::uint32_t maxPacket = info.frameBytes + 2 + kPacketHeaderBytes;
  const std::uint32_t avgPacket = info.frameBytes + kPacketHeaderBytes;

  // .RMF
  o.tag(".RMF");
  o.u32(18);
  o.u16(0);
  o.u32(0);  // file version
  o.u32(6);  // headers: PROP, CONT, two MDPR, DATA, INDX

  // PROP
  o.tag("PROP");
  o.u32(50);
  o.u16(0);
  o.u32(info.bitRate);  // max bit rate
  o.u32(info.bitRate);  // average bit rate
  o.u32(maxPacket);
  o.u32(avgPacket);
  l.propNumPackets = o.pos();
  o.u32(0);
  l.propDuration = o.pos();
  o.u32(0);
  o.u32(0);  // preroll
  l.propIndexOffset = o.pos();
  o.u32(0);
  o.u32(dataOffset);
  o.u16(2);  // streams
  o.u16(3);  // save allowed, perfect play

  // CONT, ending inside the stamp reader's header window.
  const std::size_t contAt = o.pos();
  const std::array<std::string, 4> texts =
      fitTexts({content.title, content.author, content.copyright, content.comment},
               RealMediaWriter::kContLimit - contAt - 18);
  o.tag("CONT");
  o.u32(0);
  o.u16(0);
  for (const std::string& t : texts) o.str16(t);
  o.set32(contAt + 4, static_cast<std::uint32_t>(o.pos() - contAt));

  // MDPR of the audio
  std::size_t raDataSizeInRa = 0;
  const std::vector<std::uint8_t> ra = raHeader(info, raDataSizeInRa);
  const std::size_t audioAt = o.pos();
  o.tag("MDPR");
  o.u32(0);
  o.u16(0);
  o.u16(kAudioStream);
  o.u32(info.bitRate);
  o.u32(info.bitRate);
  o.u32(maxPacket);
  o.u32(avgPacket);
  o.u32(0);  // start time
  o.u32(0);  // preroll
  l.mdprDuration = o.pos();
  o.u32(0);
  o.str8("Audio Stream");
  o.str8("audio/x-pn-realaudio");
  o.u32(static_cast<std::uint32_t>(ra.size()));
  l.raDataSize = o.pos() + raDataSizeInRa;
  o.b.insert(o.b.end(), ra.begin(), ra.end());
  o.set32(audioAt + 4, static_cast<std::uint32_t>(o.pos() - audioAt));

  // MDPR "logical-fileinfo" with the name/value properties
  const std::size_t infoAt = o.pos();
  o.tag("MDPR");
  o.u32(0);
  o.u16(0);
  o.u16(kFileInfoStream);
  for (int i = 0; i < 7; ++i) o.u32(0);  // rates, packet sizes, times: no packets of its own
  o.str8("");
  o.str8("logical-fileinfo");
  const std::size_t specificLenAt = o.pos();
  o.u32(0);
  const std::size_t specificAt = o.pos();
  o.u32(0);  // object size
  o.u16(0);  // version
  o.u16(1);  // physical streams
  o.u16(kAudioStream);
  o.u32(dataOffset);
  o.u16(1);  // rules
  o.u16(kAudioStream);
  // Shorter properties first (stable among equals), so the small ones such as a file stamp stay
  // inside the first 4096 bytes even when a long one was set before them.
  std::vector<std::pair<std::string, std::string>> properties;
  for (const auto& p : content.properties)
    if (propertyFits(p.first, p.second)) properties.push_back(p);
  std::stable_sort(properties.begin(), properties.end(), [](const auto& a, const auto& b) {
    return a.first.size() + a.second.size() < b.first.size() + b.second.size();
  });
  std::uint32_t count = static_cast<std::uint32_t>(properties.size());
  if (withPadding) ++count;
  o.u16(count);
  for (const auto& [name, value] : properties) property(o, name, kPropertyTypeText, value + std::string(1, '\0'));
  if (withPadding) property(o, kPaddingName, kPropertyTypeBinary, std::string(paddingValue, '\0'));
  const std::uint32_t specificSize = static_cast<std::uint32_t>(o.pos() - specificAt);
  o.set32(specificLenAt, specificSize);
  o.set32(specificAt, specificSize);
  o.set32(infoAt + 4, static_cast<std::uint32_t>(o.pos() - infoAt));

  // INDX with room for the entries; finish() fills them in.
  l.indexAt = o.pos();
  o.tag("INDX");
  o.u32(20 + 14 * RealMediaWriter::kIndexCapacity);
  o.u16(0);
  o.u32(0);  // entries
  o.u16(kAudioStream);
  o.u32(0);  // next index header
  o.b.resize(o.b.size() + 14 * RealMediaWriter::kIndexCapacity, 0);

  // DATA header; packets follow.
  o.tag("DATA");
  l.dataSize = o.pos();
  o.u32(18);
  o.u16(0);
  l.dataNumPackets = o.pos();
  o.u32(0);
  o.u32(0);  // next data header
  l.bytes = std::move(o.b);
}

std::unique_ptr<RealMediaWriter::Layout> layoutFor(const RmAudioInfo& info, const RmContent& content) {
  auto l = std::make_unique<RealMediaWriter::Layout>();
  buildInto(info, content, 0, 0, false, *l);
  const std::size_t natural = l->bytes.size() - 18;  // where DATA would start
  constexpr std::size_t kPaddingOverhead = 4 + 2 + 1 + 7 + 4 + 2;
  if (natural >= RealMediaWriter::kMinHeaderBytes) {
    buildInto(info, content, static_cast<std::uint32_t>(natural), 0, false, *l);
  } else {
    const std::size_t gap = RealMediaWriter::kMinHeaderBytes - natural;
    const std::size_t value = gap > kPaddingOverhead ? gap - kPaddingOverhead : 0;
    const std::size_t dataOffset = natural + kPaddingOverhead + value;
    buildInto(info, content, static_cast<std::uint32_t>(dataOffset), value, true, *l);
  }
  return l;
}

}  // namespace

RealMediaWriter::RealMediaWriter(std::unique_ptr<ByteSink> sink) : sink_(std::move(sink)) {}

RealMediaWriter::~RealMediaWriter() {
  if (sink_ && !finished_) finish(0);
}

std::vector<std::uint8_t> RealMediaWriter::buildHeader(const RmAudioInfo& info, const RmContent& content) {
  return layoutFor(info, content)->bytes;
}

int RealMediaWriter::begin(const RmAudioInfo& info, const RmContent& content) {
  if (!sink_) return EBADF;
  layout_ = layoutFor(info, content);
  frameMs_ = info.sampleRate ? kAc3FrameSamples * 1000 / info.sampleRate : 0;
  dataOffset_ = static_cast<std::uint32_t>(layout_->bytes.size() - 18);
  int err = sink_->append(layout_->bytes.data(), layout_->bytes.size());
  if (err != 0) {
    sink_->truncateTo(0);
    layout_.reset();  // finish() then only closes
  }
  return err;
}

void RealMediaWriter::addPacket(const std::uint8_t* frame, std::size_t size, std::uint32_t timestampMs) {
  if (!layout_ || size + kPacketHeaderBytes > 0xFFFF) return;
  const std::size_t at = pending_.size();
  if (static_cast<std::int64_t>(timestampMs) >= nextIndexMs_) {
    const std::uint64_t fileOffset = sink_->size() + at;
    if (fileOffset <= 0xFFFFFFFFu) {
      pendingIndex_.push_back({timestampMs, static_cast<std::uint32_t>(fileOffset),
                               static_cast<std::uint32_t>(packets_ + pendingPackets_)});
    }
    nextIndexMs_ = (static_cast<std::int64_t>(timestampMs) / kIndexStepMs + 1) * kIndexStepMs;
  }
  pending_.resize(at + kPacketHeaderBytes + size);
  std::uint8_t* p = pending_.data() + at;
  const std::uint32_t length = static_cast<std::uint32_t>(size + kPacketHeaderBytes);
  p[0] = 0;
  p[1] = 0;  // packet version
  p[2] = static_cast<std::uint8_t>(length >> 8);
  p[3] = static_cast<std::uint8_t>(length);
  p[4] = 0;
  p[5] = static_cast<std::uint8_t>(kAudioStream);
  be32(p + 6, timestampMs);
  p[10] = 0;  // packet group
  p[11] = kKeyFrameFlag;
  // RealMedia keeps AC-3 as 16-bit words with their bytes swapped.
  std::uint8_t* d = p + kPacketHeaderBytes;
  std::size_t i = 0;
  for (; i + 1 < size; i += 2) {
    d[i] = frame[i + 1];
    d[i + 1] = frame[i];
  }
  if (i < size) d[i] = frame[i];
  ++pendingPackets_;
  audioBytesPending_ += size;
  lastTimestampMs_ = timestampMs;
}

int RealMediaWriter::flush() {
  if (!sink_ || pending_.empty()) return 0;
  const std::uint64_t whole = sink_->size();
  // The header reaches the disk before any packet does.
  int err = headerDurable_ || !layout_ ? 0 : sink_->sync();
  if (err == 0) {
    headerDurable_ = true;
    err = sink_->append(pending_.data(), pending_.size());
  }
  if (err != 0) {
    sink_->truncateTo(whole);
    // The index entries of the dropped packets pointed past the cut.
    nextIndexMs_ = pendingIndex_.empty() ? nextIndexMs_ : static_cast<std::int64_t>(pendingIndex_.front().timestampMs);
  } else {
    index_.insert(index_.end(), pendingIndex_.begin(), pendingIndex_.end());
    packets_ += pendingPackets_;
    audioBytes_ += audioBytesPending_;
    if (lastTimestampMs_ >= nextSyncMs_) {
      nextSyncMs_ = lastTimestampMs_ / kSyncStepMs * kSyncStepMs + kSyncStepMs;
      // The packets are whole on disk; once durable, the header may count them (the index stays
      // unannounced until finish() has filled it in).
      err = sink_->sync();
      if (err == 0) err = patchHeader(lastTimestampMs_ + frameMs_, 0);
    }
  }
  pending_.clear();
  pendingIndex_.clear();
  pendingPackets_ = 0;
  audioBytesPending_ = 0;
  return err;
}

int RealMediaWriter::patchHeader(std::uint32_t durationMs, std::uint32_t indexOffset) {
  const auto put = [&](std::size_t at, std::uint32_t v) {
    std::uint8_t b[4];
    be32(b, v);
    return sink_->patch(at, b, 4);
  };
  const std::uint64_t dataSize = sink_->size() - dataOffset_;
  const std::uint32_t packets = static_cast<std::uint32_t>(std::min<std::uint64_t>(packets_, 0xFFFFFFFFu));
  int err = 0;
  for (auto [at, v] : {std::pair{layout_->propNumPackets, packets}, std::pair{layout_->propDuration, durationMs},
                       std::pair{layout_->propIndexOffset, indexOffset}, std::pair{layout_->mdprDuration, durationMs},
                       std::pair{layout_->raDataSize,
                                 static_cast<std::uint32_t>(std::min<std::uint64_t>(audioBytes_, 0xFFFFFFFFu))},
                       std::pair{layout_->dataSize,
                                 static_cast<std::uint32_t>(std::min<std::uint64_t>(dataSize, 0xFFFFFFFFu))},
                       std::pair{layout_->dataNumPackets, packets}}) {
    int e = put(at, v);
    if (err == 0) err = e;
  }
  return err;
}

int RealMediaWriter::finish(std::uint32_t durationMs) {
  if (!sink_ || finished_) return EBADF;
  finished_ = true;
  if (!layout_) return sink_->finish();
  int err = flush();
  auto keep = [&err](int e) {
    if (err == 0) err = e;
  };
  keep(sink_->sync());

  // The index: at most kIndexCapacity entries, evenly thinned when the file ran longer.
  const std::size_t step = (index_.size() + kIndexCapacity - 1) / kIndexCapacity;
  Out o;
  std::uint32_t entries = 0;
  for (std::size_t i = 0; i < index_.size(); i += std::max<std::size_t>(step, 1)) {
    o.u16(0);
    o.u32(index_[i].timestampMs);
    o.u32(index_[i].offset);
    o.u32(index_[i].packetNumber);
    ++entries;
  }
  std::uint32_t indexOffset = 0;
  int e = entries ? sink_->patch(layout_->indexAt + 20, o.b.data(), o.b.size()) : 0;
  if (e == 0) {
    std::uint8_t n[4];
    be32(n, entries);
    e = sink_->patch(layout_->indexAt + 10, n, 4);
  }
  if (e == 0) {
    e = sink_->sync();
    if (e == 0) indexOffset = static_cast<std::uint32_t>(layout_->indexAt);
  }
  keep(e);
  keep(patchHeader(durationMs, indexOffset));
  keep(sink_->finish());
  return err;
}

}  // namespace encsession
