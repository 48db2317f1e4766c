/*
 * Builds the lists behind a format choice and keeps the selection as two indices, one for the tag
 * and one for the format within it. The constructor does the main work: it turns the restrictions
 * into a layer query, adds unlisted formats where allowed, groups the result by tag and selects
 * the initial format. Afterwards only the indices change, through SelectTag and SelectFormat, and
 * the other methods read the lists through them.
 */
#include "streams/UDSACMFormatChooseModel.h"

#include "platform/acm/CodecCatalogue.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace sorvane {

namespace {
[[noreturn]] void Precondition()
{
    throw std::runtime_error("");
}
// Lives as long as the program, so Formats can return a reference even when no tag is selected.
const std::vector<acm::FormatDetails> kNone;

// Whether a record keeps to the restrictions of an enumeration by fields.
bool FitsFields(const acm::FormatRecord& record, const acm::FormatRecord& pattern, std::uint32_t flags)
{
    const acm::WaveFormatFields f = acm::WaveFormatFields::Of(record);
    const acm::WaveFormatFields p = acm::WaveFormatFields::Of(pattern);
    return (!(flags & acm::kEnumTag) || f.tag == p.tag) && (!(flags & acm::kEnumChannels) || f.channels == p.channels)
           && (!(flags & acm::kEnumSamplesPerSec) || f.samplesPerSec == p.samplesPerSec)
           && (!(flags & acm::kEnumBitsPerSample) || f.bitsPerSample == p.bitsPerSample);
}

// Puts a format that the layer does not list into the list, in the layer's order.
void AddUnlisted(std::vector<acm::FormatDetails>& listed, const acm::FormatRecord& record)
{
    if (record.size() < 18)
        return;
    // Whole records are compared, so a format that differs only in its extra bytes still counts as
    // a new one.
    for (const acm::FormatDetails& d : listed)
        if (d.format == record)
            return;
    const acm::WaveFormatFields f = acm::WaveFormatFields::Of(record);
    auto key = [](const acm::WaveFormatFields& w) { return std::make_tuple(w.samplesPerSec, w.bitsPerSample, w.channels); };
    // Finds the first entry of the same tag with a larger key, rate weighing most: a 32000 Hz
    // format lands before the first 44100 Hz one, whatever their bits. If there is none it goes to
    // the end of the whole list, possibly behind other tags, which does not matter because the
    // constructor groups by tag afterwards.
    auto at = std::find_if(listed.begin(), listed.end(), [&](const acm::FormatDetails& d) {
        const acm::WaveFormatFields g = acm::WaveFormatFields::Of(d.format);
        return g.tag == f.tag && key(g) > key(f);
    });
    listed.insert(at, acm::FormatDetails{record, acm::catalogue::Describe(record)});
}
} // namespace

TDSACMFormatChooseModel::TDSACMFormatChooseModel(std::uint32_t enumFlags, TDSWaveFormat& enumFormat,
                                                 TDSWaveFormat& initial, const acm::CodecRegistry& registry,
                                                 const TDSWaveFormatList* alsoOffered)
{
    // Stays empty when no initial format is given, which later switches off both adding it and
    // searching for it.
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
    // Conversion and suggestion work from the whole enumeration format, so its single fields are
    // not turned into restrictions in this case.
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
    std::vector<acm::FormatDetails> listed = registry.ListFormats(pattern, flags);
    // Formats offered besides the layer's list; only an enumeration by fields can take them (the
    // conversion, suggestion and device lists are the layer's answers alone).
    const bool byFieldsOnly = (flags & ~(acm::kEnumTag | acm::kEnumChannels | acm::kEnumSamplesPerSec
                                         | acm::kEnumBitsPerSample)) == 0;
    if (byFieldsOnly) {
        if (!initialRecord.empty() && FitsFields(initialRecord, pattern, flags))
            AddUnlisted(listed, initialRecord);
        for (int i = 0; alsoOffered && i < alsoOffered->Count(); ++i) {
            TDSWaveFormat* offered = alsoOffered->Items(i);
            if (!offered || !offered->IsComplete())
                continue;
            const acm::FormatRecord record = RecordOfFormat(*offered);
            if (FitsFields(record, pattern, flags))
                AddUnlisted(listed, record);
        }
    }
    // The tags follow the registry's order and the formats keep the order of the list. Tags
    // without formats are left out, so each entry in tags_ has at least one; SelectTag relies on
    // that when it picks format 0.
    for (const acm::FormatTagDetails& tag : registry.FormatTags()) {
        TTag entry{tag.tag, tag.name.substr(0, 48), {}};
        for (const acm::FormatDetails& d : listed)
            if (acm::WaveFormatFields::Of(d.format).tag == tag.tag)
                entry.Formats.push_back(d);
        if (!entry.Formats.empty())
            tags_.push_back(std::move(entry));
    }
    // Both indices stay at -1 here, which the accessors take as nothing selected.
    if (tags_.empty())
        return;
    // The first format of the first tag is the default, and stays selected when the initial format
    // is absent or not in the lists.
    SelectTag(0);
    for (std::size_t t = 0; t < tags_.size() && !initialRecord.empty(); ++t)
        for (std::size_t f = 0; f < tags_[t].Formats.size(); ++f)
            if (tags_[t].Formats[f].format == initialRecord) {
                tag_ = static_cast<int>(t);
                format_ = static_cast<int>(f);
                return;
            }
}

// An index out of range is ignored and the old selection stays, including its format.
void TDSACMFormatChooseModel::SelectTag(int index)
{
    if (index < 0 || index >= static_cast<int>(tags_.size()))
        return;
    tag_ = index;
    format_ = 0;
}

// Without a selected tag Formats is empty, so no index passes and format_ stays -1.
void TDSACMFormatChooseModel::SelectFormat(int index)
{
    if (index >= 0 && index < static_cast<int>(Formats().size()))
        format_ = index;
}

const std::vector<acm::FormatDetails>& TDSACMFormatChooseModel::Formats() const
{
    return tag_ < 0 ? kNone : tags_[static_cast<std::size_t>(tag_)].Formats;
}

// A format index of 0 or more implies a selected tag, so the lookup is within bounds. The result
// can also be null when FormatOfRecord refuses the record.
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
