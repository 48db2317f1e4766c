// The HiFi recorder's device and format dialog: what TDSCustomAudioRecorderDC does with its form.
#include "recorders/AudioRecorderDC.h"

#include "streams/UDSACMFormat.h"

#include <charconv>
#include <optional>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr const char* kDeviceErrorCaption = "Audio Device Error";
constexpr const char* kFormatErrorCaption = "Audio Format Error";
constexpr const char* kPcmName = "PCM";
// The A-D rates offered for down-sampling.
const std::vector<std::string> kInputRates = {"32000", "44100"};
// The rates the settings section keeps; a rate outside them would be reset when it is read again.
constexpr std::uint32_t kLowestRate = 2000;
constexpr std::uint32_t kHighestRate = 100000;

struct TFormatTagEntry {
    std::uint16_t tag = 0;
    std::string name;
};

// Every tag the compression layer lists, in its order; only those named "PCM" without ACM tags.
std::vector<TFormatTagEntry> FormatTagEntries(const acm::CodecRegistry& registry, bool allowACM)
{
    std::vector<TFormatTagEntry> entries;
    for (const TDSACMFormatTagDetails& details : TDSACMFormatTagDetails::AllTags(registry)) {
        if (!allowACM && details.Name != kPcmName)
            continue;
        entries.push_back({static_cast<std::uint16_t>(details.FormatTag), details.Name});
    }
    return entries;
}

// A rate box's text as a whole number of Hz within the kept range (blanks around it allowed).
std::optional<std::uint32_t> WholeRate(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = text.find_last_not_of(' ');
    std::uint32_t rate = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    const auto [stop, error] = std::from_chars(begin, end, rate);
    if (error != std::errc() || stop != end || rate < kLowestRate || rate > kHighestRate)
        return std::nullopt;
    return rate;
}

std::string RateRefusal(const char* box, const std::string& text)
{
    return std::string("The ") + box + " \"" + text + "\" is not a whole number\rfrom " + std::to_string(kLowestRate) +
           " to " + std::to_string(kHighestRate) + " Hz.\r\rPlease choose one of the listed frequencies.";
}

// What the operator chose, every field checked; nothing is applied until all of them are.
struct TFormatChoice {
    int device = 0;
    std::uint16_t tag = wave_record::kPcmTag;
    std::uint32_t outputRate = 0;
    std::uint32_t inputRate = 0;
    TChannelMode mode = TChannelMode::cmMono;
    bool downSample = false;
};

struct TRefusal {
    std::string caption;
    std::string text;
};

} // namespace

void DownSampleClicked(IChooseFormatForm& form)
{
    if (form.DownSampleChecked()) {
        form.SetInputRatePickFromList(true);
        form.SetInputRateEnabled(true);
        form.SetInputRateText(kInputRates.back());
        return;
    }
    form.SetOutputRateText(form.InputRateText());
    form.SetInputRatePickFromList(false);
    form.SetInputRateEnabled(false);
    form.SetInputRateText(form.OutputRateText());
}

void OutputRateChanged(IChooseFormatForm& form)
{
    if (!form.DownSampleChecked())
        form.SetInputRateText(form.OutputRateText());
}

