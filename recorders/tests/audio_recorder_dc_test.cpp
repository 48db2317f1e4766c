// ctest-labels: threads
// The HiFi recorder on fake devices and fake write chains: settings, format test, file hand-over,
// hold-back, dual channel, write failures and the stop.
#include "recorders/AudioRecorderDC.h"
#include "recorders/tests/support/CollectingLog.h"
#include "recorders/tests/support/CollectingMessageTarget.h"
#include "recorders/tests/support/ManualClock.h"
#include "recorders/tests/support/RmFixture.h"
#include "recorders/tests/support/Watchdog.h"

#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/files/IniFile.h"
#include "platform/messages/fakes/RecordingUserNotices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace sorvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::AudioCaptureError;
using platform::AudioCaptureStatus;

// One file's chain in memory: keeps what is written, can hold its finish or its writes until
// released (a disk that stalls), and can refuse bytes past a limit (a full disk).
struct TMemoryFile {
    std::mutex mutex;
    std::condition_variable changed;
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool finished = false;
    bool holdFinish = false;
    bool holdWrites = false;
    bool writeWaiting = false;
    std::size_t capacity = SIZE_MAX;

    void Release()
    {
        {
            std::lock_guard lock(mutex);
            holdFinish = false;
            holdWrites = false;
        }
        changed.notify_all();
    }
    bool WaitForHeldWrite(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return writeWaiting; });
    }
    bool WaitFinished(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return finished; });
    }
    std::vector<std::uint8_t> Bytes()
    {
        std::lock_guard lock(mutex);
        return bytes;
    }
};

class TMemoryChain final : public TDSStream {
public:
    explicit TMemoryChain(std::shared_ptr<TMemoryFile> file) : file_(std::move(file)) {}
    ~TMemoryChain() override { FinishInDestructor(); }
    std::int64_t Write(const TDSArea& area) override
    {
        std::unique_lock lock(file_->mutex);
        if (file_->holdWrites) {
            file_->writeWaiting = true;
            file_->changed.notify_all();
            file_->changed.wait(lock, [&] { return !file_->holdWrites; });
            file_->writeWaiting = false;
        }
        const auto* p = reinterpret_cast<const std::uint8_t*>(area.Start);
        const std::size_t room = file_->capacity - std::min(file_->capacity, file_->bytes.size());
        const std::size_t n = std::min<std::size_t>(room, area.Size);
        file_->bytes.insert(file_->bytes.end(), p, p + n);
        return static_cast<std::int64_t>(n);
    }

protected:
    TDSStatus DoFinish() override
    {
        std::unique_lock lock(file_->mutex);
        file_->changed.wait(lock, [&] { return !file_->holdFinish; });
        file_->finished = true;
        file_->changed.notify_all();
        return file_->bytes.size() >= file_->capacity ? TDSStatus::Failed("No space left on device")
                                                      : TDSStatus::Ok();
    }

private:
    std::shared_ptr<TMemoryFile> file_;
};

// Write chains in memory, one TMemoryFile per created file; PCM and tag 0x11 are known.
class TMemoryChains final : public IHiFiWriteChains {
public:
    std::string TagName(std::uint16_t tag) override { return tag == 1 ? "PCM" : tag == 0x11 ? "IMA ADPCM" : ""; }
    double KbPerSec(TDSWaveFormat&) override { return 344.53125; }
    std::unique_ptr<TDSStream> CreateWriteStream(const std::string& fileName, TDSWaveFormat& input,
                                                 TDSWaveFormat& output, bool, std::string& why) override
    {
        std::lock_guard lock(mutex);
        inputs.push_back(input.CloneFormat());
        outputs.push_back(output.CloneFormat());
        if (refuse) {
            why = refusal;
            return nullptr;
        }
        auto file = std::make_shared<TMemoryFile>();
        file->name = fileName;
        file->holdFinish = holdNextFinish;
        file->holdWrites = holdNextWrites;
        file->capacity = nextCapacity;
        holdNextFinish = false;
        holdNextWrites = false;
        nextCapacity = SIZE_MAX;
        files.push_back(file);
        return std::make_unique<TMemoryChain>(file);
    }
    std::shared_ptr<TMemoryFile> File(std::size_t i)
    {
        std::lock_guard lock(mutex);
        return files.at(i);
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<TMemoryFile>> files;
    std::vector<std::unique_ptr<TDSWaveFormat>> inputs, outputs;
    bool refuse = false;
    std::string refusal; // why a refused file could not be made
    bool holdNextFinish = false;
    bool holdNextWrites = false;
    std::size_t nextCapacity = SIZE_MAX;
};

// A buffer of `frames` 16-bit frames whose every sample is `mark` (channels samples per frame).
std::vector<std::uint8_t> Marked(int frames, int channels, std::uint16_t mark)
{
    std::vector<std::uint8_t> b(static_cast<std::size_t>(frames * channels * 2));
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        b[i] = static_cast<std::uint8_t>(mark & 0xFF);
        b[i + 1] = static_cast<std::uint8_t>(mark >> 8);
    }
    return b;
}

// The marks of consecutive buffers of `bufferBytes` in a file.
std::vector<int> MarksOf(const std::vector<std::uint8_t>& bytes, std::size_t bufferBytes)
{
    std::vector<int> marks;
    for (std::size_t at = 0; at + bufferBytes <= bytes.size(); at += bufferBytes)
        marks.push_back(bytes[at] | (bytes[at + 1] << 8));
    return marks;
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> r;
    for (int i = from; i < to; ++i)
        r.push_back(i);
    return r;
}

class HiFiRecorderTest : public ::testing::Test {
protected:
    HiFiRecorderTest() : devices({{"Line In", true}, {"Mic", true}}) {}

