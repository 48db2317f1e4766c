#include "logger/LptStatusPins.h"

#include <algorithm>

namespace sorvane {

LptStatusPins::LptStatusPins(platform::ILptPort& port, std::recursive_mutex& portLock)
    : port_(port), portLock_(portLock) {}

int LptStatusPins::readSavedPortNumber(const platform::IniFile& settings) {
    const auto value = settings.readInteger(kHardwareAccessSection, kLptNumberKey, 0);
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, 2));
}

void LptStatusPins::saveChoice(platform::IniFile& settings) const {
    settings.writeInteger(kHardwareAccessSection, kLptNumberKey, std::max(selected_, 0));
}

void LptStatusPins::setPinIgnoringErrors(int pin, bool level) {
    try {
        port_.setPin(pin, level);
    } catch (...) {
        // The port is a status display only.
    }
}

void LptStatusPins::loadChoice(int savedPortNumber) {
    items_.assign({"None"});
    const int portCount = port_.lptNumPorts();
    if (portCount == 1)
        items_.push_back("LPT1");
    else if (portCount == 2)
        items_.insert(items_.end(), {"LPT1", "LPT2"});

    const int saved = std::clamp(savedPortNumber, 0, 2);
    selected_ = 0;
    if (saved >= 1 && portCount >= saved) {
        // With three or more ports the list shows "None" alone, so the saved item does not exist and
        // nothing is selected: no pin is driven then.
        selected_ = saved < static_cast<int>(items_.size()) ? saved : -1;
        port_.setLptNumber(saved);
    }
    // Pin 1 starts off on the port actually chosen.
    if (port_.activeHW() && selected_ > 0)
        setPinIgnoringErrors(1, false);
}

void LptStatusPins::choosePort(int index) {
    selected_ = (index >= 0 && index < static_cast<int>(items_.size())) ? index : -1;
    port_.setLptNumber(std::max(selected_, 0));
    if (port_.activeHW() && port_.lptNumber() != 0)
        setPinIgnoringErrors(1, false);
}

void LptStatusPins::logRecordingStarted() {
    if (!port_.activeHW() || selected_ <= 0)
        return;
    std::lock_guard lock(portLock_);
    setPinIgnoringErrors(1, true);
}

void LptStatusPins::logRecordingStopped() {
    if (!port_.activeHW() || selected_ <= 0)
        return;
    std::lock_guard lock(portLock_);
    setPinIgnoringErrors(1, false);
}

void LptStatusPins::logBlockEncoded() {
    // The driver's state is not consulted here: a failing port only throws, which is ignored.
    if (selected_ <= 0)
        return;
    std::lock_guard lock(portLock_);
    try {
        port_.setPin(2, !port_.getPin(2));
    } catch (...) {
    }
}

} // namespace sorvane
