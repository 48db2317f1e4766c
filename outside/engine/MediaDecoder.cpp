#include "MediaDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "RealMediaHeader.h"
#include "RealPlayerEngine.h"

namespace rma::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAllowedDemuxers = "rm,wav,mp3";
constexpr std::chrono::milliseconds kCallTime{5000};
constexpr int kAvioBufferSize = 32 * 1024;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

const char* WavMimeType(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
      return kMimeWavPcm;
    case AV_CODEC_ID_PCM_ALAW:
      return kMimeWavALaw;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
      return kMimeWavMpeg;
    default:
      return kMimeWavAcm;
  }
}

// Where a WAV file's audio lies by its own header, and whether the audio runs on past the data
// size the header gives (a recording cut off before its sizes were brought up to date).
struct WaveData {
  std::uint64_t offset = 0;        // first audio byte
  std::uint64_t declaredSize = 0;  // the data chunk's size field
  std::uint32_t avgBytesPerSec = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t factSamples = 0;   // the fact chunk's sample count (compressed formats), 0 without one
  bool runsPastDeclared = false;
};

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Four characters a chunk name could be made of, with a size that fits in the file.
bool PlausibleChunkAt(int fd, std::uint64_t at, std::int64_t fileSize) {
  std::uint8_t h[8];
  if (::pread(fd, h, sizeof h, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof h)) return false;
  for (int i = 0; i < 4; ++i)
    if (h[i] < 0x20 || h[i] > 0x7E) return false;
  return at + 8 + Le32(h + 4) <= static_cast<std::uint64_t>(fileSize);
}

std::optional<WaveData> FindWaveData(int fd, std::int64_t fileSize) {
  std::uint8_t head[4096];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  WaveData w;
  for (std::size_t at = 12; at + 8 <= static_cast<std::size_t>(n);) {
    const std::uint32_t size = Le32(head + at + 4);
    if (std::memcmp(head + at, "fmt ", 4) == 0 && at + 8 + 12 <= static_cast<std::size_t>(n)) {
      w.sampleRate = Le32(head + at + 8 + 4);
      w.avgBytesPerSec = Le32(head + at + 8 + 8);
    }
    if (std::memcmp(head + at, "fact", 4) == 0 && size >= 4 && at + 8 + 4 <= static_cast<std::size_t>(n))
      w.factSamples = Le32(head + at + 8);
    if (std::memcmp(head + at, "data", 4) == 0) {
      w.offset = at + 8;
      w.declaredSize = size;
      const std::uint64_t end = w.offset + size + (size & 1u);
      w.runsPastDeclared = size != 0 && size != 0xFFFFFFFFu && end < static_cast<std::uint64_t>(fileSize) &&
                           !PlausibleChunkAt(fd, end, fileSize);
      return w;
    }
    at += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  return std::nullopt;
}

}  // namespace

struct MediaDecoder::State {
  int fd = -1;
  std::int64_t fileSize = 0;
  std::int64_t filePos = 0;
  AVIOContext* avio = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int streamIndex = -1;
  AVRational timeBase{1, 1000};

  // The converter's input as last configured.
  int swrInRate = 0;
  int swrInFormat = -1;
  AVChannelLayout swrInLayout{};
  int outRate = 0;
  int outChannels = 0;

  // Decoded samples not yet handed out, interleaved.
  std::vector<std::int16_t> pending;
  std::size_t pendingPos = 0;  // in samples
  bool demuxEnded = false;     // flush packet sent
  bool decoderEnded = false;   // nothing more will come
  int badPackets = 0;          // undecodable packets since the last good frame
  int maxBadPackets = 200;
  std::int64_t trimUntil = AV_NOPTS_VALUE;  // after a seek: drop audio before this time (time base)
  std::int64_t dataStart = 0;               // first byte of the packets, when known (RealMedia)
  AVPacket* held = nullptr;                 // a packet read while seeking, to be decoded first
  bool hasHeld = false;
  // RealMedia: the stream's number in its packets, and where the last packet read began and its time.
  std::uint16_t packetStream = 0;
  std::int64_t lastPacketPos = -1;
  std::int64_t lastPacketTime = 0;

  Clock::time_point deadline = Clock::now() + kCallTime;
  std::atomic<bool>* aborted = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  EngineLog log;

  bool Cancelled() const { return (aborted && aborted->load()) || (cancel && cancel->load()); }

