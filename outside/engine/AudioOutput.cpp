#include "AudioOutput.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace rma::engine {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Null outputs

class ClockedNullOutput final : public AudioOutput {
 public:
  ClockedNullOutput(SteadyNow now, std::uint32_t bufferMs) : now_(std::move(now)), bufferMs_(bufferMs) {
    if (!now_) now_ = [] { return Clock::now(); };
  }
  bool Open(std::uint32_t rate, std::uint16_t, std::string&) override {
    rate_ = rate;
    capacity_ = std::max<std::uint64_t>(1, std::uint64_t(rate) * bufferMs_ / 1000);
    Flush();
    return true;
  }
  void Close() override { running_ = false; }
  bool Write(const std::int16_t*, std::size_t frames) override {
    Advance();
    if (written_ - consumed_ + frames > capacity_ && written_ != consumed_) return false;
    written_ += frames;
    return true;
  }
  std::uint64_t FramesPlayed() override {
    Advance();
    return consumed_;
  }
  std::uint64_t FramesWritten() const override { return written_; }
  bool Drained() override { return FramesPlayed() == written_; }
  void SetRunning(bool running) override {
    Advance();
    running_ = running;
    since_ = now_();
  }
  void Flush() override {
    written_ = consumed_ = 0;
    since_ = now_();
  }
  bool Paced() const override { return true; }

 private:
  // Moves the consumed count on by the time that passed while running; audio that was not there
  // (an underrun) is not made up for later.
  void Advance() {
    const auto t = now_();
    if (running_ && rate_) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - since_).count();
      const std::uint64_t due = static_cast<std::uint64_t>(std::max<std::int64_t>(0, us)) * rate_ / 1000000;
      consumed_ = std::min(written_, consumed_ + due);
      // Keep the remainder of a partly elapsed frame for the next call.
      const auto usedUs = static_cast<std::int64_t>(due * 1000000 / rate_);
      since_ += std::chrono::microseconds(usedUs);
      if (consumed_ == written_) since_ = t;
    } else {
      since_ = t;
    }
  }

  SteadyNow now_;
  std::uint32_t bufferMs_;
  std::uint32_t rate_ = 0;
  std::uint64_t capacity_ = 1;
  std::uint64_t written_ = 0;
  std::uint64_t consumed_ = 0;
  bool running_ = false;
  Clock::time_point since_{};
};

class UnclockedNullOutput final : public AudioOutput {
 public:
  bool Open(std::uint32_t, std::uint16_t, std::string&) override {
    written_ = 0;
    return true;
  }
  void Close() override {}
  bool Write(const std::int16_t*, std::size_t frames) override {
    written_ += frames;
    return true;
  }
  std::uint64_t FramesPlayed() override { return written_; }
  std::uint64_t FramesWritten() const override { return written_; }
  bool Drained() override { return true; }
  void SetRunning(bool) override {}
  void Flush() override { written_ = 0; }
  bool Paced() const override { return false; }

 private:
  std::uint64_t written_ = 0;
};

// ---------------------------------------------------------------------------------------------
// PortAudio

// The lock around PortAudio's process-wide calls, as a BasicLockable: the host's functions when it
// handed them, else the engine's own mutex (a host that never uses PortAudio itself).
class LibraryMutex {
 public:
  explicit LibraryMutex(AudioLibraryLock lock) : lock_(lock) {}
  void lock() {
    if (lock_.lock)
      lock_.lock(lock_.context);
    else
      OwnMutex().lock();
  }
  void unlock() {
    if (lock_.unlock)
      lock_.unlock(lock_.context);
    else
      OwnMutex().unlock();
  }

 private:
  static std::mutex& OwnMutex() {
    static std::mutex m;
    return m;
  }
  AudioLibraryLock lock_;
};

// One counted initialisation of PortAudio (PortAudio counts them), under the library lock.
class PortAudioUse {
 public:
  explicit PortAudioUse(AudioLibraryLock lock) : mutex_(lock) {
    std::lock_guard guard(mutex_);
    error_ = Pa_Initialize();
  }
  ~PortAudioUse() {
    if (error_ == paNoError) {
      std::lock_guard guard(mutex_);
      Pa_Terminate();
    }
  }
  PortAudioUse(const PortAudioUse&) = delete;
  PortAudioUse& operator=(const PortAudioUse&) = delete;
  bool ok() const { return error_ == paNoError; }
  std::string text() const { return Pa_GetErrorText(error_); }
  LibraryMutex& mutex() { return mutex_; }

 private:
  LibraryMutex mutex_;
  PaError error_;
};

