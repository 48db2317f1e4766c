/*
 * Checks the recorder interface through a stub subclass and its device selection through fake
 * device lists. Selection runs in stages: unsuitable devices are filtered out, the remaining names
 * fill a list, and a stored name or else the recorder's number picks an entry, which leads back to
 * the real device number. The tests share no state; each builds its own devices, list and name, so
 * they can run in any order.
 */
#include "recorders/KVRAudioRec.h"

#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/messages/MessageTarget.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace sorvane;
using platform::FakeAudioInputDevices;

namespace {

// A recorder that supplies only operations 12 to 20, as the HiFi recorder does.
class ChannelOnlyRecorder final : public TKVRAudioRec {
public:
    platform::IMessageTarget* GetNotifyWindow() override { return window_; }
    void SetNotifyWindow(platform::IMessageTarget* window) override { window_ = window; }
    bool Initialise() override { return true; }
    bool StartWaveIn() override { return true; }
    bool StartFile(unsigned, const std::string&) override { return true; }
    bool StopFile(unsigned) override { return true; }
    bool StopAll() override { return true; }
    bool IsRecording(unsigned) override { return false; }
    void ShowSettingsDialog(bool) override {}

private:
    // Starts null, which the notify window check in the first test relies on. The stub stores the
    // pointer without owning it.
    platform::IMessageTarget* window_ = nullptr;
};

TEST(KVRAudioRec, OperationsARecorderDoesNotSupplyFailWithTheAbstractError)
{
    ChannelOnlyRecorder recorder;
    // Calls go through the base reference, so they reach the stub's override where there is one
    // and the base's own body otherwise.
    TKVRAudioRec& rec = recorder;
    std::string text;
    // The order matters: a failure is reported by position plus one, so GetFlavourName is
    // operation 1 and SetMetaData operation 11, just below the stub's 12 to 20.
    const std::function<void()> unsupplied[] = {
        [&] { rec.GetFlavourName(text); },
        [&] { (void)rec.GetKbPerSec(); },
        [&] { (void)rec.GetMBPerDay(); },
        [&] { (void)rec.GetTitle(1, text); },
        [&] { (void)rec.GetAuthor(1, text); },
        [&] { (void)rec.GetCopyright(1, text); },
        [&] { (void)rec.GetMetaData(1, "Title", text); },
        [&] { rec.SetTitle(1, "t"); },
        [&] { rec.SetAuthor(1, "a"); },
        [&] { rec.SetCopyright(1, "c"); },
        [&] { rec.SetMetaData(1, "Title", "t"); },
    };
    for (std::size_t i = 0; i < std::size(unsupplied); ++i) {
        try {
            unsupplied[i]();
            // Reached only if the call returned. It records the failure without leaving the loop,
            // so the remaining operations are still tried.
            ADD_FAILURE() << "operation " << i + 1 << " did not fail";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), kAbstractErrorMessage) << "operation " << i + 1;
        }
    }
    // The supplied ones work through the interface.
    EXPECT_EQ(rec.GetNotifyWindow(), nullptr);
    EXPECT_TRUE(rec.StartFile(1, "/tmp/x.wav"));
}

TEST(KVRAudioRec, MessageNumbersChannelModesAndMBPerDay)
{
    // The literals pin the message numbers. A level message is the base plus the argument, so 1
    // gives 0x2FFC + 1 = 0x2FFD.
    EXPECT_EQ(WM_LEVELS_BASE, 0x2FFCu);
    EXPECT_EQ(WM_LOG_LEVELS, 0x2FFDu);
    EXPECT_EQ(WM_HIFI_LEVELS, 0x2FFEu);
    EXPECT_EQ(LevelsMessageOf(1), WM_LOG_LEVELS);
    EXPECT_EQ(LevelsMessageOf(2), WM_HIFI_LEVELS);
    // The settings file stores the record mode as these numbers, so renumbering the modes would
    // change the meaning of existing settings.
    EXPECT_EQ(static_cast<int>(TChannelMode::cmDualChannel), 0);
    EXPECT_EQ(static_cast<int>(TChannelMode::cmMono), 1);
    EXPECT_EQ(static_cast<int>(TChannelMode::cmStereo), 2);
    EXPECT_EQ(sizeof(TChannelMode), 1u);
    // The argument is in kilobits per second: 32 * 86400 / 8 / 1024 = 337.5. Cutting off the
    // fraction would give 337 here and 14883 below.
    EXPECT_EQ(TKVRAudioRec::MBPerDayOf(32), 338);      // 337.5 goes to the even 338
    EXPECT_EQ(TKVRAudioRec::MBPerDayOf(1411.2), 14884); // 14883.75
    EXPECT_EQ(TKVRAudioRec::MBPerDayOf(0), 0);
}

