#pragma once
#include <mutex>
#include <string>

namespace sorvane::platform {

// Keeps PortAudio initialised while at least one session exists.
//
// PortAudio's own state is process-wide and its Pa_Initialize / Pa_Terminate pair counts users but is
// not thread-safe, nor is enumerating or opening devices while another thread initialises. Every
// session therefore calls Pa_Initialize on construction and Pa_Terminate on destruction under one
// process-wide mutex, which is the only global state of this class (a function-local static in the
// .cpp; nothing else can reach it except through apiLock()). PortAudio tears down its device list when
// the last session ends, so objects that keep PortAudio device indices hold a session of their own.
// The first session also keeps the libraries below PortAudio off standard error (quietAudioLibraries).
//
// Thread contract: sessions may be created and destroyed on any thread. Calls that touch PortAudio's
// global state (device queries, opening and closing streams) take apiLock() for their duration;
// stream start/stop and the audio callback do not.
class PortAudioSession {
public:
    PortAudioSession();
    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    // Whether PortAudio initialised; when not, errorCode()/errorText() say why and no device exists.
    bool ok() const { return error_ == 0; }
    int errorCode() const { return error_; }
    std::string errorText() const;

    // Serialises PortAudio calls that are not confined to one stream.
    static std::unique_lock<std::mutex> apiLock();
    // The same lock as a pair of C functions, for the player engine, a library loaded at run time
    // that calls PortAudio too (one library in one process, one lock); the argument is not used.
    static void lockForLibrary(void*);
    static void unlockForLibrary(void*);

private:
    static std::mutex& apiMutex();
    int error_ = 0;
};

// The PortAudio error text for a code, with the host API's own text when PortAudio reports a host
// error; without a trailing full stop.
std::string portAudioErrorText(int paError);

} // namespace sorvane::platform
