#pragma once
#include <string>

namespace sorvane::platform::testing {

// The source tree ($SORVANE_SOURCE_DIR, else found from this file's own path) and the build tree
// ($SORVANE_BINARY_DIR, else the folder above the test program's).
std::string sourceDir();
std::string binaryDir();

} // namespace sorvane::platform::testing