// Single-producer single-consumer ring of samples: the presentation thread writes, the device
// writer reads. Counters only grow; the ring is reset only while the writer is stopped.
class SampleRing {
 public:
  void Reset(std::size_t capacity) {
    buffer_.assign(capacity, 0);
    head_.store(0);
    tail_.store(0);
  }
  std::size_t Free() const { return buffer_.size() - static_cast<std::size_t>(head_.load() - tail_.load()); }
  void Push(const std::int16_t* s, std::size_t n) {
    std::uint64_t h = head_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) buffer_[(h + i) % buffer_.size()] = s[i];
    head_.store(h + n, std::memory_order_release);
  }
  // Device writer: copies up to n samples, returns how many.
  std::size_t Pop(std::int16_t* out, std::size_t n) {
    const std::uint64_t t = tail_.load(std::memory_order_relaxed);
    const std::size_t avail = static_cast<std::size_t>(head_.load(std::memory_order_acquire) - t);
    const std::size_t take = std::min(avail, n);
    for (std::size_t i = 0; i < take; ++i) out[i] = buffer_[(t + i) % buffer_.size()];
    tail_.store(t + take, std::memory_order_release);
    return take;
  }
  bool Empty() const { return head_.load() == tail_.load(); }

 private:
  std::vector<std::int16_t> buffer_;
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
};

// The playback device, written through PortAudio's blocking interface from a writer thread of the
// output's own. (A callback stream starts a thread of PortAudio's, and when the device takes more
// than a second to start, as a sound server's device does on a loaded machine or while it wakes,
// Pa_StartStream cancels that thread and fails, and the stream's device, sound server connection
// and thread then stay open for good, one more with every such Play.)
class DeviceOutput final : public AudioOutput {
 public:
  DeviceOutput(std::unique_ptr<PortAudioUse> use, PaDeviceIndex device) : use_(std::move(use)), device_(device) {}
  ~DeviceOutput() override { Close(); }

  bool Open(std::uint32_t rate, std::uint16_t channels, std::string& error) override {
    Close();
    failure_.clear();  // of the stream before
    rate_ = rate;
    channels_ = channels;
    std::unique_lock lock(use_->mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_);
    if (!info) {
      error = "The audio playback device is gone.";
      return false;
    }
    PaStreamParameters out{};
    out.device = device_;
    out.channelCount = channels;
    out.sampleFormat = paInt16;
    out.suggestedLatency = info->defaultHighOutputLatency;
    deviceRate_ = rate;
    if (Pa_IsFormatSupported(nullptr, &out, rate) != paFormatIsSupported)
      deviceRate_ = static_cast<std::uint32_t>(info->defaultSampleRate);
    PaError rc = Pa_OpenStream(&stream_, nullptr, &out, deviceRate_, paFramesPerBufferUnspecified, paNoFlag,
                               nullptr, nullptr);
    lock.unlock();
    if (rc != paNoError) {
      stream_ = nullptr;
      error = std::string("The audio playback device cannot be opened (") + Pa_GetErrorText(rc) + ").";
      return false;
    }
    if (deviceRate_ != rate && !MakeResampler(error)) {
      Close();
      return false;
    }
    const PaStreamInfo* si = Pa_GetStreamInfo(stream_);
    latencyFrames_ = si ? static_cast<std::uint64_t>(si->outputLatency * deviceRate_) : 0;
    // The writer tops the device's buffer up by half of it at a time (at most 100 ms), so that the
    // buffer stays at least half full and the writer wakes no more often than it must.
    chunkFrames_ = latencyFrames_ > 0 ? latencyFrames_ / 2 : deviceRate_ / 50;
    const long buffer = Pa_GetStreamWriteAvailable(stream_);  // all of it, before the start
    if (buffer > 0) chunkFrames_ = std::min<std::size_t>(chunkFrames_, static_cast<std::size_t>(buffer) / 2);
    chunkFrames_ = std::clamp<std::size_t>(chunkFrames_, 32, std::max<std::size_t>(32, deviceRate_ / 10));
    chunk_.assign(chunkFrames_ * channels_, 0);
    ring_.Reset(static_cast<std::size_t>(deviceRate_) * channels_ / 2);  // 500 ms
    ResetCounters();
    const std::string why = StartDevice();
    if (!why.empty()) {
      error = "The audio playback device cannot be started (" + why + ").";
      Close();
      return false;
    }
    return true;
  }

  void Close() override {
    StopWriter();
    if (stream_) {
      Pa_AbortStream(stream_);
      std::lock_guard lock(use_->mutex());
      Pa_CloseStream(stream_);
      stream_ = nullptr;
    }
    swr_free(&swr_);
  }

