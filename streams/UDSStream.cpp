#include "streams/UDSStream.h"

#include "streams/UDSMemory.h"

#include <exception>
#include <stdexcept>

namespace sorvane {

TDSStream::TDSStream() = default;

TDSStream::~TDSStream() = default;

std::int64_t TDSStream::GetPosition()
{
    return -1;
}

TDSFormat* TDSStream::GetFormat()
{
    return nullptr;
}

void TDSStream::SetFormat(TDSFormat*)
{
    throw std::runtime_error(ClassName() + "Can't set a format in TDSStream");
}

std::int64_t TDSStream::Read(const TDSArea&)
{
    return -1;
}

std::int64_t TDSStream::Write(const TDSArea&)
{
    return -1;
}

bool TDSStream::Seek(const TDSSeekSpec&)
{
    return false;
}

TDSStatus TDSStream::Finish()
{
    if (finished_)
        return finishStatus_;
    finished_ = true;
    try {
        finishStatus_ = DoFinish();
    } catch (const std::exception& e) {
        finishStatus_ = TDSStatus::Failed(e.what());
    }
    return finishStatus_;
}

void TDSStream::FinishInDestructor() noexcept
{
    if (finished_)
        return;
    try {
        const TDSStatus status = Finish();
        if (!status.ok())
            LogStreamFailure(ClassName(), status.message());
    } catch (...) {
        // Finish catches what the layers raise; only the log itself could fail here.
    }
}

TStream& TDSStream::AsStream()
{
    if (!Adapter)
        Adapter = std::make_unique<TStreamStream>(*this);
    return *Adapter;
}

std::int64_t TStreamStream::Read(void* buffer, std::int64_t count)
{
    if (count < 0)
        return -1;
    return Stream.Read(MemoryArea(buffer, static_cast<std::uint64_t>(count)));
}

std::int64_t TStreamStream::Write(const void* buffer, std::int64_t count)
{
    if (count < 0)
        return -1;
    return Stream.Write(MemoryArea(buffer, static_cast<std::uint64_t>(count)));
}

std::int64_t TStreamStream::Seek(std::int64_t offset, std::uint16_t origin)
{
    TDSSeekSpec spec;
    switch (origin) {
    case soFromBeginning: spec = SeekFromBegin(offset); break;
    case soFromCurrent: spec = SeekFromCurrent(offset); break;
    case soFromEnd: spec = SeekFromEnd(offset); break;
    default: throw std::runtime_error("");
    }
    if (!Stream.Seek(spec))
        return -1;
    return Stream.GetPosition();
}

std::int64_t TDSChildStream::Read(const TDSArea& area)
{
    const std::uint64_t left = Window.Area.Size - Window.Position;
    const std::uint64_t wanted = area.Size < left ? area.Size : left;
    if (wanted == 0)
        return 0;
    if (!Parent.Seek(SeekFromBegin(static_cast<std::int64_t>(CursorAddress(Window)))))
        return -1;
    const std::int64_t n = Parent.Read(MakeArea(area.Start, wanted));
    if (n > 0)
        CursorTake(Window, static_cast<std::uint64_t>(n));
    return n;
}

std::int64_t TDSChildStream::Write(const TDSArea& area)
{
    if (area.Size == 0)
        return 0;
    if (!Parent.Seek(SeekFromBegin(static_cast<std::int64_t>(CursorAddress(Window)))))
        return -1;
    const std::int64_t n = Parent.Write(area);
    if (n > 0)
        CursorPut(Window, static_cast<std::uint64_t>(n));
    return n;
}

TDSCombinedStream::TDSCombinedStream(std::vector<std::unique_ptr<TDSStream>>&& streams)
{
    if (streams.empty())
        throw std::runtime_error("");
    Streams = std::move(streams);
    streams.clear();
    Top = Streams.back().get();
}

TDSCombinedStream::~TDSCombinedStream()
{
    FinishInDestructor();
}

std::int64_t TDSCombinedStream::GetPosition()
{
    return Top != nullptr ? Top->GetPosition() : -1;
}

TDSFormat* TDSCombinedStream::GetFormat()
{
    return Top != nullptr ? Top->GetFormat() : nullptr;
}

std::int64_t TDSCombinedStream::Read(const TDSArea& area)
{
    return Top != nullptr ? Top->Read(area) : -1;
}

std::int64_t TDSCombinedStream::Write(const TDSArea& area)
{
    return Top != nullptr ? Top->Write(area) : -1;
}

bool TDSCombinedStream::Seek(const TDSSeekSpec& spec)
{
    return Top != nullptr && Top->Seek(spec);
}

TDSStatus TDSCombinedStream::DoFinish()
{
    Top = nullptr;
    TDSStatus status = TDSStatus::Ok();
    while (!Streams.empty()) {
        status.MergeOrLog(Streams.back()->Finish(), Streams.back()->ClassName());
        Streams.pop_back();
    }
    return status;
}

} // namespace sorvane
