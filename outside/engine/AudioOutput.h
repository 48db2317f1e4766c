// Where a player's decoded audio goes: the playback device through PortAudio, or a null output that
// takes the audio at the pace of the wall clock (tests, machines without a sound card) or as fast as
// it comes (benchmarks).
//
// Thread contract: one thread drives an output (the player's presentation thread); the device
// output's writer thread, which the output starts and joins, touches only the stream while it runs,
// the lock-free ring and the atomic counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "RealPlayerEngine.h"

namespace rma::engine {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Prepares for interleaved 16-bit audio of this rate and channel count, silent and paused.
  // False with error set when the output cannot take it.
  virtual bool Open(std::uint32_t rate, std::uint16_t channels, std::string& error) = 0;
  virtual void Close() = 0;
  // Takes all frames or none: false when there is no room now (try again later).
  virtual bool Write(const std::int16_t* samples, std::size_t frames) = 0;
  // Frames of the input rate that have become audible since Open or the last Flush.
  virtual std::uint64_t FramesPlayed() = 0;
  // Frames written since Open or the last Flush.
  virtual std::uint64_t FramesWritten() const = 0;
  // Whether everything written has been heard.
  virtual bool Drained() = 0;
  // Starts or holds the audio; held audio stays queued.
  virtual void SetRunning(bool running) = 0;
  // Drops the queued audio and starts the counters again from 0.
  virtual void Flush() = 0;
  // True when audio leaves at a real pace, so the player waits between its steps.
  virtual bool Paced() const = 0;
  // A failure the device reported since the last call (empty when none).
  virtual std::string TakeFailure() { return {}; }
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The lock around PortAudio's process-wide calls (initialise, terminate, device queries, opening and
// closing streams): the host's, handed over at the engine's creation, so that the host's own use of
// the library and the engine's take one lock. Without functions, the engine's own lock.
struct AudioLibraryLock {
  RMALockFunction lock = nullptr;
  RMALockFunction unlock = nullptr;
  void* context = nullptr;
};

// The wall-clocked null output, with a device buffer of bufferMs.
std::unique_ptr<AudioOutput> MakeClockedNullOutput(SteadyNow now = {}, std::uint32_t bufferMs = 200);
// The null output that takes everything at once.
std::unique_ptr<AudioOutput> MakeUnclockedNullOutput();
// The playback device (deviceName empty: the default output device). Null with error set when
// PortAudio has no output device.
std::unique_ptr<AudioOutput> MakeDeviceOutput(const std::string& deviceName, std::string& error,
                                              AudioLibraryLock libraryLock = {});

}  // namespace rma::engine
