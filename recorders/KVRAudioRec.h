#pragma once
#include "recorders/RecorderMessages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {

namespace platform {
class IAudioInputDevices;
class IMessageTarget;
} // namespace platform

// Channel layout of a recorder, stored as its ordinal (an integer in the settings file).
enum class TChannelMode : std::uint8_t {
    cmDualChannel = 0, // the stereo input split: left as a mono file on channel 1, right on channel 2
    cmMono = 1,        // one mono file on channel 1
    cmStereo = 2,      // one stereo file on channel 1
};

// The message of an operation that a recorder does not supply.
inline constexpr const char* kAbstractErrorMessage = "Abstract Error";

inline constexpr const char* kNoSuitableDevicesMessage =
    "Major problem!!\r\rThere are no suitable audio recording (WaveIn) devices on this computer.";

// One suitable recording device: its device number and its product name.
struct TSuitableDevice {
    int DeviceID = 0;
    std::string Name;
};

// What ResolveDevice chose: the position in the list of suitable devices (what the dialogs show)
// and the device number to open. The two differ when an unsuitable device has a lower number.
struct TResolvedDevice {
    int ListIndex = 0;
    int DeviceID = 0;
};

// The one interface through which the logging application drives its recorders (the Log and the
// HiFi recorder). It holds no recording state: each recorder supplies its own operations. The
// metadata and bit-rate operations (1 to 11) fail with the abstract-operation error unless a
// recorder supplies them, so the HiFi recorder need not; operations 12 to 20 every recorder
// supplies. Channels are 1 or 2; channel 2 exists only in cmDualChannel.
class TKVRAudioRec {
public:
    TKVRAudioRec() = default;
    virtual ~TKVRAudioRec() = default;
    TKVRAudioRec(const TKVRAudioRec&) = delete;
    TKVRAudioRec& operator=(const TKVRAudioRec&) = delete;

    // 1. Display name of the encoding format now chosen.
    virtual void GetFlavourName(std::string& text);
    // 2. Bit rate of the output in kbit/s.
    virtual double GetKbPerSec();
    // 3. GetKbPerSec / 8192 x 3600 x 24, rounded half to even: megabytes per day.
    virtual std::int64_t GetMBPerDay();
    // 4.-7. Metadata of the channel's file; the result is the metadata store's result code.
    virtual int GetTitle(int channel, std::string& value);
    virtual int GetAuthor(int channel, std::string& value);
    virtual int GetCopyright(int channel, std::string& value);
    virtual int GetMetaData(int channel, const std::string& name, std::string& value);
    // 8.-11. Metadata for the channel's next file.
    virtual void SetTitle(int channel, const std::string& value);
    virtual void SetAuthor(int channel, const std::string& value);
    virtual void SetCopyright(int channel, const std::string& value);
    virtual void SetMetaData(int channel, const std::string& name, const std::string& value);

    // 12. The window that receives the level messages; null when none.
    virtual platform::IMessageTarget* GetNotifyWindow() = 0;
    // 13. Sets the notify window, also while a capture runs.
    virtual void SetNotifyWindow(platform::IMessageTarget* window) = 0;
    // 14. Reads the recorder's settings section, prepares it and checks its device and format.
    virtual bool Initialise() = 0;
    // 15. Starts the capture.
    virtual bool StartWaveIn() = 0;
    // 16. Starts recording the channel into a new file; the channel's previous file is closed. The
    // capture starts on first use, so recording runs on without a gap across the change.
    virtual bool StartFile(unsigned channel, const std::string& fileName) = 0;
    // 17. Stops recording the channel and closes its file.
    virtual bool StopFile(unsigned channel) = 0;
    // 18. StopFile on every channel, then stops the capture.
    virtual bool StopAll() = 0;
    // 19. Whether the channel writes a file now.
    virtual bool IsRecording(unsigned channel) = 0;
    // 20. Modal dialog of the recorder's device and format; allowChange false only shows them.
    virtual void ShowSettingsDialog(bool allowChange) = 0;

    // kbPerSec / 8192 x 3600 x 24 rounded half to even: what GetMBPerDay answers for that bit rate.
    static std::int64_t MBPerDayOf(double kbPerSec);

    // Device operations over the machine's recording devices (numbered 0 .. count - 1).

    // A device is suitable when its details can be read and it captures 44.1 kHz 16-bit stereo.
    static bool IsSuitableDevice(const platform::IAudioInputDevices& devices, int deviceId);
    // The number of suitable devices; 0 when the machine has none (no error).
    static int CountSuitableDevices(const platform::IAudioInputDevices& devices);
    // The suitable devices in device-number order with their product names.
    static std::vector<TSuitableDevice> SuitableDevices(const platform::IAudioInputDevices& devices);
    // Fills list with the product names of the suitable devices and finds name among them
    // (ignoring case). A name that is not listed gives the audioRecId-th suitable device when there
    // are that many, else the first; name is then set to the chosen device's name. Throws
    // std::runtime_error(kNoSuitableDevicesMessage) with list empty when there is none.
    static TResolvedDevice ResolveDevice(const platform::IAudioInputDevices& devices, int audioRecId,
                                         std::vector<std::string>& list, std::string& name);
};

} // namespace sorvane
