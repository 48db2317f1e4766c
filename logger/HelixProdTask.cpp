/*
 * Prepares the recorders behind two kinds of task and passes questions on to them. In both
 * Initialise methods the settings and the notify window go in before the recorder's own Initialise
 * runs.
 */
#include "logger/HelixProdTask.h"

#include "logger/UnavailableRecorder.h"

namespace sorvane {

void THelixProdTask::Initialise(platform::IMessageTarget* notifyWindow) {
    recorder_->SetDoEncryptFileName(true);
    recorder_->SetAudioRecID(static_cast<int>(kLogAudioRecID));
    recorder_->SetNotifyWindow(notifyWindow);
    recorder_->Initialise();
}

std::string THelixProdTask::FormatText() {
    std::string text;
    recorder_->GetFlavourName(text);
    return text;
}

// The message travels into the recorder, which is kept from then on through its base type.
TUnavailableTask::TUnavailableTask(std::string message)
    : recorder_(std::make_unique<TUnavailableRecorder>(std::move(message))) {}

TUnavailableTask::~TUnavailableTask() = default;

TKVRAudioRec& TUnavailableTask::Recorder() { return *recorder_; }

void TUnavailableTask::Initialise(platform::IMessageTarget* notifyWindow) {
    recorder_->SetNotifyWindow(notifyWindow);
    recorder_->Initialise();
}

double TUnavailableTask::KbPerSec() { return recorder_->GetKbPerSec(); }

} // namespace sorvane