void TDSCustomAudioRecorderDC::ShowSettingsDialog(bool allowChange)
{
    if (!env_.chooseFormatForm)
        return;
    const acm::CodecRegistry& registry = env_.formatTags ? *env_.formatTags : acm::SystemCodecRegistry();
    const auto refuse = [this](const TRefusal& refusal) {
        if (env_.notices)
            env_.notices->showMessage(refusal.caption, refusal.text, platform::NoticeIcon::Error);
    };
    // Cancel (and the view-only dialog) reads the saved settings again: whatever a failed test
    // left applied is undone, and nothing is written. A recording that runs while nothing was
    // applied goes on: reading the settings again tests the format, which would stop it.
    bool applied = false;
    const auto cancel = [this, &applied](std::unique_ptr<IChooseFormatForm>& form) {
        form.reset();
        if (applied || !capture_)
            Initialise();
    };

    for (;;) {
        const std::vector<TFormatTagEntry> tags = FormatTagEntries(registry, allowACM_);
        std::unique_ptr<IChooseFormatForm> form = env_.chooseFormatForm();
        if (!allowChange)
            form->SetOkEnabled(false);

        // A device that is gone (or whose details cannot be read) is shown as device 0.
        int device = DeviceName().empty() ? 0 : deviceID_;
        if (deviceList_.empty())
            device = -1;
        form->SetDevices(deviceList_, device);

        int format = -1;
        if (outputFormat_->IsSet())
            for (std::size_t i = 0; i < tags.size(); ++i)
                if (outputFormat_->HasFormatTag() && tags[i].tag == outputFormat_->FormatTag())
                    format = static_cast<int>(i);
        std::vector<std::string> names;
        for (const TFormatTagEntry& entry : tags)
            names.push_back(entry.name);
        form->SetFormats(names, format);

        const std::string outputRate = (outputFormat_->Valid & wfRate) != 0 ? std::to_string(outputFormat_->SamplesPerSec())
                                                                            : std::string();
        form->SetOutputRates(std::vector<std::string>(std::begin(kRateList), std::end(kRateList)), outputRate);

        form->SetDownSampleShown(allowDownSample_);
        form->SetInputRates(kInputRates);
        form->SetDownSampleChecked(downSample_);
        form->SetInputRatePickFromList(downSample_);
        if (downSample_)
            form->SetInputRateText(inputFormat_->SamplesPerSec() == 32000 ? kInputRates.front() : kInputRates.back());
        else
            form->SetInputRateText(outputRate);
        form->SetInputRateEnabled(downSample_);

        // Without dual channel the list starts at Mono.
        std::vector<std::string> modes = {"Dual Channel", "Mono", "Stereo"};
        int mode = static_cast<int>(channelMode_);
        if (!allowDualChan_) {
            modes.erase(modes.begin());
            mode -= 1;
        }
        form->SetChannelModes(modes, mode);

        // The operator's choice, field by field; a refused field comes back in the same form.
        const auto read = [&](TFormatChoice& choice) -> std::optional<TRefusal> {
            choice.device = form->SelectedDevice();
            if (choice.device < 0 || choice.device >= static_cast<int>(deviceList_.size()))
                return TRefusal{kDeviceErrorCaption, "No audio device is chosen.\rPlease choose one of the listed devices."};
            if (deviceList_[static_cast<std::size_t>(choice.device)].empty())
                return TRefusal{kDeviceErrorCaption, "Audio device " + std::to_string(choice.device) + ", type Unknown," +
                                                         " does not exist!" + "\r" + "Recording is not possible."};
            const int entry = form->SelectedFormat();
            if (entry < 0 || entry >= static_cast<int>(tags.size()))
                return TRefusal{kFormatErrorCaption, "No audio format is chosen.\rPlease choose one of the listed formats."};
            choice.tag = tags[static_cast<std::size_t>(entry)].tag;
            const std::optional<std::uint32_t> out = WholeRate(form->OutputRateText());
            if (!out)
                return TRefusal{kFormatErrorCaption, RateRefusal("file sample frequency", form->OutputRateText())};
            const std::optional<std::uint32_t> in = WholeRate(form->InputRateText());
            if (!in)
                return TRefusal{kFormatErrorCaption, RateRefusal("A-D sample frequency", form->InputRateText())};
            choice.outputRate = *out;
            choice.inputRate = *in;
            const int item = form->SelectedChannelMode();
            const int chosen = item < 0 ? -1 : item + (allowDualChan_ ? 0 : 1);
            if (!allowDualChan_ && (item < 0 || chosen == static_cast<int>(TChannelMode::cmDualChannel)))
                return TRefusal{kFormatErrorCaption,
                                "Dual Channel recording is not available here.\rPlease choose Mono or Stereo."};
            if (chosen < 0 || chosen > static_cast<int>(TChannelMode::cmStereo))
                return TRefusal{kFormatErrorCaption, "No channel mode is chosen.\rPlease choose one of the modes."};
            choice.mode = static_cast<TChannelMode>(chosen);
            choice.downSample = form->DownSampleChecked() && choice.inputRate != choice.outputRate;
            return std::nullopt;
        };

        TFormatChoice choice;
        for (;;) {
            if (form->ShowModal() != IChooseFormatForm::Result::OK || !allowChange) {
                cancel(form);
                return;
            }
            const std::optional<TRefusal> refusal = read(choice);
            if (!refusal)
                break;
            refuse(*refusal);
        }

        // Applied all at once, then proved; saved only after a good test.
        applied = true;
        deviceID_ = choice.device;
        inputFormat_->SetSamplesPerSec(choice.inputRate);
        inputFormat_->ClearDerived();
        outputFormat_->SetFormatTag(choice.tag);
        outputFormat_->SetSamplesPerSec(choice.outputRate);
        outputFormat_->ClearDerived();
        SetChannelMode(choice.mode);
        try {
            TestFormat();
        } catch (const std::exception& error) {
            // Recording stays refused (FormatUntested) and the dialog comes back with what was applied.
            form.reset();
            refuse({kFormatErrorCaption, error.what()});
            continue;
        }
        downSample_ = choice.downSample;
        form.reset();
        SaveSettings();
        return;
    }
}

} // namespace sorvane