    std::unique_ptr<TDSAudioRecorderDC> MakeRecorder()
    {
        THiFiRecorderEnvironment env;
        env.settingsPath = dir.file("Sorvane.ini");
        env.programFolder = dir.path();
        env.devices = &devices;
        env.captures = &captures;
        env.notices = &notices;
        env.chains = chains;
        env.stopWait = stopWait;
        env.log = log.Sink();
        // The scripted device delivers when the test pushes: no stall unless a test asks for one.
        env.stallAfter = env.firstBufferWithin = std::chrono::hours(1);
        if (onEnvironment)
            onEnvironment(env);
        auto recorder = std::make_unique<TDSAudioRecorderDC>(std::move(env));
        recorder->SetAudioRecID(2);
        recorder->SetBuffers(10);
        recorder->SetBufferTime(2);
        recorder->SetNotifyWindow(&window);
        return recorder;
    }
    void Store(const std::string& key, std::int64_t value)
    {
        platform::IniFile(dir.file("Sorvane.ini")).writeInteger("Recorder 2", key, value);
    }
    // The stored settings of a 22050 Hz stereo PCM recording from device 0.
    void StoreStereo(int rate = 22050)
    {
        Store("DeviceID", 0);
        Store("RecordMode", 2);
        Store("InputFrequency", rate);
        Store("OutputFrequency", rate);
    }
    // Pushes buffers marked from..to-1 and waits until the capture took them.
    void Push(int from, int to, std::size_t bytes, int channels = 2)
    {
        for (int m = from; m < to; ++m)
            captures.script().pushBuffer(Marked(static_cast<int>(bytes) / (2 * channels), channels,
                                                static_cast<std::uint16_t>(m)));
        // Each buffer's levels are posted once it is queued or handed on.
        ASSERT_TRUE(window.WaitFor(WM_HIFI_LEVELS, static_cast<std::size_t>(to), 5s));
    }
    // A recorder writing a.wav onto a disk that stalls: forty buffers wait behind a write the disk
    // holds (until the file's Release).
    std::unique_ptr<TDSAudioRecorderDC> RecordOntoAStalledDisk(std::size_t& bufferBytes)
    {
        StoreStereo();
        auto r = MakeRecorder();
        r->Initialise();
        chains->holdNextWrites = true;
        EXPECT_TRUE(r->StartFile(1, dir.file("a.wav")));
        bufferBytes = static_cast<std::size_t>(r->Capture()->BufferSize());
        Push(0, 40, bufferBytes);
        EXPECT_TRUE(chains->File(1)->WaitForHeldWrite(5s));
        return r;
    }
    // A stereo recorder whose capture judges time by `clock` (the scripted device paces its buffers
    // by it too), recording 10.wav; `configure` sets the rest of its environment.
    std::unique_ptr<TDSAudioRecorderDC> RecordOnClock(testing::ManualClock& clock,
                                                      std::function<void(THiFiRecorderEnvironment&)> configure)
    {
        onEnvironment = [&clock, configure](THiFiRecorderEnvironment& env) {
            env.steadyNow = clock.Function();
            configure(env);
        };
        captures.script().setClock(clock.Function());
        StoreStereo();
        auto r = MakeRecorder();
        r->Initialise();
        EXPECT_TRUE(r->StartFile(1, dir.file("10.wav")));
        r->Capture()->SetWaitInterval(2ms);
        return r;
    }
    bool WaitWritten(TDSCustomAudioRecorderDC& r, int channel)
    {
        auto* w = channel == 1 ? r.Capture()->Writer1() : r.Capture()->Writer2();
        return w && w->WaitIdle(5s);
    }

    testing::TempFolder dir;
    platform::FakeAudioInputDevices devices;
    platform::FakeAudioCaptureFactory captures;
    platform::RecordingUserNotices notices;
    testing::CollectingMessageTarget window;
    testing::CollectingLog log;
    std::shared_ptr<TMemoryChains> chains = std::make_shared<TMemoryChains>();
    TStopWait stopWait;
    std::function<void(THiFiRecorderEnvironment&)> onEnvironment;
};

TEST_F(HiFiRecorderTest, SettingsAreReadWithTheirCorrections)
{
    const struct {
        const char* label;
        std::vector<std::pair<const char*, std::int64_t>> stored;
        bool allowDual, allowACM;
        int device;
        TChannelMode mode;
        int tag, inRate, outRate;
        bool downSample;
    } cases[] = {
        {"no section", {}, true, true, 1, TChannelMode::cmMono, 1, 22050, 22050, false},
        {"record mode 3", {{"RecordMode", 3}}, true, true, 1, TChannelMode::cmMono, 1, 22050, 22050, false},
        {"dual allowed", {{"RecordMode", 0}}, true, true, 1, TChannelMode::cmDualChannel, 1, 22050, 22050, false},
        {"dual not allowed", {{"RecordMode", 0}}, false, true, 1, TChannelMode::cmMono, 1, 22050, 22050, false},
        {"device -5", {{"DeviceID", -5}}, true, true, 0, TChannelMode::cmMono, 1, 22050, 22050, false},
        {"device gone", {{"DeviceID", 7}}, true, true, 7, TChannelMode::cmMono, 1, 22050, 22050, false},
        {"rate 1999", {{"InputFrequency", 1999}, {"OutputFrequency", 44100}, {"DownSample", 1}}, true, true, 1,
         TChannelMode::cmMono, 1, 22050, 22050, false},
        {"down-sampling", {{"InputFrequency", 44100}, {"OutputFrequency", 11025}, {"DownSample", 1}}, true, true, 1,
         TChannelMode::cmMono, 1, 44100, 11025, true},
        {"equal rates", {{"InputFrequency", 32000}, {"OutputFrequency", 32000}, {"DownSample", 1}}, true, true, 1,
         TChannelMode::cmMono, 1, 32000, 32000, false},
        {"known tag", {{"Format", 0x11}}, true, true, 1, TChannelMode::cmMono, 0x11, 22050, 22050, false},
        {"tag without ACM", {{"Format", 0x11}}, true, false, 1, TChannelMode::cmMono, 1, 22050, 22050, false},
        {"unknown tag", {{"Format", 0x55}}, true, true, 1, TChannelMode::cmMono, 1, 22050, 22050, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dir.file("Sorvane.ini"));
        for (const auto& [key, value] : c.stored)
            Store(key, value);
        auto r = MakeRecorder();
        r->SetAllowDualChan(c.allowDual);
        r->SetAllowACM(c.allowACM);
        r->Initialise();
        EXPECT_EQ(r->DeviceID(), c.device);
        EXPECT_EQ(r->ChannelMode(), c.mode);
        EXPECT_EQ(r->OutputFormat().FormatTag(), c.tag);
        if (c.device < devices.count()) {
            EXPECT_FALSE(r->FormatUntested());
            EXPECT_EQ(r->InputFormat().SamplesPerSec(), static_cast<std::uint32_t>(c.inRate));
            EXPECT_EQ(r->OutputFormat().SamplesPerSec(), static_cast<std::uint32_t>(c.outRate));
        }
        EXPECT_EQ(r->DownSample(), c.downSample);
    }
}

