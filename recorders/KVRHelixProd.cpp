/*
 * Records captured audio through the loaded encoder library, with one encoder for each channel.
 * Initialise comes first: it opens the library, makes the encoders and picks device and flavour,
 * and starting or stopping a file throws until it has succeeded. Buffers go from a channel's
 * encode thread into its encoder; ended files go from the encoder to the finisher, which calls
 * back into StampEnded. A start readies the encoder before the capture, while a stop marks the
 * ends first and then waits for the files up to a limit.
 */
#include "recorders/KVRHelixProd.h"

#include "platform/files/IniFile.h"
#include "platform/files/ProgramFolder.h"
#include "platform/files/Registry.h"
#include "recorders/KVRRealAudioFileHdr.h"
#include "recorders/WaveUtilsLevelMeter.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace sorvane {

using namespace helix;

namespace {

const char* const kNotInitialised = "KVR HelixProducer not initialised!";
const char* const kProdNotInitialised = "TKVRHelixProd not initialised!";
const char* const kRightChannelOnlyInDual =
    "KVR HelixProducer error - \r\rThe right channel is only available separately in Dual Channel mode.";
// Only shown in error messages; the lookup itself uses kCodecsRegistryKey, which has no leading
// backslash.
const char* const kCodecsKeyShown = "\\HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs";

const char* const kKeyDeviceName = "Device Name";
const char* const kKeyChannelMode = "ChannelMode";
const char* const kKeyFlavour = "RealAudio Flavor";

const char* const kStampNameProperty = "KVRFN";
const char* const kStampHashProperty = "KVRHA";

// The returned reader holds its own copy of folder, since it outlives this call. The key is split
// at its first backslash, which stays with the path: "HKEY_CLASSES_ROOT\Software" gives the root
// "HKEY_CLASSES_ROOT" and the path "\Software". A key that does not exist gives nullopt, while one
// that exists without a readable value gives an empty string, so the caller can tell the two
// apart.
RegistryDefaultValueReader RegistryIn(const std::string& folder)
{
    return [folder](const std::string& keyPath) -> std::optional<std::string> {
        auto slash = keyPath.find('\\');
        std::string root = slash == std::string::npos ? keyPath : keyPath.substr(0, slash);
        std::string path = slash == std::string::npos ? std::string() : keyPath.substr(slash);
        platform::Registry registry(folder);
        if (!registry.keyExists(root, path))
            return std::nullopt;
        return registry.readValue(root, path).value_or(std::string());
    };
}

} // namespace

// Fills the gaps in the environment with defaults, except for the capture factory, which the
// caller must supply. No encoder exists yet after this; Initialise makes them.
TKVRHelixProd::TKVRHelixProd(THelixProdEnvironment environment, bool allowDualChannel, bool includeAAC)
    : env_(std::move(environment)), allowDualChannel_(allowDualChannel)
{
    if (env_.programFolder.empty())
        env_.programFolder = platform::programFolder();
    // The library path is later made by plain joining, so the folder has to end in a slash.
    if (!env_.programFolder.empty() && env_.programFolder.back() != '/')
        env_.programFolder += '/';
    // Comes after the folder is settled, because the reader copies it.
    if (!env_.registry)
        env_.registry = RegistryIn(env_.programFolder);
    if (!env_.library)
        env_.library = std::make_unique<TDlopenHelixLibrary>();
    if (!env_.stampRetryWait)
        env_.stampRetryWait = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    if (!env_.captures)
        throw std::invalid_argument("TKVRHelixProd needs a capture factory");
    if (!env_.levelMeter) {
        // ownMeter_ owns the default meter; the environment only points to it.
        ownMeter_ = std::make_unique<TWaveUtilsLevelMeter>();
        env_.levelMeter = ownMeter_.get();
    }
    codecs_.SetIncludeAAC(includeAAC);
    codecs_.SetRegistryReader(env_.registry);
    codecs_.SetAlerts(env_.alerts);
    finisher_ = std::make_unique<TLogFileFinisher>([this](const THxEndedFile& file) { StampEnded(file); });
    capture_ = std::make_unique<TKVRHxWaveRec>(allowDualChannel, *env_.captures, env_.devices);
    capture_->SetLevelMeter(env_.levelMeter);
    capture_->SetUserNotices(env_.notices, env_.applicationTitle);
    capture_->SetAlerts(env_.alerts);
    capture_->SetLog(env_.log);
    capture_->SetStallLimits(env_.stallAfter, env_.firstBufferWithin);
    capture_->SetSteadyClock(env_.steadyNow);
    capture_->SetAudioRecID(audioRecID_);
}

