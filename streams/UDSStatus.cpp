#include "streams/UDSStatus.h"

#include <cstdio>
#include <string>

namespace sorvane {

void LogStreamFailure(std::string_view where, std::string_view message)
{
    const std::string line = "sorvane.streams: " + std::string(where) + ": " + std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace sorvane