TEST_F(HiFiRecorderTest, AFailedStartUpTestNeitherCrashesNorOverwritesTheOperatorsSettings)
{
    // The stored device is gone: the test names it out of range, recording is refused with a message,
    // and the fallback rate never reaches the settings file.
    StoreStereo(44100);
    Store("DeviceID", 5);
    const auto before = testing::ReadFileBytes(dir.file("Sorvane.ini"));
    {
        auto r = MakeRecorder();
        r->Initialise();
        EXPECT_TRUE(r->FormatUntested());
        EXPECT_EQ(r->InputFormat().SamplesPerSec(), 22050u) << "the fallback while the format is untested";
        EXPECT_EQ(r->DeviceName(), "");
        // Why the test failed is on the log: the operator's message names only the compression manager.
        EXPECT_EQ(log.With("format test at start-up failed"),
                  std::vector<std::string>{
                      "sorvane.recorders: the HiFi recorder's format test at start-up failed, so it records only "
                      "once the test passes in its settings dialog: The audio device cannot operate in that format, "
                      "probably because a 44100 Hz sample frequency is outside its capabilities. It returned the "
                      "error message :- \"Specified device identifier is out of range\""});
        try {
            r->TestFormat();
            ADD_FAILURE() << "a device that is gone passed the test";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "The audio device \rcannot operate in that format, probably because \ra "
                                             "22050 Hz sample frequency is outside its capabilities.\r\rIt returned "
                                             "the error message :-\r\r\"Specified device identifier is out of range\"");
        }
        try {
            r->StartFile(1, dir.file("a.wav"));
            ADD_FAILURE() << "recording started with an untested format";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Windows Audio Compression Manager appears unable to\rprocess audio in "
                                                  "PCM 22050Hz Stereo  in 2 Channel(s).",
                                                  0),
                      0u)
                << e.what();
        }
        EXPECT_EQ(captures.script().startCalls(), 0);
    }
    EXPECT_EQ(testing::ReadFileBytes(dir.file("Sorvane.ini")), before) << "destruction saved the settings";

    // SaveSettings writes exactly what the operator chose.
    auto r = MakeRecorder();
    r->Initialise();
    r->SetDeviceID(1);
    r->SaveSettings();
    platform::IniFile ini(dir.file("Sorvane.ini"));
    EXPECT_EQ(ini.readInteger("Recorder 2", "DeviceID", -1), 1);
    EXPECT_EQ(ini.readInteger("Recorder 2", "RecordMode", -1), 2);
    EXPECT_EQ(ini.readInteger("Recorder 2", "InputFrequency", -1), 22050);
}

TEST_F(HiFiRecorderTest, TheFormatTestChecksTheRateRuleAndRemovesItsTrialFile)
{
    const struct {
        int in, out;
        bool passes;
    } cases[] = {{44100, 11025, true}, {44100, 22050, true}, {44100, 8000, false}, {22050, 44100, false},
                 {32000, 8000, true}, {44100, 44100, true}};
    auto r = MakeRecorder();
    r->Initialise();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        r->InputFormat().SetSamplesPerSec(static_cast<std::uint32_t>(c.in)).ClearDerived();
        r->OutputFormat().SetSamplesPerSec(static_cast<std::uint32_t>(c.out)).ClearDerived();
        if (c.passes) {
            EXPECT_TRUE(r->TestFormat());
        } else {
            EXPECT_THROW(r->TestFormat(), std::runtime_error);
            EXPECT_TRUE(r->FormatUntested());
        }
    }
    // The trial chain was built in the program folder under a name no recording has, and is gone.
    ASSERT_FALSE(chains->files.empty());
    const std::string trial = chains->File(0)->name;
    EXPECT_EQ(fs::path(trial).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(fs::path(trial).filename().string().front(), '.');
    EXPECT_TRUE(chains->File(0)->finished);
    EXPECT_FALSE(fs::exists(trial));

    chains->refuse = true;
    try {
        r->TestFormat();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The Audio Compression Manager is unable to process audio\r in PCM 44100Hz Mono  in 1 Channel(s).");
    }
}

