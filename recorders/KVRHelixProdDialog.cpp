// The Log recorder's device and flavour dialog: what TKVRHelixProd does with its form.
#include "recorders/KVRHelixProd.h"

#include "platform/files/NumberFormat.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr const char* kDialogNotInitialised = "KVR HelixProducer not initialised!";
constexpr const char* kNoDeviceChosen = "Please choose an audio device.";
constexpr TChannelMode kModeOrder[] = {TChannelMode::cmDualChannel, TChannelMode::cmMono, TChannelMode::cmStereo};

// Clears the open form when the dialog ends, however it ends.
class OpenFlavourForm {
public:
    OpenFlavourForm(IFlavourForm*& slot, IFlavourForm* form) : slot_(slot) { slot_ = form; }
    ~OpenFlavourForm() { slot_ = nullptr; }
    OpenFlavourForm(const OpenFlavourForm&) = delete;
    OpenFlavourForm& operator=(const OpenFlavourForm&) = delete;

private:
    IFlavourForm*& slot_;
};

} // namespace

void TKVRHelixProd::ShowSettingsDialog(bool allowChange)
{
    if (!initialised_)
        throw std::runtime_error(kDialogNotInitialised);
    if (!env_.devices)
        throw std::runtime_error(kNoSuitableDevicesMessage);
    // The list and the stored name's place afresh; the capture keeps its device.
    std::string name = storedDeviceName_;
    const TResolvedDevice resolved = ResolveDevice(*env_.devices, audioRecID_, deviceList_, name);
    devicePosition_ = resolved.ListIndex;
    if (!env_.flavourForm)
        return;

    const std::unique_ptr<IFlavourForm> form = env_.flavourForm(*this);
    const OpenFlavourForm open(flavourForm_, form.get());
    if (!allowChange)
        form->SetOkEnabled(false);

    // The device the capture records from, by its place in the list of suitable devices; the stored
    // name's place when the capture's device is no longer listed, so the selection is always valid.
    int selected = resolved.ListIndex;
    const std::string captureName = env_.devices->productName(capture_->DeviceID());
    if (const auto at = std::find(deviceList_.begin(), deviceList_.end(), captureName); at != deviceList_.end())
        selected = static_cast<int>(at - deviceList_.begin());
    form->SetDevices(deviceList_, selected);

    std::vector<std::string> flavours;
    for (int i = 0; i < codecs_.FlavourCount(); ++i) {
        TCodecInfo info;
        codecs_.GetCodecInfo(i, info);
        flavours.push_back(info.displayName);
    }
    form->SetFlavours(flavours, flavourIndex_);
    form->SetChannelModeShown(allowDualChannel_);
    // Dual channel cannot be recorded by this recorder: correct the mode in memory (as loading the
    // settings already does); nothing is saved unless the operator confirms.
    if (!allowDualChannel_ && channelMode_ == TChannelMode::cmDualChannel)
        SetChannelMode(TChannelMode::cmMono);
    form->SetModeChecked(channelMode_, true);
    FlavourChanged();
    form->SetCaption("RealAudio Device and Flavour");
    form->SetFlavourLabel("RealAudio Flavour - " + std::to_string(codecs_.FlavourCount()) + " available.");
    form->ShowModal();
}

void TKVRHelixProd::FlavourChanged()
{
    if (flavourForm_ == nullptr)
        return;
    IFlavourForm& form = *flavourForm_;
    const int index = form.SelectedFlavour();
    if (index < 0 || index >= codecs_.FlavourCount())
        return;
    TCodecInfo info;
    codecs_.GetCodecInfo(index, info);
    // "%2.1f" of (rate - 10) / 1000: 44100 Hz reads 44.1, 22050 Hz 22.0, 11025 Hz 11.0.
    form.SetSampleRateText("Sample Rate " + platform::formatFixed((static_cast<double>(info.audioSampleRate) - 10) / 1000, 1) + "kHz");
    if (info.channels == 2) {
        form.SetModeEnabled(TChannelMode::cmDualChannel, true);
        form.SetModeEnabled(TChannelMode::cmStereo, true);
        form.SetModeEnabled(TChannelMode::cmMono, false);
        if (form.ModeChecked(TChannelMode::cmMono)) {
            form.SetModeChecked(TChannelMode::cmMono, false);
            form.SetModeChecked(TChannelMode::cmStereo, true);
        }
    } else {
        form.SetModeEnabled(TChannelMode::cmDualChannel, true);
        form.SetModeEnabled(TChannelMode::cmMono, true);
        form.SetModeEnabled(TChannelMode::cmStereo, false);
        if (form.ModeChecked(TChannelMode::cmStereo)) {
            form.SetModeChecked(TChannelMode::cmStereo, false);
            form.SetModeChecked(allowDualChannel_ ? TChannelMode::cmDualChannel : TChannelMode::cmMono, true);
        }
    }
}

void TKVRHelixProd::DialogCloseQuery(bool ok, bool& canClose)
{
    canClose = true;
    if (!ok || flavourForm_ == nullptr)
        return;
    IFlavourForm& form = *flavourForm_;
    const int index = form.SelectedFlavour();
    if (index < 0 || index >= codecs_.FlavourCount()) {
        canClose = false;
        return;
    }
    const int device = form.SelectedDevice();
    if (device < 0 || device >= static_cast<int>(deviceList_.size())) {
        canClose = false;
        throw std::runtime_error(kNoDeviceChosen);
    }
    TCodecInfo info;
    codecs_.GetCodecInfo(index, info);
    if (!codecs_.CodecFilePresent(info.codecName)) {
        const std::string question = "It may not be possible for " + env_.applicationTitle + " to play files recorded in "
                                     + "\r\r" + "\"" + info.displayName + "." + "\"" + "\r\r"
                                     + "RealPlayer on this computer may need to be updated." + "\r\r"
                                     + "Do you want to record in this format anyway?";
        if (!form.AskYesNo(env_.applicationTitle, question)) {
            canClose = false;
            return;
        }
    }
    // The device by its name: the list shows suitable devices only, so its place is not the device
    // number the capture opens.
    storedDeviceName_ = deviceList_[static_cast<std::size_t>(device)];
    ResolveStoredDevice();
    flavourIndex_ = index;
    for (const TChannelMode mode : kModeOrder)
        if (form.ModeChecked(mode)) {
            SetChannelMode(mode);
            break;
        }
    SelectFlavour(flavourIndex_);
    SaveSettings();
}

bool TKVRHelixProd::OnCloseQuery(bool ok)
{
    bool canClose = true;
    try {
        DialogCloseQuery(ok, canClose);
    } catch (const std::exception& error) {
        if (env_.notices)
            env_.notices->showMessage(env_.applicationTitle, error.what(), platform::NoticeIcon::Error);
        return false;
    }
    return canClose;
}

} // namespace sorvane
