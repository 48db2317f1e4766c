#pragma once
#include <dlfcn.h>

#include <chrono>
#include <string>

namespace sorvane::testing {

// The slow-disk kit (platform/tests/slowsync) as a test drives it. The kit works only in a program
// that ctest starts with it preloaded (sorvane_preload_slowsync in cmake/SorvaneTesting.cmake);
// elsewhere Find gives null and the test skips with WhyMissing.
class TSlowSync {
public:
    static TSlowSync* Find()
    {
        static TSlowSync kit;
        return kit.configure_ ? &kit : nullptr;
    }
    static const char* WhyMissing()
    {
        return "the slow-disk library is not preloaded (ctest runs this program with it in LD_PRELOAD)";
    }

    // Slows every sync (and write) of the files under folder; "" turns the kit off.
    void Slow(const std::string& folder, std::chrono::milliseconds syncDelay,
              std::chrono::milliseconds writeDelay = std::chrono::milliseconds(0))
    {
        configure_(folder.c_str(), static_cast<int>(syncDelay.count()), static_cast<int>(writeDelay.count()));
    }
    // While held, the syncs of those files wait until Hold(false).
    void Hold(bool held) { hold_(held ? 1 : 0); }
    // Syncs standing in the hold now, and syncs of those files since Slow.
    int Blocked() const { return blocked_(); }
    long Syncs() const { return syncs_(); }
    void Off()
    {
        Hold(false);
        Slow("", std::chrono::milliseconds(0));
    }

private:
    TSlowSync()
        : configure_(reinterpret_cast<void (*)(const char*, int, int)>(::dlsym(RTLD_DEFAULT, "sorvane_slowsync_configure"))),
          hold_(reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "sorvane_slowsync_hold"))),
          blocked_(reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "sorvane_slowsync_blocked"))),
          syncs_(reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "sorvane_slowsync_syncs")))
    {
        if (!hold_ || !blocked_ || !syncs_)
            configure_ = nullptr;
    }
    void (*configure_)(const char*, int, int);
    void (*hold_)(int);
    int (*blocked_)();
    long (*syncs_)();
};

} // namespace sorvane::testing