TEST(KVRAudioRec, MachineWithoutDevices)
{
    const FakeAudioInputDevices none;
    EXPECT_EQ(TKVRAudioRec::CountSuitableDevices(none), 0);
    EXPECT_FALSE(TKVRAudioRec::IsSuitableDevice(none, 0));
    // Filled beforehand to show that the list is emptied even when the call ends in an exception.
    std::vector<std::string> list{"stale entry"};
    std::string name = "Line In";
    try {
        (void)TKVRAudioRec::ResolveDevice(none, 1, list, name);
        ADD_FAILURE() << "resolved a device on a machine without any";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Major problem!!\r\rThere are no suitable audio recording (WaveIn) devices on this computer.");
    }
    EXPECT_TRUE(list.empty());
    // Devices that are all unsuitable are the same as none.
    const FakeAudioInputDevices unsuitable({{"Modem", false}, {"", false}});
    EXPECT_EQ(TKVRAudioRec::CountSuitableDevices(unsuitable), 0);
    EXPECT_THROW(TKVRAudioRec::ResolveDevice(unsuitable, 1, list, name), std::runtime_error);
}

TEST(KVRAudioRec, CountsAndListsOnlySuitableDevices)
{
    // Device 0 cannot record 44.1 kHz stereo 16-bit, device 2's details cannot be read.
    const FakeAudioInputDevices devices({{"Telephone Line", false}, {"Line In", true}, {"", false}, {"USB Mic", true}});
    EXPECT_EQ(TKVRAudioRec::CountSuitableDevices(devices), 2);
    EXPECT_FALSE(TKVRAudioRec::IsSuitableDevice(devices, 0));
    EXPECT_TRUE(TKVRAudioRec::IsSuitableDevice(devices, 1));
    EXPECT_FALSE(TKVRAudioRec::IsSuitableDevice(devices, 2));
    // Valid numbers here are 0 to 3. One past the end and a negative number must answer false, not
    // throw.
    EXPECT_FALSE(TKVRAudioRec::IsSuitableDevice(devices, 4));
    EXPECT_FALSE(TKVRAudioRec::IsSuitableDevice(devices, -1));
    const auto suitable = TKVRAudioRec::SuitableDevices(devices);
    // Stops the test on a wrong size, because the lines below index both entries.
    ASSERT_EQ(suitable.size(), 2u);
    // DeviceID counts all devices, suitable or not, so entry 0 is device 1 and entry 1 is device
    // 3.
    EXPECT_EQ(suitable[0].DeviceID, 1);
    EXPECT_EQ(suitable[0].Name, "Line In");
    EXPECT_EQ(suitable[1].DeviceID, 3);
    EXPECT_EQ(suitable[1].Name, "USB Mic");
}

