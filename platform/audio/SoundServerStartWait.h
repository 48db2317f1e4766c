#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace sorvane::platform {

// Waits at start-up, before the recording devices are listed, for the sound server a recording
// device leads to. Sorvane started at login by its autostart entry may come up before the desktop's
// sound server, and PortAudio, which reads its device list once for the program's life, leaves out
// every PCM that cannot be opened then: the devices of a server that is not up yet would be missing
// until Sorvane is started again (the Log task would record another device, the HiFi task's number
// would name another one). When the PCM leads to the sound server (soundServerSourceOfAlsaPcm) and
// does not open, it is tried again every kInterval, at most kAttempts times in all; the log says
// once that Sorvane waits, and how it ended. A PCM that opens, or that does not lead to a sound
// server, is not waited for.
class SoundServerStartWait {
public:
    static constexpr std::chrono::milliseconds kInterval{1000};
    static constexpr int kAttempts = 31; // the first try and 30 s of waiting

    struct Hooks {
        std::function<bool(const std::string& pcm)> leadsToServer;
        std::function<bool(const std::string& pcm)> opens; // the PCM opens for capture now
        std::function<void(std::chrono::milliseconds)> sleep;
        std::function<void(const std::string& line)> log;
        // Whether Sorvane was asked to end meanwhile (a signal, the UPS companion), read after each
        // sleep: the wait then ends at once. Empty: never. The sleep should let such a request in.
        std::function<bool()> endAsked;
    };

    // ALSA's own: the configuration read for leadsToServer, a non-blocking capture open for opens.
    static Hooks forThisMachine(std::function<void(const std::string& line)> log);

    explicit SoundServerStartWait(Hooks hooks);

    // True when the PCM opens (at once or after waiting) or need not be waited for; false when it
    // still did not open after the last attempt, or the wait ended because Sorvane is to end.
    bool waitFor(const std::string& pcm) const;

private:
    Hooks hooks_;
};

} // namespace sorvane::platform
