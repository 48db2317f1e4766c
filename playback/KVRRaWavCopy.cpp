#include "playback/KVRRaWavCopy.h"

#include "streams/UDSArea.h"
#include "streams/UDSWaveStream.h"
#include "streams/WaveUtilsKVR.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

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

namespace fs = std::filesystem;

// A name beside `target` that nothing has: where a replacing copy is written until it is complete.
// It begins with "." so that it neither shows in the save dialog nor reads as a recording.
std::string NewNameBeside(const fs::path& target)
{
    std::error_code error;
    for (unsigned n = 0;; ++n) {
        // Appended piece by piece: GCC 12 at -O2 takes a literal put before a temporary string for an
        // overlapping copy (a false -Wrestrict).
        std::string name(1, '.');
        name += target.filename().string();
        name += ".copying-";
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(n);
        fs::path candidate = target.parent_path() / name;
        if (!fs::exists(fs::symlink_status(candidate, error)))
            return candidate.string();
    }
}

} // namespace

TKVRRaWavCopy::TKVRRaWavCopy(const acm::CodecRegistry& registry)
    : registry_(registry), inputFormat_(TDSWaveFormat::CreateDefault()), outputFormat_(TDSWaveFormat::CreateDefault()),
      factory_(registry)
{
    factory_.RealTime = true;
    factory_.Buffered = true;
    // A copy can be made again from its recording: it is not synced every few seconds as a
    // recording is (its sizes are written when it is finished).
    factory_.DurableSizes = false;
}

TKVRRaWavCopy::~TKVRRaWavCopy()
{
    // A copy freed without being finished by its owner did not reach its end.
    Finish(false);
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
    if (std::unique_ptr<TDSWaveFormat> chosen = chooser(*outputFormat_, OwnRateFormats(), "Choose an audio format"))
        outputFormat_ = std::move(chosen);
}

TDSWaveFormatList TKVRRaWavCopy::OwnRateFormats() const
{
    TDSWaveFormatList formats;
    const std::uint32_t rate = inputFormat_->SamplesPerSec();
    for (std::uint16_t bits : {8, 16})
        for (std::uint16_t channels : {1, 2})
            formats.Add(TDSWaveFormat::CreatePCM(rate, bits, channels));
    return formats;
}

void TKVRRaWavCopy::Start(const std::string& fileName, bool replaceExisting)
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
    // An existing file is replaced only at the end, by a complete copy written beside it.
    std::error_code error;
    std::string whyNot;
    target_ = fileName;
    writtenFile_ = fileName;
    if (fs::exists(fs::status(fileName, error))) {
        if (!replaceExisting)
            throw std::runtime_error("KVRRaWavCopy - " + fileName + " exists already.");
        target_ = fs::canonical(fileName, error).string();
        if (error)
            throw std::runtime_error("KVRRaWavCopy - " + fileName + ": " + error.message());
        // Only a file the user may write is replaced: the rename that puts the copy in its place
        // needs leave for the folder alone, and would replace a read-only file or another user's.
        if (::access(target_.c_str(), W_OK) != 0)
            whyNot = "cannot write " + target_ + ": " + std::strerror(errno);
        else
            writtenFile_ = NewNameBeside(target_);
    }
    // The file gets the chosen format whole: its bits and bit rate too, which the size estimate
    // and the space check were made from. Fields the choice left open are the planner's.
    factory_.Format = outputFormat_->CloneFormat();
    if (whyNot.empty())
        writer_ = factory_.CreateWriteStream(writtenFile_, *input, &whyNot);
    started_ = writer_ != nullptr;
    // The file the chain writes, known by its inode: the finish tells whether it is still there.
    struct stat written {};
    writtenKnown_ = started_ && ::stat(writtenFile_.c_str(), &written) == 0;
    writtenDevice_ = written.st_dev;
    writtenInode_ = written.st_ino;
    // A replacing copy takes the old file's permissions from its start: a private file stays private.
    if (started_ && writtenFile_ != target_) {
        const fs::file_status old = fs::status(target_, error);
        if (!error)
            fs::permissions(writtenFile_, old.permissions(), error);
    }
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

std::uint64_t TKVRRaWavCopy::BytesBefore(double endMs, std::uint32_t timeMs, std::uint64_t bytes) const
{
    const std::uint64_t frameBytes = std::max<std::uint64_t>(1, inputFormat_->BlockAlign());
    const double frames = std::nearbyint((endMs - timeMs) * inputFormat_->SamplesPerSec() / 1000.0);
    if (!(frames > 0))
        return 0;
    const std::uint64_t whole = bytes / frameBytes;
    return std::min<std::uint64_t>(whole, static_cast<std::uint64_t>(std::min(frames, 1e18))) * frameBytes;
}

TDSStatus TKVRRaWavCopy::Finish(bool complete)
{
    if (!writer_ || finished_)
        return finishStatus_;
    finished_ = true;
    TDSStatus status = writer_->Finish();
    // Writes into a file that was removed, or whose folder was, go on without an error: a copy no
    // longer at its name is not a finished one.
    struct stat written {};
    if (status.ok() && writtenKnown_
        && (::stat(writtenFile_.c_str(), &written) != 0 || written.st_dev != writtenDevice_
            || written.st_ino != writtenInode_)) {
        writtenGone_ = true;
        status = TDSStatus::Failed("KVRRaWavCopy - " + target_
                                   + " is no longer there: it, or its folder, was removed while the copy ran.");
    }
    if (writtenFile_ != target_) {
        std::error_code error;
        if (complete && status.ok() && std::rename(writtenFile_.c_str(), target_.c_str()) != 0)
            status = TDSStatus::Failed("KVRRaWavCopy - the copy could not take the place of " + target_ + ": "
                                       + std::strerror(errno));
        if ((!complete || !status.ok()) && !writtenGone_)
            fs::remove(writtenFile_, error);
    }
    finishStatus_ = status;
    return status;
}

std::string TKVRRaWavCopy::WhatTheTargetHolds() const
{
    if (writtenGone_)
        return "Nothing of the copy is kept.";
    if (writtenFile_ != target_)
        return "The file that was there, " + target_ + ", is left as it was.";
    return "The file holds the audio copied until then.";
}

} // namespace sorvane
