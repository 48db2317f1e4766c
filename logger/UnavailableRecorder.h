#pragma once
#include <string>

#include "recorders/KVRAudioRec.h"

namespace sorvane {

// A recorder that this build does not have. It stands in for the missing task's recorder so the
// windows and the scheduler keep their shape: Initialise raises `message`, every file start fails
// with it, and the task stays disabled. Its bit rate is that of 44.1 kHz 16-bit stereo PCM, so the
// task's drive-space figures can still be shown.
class TUnavailableRecorder final : public TKVRAudioRec {
public:
    explicit TUnavailableRecorder(std::string message) : message_(std::move(message)) {}

    const std::string& Message() const { return message_; }

    double GetKbPerSec() override { return 1378.125; }
    platform::IMessageTarget* GetNotifyWindow() override { return window_; }
    void SetNotifyWindow(platform::IMessageTarget* window) override { window_ = window; }
    bool Initialise() override;
    bool StartWaveIn() override { return false; }
    bool StartFile(unsigned channel, const std::string& fileName) override;
    bool StopFile(unsigned) override { return true; }
    bool StopAll() override { return true; }
    bool IsRecording(unsigned) override { return false; }
    void ShowSettingsDialog(bool) override;

private:
    std::string message_;
    platform::IMessageTarget* window_ = nullptr;
};

inline constexpr const char* kHiFiUnavailableText =
    "HiFi recording is not available in this build of Sorvane.";

} // namespace sorvane
