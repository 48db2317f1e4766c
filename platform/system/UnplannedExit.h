#pragma once
#include <functional>

#include <pthread.h>

namespace sorvane::platform {

// A call for the program's end by exit() from a library while the program still runs: Qt's X11
// platform calls exit(1) on the window's thread when its connection to the display breaks (the X
// server died or restarted, or the session ended without a signal). The call runs from an atexit
// hook, on the thread that called exit, before that call's caller returns, so the main function's
// objects and the other threads are still there; it must not run the event loop (Qt would call
// exit again) or call exit. It is not made for an exit on another thread than the owner's, nor
// after the object has gone (the program's own end).
//
// An atexit hook reaches only process-wide state, so at most one object exists at a time (a second
// throws). Constructed, used and destroyed on one thread.
class UnplannedExit {
public:
    using Handler = std::function<void()>;

    // Throws std::runtime_error when another object exists or the hook cannot be registered.
    explicit UnplannedExit(Handler handler);
    ~UnplannedExit();
    UnplannedExit(const UnplannedExit&) = delete;
    UnplannedExit& operator=(const UnplannedExit&) = delete;

private:
    static void onExit();

    Handler handler_;
    pthread_t owner_;
};

} // namespace sorvane::platform
