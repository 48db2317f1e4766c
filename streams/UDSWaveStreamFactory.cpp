#include "streams/UDSWaveStreamFactory.h"

#include "platform/acm/CodecCatalogue.h"
#include "streams/UDSACMFormat.h"
#include "streams/UDSACMStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace sorvane {

namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Writes value into the "fact" chunk of a WAV file (the first one before "data"); the chunks are
// found by walking the header, so the layout of the writer's header does not matter.
TDSStatus WriteFactValue(const std::string& fileName, std::uint32_t value)
{
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return TDSStatus::Failed("cannot open " + fileName + " to write its sample count: " + std::strerror(errno));
    std::string failure = "no \"fact\" chunk found in " + fileName;
    std::uint8_t chunk[12];
    off_t at = 12;
    if (::pread(fd, chunk, 12, 0) == 12 && std::memcmp(chunk, "RIFF", 4) == 0 && std::memcmp(chunk + 8, "WAVE", 4) == 0) {
        for (int i = 0; i < 16 && ::pread(fd, chunk, 8, at) == 8; ++i) {
            if (std::memcmp(chunk, "data", 4) == 0)
                break;
            const std::uint32_t size = Le32(chunk + 4);
            if (std::memcmp(chunk, "fact", 4) == 0 && size >= 4) {
                std::uint8_t bytes[4];
                for (int b = 0; b < 4; ++b)
                    bytes[b] = static_cast<std::uint8_t>(value >> (8 * b));
                failure = ::pwrite(fd, bytes, 4, at + 8) == 4
                              ? std::string()
                              : "cannot write the sample count of " + fileName + ": " + std::strerror(errno);
                break;
            }
            at += 8 + off_t(size) + off_t(size & 1);
        }
    }
    const bool closed = ::close(fd) == 0;
    if (failure.empty() && !closed)
        failure = "cannot close " + fileName + " after writing its sample count";
    return failure.empty() ? TDSStatus::Ok() : TDSStatus::Failed(failure);
}

// The samples that `bytes` of audio in a compressed format hold: its whole blocks times the samples
// of a block; MPEG Layer-3, whose frames vary in size, from its byte rate. 0 for a tag the
// compression layer does not know (readers then take the length from the data).
std::uint64_t SamplesInBytes(const acm::FormatRecord& record, std::uint64_t bytes)
{
    const acm::WaveFormatFields f = acm::WaveFormatFields::Of(record);
    if (acm::catalogue::FindTag(f.tag) == nullptr)
        return 0;
    if (f.tag == acm::kTagMpegLayer3)
        return f.avgBytesPerSec == 0 ? 0 : bytes * f.samplesPerSec / f.avgBytesPerSec;
    return f.blockAlign == 0 ? 0 : bytes / f.blockAlign * acm::catalogue::SamplesPerBlock(record);
}

// The bottom of a chain into a compressed file: the file writer, and the count of its samples,
// written into the file's "fact" chunk once the writer has finished. The count is what the codec
// above was given (AddFrames) or, for audio written in the file's format as it is, what the bytes
// written hold. A file cut short (a full disk) counts no more than its whole blocks hold.
class TDSWaveFactCountStream final : public TDSStream {
public:
    // fileFormat: the file's format; countsFrames: a codec above reports the frames it was given.
    TDSWaveFactCountStream(std::unique_ptr<TDSStream> writer, std::string fileName, acm::FormatRecord fileFormat,
                           bool countsFrames)
        : Writer(std::move(writer)), FileName(std::move(fileName)), FileFormat(std::move(fileFormat)),
          CountsFrames(countsFrames)
    {
    }
    ~TDSWaveFactCountStream() override { FinishInDestructor(); }

    std::string ClassName() const override { return "TDSWaveFactCountStream"; }
    std::int64_t GetPosition() override { return Writer->GetPosition(); }
    TDSFormat* GetFormat() override { return Writer->GetFormat(); }
    std::int64_t Write(const TDSArea& area) override
    {
        const std::int64_t n = Writer->Write(area);
        if (n > 0)
            Bytes += static_cast<std::uint64_t>(n);
        return n;
    }
    void AddFrames(std::uint64_t frames) { Frames += frames; }

protected:
    TDSStatus DoFinish() override
    {
        TDSStatus status = Writer->Finish();
        const std::uint64_t inBlocks = SamplesInBytes(FileFormat, Bytes);
        std::uint64_t samples = CountsFrames ? Frames : inBlocks;
        // A codec pads its last block, so its blocks hold at least the frames it was given unless
        // the disk refused some of them. MPEG Layer-3's count from its byte rate is only an estimate.
        const acm::WaveFormatFields fields = acm::WaveFormatFields::Of(FileFormat);
        const bool fixedBlocks = fields.tag != acm::kTagMpegLayer3 && fields.blockAlign > 0 &&
                                 acm::catalogue::FindTag(fields.tag) != nullptr;
        if (CountsFrames && fixedBlocks)
            samples = std::min(samples, inBlocks);
        const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
        status.MergeOrLog(WriteFactValue(FileName, static_cast<std::uint32_t>(std::min(samples, limit))), ClassName());
        return status;
    }

private:
    std::unique_ptr<TDSStream> Writer;
    std::string FileName;
    acm::FormatRecord FileFormat;
    bool CountsFrames;
    // Both counts are written by the thread that writes the chain (the drain thread of a buffered
    // chain) and read by DoFinish, which runs once that thread has stopped: no lock.
    std::uint64_t Frames = 0;
    std::uint64_t Bytes = 0;
};

