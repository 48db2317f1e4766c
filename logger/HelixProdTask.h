/*
 * Two adapters put different recorders behind one task interface, so a caller need not know which
 * it has. Each owns its recorder and hands out references that are good only while the task lives.
 */
#pragma once
#include <memory>

#include "logger/TaskRecorder.h"
#include "recorders/KVRHelixProd.h"

namespace sorvane {

// The Log task's recorder: TKVRHelixProd, recorder ID 1, every file stamped.
class THelixProdTask final : public ITaskRecorder {
public:
    // Takes ownership; the pointer must not be null, since the methods dereference it without a
    // test.
    explicit THelixProdTask(std::unique_ptr<TKVRHelixProd> recorder) : recorder_(std::move(recorder)) {}

    TKVRAudioRec& Recorder() override { return *recorder_; }
    // The same object as Recorder(), under its concrete type.
    TKVRHelixProd& HelixProd() { return *recorder_; }
    void Initialise(platform::IMessageTarget* notifyWindow) override;
    int DeviceID() override { return recorder_->DeviceID(); }
    std::string DeviceName() override { return recorder_->DeviceName(); }
    std::string FormatText() override;
    double KbPerSec() override { return recorder_->GetKbPerSec(); }

private:
    std::unique_ptr<TKVRHelixProd> recorder_;
};

// A task whose recorder this build does not have.
class TUnavailableTask final : public ITaskRecorder {
public:
    explicit TUnavailableTask(std::string message);
    ~TUnavailableTask() override;

    TKVRAudioRec& Recorder() override;
    void Initialise(platform::IMessageTarget* notifyWindow) override;
    // No device stands behind this task: the ID is -1 and the texts are empty, without asking the
    // recorder.
    int DeviceID() override { return -1; }
    std::string DeviceName() override { return {}; }
    std::string FormatText() override { return {}; }
    double KbPerSec() override;
    bool Available() const override { return false; }

private:
    std::unique_ptr<TKVRAudioRec> recorder_;
};

} // namespace sorvane
