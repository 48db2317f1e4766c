#include "streams/UDSWaveFormat.h"

#include "streams/DSClassesStream.h"
#include "streams/UDSACM.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sorvane {

using namespace wave_record;

namespace {
[[noreturn]] void Precondition()
{
    throw std::runtime_error("");
}
} // namespace

TDSWaveFormat::TDSWaveFormat(std::int32_t size)
    : Buffer(static_cast<std::size_t>(std::max(size, kHeaderSize)), 0)
{
}

std::unique_ptr<TDSPersistent> TDSWaveFormat::CreateNew() const
{
    return std::make_unique<TDSWaveFormat>();
}

std::unique_ptr<TDSWaveFormat> TDSWaveFormat::CloneFormat() const
{
    auto copy = std::make_unique<TDSWaveFormat>();
    copy->Assign(*this);
    return copy;
}

std::unique_ptr<TDSWaveFormat> TDSWaveFormat::CreateEmpty()
{
    return std::make_unique<TDSWaveFormat>(kHeaderSize);
}

std::unique_ptr<TDSWaveFormat> TDSWaveFormat::CreateMax()
{
    return std::make_unique<TDSWaveFormat>(HDSACM::MaxFormatSize());
}

std::unique_ptr<TDSWaveFormat> TDSWaveFormat::CreatePCM(std::uint32_t samplesPerSec, std::uint16_t bitsPerSample,
                                                        std::uint16_t channels)
{
    auto format = CreateEmpty();
    format->SetFormatTag(kPcmTag).SetChannels(channels).SetSamplesPerSec(samplesPerSec).SetBitsPerSample(bitsPerSample);
    return format;
}

std::unique_ptr<TDSWaveFormat> TDSWaveFormat::CreatePCM16(std::uint32_t samplesPerSec, std::uint16_t channels)
{
    return CreatePCM(samplesPerSec, 16, channels);
}

std::unique_ptr<TDSWaveFormat> TDSWaveFormat::CreateDefault()
{
    return CreatePCM16(22050, 1);
}

std::unique_ptr<TDSWaveFormat> TDSWaveFormat::ReadFrom(TStream& stream, std::int32_t size)
{
    // No record is larger than its header plus the 65535 extra bytes its extra size can count; a
    // larger size (a damaged chunk header) is refused before anything is allocated.
    if (size < 0 || size > kHeaderSize + 0xFFFF)
        return nullptr;
    auto format = CreateEmpty();
    format->Reserve(size);
    if (stream.Read(format->Buffer.data(), size) != size)
        return nullptr;
    // The record's extra size comes from outside: a record that claims more bytes than were read
    // is refused rather than trusted. PCM records have no extra bytes (their extra size is
    // ignored, and 16-byte PCM records are common in WAV files). A record of other tags that ends
    // before its extra size (16 bytes, as some programs write A-law and u-law files) has none.
    if (format->Get16(kFormatTag) != kPcmTag) {
        if (size < kExtraSize)
            return nullptr;
        if (size < kHeaderSize)
            format->Put16(kExtraSize, 0);
        else if (kHeaderSize + format->Get16(kExtraSize) > size)
            return nullptr;
    }
    format->MarkLoaded();
    return format;
}

std::int32_t TDSWaveFormat::SizeOfFormat(const std::uint8_t* record)
{
    const std::uint16_t tag = static_cast<std::uint16_t>(record[kFormatTag] | (record[kFormatTag + 1] << 8));
    if (tag == kPcmTag)
        return kHeaderSize;
    const std::uint16_t extra = static_cast<std::uint16_t>(record[kExtraSize] | (record[kExtraSize + 1] << 8));
    return kHeaderSize + extra;
}

