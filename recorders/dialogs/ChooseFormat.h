#pragma once
#include "recorders/ChooseFormatForm.h"

#include <QDialog>

#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace sorvane {

// The HiFi recorder's "Wave Audio Device and Format" dialog (TChooseFormat): shows what the
// recorder fills in and forwards the down-sampling box and the file rate to their handlers; the
// recorder reads it when it closes with OK. Controls carry the names tests find them by: lbDevice,
// cbDevice, lbFormat, cbFormat, lbInputFreq, cbOutputFreq, lbOutputFreq, cbInputFreq,
// chbDownSample, rgChannels (its buttons rbDualChannel, rbMono, rbStereo), bbCancel, bbOK.
class TChooseFormat final : public QDialog, public IChooseFormatForm {
    Q_OBJECT
public:
    explicit TChooseFormat(QWidget* parent);

    void SetOkEnabled(bool enabled) override;
    void SetDevices(const std::vector<std::string>& items, int selected) override;
    int SelectedDevice() const override;
    void SetFormats(const std::vector<std::string>& names, int selected) override;
    int SelectedFormat() const override;
    void SetOutputRates(const std::vector<std::string>& items, const std::string& text) override;
    void SetOutputRateText(const std::string& text) override;
    std::string OutputRateText() const override;
    void SetDownSampleShown(bool shown) override;
    void SetDownSampleChecked(bool checked) override;
    bool DownSampleChecked() const override;
    void SetInputRates(const std::vector<std::string>& items) override;
    void SetInputRatePickFromList(bool pickFromList) override;
    void SetInputRateEnabled(bool enabled) override;
    void SetInputRateText(const std::string& text) override;
    std::string InputRateText() const override;
    void SetChannelModes(const std::vector<std::string>& items, int selected) override;
    int SelectedChannelMode() const override;
    Result ShowModal() override;

private:
    void fill(QComboBox* box, const std::vector<std::string>& items, int selected);

    QComboBox* device_;
    QComboBox* format_;
    QComboBox* outputRate_;
    QLabel* inputRateLabel_;
    QComboBox* inputRate_;
    QCheckBox* downSample_;
    QGroupBox* channels_;
    QButtonGroup* channelButtons_;
    std::vector<QRadioButton*> channelItems_;
    QPushButton* ok_;
    int filling_ = 0; // above 0 while the interface changes controls: no handler runs then
};

// The factory the application hands the HiFi recorder: the dialog as a child of `parent`.
ChooseFormatFormFactory chooseFormatFactory(QWidget* parent);

} // namespace sorvane