TEST_F(HiFiRecorderTest, BufferParametersAndSizes)
{
    TDSWaveRecorderDC capture(0, 22050, 1, TChannelMode::cmMono, captures, &devices);
    EXPECT_THROW(capture.SetBufferTime(0), std::runtime_error);
    EXPECT_THROW(capture.SetBufferTime(61), std::runtime_error);
    EXPECT_NO_THROW(capture.SetBufferTime(60));
    EXPECT_THROW(capture.SetBuffers(1), std::runtime_error);
    EXPECT_NO_THROW(capture.SetBuffers(2));

    const struct {
        int rate, channels, seconds, buffers;
        TChannelMode mode;
        int size;
    } cases[] = {{22050, 1, 2, 10, TChannelMode::cmMono, 8820},
                 {11025, 1, 1, 10, TChannelMode::cmMono, 2204},
                 {44100, 2, 2, 10, TChannelMode::cmStereo, 35280},
                 {22050, 1, 2, 10, TChannelMode::cmDualChannel, 17640}};
    for (const auto& c : cases) {
        TDSWaveRecorderDC sized(0, c.rate, c.channels, c.mode, captures, &devices);
        sized.SetBuffers(c.buffers);
        sized.SetBufferTime(c.seconds);
        sized.StartRecording();
        EXPECT_EQ(sized.BufferSize(), c.size);
        EXPECT_EQ(captures.script().lastFormat()->bufferCount, c.buffers);
        EXPECT_THROW(sized.SetBuffers(4), std::runtime_error) << "changed while recording";
        EXPECT_EQ(sized.Stop(), "");
    }
    TDSWaveRecorderDC gone(2, 22050, 1, TChannelMode::cmMono, captures, &devices);
    try {
        gone.StartRecording();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "StartRecording: Invalid DeviceID!");
    }
}

TEST_F(HiFiRecorderTest, ANewFileBeginsWithTheHeldBackBuffersAndTheHourlySwapLosesNothing)
{
    StoreStereo();
    auto r = MakeRecorder();
    r->Initialise();
    ASSERT_TRUE(r->StartWaveIn());
    const auto size = static_cast<std::size_t>(r->Capture()->BufferSize());
    ASSERT_EQ(size, 17640u);
    // Twenty buffers before any file: the newest ten are held back, the rest dropped.
    Push(0, 20, size);
    ASSERT_TRUE(r->StartFile(1, dir.file("10.wav")));
    Push(20, 30, size);
    ASSERT_TRUE(WaitWritten(*r, 1));
    EXPECT_EQ(MarksOf(chains->File(1)->Bytes(), size), Range(10, 30)) << "the pre-roll, then every buffer";
    EXPECT_EQ(window.Of(WM_HIFI_LEVELS).size(), 30u);

    // At the hour the old file's finish takes long: buffers keep coming, StartFile returns at once,
    // nothing is lost, repeated or written into the wrong file.
    chains->File(1)->holdFinish = true;
    ASSERT_TRUE(r->StartFile(1, dir.file("11.wav")));
    Push(30, 70, size);
    EXPECT_FALSE(chains->File(1)->finished);
    chains->File(1)->Release();
    ASSERT_TRUE(WaitWritten(*r, 1));
    EXPECT_EQ(MarksOf(chains->File(1)->Bytes(), size), Range(10, 30));
    EXPECT_EQ(MarksOf(chains->File(2)->Bytes(), size), Range(30, 70));
    EXPECT_EQ(r->Capture()->DroppedBuffers(), 0u);
    EXPECT_TRUE(r->IsRecording(1));

    // After a stop and a gap, a file again starts with the ten buffers before it.
    ASSERT_TRUE(r->StopFile(1));
    EXPECT_TRUE(chains->File(2)->finished) << "StopFile returns with the file finished";
    Push(70, 90, size);
    ASSERT_TRUE(r->StartFile(1, dir.file("12.wav")));
    Push(90, 91, size);
    ASSERT_TRUE(WaitWritten(*r, 1));
    EXPECT_EQ(MarksOf(chains->File(3)->Bytes(), size), Range(80, 91));
    ASSERT_TRUE(r->StopAll());
    EXPECT_TRUE(chains->File(3)->finished);
    EXPECT_FALSE(r->IsRecording(1));
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
}

TEST_F(HiFiRecorderTest, EachStartOfTheCaptureLogsItsDevicePathAndFormatOnce)
{
    StoreStereo();
    auto r = MakeRecorder();
    r->Initialise();
    captures.script().setPathDescription("straight from the sound server (source \"studio.monitor\")");
    ASSERT_TRUE(r->StartFile(1, dir.file("10.wav")));
    ASSERT_TRUE(r->StartFile(1, dir.file("11.wav"))); // the next hour: the capture runs on
    ASSERT_TRUE(r->StopAll());
    captures.script().setPathDescription("through ALSA");
    ASSERT_TRUE(r->StartFile(1, dir.file("12.wav")));
    ASSERT_TRUE(r->StopAll());

    const auto lines = log.With(" records the audio device ");
    ASSERT_EQ(lines.size(), 2u);
    std::string format = r->OutputDescription();
    format.pop_back(); // its closing blank
    EXPECT_EQ(lines[0].rfind("sorvane.recorders: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" the HiFi recorder records the audio device 0 \"Line In\" straight from the sound "
                            "server (source \"studio.monitor\"), 22050 Hz 16-bit stereo, written as " + format),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("\"Line In\" through ALSA, 22050 Hz 16-bit stereo"), std::string::npos) << lines[1];
}

// The disk stalls while buffers queue up behind the writer: the stop writes every one of them
// before the file is finished, however long that takes, running its caller's pump meanwhile (which
// here lets the disk go on).
TEST_F(HiFiRecorderTest, AStopWritesEveryQueuedBufferHoweverSlowTheDisk)
{
    int heartbeats = 0;
    stopWait.pump = [&] {
        if (++heartbeats == 20)
            chains->File(1)->Release();
    };
    std::size_t size = 0;
    auto r = RecordOntoAStalledDisk(size);
    ASSERT_FALSE(HasFailure());
    {
        testing::TWatchdog watchdog([this] { chains->File(1)->Release(); });
        ASSERT_TRUE(r->StopAll());
        EXPECT_FALSE(watchdog.Fired()) << "the stop waited without running its caller's pump";
    }
    EXPECT_GE(heartbeats, 20);
    EXPECT_TRUE(chains->File(1)->finished);
    EXPECT_EQ(MarksOf(chains->File(1)->Bytes(), size), Range(0, 40)) << "queued buffers were thrown away";
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
}

