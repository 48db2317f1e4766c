#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvane {

// The HiFi recorder's device and format dialog as the recorder sees it: the device list, the
// format-tag names, the file rate, the A-D rate with its down-sampling box, and the channel modes.
// The recorder fills it before showing it and reads it when it closes with OK; the form only shows
// and forwards: a click on the down-sampling box goes to DownSampleClicked, a change of the file
// rate's text to OutputRateChanged. Changes made through this interface call no handler. Main
// thread only.
class IChooseFormatForm {
public:
    enum class Result { OK, Cancel };
    virtual ~IChooseFormatForm() = default;

    virtual void SetOkEnabled(bool enabled) = 0;
    // Editable device box; selected -1 leaves it empty.
    virtual void SetDevices(const std::vector<std::string>& items, int selected) = 0;
    // The position of the list entry the box shows; -1 when its text names no entry.
    virtual int SelectedDevice() const = 0;
    // Editable box of the format-tag names; selected -1 leaves it empty.
    virtual void SetFormats(const std::vector<std::string>& names, int selected) = 0;
    virtual int SelectedFormat() const = 0;
    // Editable file-rate box: its list and its text (the entry equal to the text is selected).
    virtual void SetOutputRates(const std::vector<std::string>& items, const std::string& text) = 0;
    virtual void SetOutputRateText(const std::string& text) = 0;
    virtual std::string OutputRateText() const = 0;
    // The down-sampling box, the A-D rate box and its label are shown together.
    virtual void SetDownSampleShown(bool shown) = 0;
    virtual void SetDownSampleChecked(bool checked) = 0;
    virtual bool DownSampleChecked() const = 0;
    virtual void SetInputRates(const std::vector<std::string>& items) = 0;
    // Pick-from-list (only its entries) or editable (any text).
    virtual void SetInputRatePickFromList(bool pickFromList) = 0;
    virtual void SetInputRateEnabled(bool enabled) = 0;
    virtual void SetInputRateText(const std::string& text) = 0;
    virtual std::string InputRateText() const = 0;
    // The channel-mode group's buttons, in order, and the checked one (-1: none).
    virtual void SetChannelModes(const std::vector<std::string>& items, int selected) = 0;
    virtual int SelectedChannelMode() const = 0;
    virtual Result ShowModal() = 0;
};

// Makes the form for one showing of the dialog; the application supplies the Qt one, tests a fake.
using ChooseFormatFormFactory = std::function<std::unique_ptr<IChooseFormatForm>()>;

// The form's own handlers: what its controls do to each other.
// Checked: the A-D rate becomes an enabled pick-from-list box showing "44100". Unchecked: the file
// rate takes the A-D rate, and the A-D box goes back to a disabled box that follows the file rate.
void DownSampleClicked(IChooseFormatForm& form);
// Without down-sampling the A-D rate follows the file rate.
void OutputRateChanged(IChooseFormatForm& form);

} // namespace sorvane
