#pragma once
#include <functional>
#include <memory>
#include <string>

#include "recorders/KVRAudioRec.h"

namespace sorvane {

namespace platform {
class IMessageTarget;
} // namespace platform

// One task's recorder as the Settings window drives it: the recorder interface the scheduler uses,
// and the few published properties of the concrete recorder that the window shows (device, format
// text, bit rate). The Log task's is made from TKVRHelixProd; the HiFi task's from the HiFi recorder,
// or from TUnavailableRecorder in a build without it. Main thread only.
class ITaskRecorder {
public:
    virtual ~ITaskRecorder() = default;
    virtual TKVRAudioRec& Recorder() = 0;
    // Sets the recorder's ID and start-up properties, then Initialise; throws what Initialise raises.
    virtual void Initialise(platform::IMessageTarget* notifyWindow) = 0;
    virtual int DeviceID() = 0;
    virtual std::string DeviceName() = 0;
    // The Log flavour name or the HiFi output description.
    virtual std::string FormatText() = 0;
    virtual double KbPerSec() = 0;
    // False for a recorder this build does not have: its task stays disabled.
    virtual bool Available() const { return true; }
    // After the stops, waits until the files a stop gave up on (their disk hung) are finished, as the
    // recorder's destructor does: for an end that runs no destructors.
    virtual void FinishGivenUpFiles() {}
};

// Makes a task's recorder when the window needs it (the Log recorder when the Settings window is
// made, the HiFi recorder at the start-up step).
using TaskRecorderFactory = std::function<std::unique_ptr<ITaskRecorder>()>;

} // namespace sorvane