  ~State() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_packet_free(&held);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    if (avio) {
      av_freep(&avio->buffer);
      avio_context_free(&avio);
    }
    av_channel_layout_uninit(&swrInLayout);
    if (fd >= 0) ::close(fd);
  }

  std::size_t PendingFrames() const { return outChannels ? (pending.size() - pendingPos) / outChannels : 0; }

  static int ReadPacket(void* opaque, std::uint8_t* buf, int size) {
    auto* s = static_cast<State*>(opaque);
    // Every read honours the time limit and a cancel, whatever the demuxer checks itself.
    if (Interrupt(s)) return AVERROR_EXIT;
    for (;;) {
      const ssize_t n = ::pread(s->fd, buf, static_cast<std::size_t>(size), s->filePos);
      if (n > 0) {
        s->filePos += n;
        return static_cast<int>(n);
      }
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<State*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return s->fileSize;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += s->filePos;
        break;
      case SEEK_END:
        offset += s->fileSize;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    s->filePos = offset;
    return offset;
  }

  static int Interrupt(void* opaque) {
    auto* s = static_cast<State*>(opaque);
    return s->Cancelled() || Clock::now() > s->deadline;
  }

  bool ConfigureConverter(const AVFrame* f, std::string& error) {
    const bool same = swr && f->sample_rate == swrInRate && f->format == swrInFormat &&
                      av_channel_layout_compare(&f->ch_layout, &swrInLayout) == 0;
    if (same) return true;
    swr_free(&swr);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, outChannels);
    AVChannelLayout inLayout{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0)
      av_channel_layout_default(&inLayout, std::max(1, f->ch_layout.nb_channels));
    else
      av_channel_layout_copy(&inLayout, &f->ch_layout);
    int rc = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                                 static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    if (rc >= 0) rc = swr_init(swr);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0) {
      av_channel_layout_uninit(&inLayout);
      swr_free(&swr);
      error = "The decoded audio cannot be converted (" + AvError(rc) + ").";
      return false;
    }
    swrInRate = f->sample_rate;
    swrInFormat = f->format;
    av_channel_layout_uninit(&swrInLayout);
    swrInLayout = inLayout;
    return true;
  }

  // Appends converted samples of f (or the converter's remainder when f is null).
  bool Convert(const AVFrame* f, std::string& error) {
    if (f && !ConfigureConverter(f, error)) return false;
    if (!swr) return true;
    const int inSamples = f ? f->nb_samples : 0;
    const int room = swr_get_out_samples(swr, inSamples);
    if (room <= 0) return true;
    const std::size_t used = pending.size();
    pending.resize(used + static_cast<std::size_t>(room) * outChannels);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(pending.data() + used);
    const int got = swr_convert(swr, &out, room, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
                                inSamples);
    if (got < 0) {
      pending.resize(used);
      error = "The decoded audio cannot be converted (" + AvError(got) + ").";
      return false;
    }
    pending.resize(used + static_cast<std::size_t>(got) * outChannels);
    if (f && trimUntil != AV_NOPTS_VALUE) Trim(f, used, got);
    return true;
  }

  // After a seek: drops what lies before the seek target from the samples just appended at `from`.
  void Trim(const AVFrame* f, std::size_t from, int got) {
    const std::int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) {
      trimUntil = AV_NOPTS_VALUE;
      return;
    }
    if (pts >= trimUntil) {
      trimUntil = AV_NOPTS_VALUE;
      return;
    }
    const std::int64_t drop = av_rescale_q(trimUntil - pts, timeBase, AVRational{1, outRate});
    const std::int64_t dropped = std::min<std::int64_t>(drop, got);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(from),
                  pending.begin() + static_cast<std::ptrdiff_t>(from + dropped * outChannels));
    if (dropped < got) trimUntil = AV_NOPTS_VALUE;
  }

  // Positions the demuxer by bytes so that the next packet of the stream starts at or before
  // target (time base), for files without a usable index: a guess from the bit rate, moved back
  // until the first packet found is early enough. The packet found is kept for decoding.
  bool SeekByBytes(std::int64_t target, std::int64_t durationTs) {
    if (!held) held = av_packet_alloc();
    if (!held) return false;
    hasHeld = false;
    const std::int64_t span = std::max<std::int64_t>(1, fileSize - dataStart);
    const double fraction = durationTs > 0 ? std::clamp(double(target) / double(durationTs), 0.0, 1.0) : 0.0;
    const std::int64_t guess = dataStart + static_cast<std::int64_t>(fraction * double(span));
    std::int64_t back = 4096 + span / 200;
    for (int attempt = 0; attempt < 12; ++attempt) {
      const std::int64_t pos = std::max(dataStart, guess - back);
      if (avformat_seek_file(fmt, -1, pos, pos, pos, AVSEEK_FLAG_BYTE) < 0) return false;
      // The first packet of the stream with a time.
      for (int n = 0; n < 1000; ++n) {
        const int rc = av_read_frame(fmt, held);
        if (rc < 0) {
          av_packet_unref(held);
          break;
        }
        if (held->stream_index == streamIndex && held->pts != AV_NOPTS_VALUE) {
          if (held->pts <= target || pos == dataStart) {
            hasHeld = true;
            return true;
          }
          break;
        }
        av_packet_unref(held);
      }
      av_packet_unref(held);
      if (pos == dataStart) return attempt > 0 || fraction == 0.0;
      back *= 2;
    }
    return false;
  }

  void NotePacket(const AVPacket* p) {
    if (p->pos < 0) return;
    lastPacketPos = p->pos;
    if (p->pts != AV_NOPTS_VALUE) lastPacketTime = av_rescale_q(p->pts, timeBase, AVRational{1, 1000});
  }

  // RealMedia whose demuxer ended before the file does: a damaged stretch (a block of zeros a power
  // cut left, read as a packet header that runs past the end) hides the packets after it. Reading
  // goes on at the next run of whole packets later than the last one read; false when there is none.
  bool ReadOnPastDamage() {
    if (dataStart <= 0 || lastPacketPos < dataStart) return false;
    constexpr std::int64_t kWindow = 1 << 20;
    constexpr std::int64_t kOverlap = 64 * 1024;
    const std::uint32_t notBefore =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(lastPacketTime + 1, 0, 0xFFFFFFFF));
    std::vector<std::uint8_t> bytes;
    for (std::int64_t at = lastPacketPos + 1; at + 12 <= fileSize;) {
      bytes.resize(static_cast<std::size_t>(std::min(kWindow, fileSize - at)));
      const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
      if (got <= 0) return false;
      bytes.resize(static_cast<std::size_t>(got));
      if (auto run = NextPacketRun(bytes, packetStream, notBefore)) {
        const std::int64_t pos = at + static_cast<std::int64_t>(*run);
        if (avformat_seek_file(fmt, -1, pos, pos, pos, AVSEEK_FLAG_BYTE) < 0) return false;
        lastPacketPos = pos;  // the next search starts past this run
        return true;
      }
      if (at + got >= fileSize || got <= kOverlap) return false;
      at += got - kOverlap;
    }
    return false;
  }

  // One step of decoding: a frame converted, a packet fed, or the end noted.
  bool Step(std::string& error) {
    int rc = avcodec_receive_frame(dec, frame);
    if (rc >= 0) {
      badPackets = 0;
      const bool ok = Convert(frame, error);
      av_frame_unref(frame);
      return ok;
    }
    if (rc == AVERROR_EOF) {
      decoderEnded = true;
      return Convert(nullptr, error);
    }
    if (rc != AVERROR(EAGAIN)) {
      // A frame the decoder could not make; the next packet may be fine.
      if (++badPackets > maxBadPackets) {
        error = "The audio in this file cannot be decoded (" + AvError(rc) + ").";
        return false;
      }
      return true;
    }
    if (demuxEnded) {
      decoderEnded = true;
      return Convert(nullptr, error);
    }
    if (hasHeld) {
      hasHeld = false;
      av_packet_move_ref(packet, held);
      rc = 0;
    } else {
      rc = av_read_frame(fmt, packet);
    }
    if (rc < 0) {
      if (Cancelled()) {
        error = "The file could not be read.";
        return false;
      }
      if (rc == AVERROR_EXIT) {
        error = "Reading the file took too long.";
        return false;
      }
      if (rc == AVERROR_EOF && ReadOnPastDamage()) return true;
      // The end of the file, or a cut-off or damaged tail: play what came before it.
      demuxEnded = true;
      avcodec_send_packet(dec, nullptr);
      return true;
    }
    if (packet->stream_index == streamIndex) {
      NotePacket(packet);
      rc = avcodec_send_packet(dec, packet);
      if (rc < 0 && rc != AVERROR(EAGAIN) && ++badPackets > maxBadPackets) {
        av_packet_unref(packet);
        error = "The audio in this file cannot be decoded (" + AvError(rc) + ").";
        return false;
      }
    }
    av_packet_unref(packet);
    return true;
  }
};