TKVRHelixProd::~TKVRHelixProd()
{
    // The owner is going: no events of its may run here.
    env_.stopWait.pump = nullptr;
    // An exception that left the destructor would end the program, so whatever the stop throws is
    // dropped here.
    try {
        StopAll();
    } catch (...) {
    }
    // The encode threads call the encoders: unhook them before either goes.
    UnhookEncoders();
    capture_.reset();
    // Each encoder's sink calls finisher_->Add, so the finisher has to outlive the encoders.
    encoders_.clear();
    finisher_.reset(); // finishes and stamps whatever the encoders handed over last
}

// The hooks hold plain encoder pointers, so this must run before encoders_ is emptied. It goes by
// the capture's channel count, not by encoders_, and so also works when Initialise failed with
// only some encoders made.
void TKVRHelixProd::UnhookEncoders()
{
    for (int channel = 1; channel <= capture_->ChannelCount(); ++channel) {
        capture_->EncodeThread(channel).SetOnBuffer(nullptr);
        capture_->EncodeThread(channel).SetOnLoss(nullptr);
    }
}

// The capture gets the ID at once, the encoders only during Initialise.
void TKVRHelixProd::SetAudioRecID(int id)
{
    audioRecID_ = id;
    capture_->SetAudioRecID(id);
}

// Tells only the encoders. The capture learns the mode from SelectFlavour, which hands
// channelMode_ to SetParams, so a mode set here reaches the capture's format with the next
// SelectFlavour.
void TKVRHelixProd::SetChannelMode(TChannelMode mode)
{
    channelMode_ = mode;
    for (auto& e : encoders_)
        e->SetChannelMode(mode);
}

void TKVRHelixProd::CheckInitialised(const char* message) const
{
    if (!initialised_)
        throw std::runtime_error(message);
}

std::string TKVRHelixProd::DeviceName() const
{
    CheckInitialised(kProdNotInitialised);
    std::string name = env_.devices ? env_.devices->productName(capture_->DeviceID()) : std::string();
    return name.empty() ? "Invalid Audio Device" : name;
}

void TKVRHelixProd::GetFlavourName(std::string& text)
{
    CheckInitialised(kNotInitialised);
    // A failed codec lookup becomes a display text here and a rate of 0 in GetKbPerSec, so a
    // caller that only shows these values is not stopped by it. The check for initialisation
    // stands outside the try and still throws.
    try {
        TCodecInfo info;
        codecs_.GetCodecInfo(flavourIndex_, info);
        text = info.displayName;
    } catch (const std::exception&) {
        text = "ERROR - invalid Codec Index!";
    }
}