  bool Write(const std::int16_t* samples, std::size_t frames) override {
    if (!stream_) return false;
    if (!swr_) {
      if (ring_.Free() < frames * channels_) return false;
      ring_.Push(samples, frames * channels_);
    } else {
      const int room = swr_get_out_samples(swr_, static_cast<int>(frames));
      if (room < 0 || ring_.Free() < static_cast<std::size_t>(room) * channels_) return false;
      converted_.resize(static_cast<std::size_t>(room) * channels_);
      std::uint8_t* out = reinterpret_cast<std::uint8_t*>(converted_.data());
      const std::uint8_t* in = reinterpret_cast<const std::uint8_t*>(samples);
      const int got = swr_convert(swr_, &out, room, &in, static_cast<int>(frames));
      if (got > 0) ring_.Push(converted_.data(), static_cast<std::size_t>(got) * channels_);
    }
    written_ += frames;
    drainedSince_.reset();
    return true;
  }

  std::uint64_t FramesPlayed() override {
    // Once all of it has been heard the count stays there, also when more is queued later.
    if (Drained()) {
      played_ = written_;
      return played_;
    }
    const std::uint64_t consumed = consumed_.load(std::memory_order_acquire);
    const std::uint64_t audible = consumed > latencyFrames_ ? consumed - latencyFrames_ : 0;
    const std::uint64_t input = audible * rate_ / std::max<std::uint32_t>(1, deviceRate_);
    played_ = std::max(played_, std::min(input, written_));
    return played_;
  }

  std::uint64_t FramesWritten() const override { return written_; }

  bool Drained() override {
    if (!ring_.Empty() || !running_.load()) {
      drainedSince_.reset();
      return written_ == 0 && ring_.Empty();
    }
    const auto t = Clock::now();
    if (!drainedSince_) drainedSince_ = t;
    const auto latency = std::chrono::microseconds(latencyFrames_ * 1000000 / std::max<std::uint32_t>(1, deviceRate_));
    return t - *drainedSince_ >= latency;
  }

  void SetRunning(bool running) override {
    running_.store(running);
    // The time the audio was held (a pause of any length) is no stall: the watch starts again here.
    lastConsumed_ = consumed_.load();
    lastProgress_ = Clock::now();
  }

  void Flush() override {
    if (!stream_) return;
    StopWriter();
    // A stream whose device failed stays stopped until it is closed: the next Open makes a new one.
    const bool ended = ended_.load();
    if (!ended) Pa_AbortStream(stream_);
    ring_.Reset(static_cast<std::size_t>(deviceRate_) * channels_ / 2);
    if (swr_) swr_init(swr_);
    ResetCounters();
    if (ended)
      failure_ = "The audio playback device stopped.";
    else if (!StartDevice().empty())
      failure_ = "The audio playback device cannot be restarted.";
  }

  bool Paced() const override { return true; }

  // A stream that stopped, or that has taken nothing for a while although audio waits for it, has
  // lost its device.
  std::string TakeFailure() override {
    if (stream_ && failure_.empty()) {
      const auto t = Clock::now();
      const std::uint64_t consumed = consumed_.load();
      if (!running_.load() || ring_.Empty() || consumed != lastConsumed_) {
        lastConsumed_ = consumed;
        lastProgress_ = t;
      } else if (t - lastProgress_ > kStallLimit) {
        failure_ = "The audio playback device takes no more audio.";
      }
      if (ended_.load()) failure_ = "The audio playback device stopped.";
    }
    return std::exchange(failure_, {});
  }

 private:
  // Starts the stream and its writer; the reason when either cannot start.
  std::string StartDevice() {
    ended_.store(false);
    const PaError rc = Pa_StartStream(stream_);
    if (rc != paNoError) return Pa_GetErrorText(rc);
    stopWriter_ = false;
    try {
      writer_ = std::thread([this] { WriteToDevice(); });
    } catch (const std::system_error& e) {
      Pa_AbortStream(stream_);
      return e.what();
    }
    return {};
  }

  void StopWriter() {
    if (!writer_.joinable()) return;
    {
      std::lock_guard lock(writerMutex_);
      stopWriter_ = true;
    }
    writerWake_.notify_all();
    writer_.join();
  }