MediaDecoder::MediaDecoder() : state_(std::make_unique<State>()) { state_->aborted = &aborted_; }
MediaDecoder::~MediaDecoder() {
  const ScopedFfmpegLog route(state_->log);
  state_.reset();
}

std::unique_ptr<MediaDecoder> MediaDecoder::Open(int fd, std::string& error) { return Open(fd, Limits{}, error); }

std::unique_ptr<MediaDecoder> MediaDecoder::Open(int fd, const Limits& limits, std::string& error) {
  std::unique_ptr<MediaDecoder> d(new MediaDecoder);
  State& s = *d->state_;
  s.log = limits.log;
  const ScopedFfmpegLog route(s.log);
  s.deadline = Clock::now() + limits.openTime;
  s.maxBadPackets = limits.maxUndecodablePackets;
  s.cancel = limits.cancel;
  s.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  struct stat st {};
  if (s.fd < 0 || ::fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "The file cannot be read.";
    return nullptr;
  }
  s.fileSize = st.st_size;
  if (s.fileSize == 0) {
    error = "The file is empty.";
    return nullptr;
  }

  auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kAvioBufferSize));
  s.avio = ioBuffer ? avio_alloc_context(ioBuffer, kAvioBufferSize, 0, &s, &State::ReadPacket, nullptr, &State::SeekFile)
                    : nullptr;
  s.fmt = avformat_alloc_context();
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.avio) av_free(ioBuffer);
  if (!s.avio || !s.fmt || !s.packet || !s.frame) {
    error = "Out of memory.";
    return nullptr;
  }
  s.fmt->pb = s.avio;
  s.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  s.fmt->interrupt_callback = AVIOInterruptCB{&State::Interrupt, &s};
  s.fmt->format_whitelist = av_strdup(kAllowedDemuxers);
  // The file comes through our own reader; no demuxer may open anything else by name.
  s.fmt->protocol_whitelist = av_strdup("none");
  s.fmt->probesize = limits.probeBytes;
  s.fmt->format_probesize = static_cast<int>(std::min<std::int64_t>(limits.probeBytes, 1 << 20));
  s.fmt->max_analyze_duration = 2 * AV_TIME_BASE;

  // A WAV file whose audio runs on past the data size in its header is read to its end.
  const std::optional<WaveData> wave = FindWaveData(s.fd, s.fileSize);
  AVDictionary* options = nullptr;
  if (wave && wave->runsPastDeclared) av_dict_set(&options, "ignore_length", "1", 0);
  int rc = avformat_open_input(&s.fmt, "", nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) {
    // avformat_open_input frees the context on failure (not our I/O context).
    error = "This is not a RealMedia, WAV or MPEG audio file.";
    return nullptr;
  }
  rc = avformat_find_stream_info(s.fmt, nullptr);
  if (rc < 0) {
    error = "The file's streams cannot be read (" + AvError(rc) + ").";
    return nullptr;
  }
  s.streamIndex = av_find_best_stream(s.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (s.streamIndex < 0) {
    error = "The file holds no audio.";
    return nullptr;
  }
  AVStream* stream = s.fmt->streams[s.streamIndex];
  for (unsigned i = 0; i < s.fmt->nb_streams; ++i)
    if (static_cast<int>(i) != s.streamIndex) s.fmt->streams[i]->discard = AVDISCARD_ALL;
  s.timeBase = stream->time_base;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    error = std::string("The audio codec \"") + avcodec_get_name(stream->codecpar->codec_id) + "\" is not supported.";
    return nullptr;
  }
  s.dec = avcodec_alloc_context3(codec);
  if (!s.dec || avcodec_parameters_to_context(s.dec, stream->codecpar) < 0) {
    error = "Out of memory.";
    return nullptr;
  }
  s.dec->pkt_timebase = stream->time_base;
  s.dec->thread_count = 1;
  rc = avcodec_open2(s.dec, codec, nullptr);
  if (rc < 0) {
    error = std::string("The audio codec \"") + codec->name + "\" cannot be opened (" + AvError(rc) + ").";
    return nullptr;
  }

  // Decode up to the first audio: it fixes the format the host will see.
  int firstFrameSamples = 0;
  while (s.outRate == 0) {
    rc = avcodec_receive_frame(s.dec, s.frame);
    if (rc >= 0) {
      if (s.frame->nb_samples > 0 && s.frame->sample_rate > 0) {
        firstFrameSamples = s.frame->nb_samples;
        s.outRate = s.frame->sample_rate;
        s.outChannels = s.frame->ch_layout.nb_channels == 1 ? 1 : 2;
        if (!s.Convert(s.frame, error)) return nullptr;
      }
      av_frame_unref(s.frame);
      continue;
    }
    if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && s.demuxEnded)) {
      error = "The file holds no audio that can be decoded.";
      return nullptr;
    }
    if (rc != AVERROR(EAGAIN)) {
      if (++s.badPackets > s.maxBadPackets) {
        error = "The audio in this file cannot be decoded.";
        return nullptr;
      }
      continue;
    }
    if (Clock::now() > s.deadline || s.Cancelled()) {
      error = "The file's audio could not be found in time.";
      return nullptr;
    }
    rc = av_read_frame(s.fmt, s.packet);
    if (rc < 0) {
      if (rc == AVERROR_EXIT) {
        error = "The file's audio could not be found in time.";
        return nullptr;
      }
      s.demuxEnded = true;
      avcodec_send_packet(s.dec, nullptr);
      continue;
    }
    if (s.packet->stream_index == s.streamIndex) s.NotePacket(s.packet);
    if (s.packet->stream_index == s.streamIndex && avcodec_send_packet(s.dec, s.packet) < 0 &&
        ++s.badPackets > s.maxBadPackets) {
      av_packet_unref(s.packet);
      error = "The audio in this file cannot be decoded.";
      return nullptr;
    }
    av_packet_unref(s.packet);
  }
  s.badPackets = 0;

  StreamFacts& f = d->facts_;
  f.formatName = s.fmt->iformat->name;
  f.codecName = codec->name;
  f.sampleRate = static_cast<std::uint32_t>(s.outRate);
  f.channels = static_cast<std::uint16_t>(s.outChannels);
  std::int64_t durationMs = 0;
  if (s.fmt->duration != AV_NOPTS_VALUE && s.fmt->duration > 0)
    durationMs = av_rescale(s.fmt->duration, 1000, AV_TIME_BASE);
  else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    durationMs = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
  std::int64_t bitRate = stream->codecpar->bit_rate > 0 ? stream->codecpar->bit_rate : s.fmt->bit_rate;
  if (f.formatName == "rm") {
    f.mimeType = kMimeRealAudio;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::int64_t>(s.fileSize, kRealMediaHeaderScanBytes)));
    const ssize_t n = ::pread(s.fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    auto described = FindRealMediaAudioStream(head);
    s.packetStream = static_cast<std::uint16_t>(stream->id);
    if (described) {
      s.dataStart = static_cast<std::int64_t>(described->dataOffset);
      f.prerollMs = described->prerollMs;
      if (described->avgBitRate) bitRate = described->avgBitRate;
      if (durationMs <= 0) durationMs = described->durationMs;
      f.opaqueData = std::move(described->typeSpecific);
    }
    if (f.opaqueData.empty())
      f.opaqueData = SynthesiseRaHeader(stream->codecpar->codec_tag, f.channels, static_cast<std::uint16_t>(f.sampleRate));
    f.hasOpaqueData = true;
    // A header that counts nothing or less than the file holds (a recording cut off before its
    // header was brought up to date): the length reaches the last whole packet.
    // Only the packets are searched: in a short file the last bytes reach back into the header,
    // whose name/value property records read like a run of packets.
    const std::int64_t tailFrom = std::max<std::int64_t>(s.dataStart, s.fileSize - std::int64_t(kRealMediaTailScanBytes));
    const std::int64_t tailSize = std::max<std::int64_t>(0, s.fileSize - tailFrom);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
    const ssize_t got = ::pread(s.fd, tail.data(), tail.size(), static_cast<off_t>(tailFrom));
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (auto last = LastPacketTimestamp(tail, static_cast<std::uint16_t>(stream->id))) {
      const std::int64_t packetsEndMs = *last + std::int64_t(firstFrameSamples) * 1000 / s.outRate;
      durationMs = std::max<std::int64_t>(durationMs, packetsEndMs);
      // A finished file cut off inside its data (a copy that stopped short): its header counts
      // audio the file no longer holds; the length reaches the last whole packet.
      if (described && described->dataChunkSize > 18 &&
          described->dataOffset - 18 + described->dataChunkSize > static_cast<std::uint64_t>(s.fileSize))
        durationMs = packetsEndMs;
    }
  } else if (f.formatName == "wav") {
    f.mimeType = WavMimeType(stream->codecpar->codec_id);
    if (wave && wave->runsPastDeclared && wave->avgBytesPerSec > 0)
      durationMs = std::max<std::int64_t>(
          durationMs, static_cast<std::int64_t>((s.fileSize - wave->offset) * 1000 / wave->avgBytesPerSec));
    // A compressed file cut off inside its audio (a copy that stopped short): the length comes from
    // its fact chunk's sample count, which counts all of the header's data; the file holds only part
    // of that. (A PCM file's length is measured on what it holds already.)
    if (wave && wave->factSamples != 0 && wave->sampleRate != 0 && wave->declaredSize != 0 &&
        wave->declaredSize != 0xFFFFFFFFu && wave->offset <= static_cast<std::uint64_t>(s.fileSize) &&
        wave->offset + wave->declaredSize > static_cast<std::uint64_t>(s.fileSize)) {
      const double held = static_cast<double>(s.fileSize - wave->offset) / static_cast<double>(wave->declaredSize);
      const double countedMs = static_cast<double>(wave->factSamples) * 1000.0 / wave->sampleRate;
      durationMs = std::min<std::int64_t>(durationMs, static_cast<std::int64_t>(countedMs * held));
    }
  } else {
    f.mimeType = kMimeMpegElementary;
  }
  f.durationMs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(durationMs, 0, 0xFFFFFFFF));
  f.avgBitRate = static_cast<std::uint32_t>(std::clamp<std::int64_t>(bitRate, 0, 0xFFFFFFFF));
  return d;
}

