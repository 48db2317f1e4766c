#pragma once
#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioDeviceList.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/UserNotices.h"
#include "recorders/FlavourForm.h"
#include "recorders/HelixLoader.h"
#include "recorders/HelixServices.h"
#include "recorders/KVRAudioRec.h"
#include "recorders/KVRHxCodecs.h"
#include "recorders/KVRHxEncoder.h"
#include "recorders/KVRHxWaveRec.h"
#include "recorders/LogFileFinisher.h"
#include "recorders/RecorderLog.h"
#include "recorders/StopWait.h"

#include <chrono>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvane {

class TKVRHelixProd;

// Everything the Log recorder takes from outside, so tests can hand in fakes. The references must
// outlive the recorder.
struct THelixProdEnvironment {
    std::string settingsPath;                      // the settings file (Sorvane.ini)
    std::string programFolder;                     // with a trailing '/'; the library is Tools/ below it
    RegistryDefaultValueReader registry;           // default: the registry store in the program folder
    const platform::IAudioInputDevices* devices = nullptr;
    platform::IAudioCaptureFactory* captures = nullptr;
    platform::IUserNotices* notices = nullptr;     // warnings and the five-errors box
    std::string applicationTitle = "Sorvane";
    THelixAlerts alerts;
    ILevelMeter* levelMeter = nullptr;             // default: the peak meter with DC tracking
    std::unique_ptr<IHelixLibrary> library;        // default: dlopen
    FlavourFormFactory flavourForm;                // the device and flavour dialog; none: no dialog
    TRecorderLog log;                              // default: stderr
    // How a stamp waits between attempts on a file another program holds; default: sleeps.
    std::function<void(std::chrono::milliseconds)> stampRetryWait;
    // How StopFile and StopAll wait for the last files to be finished and stamped (the event loop
    // they keep running, when the disk counts as hung). The destructor never runs the pump.
    TStopWait stopWait;
    // When no audio is a stall, and the monotonic clock losses are judged by (tests drive them).
    std::chrono::milliseconds stallAfter = TCaptureGaps::kStallAfter;
    std::chrono::milliseconds firstBufferWithin = TCaptureGaps::kFirstBufferWithin;
    TSteadyNow steadyNow;
    // How often an encoder checks that its file is still where it was made (tests shorten it).
    std::chrono::milliseconds fileCheckInterval = TKVRHxEncoder::kDefaultFileCheckInterval;
};

// The Log recorder: captures one device without a break and writes it, file after file, as
// RealMedia through the encoder library, stamping every finished file. Driven by the application
// through TKVRAudioRec on the main thread; the capture and encode threads are internal.
//
// A file change never waits for the disk: the old file is finished and stamped by the finishing
// thread while the new one records. A stop waits until everything captured before it is encoded and
// every file is finished and stamped, running the environment's pump meanwhile; only a disk that
// takes nothing for the hang limit ends the wait early, with a log line and a message that say
// what was not yet written.
class TKVRHelixProd final : public TKVRAudioRec {
public:
    static constexpr const char* kLibraryRelativePath = "Tools/libEncSession.so";
    // A finished file that another program holds open (a reader's shared lock) is tried again this
    // often, this many times (about three seconds), before it is reported as left unstamped.
    static constexpr std::chrono::milliseconds kStampRetryInterval{100};
    static constexpr int kStampAttempts = 30;

    TKVRHelixProd(THelixProdEnvironment environment, bool allowDualChannel, bool includeAAC);
    ~TKVRHelixProd() override;

    // Published properties.
    int AudioRecID() const { return audioRecID_; }
    void SetAudioRecID(int id);
    TChannelMode ChannelMode() const { return channelMode_; }
    void SetChannelMode(TChannelMode mode);
    bool DoEncryptFileName() const { return doEncryptFileName_.load(); }
    void SetDoEncryptFileName(bool value) { doEncryptFileName_.store(value); }
    int DeviceID() const { return capture_->DeviceID(); }
    std::string DeviceName() const;

    // The recorder interface.
    void GetFlavourName(std::string& text) override;
    double GetKbPerSec() override;
    std::int64_t GetMBPerDay() override;
    int GetTitle(int channel, std::string& value) override;
    int GetAuthor(int channel, std::string& value) override;
    int GetCopyright(int channel, std::string& value) override;
    int GetMetaData(int channel, const std::string& name, std::string& value) override;
    void SetTitle(int channel, const std::string& value) override;
    void SetAuthor(int channel, const std::string& value) override;
    void SetCopyright(int channel, const std::string& value) override;
    void SetMetaData(int channel, const std::string& name, const std::string& value) override;
    platform::IMessageTarget* GetNotifyWindow() override;
    void SetNotifyWindow(platform::IMessageTarget* window) override;
    bool Initialise() override;
    bool StartWaveIn() override;
    bool StartFile(unsigned channel, const std::string& fileName) override;
    bool StopFile(unsigned channel) override;
    bool StopAll() override;
    bool IsRecording(unsigned channel) override;
    void ShowSettingsDialog(bool allowChange) override;

