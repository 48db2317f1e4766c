/*
 * Runs audio through a codec stream and writes the result to another stream. Write collects bytes
 * in the source buffer; when that is full, Flush converts it through TDSACMStream and empties the
 * destination buffer into Inner. DoFinish converts what is left, drains the codec and releases the
 * header. One header, prepared once over both whole buffers, serves all conversions, so the
 * buffers must stay in place and only the source length varies. The first failure is kept in
 * failure_ and stops further writing.
 */
#include "streams/UDSACMStream.h"

#include "streams/UDSACMFormat.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane {

namespace {

[[noreturn]] void Precondition()
{
    throw std::runtime_error("");
}

constexpr std::uint32_t kChunkSize = 8192;
constexpr std::uint32_t kMinimumSize = 2048;

} // namespace

// --- header ---------------------------------------------------------------------------------

void TDSACMStreamHeader::SetSource(const TDSArea& area)
{
    // The areas can be set only before Prepare; once prepared, the layer works with these
    // addresses and lengths.
    if (!AreaNotEmpty(area) || IsPrepared())
        Precondition();
    Record.source = MemoryAreaStart(area);
    Record.sourceLength = static_cast<std::uint32_t>(area.Size);
}

void TDSACMStreamHeader::SetDestination(const TDSArea& area)
{
    if (!AreaNotEmpty(area) || IsPrepared())
        Precondition();
    Record.destination = MemoryAreaStart(area);
    Record.destinationLength = static_cast<std::uint32_t>(area.Size);
}

// While prepared, the length may shrink and grow again up to the prepared one. With 8192 prepared,
// 3000 and then 8192 are accepted and 8193 raises. Zero is allowed, which DoFinish needs for
// draining.
void TDSACMStreamHeader::SetSourceLength(std::uint32_t length)
{
    if (IsPrepared() && length > PreparedSourceLength)
        Precondition();
    Record.sourceLength = length;
}

std::uint32_t TDSACMStreamHeader::SourceLengthUsed() const
{
    if (!IsPrepared())
        Precondition();
    return Record.sourceLengthUsed;
}

std::uint32_t TDSACMStreamHeader::DestinationLengthUsed() const
{
    if (!IsPrepared())
        Precondition();
    return Record.destinationLengthUsed;
}

// --- buffers ----------------------------------------------------------------------------------

TDSACMStreamBuffer::TDSACMStreamBuffer(std::uint64_t size) : Memory(TDSMemChunk::CreateSize(size))
{
    // The data area starts out empty at the front of the memory.
    Data_ = MakeArea(Memory->Memory.Start, 0);
}

TDSArea TDSACMStreamBuffer::FreeSpace() const
{
    // Without data the whole memory is free, wherever the empty area happens to stand. Otherwise
    // only the part behind the data counts, not a gap in front of it.
    if (Data_.Size == 0)
        return Memory->Memory;
    return AreaBetween(AreaEnd(Data_), AreaEnd(Memory->Memory));
}

void TDSACMStreamBuffer::SetData(const TDSArea& area)
{
    if (AreaNotEmpty(area) && !AreaContains(Memory->Memory, area))
        Precondition();
    Data_ = area;
}

void TDSACMStreamSourceBuffer::Produced(std::int64_t count)
{
    if (count <= 0)
        Precondition();
    // Growing from the start of the memory is right only because Consumed always moves the
    // remaining data to the front. With 1000 bytes held and 500 new ones the data becomes the
    // first 1500 bytes.
    const std::uint64_t held = Data_.Size + static_cast<std::uint64_t>(count);
    if (held > Memory->Memory.Size)
        Precondition();
    Data_ = MakeArea(Memory->Memory.Start, held);
}

void TDSACMStreamSourceBuffer::Consumed(std::int64_t count)
{
    if (count <= 0 || static_cast<std::uint64_t>(count) > Data_.Size)
        Precondition();
    const std::uint64_t rest = Data_.Size - static_cast<std::uint64_t>(count);
    std::uint8_t* front = MemoryAreaStart(Memory->Memory);
    // The prepared header keeps pointing at the start of the buffer, so unused bytes must go there
    // for the next conversion. Of 8192 bytes with 8000 used, the last 192 move to the front. The
    // two ranges overlap when more is left than was used.
    HDSMemory::Move(MemoryAreaStart(Data_) + count, front, rest);
    Data_ = MakeArea(Memory->Memory.Start, rest);
}

// Ignored while older output is still waiting, so the buffer must be emptied between conversions.
// The count is not compared with the capacity here; both callers do that first.
void TDSACMStreamDestinationBuffer::Produced(std::int64_t count)
{
    if (count <= 0 || Data_.Size > 0)
        return;
    Data_ = MakeArea(Memory->Memory.Start, static_cast<std::uint64_t>(count));
}