long MediaDecoder::Read(std::vector<std::int16_t>& out, std::size_t maxFrames, std::string& error) {
  out.resize(maxFrames * std::max(1, state_->outChannels));
  const long frames = Read(static_cast<void*>(out.data()), maxFrames, error);
  out.resize(frames > 0 ? static_cast<std::size_t>(frames) * state_->outChannels : 0);
  return frames;
}

long MediaDecoder::Read(void* out, std::size_t maxFrames, std::string& error) {
  State& s = *state_;
  const ScopedFfmpegLog route(s.log);
  s.deadline = Clock::now() + kCallTime;
  while (s.PendingFrames() < maxFrames && !s.decoderEnded) {
    if (s.Cancelled()) {
      error = "The file could not be read.";
      return -1;
    }
    if (!s.Step(error)) return -1;
  }
  const std::size_t frames = std::min(maxFrames, s.PendingFrames());
  const std::size_t samples = frames * s.outChannels;
  if (samples > 0) std::memcpy(out, s.pending.data() + s.pendingPos, samples * sizeof(std::int16_t));
  s.pendingPos += samples;
  if (s.pendingPos == s.pending.size()) {
    s.pending.clear();
    s.pendingPos = 0;
  } else if (s.pendingPos > (1u << 16)) {
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.pendingPos));
    s.pendingPos = 0;
  }
  return static_cast<long>(frames);
}

