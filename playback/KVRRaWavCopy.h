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

// Lets the operator choose a file format, starting from `initial`, under the dialog title; the
// chosen format, or nullptr when the choice was cancelled. The application supplies the format-choice
// dialog; tests a script.
using TWaveFormatChooser =
    std::function<std::unique_ptr<TDSWaveFormat>(const TDSWaveFormat& initial, const std::string& title)>;

// Copies the player's decoded audio into a WAV file, PCM or compressed: it knows the decoded
// audio's format (the input, 16-bit PCM) and the format chosen for the file (the output), and
// builds the file's write chain with the wave stream factory (a thread buffer on top, conversions in
// real-time mode). Freeing it finishes the chain, which writes the file's sizes. Main thread only.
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

    // Builds the write chain for the file; raises the texts of the copy's failures.
    void Start(const std::string& fileName);
    bool Started() const { return started_; }
    // Writes one decoded buffer; false when the chain did not take it all.
    bool Write(const void* data, std::uint64_t bytes);
    // Finishes the chain (the file's sizes are written); its status. Later writes fail.
    TDSStatus Finish();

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
    bool inputSet_ = false;
    bool started_ = false;
};

} // namespace sorvane
