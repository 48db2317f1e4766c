/*
 * Only the soft limit is lowered, which lets restore() raise it again without privileges.
 */
#include "platform/tests/support/DescriptorLimit.h"

#include <unistd.h>

namespace sorvane::platform::testing {

DescriptorLimit::DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &old_); }

bool DescriptorLimit::exhaust()
{
    const int lowestFree = ::dup(0);
    if (lowestFree < 0)
        return false;
    ::close(lowestFree);
    rlimit none = old_;
    // With 0 to 6 in use dup gives 7, and a limit of 7 admits no new descriptor.
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    return lowered_;
}

void DescriptorLimit::restore()
{
    if (lowered_)
        ::setrlimit(RLIMIT_NOFILE, &old_);
    lowered_ = false;
}

} // namespace sorvane::platform::testing
