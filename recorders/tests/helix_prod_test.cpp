// ctest-labels: threads
#include "recorders/KVRHelixProd.h"
#include "recorders/HelixMessages.h"
#include "recorders/RecorderMessages.h"
#include "recorders/KVRRealAudioFileHdr.h"
#include "recorders/tests/support/CollectingLog.h"
#include "recorders/tests/support/CollectingMessageTarget.h"
#include "recorders/tests/support/ErrorOf.h"
#include "recorders/tests/support/FakeHelixLibrary.h"
#include "recorders/tests/support/FakeHelixSdk.h"
#include "recorders/tests/support/RmFixture.h"
#include "recorders/tests/support/Watchdog.h"

#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/files/IniFile.h"
#include "platform/messages/fakes/RecordingUserNotices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using namespace helix;
using testing::ErrorOf;
using testing::FakeFlavour;
using testing::FakeHelixLibrary;
using testing::FakeHelixSdk;
using testing::TempFolder;
namespace fs = std::filesystem;

// The expected messages end in the result code written as a decimal number, so the constant is
// kept as text and appended to them.
const std::string kFail = std::to_string(HXR_FAIL);

// Byte i is tag * 7 + i, cut to eight bits: Pcm(1) starts 7, 8, 9 and wraps to 0 at index 249,
// Pcm(4) starts 28. Buffers with different small tags therefore differ from their first byte, so a
// lost, doubled or swapped buffer shows up when file contents are compared. The default of 400
// bytes is 100 frames of 16-bit stereo.
std::vector<std::uint8_t> Pcm(int tag, std::size_t bytes = 400)
{
    std::vector<std::uint8_t> b(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        b[i] = static_cast<std::uint8_t>(tag * 7 + i);
    return b;
}

// The buffers tagged from..to, one after the other, as a file holds them.
std::vector<std::uint8_t> TaggedPcm(int from, int to)
{
    std::vector<std::uint8_t> all;
    // Both ends are included: TaggedPcm(4, 8) is five buffers, 2000 bytes. With from above to the
    // result is empty.
    for (int t = from; t <= to; ++t) {
        auto b = Pcm(t);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// Holds the fakes a recorder is wired to and builds the recorder on demand. Tests change the fakes
// or the settings file first, then call Make or Ready; one test may do so several times, and the
// temporary folder with its settings file stays the same between those recorders.
class HelixProdTest : public ::testing::Test {
public:
    // Also called by hand for each case of the initialise failures, so it must bear running again
    // on the same folder: create_directories accepts folders that exist, and the codec path and
    // the SDK are set anew.
    void SetUp() override
    {
        codecFolder = dir.path() + "/Codecs/";
        fs::create_directories(codecFolder);
        fs::create_directories(dir.path() + "/Audio");
        registryValue = codecFolder;
        sdk = FakeHelixSdk::Create();
        FakeFlavour music16;
        music16.longName = "16 Kbps Music - AC-3";
        music16.bitRate = 16000;
        music16.sampleRate = 22050;
        music16.flavor = 5;
        FakeFlavour voice20;
        voice20.longName = "20 Kbps Voice - AC-3";
        voice20.bitRate = 20000;
        voice20.sampleRate = 32000;
        voice20.flavor = 6;
        FakeFlavour music64;
        music64.longName = "64 Kbps Stereo Music - AC-3";
        music64.bitRate = 64000;
        music64.sampleRate = 44100;
        music64.flavor = 7;
        // The order matters: index 0 is the voice flavour, 1 the 64 kbit music and 2 the 16 kbit
        // music. Tests that expect a flavour index rely on it, and putting the default flavour
        // last shows that it is searched for and not just taken as the first.
        sdk->SetFlavours({voice20, music64, music16});
    }
    // Ends the recorder while the fakes it was given by address are still alive.
    void TearDown() override { prod.reset(); }

    // Builds a recorder without initialising it, so that a test can arrange a fault, or call a
    // method too early, before Initialise runs. A recorder from an earlier call is replaced.
    TKVRHelixProd& Make(bool allowDual = false)
    {
        THelixProdEnvironment env;
        env.settingsPath = dir.file("Sorvane.ini");
        env.programFolder = dir.path() + "/prog";
        env.registry = [this](const std::string& key) -> std::optional<std::string> {
            if (key != kCodecsRegistryKey)
                return std::nullopt;
            // Read when the recorder asks, not when it is built, so a test may still change or
            // clear registryValue between Make and Initialise.
            return registryValue;
        };
        env.devices = &devices;
        env.captures = &captures;
        env.notices = &notices;
        // The first alert is replaced by a counter, which lets tests check how often the recorder
        // beeped; the second is left empty.
        env.alerts = THelixAlerts{[this] { ++beeps; }, {}};
        env.log = log.Sink();
        // Stands in for the real wait between two attempts to stamp a file: no time passes, the
        // length asked for is checked, and the test's hook can change the situation at a chosen
        // attempt.
        env.stampRetryWait = [this](std::chrono::milliseconds wait) {
            EXPECT_EQ(wait, TKVRHelixProd::kStampRetryInterval);
            ++stampWaits;
            if (onStampWait)
                onStampWait(stampWaits);
        };
        // This and the check interval are copied here, so a test that wants other values has to
        // set them before Make or Ready; later changes do not reach the recorder.
        env.stopWait = stopWait;
        env.fileCheckInterval = fileCheckInterval;
        auto library = std::make_unique<FakeHelixLibrary>(sdk);
        // The plain pointer is taken before ownership moves into the environment, because the
        // unique_ptr is empty afterwards. It serves the tests that change the library's answers,
        // and may be used only while this recorder exists.
        lib = library.get();
        env.library = std::move(library);
        prod = std::make_unique<TKVRHelixProd>(std::move(env), allowDual, false);
        prod->SetDoEncryptFileName(true);
        prod->SetNotifyWindow(&window);
        return *prod;
    }
    // Gives a recorder that is ready to record. A failing Initialise raises, so the error ends the
    // test here and needs no check of the returned value.
    TKVRHelixProd& Ready(bool allowDual = false)
    {
        Make(allowDual).Initialise();
        prod->SetNotifyWindow(&window);
        return *prod;
    }
    std::string Audio(const std::string& name) const { return dir.path() + "/Audio/" + name; }

    // Pushes buffers tagged from..to (counted from 1 since the capture started) through the fake
    // device and waits until they are encoded.
    void Feed(int from, int to)
    {
        for (int t = from; t <= to; ++t)
            captures.script().pushBuffer(Pcm(t));
        ASSERT_TRUE(captures.script().waitUntilDrained(5s));
        // Taken means handed on (with any silence before it); then the encoder has had it all.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The count runs on over file changes for as long as the capture does, so `to` is a
        // running total: Feed(4, 6) after Feed(1, 3) waits for six buffers, not three.
        while (prod->Capture().BuffersTaken() < static_cast<std::uint64_t>(to) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // A fatal check in a helper returns from the helper only; the test itself goes on, but is
        // marked as failed.
        ASSERT_GE(prod->Capture().BuffersTaken(), static_cast<std::uint64_t>(to));
        ASSERT_TRUE(prod->Capture().WaitEncodeIdle(5s));
    }

    // Waits until `buffers` buffers of `bytes` wait for the encoder behind the one it is in (the
    // capture has handed every pushed buffer on).
    bool WaitQueuedForTheEncoder(int buffers, std::size_t bytes)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Example: ten buffers of 400 bytes pushed, one of them held inside the library, leaves 9
        // * 400 = 3600 bytes queued.
        const auto want = static_cast<std::uint64_t>(buffers) * bytes;
        while (prod->Capture().EncodeThread(1).QueuedBytes() != want && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // The loop can also end by its deadline, so the queue is read again to tell the two
        // outcomes apart.
        return prod->Capture().EncodeThread(1).QueuedBytes() == want;
    }

    TempFolder dir;
    std::string codecFolder;
    // An empty optional plays a registry key that does not exist.
    std::optional<std::string> registryValue;
    std::shared_ptr<FakeHelixSdk> sdk;
    FakeHelixLibrary* lib = nullptr;
    // The devices are numbered 0, 1 and 2, and the flag tells whether one is suitable for
    // recording. The webcam is not, so the recorder's own list starts at device 1: position 0 is
    // device 1, position 1 is device 2. Keeping an unsuitable device in front makes a mix-up of
    // position and number visible.
    platform::FakeAudioInputDevices devices{{{"Webcam", false}, {"Line In", true}, {"USB Audio", true}}};
    platform::FakeAudioCaptureFactory captures;
    platform::RecordingUserNotices notices;
    testing::CollectingMessageTarget window;
    int beeps = 0;
    testing::CollectingLog log;
    std::chrono::milliseconds fileCheckInterval = TKVRHxEncoder::kDefaultFileCheckInterval;
    int stampWaits = 0;
    // Called from the stamp's wait with the number of waits so far, starting at 1. Left empty, the
    // waits are just counted.
    std::function<void(int waits)> onStampWait;
    TStopWait stopWait;
    // Declared last so that it is destroyed first: members go in reverse order, and the recorder
    // holds addresses of the devices, captures, notices and window above.
    std::unique_ptr<TKVRHelixProd> prod;
};

// Runs Initialise once for each thing that can go wrong on the way and compares the whole text
// raised. After a failure the recorder must still count as uninitialised, and StopAll must answer
// false and not raise.
TEST_F(HelixProdTest, InitialiseFailuresRaiseTheirTextsAndLeaveItUninitialised)
{
    const std::string libPath = dir.path() + "/prog/Tools/libEncSession.so";
    struct Case {
        const char* label;
        std::function<void(HelixProdTest&)> arrange;
        std::string text;
    };
    // Each arrange function runs after Make, since the fake library it may change exists only from
    // then on. That is early enough, because the faults take effect in Initialise.
    const std::vector<Case> cases = {
        {"no registry key", [](HelixProdTest& t) { t.registryValue.reset(); },
         "KVRHelixProd initialise error -\rCould not open registry key for RealPlayer file path..\r"
         "\"\\HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs\""},
        {"codec folder missing", [](HelixProdTest& t) { t.registryValue = "/no/such/folder"; },
         "KVRHelixProd initialise error -\rThe registry key for RealPlayer file path\r"
         "\"\\HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs\"\rcontained the value\r"
         "\"/no/such/folder\"\rThis is not a valid path."},
        {"library does not load", [](HelixProdTest& t) { t.lib->openError = "cannot open shared object file"; },
         "KVRHelixProd Initialise error -\r\rCould not get a handle to the dynamic link library\r" + libPath +
             "\r(cannot open shared object file)"},
        {"export missing", [](HelixProdTest& t) { t.lib->exportsSetDllAccessPath = false; },
         "KVRHelixProd Initialise error -\r\rCould not get addresses for Helix Producer procedures\r"
         "\"SetDLLAccessPath\" and/or \"HXTCreateJobFactory\"."},
        {"job factory export missing", [](HelixProdTest& t) { t.lib->exportsCreateJobFactory = false; },
         "KVRHelixProd Initialise error -\r\rCould not get addresses for Helix Producer procedures\r"
         "\"SetDLLAccessPath\" and/or \"HXTCreateJobFactory\"."},
        {"other interface version", [](HelixProdTest& t) { t.lib->descriptor.interfaceVersion = 9; },
         "KVRHelixProd Initialise error -\r\rThe library\r" + libPath +
             "\rhas interface version 9, this program needs version 1."},
        {"factory refused", [](HelixProdTest& t) { t.sdk->FailOn("HXTCreateJobFactory", HXR_OUTOFMEMORY); },
         "KVR Helix Producer error -\r\rCould not create Helix Producer ClassFactory.\r\rResult Code =   " +
             std::to_string(HXR_OUTOFMEMORY)},
        {"factory throws", [](HelixProdTest& t) { t.lib->throwInFactory = true; },
         "KVR Helix Producer error -\r\rCould not create Helix Producer ClassFactory.\r\rResult Code =   " + kFail},
        {"no codecs", [](HelixProdTest& t) { t.sdk->SetFlavours({}); },
         "KVRHxCodecs Error -\r\rCannot find any RealNetworks audio codecs on this computer.\r\rResult Code =   " + kFail},
        {"encoder objects", [](HelixProdTest& t) { t.sdk->FailOn("Factory.CreateInstance(EncodingJob)", HXR_FAIL); },
         "KVR Helix Producer error -\r\rCould not create EncodingJob object.\r\rResult Code =   " + kFail},
        {"flavour rate the capture refuses",
         [](HelixProdTest& t) {
             // A flavour brings its own sample rate, and the capture is opened at that rate. At
             // 2000 Hz it refuses, and the text names two channels although the mode is Mono,
             // because mono files are captured in stereo too.
             FakeFlavour slow;
             slow.longName = "Too slow";
             slow.sampleRate = 2000;
             t.sdk->SetFlavours({slow});
         },
         "KVRHelixWaveRec - Invalid WaveIn Parameters!\r\rSample Rate - 2000\r\rSample Size - 16\r\rChannels ----- 2"
         "\r\rChannelMode - Mono"},
        {"no suitable device", [](HelixProdTest& t) { t.devices = platform::FakeAudioInputDevices{{{"Webcam", false}}}; },
         kNoSuitableDevicesMessage},
    };
    for (const auto& c : cases) {
        // Undoes what the case before changed: the codec path is set again and a new SDK replaces
        // the one that had a fault planted or its flavours removed.
        SetUp();
        Make();
        c.arrange(*this);
        EXPECT_EQ(ErrorOf([&] { prod->Initialise(); }), c.text) << c.label;
        EXPECT_FALSE(prod->Initialised()) << c.label;
        EXPECT_FALSE(prod->StopAll()) << c.label;
        prod.reset();
        // SetUp leaves the devices alone, so they are restored here after the case that left only
        // the webcam. The value is assigned to the same object, whose address Make hands to the
        // next recorder.
        devices = platform::FakeAudioInputDevices{{{"Webcam", false}, {"Line In", true}, {"USB Audio", true}}};
    }

    Make();
    // Cases in the loop may have beeped; from zero, the count below belongs to this failure alone.
    beeps = 0;
    // Recorder numbers start at 1. The number is part of the settings section, as in
    // "RealAudioRecorder 1", and 0 is refused with one beep before anything is set up.
    prod->SetAudioRecID(0);
    EXPECT_EQ(ErrorOf([&] { prod->Initialise(); }), "KVRHelixProd initialise error -\r\rAudioRecID < 1 !!");
    EXPECT_EQ(beeps, 1);
}

TEST_F(HelixProdTest, InitialiseOnceOpensTheLibraryByAbsolutePath)
{
    Make();
    EXPECT_TRUE(prod->Initialise());
    // A second call answers true and does no work again: the library has still been opened once.
    EXPECT_TRUE(prod->Initialise());
    EXPECT_EQ(lib->opens, 1);
    EXPECT_EQ(lib->openedPath, dir.path() + "/prog/Tools/libEncSession.so");
    EXPECT_EQ(prod->EncoderCount(), 1);
    EXPECT_EQ(prod->CodecFolder(), codecFolder);
}

// Shows the defaults that apply when the settings file holds nothing, and that the capture and the
// encoder both follow the chosen flavour.
TEST_F(HelixProdTest, EmptySettingsGiveMonoTheFirstSuitableDeviceAndTheSixteenKbitMusicFlavour)
{
    Ready();
    EXPECT_EQ(prod->ChannelMode(), TChannelMode::cmMono);
    // The unsuitable webcam is left out of the list, which is why position 0 below goes with
    // device number 1.
    EXPECT_EQ(prod->DeviceList(), (std::vector<std::string>{"Line In", "USB Audio"}));
    EXPECT_EQ(prod->DevicePosition(), 0);
    // The capture opens the device that was chosen: number 1, the first suitable one.
    EXPECT_EQ(prod->DeviceID(), 1);
    EXPECT_EQ(prod->DeviceName(), "Line In");
    EXPECT_EQ(prod->FlavourIndex(), 2);
    std::string name;
    prod->GetFlavourName(name);
    EXPECT_EQ(name, "16 Kbps Music - AC-3");
    // 22050 frames a second of two 16-bit samples are 88200 bytes. The capture is stereo although
    // the mode is Mono.
    EXPECT_EQ(prod->Capture().BytesPerSec(), 22050 * 4);
    EXPECT_EQ(prod->Encoder(1).SampleRate(), 22050u);
    // The flavour's own number, 5, is what the encoder gets, not its index in the list, which is
    // 2.
    EXPECT_EQ(prod->Encoder(1).CodecFlavor(), 5u);

    prod->StartFile(1, Audio("a.rm"));
    // The format is known only once a capture has been opened, which the start of the first file
    // does.
    EXPECT_EQ(captures.script().lastFormat()->device, 1);
}

// The default flavour needs both "Music" in its name and a bit rate less than 1000 away from
// 16000. Here the voice flavour has the rate but not the name, 17000 is exactly 1000 off, and
// 15001 is 999 off and wins at index 2.
TEST_F(HelixProdTest, WithoutASixteenKbitMusicFlavourTheFirstIsTaken)
{
    FakeFlavour music17;
    music17.longName = "17 Kbps Music";
    music17.bitRate = 17000; // a difference of 1000 is not near enough
    FakeFlavour voice16;
    voice16.longName = "16 Kbps Voice";
    voice16.bitRate = 16000;
    FakeFlavour music15;
    music15.longName = "15 Kbps Music";
    music15.bitRate = 15001;
    sdk->SetFlavours({voice16, music17, music15});
    Ready();
    EXPECT_EQ(prod->FlavourIndex(), 2);

    prod.reset();
    sdk->SetFlavours({voice16, music17});
    // A stored flavour name that is not in the list is treated like none at all: the search for
    // the default runs, finds nothing near enough this time and falls back to index 0.
    platform::IniFile(dir.file("Sorvane.ini")).writeString("RealAudioRecorder 1", "RealAudio Flavor", "gone");
    Ready();
    EXPECT_EQ(prod->FlavourIndex(), 0);
}

TEST_F(HelixProdTest, StoredSettingsAreReadAndWrittenBack)
{
    {
        platform::IniFile ini(dir.file("Sorvane.ini"));
        ini.writeString("RealAudioRecorder 1", "Device Name", "usb audio");
        // 7 stands for dual channel here, which the recorder accepts because it is created with
        // dual channel allowed.
        ini.writeInteger("RealAudioRecorder 1", "ChannelMode", 7);
        ini.writeString("RealAudioRecorder 1", "RealAudio Flavor", "20 KBPS VOICE - ac-3");
    }
    // The stored device and flavour names differ in case from the listed ones, so finding position
    // 1 and flavour 0 shows that names are compared without regard to case.
    Ready(true);
    EXPECT_EQ(prod->ChannelMode(), TChannelMode::cmDualChannel);
    EXPECT_EQ(prod->DevicePosition(), 1);
    EXPECT_EQ(prod->DeviceID(), 2);
    EXPECT_EQ(prod->FlavourIndex(), 0);
    EXPECT_DOUBLE_EQ(prod->GetKbPerSec(), 20.0);
    EXPECT_EQ(prod->GetMBPerDay(), 211); // 20 / 8192 * 86400 = 210.9
    EXPECT_EQ(prod->EncoderCount(), 2);

    prod->SetChannelMode(TChannelMode::cmStereo);
    prod->SetFlavourIndex(1);
    prod->SaveSettings();
    platform::IniFile ini(dir.file("Sorvane.ini"));
    EXPECT_EQ(ini.readInteger("RealAudioRecorder 1", "ChannelMode", -1), 2);
    EXPECT_EQ(ini.readString("RealAudioRecorder 1", "RealAudio Flavor", ""), "64 Kbps Stereo Music - AC-3");
    // The device was not changed, so its name goes back as it was stored, not in the spelling of
    // the device list.
    EXPECT_EQ(ini.readString("RealAudioRecorder 1", "Device Name", ""), "usb audio");
}

// A stored name that cannot be used is replaced by the name of the device that records instead,
// and the next save writes the replacement. An empty name is filled in silently, since nobody's
// choice is overruled; a name that was really stored leaves a line in the log.
TEST_F(HelixProdTest, AnUnlistedStoredDeviceNameBecomesTheChosenDevicesName)
{
    struct Case {
        const char* stored;
        const char* after;
        int deviceID;
        bool logged; // the replacement of a device named in the settings is logged
    } const cases[] = {
        {"", "Line In", 1, false},
        {"Unplugged Mic", "Line In", 1, true},
        {"Webcam", "Line In", 1, true},        // listed but unsuitable
        {"USB AUDIO", "USB AUDIO", 2, false}, // listed (case ignored): kept as stored
    };
    for (const auto& c : cases) {
        platform::IniFile(dir.file("Sorvane.ini")).writeString("RealAudioRecorder 1", "Device Name", c.stored);
        // The log collects lines over all the cases, so the lines already there are counted first
        // and only the difference is judged.
        const std::size_t before = log.With("named in the settings").size();
        Ready();
        EXPECT_EQ(prod->StoredDeviceName(), c.after) << c.stored;
        EXPECT_EQ(prod->DeviceID(), c.deviceID) << c.stored;
        const auto lines = log.With("named in the settings");
        ASSERT_EQ(lines.size() - before, c.logged ? 1U : 0U) << c.stored;
        if (c.logged) {
            EXPECT_EQ(lines.back(), std::string("sorvane.recorders: the Log recorder's device \"") + c.stored +
                                        "\" named in the settings is not among the usable recording devices; "
                                        "\"Line In\" records in its place");
        }
        prod->SaveSettings();
        EXPECT_EQ(platform::IniFile(dir.file("Sorvane.ini")).readString("RealAudioRecorder 1", "Device Name", "?"), c.after)
            << c.stored;
        prod.reset();
    }
}

TEST_F(HelixProdTest, ChannelModeSevenIsMonoWithoutDualChannel)
{
    // The same stored 7 that means dual channel when that is allowed falls back to Mono when it is
    // not.
    platform::IniFile(dir.file("Sorvane.ini")).writeInteger("RealAudioRecorder 1", "ChannelMode", 7);
    Ready(false);
    EXPECT_EQ(prod->ChannelMode(), TChannelMode::cmMono);
}

// Checks that methods called too early, or with a channel the recorder does not have, raise. The
// texts are not uniform from method to method, so each call has its own expected one.
TEST_F(HelixProdTest, OperationsBeforeInitialiseAndBadChannelsRaiseTheirTexts)
{
    Make();
    std::string text;
    struct Case {
        const char* label;
        std::function<void()> call;
        std::string error;
    };
    const std::vector<Case> before = {
        {"GetFlavourName", [&] { prod->GetFlavourName(text); }, "KVR HelixProducer not initialised!"},
        {"GetKbPerSec", [&] { prod->GetKbPerSec(); }, "KVR HelixProducer not initialised!"},
        {"GetMBPerDay", [&] { prod->GetMBPerDay(); }, "KVR HelixProducer not initialised!"},
        {"SetTitle", [&] { prod->SetTitle(1, "x"); }, "TKVRHelixProd not initialised!"},
        {"DeviceName", [&] { prod->DeviceName(); }, "TKVRHelixProd not initialised!"},
        {"StartWaveIn", [&] { prod->StartWaveIn(); }, "KVR HelixProducer not initialised!\rFunction - StartWaveIn"},
        {"StartFile", [&] { prod->StartFile(1, Audio("a.rm")); }, "KVR HelixProducer not initialised!"},
        {"IsRecording", [&] { prod->IsRecording(1); }, "KVR HelixProducer not initialised!\rFunction - IsRecording"},
    };
    for (const auto& c : before)
        EXPECT_EQ(ErrorOf(c.call), c.error) << c.label;
    // Stopping is the exception: before Initialise it answers false and does not raise, so it can
    // be called whatever state the recorder is in.
    EXPECT_FALSE(prod->StopAll());

    prod->Initialise();
    // Without dual channel there is one encoder, so metadata for channel 2 is refused just like
    // channel 0. For StartFile the reason given is the mode: the right side has a file of its own
    // only in dual channel.
    const std::vector<Case> after = {
        {"SetTitle(2) without dual", [&] { prod->SetTitle(2, "x"); },
         "KVR Helix Producer error -\r\rMetaData Channel value must 1!\rAllowDualChannel is False\r\rResult Code =   " + kFail},
        {"GetAuthor(0)", [&] { prod->GetAuthor(0, text); },
         "KVR Helix Producer error -\r\rMetaData Channel value must 1!\rAllowDualChannel is False\r\rResult Code =   " + kFail},
        {"StartFile(2) in Mono", [&] { prod->StartFile(2, Audio("a.rm")); },
         "KVR HelixProducer error - \r\rThe right channel is only available separately in Dual Channel mode."},
        {"IsRecording(3)", [&] { prod->IsRecording(3); },
         "KVR HelixProducer error - invalid Channel number reference!\rFunction - IsRecording"},
    };
    for (const auto& c : after)
        EXPECT_EQ(ErrorOf(c.call), c.error) << c.label;

    prod.reset();
    // With dual channel allowed, channel 2 becomes valid for metadata and 3 is the first refused;
    // the message names the wider range.
    Ready(true);
    EXPECT_EQ(ErrorOf([&] { prod->SetTitle(3, "x"); }),
              "KVR Helix Producer error -\r\rMetaData Channel value must be 1 or 2 !\r\rResult Code =   " + kFail);
    EXPECT_EQ(ErrorOf([&] { prod->IsRecording(3); }),
              "KVR HelixProducer error - invalid Channel number reference!\rFunction - IsRecording");
}

TEST_F(HelixProdTest, MetadataGoesIntoTheNextFile)
{
    Ready();
    prod->SetTitle(1, "Log Mon 10:00");
    prod->SetAuthor(1, "Station");
    prod->SetCopyright(1, "(c) Station");
    std::string value;
    EXPECT_EQ(prod->GetTitle(1, value), HXR_OK);
    EXPECT_EQ(value, "Log Mon 10:00");
    // An unknown property is answered with a result code, not with a raised error.
    EXPECT_EQ(prod->GetMetaData(1, "Nothing", value), HXR_PROP_NOT_FOUND);
    prod->StartFile(1, Audio("a.rm"));
    prod->StopAll();
    auto meta = sdk->Files().at(0).metadata;
    EXPECT_EQ(meta.at("Title"), "Log Mon 10:00");
    EXPECT_EQ(meta.at("Author"), "Station");
    EXPECT_EQ(meta.at("Copyright"), "(c) Station");
    // The file's name is stored without its folder. The check before stamping compares this value
    // with the name the file has on disk.
    EXPECT_EQ(meta.at("KVRFN"), "a.rm");
    // The library is given 64 asterisks as a placeholder for each of the two stamp properties. The
    // fake keeps what it was given, so the asterisks are still seen here after the stop, while the
    // stamp goes into the file on disk.
    EXPECT_EQ(meta.at("KVRHA"), std::string(64, '*'));
    EXPECT_EQ(meta.at("KVRHB"), std::string(64, '*'));
}

TEST_F(HelixProdTest, EachFileIsStampedWhenTheNextStartsAndTheLastOnStop)
{
    Ready();
    prod->SetTitle(1, "Hour");
    ASSERT_TRUE(prod->StartFile(1, Audio("a.rm")));
    EXPECT_TRUE(prod->IsRecording(1));
    Feed(1, 3);
    ASSERT_TRUE(prod->StartFile(1, Audio("b.rm")));
    // The old file is finished and stamped beside the new recording, so its stamp may be read only
    // after this wait.
    ASSERT_TRUE(prod->WaitForEndedFiles({}));
    EXPECT_EQ(CheckFileStamp(Audio("a.rm")).verdict, TStampVerdict::Verified);
    Feed(4, 6);
    ASSERT_TRUE(prod->StopAll());
    EXPECT_FALSE(prod->IsRecording(1));
    EXPECT_EQ(CheckFileStamp(Audio("b.rm")).verdict, TStampVerdict::Verified);
    EXPECT_EQ(notices.count(), 0u);

    // Every captured buffer is in one of the files, in order: nothing lost at the change.
    auto files = sdk->Files();
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::uint8_t> all;
    for (int t = 1; t <= 6; ++t) {
        auto b = Pcm(t);
        all.insert(all.end(), b.begin(), b.end());
    }
    // Joining both files and comparing them with the six buffers finds a loss, a repeat or a
    // change of order at the border, wherever exactly the border lies.
    std::vector<std::uint8_t> written = files[0].pcm;
    written.insert(written.end(), files[1].pcm.begin(), files[1].pcm.end());
    EXPECT_EQ(written, all);
    EXPECT_EQ(window.Of(WM_LOG_ENCODED).size(), 6u);
    // Three buffers of 400 bytes are 1200 bytes; at 88200 bytes a second that is 13.6 ms, rounded
    // to 14. Times count from the start of the file.
    EXPECT_EQ(files[0].samples.back().endMs, static_cast<std::int64_t>(std::nearbyint(1200.0 / 88200 * 1000)));
}

TEST_F(HelixProdTest, EachStartOfTheCaptureLogsItsDevicePathAndFormatOnce)
{
    Ready();
    captures.script().setPathDescription("straight from the sound server (its default source)");
    ASSERT_TRUE(prod->StartFile(1, Audio("a.rm")));
    ASSERT_TRUE(prod->StartFile(1, Audio("b.rm"))); // the next hour: the capture runs on
    ASSERT_TRUE(prod->StopAll());
    captures.script().setPathDescription("through ALSA");
    // The stop ended the capture, so this starts a second one, now with another path. The file
    // started next joins the running capture and adds no line, which leaves two lines for three
    // files.
    ASSERT_TRUE(prod->StartWaveIn());
    ASSERT_TRUE(prod->StartFile(1, Audio("c.rm")));
    ASSERT_TRUE(prod->StopAll());

    const auto lines = log.With(" records the audio device ");
    ASSERT_EQ(lines.size(), 2u);
    const std::string head = "sorvane.recorders: ";
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    // Mono files come from a stereo capture: the device is opened with both inputs.
    const std::string device = " the Log recorder records the audio device 1 \"Line In\" ";
    // The number in the line is the device's own, 1, not its position in the list of suitable
    // devices, 0.
    EXPECT_NE(lines[0].find(device + "straight from the sound server (its default source), 22050 Hz 16-bit stereo, "
                                     "written as \"16 Kbps Music - AC-3\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(device + "through ALSA, 22050 Hz 16-bit stereo"), std::string::npos) << lines[1];
}

TEST_F(HelixProdTest, BuffersCapturedWhileTheNextJobIsBuiltGoIntoTheNewFileInOrder)
{
    Ready();
    ASSERT_TRUE(prod->StartFile(1, Audio("a.rm")));
    Feed(1, 3);

    // The hour's file change: the library takes its time over the new file's destination while the
    // device goes on delivering.
    sdk->PauseOn("Factory.BuildInstance(Destination)");
    std::thread hourChange([&] { prod->StartFile(1, Audio("b.rm")); });
    // A failed ASSERT leaves the test at once. Destroying a thread that was not joined ends the
    // whole program, and joining it while the library is still paused would wait for ever, so the
    // destructor resumes first and joins after. On the normal way the thread is already joined and
    // nothing is left to wait for.
    struct ResumeAndJoin {
        FakeHelixSdk& sdk;
        std::thread& thread;
        ~ResumeAndJoin()
        {
            sdk.Resume();
            if (thread.joinable())
                thread.join();
        }
    } resumeAndJoin{*sdk, hourChange};
    ASSERT_TRUE(sdk->WaitUntilPaused(5s));
    // The capture thread takes and meters every buffer meanwhile (one at a time, as a device
    // delivers them); none is encoded yet.
    for (int t = 4; t <= 8; ++t) {
        captures.script().pushBuffer(Pcm(t));
        // There is one levels message per buffer and Feed caused three, so buffer t brings the
        // count to t.
        ASSERT_TRUE(window.WaitFor(WM_LOG_LEVELS, static_cast<std::size_t>(t), 5s))
            << "the capture thread waits for the encoder at buffer " << t;
    }
    // Still the three from the first file: buffers 4 to 8 are captured and metered but wait for
    // the new encoder job.
    EXPECT_EQ(window.Of(WM_LOG_ENCODED).size(), 3u);
    sdk->Resume();
    hourChange.join();
    ASSERT_TRUE(window.WaitFor(WM_LOG_ENCODED, 8, 5s));
    ASSERT_TRUE(prod->StopAll());

    auto files = sdk->Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].pcm, TaggedPcm(1, 3));
    EXPECT_EQ(files[1].pcm, TaggedPcm(4, 8)) << "what waited during the change opens the new file, in order";
    // Times start from zero again in the new file, although its first buffers were captured before
    // it was ready.
    EXPECT_EQ(files[1].samples.front().startMs, 0);
    EXPECT_EQ(CheckFileStamp(Audio("a.rm")).verdict, TStampVerdict::Verified);
    EXPECT_EQ(CheckFileStamp(Audio("b.rm")).verdict, TStampVerdict::Verified);
}

// The library takes its time over a buffer (a disk that stalls) while the device goes on: the stop
// still encodes every buffer captured before it, then closes and stamps the file. It waits running
// its caller's pump, which here lets the library go on.
TEST_F(HelixProdTest, AStopEncodesEveryBufferCapturedBeforeIt)
{
    int heartbeats = 0;
    // Set before Ready, because the recorder copies its stop settings when it is built. The stop
    // calls this again and again while it waits; the twentieth call releases the library, so a
    // stop that did not run it would never get further.
    stopWait.pump = [&] {
        if (++heartbeats == 20)
            sdk->Resume();
    };
    Ready();
    ASSERT_TRUE(prod->StartFile(1, Audio("a.rm")));
    sdk->PauseOn("Pin.EncodeSample");
    for (int t = 1; t <= 10; ++t)
        captures.script().pushBuffer(Pcm(t));
    ASSERT_TRUE(sdk->WaitUntilPaused(5s));
    // Of the ten buffers one is held inside the library, and the other nine wait behind it, 3600
    // bytes. Only then is the stop tested against a full queue.
    ASSERT_TRUE(WaitQueuedForTheEncoder(9, Pcm(1).size()));
    {
        // If the stop hangs, the watchdog resumes the library from outside, so the test ends with
        // a failed check and does not hang.
        testing::TWatchdog watchdog([this] { sdk->Resume(); });
        ASSERT_TRUE(prod->StopAll());
        EXPECT_FALSE(watchdog.Fired()) << "the stop waited without running its caller's pump";
    }
    EXPECT_GE(heartbeats, 20);
    std::vector<std::uint8_t> all;
    for (int t = 1; t <= 10; ++t) {
        auto b = Pcm(t);
        all.insert(all.end(), b.begin(), b.end());
    }
    ASSERT_EQ(sdk->Files().size(), 1u);
    EXPECT_EQ(sdk->Files()[0].pcm, all) << "buffers captured before the stop are missing";
    EXPECT_EQ(CheckFileStamp(Audio("a.rm")).verdict, TStampVerdict::Verified);
}

// The old file's finish takes its time (a disk that stalls): the hour's change does not wait for it,
// the new file records meanwhile, and the old file is stamped once it is finished.
TEST_F(HelixProdTest, AFileChangeNeverWaitsForTheOldFilesFinish)
{
    Ready();
    ASSERT_TRUE(prod->StartFile(1, Audio("a.rm")));
    Feed(1, 3);
    // Holds the old file at the call that ends its job, so its finish cannot complete until the
    // library is resumed.
    sdk->PauseOn("Job.StopEncoding");
    {
        testing::TWatchdog watchdog([this] { sdk->Resume(); });
        ASSERT_TRUE(prod->StartFile(1, Audio("b.rm")));
        EXPECT_FALSE(watchdog.Fired()) << "the file change waited for the old file's finish";
        ASSERT_TRUE(sdk->WaitUntilPaused(5s));
        Feed(4, 6);
        // The new file has already taken three buffers while the old one is still open, which
        // shows that the two run side by side.
        EXPECT_FALSE(sdk->Files().at(0).closed);
        sdk->Resume();
    }
    ASSERT_TRUE(prod->WaitForEndedFiles({}));
    EXPECT_EQ(CheckFileStamp(Audio("a.rm")).verdict, TStampVerdict::Verified);
    ASSERT_TRUE(prod->StopAll());
    const auto files = sdk->Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].pcm.size(), 3 * Pcm(1).size());
    EXPECT_EQ(files[1].pcm.size(), 3 * Pcm(1).size());
    // Buffer 4 starts with 28 and buffer 1 with 7, so one byte tells that the new file begins with
    // the first buffer after the change.
    EXPECT_EQ(files[1].pcm.front(), Pcm(4).front());
}

// A library call that never returns (a hung disk): the stop gives up after the hang limit and says
// which file is not finished and how much captured audio was not written.
TEST_F(HelixProdTest, AHungDiskEndsTheLogStopWithWhatWasNotWritten)
{
    // Shortened to keep the test quick, and set before Ready because the recorder takes a copy.
    stopWait.hangLimit = 300ms;
    Ready();
    ASSERT_TRUE(prod->StartFile(1, Audio("a.rm")));
    sdk->PauseOn("Pin.EncodeSample");
    // 16 kbit/s music at 22050 Hz stereo: 8820 bytes are a tenth of a second.
    for (int t = 1; t <= 10; ++t)
        captures.script().pushBuffer(Pcm(t, 8820));
    ASSERT_TRUE(sdk->WaitUntilPaused(5s));
    ASSERT_TRUE(WaitQueuedForTheEncoder(9, 8820));
    {
        testing::TWatchdog watchdog([this] { sdk->Resume(); });
        // Giving up still counts as a completed stop: the answer is true, and the trouble is told
        // by a notice and a log line.
        ASSERT_TRUE(prod->StopAll());
        EXPECT_FALSE(watchdog.Fired()) << "the stop waited for the library to answer";
    }
    sdk->Resume();

    ASSERT_EQ(notices.count(), 1u);
    const auto notice = notices.last();
    EXPECT_NE(notice.text.find(Audio("a.rm")), std::string::npos) << notice.text;
    // Nine queued buffers of 8820 bytes are 79380 bytes, 0.9 s at 88200 a second. The tenth is
    // already in the library's hands and is not counted.
    EXPECT_NE(notice.text.find("0.9 s of audio captured before the stop were not written"), std::string::npos)
        << notice.text;
    ASSERT_EQ(log.With("gave up").size(), 1u);
    EXPECT_NE(log.With("gave up")[0].find(Audio("a.rm")), std::string::npos);
    // Once the library answers again the file is finished with what it took.
    ASSERT_TRUE(prod->WaitForEndedFiles({}));
    EXPECT_TRUE(sdk->Files().at(0).closed);
}

TEST_F(HelixProdTest, FirstStartStampsNothingAndAnUnencryptedFileIsLeftAlone)
{
    Ready();
    // Without this option the recorder does not add the name and the placeholders, so both the
    // file change and the stop find nothing to stamp.
    prod->SetDoEncryptFileName(false);
    prod->StartFile(1, Audio("a.rm"));
    prod->StartFile(1, Audio("b.rm"));
    prod->StopAll();
    // Without the stamp properties the name check fails quietly and the files stay as written.
    EXPECT_EQ(CheckFileStamp(Audio("a.rm")).verdict, TStampVerdict::NotPresent);
    EXPECT_EQ(notices.count(), 0u);
}

TEST_F(HelixProdTest, WrongStoredNameIsAWarningAboutThePreviousFileNotAFailureOfTheNext)
{
    Ready();
    prod->SetDoEncryptFileName(false);
    // With the automatic properties off, the test can plant a stored name that does not match the
    // file. The placeholder is needed too, so that the file looks like one waiting for its stamp.
    prod->SetMetaData(1, "KVRFN", "other.rm");
    prod->SetMetaData(1, "KVRHA", std::string(64, '*'));
    prod->StartFile(1, Audio("a.rm"));
    // Switched on again for b.rm only; a.rm already has the planted name, and the mismatch is
    // found when it ends.
    prod->SetDoEncryptFileName(true);
    EXPECT_TRUE(prod->StartFile(1, Audio("b.rm")));
    EXPECT_TRUE(prod->IsRecording(1));
    ASSERT_TRUE(prod->WaitForEndedFiles({}));
    ASSERT_EQ(notices.count(), 1u);
    EXPECT_EQ(notices.last().icon, platform::NoticeIcon::Warning);
    EXPECT_EQ(notices.last().text, "KVR Helix Producer error -\r\rStored file name of \r[other.rm]\r incorrect in the "
                                   "file a.rm\r\rResult Code =   " + kFail);
    TKVRRealAudioFileHdr h(Audio("a.rm"), TKVRRealAudioFileHdr::kOpenReadShared);
    // A file whose stored name is wrong is never stamped, so the placeholder must still be there.
    EXPECT_EQ(h.ReadProperty("KVRHA"), std::string(64, '*'));
}

// The same planted mismatch as in the test before, but met at the stop: the stop succeeds and
// shows no notice, and the unstamped placeholder is the one trace left.
TEST_F(HelixProdTest, WrongStoredNameAtStopLeavesThePlaceholderQuietly)
{
    Ready();
    prod->SetDoEncryptFileName(false);
    prod->SetMetaData(1, "KVRFN", "renamed.rm");
    prod->SetMetaData(1, "KVRHA", std::string(64, '*'));
    prod->StartFile(1, Audio("a.rm"));
    EXPECT_TRUE(prod->StopAll());
    EXPECT_EQ(notices.count(), 0u);
    EXPECT_FALSE(prod->IsRecording(1));
    TKVRRealAudioFileHdr h(Audio("a.rm"), TKVRRealAudioFileHdr::kOpenReadShared);
    EXPECT_EQ(h.ReadProperty("KVRHA"), std::string(64, '*'));
}

TEST_F(HelixProdTest, StampFileChecksTheStoredName)
{
    Ready();
    auto f = testing::StampableFixture("x.rm");
    testing::WriteFileBytes(Audio("y.rm"), testing::BuildRealMediaFixture(f));
    // Called directly, StampFile raises the mismatch to its caller. It becomes a notice only when
    // the recorder stamps an ended file by itself.
    EXPECT_EQ(ErrorOf([&] { prod->StampFile(Audio("y.rm")); }),
              "KVR Helix Producer error -\r\rStored file name of \r[x.rm]\r incorrect in the file y.rm\r\rResult Code =   " +
                  kFail);
    // Closed again on the error: an exclusive open succeeds.
    TKVRRealAudioFileHdr h(Audio("y.rm"), TKVRRealAudioFileHdr::kOpenReadWriteExclusive);
    EXPECT_TRUE(h.HasStream());
    // A file that does not exist is passed over without an error.
    EXPECT_NO_THROW(prod->StampFile(Audio("missing.rm")));
}

TEST_F(HelixProdTest, AFileAReaderHoldsIsStampedOnceFreeAndReportedWhenItStaysHeld)
{
    Ready();
    struct Case {
        const char* name;
        // 1000 is never reached: the stamping gives up after kStampAttempts tries, so this reader
        // holds on to the end.
        int releaseAfterWaits; // the reader lets go after this many waits of the stamp
        bool stamped;
    } const cases[] = {
        {"probed.rm", 3, true},
        {"held.rm", 1000, false},
    };
    for (const auto& c : cases) {
        const std::string path = Audio(c.name);
        // The stored name equals the file's name, so the reader's lock is the only thing in the
        // way of the stamp.
        testing::WriteFileBytes(path, testing::BuildRealMediaFixture(testing::StampableFixture(c.name)));
        // A reader's shared lock, as the browser's "still being written" probe takes it.
        int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // The lock belongs to this open of the file, not to the process, so it also stands against
        // the recorder's own exclusive open within the same test program.
        ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
        stampWaits = 0;
        onStampWait = [&](int waits) {
            if (waits == c.releaseAfterWaits) {
                ::close(reader);
                reader = -1;
            }
        };
        notices.clear();
        log.Clear();

        EXPECT_EQ(ErrorOf([&] { prod->StampFile(path); }), "(no error)") << c.name;
        if (c.stamped) {
            // The reader lets go during the third wait, so the fourth attempt succeeds and no
            // further wait follows.
            EXPECT_EQ(stampWaits, 3) << c.name;
            EXPECT_EQ(CheckFileStamp(path).verdict, TStampVerdict::Verified) << c.name;
            EXPECT_EQ(notices.count(), 0u) << c.name;
        } else {
            // Waits lie between attempts and none follows the last, so there is one fewer than
            // attempts.
            EXPECT_EQ(stampWaits, TKVRHelixProd::kStampAttempts - 1) << c.name;
            TKVRRealAudioFileHdr h(path, TKVRRealAudioFileHdr::kOpenReadShared);
            EXPECT_EQ(h.ReadProperty("KVRHA"), std::string(64, '*')) << c.name;
            ASSERT_EQ(notices.count(), 1u) << c.name;
            EXPECT_EQ(notices.last().icon, platform::NoticeIcon::Warning);
            EXPECT_EQ(notices.last().text, "KVR Helix Producer error -\r\rThe finished recording\r\r" + path +
                                               "\r\rcould not be stamped: another program kept it open.\r"
                                               "Playback will report this file as changed.");
            ASSERT_EQ(log.With("unstamped").size(), 1u) << c.name;
            EXPECT_NE(log.With("unstamped")[0].find(path), std::string::npos);
        }
        if (reader >= 0)
            ::close(reader);
    }
    // The hook refers to variables of the loop, which are gone now, so it is taken away before the
    // recorder can call it again.
    onStampWait = nullptr;
}

TEST_F(HelixProdTest, AFileThatCannotBeOpenedForItsStampIsReportedWithTheSystemsReason)
{
    // The disk went read-only while the file was written (root: a read-only mount; others: a file
    // they may not write). Its stored name is right; only the stamp cannot be written.
    Ready();
    const std::string folder = Audio("ro");
    fs::create_directories(folder);
    const std::string path = folder + "/y.rm";
    // Permission bits do not stop root from writing, so root needs a file system mounted
    // read-only, while for other users a file without write permission is enough.
    const bool asRoot = ::geteuid() == 0;
    // Takes the mount away on every way out of the test, so that the temporary folder can be
    // deleted. If something still uses it, a lazy unmount detaches it at once. The header reader
    // below is declared later and so closes its file before this runs.
    struct Unmount {
        std::string path;
        bool mounted = false;
        ~Unmount()
        {
            if (mounted && ::umount(path.c_str()) != 0)
                ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{folder};
    if (asRoot) {
        // Root in a container may lack the right to mount. The test is then skipped, and the flag
        // is still false, so nothing is unmounted.
        if (::mount("sorvane-test", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        unmount.mounted = true;
    }
    // Written after the mount, which hides what the folder held before, and before the remount
    // below, after which nothing can be written there.
    testing::WriteFileBytes(path, testing::BuildRealMediaFixture(testing::StampableFixture("y.rm")));
    if (asRoot)
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    else
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The message quotes the system's own reason, which depends on the way writing was prevented.
    const std::string reason = std::strerror(asRoot ? EROFS : EACCES);

    EXPECT_EQ(ErrorOf([&] { prod->StampFile(path); }), "(no error)");
    ASSERT_EQ(notices.count(), 1u);
    EXPECT_EQ(notices.last().icon, platform::NoticeIcon::Warning);
    EXPECT_EQ(notices.last().text, "KVR Helix Producer error -\r\rThe finished recording\r\r" + path +
                                       "\r\rcould not be stamped: it cannot be opened for writing (" + reason +
                                       ").\rPlayback will report this file as changed.");
    ASSERT_EQ(log.With("unstamped").size(), 1u);
    EXPECT_NE(log.With("unstamped")[0].find(path), std::string::npos);
    EXPECT_EQ(stampWaits, 0) << "no other program holds it: waiting would not help";
    TKVRRealAudioFileHdr h(path, TKVRRealAudioFileHdr::kOpenReadShared);
    EXPECT_EQ(h.ReadProperty("KVRFN"), "y.rm");
    EXPECT_EQ(h.ReadProperty("KVRHA"), std::string(64, '*'));
}

// Linux lets the writes go on into a file nobody can reach: once its name no longer leads to it,
// the rest of the hour would be lost without a word. It is ended with a message, and the next
// file records as usual.
TEST_F(HelixProdTest, AFileWhoseNameNoLongerLeadsToItIsEndedWithAMessageAndTheNextFileRecords)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& file)> act;
    } const cases[] = {
        {"its folder is removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }},
        {"its folder is renamed",
         [](const fs::path& folder, const fs::path&) { fs::rename(folder, folder.string() + ".moved"); }},
        {"another file takes its name",
         [](const fs::path&, const fs::path& file) {
             // Renaming over an existing name replaces it in one step. The recorder's open file
             // loses its name but lives on, so a check that just asks whether the path exists
             // would notice nothing.
             std::ofstream(file.string() + ".copy") << "x";
             fs::rename(file.string() + ".copy", file);
         }},
    };
    fileCheckInterval = 0ms; // every buffer
    Ready();
    // The capture runs on from case to case and Feed counts from its start, so the tags must go on
    // too: 1 to 6 in the first case, 7 to 12 in the second, 13 to 18 in the third.
    int buffer = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const fs::path folder = Audio("case" + std::to_string(i));
        fs::create_directories(folder);
        const std::string file = (folder / "a.rm").string();
        notices.clear();
        ASSERT_TRUE(prod->StartFile(1, file));
        // The list of files grows with each start, so the place of this one is kept to look at it
        // again after the next has begun.
        const std::size_t record = sdk->Files().size() - 1;
        Feed(buffer + 1, buffer + 2);
        EXPECT_EQ(notices.count(), 0u) << notices.last().text;
        cases[i].act(folder, file);
        Feed(buffer + 3, buffer + 3); // its check comes after this buffer is written
        ASSERT_TRUE(notices.waitForCount(1, 5s)) << "the unreachable file was not reported";
        EXPECT_EQ(notices.last().icon, platform::NoticeIcon::Error);
        EXPECT_EQ(notices.last().text, "The Log recording file\r" + file +
                                           "\r(channel 1) could not be written:\rthe file or its folder was removed or "
                                           "renamed while it was written\r\rThe file was closed with the audio it "
                                           "holds.\rRecording goes on with the next file.");
        EXPECT_FALSE(prod->IsRecording(1));
        // Captured after the end: held back for the next file, as between any two files.
        Feed(buffer + 4, buffer + 4);
        // Three buffers, not two: the third was written before the check after it found the name
        // gone. The fourth must not be here.
        EXPECT_EQ(sdk->Files().at(record).pcm, TaggedPcm(buffer + 1, buffer + 3)) << "nothing more went into it";

        // The next hour's file, where the task's folder is.
        const std::string next = Audio("next" + std::to_string(i) + ".rm");
        ASSERT_TRUE(prod->StartFile(1, next));
        Feed(buffer + 5, buffer + 6);
        EXPECT_TRUE(prod->IsRecording(1));
        // The buffer held back while no file was recording comes first, followed by the two
        // captured after the start.
        EXPECT_EQ(sdk->Files().back().pcm, TaggedPcm(buffer + 4, buffer + 6));
        EXPECT_EQ(notices.count(), 1u) << notices.last().text;
        buffer += 6;
    }
    ASSERT_TRUE(prod->StopAll());
    // next2.rm is the last file of the third case, ended by the stop. Its stamp shows that the
    // earlier incidents leave the normal end of a file intact.
    EXPECT_EQ(CheckFileStamp(Audio("next2.rm")).verdict, TStampVerdict::Verified);
}

// Two gaps in the first file and one overrun in the second give three log lines but two notices,
// since one file is reported to the user once.
TEST_F(HelixProdTest, EveryLossIsLoggedAndEachFileThatLostAudioGetsOneMessage)
{
    Ready();
    ASSERT_TRUE(prod->StartFile(1, Audio("a.rm")));
    Feed(1, 2);
    captures.script().dropBuffers(2);
    Feed(3, 3);
    captures.script().dropBuffers(1);
    Feed(4, 4);
    // Two lost buffers and then one more, a tenth of a second each: three buffers and 300 ms.
    EXPECT_EQ(prod->Encoder(1).FileLoss().buffers, 3u) << "both losses count for the file";
    EXPECT_EQ(prod->Encoder(1).FileLoss().lostMs, 300u);
    ASSERT_TRUE(prod->StartFile(1, Audio("b.rm")));
    // The device reports here that something was lost but not how much, so no silence can be
    // measured out for it and the log speaks of an unknown length.
    captures.script().reportInputOverflow();
    Feed(5, 5);
    ASSERT_TRUE(log.WaitFor("lost ", 3, 5s));
    prod->StopAll();

    // 16 kbit/s music at 22050 Hz: the device's buffers are a tenth of a second.
    const auto lines = log.With("lost ");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("lost 200 ms of audio (2 buffers) from "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("lost 100 ms of audio (1 buffer) from "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("lost 1 overrun of unknown length"), std::string::npos) << lines[2];
    const auto shown = notices.notices();
    ASSERT_EQ(shown.size(), 2u);
    const std::string head = "KVR Helix Producer warning -\r\rAudio was lost while recording the file\r\r";
    EXPECT_EQ(shown[0].text.rfind(head + Audio("a.rm") + "\r\r200 ms of audio (2 buffers) from ", 0), 0u) << shown[0].text;
    EXPECT_NE(shown[0].text.find(": the audio device's buffers overflowed; the gap is filled with silence, so the "
                                 "file's times stay right.\r\rFurther losses in this file are written to the log only."),
              std::string::npos)
        << shown[0].text;
    EXPECT_EQ(shown[1].text.rfind(head + Audio("b.rm") + "\r\r1 overrun", 0), 0u) << shown[1].text;
    EXPECT_EQ(shown[1].icon, platform::NoticeIcon::Warning);
    // What arrived is all in the file, and each lost buffer is a buffer of silence in its place.
    const std::size_t deviceBuffer = 22050 * 4 / 10;
    const auto files = sdk->Files();
    const auto& pcm = files.at(0).pcm;
    // Four buffers of 400 bytes that arrived and three of 8820 bytes of silence: 28060 bytes.
    ASSERT_EQ(pcm.size(), 4 * Pcm(1).size() + 3 * deviceBuffer);
    const std::vector<std::uint8_t> silence(deviceBuffer, 0);
    std::vector<std::uint8_t> expected;
    for (const auto& part : {Pcm(1), Pcm(2), silence, silence, Pcm(3), silence, Pcm(4)})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_TRUE(pcm == expected);
}

TEST_F(HelixProdTest, PreviousFileIsStampedEvenWhenTheNextFailsToStart)
{
    Ready();
    prod->StartFile(1, Audio("a.rm"));
    // The last argument picks which call fails, counted from the first on this SDK: a.rm made call
    // 1, so b.rm meets call 2. HXR_FALSE, shown as 1 in the message, is also taken as a failed
    // start.
    sdk->FailOn("Job.StartEncoding", HXR_FALSE, 2);
    EXPECT_EQ(ErrorOf([&] { prod->StartFile(1, Audio("b.rm")); }),
              "KVR Helix Producer error -\r\rStartEncoding failed.\r\rResult Code =   1");
    // The old file had already been ended when the new one failed, so its finish and stamp go on
    // regardless of the error.
    ASSERT_TRUE(prod->WaitForEndedFiles({}));
    EXPECT_EQ(CheckFileStamp(Audio("a.rm")).verdict, TStampVerdict::Verified);

    // a.rm, b.rm and c.rm build destinations 1 to 3, the failed b.rm included, so the fourth is
    // that of d.rm. This failure comes earlier in the start than the one above, and c.rm must be
    // stamped all the same.
    sdk->FailOn("Factory.BuildInstance(Destination)", HXR_FAIL, 4);
    prod->StartFile(1, Audio("c.rm"));
    EXPECT_EQ(ErrorOf([&] { prod->StartFile(1, Audio("d.rm")); }),
              "KVR Helix Producer error -\r\rCould not create the output destination object.\r\rResult Code =   " + kFail);
    ASSERT_TRUE(prod->WaitForEndedFiles({}));
    EXPECT_EQ(CheckFileStamp(Audio("c.rm")).verdict, TStampVerdict::Verified);
}

TEST_F(HelixProdTest, CaptureFailureOnTheFirstFileBeepsAndRaises)
{
    Ready();
    // The result stays in force, so the StartWaveIn further down fails in the same way and brings
    // the second beep.
    captures.script().setOpenResult(
        platform::AudioCaptureStatus::failure(platform::AudioCaptureError::DeviceBusy, -9985, "Device unavailable"));
    std::string error = ErrorOf([&] { prod->StartFile(1, Audio("a.rm")); });
    // Only the beginning is compared, because the rest of the text carries details of the failure.
    EXPECT_EQ(error.rfind("KVRHelixWaveRec - Audio device recording problem!\r\rCould not open audio device \"Line In\"", 0),
              0u)
        << error;
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(ErrorOf([&] { prod->StartWaveIn(); }).rfind("KVRHelixWaveRec", 0), 0u);
    EXPECT_EQ(beeps, 2);
}

TEST_F(HelixProdTest, DualChannelGivesEachEncoderItsSideAtHalfTheRate)
{
    // A stored 0 also gives dual channel when that is allowed, as 7 does.
    platform::IniFile(dir.file("Sorvane.ini")).writeInteger("RealAudioRecorder 1", "ChannelMode", 0);
    Ready(true);
    ASSERT_EQ(prod->ChannelMode(), TChannelMode::cmDualChannel);
    prod->StartFile(1, Audio("left.rm"));
    prod->StartFile(2, Audio("right.rm"));
    // One side is 22050 samples of two bytes a second, 44100 bytes, half of what the stereo
    // capture delivers.
    EXPECT_EQ(prod->Encoder(1).BytesPerSec(), 22050u * 2);
    EXPECT_EQ(prod->Encoder(2).BytesPerSec(), 22050u * 2);
    // Eight bytes are two stereo frames, each two bytes left and then two bytes right: 7 8 9 10
    // and 11 12 13 14.
    captures.script().pushBuffer(Pcm(1, 8));
    ASSERT_TRUE(captures.script().waitUntilDrained(5s));
    // One captured buffer gives two messages, one from each encoder. Waiting for both makes sure
    // that both sides are written before the stop.
    ASSERT_TRUE(window.WaitFor(WM_LOG_ENCODED, 2, 5s));
    prod->StopAll();
    auto files = sdk->Files();
    ASSERT_EQ(files.size(), 2u);
    auto in = Pcm(1, 8);
    // The left file gets the first half of each frame, 7 8 11 12, and the right file the second
    // half, 9 10 13 14.
    EXPECT_EQ(files[0].pcm, (std::vector<std::uint8_t>{in[0], in[1], in[4], in[5]}));
    EXPECT_EQ(files[1].pcm, (std::vector<std::uint8_t>{in[2], in[3], in[6], in[7]}));
    EXPECT_EQ(files[0].channelFormat, kChannelFormatMono);
    EXPECT_EQ(CheckFileStamp(Audio("left.rm")).verdict, TStampVerdict::Verified);
    EXPECT_EQ(CheckFileStamp(Audio("right.rm")).verdict, TStampVerdict::Verified);
}

} // namespace
} // namespace sorvane
