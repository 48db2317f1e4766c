/*
 * Runs one audio capture and directs its sound into a file per channel, in a format kept in the
 * settings file. Settings are read and corrected, then tried out by TestFormat; while
 * formatUntested_ is set, StartFile opens no capture. The first StartFile opens the device through
 * StartWaveIn, later ones hand a new stream chain to the running writer, and StopFile ends a file
 * while the device goes on. StopAll ends the device and both writers. Writer threads report back
 * through handlers that hold this object, and endedLock_ guards the file names they leave behind.
 */
#include "recorders/AudioRecorderDC.h"

#include "platform/files/IniFile.h"
#include "platform/files/ProgramFolder.h"
#include "recorders/AcmWriteChains.h"
#include "recorders/WaveUtilsLevelMeter.h"

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace sorvane {

namespace {

const char* const kKeyDeviceID = "DeviceID";
const char* const kKeyRecordMode = "RecordMode";
const char* const kKeyFormat = "Format";
const char* const kKeyInputFrequency = "InputFrequency";
const char* const kKeyOutputFrequency = "OutputFrequency";
const char* const kKeyDownSample = "DownSample";

constexpr int kDefaultRate = 22050;

const char* ModeText(TChannelMode mode)
{
    switch (mode) {
    case TChannelMode::cmDualChannel: return "Dual Channel";
    case TChannelMode::cmMono: return "Mono";
    case TChannelMode::cmStereo: return "Stereo";
    }
    return "";
}

// Takes the 64-bit number as read from the settings, so a value too large for a 32-bit rate is
// refused before ReadSettings narrows it. Both limits are allowed.
bool RateInRange(std::int64_t rate)
{
    return rate >= 2000 && rate <= 100000;
}

} // namespace

// Fills the gaps in the environment once, so the other methods can use the chains and the level
// meter without a null check. Notices and devices may stay null and are tested where they are
// used.
TDSCustomAudioRecorderDC::TDSCustomAudioRecorderDC(THiFiRecorderEnvironment environment)
    : env_(std::move(environment)), inputFormat_(TDSWaveFormat::CreateDefault()),
      outputFormat_(TDSWaveFormat::CreateDefault())
{
    if (env_.programFolder.empty())
        env_.programFolder = platform::programFolder();
    // TrialFileName appends its name directly, so the folder must end in a slash. An empty folder
    // stays empty, because a lone slash would mean the root.
    if (!env_.programFolder.empty() && env_.programFolder.back() != '/')
        env_.programFolder += '/';
    // There is no default for the capture factory, so its absence is refused here and not at the
    // first recording.
    if (!env_.captures)
        throw std::invalid_argument("TDSAudioRecorderDC needs a capture factory");
    if (!env_.chains)
        env_.chains = std::make_shared<TAcmWriteChains>();
    if (!env_.levelMeter) {
        // The environment holds only a plain pointer to the meter, so ownMeter_ keeps the object
        // alive for as long as captures may use it.
        ownMeter_ = std::make_unique<TWaveUtilsLevelMeter>();
        env_.levelMeter = ownMeter_.get();
    }
    // The names are read once, so DeviceName knows the devices present at construction, while
    // TestFormat asks for the current count.
    if (env_.devices)
        for (int device = 0; device < env_.devices->count(); ++device)
            deviceList_.push_back(env_.devices->productName(device));
}

TDSCustomAudioRecorderDC::~TDSCustomAudioRecorderDC()
{
    // The owner is going: no events of its may run here.
    env_.stopWait.pump = nullptr;
    // The capture may still hold a stop value made with the old pump, so it gets a new one built
    // after the pump was cleared.
    if (capture_)
        capture_->SetWriterStop(WriterStop());
    // The settings are the operator's: only SaveSettings (after the dialog's good test) writes them.
    try {
        // StopAll throws the capture's failure text, and an exception must not leave a destructor.
        StopAll();
    } catch (...) {
    }
    capture_.reset();
}

std::string TDSCustomAudioRecorderDC::DeviceName() const
{
    if (deviceID_ < 0 || deviceID_ >= static_cast<int>(deviceList_.size()))
        return {};
    return deviceList_[static_cast<std::size_t>(deviceID_)];
}

void TDSCustomAudioRecorderDC::SetAllowDualChan(bool value)
{
    allowDualChan_ = value;
    // A mode that is no longer allowed cannot stay selected; ReadSettings turns a stored Dual
    // Channel into Mono by the same rule.
    if (!value && channelMode_ == TChannelMode::cmDualChannel)
        SetChannelMode(TChannelMode::cmMono);
}

void TDSCustomAudioRecorderDC::SetAllowACM(bool value)
{
    allowACM_ = value;
    // Without compression only PCM is left, so another tag is replaced at once. A format with no
    // tag yet is left alone, and the derived values go because they belonged to the old tag.
    if (!value && outputFormat_->HasFormatTag() && outputFormat_->FormatTag() != wave_record::kPcmTag) {
        outputFormat_->SetFormatTag(wave_record::kPcmTag);
        outputFormat_->ClearDerived();
    }
}

void TDSCustomAudioRecorderDC::SetChannelModeProperty(TChannelMode mode)
{
    // Setting the same mode again must change nothing: StartWaveIn puts the formats of a dual
    // capture on one channel, and SetChannelMode would put them back to two.
    if (mode != channelMode_)
        SetChannelMode(mode);
}

// Keeps both formats at the same channel count and drops what was derived from the old one.
void TDSCustomAudioRecorderDC::SetFormatsChannels(std::uint16_t channels)
{
    inputFormat_->SetChannels(channels);
    inputFormat_->ClearDerived();
    outputFormat_->SetChannels(channels);
    outputFormat_->ClearDerived();
}

void TDSCustomAudioRecorderDC::SetChannelMode(TChannelMode mode)
{
    channelMode_ = mode;
    if (mode == TChannelMode::cmDualChannel) {
        dualActive_ = true;
        SetFormatsChannels(2);
    } else {
        dualActive_ = false;
        // The mode's number is the channel count here: 1 for Mono, 2 for Stereo. Dual Channel is
        // 0, so it needs the branch above.
        SetFormatsChannels(static_cast<std::uint16_t>(mode));
    }
}

double TDSCustomAudioRecorderDC::KbPerSec()
{
    return env_.chains->KbPerSec(*outputFormat_);
}

std::uint32_t TDSCustomAudioRecorderDC::MBPerDay()
{
    return static_cast<std::uint32_t>(MBPerDayOf(KbPerSec()));
}

std::string TDSCustomAudioRecorderDC::OutputDescription()
{
    // Tag and rate are read only when the format has them, otherwise 0 is used. The text ends in a
    // space, for example "22050Hz Mono " after the tag's name, which suits the messages that go on
    // with "in"; LogCaptureStart trims it.
    const std::uint16_t tag = outputFormat_->HasFormatTag() ? outputFormat_->FormatTag() : 0;
    const std::uint32_t rate = (outputFormat_->Valid & wfRate) != 0 ? outputFormat_->SamplesPerSec() : 0;
    return env_.chains->TagName(tag) + " " + std::to_string(rate) + "Hz " + ModeText(channelMode_) + " ";
}

void TDSCustomAudioRecorderDC::SetNotifyWindow(platform::IMessageTarget* window)
{
    if (capture_ && capture_->NotifyWindow() != window)
        capture_->SetNotifyWindow(window);
    // Kept even without a capture, since StartWaveIn passes it to the next one.
    notifyWindow_ = window;
}

void TDSCustomAudioRecorderDC::ReadSettings()
{
    platform::IniFile ini(env_.settingsPath);
    const std::string section = SettingsSection();
    // The default device follows the recorder's number: recorder 1 starts with device 0, recorder
    // 2 with device 1. The number is widened before the subtraction, so recorder 0 gives -1, which
    // the next test turns into device 0.
    std::int64_t device = ini.readInteger(section, kKeyDeviceID, static_cast<std::int64_t>(audioRecID_) - 1);
    if (device >= -10 && device <= -1)
        device = 0;
    std::int64_t mode = ini.readInteger(section, kKeyRecordMode, 1);
    std::int64_t tag = ini.readInteger(section, kKeyFormat, wave_record::kPcmTag);
    std::int64_t inRate = ini.readInteger(section, kKeyInputFrequency, kDefaultRate);
    std::int64_t outRate = ini.readInteger(section, kKeyOutputFrequency, kDefaultRate);
    bool downSample = ini.readBool(section, kKeyDownSample, false);
    // Corrections, in the order of the table; a device number out of range is kept and refused by
    // the format test with the device's message.
    deviceID_ = device >= INT32_MIN && device <= INT32_MAX ? static_cast<int>(device) : -1;
    if (mode < 0 || mode > 2)
        mode = 1;
    // Must follow the range check, and covers a Dual Channel setting saved while that mode was
    // still allowed.
    if (mode == 0 && !allowDualChan_)
        mode = 1;
    // The range tests come first because the cast keeps only 16 bits: 65537 would otherwise be
    // looked up as 1. A tag the registry has no name for also becomes PCM.
    if (tag < 0 || tag > 0xFFFF || !allowACM_ || env_.chains->TagName(static_cast<std::uint16_t>(tag)).empty())
        tag = wave_record::kPcmTag;
    // One bad rate resets both, since they are only useful as a pair. With 44100 in and 500 out,
    // keeping 44100 would join it to a rate nobody chose; both become 22050 instead.
    if (!RateInRange(inRate) || !RateInRange(outRate)) {
        inRate = outRate = kDefaultRate;
        downSample = false;
    }
    if (inRate == outRate)
        downSample = false;
    downSample_ = downSample;

    inputFormat_ = TDSWaveFormat::CreatePCM16(static_cast<std::uint32_t>(inRate), 1);
    outputFormat_ = TDSWaveFormat::CreateEmpty();
    outputFormat_->SetSamplesPerSec(static_cast<std::uint32_t>(outRate));
    outputFormat_->SetChannels(1);
    outputFormat_->SetFormatTag(static_cast<std::uint16_t>(tag));
    // Comes last because it sets the channel count of the two formats just built, replacing the 1
    // given above, and sets dualActive_ to match the mode.
    SetChannelMode(static_cast<TChannelMode>(mode));
}

bool TDSCustomAudioRecorderDC::Initialise()
{
    ReadSettings();
    try {
        TestFormat();
    } catch (const std::exception& e) {
        // Recording is refused (FormatUntested stays set) until a test succeeds through the dialog.
        // The message the operator then gets when a file starts is about the compression manager;
        // the log keeps why the test failed (a device that is not there yet, mostly).
        WriteRecorderLog(env_.log, "the HiFi recorder's format test at start-up failed, so it records only once "
                                   "the test passes in its settings dialog: " + OnLogLine(e.what()));
        // Both rates go back to the default together, which gives the ratio 1 that TestFormat
        // accepts. The channel count is kept, so the formats still match the chosen mode.
        inputFormat_ = TDSWaveFormat::CreatePCM16(kDefaultRate, inputFormat_->Channels());
        outputFormat_->SetSamplesPerSec(kDefaultRate);
        outputFormat_->ClearDerived();
    }
    return false;
}

// Writes the same keys that ReadSettings reads. The values go out as they stand, since the
// corrections are made on reading; a format without a tag is stored as 1, the PCM tag.
void TDSCustomAudioRecorderDC::SaveSettings()
{
    platform::IniFile ini(env_.settingsPath);
    const std::string section = SettingsSection();
    ini.writeInteger(section, kKeyDeviceID, deviceID_);
    ini.writeInteger(section, kKeyRecordMode, static_cast<int>(channelMode_));
    ini.writeInteger(section, kKeyFormat, outputFormat_->HasFormatTag() ? outputFormat_->FormatTag() : 1);
    ini.writeInteger(section, kKeyInputFrequency, inputFormat_->SamplesPerSec());
    ini.writeInteger(section, kKeyOutputFrequency, outputFormat_->SamplesPerSec());
    ini.writeBool(section, kKeyDownSample, downSample_);
}

std::string TDSCustomAudioRecorderDC::TrialFileName() const
{
    // Recordings begin with a day serial and user files seldom with a dot; the process number keeps
    // two programs in one folder apart.
    return env_.programFolder + ".sorvane-format-test-" + std::to_string(::getpid()) + ".wav";
}

// Proves the current settings in four steps: the device opens, the rates fit, the trial file can
// be removed, and a chain can be built. Each failure throws with a text for the operator. The flag
// is set first, so any exception, even one from StopAll, leaves recording refused.
bool TDSCustomAudioRecorderDC::TestFormat()
{
    formatUntested_ = true;
    StopAll();

    // The device must open at the input rate (a device busy with another program still can).
    const std::uint32_t inRate = inputFormat_->SamplesPerSec();
    const std::string entry = DeviceName();
    platform::AudioCaptureStatus status;
    // No device list, or a number outside it, is handled as a bad device without opening anything.
    // This is where the -1 or the out-of-range number kept by ReadSettings is refused.
    if (!env_.devices || deviceID_ < 0 || deviceID_ >= env_.devices->count()) {
        status = platform::AudioCaptureStatus::failure(platform::AudioCaptureError::BadDevice, 0, "");
    } else {
        auto query = env_.captures->createCapture();
        platform::AudioCaptureFormat format;
        format.device = deviceID_;
        format.sampleRate = static_cast<int>(inRate);
        format.channels = 1;
        // A tenth of a second of mono audio at two bytes a sample: 22050 / 10 * 2 = 4410 bytes.
        // Dividing first keeps the size a whole number of samples, and the minimum of 2 holds one
        // sample at very low rates.
        format.bufferBytes = std::max<std::size_t>(2, inRate / 10 * 2);
        format.bufferCount = 2;
        status = query->open(format);
        query->close();
        // Busy is turned into success only after the open, so other errors still fail the test.
        if (status.error == platform::AudioCaptureError::DeviceBusy)
            status = platform::AudioCaptureStatus::success();
    }
    if (!status.ok()) {
        // The recorder's own wording is preferred and the system's text is used when there is
        // none. At most 128 characters are quoted, to keep the message box readable.
        std::string text = DeviceResultText(status);
        if (text.empty())
            text = status.systemText;
        throw std::runtime_error("The audio device " + entry + "\r" + "cannot operate in that format, probably because " +
                                 "\r" + "a " + std::to_string(inRate) + " Hz" +
                                 " sample frequency is outside its capabilities." + "\r\r" +
                                 "It returned the error message :-" + "\r\r" + "\"" + text.substr(0, 128) + "\"");
    }

    const std::uint32_t outRate = outputFormat_->SamplesPerSec();
    // The zero test must come first, as the next two divide by the output rate. The input rate has
    // to be a whole multiple of it, up to 4: 44100 to 22050 gives 2 and passes, 48000 to 22050
    // leaves a remainder and is refused.
    if (outRate == 0 || inRate % outRate != 0 || inRate / outRate > 4)
        throw std::runtime_error("For satisfactory downsampling the audio card A-D converters\rmust run at either 2 or 4 "
                                 "times the file sample frequency.\r\rPlease revise your settings.");

    const std::string trial = TrialFileName();
    std::error_code ec;
    // A leftover trial file that cannot be deleted would spoil the test below, so it is reported
    // by itself. The calls with an error code do not throw for file errors; if the check itself
    // fails, the test simply goes on.
    if (std::filesystem::exists(trial, ec) && !std::filesystem::remove(trial, ec))
        throw std::runtime_error(env_.applicationTitle + " needed to delete the file " + trial + "\r" + "but was unable to." +
                                 "\r\r" + "This may be because it was previously run at a higher privilege level" + "\r" +
                                 "under a different user name.   Try this...." + "\r\r" +
                                 "1.  Log in at the higher level and delete " + "\r" + "    " + trial + "." + "\r\r" +
                                 "2.  Log back in the current level.");

    // Works on copies, so the trial cannot change the formats the recorder keeps.
    auto input = inputFormat_->CloneFormat();
    auto output = outputFormat_->CloneFormat();
    // In dual mode SetChannelMode has put two channels in the formats, but each input goes to its
    // own mono file, so the trial uses one channel as a real file would.
    if (dualActive_) {
        input->SetChannels(1);
        input->ClearDerived();
        output->SetChannels(1);
        output->ClearDerived();
    }
    input->IsComplete();
    std::string why;
    std::unique_ptr<TDSStream> chain = env_.chains->CreateWriteStream(trial, *input, *output, compressionRealtime_, why);
    // Remembered now because the chain is destroyed before the result is judged. A chain that was
    // built but failed to finish is logged and still passes.
    const bool built = chain != nullptr;
    if (chain) {
        const TDSStatus finished = chain->Finish();
        chain.reset();
        if (!finished.ok())
            LogStreamFailure("TDSAudioRecorderDC.TestFormat", finished.message());
    }
    // Runs after the chain is gone and before the throw below, so the trial file is removed
    // whether or not a chain was built.
    std::filesystem::remove(trial, ec);
    if (!built)
        throw std::runtime_error("The Audio Compression Manager is unable to process audio\r in " + OutputDescription() +
                                 " in " + std::to_string(output->Channels()) + " Channel(s).");
    // Reached only when no step has thrown; from here StartFile may open the device.
    formatUntested_ = false;
    return true;
}

// Builds a capture from the current settings and hands it all its handlers and limits before it
// starts, since its threads may call back as soon as audio arrives. Returns false if one is
// already running or the new one does not record.
bool TDSCustomAudioRecorderDC::StartWaveIn()
{
    if (captureRunning_)
        return false;
    if (channelMode_ == TChannelMode::cmDualChannel) {
        dualActive_ = true;
        // Each writer gets the audio of one input, so the formats drop from two channels to one.
        // StartFile and ReportGivenUp later read this count.
        SetFormatsChannels(1);
    }
    auto capture = std::make_unique<TDSWaveRecorderDC>(deviceID_, static_cast<int>(inputFormat_->SamplesPerSec()),
                                                      inputFormat_->Channels(), channelMode_, *env_.captures,
                                                      env_.devices);
    capture->SetNotifyWindow(notifyWindow_);
    capture->SetAudioRecID(static_cast<int>(audioRecID_));
    capture->SetLevelMeter(env_.levelMeter);
    capture->SetUserNotices(env_.notices, env_.applicationTitle);
    // The handlers keep a pointer to this recorder and run on writer threads, so the recorder must
    // outlive the writers of every capture it owns, those in hungCaptures_ included.
    capture->SetWriteFailureHandler([this](int channel, const std::string& file, const std::string& reason) {
        ReportWriteFailure(channel, file, reason);
    });
    capture->SetFileCheckInterval(env_.fileCheckInterval);
    capture->SetLossHandler([this](int channel, const std::string& file, const TAudioLoss& loss) {
        ReportLoss(channel, file, loss);
    });
    capture->SetLog(env_.log);
    capture->SetDeviceRetryInterval(env_.deviceRetryInterval);
    capture->SetStallLimits(env_.stallAfter, env_.firstBufferWithin);
    capture->SetSteadyClock(env_.steadyNow);
    capture->SetWriterStop(WriterStop());
    capture->SetBuffers(buffers_);
    capture->SetBufferTime(bufferTime_);
    capture->StartRecording();
    // Held in a local until it has started, so an exception above destroys the new capture and
    // leaves capture_ as it was.
    capture_ = std::move(capture);
    captureRunning_ = capture_->Recording();
    if (captureRunning_)
        LogCaptureStart();
    return captureRunning_;
}

void TDSCustomAudioRecorderDC::LogCaptureStart()
{
    TCaptureStartNote note;
    note.recorder = "HiFi recorder";
    note.device = deviceID_;
    note.deviceName = DeviceName();
    note.path = capture_->CapturePath();
    note.sampleRate = static_cast<int>(inputFormat_->SamplesPerSec());
    // Dual Channel captures both inputs and writes each to a mono file.
    note.channels = channelMode_ == TChannelMode::cmDualChannel ? 2 : inputFormat_->Channels();
    note.written = OutputDescription();
    while (!note.written.empty() && note.written.back() == ' ')
        note.written.pop_back();
    WriteCaptureStartLog(env_.log, note, std::chrono::system_clock::now());
}

// On a writer's thread: the file has ended with what reached the disk; the operator is told at once,
// without waiting for the box.
void TDSCustomAudioRecorderDC::ReportWriteFailure(int channel, const std::string& fileName, const std::string& reason)
{
    {
        // IsRecording reads these names from other threads, hence the lock. It is released before
        // the notice, so showing the message cannot hold up a caller of IsRecording.
        std::lock_guard guard(endedLock_);
        (channel == 2 ? endedFile2_ : endedFile1_) = fileName;
    }
    if (env_.notices)
        env_.notices->showMessage(env_.applicationTitle,
                                  "The HiFi recording file\r" + fileName + "\r(channel " + std::to_string(channel) +
                                      ") could not be written:\r" + reason +
                                      "\r\rThe file was closed with the audio it holds.\rRecording goes on with the next "
                                      "file.",
                                  platform::NoticeIcon::Error);
}

// On a writer's thread: the first audio lost in a file (one message per file; every loss is in the
// log). Posted, never waited for.
void TDSCustomAudioRecorderDC::ReportLoss(int channel, const std::string& fileName, const TAudioLoss& loss)
{
    if (env_.notices)
        env_.notices->showMessage(env_.applicationTitle,
                                  "Audio was lost while recording the HiFi file\r\r" + fileName + "\r(channel " +
                                      std::to_string(channel) + ")\r\r" + DescribeLoss(loss) +
                                      ".\r\rFurther losses in this file are written to the log only.",
                                  platform::NoticeIcon::Warning);
}

// Takes env_.stopWait as it is at this moment; a later change there reaches a writer only through
// a newly made value. That is why the destructor builds one again, and EndChannelFile makes its
// own for each stop.
TWriterStop TDSCustomAudioRecorderDC::WriterStop()
{
    TWriterStop stop;
    stop.wait = env_.stopWait;
    stop.onGaveUp = [this](int channel, const std::string& fileName, std::uint64_t droppedBytes) {
        ReportGivenUp(channel, fileName, droppedBytes);
    };
    return stop;
}

// On the stopping thread: the disk took nothing for the hang limit, so the stop went on without the
// audio still queued for the file.
void TDSCustomAudioRecorderDC::ReportGivenUp(int channel, const std::string& fileName, std::uint64_t droppedBytes)
{
    // Turns the dropped bytes into seconds of 16-bit audio: 22050 Hz with one channel is 44100
    // bytes a second, so 88200 dropped bytes are 2 s. A rate of zero gives 0 s and not a division
    // by zero.
    const std::uint64_t bytesPerSec =
        static_cast<std::uint64_t>(inputFormat_->SamplesPerSec()) * inputFormat_->Channels() * 2;
    const std::string lost =
        SecondsText(bytesPerSec ? static_cast<double>(droppedBytes) / static_cast<double>(bytesPerSec) : 0.0);
    const std::string hangSeconds = SecondsText(static_cast<double>(env_.stopWait.hangLimit.count()) / 1000.0);
    WriteRecorderLog(env_.log, LocalTimeText(std::chrono::system_clock::now()) + " HiFi channel " +
                                   std::to_string(channel) + ": the disk took nothing for " + hangSeconds +
                                   " s while the file " + fileName + " was finished; " +
                                   lost + " s of audio captured before the stop were not written");
    if (env_.notices)
        env_.notices->showMessage(env_.applicationTitle,
                                  "The HiFi recording file\r" + fileName + "\r(channel " + std::to_string(channel) +
                                      ") could not be finished: its disk took nothing for " + hangSeconds +
                                      " s.\r\r" + lost +
                                      " s of audio captured before the stop were not written.",
                                  platform::NoticeIcon::Error);
}

std::string TDSCustomAudioRecorderDC::Folder(const std::string& fileName) const
{
    const auto slash = fileName.rfind('/');
    // The slash is kept: "/data/a.wav" gives "/data/", and a bare "a.wav" gives an empty text.
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// Puts a channel onto a new file and opens the device if no capture exists yet. A channel number
// other than 1 or 2, or channel 2 outside Dual Channel mode, returns false; other failures throw
// with a text for the operator.
bool TDSCustomAudioRecorderDC::StartFile(unsigned channel, const std::string& fileName)
{
    if (channel != 1 && channel != 2)
        return false;
    // Cleared first, so every refusal or exception below leaves the channel marked as not
    // recording. Only the last step sets it again.
    ChannelRecording(channel) = false;
    if (channel == 2 && channelMode_ != TChannelMode::cmDualChannel) {
        if (env_.notices)
            env_.notices->showMessage("Audio Device Error",
                                      "The second channel of Audio device " + std::to_string(deviceID_) + ", type " +
                                          DeviceName() + "\r" + "can only be directly controlled in Dual Channel Mode.",
                                      platform::NoticeIcon::Error);
        return false;
    }
    // With an untested format nothing is opened, and the missing capture then leads to the
    // compression manager's message below.
    if (!capture_ && !formatUntested_)
        StartWaveIn();
    if (fileName.empty())
        throw std::runtime_error("No filename specified for Audio Device " + std::to_string(deviceID_) + " " +
                                 DeviceName() + ", Channel " + std::to_string(channel) + "!");
    if (!capture_)
        throw std::runtime_error("Windows Audio Compression Manager appears unable to\rprocess audio in " +
                                 OutputDescription() + " in " + std::to_string(outputFormat_->Channels()) +
                                 " Channel(s)." + "\r\r" + "Perhaps...." + "\r\r" +
                                 "1.  Your user level is unable to delete the old test file - " + "\r" + "    " +
                                 TrialFileName() + "." + "\r" + "    (Log in at higher level and remove it.)" + "\r\r" +
                                 "2.  The Audio Compression Manager on this PC may be faulty.");

    TDSEncodingThreadDC* writer = channel == 1 ? capture_->Writer1() : capture_->Writer2();
    (channel == 1 ? fileName1_ : fileName2_) = fileName;
    auto input = TDSWaveFormat::CreatePCM16(inputFormat_->SamplesPerSec(), inputFormat_->Channels());
    auto output = outputFormat_->CloneFormat();
    std::string why;
    std::unique_ptr<TDSStream> chain;
    // An exception is treated like a null chain: its text becomes the reason, so both kinds of
    // failure reach the same log line and message. Letting it out here would leave the writer on
    // the previous file.
    try {
        chain = env_.chains->CreateWriteStream(fileName, *input, *output, compressionRealtime_, why);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!writer) {
        chain.reset();
        throw std::runtime_error("Could not create a file in " + Folder(fileName) + ".");
    }
    if (!chain) {
        // The message names only the folder; why the file could not be made (a full disk, no
        // descriptor or thread left, the folder gone) is on the log.
        WriteRecorderLog(env_.log, LocalTimeText(std::chrono::system_clock::now()) + " HiFi channel " +
                                       std::to_string(channel) + ": the file " + fileName + " could not be made: " +
                                       (why.empty() ? std::string("no reason was given") : why));
        // The previous file ends; the writer holds back until a file can be made.
        writer->SetActive(false);
        writer->HandOver(nullptr, {});
        throw std::runtime_error("Could not create a file in " + Folder(fileName) + ".");
    }
    // The writer finishes the previous file after the buffers already given to it and writes every
    // later buffer (the held-back ones first) into this one; nobody waits for it here.
    writer->HandOver(std::move(chain), fileName);
    // Switched on only after the hand-over, when the new chain is already in place.
    writer->SetActive(true);
    ChannelRecording(channel) = true;
    return true;
}

// Ends the file of one channel and leaves the capture running. Without a capture or a writer there
// is nothing to end.
void TDSCustomAudioRecorderDC::EndChannelFile(unsigned channel)
{
    TDSEncodingThreadDC* writer = !capture_ ? nullptr : channel == 1 ? capture_->Writer1() : capture_->Writer2();
    if (!writer)
        return;
    writer->EndFile(WriterStop());
}

// The device stays open, so the next StartFile only needs to hand a new chain to the writer.
// Returns false if the channel was not recording.
bool TDSCustomAudioRecorderDC::StopFile(unsigned channel)
{
    if (channel != 1 && channel != 2)
        return false;
    if (!ChannelRecording(channel))
        return false;
    EndChannelFile(channel);
    ChannelRecording(channel) = false;
    return true;
}

std::string TDSCustomAudioRecorderDC::FreeCapture()
{
    if (!capture_)
        return {};
    // The failure text is taken before the capture is moved or destroyed, and returned so that
    // StopAll can throw it once everything is cleaned up.
    const std::string failure = capture_->Stop();
    // A writer left waiting on a hung disk would make this reset wait with it, and the stop of the
    // other task after this one: its capture is kept until the writer is done.
    std::erase_if(hungCaptures_, [](const std::unique_ptr<TDSWaveRecorderDC>& c) { return !c->WriterWaitsOnDisk(); });
    // After the move capture_ is empty and the reset below does nothing; otherwise that reset
    // destroys the capture. Either way capture_ ends up null, so the next StartFile can open the
    // device again.
    if (capture_->WriterWaitsOnDisk())
        hungCaptures_.push_back(std::move(capture_));
    capture_.reset();
    captureRunning_ = false;
    channelRecording1_ = channelRecording2_ = false;
    return failure;
}

bool TDSCustomAudioRecorderDC::StopAll()
{
    // The device stops first and then each writer finishes its file, so the two files of a dual
    // recording end with the same buffer.
    if (!capture_) {
        channelRecording1_ = channelRecording2_ = false;
        return false;
    }
    const std::string failure = FreeCapture();
    // Called once the capture is gone and the channels are cleared, so the handler sees a recorder
    // at rest. The failure is thrown only afterwards, so the event is not lost when the stop went
    // badly.
    if (Stopped)
        Stopped(*this);
    if (!failure.empty())
        throw std::runtime_error(failure);
    return true;
}

// May wait as long as the disks do, which is why FreeCapture sets these captures aside and does
// not join them itself.
void TDSCustomAudioRecorderDC::FinishGivenUpFiles()
{
    hungCaptures_.clear(); // each joins its writers, which finish their files
}

// Throws for a channel other than 1 or 2, where StartFile and StopFile return false.
bool TDSCustomAudioRecorderDC::IsRecording(unsigned channel)
{
    if (channel != 1 && channel != 2)
        throw std::runtime_error("Function IsRecording - Channel " + std::to_string(channel) + " is not allowable.");
    if (!ChannelRecording(channel))
        return false;
    // A file its writer ended for a failed write is written no more, though the channel stays set.
    std::lock_guard guard(endedLock_);
    // ReportWriteFailure stores the name of the file that failed, so equal names mean this file
    // has already ended. Once StartFile sets a different name the two differ again, and the
    // channel counts as recording.
    return (channel == 1 ? endedFile1_ : endedFile2_) != (channel == 1 ? fileName1_ : fileName2_);
}

} // namespace sorvane
