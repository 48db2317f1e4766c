#pragma once
#include <memory>

#include "logger/TaskRecorder.h"
#include "recorders/AudioRecorderDC.h"

namespace sorvane {

// The HiFi task's recorder: TDSAudioRecorderDC, recorder ID 2, ten buffers of 0.2 s, no down
// sampling, no dual channel, the compression layer allowed.
class THiFiRecorderTask final : public ITaskRecorder {
public:
    explicit THiFiRecorderTask(std::unique_ptr<TDSAudioRecorderDC> recorder) : recorder_(std::move(recorder)) {}

    TKVRAudioRec& Recorder() override { return *recorder_; }
    void Initialise(platform::IMessageTarget* notifyWindow) override;
    int DeviceID() override { return recorder_->DeviceID(); }
    std::string DeviceName() override { return recorder_->DeviceName(); }
    std::string FormatText() override { return recorder_->OutputDescription(); }
    double KbPerSec() override { return recorder_->KbPerSec(); }
    void FinishGivenUpFiles() override { recorder_->FinishGivenUpFiles(); }

private:
    std::unique_ptr<TDSAudioRecorderDC> recorder_;
};

} // namespace sorvane
