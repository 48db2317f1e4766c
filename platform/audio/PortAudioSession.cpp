/*
 * Pairs each successful Pa_Initialize with one Pa_Terminate and turns PortAudio codes into text.
 * Both calls run under one process-wide mutex, which callers share through apiLock or the two
 * library functions.
 */
#include "platform/audio/PortAudioSession.h"

#include <portaudio.h>

#include "platform/audio/QuietAudioLibraries.h"

namespace sorvane::platform {

std::mutex& PortAudioSession::apiMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_lock<std::mutex> PortAudioSession::apiLock() {
    return std::unique_lock<std::mutex>(apiMutex());
}

// The mutex is not recursive: a thread that holds it must not lock it again or make or destroy a
// session.
void PortAudioSession::lockForLibrary(void*) {
    apiMutex().lock();
}

void PortAudioSession::unlockForLibrary(void*) {
    apiMutex().unlock();
}

PortAudioSession::PortAudioSession() {
    auto lock = apiLock();
    quietAudioLibraries();
    error_ = Pa_Initialize();
}

PortAudioSession::~PortAudioSession() {
    // A failed Pa_Initialize did not count us, so only a successful one is matched.
    if (error_ != paNoError) {
        return;
    }
    auto lock = apiLock();
    Pa_Terminate();
}

std::string PortAudioSession::errorText() const {
    return ok() ? std::string() : portAudioErrorText(error_);
}

// Host text comes first, and PortAudio's own text fills in when that is missing or empty. Trailing
// stops, spaces and newlines are stripped: "Device unavailable. " becomes "Device unavailable".
std::string portAudioErrorText(int paError) {
    std::string text;
    if (paError == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0') {
            text = host->errorText;
        }
    }
    if (text.empty()) {
        const char* pa = Pa_GetErrorText(static_cast<PaError>(paError));
        text = pa != nullptr ? pa : "";
    }
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

} // namespace sorvane::platform
