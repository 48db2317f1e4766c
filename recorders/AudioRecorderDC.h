#pragma once
#include "platform/acm/CodecRegistry.h"
#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioDeviceList.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/UserNotices.h"
#include "recorders/ChooseFormatForm.h"
#include "recorders/HiFiWriteChain.h"
#include "recorders/KVRAudioRec.h"
#include "recorders/RecorderLog.h"
#include "recorders/StopWait.h"
#include "recorders/WaveRecorderDC.h"
#include "streams/UDSWaveFormat.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvane {

class TDSCustomAudioRecorderDC;

// Everything the HiFi recorder takes from outside, so tests can hand in fakes. Pointers must
// outlive the recorder.
struct THiFiRecorderEnvironment {
    std::string settingsPath;                        // the settings file (Sorvane.ini)
    std::string programFolder;                       // with a trailing '/'; holds the format test's trial file
    const platform::IAudioInputDevices* devices = nullptr;
    platform::IAudioCaptureFactory* captures = nullptr;
    platform::IUserNotices* notices = nullptr;       // the device-error box, write failures, a lost device
    std::string applicationTitle = "Sorvane";
    ILevelMeter* levelMeter = nullptr;               // default: the peak meter with DC tracking
    std::shared_ptr<IHiFiWriteChains> chains;        // default: the compression layer's chains
    ChooseFormatFormFactory chooseFormatForm;        // the device and format dialog's form; none: no dialog
    const acm::CodecRegistry* formatTags = nullptr;  // the tags the dialog offers; default: the machine's
    // How often a writer checks that its file is still where it was made (tests shorten it).
    std::chrono::milliseconds fileCheckInterval = TDSEncodingThreadDC::kDefaultFileCheckInterval;
    // How StopFile and StopAll wait for the writers to finish their files (the event loop they keep
    // running, when the disk counts as hung). The destructor never runs the pump.
    TStopWait stopWait;
    TRecorderLog log; // lost audio, a lost device, audio given up on a hung disk, each start of the
                      // capture; default: stderr
    // How a lost or stalled device is opened again, when no audio is a stall, and the monotonic
    // clock losses are judged by (tests shorten and drive them).
    std::chrono::milliseconds deviceRetryInterval = TCaptureGaps::kRetryInterval;
    std::chrono::milliseconds stallAfter = TCaptureGaps::kStallAfter;
    std::chrono::milliseconds firstBufferWithin = TCaptureGaps::kFirstBufferWithin;
    TSteadyNow steadyNow;
};

// The HiFi recorder: records one device into WAV files, one per StartFile, linear PCM or through
// the compression layer, one or two channels. Each format choice is proved before recording (the
// device opens at the input rate and a trial file is built). Driven by the application through
// TKVRAudioRec on the main thread; capture and writer threads are internal.
//
// A stop waits until every buffer captured before it is written and the files are finished, for as
// long as the disk takes anything, running the environment's pump meanwhile; a disk that takes
// nothing for the hang limit makes it drop what is still queued, with a log line and a message that
// name the file and the seconds lost.
//
// The Allow switches are set before Initialise (it corrects what it reads with them), and setting
// one later corrects the settings again. The settings section is written only by SaveSettings,
// which the device and format dialog calls after a good test: nothing else overwrites what the
// operator chose.
class TDSCustomAudioRecorderDC : public TKVRAudioRec {
public:
    static constexpr const char* kRateList[] = {"8000", "11025", "16000", "22050", "32000", "44100"};

    explicit TDSCustomAudioRecorderDC(THiFiRecorderEnvironment environment);
    ~TDSCustomAudioRecorderDC() override;

    // Published properties.
    int DeviceID() const { return deviceID_; }
    void SetDeviceID(int id) { deviceID_ = id; }
    std::uint32_t AudioRecID() const { return audioRecID_; }
    void SetAudioRecID(std::uint32_t id) { audioRecID_ = id; }
    std::string DeviceName() const;
    const std::string& FileName1() const { return fileName1_; }
    const std::string& FileName2() const { return fileName2_; }
    bool CompressionRealtime() const { return compressionRealtime_; }
    void SetCompressionRealtime(bool value) { compressionRealtime_ = value; }
    std::function<void(TDSCustomAudioRecorderDC&)> Stopped;
    TDSWaveFormat& InputFormat() { return *inputFormat_; }
    TDSWaveFormat& OutputFormat() { return *outputFormat_; }
    bool AllowDownSample() const { return allowDownSample_; }
    void SetAllowDownSample(bool value) { allowDownSample_ = value; }
    bool AllowDualChan() const { return allowDualChan_; }
    void SetAllowDualChan(bool value);
    bool AllowACM() const { return allowACM_; }
    void SetAllowACM(bool value);
    double KbPerSec();
    std::uint32_t MBPerDay();
    std::string OutputDescription();
    TChannelMode ChannelMode() const { return channelMode_; }
    void SetChannelModeProperty(TChannelMode mode);
    int Buffers() const { return buffers_; }
    void SetBuffers(int value) { buffers_ = value; }
    int BufferTime() const { return bufferTime_; }
    void SetBufferTime(int value) { bufferTime_ = value; }
    bool DownSample() const { return downSample_; }
    void SetDownSample(bool value) { downSample_ = value; }

