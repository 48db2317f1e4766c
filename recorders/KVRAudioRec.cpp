/*
 * Supplies what the recorders share: metadata and bit-rate operations that throw by default, the
 * sum from bit rate to megabytes per day, and the choice of a recording device. SuitableDevices
 * walks the device numbers in order and keeps the usable ones; ResolveDevice builds its list from
 * that and looks for a stored name in it. No state is kept here, so each call asks the device
 * object afresh.
 */
#include "recorders/KVRAudioRec.h"

#include "platform/audio/AudioDeviceList.h"

#include <cmath>
#include <stdexcept>

namespace sorvane {

namespace {

[[noreturn]] void abstractOperation()
{
    throw std::runtime_error(kAbstractErrorMessage);
}

// Folds only A to Z, so accented letters in a device name must match byte for byte.
bool sameTextIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A product name ends at its first NUL.
std::string productNameOf(const platform::IAudioInputDevices& devices, int device)
{
    std::string name = devices.productName(device);
    if (const auto nul = name.find('\0'); nul != std::string::npos)
        name.resize(nul);
    return name;
}

} // namespace

void TKVRAudioRec::GetFlavourName(std::string&) { abstractOperation(); }
double TKVRAudioRec::GetKbPerSec() { abstractOperation(); }
std::int64_t TKVRAudioRec::GetMBPerDay() { abstractOperation(); }
int TKVRAudioRec::GetTitle(int, std::string&) { abstractOperation(); }
int TKVRAudioRec::GetAuthor(int, std::string&) { abstractOperation(); }
int TKVRAudioRec::GetCopyright(int, std::string&) { abstractOperation(); }
int TKVRAudioRec::GetMetaData(int, const std::string&, std::string&) { abstractOperation(); }
void TKVRAudioRec::SetTitle(int, const std::string&) { abstractOperation(); }
void TKVRAudioRec::SetAuthor(int, const std::string&) { abstractOperation(); }
void TKVRAudioRec::SetCopyright(int, const std::string&) { abstractOperation(); }
void TKVRAudioRec::SetMetaData(int, const std::string&, const std::string&) { abstractOperation(); }

std::int64_t TKVRAudioRec::MBPerDayOf(double kbPerSec)
{
    // 8192 kbit make one megabyte, and nearbyint rounds halves to even in the default rounding
    // mode. 128 kbit/s gives 1350.
    return static_cast<std::int64_t>(std::nearbyint(kbPerSec / 8192.0 * 3600.0 * 24.0));
}

bool TKVRAudioRec::IsSuitableDevice(const platform::IAudioInputDevices& devices, int deviceId)
{
    // The range is tested first, so isSuitable is not asked about a number outside 0 to count - 1.
    return deviceId >= 0 && deviceId < devices.count() && devices.isSuitable(deviceId);
}

int TKVRAudioRec::CountSuitableDevices(const platform::IAudioInputDevices& devices)
{
    int suitable = 0;
    const int count = devices.count();
    for (int device = 0; device < count; ++device)
        if (devices.isSuitable(device))
            ++suitable;
    return suitable;
}

std::vector<TSuitableDevice> TKVRAudioRec::SuitableDevices(const platform::IAudioInputDevices& devices)
{
    std::vector<TSuitableDevice> result;
    const int count = devices.count();
    for (int device = 0; device < count; ++device)
        if (devices.isSuitable(device))
            result.push_back({device, productNameOf(devices, device)});
    return result;
}

TResolvedDevice TKVRAudioRec::ResolveDevice(const platform::IAudioInputDevices& devices, int audioRecId,
                                            std::vector<std::string>& list, std::string& name)
{
    list.clear();
    const std::vector<TSuitableDevice> suitable = SuitableDevices(devices);
    if (suitable.empty())
        throw std::runtime_error(kNoSuitableDevicesMessage);
    for (const auto& device : suitable)
        list.push_back(device.Name);
    // The first match wins, so of two devices with the same name the lower-numbered one is taken.
    // list and suitable have the same order, so i fits both.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (sameTextIgnoringCase(list[i], name))
            return {static_cast<int>(i), suitable[i].DeviceID};
    // Not listed: the recorder with ID n takes the n-th suitable device if there is one, else the
    // first. An ID below 1 (none is) takes the first rather than reading before the list.
    const std::size_t index =
        audioRecId >= 1 && static_cast<std::size_t>(audioRecId) <= list.size() ? static_cast<std::size_t>(audioRecId - 1) : 0;
    // With devices 0 and 2 suitable, ID 2 gives index 1 and device 2, while ID 3 gives index 0 and
    // device 0.
    name = list[index];
    return {static_cast<int>(index), suitable[index].DeviceID};
}

} // namespace sorvane
