#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane::testing {

// Runs every operation of the header reader on the given bytes written to scratchPath: the header
// check, the content strings, property search and overwrite, the scramble with several names, the
// whole-file digest, writing the stamp and the stamp check. Shared by the fuzz target and the corpus test; must never crash or leak.
void ExerciseRealAudioHeader(const std::uint8_t* data, std::size_t size, const std::string& scratchPath);

} // namespace sorvane::testing
