#pragma once
#include "platform/acm/CodecRegistry.h"
#include "streams/UDSACMFormat.h"
#include "streams/UDSWaveFormat.h"

#include <memory>
#include <string>
#include <vector>

namespace sorvane {

// What the format-choice dialog shows and what it returns, without any window: the tags that have
// formats under the restrictions, the formats of the selected tag, and the selection. The
// restrictions: feConvert lists the formats the enumeration format converts to in one step,
// feSuggest those suggested for it (both need a complete enumeration format, else the constructor
// raises, empty message); feHardware, feInput and feOutput list device formats (none in this
// layer); otherwise each valid basic field of the enumeration format (tag, channels, rate, bits)
// must be shared by the listed formats. The initial format (when it has a valid field it must be
// complete, else the constructor raises) is selected; so that it always can be, it joins its tag's
// list when the layer does not list it (a rate the layer does not enumerate, such as a recording's
// own 32 kHz), as do the complete formats of `alsoOffered` that fit the restrictions. A format that
// joins goes into its tag's list in the layer's order (by rate, then bits, then channels).
class TDSACMFormatChooseModel {
public:
    TDSACMFormatChooseModel(std::uint32_t enumFlags, TDSWaveFormat& enumFormat, TDSWaveFormat& initial,
                            const acm::CodecRegistry& registry = acm::SystemCodecRegistry(),
                            const TDSWaveFormatList* alsoOffered = nullptr);

    struct TTag {
        std::uint16_t Tag = 0;
        std::string Name;
        std::vector<acm::FormatDetails> Formats;
    };

    const std::vector<TTag>& Tags() const { return tags_; }
    // -1 when nothing is listed.
    int SelectedTag() const { return tag_; }
    int SelectedFormat() const { return format_; }
    // Selecting a tag selects its first format.
    void SelectTag(int index);
    void SelectFormat(int index);
    const std::vector<acm::FormatDetails>& Formats() const;

    // The selected format, complete (nullptr when nothing is selected), and its two texts.
    std::unique_ptr<TDSWaveFormat> Chosen() const;
    std::string ChosenTagName() const;  // at most 48 characters
    std::string ChosenFormatName() const; // at most 128 characters

private:
    std::vector<TTag> tags_;
    int tag_ = -1;
    int format_ = -1;
};

} // namespace sorvane