void TDSACMStreamDestinationBuffer::Consumed(std::int64_t count)
{
    if (count <= 0 || static_cast<std::uint64_t>(count) > Data_.Size)
        return;
    // Only the start moves forward. The bytes need no shifting, because the buffer is filled again
    // only once it is empty.
    AreaSkip(Data_, count);
}

// --- compression stream ------------------------------------------------------------------------

std::unique_ptr<TDSACMStream> TDSACMStream::Open(TDSWaveFormat& source, TDSWaveFormat& destination, bool nonRealTime,
                                                 const acm::CodecRegistry& registry, std::string* whyNot)
{
    source.CheckComplete();
    destination.CheckComplete();
    std::unique_ptr<acm::CodecStream> handle = registry.OpenStream(
        RecordOfFormat(source), RecordOfFormat(destination), nonRealTime ? acm::kOpenNonRealTime : 0u, whyNot);
    if (!handle)
        return nullptr;
    return std::make_unique<TDSACMStream>(std::move(handle));
}

bool TDSACMStream::Prepare(TDSACMStreamHeader& header)
{
    if (header.IsPrepared() || !Handle->PrepareHeader(header.Record))
        return false;
    // Remembered because SetSourceLength changes the record's length afterwards; it is also the
    // upper limit that method checks against.
    header.PreparedSourceLength = header.Record.sourceLength;
    header.PreparedDestinationLength = header.Record.destinationLength;
    return true;
}

bool TDSACMStream::Unprepare(TDSACMStreamHeader& header)
{
    if (!header.IsPrepared())
        return false;
    // The layer gets the header back with the lengths it was prepared with, not with the length of
    // the last conversion.
    header.Record.sourceLength = header.PreparedSourceLength;
    header.Record.destinationLength = header.PreparedDestinationLength;
    return Handle->UnprepareHeader(header.Record);
}

bool TDSACMStream::Convert(TDSACMStreamHeader& header)
{
    if (!header.IsPrepared() || header.Record.sourceLength == 0)
        Precondition();
    // The first try takes whole blocks only. If the codec uses nothing and gives nothing, a second
    // try without that flag lets it take a partial block. True therefore does not promise
    // progress, and ConvertStep checks the used count itself.
    if (!Handle->Convert(header.Record, acm::kConvertBlockAlign))
        return false;
    if (header.Record.sourceLengthUsed > 0)
        return true;
    if (header.Record.destinationLengthUsed > 0)
        Precondition(); // output without input
    return Handle->Convert(header.Record, 0);
}

bool TDSACMStream::ConvertEnd(TDSACMStreamHeader& header)
{
    // Unlike Convert this accepts a source length of 0, since the codec may still hold output
    // after the last input.
    if (!header.IsPrepared())
        Precondition();
    return Handle->Convert(header.Record, acm::kConvertEnd);
}

std::uint32_t TDSACMStream::SourceSizeFor(std::uint32_t destinationBytes)
{
    const std::optional<std::uint32_t> size = Handle->SourceSizeFor(destinationBytes);
    if (!size)
        Precondition();
    return *size;
}

std::uint32_t TDSACMStream::DestinationSizeFor(std::uint32_t sourceBytes)
{
    const std::optional<std::uint32_t> size = Handle->DestinationSizeFor(sourceBytes);
    if (!size)
        Precondition();
    return *size;
}

TDSACMStream::TSizes TDSACMStream::BufferSizes(TDSWaveFormat& source, TDSWaveFormat& destination)
{
    TSizes sizes;
    sizes.Source = kChunkSize;
    sizes.Destination = DestinationSizeFor(kChunkSize);
    // Normally the source gets the full chunk. When the output would be larger, the destination
    // gets it instead and the source is derived: at an expansion of 1 to 4, 8192 output bytes need
    // 2048 source bytes.
    if (sizes.Destination > kChunkSize) {
        sizes.Destination = kChunkSize;
        sizes.Source = SourceSizeFor(kChunkSize);
    }
    // Each buffer holds at least two blocks and at least 2048 bytes; a block of 1500 bytes makes
    // the minimum 3000.
    const std::uint32_t minimumSource = std::max<std::uint32_t>(2u * source.BlockAlign(), kMinimumSize);
    const std::uint32_t minimumDestination = std::max<std::uint32_t>(2u * destination.BlockAlign(), kMinimumSize);
    // Raising the source can push the destination past the chunk size. At 1 to 8 the source comes
    // out as 1024, is raised to 2048, and the destination becomes 16384.
    if (sizes.Source < minimumSource) {
        sizes.Source = minimumSource;
        sizes.Destination = DestinationSizeFor(sizes.Source);
    }
    if (sizes.Destination < minimumDestination) {
        sizes.Destination = minimumDestination;
        // The larger value is kept so that this correction cannot undo the source minimum. At 8 to
        // 1 a destination of 1024 is raised to 2048 and the source becomes 16384.
        sizes.Source = std::max(SourceSizeFor(sizes.Destination), minimumSource);
    }
    return sizes;
}

