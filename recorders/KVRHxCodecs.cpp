/*
 * Builds the list of audio flavours that the encoder library offers and answers lookups on it by
 * index, display name or approximate bit rate. SetClassFactory has to come before ReadCodecs,
 * which finds the codec folder, walks the library's codec enumerator and fills flavours_; the
 * lookups refuse to run until it has succeeded. Positions in flavours_ are the indices the lookups
 * return and GetCodecInfo takes, so they hold only until the next read. Failures of the library's
 * object calls go through CheckCodecResult, which beeps and throws. CodecFilePresent works on the
 * disk instead, searching the folder that ReadCodecs stored.
 */
#include "recorders/KVRHxCodecs.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fnmatch.h>

namespace sorvane {

using namespace helix;

namespace {

// Changes only the bytes a to z, whatever the locale, so the bytes of a UTF-8 multi-byte character
// pass through untouched.
std::string UpperAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A failed call raises the message; so does a call that succeeds without handing out the object.
template <class T>
void CheckCodecObject(HX_RESULT code, const HXPtr<T>& object, const std::string& message, const THelixAlerts& alerts)
{
    CheckCodecResult(code, message, alerts);
    if (!object)
        CheckCodecResult(HXR_FAIL, message, alerts);
}

} // namespace

// Only negative codes are failures; zero and positive codes return quietly, so a caller that needs
// exactly HXR_OK must test for it as well.
void CheckCodecResult(HX_RESULT code, const std::string& message, const THelixAlerts& alerts)
{
    if (code >= 0)
        return;
    alerts.Beep();
    throw std::runtime_error("KVRHxCodecs Error -\r\r" + message + "\r\r" + "Result Code =   " + std::to_string(code));
}

TKVRHxCodecs::TKVRHxCodecs() = default;
TKVRHxCodecs::~TKVRHxCodecs() = default;

void TKVRHxCodecs::SetClassFactory(IHXTClassFactory* factory)
{
    factory_ = HXPtr<IHXTClassFactory>::share(factory);
}

// Adds the codec family to the library's long name. For sipr, "32 Kbps Speech" has "ps " at
// position 5, so the insertion point is 8 and the result is "32 Kbps Voice Speech"; a name that
// already contains "voice" in any case stays as it is.
std::string TKVRHxCodecs::DisplayNameFor(const std::string& codecName, const std::string& longName)
{
    std::string name = longName;
    if (codecName == "atrc") {
        name += " (ATRAC3)";
    } else if (codecName == "raac") {
        name += " (AAC)";
    } else if (codecName == "sipr") {
        if (UpperAscii(name).find("VOICE") == std::string::npos) {
            // "Voice " goes right after the first "ps " (case counts), or after the second character
            // when there is none.
            auto ps = name.find("ps ");
            std::size_t at = ps == std::string::npos ? 2 : ps + 3;
            // The limit keeps insert from throwing out_of_range when the name is shorter than two
            // characters.
            name.insert(std::min(at, name.size()), "Voice ");
        }
    }
    return name;
}

bool TKVRHxCodecs::ReadCodecs()
{
    flavours_.clear();
    // Cleared before anything can throw, so a read that fails halfway leaves the lookups refusing
    // to run and not working on a partial list.
    initialised_ = false;

    codecFolder_.clear();
    if (registry_) {
        try {
            if (auto folder = registry_(kCodecsRegistryKey)) {
                std::error_code ec;
                // With the error code argument a missing or unreadable path yields false and not
                // an exception, and the folder stays empty.
                if (std::filesystem::is_directory(*folder, ec))
                    codecFolder_ = *folder;
            }
        } catch (...) {
            // The folder serves only the file check, so a registry reader that throws does not
            // stop the flavours from being read.
            codecFolder_.clear();
        }
    }

    if (!factory_)
        CheckCodecResult(HXR_FAIL, "ClassFactory for KVRHxCodecs was nil!", alerts_);

    HXPtr<IUnknown> managerUnknown;
    CheckCodecObject(factory_->CreateInstance(CLSID_HXTCodecInfoManager, managerUnknown.putVoid()), managerUnknown,
                     "Could not create CodecInfoManager Unknown object.", alerts_);
    HXPtr<IHXTCodecInfoManager> manager;
    CheckCodecObject(managerUnknown->QueryInterface(IID_IHXTCodecInfoManager, manager.putVoid()), manager,
                     "Could not create CodecInfoManager object.", alerts_);
    HXPtr<IHXTPropertyBag> query;
    CheckCodecObject(factory_->CreateInstance(IID_IHXTPropertyBag, query.putVoid()), query,
                     "Could not create audio query PropertyBag.", alerts_);
    query->SetString(prop::kPluginType, value::kAudioStream);
    HXPtr<IHXTCodecInfoEnum> enumerator;
    CheckCodecObject(manager->GetCodecInfoEnum(query.get(), enumerator.put()), enumerator,
                     "Could not create CodecInfo Enumerator.", alerts_);

    // Starts at zero because the result of GetCount is not checked: a call that fails without
    // writing a count ends in the error below.
    std::uint32_t count = 0;
    enumerator->GetCount(&count);
    if (count == 0)
        CheckCodecResult(HXR_FAIL, "Cannot find any RealNetworks audio codecs on this computer.", alerts_);

    std::string lastName;
    for (std::uint32_t i = 0; i < count; ++i) {
        HXPtr<IHXTPropertyBag> info;
        HX_RESULT r = enumerator->GetPropertyBagAt(i, info.put());
        CheckCodecResult(r, "Could not create CodecInfo PropertyBag.", alerts_);
        // Negative codes have already thrown; this skips an entry whose call returned another
        // success code or handed out no bag.
        if (r != HXR_OK || !info)
            continue;

        const char* text = nullptr;
        std::string codecName;
        if (info->GetString(prop::kCodecName, &text) == HXR_OK && text)
            codecName = text;
        HXPtr<IHXTPropertyBag> specific;
        CheckCodecObject(info->GetPropertyBag(prop::kCodecSpecificInfo, specific.put()), specific,
                         "Could not get CodecSpecInfo PropertyBag.", alerts_);

        TCodecInfo entry;
        std::uint32_t channelFormat = 0, sampleFormat = 0;
        std::string longName;
        specific->GetUINT32(prop::kCodecFamilyID, &entry.CodecFamilyID);
        // Reset so that a call which reports success without setting the pointer cannot pass the
        // codec name off as the long name.
        text = nullptr;
        if (specific->GetString(prop::kCodecLongName, &text) == HXR_OK && text)
            longName = text;
        specific->GetUINT32(prop::kAudioChannelFormat, &channelFormat);
        specific->GetUINT32(prop::kAudioSampleFormat, &sampleFormat);
        specific->GetUINT32(prop::kAudioSampleRate, &entry.audioSampleRate);
        specific->GetUINT32(prop::kAvgBitrate, &entry.avgBitrate);
        specific->GetUINT32(prop::kCodecFlavor, &entry.codecFlavor);

        // Compares with the last flavour kept, so only repeats in succession are dropped: A, A, B,
        // A gives A, B, A. As lastName starts empty, entries without a long name are also skipped
        // until one has been kept.
        if (longName == lastName)
            continue;
        if (!includeAAC_ && (codecName == "raac" || codecName == "racp"))
            continue;
        entry.codecName = codecName;
        // Any format other than mono counts as two channels.
        entry.channels = channelFormat == kChannelFormatMono ? 1 : 2;
        entry.displayName = DisplayNameFor(codecName, longName);
        flavours_.push_back(std::move(entry));
        lastName = longName;
    }
    if (flavours_.empty())
        CheckCodecResult(HXR_FAIL, "Cannot find any RealNetworks audio codecs on this computer.", alerts_);
    initialised_ = true;
    return true;
}

void TKVRHxCodecs::CheckInitialised() const
{
    if (!initialised_)
        CheckCodecResult(HXR_FAIL, "KVRHxCodecs not initialised!", alerts_);
}

// An index out of range does not throw: both names get the error text and the other fields keep
// what the caller had in them.
void TKVRHxCodecs::GetCodecInfo(int index, TCodecInfo& info) const
{
    CheckInitialised();
    if (index < 0 || index >= FlavourCount()) {
        info.codecName = "Unknown Codec Index";
        info.displayName = "Unknown Codec Index";
        return;
    }
    info = flavours_[static_cast<std::size_t>(index)];
}

int TKVRHxCodecs::FindByDisplayName(const std::string& name) const
{
    CheckInitialised();
    const std::string wanted = UpperAscii(name);
    for (std::size_t i = 0; i < flavours_.size(); ++i)
        if (UpperAscii(flavours_[i].displayName) == wanted)
            return static_cast<int>(i);
    return -1;
}

int TKVRHxCodecs::FindMusicFlavour(int bitRate) const
{
    CheckInitialised();
    for (std::size_t i = 0; i < flavours_.size(); ++i) {
        const auto& f = flavours_[i];
        if (UpperAscii(f.displayName).find("MUSIC") == std::string::npos)
            continue;
        // The difference must be below 1000 either way: a request for 44100 accepts 43101 to
        // 45099. The first match in list order wins, even if a later one is closer. The widening
        // to long long keeps the unsigned rate from wrapping when it is the smaller.
        if (std::llabs(static_cast<long long>(f.avgBitrate) - bitRate) < 1000)
            return static_cast<int>(i);
    }
    return -1;
}

bool TKVRHxCodecs::CodecFilePresent(const std::string& codecName) const
{
    CheckInitialised();
    // The first four characters of the name's file-name part, upper-cased; AAC+ files carry "RAAC".
    std::string base = codecName.substr(codecName.find_last_of("/\\") == std::string::npos
                                            ? 0
                                            : codecName.find_last_of("/\\") + 1);
    std::string prefix = UpperAscii(base.substr(0, 4));
    if (prefix == "RACP")
        prefix = "RAAC";

    // The folder text followed directly by "*.*": the part after the last '/' is a name pattern.
    const std::string search = codecFolder_ + "*.*";
    // A folder text of "Tools/Codecs/" gives the folder "Tools/Codecs/" and the pattern "*.*", cut
    // to "*" below.
    const auto slash = search.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : search.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? search : search.substr(slash + 1);
    // "*.*" matches every name, with or without a dot, as the original's search does.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
        pattern.resize(pattern.size() - 2);

    std::error_code ec;
    // A folder that cannot be opened, or an error while stepping through it, ends the loop and the
    // answer is false; nothing is thrown for it.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so one entry whose type cannot be read is passed over without ending
        // the search.
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc))
            continue;
        const std::string name = it->path().filename().string();
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) != 0)
            continue;
        // The prefix may stand anywhere in the file name and in any case: codec "cook" is found in
        // "libcook.so".
        if (UpperAscii(name).find(prefix) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace sorvane