// A disk that takes nothing for the hang limit: the stop drops what is still queued, says which
// file and how many seconds in the log and in a message, and the file is finished with what reached
// it once the disk answers again.
TEST_F(HiFiRecorderTest, AHungDiskEndsTheStopWithWhatWasLost)
{
    stopWait.hangLimit = 300ms;
    std::size_t size = 0;
    auto r = RecordOntoAStalledDisk(size);
    ASSERT_FALSE(HasFailure());
    // The disk answers again once the message is out; the writer then finishes the file.
    {
        std::jthread diskBack([&] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (notices.count() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            chains->File(1)->Release();
        });
        ASSERT_TRUE(r->StopAll());
    }

    // One buffer was in the write when the disk stalled; the 39 behind it (7.8 s) were dropped.
    EXPECT_TRUE(chains->File(1)->WaitFinished(30s));
    EXPECT_EQ(MarksOf(chains->File(1)->Bytes(), size), Range(0, 1));
    ASSERT_EQ(notices.count(), 1u);
    EXPECT_EQ(notices.last().icon, platform::NoticeIcon::Error);
    EXPECT_EQ(notices.last().text, "The HiFi recording file\r" + dir.file("a.wav") +
                                       "\r(channel 1) could not be finished: its disk took nothing for 0.3 s.\r\r"
                                       "7.8 s of audio captured before the stop were not written.");
    ASSERT_EQ(log.With("were not written").size(), 1u);
    EXPECT_NE(log.With("were not written")[0].find(dir.file("a.wav")), std::string::npos);
}

// A disk that still takes nothing when the stop gives up on it (a dying disk, a lost network
// mount): the stop ends anyway, so the Log task's stop that follows it is not held up, and so does a
// new recording. The file the stalled writer holds is finished once the disk answers, and the
// recorder's end waits for that.
TEST_F(HiFiRecorderTest, AStopEndsWhileItsDiskStillHangs)
{
    stopWait.hangLimit = 300ms;
    std::size_t size = 0;
    auto r = RecordOntoAStalledDisk(size);
    ASSERT_FALSE(HasFailure());
    {
        // Only ends a hang: a stop that joined the stalled writer would wait until this lets go.
        testing::TWatchdog watchdog([this] { chains->File(1)->Release(); });
        ASSERT_TRUE(r->StopAll());
        EXPECT_FALSE(watchdog.Fired()) << "the stop waited for the hung disk";
        EXPECT_FALSE(chains->File(1)->WaitFinished(0ms));
        ASSERT_TRUE(r->StartFile(1, dir.file("b.wav"))) << "a new recording after the stop";
        ASSERT_TRUE(r->StopAll());
        EXPECT_FALSE(watchdog.Fired()) << "the second stop waited for the hung disk";
        EXPECT_TRUE(chains->File(2)->WaitFinished(0ms));
    }
    ASSERT_EQ(notices.count(), 1u);
    chains->File(1)->Release(); // the disk answers again
    EXPECT_TRUE(chains->File(1)->WaitFinished(30s));
    EXPECT_EQ(MarksOf(chains->File(1)->Bytes(), size), Range(0, 1));
    r.reset(); // joins the writer that waited on the disk
}

// An end that runs no destructors (the exit hook, once the display is gone) finishes the files a
// stop gave up on: FinishGivenUpFiles returns once the disk has answered and the file is finished.
TEST_F(HiFiRecorderTest, FinishingTheGivenUpFilesWaitsForTheirDisk)
{
    stopWait.hangLimit = 300ms;
    std::size_t size = 0;
    auto r = RecordOntoAStalledDisk(size);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(r->StopAll());
    {
        testing::TWatchdog diskBack([this] { chains->File(1)->Release(); }, 1s); // the disk answers later on
        r->FinishGivenUpFiles();
        EXPECT_TRUE(diskBack.Fired()) << "it returned while the disk still hung";
    }
    EXPECT_TRUE(chains->File(1)->WaitFinished(0ms)) << "it returned before the file was finished";
    chains->File(1)->Release(); // ends the hang where it did not wait
    EXPECT_EQ(MarksOf(chains->File(1)->Bytes(), size), Range(0, 1));
}

