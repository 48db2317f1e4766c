#include "streams/UDSStatus.h"

#include <cstdio>
#include <string>

namespace sorvane {

void TDSStatus::MergeOrLog(const TDSStatus& other, std::string_view where)
{
    if (other.ok())
        return;
    if (ok())
        *this = other;
    else
        LogStreamFailure(where, other.message());
}

void LogStreamFailure(std::string_view where, std::string_view message)
{
    const std::string line = "sorvane.streams: " + std::string(where) + ": " + std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace sorvane