// --- conversion stream --------------------------------------------------------------------------

std::unique_ptr<TDSACMConversionStream> TDSACMConversionStream::CreateWriter(TDSWaveFormat& source, TDSStream& inner,
                                                                             bool nonRealTime,
                                                                             const acm::CodecRegistry& registry,
                                                                             std::string* whyNot)
{
    // The cast gives null both for a stream without a format and for one whose format is not a
    // wave format.
    auto* innerFormat = dynamic_cast<TDSWaveStreamFormat*>(inner.GetFormat());
    if (innerFormat == nullptr)
        Precondition();
    std::unique_ptr<TDSACMStream> acmStream =
        TDSACMStream::Open(source, innerFormat->GetWaveFormat(), nonRealTime, registry, whyNot);
    if (!acmStream)
        return nullptr;
    return CreateWriterOn(std::move(acmStream), source, inner, whyNot);
}

std::unique_ptr<TDSACMConversionStream> TDSACMConversionStream::CreateWriterOn(std::unique_ptr<TDSACMStream> acmStream,
                                                                               TDSWaveFormat& source, TDSStream& inner,
                                                                               std::string* whyNot)
{
    auto* innerFormat = dynamic_cast<TDSWaveStreamFormat*>(inner.GetFormat());
    if (innerFormat == nullptr || !acmStream)
        Precondition();
    const TDSACMStream::TSizes sizes = acmStream->BufferSizes(source, innerFormat->GetWaveFormat());
    auto sourceBuffer = std::make_unique<TDSACMStreamSourceBuffer>(sizes.Source);
    auto destinationBuffer = std::make_unique<TDSACMStreamDestinationBuffer>(sizes.Destination);
    auto header = std::make_unique<TDSACMStreamHeader>();
    // Must come before Prepare, after which the setters raise. Using the full capacities lets
    // every later fill level pass SetSourceLength.
    header->SetSource(sourceBuffer->Capacity());
    header->SetDestination(destinationBuffer->Capacity());
    if (!acmStream->Prepare(*header)) {
        if (whyNot != nullptr)
            *whyNot = "the compression layer cannot prepare the conversion buffers";
        return nullptr;
    }
    // The new stream owns the codec stream, buffers and header, but holds inner by reference, so
    // inner must outlive it.
    return std::make_unique<TDSACMConversionStream>(source, inner, std::move(acmStream), std::move(sourceBuffer),
                                                    std::move(destinationBuffer), std::move(header));
}

TDSACMConversionStream::TDSACMConversionStream(TDSWaveFormat& source, TDSStream& inner,
                                               std::unique_ptr<TDSACMStream> acmStream,
                                               std::unique_ptr<TDSACMStreamSourceBuffer> sourceBuffer,
                                               std::unique_ptr<TDSACMStreamDestinationBuffer> destinationBuffer,
                                               std::unique_ptr<TDSACMStreamHeader> header)
    : Inner(inner), SourceFormat(source.CloneFormat()), ACMStream(std::move(acmStream)),
      SourceBuffer(std::move(sourceBuffer)), DestinationBuffer(std::move(destinationBuffer)), Header(std::move(header)),
      StreamFormat(TDSWaveStreamFormat::CreateFromFormat(SourceFormat.get()))
{
    // Kept at 1 or more because the frame counts divide by it.
    FrameBytes = std::max<std::uint32_t>(1, SourceFormat->BlockAlign());
}

TDSACMConversionStream::~TDSACMConversionStream()
{
    // Done here while the buffers, header and codec stream still exist; members are destroyed
    // right after this body.
    FinishInDestructor();
}

std::int64_t TDSACMConversionStream::Read(const TDSArea&)
{
    // The stream only writes. Precondition never returns, so no result is needed.
    Precondition();
}

// Only the first reason is kept. A non-empty failure_ is also the mark by which Write and DoFinish
// see that the stream has failed.
void TDSACMConversionStream::Fail(const std::string& why)
{
    if (failure_.empty())
        failure_ = ClassName() + " - " + why;
}

