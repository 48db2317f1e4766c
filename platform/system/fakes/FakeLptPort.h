#pragma once
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/LptPort.h"

namespace sorvane::platform {

// ILptPort for tests: a machine with a given number of ports, pins kept per port, every pin call
// recorded. failPins makes every getPin/setPin throw (a kit error); the calls are still recorded.
class FakeLptPort final : public ILptPort {
public:
    struct PinCall {
        int port;
        int pin;
        bool isSet;  // false: getPin
        bool level;  // the level set (setPin) or returned (getPin)
        bool operator==(const PinCall&) const = default;
    };

    explicit FakeLptPort(int portCount = 1, bool driverOpens = true)
        : portCount_(portCount), driverOpens_(driverOpens) {}

    bool openDriver() override { return active_ = driverOpens_; }
    void closeDriver() override { active_ = false; }
    bool activeHW() const override { return active_; }
    int lptNumPorts() override { return portCount_; }
    void setLptNumber(int number) override { number_ = number; }
    int lptNumber() const override { return number_; }

    bool getPin(int pin) override {
        const bool level = pins_[{number_, pin}];
        calls_.push_back({number_, pin, false, level});
        if (failPins)
            throw std::runtime_error("fake LPT error");
        return level;
    }
    void setPin(int pin, bool level) override {
        calls_.push_back({number_, pin, true, level});
        if (failPins)
            throw std::runtime_error("fake LPT error");
        pins_[{number_, pin}] = level;
    }

    bool pin(int port, int pin) const {
        const auto found = pins_.find({port, pin});
        return found != pins_.end() && found->second;
    }
    void setPortCount(int count) { portCount_ = count; }
    const std::vector<PinCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    bool failPins = false;

private:
    int portCount_;
    bool driverOpens_;
    bool active_ = false;
    int number_ = 0;
    std::map<std::pair<int, int>, bool> pins_;
    std::vector<PinCall> calls_;
};

} // namespace sorvane::platform