void TDSWaveFormat::Assign(const TDSPersistent* source)
{
    if (source == nullptr) {
        Valid = 0;
        return;
    }
    if (const auto* other = dynamic_cast<const TDSWaveFormat*>(source)) {
        if (other == this)
            return;
        Reserve(other->BufferSize());
        std::copy(other->Buffer.begin(), other->Buffer.end(), Buffer.begin());
        Valid = other->Valid;
        return;
    }
    TDSPersistent::Assign(source);
}

void TDSWaveFormat::Reserve(std::int32_t newSize)
{
    if (newSize > BufferSize())
        Buffer.resize(static_cast<std::size_t>(newSize), 0);
}

void TDSWaveFormat::ReserveMax()
{
    Reserve(HDSACM::MaxFormatSize());
}

void TDSWaveFormat::Require(std::uint32_t flag) const
{
    if ((Valid & flag) == 0)
        Precondition();
}

std::uint16_t TDSWaveFormat::Get16(int offset) const
{
    return static_cast<std::uint16_t>(Buffer[offset] | (Buffer[offset + 1] << 8));
}

std::uint32_t TDSWaveFormat::Get32(int offset) const
{
    return static_cast<std::uint32_t>(Buffer[offset]) | (static_cast<std::uint32_t>(Buffer[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(Buffer[offset + 2]) << 16) | (static_cast<std::uint32_t>(Buffer[offset + 3]) << 24);
}

void TDSWaveFormat::Put16(int offset, std::uint16_t value)
{
    Buffer[offset] = static_cast<std::uint8_t>(value);
    Buffer[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void TDSWaveFormat::Put32(int offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        Buffer[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t TDSWaveFormat::FormatTag() const
{
    Require(wfTag);
    return Get16(kFormatTag);
}

std::uint16_t TDSWaveFormat::Channels() const
{
    Require(wfChannels);
    return Get16(kChannels);
}

std::uint32_t TDSWaveFormat::SamplesPerSec() const
{
    Require(wfRate);
    return Get32(kSamplesPerSec);
}

std::uint16_t TDSWaveFormat::BitsPerSample() const
{
    Require(wfBits);
    return Get16(kBitsPerSample);
}

std::uint32_t TDSWaveFormat::AvgBytesPerSec()
{
    CheckComplete();
    return Get32(kAvgBytesPerSec);
}

std::uint16_t TDSWaveFormat::BlockAlign()
{
    CheckComplete();
    return Get16(kBlockAlign);
}

std::uint16_t TDSWaveFormat::ExtraSize()
{
    CheckComplete();
    Require(wfExtraSize);
    return Get16(kExtraSize);
}

bool TDSWaveFormat::IsComplete()
{
    const bool complete = (Valid & wfAllFields) == wfAllFields;
    if (!complete && (Valid & wfBasicFields) == wfBasicFields && Get16(kFormatTag) == kPcmTag) {
        const std::uint16_t blockAlign = static_cast<std::uint16_t>(Get16(kChannels) * (Get16(kBitsPerSample) / 8));
        Put16(kBlockAlign, blockAlign);
        Put32(kAvgBytesPerSec, static_cast<std::uint32_t>(blockAlign) * Get32(kSamplesPerSec));
        Put16(kExtraSize, 0);
        Valid |= wfDerivedFields;
    }
    return (Valid & wfAllFields) == wfAllFields;
}

void TDSWaveFormat::CheckComplete()
{
    if (!IsComplete())
        Precondition();
}

std::uint8_t* TDSWaveFormat::GetWaveFormatEx()
{
    IsComplete();
    return Buffer.data();
}

std::int32_t TDSWaveFormat::Size()
{
    CheckComplete();
    return SizeOfFormat(Buffer.data());
}

std::uint64_t TDSWaveFormat::BytesForMilliseconds(std::uint32_t milliseconds)
{
    CheckComplete();
    Require(wfAvgBytes);
    return static_cast<std::uint64_t>(milliseconds) * Get32(kAvgBytesPerSec) / 1000;
}

bool TDSWaveFormat::IsEqual(TDSWaveFormat& other)
{
    if (Valid != other.Valid)
        return false;
    if ((Valid & wfTag) && FormatTag() != other.FormatTag())
        return false;
    if ((Valid & wfChannels) && Channels() != other.Channels())
        return false;
    if ((Valid & wfRate) && SamplesPerSec() != other.SamplesPerSec())
        return false;
    if ((Valid & wfBits) && BitsPerSample() != other.BitsPerSample())
        return false;
    if ((Valid & wfAvgBytes) && AvgBytesPerSec() != other.AvgBytesPerSec())
        return false;
    if ((Valid & wfBlockAlign) && BlockAlign() != other.BlockAlign())
        return false;
    if (Valid & wfExtraSize) {
        const std::uint16_t extra = ExtraSize();
        if (extra != other.ExtraSize())
            return false;
        // Both buffers hold the extra bytes: a loaded record never claims more than its buffer.
        if (kHeaderSize + extra > BufferSize() || kHeaderSize + extra > other.BufferSize())
            Precondition();
        if (!std::equal(Buffer.begin() + kHeaderSize, Buffer.begin() + kHeaderSize + extra,
                        other.Buffer.begin() + kHeaderSize))
            return false;
    }
    return true;
}

TDSWaveFormat& TDSWaveFormat::SetFormatTag(std::uint16_t value)
{
    Put16(kFormatTag, value);
    Valid |= wfTag;
    ClearDerived();
    return *this;
}

TDSWaveFormat& TDSWaveFormat::SetChannels(std::uint16_t value)
{
    Put16(kChannels, value);
    Valid |= wfChannels;
    ClearDerived();
    return *this;
}

TDSWaveFormat& TDSWaveFormat::SetSamplesPerSec(std::uint32_t value)
{
    Put32(kSamplesPerSec, value);
    Valid |= wfRate;
    ClearDerived();
    return *this;
}

TDSWaveFormat& TDSWaveFormat::SetBitsPerSample(std::uint16_t value)
{
    Put16(kBitsPerSample, value);
    Valid |= wfBits;
    ClearDerived();
    return *this;
}

void TDSWaveFormat::MarkLoaded()
{
    if (Get16(kFormatTag) == kPcmTag)
        Put16(kExtraSize, 0);
    else if (kHeaderSize + Get16(kExtraSize) > BufferSize())
        Precondition();
    Valid = wfAllFields;
}

bool TDSWaveFormat::WriteTo(TStream& stream)
{
    const std::int32_t size = Size();
    if (size > BufferSize())
        Precondition();
    return stream.Write(Buffer.data(), size) == size;
}

void TDSWaveFact::Assign(const TDSPersistent* source)
{
    if (source == nullptr) {
        Value = 0;
        return;
    }
    if (const auto* other = dynamic_cast<const TDSWaveFact*>(source)) {
        Value = other->Value;
        return;
    }
    TDSPersistent::Assign(source);
}

void TDSWaveFact::CheckSet() const
{
    if (!IsSet())
        Precondition();
}

bool TDSWaveFact::WriteTo(TStream& stream) const
{
    CheckSet();
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8),
                                   static_cast<std::uint8_t>(Value >> 16), static_cast<std::uint8_t>(Value >> 24)};
    return stream.Write(bytes, 4) == 4;
}

int TDSWaveFormatList::AddCopy(const TDSWaveFormat& format)
{
    auto copy = TDSWaveFormat::CreateEmpty();
    copy->Assign(format);
    return Add(std::move(copy));
}

int TDSWaveFormatList::Add(std::unique_ptr<TDSWaveFormat> format)
{
    items_.push_back(std::move(format));
    return Count() - 1;
}

void TDSWaveFormatList::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    items_.erase(items_.begin() + index);
}

TDSWaveFormat* TDSWaveFormatList::Last() const
{
    return items_.empty() ? nullptr : items_.back().get();
}

} // namespace sorvane