bool TDSACMConversionStream::ConvertStep()
{
    Header->SetSourceLength(static_cast<std::uint32_t>(SourceBuffer->Data().Size));
    if (!ACMStream->Convert(*Header)) {
        Fail("the conversion failed");
        return false;
    }
    const std::uint32_t used = Header->SourceLengthUsed();
    const std::uint32_t produced = Header->DestinationLengthUsed();
    // Both counts are checked before either buffer changes, since the destination buffer would
    // accept a count beyond its capacity.
    if (produced > DestinationBuffer->Capacity().Size || used > SourceBuffer->Data().Size)
        Precondition();
    if (used == 0) {
        // A full buffer that the codec takes nothing of would be converted again and again.
        Fail("the codec took none of a full buffer");
        return false;
    }
    SourceBuffer->Consumed(used);
    // Counts frames of the source format: 4096 bytes used at 4 bytes per frame report 1024.
    if (FrameCounter)
        FrameCounter(used / FrameBytes);
    DestinationBuffer->Produced(produced);
    return true;
}

// All of the destination buffer's bytes into Inner; false (and the stream failed) when Inner
// takes less.
bool TDSACMConversionStream::WriteDestination()
{
    while (DestinationBuffer->Data().Size > 0) {
        // The stream below may take only part of the data, so the rest is offered again until
        // nothing is left.
        const std::int64_t n = Inner.Write(DestinationBuffer->Data());
        if (n <= 0) {
            Fail("the stream below did not take the converted audio");
            return false;
        }
        DestinationBuffer->Consumed(n);
    }
    return true;
}

bool TDSACMConversionStream::Flush()
{
    // The order keeps the destination buffer empty for the next ConvertStep, whose output would
    // otherwise be ignored.
    return ConvertStep() && WriteDestination();
}

std::int64_t TDSACMConversionStream::Write(const TDSArea& area)
{
    if (area.Start == 0)
        Precondition();
    if (!failure_.empty() || IsFinished())
        return -1;
    TDSArea rest = area;
    while (rest.Size > 0) {
        TDSArea space = SourceBuffer->FreeSpace();
        // Conversion waits until the buffer is full and more data is at hand. Writing 10000 bytes
        // into an empty 8192-byte buffer copies 8192, flushes, and if all were used copies the
        // other 1808, which stay until a later Write or DoFinish. A successful flush frees at
        // least one byte, so the loop always advances.
        if (SourceBuffer->Data().Size == SourceBuffer->Capacity().Size) {
            if (!Flush())
                return -1;
            continue;
        }
        const std::uint64_t n = std::min(space.Size, rest.Size);
        HDSMemory::Copy(MemoryAreaStart(rest), MemoryAreaStart(space), n);
        SourceBuffer->Produced(static_cast<std::int64_t>(n));
        AreaSkip(rest, static_cast<std::int64_t>(n));
    }
    return static_cast<std::int64_t>(area.Size);
}

TDSStatus TDSACMConversionStream::DoFinish()
{
    TDSStatus status = TDSStatus::Ok();
    // Exceptions become a failure of the stream, so the header is still released below.
    try {
        if (Writing && failure_.empty()) {
            // The rest of the audio, then whatever the codec still holds, until it gives nothing.
            bool more = true;
            while (more && failure_.empty()) {
                const std::uint32_t held = static_cast<std::uint32_t>(SourceBuffer->Data().Size);
                Header->SetSourceLength(held);
                if (!ACMStream->ConvertEnd(*Header)) {
                    Fail("the conversion of the last audio failed");
                    break;
                }
                const std::uint32_t used = Header->SourceLengthUsed();
                const std::uint32_t produced = Header->DestinationLengthUsed();
                if (produced > DestinationBuffer->Capacity().Size || used > held)
                    Precondition();
                // The source buffer raises on a count of 0, which is normal here once only the
                // codec's own remainder is left.
                if (used > 0) {
                    SourceBuffer->Consumed(used);
                    if (FrameCounter)
                        FrameCounter(used / FrameBytes);
                }
                DestinationBuffer->Produced(produced);
                if (!WriteDestination())
                    break;
                // If the last 100 bytes are used and give output, one more call follows with a
                // length of 0; when that gives nothing, the loop ends.
                more = produced > 0 || SourceBuffer->Data().Size > 0;
                // Without this test, data that the codec neither takes nor turns into output would
                // keep the loop running forever.
                if (used == 0 && produced == 0 && SourceBuffer->Data().Size > 0) {
                    Fail("the codec took none of the last audio");
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        Fail(std::string("the compression layer gave inconsistent answers") + (e.what()[0] ? ": " : "") + e.what());
    }
    if (!failure_.empty())
        status = TDSStatus::Failed(failure_);
    // Reached after success and failure alike. If the release fails, the record is marked
    // unprepared by hand so that the header no longer counts as prepared, and the problem is
    // reported alongside any earlier one.
    if (Header->IsPrepared() && !ACMStream->Unprepare(*Header)) {
        Header->Record.prepared = false;
        status.MergeOrLog(TDSStatus::Failed(ClassName() + " - the conversion buffers could not be released"), ClassName());
    }
    return status;
}

} // namespace sorvane