void SetWhy(std::string* whyNot, const std::string& text)
{
    if (whyNot != nullptr)
        *whyNot = text;
}

} // namespace

// --- builders -----------------------------------------------------------------------------------

TDSStreamFactory::TDSStreamFactory(std::string fileName, TDSStream* baseStream)
    : FileName_(std::move(fileName)), BaseStream(baseStream)
{
}

TDSStreamFactory::~TDSStreamFactory()
{
    FreeAll();
}

void TDSStreamFactory::Push(std::unique_ptr<TDSStream> stream)
{
    auto format = TDSWaveFormat::CreateEmpty();
    if (TDSFormat* streamFormat = stream->GetFormat())
        format->Assign(streamFormat);
    TopFormat_ = std::move(format);
    Layers.push_back(std::move(stream));
}

void TDSStreamFactory::FreeAll()
{
    while (!Layers.empty()) {
        std::unique_ptr<TDSStream> layer = std::move(Layers.back());
        Layers.pop_back();
        const TDSStatus status = layer->Finish();
        if (!status.ok())
            LogStreamFailure(ClassName(), status.message());
    }
    TopFormat_.reset();
}

void TDSStreamFactory::AddBuffer(std::uint32_t milliseconds)
{
    if (Layers.empty() || !TopFormat_)
        return;
    if (std::unique_ptr<TDSStream> buffer = CreateBufferStream(*Top(), TopFormat_->BytesForMilliseconds(milliseconds)))
        Push(std::move(buffer));
}

std::unique_ptr<TDSStream> TDSStreamFactory::CreateBottom(const TDSWaveStreamFormat& format, std::string* whyNot)
{
    if (BaseStream == nullptr)
        return TDSMMIOWaveStream::CreateFile(FileName_, format, whyNot);
    if (HDSStream::HasFormat(*BaseStream))
        return std::make_unique<TDSProxyStream>(*BaseStream);
    return TDSMMIOWaveStream::CreateOnStream(*BaseStream, format, whyNot);
}

std::unique_ptr<TDSStream> TDSStreamFactory::Result()
{
    TopFormat_.reset();
    if (Layers.empty())
        return nullptr;
    if (Layers.size() == 1) {
        std::unique_ptr<TDSStream> only = std::move(Layers.front());
        Layers.clear();
        return only;
    }
    auto combined = std::make_unique<TDSCombinedStream>(std::move(Layers));
    Layers.clear();
    return combined;
}

std::unique_ptr<TDSWriteStreamFactory> TDSWriteStreamFactory::CreateForFile(const std::string& fileName)
{
    return std::unique_ptr<TDSWriteStreamFactory>(new TDSWriteStreamFactory(fileName, nullptr));
}

std::unique_ptr<TDSWriteStreamFactory> TDSWriteStreamFactory::CreateForStream(TDSStream& stream)
{
    return std::unique_ptr<TDSWriteStreamFactory>(new TDSWriteStreamFactory(std::string(), &stream));
}

std::unique_ptr<TDSStream> TDSWriteStreamFactory::CreateBufferStream(TDSStream& inner, std::uint64_t bytes)
{
    return TDSThreadStream::CreateWriter(inner, bytes, OnFailure);
}

// --- the wave stream factory ----------------------------------------------------------------------

TDSWaveStreamFactory::TDSWaveStreamFactory(const acm::CodecRegistry& registry) : Registry(registry)
{
    Reset();
}

void TDSWaveStreamFactory::Reset()
{
    Format = TDSWaveFormat::CreateEmpty();
    RealTime = false;
    Buffered = false;
    BufferTime = 3000;
    DurableSizes = true;
}

