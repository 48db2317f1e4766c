#include "logger/HiFiRecorderTask.h"

#include "recorders/RecorderMessages.h"

namespace sorvane {

void THiFiRecorderTask::Initialise(platform::IMessageTarget* notifyWindow) {
    recorder_->SetAudioRecID(kHiFiAudioRecID);
    recorder_->SetNotifyWindow(notifyWindow);
    recorder_->SetBuffers(10);
    recorder_->SetBufferTime(2);
    // The switches come before Initialise, which corrects the stored settings with them.
    recorder_->SetAllowDownSample(false);
    recorder_->SetAllowDualChan(false);
    recorder_->SetAllowACM(true);
    recorder_->Initialise();
}

} // namespace sorvane
