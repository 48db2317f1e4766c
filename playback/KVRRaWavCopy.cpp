#include "playback/KVRRaWavCopy.h"

#include "streams/UDSArea.h"
#include "streams/UDSWaveStream.h"
#include "streams/WaveUtilsKVR.h"

#include <cstdio>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr const char* kInputNotSet = "KVRRaWavCopy - audio input format not set!";
constexpr const char* kAlreadyStarted = "KVRRaWavCopy already started - call Stop and try again!";
constexpr const char* kStartedNoFormat = "KVRRaWavCopy already started - can't alter audio format!";
constexpr const char* kInvalidInput = "KVRRaWavCopy - Invalid input format frequency or channels parameters";

std::string formatText(TDSWaveFormat& format, const acm::CodecRegistry& registry)
{
    // The channel count is the mode: 1 reads "Mono", 2 "Stereo".
    return FormatDescription(format.Channels(), format, registry);
}

} // namespace

TKVRRaWavCopy::TKVRRaWavCopy(const acm::CodecRegistry& registry)
    : registry_(registry), inputFormat_(TDSWaveFormat::CreateDefault()), outputFormat_(TDSWaveFormat::CreateDefault()),
      factory_(registry)
{
    factory_.RealTime = true;
    factory_.Buffered = true;
}

TKVRRaWavCopy::~TKVRRaWavCopy()
{
    Finish();
}

void TKVRRaWavCopy::inputChanged()
{
    inputSet_ = true;
    outputFormat_ = inputFormat_->CloneFormat();
}

void TKVRRaWavCopy::SetInputChannels(std::int32_t channels)
{
    if (channels != inputChannels_) {
        inputChannels_ = channels;
        inputFormat_ = TDSWaveFormat::CreatePCM16(static_cast<std::uint32_t>(inputSampleRate_),
                                                  static_cast<std::uint16_t>(channels));
    }
    inputChanged();
}

void TKVRRaWavCopy::SetInputSampleRate(std::int32_t rate)
{
    if (rate != inputSampleRate_) {
        inputSampleRate_ = rate;
        inputFormat_ = TDSWaveFormat::CreatePCM16(static_cast<std::uint32_t>(rate),
                                                  static_cast<std::uint16_t>(inputChannels_));
    }
    inputChanged();
}

void TKVRRaWavCopy::checkInput() const
{
    if (!inputSet_)
        throw std::runtime_error(kInputNotSet);
}

void TKVRRaWavCopy::InputFormatText(std::string& text)
{
    checkInput();
    text = formatText(*inputFormat_, registry_);
}

void TKVRRaWavCopy::OutputFormatText(std::string& text)
{
    checkInput();
    text = formatText(*outputFormat_, registry_);
}

double TKVRRaWavCopy::OutputKbitPerSec()
{
    checkInput();
    return FormatKbPerSec(*outputFormat_, registry_);
}

void TKVRRaWavCopy::ChooseOutputFormat(const TWaveFormatChooser& chooser)
{
    checkInput();
    if (started_)
        throw std::runtime_error(kStartedNoFormat);
    if (!chooser)
        return;
    if (std::unique_ptr<TDSWaveFormat> chosen = chooser(*outputFormat_, "Choose an audio format"))
        outputFormat_ = std::move(chosen);
}

void TKVRRaWavCopy::Start(const std::string& fileName)
{
    checkInput();
    if (started_)
        throw std::runtime_error(kAlreadyStarted);
    std::unique_ptr<TDSWaveStreamFormat> input;
    try {
        input = TDSWaveStreamFormat::CreateFromFormat(inputFormat_.get());
    } catch (const std::exception&) {
    }
    if (!input || inputChannels_ < 1 || inputSampleRate_ < 1)
        throw std::runtime_error(kInvalidInput);
    // The factory plans the rest from the tag, the rate and the channel count.
    factory_.Format = TDSWaveFormat::CreateEmpty();
    factory_.Format->SetFormatTag(outputFormat_->FormatTag());
    factory_.Format->SetSamplesPerSec(outputFormat_->SamplesPerSec());
    factory_.Format->SetChannels(outputFormat_->Channels());
    std::string whyNot;
    writer_ = factory_.CreateWriteStream(fileName, *input, &whyNot);
    started_ = writer_ != nullptr;
    if (started_)
        return;
    std::fprintf(stderr, "KVRRaWavCopy: no write chain for %s: %s\n", fileName.c_str(), whyNot.c_str());
    std::string inputText;
    std::string outputText;
    InputFormatText(inputText);
    OutputFormatText(outputText);
    throw std::runtime_error(std::string("KVRRaWavCopy error - ") + "\r"
                             + "Windows Audio Compression Manager could not create output file " + "\r" + "\r" + "\""
                             + fileName + "\"" + "\r" + "\r" + "- with the input format (from decoded RealAudio) -"
                             + "\r" + "\r" + inputText + "\r" + "\r"
                             + " - and the output format (to wave file) -" + "\r" + "\r" + outputText + "." + "\r"
                             + "\r" + "Perhaps....." + "\r" + "\r"
                             + "1.  Your user level does not have permission to create" + "\r"
                             + "    or over-write that file." + "\r" + "\r"
                             + "2.  The format you chose may not allow real-time compression." + "\r"
                             + "    Try a different one.");
}

bool TKVRRaWavCopy::Write(const void* data, std::uint64_t bytes)
{
    if (!writer_ || writer_->IsFinished())
        return false;
    const TDSArea area{bytes, reinterpret_cast<std::uint64_t>(data)};
    return writer_->Write(area) == static_cast<std::int64_t>(bytes);
}

TDSStatus TKVRRaWavCopy::Finish()
{
    if (!writer_)
        return TDSStatus::Ok();
    return writer_->Finish();
}

} // namespace sorvane
