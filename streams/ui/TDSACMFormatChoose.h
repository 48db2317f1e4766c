#pragma once
#include "streams/UDSACMFormat.h"
#include "streams/UDSACMFormatChooseModel.h"
#include "streams/UDSObject.h"

#include <QDialog>

#include <memory>
#include <string>

class QListWidget;
class QPushButton;

namespace sorvane {

// The format-choice dialog's window: the tags ("lbFormatTags"), the formats of the selected tag
// ("lbFormats"), "btOK" and "btCancel".
class TDSACMFormatChooseDialog : public QDialog {
    Q_OBJECT
public:
    TDSACMFormatChooseDialog(TDSACMFormatChooseModel& model, QWidget* owner);

private:
    void ShowFormats();

    TDSACMFormatChooseModel& Model;
    QListWidget* Tags;
    QListWidget* Formats;
    QPushButton* OK;
};

// Lets the operator choose a wave format from the compression layer's formats in a modal dialog.
// Main thread only.
class TDSACMFormatChoose : public TDSObject {
public:
    explicit TDSACMFormatChoose(const acm::CodecRegistry& registry = acm::SystemCodecRegistry());

    std::string ClassName() const override { return "TDSACMFormatChoose"; }

    void SetFormat(const TDSWaveFormat& format) { Format->Assign(format); }
    // Runs the dialog; the chosen format (complete, the caller's) or nullptr on Cancel, which
    // leaves FormatTagName and FormatName as they were. A set but incomplete Format or EnumFormat,
    // or feConvert / feSuggest without a set EnumFormat, raises (empty message) before the dialog
    // opens.
    std::unique_ptr<TDSWaveFormat> Execute();

    QWidget* OwnerHandle = nullptr;
    std::unique_ptr<TDSWaveFormat> Format;
    std::string Title; // empty: the dialog's own title
    std::uint32_t EnumFlags = 0; // set of EDSACMFormatEnum
    std::unique_ptr<TDSWaveFormat> EnumFormat;
    // Formats offered besides the layer's own list (see TDSACMFormatChooseModel).
    TDSWaveFormatList AlsoOffered;
    std::string FormatTagName;
    std::string FormatName;

private:
    const acm::CodecRegistry& Registry;
};

} // namespace sorvane