TEST_F(HiFiRecorderTest, DualChannelWritesTheLeftAndTheRightInputIntoTwoMonoFiles)
{
    StoreStereo();
    Store("RecordMode", 0);
    auto r = MakeRecorder();
    r->Initialise();
    ASSERT_EQ(r->ChannelMode(), TChannelMode::cmDualChannel);
    ASSERT_TRUE(r->StartFile(1, dir.file("left.wav")));
    ASSERT_TRUE(r->StartFile(2, dir.file("right.wav")));
    EXPECT_EQ(captures.script().lastFormat()->channels, 2);
    const auto size = static_cast<std::size_t>(r->Capture()->BufferSize());
    // Frames (left = 2k, right = 2k + 1).
    std::vector<std::uint8_t> b(size);
    for (std::size_t f = 0; f < size / 4; ++f)
        for (int s = 0; s < 2; ++s) {
            const auto v = static_cast<std::uint16_t>(2 * f + static_cast<std::size_t>(s));
            b[4 * f + 2 * s] = static_cast<std::uint8_t>(v & 0xFF);
            b[4 * f + 2 * s + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    captures.script().pushBuffer(b);
    ASSERT_TRUE(window.WaitFor(WM_HIFI_LEVELS, 1, 5s));
    ASSERT_TRUE(WaitWritten(*r, 1));
    ASSERT_TRUE(WaitWritten(*r, 2));
    ASSERT_EQ(chains->files.size(), 3u); // the trial file, then left and right
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        const auto bytes = chains->File(1 + static_cast<std::size_t>(side))->Bytes();
        ASSERT_EQ(bytes.size(), size / 2);
        for (std::size_t f = 0; f < size / 4; ++f)
            ASSERT_EQ(bytes[2 * f] | (bytes[2 * f + 1] << 8), static_cast<int>((2 * f + static_cast<std::size_t>(side)) & 0xFFFF));
        EXPECT_EQ(chains->inputs.back()->Channels(), 1);
        EXPECT_EQ(chains->outputs.back()->Channels(), 1);
    }
    r->StopAll();
}

TEST_F(HiFiRecorderTest, TheSwitchesSetBeforeInitialiseKeepAStoredDualModeFromRecordingDual)
{
    StoreStereo();
    Store("RecordMode", 0);
    auto r = MakeRecorder();
    r->SetAllowDualChan(false);
    r->Initialise();
    EXPECT_EQ(r->ChannelMode(), TChannelMode::cmMono);
    ASSERT_TRUE(r->StartFile(1, dir.file("a.wav")));
    EXPECT_EQ(captures.script().lastFormat()->channels, 1) << "no dual capture that drops the right input";
    EXPECT_EQ(r->Capture()->Writer2(), nullptr);
    EXPECT_FALSE(r->StartFile(2, dir.file("b.wav")));
    EXPECT_EQ(notices.last().caption, "Audio Device Error");
    EXPECT_EQ(notices.last().text, "The second channel of Audio device 0, type Line In\rcan only be directly "
                                   "controlled in Dual Channel Mode.");

    // A switch set after Initialise corrects the mode as well.
    auto late = MakeRecorder();
    late->Initialise();
    ASSERT_EQ(late->ChannelMode(), TChannelMode::cmDualChannel);
    late->SetAllowDualChan(false);
    EXPECT_EQ(late->ChannelMode(), TChannelMode::cmMono);
}

TEST_F(HiFiRecorderTest, AFullDiskEndsTheFileWithAMessageAndTheNextFileRecords)
{
    StoreStereo();
    auto r = MakeRecorder();
    r->Initialise();
    ASSERT_TRUE(r->StartWaveIn());
    const auto size = static_cast<std::size_t>(r->Capture()->BufferSize());
    chains->nextCapacity = 3 * size + 100;
    ASSERT_TRUE(r->StartFile(1, dir.file("full.wav")));
    EXPECT_TRUE(r->IsRecording(1));
    Push(0, 8, size);
    ASSERT_TRUE(notices.waitForCount(1, 5s));
    EXPECT_FALSE(r->IsRecording(1)) << "the ended file is written no more: the scheduler starts the next one";
    EXPECT_EQ(notices.last().icon, platform::NoticeIcon::Error);
    EXPECT_NE(notices.last().text.find(dir.file("full.wav")), std::string::npos) << notices.last().text;
    EXPECT_NE(notices.last().text.find("No space left on device"), std::string::npos) << notices.last().text;
    ASSERT_TRUE(chains->File(1)->WaitFinished(5s)) << "the file's sizes are written at once";
    EXPECT_EQ(chains->File(1)->Bytes().size(), 3 * size + 100);

    // The next hour's file records as usual: the window never froze on the dead file.
    ASSERT_TRUE(r->StartFile(1, dir.file("next.wav")));
    EXPECT_TRUE(r->IsRecording(1));
    Push(8, 10, size);
    ASSERT_TRUE(WaitWritten(*r, 1));
    EXPECT_EQ(MarksOf(chains->File(2)->Bytes(), size), Range(8, 10));
    EXPECT_EQ(notices.count(), 1u);
}

TEST_F(HiFiRecorderTest, AFileWhoseFolderVanishesIsEndedWithAMessage)
{
    // Real WAV files: Linux would let the writes go on into the removed file.
    chains.reset();
    StoreStereo();
    THiFiRecorderEnvironment env;
    env.settingsPath = dir.file("Sorvane.ini");
    env.programFolder = dir.path();
    env.devices = &devices;
    env.captures = &captures;
    env.notices = &notices;
    env.fileCheckInterval = 0ms; // every buffer
    TDSAudioRecorderDC r(std::move(env));
    r.SetAudioRecID(2);
    r.SetBuffers(10);
    r.SetBufferTime(2);
    r.SetNotifyWindow(&window);
    r.Initialise();
    ASSERT_FALSE(r.FormatUntested());
    fs::create_directories(dir.file("Gone"));
    const std::string file = dir.file("Gone/38000.416667 x.wav");
    ASSERT_TRUE(r.StartFile(1, file));
    const auto size = static_cast<std::size_t>(r.Capture()->BufferSize());
    Push(0, 2, size);
    ASSERT_TRUE(WaitWritten(r, 1));
    EXPECT_EQ(notices.count(), 0u) << notices.last().text;
    fs::remove_all(dir.file("Gone"));
    Push(2, 4, size);
    ASSERT_TRUE(notices.waitForCount(1, 5s)) << "the vanished file was not reported";
    EXPECT_NE(notices.last().text.find(file), std::string::npos) << notices.last().text;
    EXPECT_NE(notices.last().text.find("removed or renamed"), std::string::npos) << notices.last().text;
    ASSERT_TRUE(r.StartFile(1, dir.file("38000.458333 x.wav")));
    Push(4, 6, size);
    ASSERT_TRUE(WaitWritten(r, 1));
    ASSERT_TRUE(r.StopAll());
    EXPECT_EQ(fs::file_size(dir.file("38000.458333 x.wav")), 46u + 2 * size) << "the next file holds its audio (18-byte fmt record)";
    EXPECT_EQ(notices.count(), 1u);
}

TEST_F(HiFiRecorderTest, AFileThatCannotBeMadeIsReportedAndEndsThePreviousOne)
{
    StoreStereo();
    auto r = MakeRecorder();
    r->Initialise();
    ASSERT_TRUE(r->StartFile(1, dir.file("a.wav")));
    chains->refuse = true;
    chains->refusal = "cannot open " + dir.path() + "/gone/b.wav: Too many open files";
    try {
        r->StartFile(1, dir.path() + "/gone/b.wav");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Could not create a file in " + dir.path() + "/gone/.");
    }
    // The message names the folder only: the reason is on the log, with the file.
    const auto lines = log.With(" could not be made: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("HiFi channel 1: the file " + dir.path() + "/gone/b.wav could not be made: cannot open " +
                            dir.path() + "/gone/b.wav: Too many open files"),
              std::string::npos)
        << lines[0];
    EXPECT_FALSE(r->IsRecording(1));
    ASSERT_TRUE(WaitWritten(*r, 1));
    EXPECT_TRUE(chains->File(1)->finished);
    EXPECT_THROW(r->IsRecording(3), std::runtime_error);
    EXPECT_FALSE(r->StartFile(3, dir.file("c.wav")));
}