std::unique_ptr<TDSStream> TDSWaveStreamFactory::CreateWriteStream(const std::string& fileName,
                                                                   const TDSWaveStreamFormat& input, std::string* whyNot)
{
    std::unique_ptr<TDSWriteStreamFactory> builder = TDSWriteStreamFactory::CreateForFile(fileName);
    return Build(*builder, input, whyNot);
}

std::unique_ptr<TDSStream> TDSWaveStreamFactory::CreateWriteStreamOn(TDSStream& stream, const TDSWaveStreamFormat& input,
                                                                     std::string* whyNot)
{
    std::unique_ptr<TDSWriteStreamFactory> builder = TDSWriteStreamFactory::CreateForStream(stream);
    return Build(*builder, input, whyNot);
}

std::unique_ptr<TDSStream> TDSWaveStreamFactory::Build(TDSWriteStreamFactory& builder, const TDSWaveStreamFormat& input,
                                                       std::string* whyNot)
{
    TDSWaveStreamFormat inputCopy;
    inputCopy.Assign(&input);
    TDSWaveFormat& inFormat = inputCopy.GetWaveFormat();
    inFormat.CheckComplete();

    // Plan.
    std::unique_ptr<TDSWaveFormatList> path;
    if (Format->IsSet()) {
        path = HDSACMFormat::ConversionPath(inFormat, *Format, Registry);
        if (!path) {
            SetWhy(whyNot, "the compression layer has no way from the input format to the wanted format");
            return nullptr;
        }
        if (path->Count() == 0)
            path.reset();
    }
    const int steps = path ? path->Count() : 0;
    auto stepSource = [&](int i) -> TDSWaveFormat& { return i == 0 ? inFormat : *path->Items(i - 1); };

    // Every conversion is opened before the file exists.
    std::vector<std::unique_ptr<TDSACMStream>> conversions(static_cast<std::size_t>(steps));
    for (int i = 0; i < steps; ++i) {
        conversions[static_cast<std::size_t>(i)] =
            TDSACMStream::Open(stepSource(i), *path->Items(i), !RealTime, Registry, whyNot);
        if (!conversions[static_cast<std::size_t>(i)])
            return nullptr;
    }

    // The file.
    TDSWaveFormat& fileFormat = steps > 0 ? *path->Last() : inFormat;
    const bool countSamples = builder.FileName().size() > 0 && fileFormat.FormatTag() != wave_record::kPcmTag &&
                              !inputCopy.GetFact().IsSet();
    TDSWaveFact placeholder(countSamples ? 0xFFFFFFFFu : inputCopy.GetFact().Value);
    std::unique_ptr<TDSWaveStreamFormat> bottomFormat =
        TDSWaveStreamFormat::CreateFromFormatAndFact(&fileFormat, countSamples ? &placeholder : &inputCopy.GetFact());
    std::unique_ptr<TDSStream> bottom = builder.CreateBottom(*bottomFormat, whyNot);
    if (!bottom)
        return nullptr;
    if (!DurableSizes)
        if (auto* file = dynamic_cast<TDSMMIOWaveStream*>(bottom.get()))
            file->SetSizesOnFinishOnly();
    TDSWaveFactCountStream* counter = nullptr;
    if (countSamples) {
        // 0 while the file is written: readers of a file cut off by a power loss take the length
        // from the data.
        const TDSStatus unknown = WriteFactValue(builder.FileName(), 0);
        if (!unknown.ok())
            LogStreamFailure(ClassName(), unknown.message());
        // Without a conversion the audio arrives in the file's format and its bytes are counted.
        auto counting = std::make_unique<TDSWaveFactCountStream>(
            std::move(bottom), builder.FileName(), RecordOfFormat(fileFormat), steps > 0);
        counter = counting.get();
        bottom = std::move(counting);
    }
    builder.Push(std::move(bottom));

    // The conversions, the file's own format first.
    for (int i = steps - 1; i >= 0; --i) {
        std::unique_ptr<TDSACMConversionStream> conversion = TDSACMConversionStream::CreateWriterOn(
            std::move(conversions[static_cast<std::size_t>(i)]), stepSource(i), *builder.Top(), whyNot);
        if (!conversion) {
            builder.FreeAll();
            if (!builder.FileName().empty())
                ::unlink(builder.FileName().c_str()); // the factory made it; it holds no audio
            return nullptr;
        }
        if (i == steps - 1 && counter != nullptr)
            conversion->SetFrameCounter([counter](std::uint64_t frames) { counter->AddFrames(frames); });
        builder.Push(std::move(conversion));
    }

    if (Buffered) {
        builder.OnFailure = OnWriteFailure;
        builder.AddBuffer(BufferTime);
    }
    return builder.Result();
}

} // namespace sorvane