double TKVRHelixProd::GetKbPerSec()
{
    CheckInitialised(kNotInitialised);
    try {
        TCodecInfo info;
        codecs_.GetCodecInfo(flavourIndex_, info);
        // Bits per second become kbit/s with 1000, not 1024: 64000 gives 64, from which
        // GetMBPerDay makes 675.
        return static_cast<double>(info.avgBitrate) / 1000.0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::int64_t TKVRHelixProd::GetMBPerDay()
{
    CheckInitialised(kNotInitialised);
    return MBPerDayOf(GetKbPerSec());
}

// Goes by allowDualChannel_, not by the current mode, so the metadata of channel 2 can be reached
// in mono or stereo mode too, as long as the recorder was built with two encoders.
void TKVRHelixProd::CheckChannel(int channel) const
{
    CheckInitialised(kProdNotInitialised);
    if (allowDualChannel_) {
        if (channel != 1 && channel != 2)
            CheckHelixResult(HXR_FAIL, "MetaData Channel value must be 1 or 2 !");
    } else if (channel != 1) {
        CheckHelixResult(HXR_FAIL, "MetaData Channel value must 1!\rAllowDualChannel is False");
    }
}

int TKVRHelixProd::GetText(int channel, const std::string& name, std::string& value)
{
    CheckChannel(channel);
    const char* text = nullptr;
    HX_RESULT r = Encoder(channel).MetaData()->GetString(name.c_str(), &text);
    // value is replaced whatever the result, and is empty when the call fails or yields a null
    // pointer, so no text from an earlier call is left in it.
    value = r == HXR_OK && text ? text : "";
    return r;
}

void TKVRHelixProd::SetText(int channel, const std::string& name, const std::string& value)
{
    CheckChannel(channel);
    Encoder(channel).MetaData()->SetString(name.c_str(), value.c_str());
}

int TKVRHelixProd::GetTitle(int channel, std::string& value) { return GetText(channel, prop::kTitle, value); }
int TKVRHelixProd::GetAuthor(int channel, std::string& value) { return GetText(channel, prop::kAuthor, value); }
int TKVRHelixProd::GetCopyright(int channel, std::string& value) { return GetText(channel, prop::kCopyright, value); }
int TKVRHelixProd::GetMetaData(int channel, const std::string& name, std::string& value)
{
    return GetText(channel, name, value);
}
void TKVRHelixProd::SetTitle(int channel, const std::string& value) { SetText(channel, prop::kTitle, value); }
void TKVRHelixProd::SetAuthor(int channel, const std::string& value) { SetText(channel, prop::kAuthor, value); }
void TKVRHelixProd::SetCopyright(int channel, const std::string& value) { SetText(channel, prop::kCopyright, value); }
void TKVRHelixProd::SetMetaData(int channel, const std::string& name, const std::string& value)
{
    SetText(channel, name, value);
}

platform::IMessageTarget* TKVRHelixProd::GetNotifyWindow()
{
    // Before Initialise there are no encoders, so the capture answers with the window it was
    // given.
    return encoders_.empty() ? capture_->NotifyWindow() : encoders_.front()->NotifyWindow();
}

void TKVRHelixProd::SetNotifyWindow(platform::IMessageTarget* window)
{
    for (auto& e : encoders_)
        e->SetNotifyWindow(window);
    // The capture keeps the window as well, and Initialise copies it from there into the new
    // encoders. A window set before Initialise is therefore not lost.
    capture_->SetNotifyWindow(window);
}

// Checks the codec folder, makes and hooks up the encoders, loads the library, reads the codecs
// and then applies the settings. Failures are thrown, not returned as false. initialised_ is set
// last, so a failed call can be repeated, while a call after success returns at once without
// reading the settings again.
bool TKVRHelixProd::Initialise()
{
    if (initialised_)
        return true;
    if (audioRecID_ < 1) {
        env_.alerts.Beep();
        throw std::runtime_error("KVRHelixProd initialise error -\r\rAudioRecID < 1 !!");
    }

    std::optional<std::string> folder;
    // A reader that throws counts as a key that cannot be opened, so both cases end in the same
    // message.
    try {
        folder = env_.registry(kCodecsRegistryKey);
    } catch (...) {
        folder.reset();
    }
    if (!folder)
        throw std::runtime_error(std::string("KVRHelixProd initialise error -\rCould not open registry key for RealPlayer "
                                             "file path..\r") +
                                 "\"" + kCodecsKeyShown + "\"");
    codecFolder_ = *folder;
    // With an error_code, is_directory answers false for a path it cannot examine instead of
    // throwing, so this message covers that case too.
    std::error_code ec;
    if (!std::filesystem::is_directory(codecFolder_, ec))
        throw std::runtime_error(std::string("KVRHelixProd initialise error -\rThe registry key for RealPlayer file "
                                             "path\r") +
                                 "\"" + kCodecsKeyShown + "\"" + "\rcontained the value\r" + "\"" + codecFolder_ + "\"" +
                                 "\r" + "This is not a valid path.");

    // Encoders, each bound to its channel's encode thread.
    encoders_.clear();
    // Two encoders exist whenever dual channel is allowed, whatever mode is in use; the stored
    // mode is not read until LoadSettings below.
    const int count = allowDualChannel_ ? 2 : 1;
    for (int channel = 1; channel <= count; ++channel) {
        auto encoder = std::make_unique<TKVRHxEncoder>();
        TKVRHxEncodeThread& thread = capture_->EncodeThread(channel);
        // The address of the encoder itself, which does not change when the unique_ptr moves into
        // encoders_.
        TKVRHxEncoder* e = encoder.get();
        thread.SetOnBuffer([e](const void* buffer, std::uint32_t n, int ch) { e->EncodeSample(buffer, n, ch); });
        thread.SetOnLoss([e](const TAudioLoss& loss) { e->NoteLoss(loss); });
        encoder->SetEncodeThread(&thread);
        encoder->SetActive(false);
        encoder->SetChannelMode(channelMode_);
        encoder->SetNotifyWindow(capture_->NotifyWindow());
        encoder->SetUserNotices(env_.notices, env_.applicationTitle);
        encoder->SetAlerts(env_.alerts);
        encoder->SetLog(env_.log);
        encoder->SetFileCheckInterval(env_.fileCheckInterval);
        // Handing the file over lets the encoder go on with its next file while the finisher deals
        // with this one.
        encoder->SetEndedFileSink([this](THxEndedFile file) { finisher_->Add(std::move(file)); });
        encoders_.push_back(std::move(encoder));
    }

    try {
        // The library is opened by absolute path once and stays loaded.
        const std::string libraryPath = env_.programFolder + kLibraryRelativePath;
        // The flag is set only when all the checks below have passed, and a later failure does not
        // clear it. A repeated Initialise after, say, a device error thus skips the loading.
        if (!libraryLoaded_) {
            std::string error;
            if (!env_.library->Open(libraryPath, error))
                throw std::runtime_error("KVRHelixProd Initialise error -\r\rCould not get a handle to the dynamic link "
                                         "library\r" +
                                         libraryPath + "\r(" + error + ")");
            if (!env_.library->HasSymbol(kSetDllAccessPathName) || !env_.library->HasSymbol(kCreateJobFactoryName))
                throw std::runtime_error(std::string("KVRHelixProd Initialise error -\r\rCould not get addresses for "
                                                     "Helix Producer procedures\r") +
                                         "\"" + kSetDllAccessPathName + "\"" + " and/or " + "\"" +
                                         kCreateJobFactoryName + "\"" + ".");
            // A library without a descriptor is accepted; only a descriptor that names another
            // version is refused.
            if (const HXTLibraryDescriptor* d = env_.library->Descriptor(); d && d->interfaceVersion != kInterfaceVersion)
                throw std::runtime_error("KVRHelixProd Initialise error -\r\rThe library\r" + libraryPath +
                                         "\rhas interface version " + std::to_string(d->interfaceVersion) +
                                         ", this program needs version " + std::to_string(kInterfaceVersion) + ".");
            libraryLoaded_ = true;
        }

        HX_RESULT r;
        // An exception from the library call is turned into HXR_FAIL, so it is reported with the
        // same message as a failing result.
        try {
            r = env_.library->CreateJobFactory(classFactory_.put());
        } catch (...) {
            r = HXR_FAIL;
        }
        CheckHelixResult(r, "Could not create Helix Producer ClassFactory.");
        // A good result without an object is treated as a failure too, because the codec list and
        // the encoders below work from this factory.
        if (!classFactory_)
            CheckHelixResult(HXR_FAIL, "Could not create Helix Producer ClassFactory.");

        codecs_.SetClassFactory(classFactory_.get());
        codecs_.ReadCodecs();

        for (int channel = 1; channel <= count; ++channel) {
            TKVRHxEncoder& e = Encoder(channel);
            e.SetClassFactory(classFactory_.get());
            e.CreateObjects();
            e.SetAudioRecID(audioRecID_);
            e.SetChannel(channel);
        }

        // The order matters. LoadSettings looks the flavour up in the codecs read above and sets
        // the channel mode, ResolveStoredDevice starts from the device name it loaded, and
        // SelectFlavour passes the flavour's rate and the mode on to the capture.
        LoadSettings();
        ResolveStoredDevice();
        SelectFlavour(flavourIndex_);
    } catch (...) {
        // Takes back what this call built, with the hooks first because they point at the
        // encoders. The library stays loaded.
        UnhookEncoders();
        encoders_.clear();
        classFactory_.reset();
        throw;
    }
    initialised_ = true;
    return true;
}

void TKVRHelixProd::ResolveStoredDevice()
{
    if (!env_.devices)
        throw std::runtime_error(kNoSuitableDevicesMessage);
    // A stored name that is not listed becomes the chosen device's name, so the dialog and the next
    // save show the device that records; a listed one is kept as stored.
    const std::string stored = storedDeviceName_;
    // storedDeviceName_ goes in as the wanted name and may come back changed, which is why a copy
    // is kept for the comparison. An empty stored name also takes the chosen device's name, but
    // logs nothing.
    TResolvedDevice chosen = ResolveDevice(*env_.devices, audioRecID_, deviceList_, storedDeviceName_);
    // A device named in the settings that is not there (unplugged, or its sound server not up when
    // the list was made) is replaced without a word to the operator; the log says which records.
    if (!stored.empty() && storedDeviceName_ != stored)
        WriteRecorderLog(env_.log, "the Log recorder's device \"" + stored +
                                       "\" named in the settings is not among the usable recording devices; \"" +
                                       storedDeviceName_ + "\" records in its place");
    devicePosition_ = chosen.ListIndex;
    // Open the device that was chosen: its device number, not its place among the suitable ones.
    capture_->SetDeviceID(chosen.DeviceID);
}

// The codec's sample rate goes to the capture and to the encoders alike, so the two agree. The
// lookup comes first, so if it throws, neither has been changed.
void TKVRHelixProd::SelectFlavour(int index)
{
    TCodecInfo info;
    codecs_.GetCodecInfo(index, info);
    capture_->SetParams(info.audioSampleRate, 16, channelMode_, 2);
    for (auto& e : encoders_) {
        e->SetSampleRate(info.audioSampleRate);
        e->SetCodecName(info.codecName);
        e->SetCodecFlavor(info.codecFlavor);
    }
}

void TKVRHelixProd::LoadSettings()
{
    platform::IniFile ini(env_.settingsPath);
    const std::string section = SettingsSection();
    storedDeviceName_ = ini.readString(section, kKeyDeviceName, "");
    std::int64_t mode = ini.readInteger(section, kKeyChannelMode, 0);
    // A number outside 0 to 2 counts as dual channel, so -1 and 3 both give cmDualChannel. That in
    // turn becomes mono when dual channel is not allowed, since there is then only one encoder.
    TChannelMode m = mode >= 0 && mode <= 2 ? static_cast<TChannelMode>(mode) : TChannelMode::cmDualChannel;
    if (m == TChannelMode::cmDualChannel && !allowDualChannel_)
        m = TChannelMode::cmMono;
    SetChannelMode(m);
    const std::string flavour = ini.readString(section, kKeyFlavour, "");
    // Tries the stored display name, then FindMusicFlavour(16000), then index 0. A negative index
    // means not found, so a name that is no longer in the list does not make Initialise fail at
    // this point.
    flavourIndex_ = codecs_.FindByDisplayName(flavour);
    if (flavourIndex_ < 0)
        flavourIndex_ = codecs_.FindMusicFlavour(16000);
    if (flavourIndex_ < 0)
        flavourIndex_ = 0;
}

void TKVRHelixProd::SaveSettings()
{
    platform::IniFile ini(env_.settingsPath);
    const std::string section = SettingsSection();
    ini.writeString(section, kKeyDeviceName, storedDeviceName_);
    ini.writeInteger(section, kKeyChannelMode, static_cast<int>(channelMode_));
    TCodecInfo info;
    codecs_.GetCodecInfo(flavourIndex_, info);
    // Saved as the display name, which is what LoadSettings searches for, so the setting does not
    // depend on the order of the codec list.
    ini.writeString(section, kKeyFlavour, info.displayName);
}

bool TKVRHelixProd::StartWaveIn()
{
    CheckInitialised("KVR HelixProducer not initialised!\rFunction - StartWaveIn");
    // A failed start sounds the alert, and the exception then goes on to the caller unchanged.
    // StartFile does the same.
    try {
        StartCapture();
    } catch (...) {
        env_.alerts.Beep();
        throw;
    }
    return true;
}

// Stricter than CheckChannel: channel 2 is refused outside dual channel mode even though its
// encoder may exist. The mode is tested before the range, so channel 2 gets the message about the
// mode and not the one about an invalid number.
void TKVRHelixProd::CheckFileChannel(unsigned channel, const char* function) const
{
    CheckInitialised(kNotInitialised);
    if (channelMode_ != TChannelMode::cmDualChannel && channel == 2)
        throw std::runtime_error(kRightChannelOnlyInDual);
    if (channel < 1 || channel > encoders_.size())
        throw std::runtime_error(std::string("KVR HelixProducer error - invalid Channel number reference!\rFunction - ") +
                                 function);
}

// The finisher calls this for each ended file. A file ended by a stop is tried in any case, one
// ended otherwise only while doEncryptFileName_ is set. Standard exceptions from StampFile go no
// further than this method, so one bad file does not disturb the finisher.
void TKVRHelixProd::StampEnded(const THxEndedFile& file)
{
    if (!file.byStop && !doEncryptFileName_.load())
        return;
    try {
        StampFile(file.fileName);
    } catch (const std::exception& e) {
        // The file is closed whatever happened to the next one; a stamp that cannot be written is
        // a warning about this file. At a stop a file without its own name keeps its placeholder.
        if (!file.byStop && env_.notices)
            env_.notices->showMessage(env_.applicationTitle, e.what(), platform::NoticeIcon::Warning);
    }
}

bool TKVRHelixProd::StartFile(unsigned channel, const std::string& fileName)
{
    CheckFileChannel(channel, "StartFile");
    TKVRHxEncoder& e = Encoder(static_cast<int>(channel));
    // The capture's rate covers both sides of the stereo input, but in dual channel mode each
    // encoder gets one side. A capture of 176400 bytes a second is 88200 for each encoder.
    int bytesPerSec = capture_->BytesPerSec();
    if (channelMode_ == TChannelMode::cmDualChannel)
        bytesPerSec /= 2;
    e.SetBytesPerSec(static_cast<std::uint32_t>(bytesPerSec));
    // These have to be in the metadata before StartEncoding so that the new file carries them.
    // StampFile later compares the stored name with the file's own before it writes the stamp; the
    // two rows of 64 asterisks are placeholders until then.
    if (doEncryptFileName_.load()) {
        e.MetaData()->SetString(kStampNameProperty, BareFileName(fileName).c_str());
        e.MetaData()->SetString(kStampHashProperty, std::string(64, '*').c_str());
        e.MetaData()->SetString(kFileDigestProperty, std::string(64, '*').c_str());
    }
    e.SetFileName(fileName);
    // The previous file ends here whatever follows; the finishing thread finishes and stamps it.
    e.StartEncoding();
    // The capture starts after the encoder, so the first buffer captured already has a file to go
    // to.
    try {
        StartCapture();
    } catch (...) {
        env_.alerts.Beep();
        throw;
    }
    return true;
}

void TKVRHelixProd::StartCapture()
{
    // Only the change from stopped to running is logged. A StartFile during a running capture
    // calls Start as well but adds no log entry.
    const bool wasCapturing = capture_->Capturing();
    capture_->Start();
    if (wasCapturing || !capture_->Capturing())
        return;
    TCaptureStartNote note;
    note.recorder = "Log recorder";
    note.device = capture_->DeviceID();
    note.deviceName = DeviceName();
    note.path = capture_->CapturePath();
    note.sampleRate = static_cast<int>(capture_->SampleRate());
    note.channels = static_cast<int>(capture_->CaptureChannels());
    std::string flavour;
    GetFlavourName(flavour);
    note.written = "\"" + flavour + "\"";
    WriteCaptureStartLog(env_.log, note, std::chrono::system_clock::now());
}

// The encoders come first because they feed the finisher: it could be idle simply because a file
// has not been handed over yet. The result is false as soon as one wait gives up, and the
// remaining waits are then skipped.
bool TKVRHelixProd::WaitForEndedFiles(const TStopWait& wait)
{
    for (auto& e : encoders_)
        if (!e->WaitChangesDone(wait))
            return false;
    return finisher_->WaitIdle(wait);
}

void TKVRHelixProd::StopChannels(std::initializer_list<int> channels)
{
    // Every channel ends at the same buffer: the ends are all marked before any is waited for.
    for (int channel : channels)
        Encoder(channel).StopEncoding();
    if (!WaitForEndedFiles(env_.stopWait))
        ReportUnfinished();
    // Cleared only now, because ReportUnfinished reads the names from the encoders.
    for (int channel : channels)
        Encoder(channel).SetFileName("");
}

// Works out the lost audio from the bytes still queued for all channels: 352800 bytes at 176400 a
// second are 2 s. A rate of 0 gives 0 s instead of a division by zero. The log gets its entry even
// when there is no one to show the notice.
void TKVRHelixProd::ReportUnfinished()
{
    std::uint64_t queuedBytes = 0;
    for (int channel = 1; channel <= capture_->ChannelCount(); ++channel)
        queuedBytes += capture_->EncodeThread(channel).QueuedBytes();
    const int bytesPerSec = capture_->BytesPerSec();
    const double seconds = bytesPerSec > 0 ? static_cast<double>(queuedBytes) / bytesPerSec : 0.0;
    std::string files;
    for (auto& e : encoders_)
        if (const std::string name = e->FileName(); !name.empty())
            files += "\r" + name;
    // A file can be known to an encoder and be pending in the finisher at the same time, so names
    // already in the text are passed over.
    for (const std::string& name : finisher_->Pending())
        if (files.find(name) == std::string::npos)
            files += "\r" + name;
    const std::string lost = SecondsText(seconds);
    const std::string hangSeconds = SecondsText(static_cast<double>(env_.stopWait.hangLimit.count()) / 1000.0);
    WriteRecorderLog(env_.log, LocalTimeText(std::chrono::system_clock::now()) + " the stop gave up on the disk: it took nothing for " +
                                   hangSeconds + " s; " + lost +
                                   " s of audio captured before the stop were not encoded; not finished:" + files);
    if (env_.notices)
        env_.notices->showMessage(env_.applicationTitle,
                                  "KVR Helix Producer error -\r\rThe disk took nothing for " + hangSeconds +
                                      " s while the recording stopped.\r" + lost +
                                      " s of audio captured before the stop were not written, and these files "
                                      "are not finished:\r" +
                                      files,
                                  platform::NoticeIcon::Warning);
}

// Leaves the capture running, so the other channel records on. The wait inside StopChannels covers
// all encoders and the finisher, not just this channel.
bool TKVRHelixProd::StopFile(unsigned channel)
{
    CheckFileChannel(channel, "StopFile");
    StopChannels({static_cast<int>(channel)});
    return true;
}

bool TKVRHelixProd::StopAll()
{
    // Answers false where the other operations throw, so a stop before Initialise, as from the
    // destructor, does no harm.
    if (!initialised_)
        return false;
    // Both channels go into one call so that their ends are marked together. Two StopFile calls
    // would wait for the first channel's file before the second channel was told to end.
    if (channelMode_ == TChannelMode::cmDualChannel && encoders_.size() >= 2) {
        CheckFileChannel(1, "StopFile");
        StopChannels({1, 2});
    } else {
        StopFile(1);
    }
    // Comes last, when the files are finished or the wait has given up.
    capture_->Stop();
    return true;
}

bool TKVRHelixProd::IsRecording(unsigned channel)
{
    CheckInitialised("KVR HelixProducer not initialised!\rFunction - IsRecording");
    if (channel < 1 || channel > encoders_.size())
        throw std::runtime_error("KVR HelixProducer error - invalid Channel number reference!\rFunction - IsRecording");
    // Reports the encoder's own state. Unlike CheckFileChannel, the test above lets channel 2
    // through in any mode if it has an encoder.
    return Encoder(static_cast<int>(channel)).IsActive();
}

// Opens the finished file exclusively, checks that the name stored in it is its own, and writes
// the stamp. An empty name or a path that is not a regular file is passed over quietly. A file
// that stays busy or cannot be opened is reported and left as it is, while a wrong stored name is
// raised as an error for the caller.
void TKVRHelixProd::StampFile(const std::string& fileName)
{
    std::error_code ec;
    if (fileName.empty() || !std::filesystem::is_regular_file(fileName, ec))
        return;
    const std::string bare = BareFileName(fileName);
    for (int attempt = 1;; ++attempt) {
        // The reader closes the file on every path, also when the check below raises.
        TKVRRealAudioFileHdr header(fileName, TKVRRealAudioFileHdr::kOpenReadWriteExclusive);
        // Only a busy file is worth another try; other open errors are reported at once below.
        // Each pass makes a new header object and so opens the file anew.
        if (!header.HasStream() && header.WasBusy()) {
            // A reader's brief probe (the browser asks whether the file is still being written).
            if (attempt < kStampAttempts) {
                env_.stampRetryWait(kStampRetryInterval);
                continue;
            }
            // There is one wait fewer than there are attempts: 5 attempts 100 ms apart would make
            // 400 ms.
            const auto heldMs = kStampRetryInterval.count() * (kStampAttempts - 1);
            ReportUnstamped(fileName, "another program kept it open",
                            "another program held it open for " + std::to_string(heldMs) + " ms");
            return;
        }
        if (!header.HasStream() && header.OpenError() != 0) {
            // A read-only file system, or a file that may not be written: the stored name cannot
            // even be read, so nothing is wrong with it.
            const std::string reason =
                std::string("it cannot be opened for writing (") + std::strerror(header.OpenError()) + ")";
            ReportUnstamped(fileName, reason, reason);
            return;
        }
        const std::string stored = header.ReadProperty(kStampNameProperty);
        // Differs when the file was renamed since it was recorded, or was begun without the name
        // property. No stamp is written then.
        if (stored != bare)
            CheckHelixResult(HXR_FAIL, "Stored file name of \r[" + stored + "]" + "\r" + " incorrect in the file " + bare);
        WriteFileStamp(header, bare);
        return;
    }
}

// Takes two wordings of the cause, since the log can carry detail, such as how long the file was
// held, that the operator's notice leaves out. The log is written first and does not depend on
// env_.notices.
void TKVRHelixProd::ReportUnstamped(const std::string& fileName, const std::string& reason,
                                    const std::string& logReason)
{
    WriteRecorderLog(env_.log, LocalTimeText(std::chrono::system_clock::now()) + " the file " + fileName +
                                   " was left unstamped: " + logReason);
    if (env_.notices)
        env_.notices->showMessage(env_.applicationTitle,
                                  "KVR Helix Producer error -\r\rThe finished recording\r\r" + fileName +
                                      "\r\rcould not be stamped: " + reason + ".\r"
                                      "Playback will report this file as changed.",
                                  platform::NoticeIcon::Warning);
}

} // namespace sorvane