TEST(KVRAudioRec, ResolveDeviceKeepsThePositionAndTheDeviceNumberApart)
{
    const FakeAudioInputDevices devices({{"Telephone Line", false}, {"Line In", true}, {"Modem", false}, {"USB Mic", true}});
    struct Case {
        const char* what;
        int audioRecId;
        const char* storedName;
        int listIndex;
        int deviceId;
        const char* resolvedName;
    };
    // A stored name is matched without regard to case. Without a match the index is the recorder's
    // ID minus one, or 0 if that lies outside the list: recorder 2 gets index 1 and so device 3,
    // while recorder 3 would need index 2 of a two-entry list and gets index 0, device 1.
    const Case cases[] = {
        {"listed name", 1, "Line In", 0, 1, "Line In"},
        {"listed second name", 1, "USB Mic", 1, 3, "USB Mic"},
        {"name in other case (kept as stored)", 1, "usb MIC", 1, 3, "usb MIC"},
        {"unlisted, recorder 1", 1, "Gone Card", 0, 1, "Line In"},
        {"unlisted, recorder 2", 2, "Gone Card", 1, 3, "USB Mic"},
        {"unlisted, recorder 3 of 2 devices", 3, "Gone Card", 0, 1, "Line In"},
        {"unlisted, empty name", 2, "", 1, 3, "USB Mic"},
        {"unsuitable device's name", 1, "Telephone Line", 0, 1, "Line In"},
        {"unlisted, invalid recorder ID", 0, "Gone Card", 0, 1, "Line In"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list{"stale"};
        std::string name = c.storedName;
        const TResolvedDevice chosen = TKVRAudioRec::ResolveDevice(devices, c.audioRecId, list, name);
        EXPECT_EQ(list, (std::vector<std::string>{"Line In", "USB Mic"})) << c.what;
        EXPECT_EQ(chosen.ListIndex, c.listIndex) << c.what;
        EXPECT_EQ(chosen.DeviceID, c.deviceId) << c.what;
        // The name is also an output: a match leaves it as stored, a fallback replaces it with the
        // chosen entry.
        EXPECT_EQ(name, c.resolvedName) << c.what;
        // The device to open is the one whose list entry was chosen.
        EXPECT_EQ(devices.productName(chosen.DeviceID), list[static_cast<std::size_t>(chosen.ListIndex)]) << c.what;
    }
}

TEST(KVRAudioRec, ResolveDeviceWithOneSuitableDevice)
{
    const FakeAudioInputDevices devices({{"Telephone Line", false}, {"Line In", true}});
    std::vector<std::string> list;
    std::string name = "line in";
    TResolvedDevice chosen = TKVRAudioRec::ResolveDevice(devices, 1, list, name);
    EXPECT_EQ(list, std::vector<std::string>{"Line In"});
    EXPECT_EQ(chosen.ListIndex, 0);
    EXPECT_EQ(chosen.DeviceID, 1);
    name = "Gone Card";
    // Recorder 2 would take index 1, which a one-entry list lacks, so it falls back to index 0.
    chosen = TKVRAudioRec::ResolveDevice(devices, 2, list, name);
    EXPECT_EQ(chosen.ListIndex, 0);
    EXPECT_EQ(chosen.DeviceID, 1);
    EXPECT_EQ(name, "Line In");
}

TEST(KVRAudioRec, ProductNamesAreTakenWholeUpToTheirFirstNul)
{
    const std::string full32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    ASSERT_EQ(full32.size(), 32u);
    const std::string longLinuxName = "HDA Intel PCH: ALC892 Analog (hw:0,0) front capture";
    // The explicit length of 12 keeps the NUL and the text after it in the third name; without it
    // the string would end at "Card".
    const FakeAudioInputDevices devices(
        {{full32, true}, {longLinuxName, true}, {std::string("Card\0garbage", 12), true}});
    std::vector<std::string> list;
    std::string name = full32;
    const TResolvedDevice chosen = TKVRAudioRec::ResolveDevice(devices, 1, list, name);
    EXPECT_EQ(list, (std::vector<std::string>{full32, longLinuxName, "Card"}));
    EXPECT_EQ(chosen.DeviceID, 0);
    EXPECT_EQ(name, full32);
    name = longLinuxName;
    // Device 1 proves a match at full length: had either name been cut, recorder 1 would have
    // fallen back to device 0.
    EXPECT_EQ(TKVRAudioRec::ResolveDevice(devices, 1, list, name).DeviceID, 1);
}

} // namespace