TEST_F(HiFiRecorderTest, AStopThatFailsIsReportedByStopAllAndNeverByTheDestructor)
{
    StoreStereo();
    auto r = MakeRecorder();
    int stoppedCalls = 0;
    r->Stopped = [&](TDSCustomAudioRecorderDC&) { ++stoppedCalls; };
    r->Initialise();
    EXPECT_FALSE(r->StopAll()) << "nothing to stop";
    EXPECT_EQ(stoppedCalls, 0);
    ASSERT_TRUE(r->StartFile(1, dir.file("a.wav")));
    captures.script().setStopResult(AudioCaptureStatus::failure(AudioCaptureError::Other, -9999, "device hung"));
    try {
        r->StopAll();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Destroy: WaveInStop() failed! -Error- \rdevice hung");
    }
    EXPECT_EQ(stoppedCalls, 1);
    EXPECT_EQ(r->Capture(), nullptr);
    EXPECT_TRUE(chains->File(1)->finished) << "the file is finished whatever the device says";

    ASSERT_TRUE(r->StartFile(1, dir.file("b.wav")));
    EXPECT_NO_THROW(r.reset());
    EXPECT_TRUE(chains->File(2)->finished);
}

// A device that delivers its first audio 1.9 s after it was asked to start (a sound server's monitor
// does): the file, whose name was made as the device was asked for, begins with that much silence,
// so its first audio lies at the time in its name, within a buffer. No loss: nothing was recorded
// before.
TEST_F(HiFiRecorderTest, TheFirstAudioOfADeviceThatStartsLateLiesAtTheFilesTime)
{
    testing::ManualClock clock;
    const auto asked = clock.Now();
    auto r = RecordOnClock(clock, [](THiFiRecorderEnvironment& env) { env.firstBufferWithin = 3s; });
    const auto size = static_cast<std::size_t>(r->Capture()->BufferSize()); // 0.2 s
    for (int m = 1; m <= 5; ++m)
        captures.script().pushBuffer(Marked(static_cast<int>(size) / 4, 2, static_cast<std::uint16_t>(m)),
                                     asked + 1900ms + std::chrono::milliseconds(200 * m));
    clock.Pass(3000ms);
    ASSERT_TRUE(captures.script().waitUntilDrained(5s));
    for (int i = 0; i < 500 && r->Capture()->BuffersTaken() < 5; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(log.WaitFor("ms more to start delivering", 1, 5s));
    ASSERT_TRUE(r->StopAll());

    const auto bytes = chains->File(1)->Bytes();
    std::size_t silence = 0;
    while (silence < bytes.size() && bytes[silence] == 0)
        ++silence;
    const double bytesPerSecond = 22050 * 4;
    EXPECT_NEAR(static_cast<double>(silence) / bytesPerSecond, 1.9, 0.2) << "the first audio lies at its time";
    EXPECT_EQ(MarksOf(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(silence), bytes.end()), size),
              Range(1, 6));
    EXPECT_TRUE(log.With("lost ").empty()) << "a late start is no loss";
    EXPECT_EQ(notices.count(), 0u);
}

// A device that stops delivering without a word (a suspended source): after the stall limit the
// meters fall to zero, the operator is told once for the file and the device is opened again.
TEST_F(HiFiRecorderTest, AStalledDeviceDropsTheMetersToZeroAndIsOpenedAgain)
{
    testing::ManualClock clock;
    const auto start = clock.Now();
    auto r = RecordOnClock(clock, [](THiFiRecorderEnvironment& env) {
        env.stallAfter = 2s;
        env.firstBufferWithin = 3s;
        env.deviceRetryInterval = 1s;
    });
    const auto size = static_cast<std::size_t>(r->Capture()->BufferSize()); // 0.2 s
    for (int m = 1; m < 6; ++m)
        captures.script().pushBuffer(Marked(static_cast<int>(size) / 4, 2, static_cast<std::uint16_t>(m)),
                                     start + std::chrono::milliseconds(200 * m));
    ASSERT_TRUE(window.WaitFor(WM_HIFI_LEVELS, 5, 5s));
    const int opens = captures.script().openCalls();

    clock.Pass(6000ms); // nothing arrives
    ASSERT_TRUE(log.WaitFor("delivers no audio", 1, 5s));
    const auto levels = window.Of(WM_HIFI_LEVELS);
    ASSERT_GE(levels.size(), 5u + 20u);
    for (std::size_t i = 5; i < levels.size(); ++i)
        EXPECT_EQ(levels[i].wParam, 0) << "the meters fall to zero";
    EXPECT_GE(captures.script().openCalls(), opens + 2) << "opened again every second";
    ASSERT_TRUE(notices.waitForCount(1, 5s));
    EXPECT_NE(notices.last().text.find(dir.file("10.wav")), std::string::npos) << notices.last().text;
    EXPECT_TRUE(r->IsRecording(1));
    clock.Pass(3000ms);
    EXPECT_EQ(notices.count(), 1u) << "once per file";
    ASSERT_TRUE(r->StopAll());
    const auto lines = log.With("lost ");
    ASSERT_EQ(lines.size(), 1u) << "the stall still going on at the stop is logged with its length";
    EXPECT_NE(lines[0].find("the audio device delivered nothing"), std::string::npos) << lines[0];
}

