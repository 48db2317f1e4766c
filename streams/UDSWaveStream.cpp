/*
 * Holds the format of a wave stream and writes audio under it into a RIFF/WAVE file. CreateFile
 * and CreateOnStream both wrap their target in a TDSMMIOStream and pass it to CreateOnMMIO, which
 * writes the header chunks and leaves the RIFF and data chunks open inside the new writer. Write
 * sends audio through DataStream and now and then has UpdateHeaderSizes patch both size fields in
 * place. DoFinish closes the chunks from the inside out and then the file, after which reads,
 * writes and seeks fail.
 */
#include "streams/UDSWaveStream.h"

#include "streams/UDSMemory.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

namespace sorvane {

namespace {
[[noreturn]] void Precondition()
{
    throw std::runtime_error("");
}

// The writer on a file stream just made (null when making it failed); a writer that cannot be
// started finishes the file stream again, logging a failed close.
std::unique_ptr<TDSMMIOWaveStream> WriterOnNewFile(std::unique_ptr<TDSMMIOStream> file,
                                                   const TDSWaveStreamFormat& format, std::string* whyNot)
{
    if (!file)
        return nullptr;
    // CreateOnMMIO moves out of file only on success, so after a nullptr file is still set and can
    // be finished here.
    std::unique_ptr<TDSMMIOWaveStream> writer = TDSMMIOWaveStream::CreateOnMMIO(file, format, whyNot);
    if (!writer) {
        const TDSStatus closed = file->Finish();
        if (!closed.ok())
            LogStreamFailure("TDSMMIOWaveStream", closed.message());
    }
    return writer;
}
} // namespace

// Both members are set from construction on and are never reset to null; GetWaveFormat and GetFact
// dereference them unchecked.
TDSWaveStreamFormat::TDSWaveStreamFormat()
    : Format(TDSWaveFormat::CreateEmpty()), Fact(std::make_unique<TDSWaveFact>())
{
}

std::unique_ptr<TDSWaveStreamFormat> TDSWaveStreamFormat::CreateFromFormat(const TDSWaveFormat* format)
{
    if (format == nullptr)
        Precondition();
    auto result = std::make_unique<TDSWaveStreamFormat>();
    result->AssignFormat(format);
    return result;
}

std::unique_ptr<TDSWaveStreamFormat> TDSWaveStreamFormat::CreateFromFormatAndFact(const TDSWaveFormat* format,
                                                                                  const TDSWaveFact* fact)
{
    auto result = CreateFromFormat(format);
    result->AssignFact(fact);
    return result;
}

void TDSWaveStreamFormat::AssignFormat(const TDSWaveFormat* format)
{
    if (format == nullptr)
        Precondition();
    std::unique_ptr<TDSWaveFormat> copy = format->CloneFormat();
    copy->CheckComplete();
    // This replaces the held object, so a reference taken earlier from GetWaveFormat dangles
    // afterwards. Assign from another TDSWaveStreamFormat copies into the existing object instead.
    Format = std::move(copy);
}

void TDSWaveStreamFormat::AssignFact(const TDSWaveFact* fact)
{
    Fact->Assign(fact);
}

void TDSWaveStreamFormat::Assign(const TDSPersistent* source)
{
    // A null source fails both casts and ends in the base class, like a source of a foreign class.
    if (const auto* other = dynamic_cast<const TDSWaveStreamFormat*>(source)) {
        if (other == this)
            return;
        // No completeness check here: a copied stream format may be incomplete, which is why
        // CreateOnMMIO checks for itself.
        Format->Assign(*other->Format);
        Fact->Assign(other->Fact.get());
        return;
    }
    if (const auto* format = dynamic_cast<const TDSWaveFormat*>(source)) {
        AssignFormat(format);
        Fact->Assign(nullptr);
        return;
    }
    TDSFormat::Assign(source);
}

void TDSWaveStreamFormat::AssignTo(TDSPersistent& dest) const
{
    // The exact type is compared, so a class derived from TDSWaveFormat goes to the base class
    // instead.
    if (typeid(dest) == typeid(TDSWaveFormat)) {
        static_cast<TDSWaveFormat&>(dest).Assign(*Format);
        return;
    }
    TDSFormat::AssignTo(dest);
}

TDSMMIOWaveStream::TDSMMIOWaveStream(std::unique_ptr<TDSMMIOStream> fileStream, std::unique_ptr<TDSRiffChunk> riffChunk,
                                     std::unique_ptr<TDSRiffChunk> dataChunk, const TDSWaveStreamFormat& format)
    : FileStream(std::move(fileStream)), RiffChunk(std::move(riffChunk)), DataChunk(std::move(dataChunk)),
      Format(std::make_unique<TDSWaveStreamFormat>())
{
    Format->Assign(&format);
    DataStream = ChunkStream(*FileStream, *DataChunk);
    TDSWaveFormat& wave = Format->GetWaveFormat();
    // At least 1, because the block size is used as a divisor when sizes are rounded down.
    blockAlign_ = std::max<std::uint32_t>(1, wave.BlockAlign());
    // A format that states no byte rate gets its sizes on finishing only (never a sync per write).
    const std::uint64_t interval = wave.BytesForMilliseconds(kHeaderUpdateMs);
    // At least one block per interval, so that an update has a whole block to claim: with
    // 1152-byte blocks and an interval of 500 bytes, updates are due every 1152 bytes.
    headerUpdateBytes_ = interval > 0 ? std::max<std::uint64_t>(blockAlign_, interval) : UINT64_MAX;
    nextHeaderUpdate_ = headerUpdateBytes_;
}

TDSMMIOWaveStream::~TDSMMIOWaveStream()
{
    // This has to run in this class's destructor: in a base destructor the members would be gone
    // and virtual calls would no longer reach this DoFinish.
    FinishInDestructor();
}

std::unique_ptr<TDSMMIOWaveStream> TDSMMIOWaveStream::CreateFile(const std::string& fileName,
                                                                 const TDSWaveStreamFormat& format, std::string* whyNot)
{
    return WriterOnNewFile(TDSMMIOStream::CreateForFile(fileName, {mmCreate}, whyNot), format, whyNot);
}

std::unique_ptr<TDSMMIOWaveStream> TDSMMIOWaveStream::CreateOnStream(TDSStream& stream,
                                                                     const TDSWaveStreamFormat& format, std::string* whyNot)
{
    return WriterOnNewFile(TDSMMIOStream::CreateForStream(stream, {mmCreate}), format, whyNot);
}

std::unique_ptr<TDSMMIOWaveStream> TDSMMIOWaveStream::CreateOnMMIO(std::unique_ptr<TDSMMIOStream>& fileStream,
                                                                   const TDSWaveStreamFormat& format, std::string* whyNot)
{
    TDSWaveStreamFormat header;
    header.Assign(&format);
    header.GetWaveFormat().CheckComplete(); // an incomplete format raises before anything is written

    TDSMMIO& mmio = fileStream->GetMMIO();
    std::unique_ptr<TDSRiffChunk> riff = mmio.CreateRiff(TDSMMIO::FourCC("WAVE"));
    std::string failure;

    // One sub-chunk with a payload: started, written, ascended; false with the reason on failure.
    auto writeChunk = [&](const char* id, auto&& writePayload) {
        std::unique_ptr<TDSRiffChunk> chunk = mmio.CreateChunk(*riff, TDSMMIO::FourCC(id));
        if (!chunk) {
            failure = std::string("cannot start the \"") + id + "\" chunk of " + mmio.Name();
            return false;
        }
        bool written = false;
        try {
            written = writePayload();
            if (!written)
                failure = std::string("cannot write the \"") + id + "\" chunk of " + mmio.Name();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The chunk is ascended even when its payload failed, so that it is closed before the RIFF
        // chunk around it. The payload's failure stays the reported reason; the ascend's message
        // is used only when the payload was written.
        const TDSStatus ascended = mmio.Ascend(std::move(chunk));
        if (written && !ascended.ok())
            failure = ascended.message();
        return written && ascended.ok();
    };

    bool ok = writeChunk("fmt ", [&] { return header.GetWaveFormat().WriteTo(fileStream->AsStream()); });
    if (ok && header.GetFact().IsSet())
        ok = writeChunk("fact", [&] { return header.GetFact().WriteTo(fileStream->AsStream()); });

    std::unique_ptr<TDSRiffChunk> data;
    if (ok) {
        data = mmio.CreateChunk(*riff, TDSMMIO::FourCC("data"));
        if (!data)
            failure = "cannot start the \"data\" chunk of " + mmio.Name();
    }
    // data is null both when an earlier chunk failed and when the data chunk could not be started.
    // A failed ascend is only logged here, so whyNot keeps the first cause.
    if (!data) {
        const TDSStatus ascended = mmio.Ascend(std::move(riff));
        if (!ascended.ok())
            LogStreamFailure("TDSMMIOWaveStream", ascended.message());
        if (whyNot != nullptr)
            *whyNot = failure;
        return nullptr;
    }
    // The riff and data chunks are handed over still open; DoFinish ascends them.
    return std::make_unique<TDSMMIOWaveStream>(std::move(fileStream), std::move(riff), std::move(data), format);
}

std::int64_t TDSMMIOWaveStream::GetPosition()
{
    return DataStream ? DataStream->GetPosition() : -1;
}

std::int64_t TDSMMIOWaveStream::Read(const TDSArea& area)
{
    return DataStream ? DataStream->Read(area) : -1;
}

std::int64_t TDSMMIOWaveStream::Write(const TDSArea& area)
{
    if (!DataStream)
        return -1;
    const std::int64_t n = DataStream->Write(area);
    // The test uses the extent of the data, not the position, so rewriting audio after a seek back
    // brings no update nearer.
    if (n > 0 && DataStream->GetWindow().Area.Size >= nextHeaderUpdate_)
        UpdateHeaderSizes();
    return n;
}

void TDSMMIOWaveStream::UpdateHeaderSizes()
{
    const std::uint64_t audioBytes = DataStream->GetWindow().Area.Size;
    // Set before the sync, so a failed update is tried again only after another full interval.
    // With an interval of 882000 and 900000 bytes written, the next is due at 1782000. The
    // UINT64_MAX case keeps the sum from wrapping round.
    nextHeaderUpdate_ = headerUpdateBytes_ == UINT64_MAX ? UINT64_MAX : audioBytes + headerUpdateBytes_;
    const std::uint64_t claimed = audioBytes - audioBytes % blockAlign_;
    // The RIFF size counts from the form type to the end of the claimed audio. With RIFF data at
    // 8, audio at 46, 4-byte blocks and 1003 bytes written, claimed is 1000 and riffSize is 46 +
    // 1000 - 8 = 1038.
    const std::uint64_t riffSize = DataChunk->Info.dwDataOffset + claimed - RiffChunk->Info.dwDataOffset;
    TDSMMIO& mmio = FileStream->GetMMIO();
    TDSStatus status = TDSStatus::Ok();
    try {
        // The audio reaches the disk before any size that counts it.
        status = mmio.Sync();
        if (status.ok()) {
            std::uint8_t size[4];
            auto patch = [&](std::uint64_t at, std::uint64_t value) {
                // Lowest byte first, as RIFF stores sizes: 1038 becomes 0E 04 00 00.
                for (int i = 0; i < 4; ++i)
                    size[i] = static_cast<std::uint8_t>(value >> (8 * i));
                mmio.WriteAt(at, MemoryArea(size, 4));
            };
            // A chunk's size field is the four bytes just before its payload, hence the - 4.
            patch(DataChunk->Info.dwDataOffset - 4, claimed);
            patch(RiffChunk->Info.dwDataOffset - 4, riffSize);
        }
    } catch (const std::exception& e) {
        // The exception stops here, so a failed update does not change what Write returns for
        // audio already accepted.
        status = TDSStatus::Failed(e.what());
    }
    if (!status.ok() && !headerUpdateFailed_) {
        headerUpdateFailed_ = true;
        LogStreamFailure(ClassName(), "cannot bring the sizes of " + mmio.Name() + " up to date: " + status.message());
    }
}

bool TDSMMIOWaveStream::Seek(const TDSSeekSpec& spec)
{
    return DataStream && DataStream->Seek(spec);
}

TDSStatus TDSMMIOWaveStream::DoFinish()
{
    // The data size is the furthest extent of the audio written; the file is put there first, so
    // that a seek inside the data or a write cut short by a failure cannot change the sizes. A
    // compressed format's data ends after its last whole block: a block cut short (a full disk)
    // holds nothing a reader can decode. PCM keeps every byte that reached the disk.
    std::uint64_t audioBytes = DataStream->GetWindow().Area.Size;
    // With 1024-byte blocks, 10000 bytes of compressed audio are cut to 9216. UpdateHeaderSizes
    // rounds PCM down too, so the final PCM size can exceed the last one patched.
    if (Format->GetWaveFormat().FormatTag() != wave_record::kPcmTag)
        audioBytes -= audioBytes % blockAlign_;
    // The extent has been read above; the stream was made over DataChunk, so it goes before that
    // chunk is given away. With DataStream null this method cannot run a second time.
    DataStream.reset();
    TDSMMIO& mmio = FileStream->GetMMIO();
    TDSStatus status = TDSStatus::Ok();
    try {
        mmio.Seek(SeekFromBegin(static_cast<std::int64_t>(DataChunk->Info.dwDataOffset + audioBytes)));
        // The data chunk lies inside the RIFF chunk and must be ascended first, so that the RIFF
        // size covers it.
        status.MergeOrLog(mmio.Ascend(std::move(DataChunk)), ClassName());
        status.MergeOrLog(mmio.Ascend(std::move(RiffChunk)), ClassName());
    } catch (const std::exception& e) {
        status.MergeOrLog(TDSStatus::Failed(e.what()), ClassName());
    }
    // Outside the try block, so the file is finished even when the seek or an ascend has raised.
    status.MergeOrLog(FileStream->Finish(), ClassName());
    return status;
}

} // namespace sorvane
