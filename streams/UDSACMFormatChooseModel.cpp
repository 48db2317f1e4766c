#include "streams/UDSACMFormatChooseModel.h"

#include <stdexcept>

namespace sorvane {

namespace {
[[noreturn]] void Precondition()
{
    throw std::runtime_error("");
}
const std::vector<acm::FormatDetails> kNone;
} // namespace

TDSACMFormatChooseModel::TDSACMFormatChooseModel(std::uint32_t enumFlags, TDSWaveFormat& enumFormat,
                                                 TDSWaveFormat& initial, const acm::CodecRegistry& registry)
{
    acm::FormatRecord initialRecord;
    if (initial.IsSet()) {
        initial.CheckComplete();
        initialRecord = RecordOfFormat(initial);
    }
    std::uint32_t flags = 0;
    if (enumFlags & FlagOf(feHardware))
        flags |= acm::kEnumHardware;
    if (enumFlags & FlagOf(feInput))
        flags |= acm::kEnumInput;
    if (enumFlags & FlagOf(feOutput))
        flags |= acm::kEnumOutput;
    acm::FormatRecord pattern;
    if (enumFlags & (FlagOf(feConvert) | FlagOf(feSuggest))) {
        if (!enumFormat.IsSet())
            Precondition();
        enumFormat.CheckComplete();
        if (enumFlags & FlagOf(feConvert))
            flags |= acm::kEnumConvert;
        if (enumFlags & FlagOf(feSuggest))
            flags |= acm::kEnumSuggest;
        pattern = RecordOfFormat(enumFormat);
    } else if (enumFormat.IsSet()) {
        if (enumFormat.Valid & wfTag)
            flags |= acm::kEnumTag;
        if (enumFormat.Valid & wfChannels)
            flags |= acm::kEnumChannels;
        if (enumFormat.Valid & wfRate)
            flags |= acm::kEnumSamplesPerSec;
        if (enumFormat.Valid & wfBits)
            flags |= acm::kEnumBitsPerSample;
        pattern = RecordOfFormat(enumFormat);
    }
    const std::vector<acm::FormatDetails> listed = registry.ListFormats(pattern, flags);
    for (const acm::FormatTagDetails& tag : registry.FormatTags()) {
        TTag entry{tag.tag, tag.name.substr(0, 48), {}};
        for (const acm::FormatDetails& d : listed)
            if (acm::WaveFormatFields::Of(d.format).tag == tag.tag)
                entry.Formats.push_back(d);
        if (!entry.Formats.empty())
            tags_.push_back(std::move(entry));
    }
    if (tags_.empty())
        return;
    SelectTag(0);
    for (std::size_t t = 0; t < tags_.size() && !initialRecord.empty(); ++t)
        for (std::size_t f = 0; f < tags_[t].Formats.size(); ++f)
            if (tags_[t].Formats[f].format == initialRecord) {
                tag_ = static_cast<int>(t);
                format_ = static_cast<int>(f);
                return;
            }
}

void TDSACMFormatChooseModel::SelectTag(int index)
{
    if (index < 0 || index >= static_cast<int>(tags_.size()))
        return;
    tag_ = index;
    format_ = 0;
}

void TDSACMFormatChooseModel::SelectFormat(int index)
{
    if (index >= 0 && index < static_cast<int>(Formats().size()))
        format_ = index;
}

const std::vector<acm::FormatDetails>& TDSACMFormatChooseModel::Formats() const
{
    return tag_ < 0 ? kNone : tags_[static_cast<std::size_t>(tag_)].Formats;
}

std::unique_ptr<TDSWaveFormat> TDSACMFormatChooseModel::Chosen() const
{
    if (format_ < 0)
        return nullptr;
    return FormatOfRecord(Formats()[static_cast<std::size_t>(format_)].format);
}

std::string TDSACMFormatChooseModel::ChosenTagName() const
{
    return tag_ < 0 ? std::string() : tags_[static_cast<std::size_t>(tag_)].Name;
}

std::string TDSACMFormatChooseModel::ChosenFormatName() const
{
    return format_ < 0 ? std::string() : Formats()[static_cast<std::size_t>(format_)].description.substr(0, 128);
}

} // namespace sorvane
