#pragma once
#include "outside/encoder/HelixSdk.h"
#include "recorders/HelixServices.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {

// One codec flavour the installed encoder can write.
struct TCodecInfo {
    std::string codecName;          // the codec's short name as the encoder gives it ("dnet", "sipr", ...)
    std::string displayName;        // shown to the user and stored in the settings file
    std::uint32_t CodecFamilyID = 0;
    std::uint32_t codecFlavor = 0;  // flavour number within the codec
    std::uint32_t channels = 2;     // 1 mono, 2 stereo
    std::uint32_t avgBitrate = 0;   // bit/s
    std::uint32_t audioSampleRate = 0; // Hz
};

// Raises "KVRHxCodecs Error -\r\r" + message + "\r\rResult Code =   " + code (signed decimal) for a
// negative code, after the short alert; nothing for other codes.
void CheckCodecResult(helix::HX_RESULT code, const std::string& message, const THelixAlerts& alerts);

// The Log recorder's list of the codec flavours the encoder offers, in the encoder's order. Built
// once by ReadCodecs; main thread only.
class TKVRHxCodecs {
public:
    TKVRHxCodecs();
    ~TKVRHxCodecs();
    TKVRHxCodecs(const TKVRHxCodecs&) = delete;
    TKVRHxCodecs& operator=(const TKVRHxCodecs&) = delete;

    void SetIncludeAAC(bool value) { includeAAC_ = value; }
    // Holds a reference to the factory.
    void SetClassFactory(helix::IHXTClassFactory* factory);
    void SetRegistryReader(RegistryDefaultValueReader reader) { registry_ = std::move(reader); }
    void SetAlerts(THelixAlerts alerts) { alerts_ = std::move(alerts); }

    // Fills the list from the encoder; true on success, failures throw (CheckCodecResult texts).
    bool ReadCodecs();

    // A copy of entry Index; an index outside the list gives "Unknown Codec Index" as both names and
    // leaves the other fields of Info as they were. Throws when not initialised.
    void GetCodecInfo(int index, TCodecInfo& info) const;
    // Index of the first entry whose display name equals Name ignoring ASCII case, else -1.
    int FindByDisplayName(const std::string& name) const;
    // Index of the first "MUSIC" entry (any case) whose bit rate differs from BitRate by less than
    // 1000, else -1.
    int FindMusicFlavour(int bitRate) const;
    // Whether a file of that codec lies in the codec folder.
    bool CodecFilePresent(const std::string& codecName) const;

    int FlavourCount() const { return static_cast<int>(flavours_.size()); }
    const std::string& CodecFolder() const { return codecFolder_; }
    bool Initialised() const { return initialised_; }

    // The display-name rules of the catalogue, applied to a flavour's long name.
    static std::string DisplayNameFor(const std::string& codecName, const std::string& longName);

private:
    void CheckInitialised() const;

    std::string codecFolder_;
    helix::HXPtr<helix::IHXTClassFactory> factory_;
    std::vector<TCodecInfo> flavours_;
    bool includeAAC_ = false;
    bool initialised_ = false;
    RegistryDefaultValueReader registry_;
    THelixAlerts alerts_;
};

} // namespace sorvane
