#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/IniFile.h"
#include "platform/system/LptPort.h"

namespace sorvane {

// Settings of the status port: section "Hardware Access", key "LPTNumber" = the chosen item of the
// port list (0 "None", 1 "LPT1", 2 "LPT2").
inline constexpr const char* kHardwareAccessSection = "Hardware Access";
inline constexpr const char* kLptNumberKey = "LPTNumber";

// The two status pins of the chosen parallel port: pin 1 is on while the Log task records, pin 2
// changes level at every block the Log encoder finishes. Holds the port list the Settings window
// shows and the chosen item. Port errors never reach the caller: recording never stops because of
// the port. The pin changes of start, stop and heartbeat are made under the shared port lock (the
// lock the clock-sync start also takes); the start-up reset and the port choice are not.
// Main thread only.
class LptStatusPins {
public:
    LptStatusPins(platform::ILptPort& port, std::recursive_mutex& portLock);

    // "LPTNumber" as stored: default 0, values above 2 read as 2, negative values as 0.
    static int readSavedPortNumber(const platform::IniFile& settings);
    // Writes the chosen item (no item chosen is written as 0).
    void saveChoice(platform::IniFile& settings) const;

    // Fills the port list from the machine's port count and restores the saved choice; pin 1 of the
    // chosen port is set off.
    void loadChoice(int savedPortNumber);
    // The operator picked item `index` of the list. The caller saves the settings afterwards.
    void choosePort(int index);

    // "None", then "LPT1" (one port) or "LPT1", "LPT2" (two ports); "None" alone for any other count.
    const std::vector<std::string>& portItems() const { return items_; }
    // The chosen item, -1 when none is (a saved port beyond a list that shows "None" only).
    int selectedIndex() const { return selected_; }

    void logRecordingStarted();
    void logRecordingStopped();
    void logBlockEncoded();

private:
    void setPinIgnoringErrors(int pin, bool level);

    platform::ILptPort& port_;
    std::recursive_mutex& portLock_;
    std::vector<std::string> items_{"None"};
    int selected_ = 0;
};

} // namespace sorvane
