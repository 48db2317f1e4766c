/*
 * Gathers interleaved 16-bit PCM into one planar float frame and passes each full frame to
 * libavcodec, giving the resulting packets to the caller's receiver before the call returns. The
 * frame is refilled across calls, so input may arrive in blocks of any size. A stream runs open,
 * encode as often as needed, then flush; after flush the codec is at its end and takes more input
 * only after a new open. Failures come back as negative codes with a text kept in error_.
 */
#include "outside/encoder/Ac3Encoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace encsession {

Ac3Encoder::~Ac3Encoder() { close(); }

void Ac3Encoder::close() {
  // The libavcodec free functions also null these pointers, so a repeated close does nothing.
  // Samples not yet flushed are lost, while error_ and samplesIn_ stay readable.
  if (packet_) av_packet_free(&packet_);
  if (frame_) av_frame_free(&frame_);
  if (ctx_) avcodec_free_context(&ctx_);
  fill_ = 0;
}

int Ac3Encoder::fail(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  error_ = std::string(what) + ": " + text;
  // Callers test for r < 0, so a code that is not negative is turned into EINVAL.
  return code < 0 ? code : AVERROR(EINVAL);
}

int Ac3Encoder::open(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bitRate) {
  close();
  error_.clear();
  framesSent_ = 0;
  framesOut_ = 0;
  samplesIn_ = 0;
  if (channels != 1 && channels != 2) return fail("AC-3 channels", AVERROR(EINVAL));
  const AVCodec* codec = avcodec_find_encoder_by_name("ac3");
  if (!codec) return fail("no AC-3 encoder", AVERROR_ENCODER_NOT_FOUND);
  ctx_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!ctx_ || !frame_ || !packet_) return fail("AC-3 encoder", AVERROR(ENOMEM));
  ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx_->sample_rate = static_cast<int>(sampleRate);
  ctx_->bit_rate = bitRate;
  av_channel_layout_default(&ctx_->ch_layout, static_cast<int>(channels));
  int r = avcodec_open2(ctx_, codec, nullptr);
  if (r < 0) return fail("AC-3 encoder refused the flavour", r);
  channels_ = channels;
  // The codec sets frame_size while opening, so it is read only now; av_frame_get_buffer below
  // needs the format, sample count and layout already in place.
  frameSize_ = ctx_->frame_size;
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->sample_rate = ctx_->sample_rate;
  frame_->nb_samples = frameSize_;
  r = av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
  if (r < 0) return fail("AC-3 frame", r);
  r = av_frame_get_buffer(frame_, 0);
  if (r < 0) return fail("AC-3 frame", r);
  return 0;
}

int Ac3Encoder::encode(const std::int16_t* pcm, std::size_t frames, std::uint32_t inChannels, Ac3FrameReceiver& out) {
  if (!ctx_) return fail("AC-3 encoder", AVERROR(EINVAL));
  if (inChannels != 1 && inChannels != 2) return fail("PCM channels", AVERROR(EINVAL));
  constexpr float kScale = 1.0f / 32768.0f;
  samplesIn_ += frames;
  while (frames > 0) {
    if (fill_ == 0) {
      // The encoder may still hold a reference to the buffer sent last. This can replace the
      // buffer, so the plane pointers are taken afterwards.
      int r = av_frame_make_writable(frame_);
      if (r < 0) return fail("AC-3 frame", r);
    }
    // With 1536-sample frames, 1000 already filled and 2000 arriving, the first pass takes 536 and
    // sends the frame, and the second leaves 1464 waiting.
    const std::size_t n = std::min<std::size_t>(frames, static_cast<std::size_t>(frameSize_ - fill_));
    float* left = reinterpret_cast<float*>(frame_->data[0]) + fill_;
    float* right = channels_ == 2 ? reinterpret_cast<float*>(frame_->data[1]) + fill_ : nullptr;
    if (inChannels == 2 && channels_ == 2) {
      for (std::size_t i = 0; i < n; ++i) {
        left[i] = pcm[2 * i] * kScale;
        right[i] = pcm[2 * i + 1] * kScale;
      }
    } else if (inChannels == 2) {
      // Summing as floats keeps loud sides from overflowing: 30000 and 20000 give 25000 / 32768,
      // about 0.763.
      for (std::size_t i = 0; i < n; ++i)
        left[i] = (static_cast<float>(pcm[2 * i]) + static_cast<float>(pcm[2 * i + 1])) * (0.5f * kScale);
    } else {
      for (std::size_t i = 0; i < n; ++i) left[i] = pcm[i] * kScale;
      if (right) std::copy(left, left + n, right);
    }
    pcm += n * inChannels;
    frames -= n;
    fill_ += static_cast<int>(n);
    if (fill_ == frameSize_) {
      int r = sendFrame(out, false);
      if (r < 0) return r;
    }
  }
  return 0;
}

int Ac3Encoder::sendFrame(Ac3FrameReceiver& out, bool last) {
  if (last && fill_ < frameSize_) {
    for (std::uint32_t c = 0; c < channels_; ++c) {
      float* p = reinterpret_cast<float*>(frame_->data[c]);
      std::fill(p + fill_, p + frameSize_, 0.0f);
    }
  }
  // The timestamp counts samples: the third 1536-sample frame gets 3072.
  frame_->pts = static_cast<std::int64_t>(framesSent_++) * frameSize_;
  fill_ = 0;
  int r = avcodec_send_frame(ctx_, frame_);
  if (r < 0) return fail("AC-3 encode", r);
  return drain(out);
}

int Ac3Encoder::drain(Ac3FrameReceiver& out) {
  for (;;) {
    int r = avcodec_receive_packet(ctx_, packet_);
    // EAGAIN means the encoder wants more input, so a frame that yields no packet yet is no error.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return fail("AC-3 encode", r);
    out.onAc3Frame(packet_->data, static_cast<std::size_t>(packet_->size), framesOut_++);
    // The packet's bytes are released here, so a receiver must copy what it keeps.
    av_packet_unref(packet_);
  }
}

int Ac3Encoder::flush(Ac3FrameReceiver& out) {
  if (!ctx_) return 0;
  if (fill_ > 0) {
    int r = sendFrame(out, true);
    if (r < 0) return r;
  }
  // Each frame's output lags its input by the codec's priming (256 samples): silent frames carry
  // the last samples out.
  const std::uint64_t priming = ctx_->initial_padding > 0 ? static_cast<std::uint64_t>(ctx_->initial_padding) : 0;
  // With 1536-sample frames and 256 of priming, 3000 samples fill two frames (3072), short of
  // 3256, so one silent frame follows; 2800 samples need none.
  while (framesSent_ * static_cast<std::uint64_t>(frameSize_) < samplesIn_ + priming) {
    int r = av_frame_make_writable(frame_);
    if (r < 0) return fail("AC-3 frame", r);
    r = sendFrame(out, true);
    if (r < 0) return r;
  }
  // A null frame starts draining; EOF means it had already begun, as on a second flush.
  int r = avcodec_send_frame(ctx_, nullptr);
  if (r < 0 && r != AVERROR_EOF) return fail("AC-3 flush", r);
  return drain(out);
}

}  // namespace encsession
