#pragma once
#include <functional>
#include <optional>
#include <string>

namespace sorvane {

// The registry key that names the installed codec folder (its default value).
inline constexpr const char* kCodecsRegistryKey = "HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs";

// Reads the default value of a key of the registry layer. nullopt when the key cannot be opened.
// Main thread only.
using RegistryDefaultValueReader = std::function<std::optional<std::string>(const std::string& keyPath)>;

// The short alerts of the Log recorder's units. Both return at once; the tone plays on its own
// thread. Any thread may call them. Empty functions mean silence (tests).
struct THelixAlerts {
    std::function<void()> asyncBeep;                           // the default system sound + 400 Hz 50 ms
    std::function<void(int hz, int ms)> asyncBeepTone;         // a tone of the given frequency and length

    void Beep() const
    {
        if (asyncBeep)
            asyncBeep();
    }
    void Tone(int hz, int ms) const
    {
        if (asyncBeepTone)
            asyncBeepTone(hz, ms);
    }
};

} // namespace sorvane
