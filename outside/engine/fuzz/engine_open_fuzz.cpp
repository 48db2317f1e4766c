// libFuzzer target: the engine's open, decode and seek on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "OpenExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rma::engine::ExerciseOpen(std::span<const std::uint8_t>(data, size));
  return 0;
}