  // The writer thread: hands the device the queued audio (silence while held or when none is
  // queued) whenever it has room for a chunk, so that a write never waits on the device and a
  // stop never waits on the writer for longer than a chunk.
  void WriteToDevice() {
    std::unique_lock lock(writerMutex_);
    while (!stopWriter_) {
      lock.unlock();
      const long room = Pa_GetStreamWriteAvailable(stream_);
      bool wrote = false;
      if (room < 0) {
        ended_.store(true);
        return;
      }
      if (static_cast<std::size_t>(room) >= chunkFrames_) {
        const std::size_t samples = chunkFrames_ * channels_;
        std::size_t got = 0;
        if (running_.load(std::memory_order_acquire)) got = ring_.Pop(chunk_.data(), samples);
        if (got < samples) std::memset(chunk_.data() + got, 0, (samples - got) * sizeof(std::int16_t));
        consumed_.fetch_add(got / channels_, std::memory_order_release);
        const PaError rc = Pa_WriteStream(stream_, chunk_.data(), static_cast<unsigned long>(chunkFrames_));
        if (rc != paNoError && rc != paOutputUnderflowed) {
          ended_.store(true);
          return;
        }
        wrote = true;
      }
      lock.lock();
      if (!wrote) {
        // Until the device has played enough to take a whole chunk.
        const auto missing = chunkFrames_ - static_cast<std::size_t>(room);
        const auto wait = std::chrono::microseconds(missing * 1000000 / std::max<std::uint32_t>(1, deviceRate_));
        writerWake_.wait_for(lock, std::max(wait, std::chrono::microseconds(1000)), [this] { return stopWriter_; });
      }
    }
  }

  bool MakeResampler(std::string& error) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels_);
    int rc = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, static_cast<int>(deviceRate_), &layout,
                                 AV_SAMPLE_FMT_S16, static_cast<int>(rate_), 0, nullptr);
    if (rc >= 0) rc = swr_init(swr_);
    av_channel_layout_uninit(&layout);
    if (rc < 0) {
      error = "The audio cannot be converted for the playback device.";
      return false;
    }
    return true;
  }

  void ResetCounters() {
    written_ = 0;
    played_ = 0;
    consumed_.store(0);
    drainedSince_.reset();
    lastConsumed_ = 0;
    lastProgress_ = Clock::now();
  }

  std::unique_ptr<PortAudioUse> use_;
  PaDeviceIndex device_;
  PaStream* stream_ = nullptr;
  SwrContext* swr_ = nullptr;
  std::vector<std::int16_t> converted_;
  std::uint32_t rate_ = 0;
  std::uint32_t deviceRate_ = 0;
  std::uint16_t channels_ = 2;
  std::uint64_t latencyFrames_ = 0;
  SampleRing ring_;
  std::uint64_t written_ = 0;  // input frames
  std::uint64_t played_ = 0;
  std::atomic<std::uint64_t> consumed_{0};  // device frames handed to the device by the writer
  std::atomic<bool> running_{false};
  std::atomic<bool> ended_{false};  // the device failed under the writer
  std::optional<Clock::time_point> drainedSince_;
  std::string failure_;
  static constexpr std::chrono::seconds kStallLimit{3};
  // The stall watch: the presentation thread only (SetRunning, Flush, TakeFailure).
  std::uint64_t lastConsumed_ = 0;
  Clock::time_point lastProgress_ = Clock::now();
  // The writer: the stream is touched by it alone while it runs.
  std::size_t chunkFrames_ = 0;
  std::vector<std::int16_t> chunk_;
  std::thread writer_;
  std::mutex writerMutex_;
  std::condition_variable writerWake_;
  bool stopWriter_ = false;
};

}  // namespace

std::unique_ptr<AudioOutput> MakeClockedNullOutput(SteadyNow now, std::uint32_t bufferMs) {
  return std::make_unique<ClockedNullOutput>(std::move(now), bufferMs);
}

std::unique_ptr<AudioOutput> MakeUnclockedNullOutput() { return std::make_unique<UnclockedNullOutput>(); }

std::unique_ptr<AudioOutput> MakeDeviceOutput(const std::string& deviceName, std::string& error,
                                              AudioLibraryLock libraryLock) {
  auto use = std::make_unique<PortAudioUse>(libraryLock);
  if (!use->ok()) {
    error = "The audio system cannot be used (" + use->text() + ").";
    return nullptr;
  }
  PaDeviceIndex device = paNoDevice;
  {
    std::lock_guard lock(use->mutex());
    if (!deviceName.empty()) {
      for (PaDeviceIndex i = 0, n = Pa_GetDeviceCount(); i < n; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && info->maxOutputChannels > 0 && deviceName == info->name) {
          device = i;
          break;
        }
      }
    }
    if (device == paNoDevice) device = Pa_GetDefaultOutputDevice();
  }
  if (device == paNoDevice) {
    error = "There is no audio playback device.";
    return nullptr;
  }
  return std::make_unique<DeviceOutput>(std::move(use), device);
}

}  // namespace rma::engine