    // The recorder interface (operations 12 to 20).
    platform::IMessageTarget* GetNotifyWindow() override { return notifyWindow_; }
    void SetNotifyWindow(platform::IMessageTarget* window) override;
    bool Initialise() override;
    bool StartWaveIn() override;
    bool StartFile(unsigned channel, const std::string& fileName) override;
    bool StopFile(unsigned channel) override;
    bool StopAll() override;
    bool IsRecording(unsigned channel) override;
    // Waits until the files whose stop gave up on a hung disk are finished, which is when that disk
    // answers again: for an end that runs no destructors (the process's exit hook), as the
    // destructor waits for them.
    void FinishGivenUpFiles();
    void ShowSettingsDialog(bool allowChange) override;

    void SaveSettings();
    // Proves the format: the device opens at the input rate, the rates divide, a trial file can be
    // built. Raises the reason; leaves FormatUntested set on failure.
    bool TestFormat();
    void SetChannelMode(TChannelMode mode);

    std::string SettingsSection() const { return "Recorder " + std::to_string(audioRecID_); }
    const std::vector<std::string>& DeviceList() const { return deviceList_; }
    bool FormatUntested() const { return formatUntested_; }
    bool DualActive() const { return dualActive_; }
    // The trial file of the format test: in the program folder, under a name no recording has.
    std::string TrialFileName() const;
    TDSWaveRecorderDC* Capture() const { return capture_.get(); }

private:
    void ReadSettings();
    void CorrectSettings();
    void SetFormatsChannels(std::uint16_t channels);
    void ReportWriteFailure(int channel, const std::string& fileName, const std::string& reason);
    void ReportLoss(int channel, const std::string& fileName, const TAudioLoss& loss);
    // Once per start of the capture: the device, its path and the format, to the recorder's log.
    void LogCaptureStart();
    // How the writers' files are ended, and where what a hung disk cost is reported.
    TWriterStop WriterStop();
    void ReportGivenUp(int channel, const std::string& fileName, std::uint64_t droppedBytes);
    std::string Folder(const std::string& fileName) const;
    void EndChannelFile(unsigned channel);
    bool& ChannelRecording(unsigned channel) { return channel == 1 ? channelRecording1_ : channelRecording2_; }
    // Stops and frees the capture; gives what the stop reported.
    std::string FreeCapture();

    THiFiRecorderEnvironment env_;
    std::unique_ptr<ILevelMeter> ownMeter_;
    std::unique_ptr<TDSWaveRecorderDC> capture_;
    int buffers_ = 20;
    int bufferTime_ = 2;
    std::unique_ptr<TDSWaveFormat> inputFormat_;
    std::unique_ptr<TDSWaveFormat> outputFormat_;
    bool allowDownSample_ = false;
    bool downSample_ = false;
    bool allowDualChan_ = true;
    bool allowACM_ = true;
    int deviceID_ = 0;
    platform::IMessageTarget* notifyWindow_ = nullptr;
    std::uint32_t audioRecID_ = 1;
    std::vector<std::string> deviceList_;
    bool channelRecording1_ = false;
    bool channelRecording2_ = false;
    bool captureRunning_ = false;
    std::string fileName1_;
    std::string fileName2_;
    // The file each channel's writer ended last for a failed write (a full or read-only disk, a file
    // removed under it): set on the writer's thread, read by IsRecording on the recorder's.
    std::mutex endedLock_;
    std::string endedFile1_;
    std::string endedFile2_;
    bool compressionRealtime_ = true;
    TChannelMode channelMode_ = TChannelMode::cmDualChannel;
    bool dualActive_ = false;
    bool formatUntested_ = false;
    // Captures whose stop gave up on a writer still in a call on its hung disk: kept until the
    // writer ends (a later FreeCapture lets go of those done) or this recorder goes, whose end then
    // waits for the disk. Last, so that they go before anything their writers report to.
    std::vector<std::unique_ptr<TDSWaveRecorderDC>> hungCaptures_;
};

// The HiFi recorder the application creates (recorder ID 2).
class TDSAudioRecorderDC final : public TDSCustomAudioRecorderDC {
public:
    using TDSCustomAudioRecorderDC::TDSCustomAudioRecorderDC;
};

} // namespace sorvane
