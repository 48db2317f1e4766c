#pragma once
// No std::thread can be created while a TRefusedThreads lives, as when the process or the machine has
// run out of threads (or of memory for a thread's stack): the test program's own pthread_create fails
// then with EAGAIN, as the C library's would, for the calls that come from std::thread. Qt's own
// threads (its painting pool among them) are still made, since a test's paint would otherwise wait
// for a pool thread for good. Include this header in one source file of a test program only (it
// defines pthread_create for the whole program).
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace sorvane::testing {

inline std::atomic<bool>& threadsRefused()
{
    static std::atomic<bool> refused{false};
    return refused;
}

class TRefusedThreads {
public:
    TRefusedThreads() { threadsRefused() = true; }
    ~TRefusedThreads() { threadsRefused() = false; }
    TRefusedThreads(const TRefusedThreads&) = delete;
    TRefusedThreads& operator=(const TRefusedThreads&) = delete;
};

} // namespace sorvane::testing

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (sorvane::testing::threadsRefused().load()) {
        Dl_info caller{};
        if (::dladdr(__builtin_return_address(0), &caller) != 0 && caller.dli_fname != nullptr &&
            std::strstr(caller.dli_fname, "libstdc++") != nullptr)
            return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}