    // The device and flavour dialog's handlers, on the open form: the chosen flavour's sample rate
    // and the channel modes it allows; the close query, which applies and saves a confirmed choice
    // (canClose false keeps the dialog open). OnCloseQuery shows an error in a message box instead.
    void FlavourChanged();
    void DialogCloseQuery(bool ok, bool& canClose);
    bool OnCloseQuery(bool ok);

    // Used by the device and flavour dialog.
    bool Initialised() const { return initialised_; }
    TKVRHxCodecs& Codecs() { return codecs_; }
    const std::vector<std::string>& DeviceList() const { return deviceList_; }
    int DevicePosition() const { return devicePosition_; }
    int FlavourIndex() const { return flavourIndex_; }
    void SetFlavourIndex(int index) { flavourIndex_ = index; }
    const std::string& StoredDeviceName() const { return storedDeviceName_; }
    void SetStoredDeviceName(const std::string& name) { storedDeviceName_ = name; }
    // Resolves the stored name again and sets the capture's device (after the dialog's change).
    void ResolveStoredDevice();
    void SelectFlavour(int index);
    void LoadSettings();
    void SaveSettings();
    // Writes the stamp of a closed file; throws the "Stored file name of" text when its stored name
    // is not its name on disk. A file that another program keeps open is tried again for about
    // three seconds; one still held then is left unstamped, logged and reported to the operator, as
    // is one that cannot be opened for writing at all (a read-only file system), with the reason.
    // Runs on the finishing thread for the recorder's own files; any thread may call it.
    void StampFile(const std::string& fileName);
    // Waits (as wait says) until every file ended so far is finished and stamped; false when the
    // disk stood still for the hang limit. Owner's thread.
    bool WaitForEndedFiles(const TStopWait& wait);
    // The files finished so far (the newest few dozen), in order.
    std::vector<TLogFileFinisher::TFinished> FinishedFiles() const { return finisher_->Finished(); }

    std::string SettingsSection() const { return "RealAudioRecorder " + std::to_string(audioRecID_); }
    const std::string& CodecFolder() const { return codecFolder_; }
    int EncoderCount() const { return static_cast<int>(encoders_.size()); }
    TKVRHxEncoder& Encoder(int channel) { return *encoders_.at(static_cast<std::size_t>(channel - 1)); }
    TKVRHxWaveRec& Capture() { return *capture_; }

private:
    void CheckInitialised(const char* message) const;
    void CheckChannel(int channel) const;
    int GetText(int channel, const std::string& name, std::string& value);
    void SetText(int channel, const std::string& name, const std::string& value);
    void CheckFileChannel(unsigned channel, const char* function) const;
    // Finishing thread: the stamp of an ended file. A file ended by a change is stamped when the
    // recorder stamps its files and a failure is shown; one ended by a stop is always tried, quietly.
    void StampEnded(const THxEndedFile& file);
    // Starts the capture unless it runs; a capture that starts logs its device, path and format.
    void StartCapture();
    // The log line and the message of a finished file left unstamped: why, in the message's words and the log's.
    void ReportUnstamped(const std::string& fileName, const std::string& reason, const std::string& logReason);
    // Ends the files of the given channels and waits until they are finished and stamped.
    void StopChannels(std::initializer_list<int> channels);
    void ReportUnfinished();
    // The encode threads call the encoders: unhooked before the encoders go.
    void UnhookEncoders();

    THelixProdEnvironment env_;
    const bool allowDualChannel_;
    int audioRecID_ = 1;
    TChannelMode channelMode_ = TChannelMode::cmDualChannel;
    std::atomic<bool> doEncryptFileName_{false}; // owner writes; the finishing thread reads
    bool initialised_ = false;
    bool libraryLoaded_ = false;
    std::string codecFolder_;
    std::vector<std::string> deviceList_;
    std::string storedDeviceName_;
    int devicePosition_ = 0;
    int flavourIndex_ = 0;
    std::unique_ptr<ILevelMeter> ownMeter_;
    TKVRHxCodecs codecs_;
    helix::HXPtr<helix::IHXTClassFactory> classFactory_;
    // Made before the encoders and gone after them: they hand it their ended files.
    std::unique_ptr<TLogFileFinisher> finisher_;
    std::vector<std::unique_ptr<TKVRHxEncoder>> encoders_;
    std::unique_ptr<TKVRHxWaveRec> capture_; // destroyed first: its threads call the encoders
    IFlavourForm* flavourForm_ = nullptr;    // the device and flavour dialog while it is open
};

} // namespace sorvane
