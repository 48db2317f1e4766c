#pragma once
#include <sys/resource.h>

namespace sorvane::platform::testing {

// The process's descriptor limit, lowered to the lowest free descriptor so that every open fails
// with EMFILE, as at a station that has run out of them, and put back on restore() and at the end.
class DescriptorLimit {
public:
    DescriptorLimit();
    ~DescriptorLimit() { restore(); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    // False when the limit could not be lowered.
    bool exhaust();
    void restore();

private:
    rlimit old_{};
    bool lowered_ = false;
};

} // namespace sorvane::platform::testing