bool MediaDecoder::Seek(std::uint32_t ms, std::string& error) {
  State& s = *state_;
  const ScopedFfmpegLog route(s.log);
  s.deadline = Clock::now() + kCallTime;
  if (facts_.durationMs && ms > facts_.durationMs) ms = facts_.durationMs;
  AVStream* stream = s.fmt->streams[s.streamIndex];
  std::int64_t target = av_rescale_q(ms, AVRational{1, 1000}, stream->time_base);
  if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
  // RealMedia files are positioned by bytes: their demuxer's own search does not find its way
  // through files without an index.
  int rc = -1;
  if (facts_.formatName == "rm") {
    const std::int64_t durationTs = av_rescale_q(facts_.durationMs, AVRational{1, 1000}, stream->time_base);
    rc = s.SeekByBytes(target, durationTs) ? 0 : AVERROR(EIO);
  } else {
    rc = av_seek_frame(s.fmt, s.streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) rc = avformat_seek_file(s.fmt, s.streamIndex, INT64_MIN, target, target, 0);
  }
  if (rc < 0) {
    error = "The file cannot be positioned (" + AvError(rc) + ").";
    return false;
  }
  avcodec_flush_buffers(s.dec);
  if (s.swr) swr_init(s.swr);
  s.pending.clear();
  s.pendingPos = 0;
  s.demuxEnded = false;
  s.decoderEnded = false;
  s.badPackets = 0;
  s.trimUntil = target;
  s.lastPacketPos = -1;  // the packets read from here on tell where a damaged stretch begins
  return true;
}

}  // namespace rma::engine
