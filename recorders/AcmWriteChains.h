#pragma once
#include "platform/acm/CodecRegistry.h"
#include "recorders/HiFiWriteChain.h"

namespace sorvane {

// The write chains of the compression layer: tag names and bit rates from its registry, each
// file's chain from the wave stream factory (a thread buffer over one conversion per planned step
// over the WAV writer).
class TAcmWriteChains final : public IHiFiWriteChains {
public:
    explicit TAcmWriteChains(const acm::CodecRegistry& registry = acm::SystemCodecRegistry()) : registry_(registry) {}

    std::string TagName(std::uint16_t tag) override;
    double KbPerSec(TDSWaveFormat& output) override;
    std::unique_ptr<TDSStream> CreateWriteStream(const std::string& fileName, TDSWaveFormat& input,
                                                 TDSWaveFormat& output, bool realTime, std::string& why) override;

private:
    const acm::CodecRegistry& registry_;
};

} // namespace sorvane
