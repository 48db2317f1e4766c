#pragma once
#include "recorders/FlavourForm.h"

#include <QDialog>

#include <array>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace sorvane {

// The Log recorder's "RealAudio Device and Flavour" dialog (TChooseRealFlavor): shows the lists and
// the channel modes and forwards every change to the recorder, which holds the logic. Controls carry
// the names tests find them by: cbDevice, cbFlavor, lbFlavour, edSampleRate, gbChannelMode,
// rbDualChannel, rbMono, rbStereo, plRealAudio, bbCancel, bbOK.
class TChooseRealFlavor final : public QDialog, public IFlavourForm {
    Q_OBJECT
public:
    TChooseRealFlavor(TKVRHelixProd& recorder, QWidget* parent);

    void SetCaption(const std::string& caption) override;
    void SetFlavourLabel(const std::string& text) override;
    void SetOkEnabled(bool enabled) override;
    void SetDevices(const std::vector<std::string>& items, int selected) override;
    int SelectedDevice() const override;
    void SetFlavours(const std::vector<std::string>& items, int selected) override;
    int SelectedFlavour() const override;
    void SetChannelModeShown(bool shown) override;
    void SetModeChecked(TChannelMode mode, bool checked) override;
    bool ModeChecked(TChannelMode mode) const override;
    void SetModeEnabled(TChannelMode mode, bool enabled) override;
    void SetSampleRateText(const std::string& text) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    Result ShowModal() override;

    void done(int result) override;

private:
    QRadioButton* button(TChannelMode mode) const;
    void modeClicked(TChannelMode mode);
    void fill(QComboBox* box, const std::vector<std::string>& items, int selected);

    TKVRHelixProd& recorder_;
    QComboBox* device_;
    QComboBox* flavour_;
    QLabel* flavourLabel_;
    QLineEdit* sampleRate_;
    QGroupBox* channelMode_;
    std::array<QRadioButton*, 3> radioButtons_{};
    QFrame* logo_;
    QPushButton* ok_;
    bool filling_ = false;
};

// The factory the application hands the Log recorder: the dialog as a child of `parent`.
FlavourFormFactory chooseRealFlavorFactory(QWidget* parent);

} // namespace sorvane
