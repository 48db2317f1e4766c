#pragma once
#include <string>

namespace sorvane::testing {

// The source tree and the program folder for tests: from SORVANE_SOURCE_DIR / SORVANE_PROGRAM_DIR
// when set, else found from this file's place and from the test program's place (build/tests next
// to build/bin).
std::string SourceDir();
std::string ProgramDir();

} // namespace sorvane::testing
