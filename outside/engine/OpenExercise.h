// Opens the bytes of a would-be file the way the engine opens a file, then decodes, seeks and
// decodes again a little: the body of the fuzz target and of the corpus test.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rma::engine {

struct ExerciseResult {
  bool opened = false;
  long frames = 0;  // decoded in all
  std::string error;
};

ExerciseResult ExerciseOpen(std::span<const std::uint8_t> bytes);

}  // namespace rma::engine
