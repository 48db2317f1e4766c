#pragma once
#include "streams/UDSStatus.h"
#include "streams/UDSStream.h"
#include "streams/UDSWaveFormat.h"
#include "streams/UDSWaveStreamFactory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sorvane {

// Lets the operator choose a file format, starting from `initial`, under the dialog title, with
// `alsoOffered` offered besides the dialog's own list; the chosen format, or nullptr when the choice
// was cancelled. The application supplies the format-choice dialog; tests a script.
using TWaveFormatChooser = std::function<std::unique_ptr<TDSWaveFormat>(
    const TDSWaveFormat& initial, const TDSWaveFormatList& alsoOffered, const std::string& title)>;

// Copies the player's decoded audio into a WAV file, PCM or compressed: it knows the decoded
// audio's format (the input, 16-bit PCM) and the format chosen for the file (the output), and
// builds the file's write chain with the wave stream factory (a thread buffer on top, conversions in
// real-time mode). The file has the chosen format whole (bits, bit rate), not only its tag, rate and
// channels. Freeing it finishes the chain, which writes the file's sizes.
//
// An existing file is never written into: a copy that replaces one (only when the caller says the
// operator agreed, and only a file the user may write) goes to a new name beside it, with the old
// file's permissions, and is renamed over it only once it is complete, so a copy that fails or is
// stopped leaves the old file as it was. Main thread only.
class TKVRRaWavCopy {
public:
    explicit TKVRRaWavCopy(const acm::CodecRegistry& registry = acm::SystemCodecRegistry());
    ~TKVRRaWavCopy();
    TKVRRaWavCopy(const TKVRRaWavCopy&) = delete;
    TKVRRaWavCopy& operator=(const TKVRRaWavCopy&) = delete;

    // A changed value changes the input format; every call resets the output format to the input.
    void SetInputChannels(std::int32_t channels);
    void SetInputSampleRate(std::int32_t rate);
    std::int32_t InputChannels() const { return inputChannels_; }
    std::int32_t InputSampleRate() const { return inputSampleRate_; }

    // The format texts ("PCM 22050Hz Mono 353kb/s ..."); raise before any input value.
    void InputFormatText(std::string& text);
    void OutputFormatText(std::string& text);
    double OutputKbitPerSec();
    // The chooser's format replaces the output format; a cancelled choice leaves it. Raises before
    // any input value and once started.
    void ChooseOutputFormat(const TWaveFormatChooser& chooser);
    const TDSWaveFormat& OutputFormat() const { return *outputFormat_; }

    // The formats the format choice offers besides its own list: the PCM formats at the decoded
    // audio's own rate (8 and 16 bits, mono and stereo), so that rate can always be chosen again.
    TDSWaveFormatList OwnRateFormats() const;

    // Builds the write chain for the file; raises the texts of the copy's failures. A file of that
    // name that exists already is replaced (once the copy is complete) only with replaceExisting,
    // else the start raises.
    void Start(const std::string& fileName, bool replaceExisting = false);
    bool Started() const { return started_; }
    // Writes one decoded buffer; false when the chain did not take it all (its drain thread failed:
    // Finish tells why).
    bool Write(const void* data, std::uint64_t bytes);
    // Of a decoded buffer of `bytes` whose first sample lies `timeMs` into its recording, the bytes
    // (whole frames) that lie before `endMs` into that recording.
    std::uint64_t BytesBefore(double endMs, std::uint32_t timeMs, std::uint64_t bytes) const;
    // Finishes the chain (the file's sizes are written); its status. A replacing copy then takes the
    // old file's place when it is complete and finished cleanly; otherwise its new file is removed
    // and the old one stays. A copy whose file, or folder, was removed while it ran fails. Later calls
    // return the first call's status; later writes fail.
    TDSStatus Finish(bool complete = true);
    // What the target holds after a copy that ended early (for the operator's box).
    std::string WhatTheTargetHolds() const;

private:
    void checkInput() const;
    void inputChanged();

    const acm::CodecRegistry& registry_;
    std::unique_ptr<TDSWaveFormat> inputFormat_;
    std::unique_ptr<TDSWaveFormat> outputFormat_;
    std::int32_t inputChannels_ = 1;
    std::int32_t inputSampleRate_ = 22050;
    TDSWaveStreamFactory factory_;
    std::unique_ptr<TDSStream> writer_;
    std::string target_;       // the file the operator chose, links followed
    std::string writtenFile_;  // where the chain writes: the target, or a new name beside it
    bool writtenKnown_ = false;  // the written file's device and inode, taken at the start
    std::uint64_t writtenDevice_ = 0;
    std::uint64_t writtenInode_ = 0;
    bool writtenGone_ = false;   // the finish found no file, or another, at the written name
    bool inputSet_ = false;
    bool started_ = false;
    bool finished_ = false;
    TDSStatus finishStatus_ = TDSStatus::Ok();
};

} // namespace sorvane
