#pragma once
#include "recorders/KVRAudioRec.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvane {

class TKVRHelixProd;

// The Log recorder's device and flavour dialog as the recorder sees it: the device list, the
// flavour list, the sample-rate text and the three channel-mode buttons. The recorder fills and
// reads it; the form only shows and forwards: a change of either list and a click on Dual Channel
// to the recorder's FlavourChanged, its close to OnCloseQuery. Changes made through this interface
// call no handler. Main thread only.
class IFlavourForm {
public:
    enum class Result { OK, Cancel };
    virtual ~IFlavourForm() = default;

    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetFlavourLabel(const std::string& text) = 0;
    virtual void SetOkEnabled(bool enabled) = 0;
    virtual void SetDevices(const std::vector<std::string>& items, int selected) = 0;
    // The selected device's position in the list, -1 when none is.
    virtual int SelectedDevice() const = 0;
    virtual void SetFlavours(const std::vector<std::string>& items, int selected) = 0;
    virtual int SelectedFlavour() const = 0;
    // The channel-mode group is shown (dual channel allowed), else the logo panel in its place.
    virtual void SetChannelModeShown(bool shown) = 0;
    virtual void SetModeChecked(TChannelMode mode, bool checked) = 0;
    virtual bool ModeChecked(TChannelMode mode) const = 0;
    virtual void SetModeEnabled(TChannelMode mode, bool enabled) = 0;
    virtual void SetSampleRateText(const std::string& text) = 0;
    // A question with Yes and No buttons and a warning icon; true for Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
    virtual Result ShowModal() = 0;
};

// Makes the form for one call of the dialog; the application supplies the Qt one, tests a fake.
using FlavourFormFactory = std::function<std::unique_ptr<IFlavourForm>(TKVRHelixProd&)>;

} // namespace sorvane
