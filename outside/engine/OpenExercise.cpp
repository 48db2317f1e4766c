/*
 * Copies the given bytes into an anonymous memory file, since MediaDecoder opens a descriptor and
 * not a buffer, then drives one decoder through open, read, a seek to the middle and a seek back
 * to the start.
 */
#include "OpenExercise.h"

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "MediaDecoder.h"
#include "RealMediaHeader.h"

namespace rma::engine {

ExerciseResult ExerciseOpen(std::span<const std::uint8_t> bytes) {
  ExerciseResult result;
  (void)FindRealMediaAudioStream(bytes);
  const int fd = memfd_create("pnen-open", MFD_CLOEXEC);
  if (fd < 0) {
    result.error = "memfd_create failed";
    return result;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  MediaDecoder::Limits limits;
  limits.openTime = std::chrono::milliseconds(3000);
  auto decoder = MediaDecoder::Open(fd, limits, result.error);
  ::close(fd);
  if (!decoder) return result;
  result.opened = true;
  std::vector<std::int16_t> block;
  // Just over a tenth of a second of audio: 44100 Hz gives 4411 frames. The added one keeps the
  // request above zero even for a rate below 10.
  const std::size_t frames = decoder->Facts().sampleRate / 10 + 1;
  auto read = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) {
      const long n = decoder->Read(block, frames, result.error);
      if (n <= 0) return;
      result.frames += n;
    }
  };
  read(30);
  if (decoder->Seek(decoder->Facts().durationMs / 2, result.error)) read(10);
  if (decoder->Seek(0, result.error)) read(2);
  return result;
}

}  // namespace rma::engine