// The device goes while a file records, and comes back: the file records on, the gap is silence of
// its length, and the operator hears of each file that lost audio once; every loss is in the log.
TEST_F(HiFiRecorderTest, ALostDeviceIsOpenedAgainTheFileRecordsOnAndEachFileWithALossIsToldOnce)
{
    testing::ManualClock clock;
    const auto start = clock.Now();
    auto r = RecordOnClock(clock, [](THiFiRecorderEnvironment& env) { env.deviceRetryInterval = 1s; });
    const auto size = static_cast<std::size_t>(r->Capture()->BufferSize()); // 0.2 s
    for (int m = 1; m < 6; ++m) // 1 s
        captures.script().pushBuffer(Marked(static_cast<int>(size) / 4, 2, static_cast<std::uint16_t>(m)));
    ASSERT_TRUE(window.WaitFor(WM_HIFI_LEVELS, 5, 5s));

    captures.script().setOpenResult(AudioCaptureStatus::failure(AudioCaptureError::BadDevice, -9996, "Invalid device"));
    captures.script().loseDevice(AudioCaptureStatus::failure(AudioCaptureError::DeviceLost, -9988, "Stream is stopped"));
    ASSERT_TRUE(log.WaitFor("stopped delivering audio (Stream is stopped)", 1, 5s));
    ASSERT_TRUE(window.WaitFor(WM_HIFI_LEVELS, 5 + 20, 5s));
    const auto levels = window.Of(WM_HIFI_LEVELS);
    for (std::size_t i = 5; i < levels.size(); ++i)
        EXPECT_EQ(levels[i].wParam, 0) << "the meters fall to zero while the device is away";
    clock.Pass(3000ms);
    ASSERT_TRUE(notices.waitForCount(1, 5s)) << "told while the device is away";
    EXPECT_NE(notices.last().text.find(dir.file("10.wav")), std::string::npos) << notices.last().text;
    EXPECT_NE(notices.last().text.find("the audio device was lost; it is opened again every few seconds"),
              std::string::npos)
        << notices.last().text;
    EXPECT_EQ(notices.last().icon, platform::NoticeIcon::Warning);
    EXPECT_TRUE(r->IsRecording(1));

    captures.script().setOpenResult(AudioCaptureStatus::success());
    ASSERT_TRUE(clock.PassUntilRunningAgain(captures.script(), captures.script().openCalls()));
    const auto back = clock.Now();
    for (int m = 6; m < 11; ++m)
        captures.script().pushBuffer(Marked(static_cast<int>(size) / 4, 2, static_cast<std::uint16_t>(m)),
                                     back + std::chrono::milliseconds(200 * (m - 5)));
    ASSERT_TRUE(log.WaitFor("lost ", 1, 5s));
    // Then, in the same file, audio that never came (a held-up client): logged, not told again.
    const auto later = back + 1000ms + 1000ms;
    for (int m = 11; m < 16; ++m)
        captures.script().pushBuffer(Marked(static_cast<int>(size) / 4, 2, static_cast<std::uint16_t>(m)),
                                     later + std::chrono::milliseconds(200 * (m - 10)));
    ASSERT_TRUE(log.WaitFor("lost ", 2, 5s));
    ASSERT_TRUE(captures.script().waitUntilDrained(5s));
    for (int i = 0; i < 500 && r->Capture()->BuffersTaken() < 15; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(r->Capture()->BuffersTaken(), 15u);
    ASSERT_TRUE(WaitWritten(*r, 1));
    EXPECT_EQ(notices.count(), 1u) << notices.last().text;

    // The file: the audio before, silence to where the new audio began, the audio after.
    const auto bytes = chains->File(1)->Bytes();
    const double gap = std::chrono::duration<double>(back - start).count() - 1.0;
    const std::size_t bytesPerSecond = 22050 * 4;
    std::size_t at = 5 * size;
    ASSERT_GT(bytes.size(), at);
    EXPECT_EQ(MarksOf(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)), size),
              Range(1, 6));
    std::size_t silence = 0;
    while (at + silence < bytes.size() && bytes[at + silence] == 0)
        ++silence;
    EXPECT_NEAR(static_cast<double>(silence) / bytesPerSecond, gap, 0.21) << "the lost stretch is silence of its length";
    const auto lines = log.With("lost ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(std::atof(lines[0].c_str() + lines[0].find("lost ") + 5) / 1000, static_cast<double>(silence) / bytesPerSecond,
                0.01)
        << lines[0];
    EXPECT_NE(lines[0].find(": the audio device was lost"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("lost 1000 ms of audio"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("the audio system delivered less audio than the time that passed"), std::string::npos)
        << lines[1];
    const std::vector<std::uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(at + silence), bytes.end());
    ASSERT_EQ(rest.size() % size, 0u);
    std::vector<int> marks;
    for (int m : MarksOf(rest, size))
        if (marks.empty() || m != 0 || marks.back() != 0)
            marks.push_back(m);
    EXPECT_EQ(marks, (std::vector<int>{6, 7, 8, 9, 10, 0, 11, 12, 13, 14, 15}));

    // The next file's own loss is told for that file.
    ASSERT_TRUE(r->StartFile(1, dir.file("11.wav")));
    captures.script().dropBuffers(2);
    captures.script().pushBuffer(Marked(static_cast<int>(size) / 4, 2, 16));
    ASSERT_TRUE(notices.waitForCount(2, 5s));
    EXPECT_NE(notices.last().text.find(dir.file("11.wav")), std::string::npos) << notices.last().text;
    ASSERT_TRUE(r->StopAll());
}

} // namespace
} // namespace sorvane
