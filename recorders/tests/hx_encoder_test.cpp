// ctest-labels: threads
#include "recorders/KVRHxEncoder.h"
#include "recorders/HelixMessages.h"
#include "recorders/tests/support/CollectingLog.h"
#include "recorders/tests/support/CollectingMessageTarget.h"
#include "recorders/tests/support/ErrorOf.h"
#include "recorders/tests/support/FakeHelixSdk.h"
#include "recorders/tests/support/RmFixture.h"

#include "platform/messages/fakes/RecordingUserNotices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <thread>

namespace sorvane {
namespace {

using namespace helix;
using testing::CollectingMessageTarget;
using testing::ErrorOf;
using testing::FakeHelixSdk;
using testing::TempFolder;
using testing::FakeFileRecord;
using namespace std::chrono_literals;

// Differs from HXR_FAIL, so a text that ends in this code shows that the failing call's own result
// was passed on.
const HX_RESULT kInjected = HXR_INVALID_PROPERTY;
const std::string kFailCode = std::to_string(HXR_FAIL); // -2147467259

// Builds the full text of a checked step, with the code as a signed decimal. The "IHXTAudioPin
// Encode Sample" error has a different layout, so tests spell that one out.
std::string HelixText(const std::string& message, HX_RESULT code)
{
    return "KVR Helix Producer error -\r\r" + message + "\r\rResult Code =   " + std::to_string(code);
}

class EncoderTest : public ::testing::Test {
protected:
    // Configures the encoder but does not call CreateObjects, so a test decides when the Helix
    // objects come into being and can inject failures before that.
    void SetUp() override
    {
        sdk = FakeHelixSdk::Create();
        ASSERT_EQ(sdk->CreateJobFactory(factory.put()), HXR_OK);
        encoder = std::make_unique<TKVRHxEncoder>();
        Configure(*encoder);
    }

    // Shared by the fixture's encoder and the extra ones some tests create, which then report to
    // the same window, notices, log and tone list.
    void Configure(TKVRHxEncoder& e)
    {
        e.SetClassFactory(factory.get());
        e.SetAudioRecID(1);
        e.SetChannel(1);
        e.SetChannelMode(TChannelMode::cmStereo);
        e.SetSampleRate(22050);
        e.SetCodecName("dnet");
        e.SetCodecFlavor(0);
        // 22050 samples a second, 2 channels, 2 bytes each make 88200. So 8820 bytes are exactly
        // 100 ms, and 400 bytes about 4.5 ms.
        e.SetBytesPerSec(88200);
        e.SetNotifyWindow(&window);
        e.SetUserNotices(&notices, "Sorvane");
        // Only the second callback is set, the one that takes a frequency and a duration; it
        // collects the tones for a later comparison.
        e.SetAlerts(THelixAlerts{{}, [this](int hz, int ms) { tones.push_back({hz, ms}); }});
        e.SetFileName(dir.file("one.rm"));
        e.SetLog(log.Sink());
    }

    // Hands the same buffer in the given number of times. The tests look at sizes and times, so
    // the fill value has no meaning.
    void Feed(TKVRHxEncoder& e, std::uint32_t bytes, int times = 1)
    {
        std::vector<std::uint8_t> pcm(bytes, 0x11);
        for (int i = 0; i < times; ++i)
            e.EncodeSample(pcm.data(), bytes, 1);
    }

    TempFolder dir;
    std::shared_ptr<FakeHelixSdk> sdk;
    HXPtr<IHXTClassFactory> factory;
    std::unique_ptr<TKVRHxEncoder> encoder;
    CollectingMessageTarget window;
    platform::RecordingUserNotices notices;
    testing::CollectingLog log;
    std::vector<std::pair<int, int>> tones;
};

// Only negative results raise an error. 0 and 1 both pass, which is why a step that must not
// accept 1 needs a stricter check of its own.
TEST(HelixResultCheck, TextAndSign)
{
    EXPECT_NO_THROW(CheckHelixResult(0, "x"));
    EXPECT_NO_THROW(CheckHelixResult(1, "x"));
    EXPECT_EQ(ErrorOf([] { CheckHelixResult(HXR_FAIL, "Could not create EncodingJob object."); }),
              "KVR Helix Producer error -\r\rCould not create EncodingJob object.\r\rResult Code =   -2147467259");
}

// The occurrence tells apart calls that share a label, such as the property bags created one after
// another; it counts from 1 and starts over at ClearFailures.
struct StepFailure {
    const char* label;
    int occurrence;
    const char* message; // nullptr: the step is not checked, nothing fails
};

// Each round breaks one step of CreateObjects and expects that step's text with the injected code,
// an encoder that stays uninitialised, and no object left over.
TEST_F(EncoderTest, EveryStepOfCreateObjectsFailsWithItsText)
{
    const StepFailure cases[] = {
        {"Factory.CreateInstance(EncodingJob)", 1, "Could not create EncodingJob object."},
        {"Factory.CreateInstance(PropertyBag)", 1, "Could not create InputParameters object."},
        {"Factory.CreateInstance(PropertyBag)", 2, nullptr}, // the second bag is not checked
        {"Factory.CreateInstance(PropertyBag)", 3, "Could not create MetaData object."},
        {"PropertyBag.SetString(pluginType=mediaSinkInput)", 1, "Could not set InputParams Plugin."},
        {"PropertyBag.SetBool(isRealTime)", 1, "Could not set InputParams RealTime."},
        {"Factory.CreateInstance(Audience)", 1, "Could not create Audience object."},
        {"Audience.InitializeFromBag", 1, "Could not initialise Audience object."},
        {"Factory.BuildInstance(MediaProfile)", 1, "Could not create MediaProfile object."},
        {"Factory.CreateInstance(SampleAllocator)", 1, "Could not create SampleAllocator object."},
        {"Allocator.GetMediaSampleOfSize", 1, "IHXTSampleAllocator GetMediaSampleOfSize Error"},
    };
    for (const auto& c : cases) {
        sdk->ClearFailures();
        sdk->FailOn(c.label, kInjected, c.occurrence);
        {
            // A new encoder per round, in a block of its own, so that it is destroyed before the
            // live objects are counted.
            TKVRHxEncoder e;
            Configure(e);
            std::string error = ErrorOf([&] { e.CreateObjects(); });
            if (c.message) {
                EXPECT_EQ(error, HelixText(c.message, kInjected)) << c.label << " #" << c.occurrence;
                EXPECT_FALSE(e.Initialised()) << c.label;
            } else {
                // ErrorOf gives "(no error)" when nothing was thrown, so an unchecked step has to
                // let CreateObjects run to its end.
                EXPECT_EQ(error, "(no error)") << c.label;
                EXPECT_TRUE(e.Initialised()) << c.label;
            }
        }
        // The one remaining object is the fixture's factory. The fixture's own encoder adds
        // nothing, because this test never calls CreateObjects on it.
        EXPECT_EQ(sdk->LiveObjects(), 1) << c.label << ": objects left behind";
    }
}

// Does the same for the steps StartEncoding takes. Some labels come twice with different texts:
// the first OutputProfile.SetMediaProfile fails with "Could not set MediaProfile", the second with
// "Could not add MediaProfile".
TEST_F(EncoderTest, EveryStepOfBuildJobFailsWithItsText)
{
    const StepFailure cases[] = {
        {"Factory.BuildInstance(Input)", 1, "Could not create & initialize Input object."},
        {"Job.SetInput", 1, "Could not set Input on EncodingJob object."},
        {"Input.GetString(pluginName)", 1, "Could not get plug in name."},
        {"Input.GetUnknown(audioInputPin)", 1, "Could not get Audio Input Pin Unknown object."},
        {"PinObject.QueryInterface(MediaInputPin)", 1, "Could not get Audio Input Pin (MediaInputPin) interface."},
        {"Pin.SetPinEnabled", 1, "Could not enable Audio Input Pin."},
        {"PinObject.QueryInterface(AudioPinFormat)", 1, "Could not get AudioPinFormat interface."},
        {"PinFormat.SetSampleRate", 1, "Could not set AudioPinFormat SampleRate."},
        {"PinFormat.SetSampleFormat", 1, "Could not set AudioPinFormat SampleFormat."},
        {"PinFormat.SetChannelFormat(3)", 1, "Could not set AudioPinFormat ChannelFormat."},
        {"Job.RemoveOutputProfileAt(0)", 1, nullptr},
        {"Factory.BuildInstance(OutputProfile)", 1, "Could not create OutputProfile object."},
        {"Job.AddOutputProfile", 1, "Could not add OutputProfile to EncodingJob."},
        {"Factory.CreateInstance(PropertyBag)", 1, "Could not create the destination parameters object."},
        {"PropertyBag.SetString(pluginType=fileDestination)", 1, nullptr},
        {"PropertyBag.SetString(pluginName=rn-file-realmedia)", 1, nullptr},
        {"Factory.BuildInstance(Destination)", 1, "Could not create the output destination object."},
        {"OutputProfile.AddDestination", 1, "Could not add destination to output profile."},
        {"OutputProfile.SetMediaProfile", 1, "Could not set MediaProfile on OutputProfile."},
        {"MediaProfile.SetString(audioMode=music)", 1, "Could not set AudioMode."},
        {"Factory.CreateInstance(PropertyBag)", 2, "Could not create StreamParams PropertyBag."},
        {"PropertyBag.SetString(pluginType=audioStream)", 1, "Could not set StreamParams pluginType."},
        {"PropertyBag.SetString(pluginName=rn-audiocodec-realaudio)", 1, "Could not set StreamParams pluginName."},
        {"PropertyBag.SetString(codecName=dnet)", 1, "Could not set StreamParams codecName."},
        {"PropertyBag.SetUINT32(codecFlavor)", 1, "Could not set StreamParams codecFlavor."},
        {"Factory.BuildInstance(StreamConfig)", 1, "Could not initialise StreamConfig with StreamParams."},
        {"Audience.AddStreamConfig", 1, "Could not add StreamConfig to Audience."},
        {"MediaProfile.AddAudience", 1, "Could not add Audience to MediaProfile."},
        {"StreamConfig.GetUINT32(avgBitrate)", 1, "Could not get BitRate."},
        {"OutputProfile.SetMediaProfile", 2, "Could not add MediaProfile to OutputProfile."},
        {"Job.SetMetadata", 1, "Could not set MetaData on Encoding Job."},
        {"Job.StartEncoding", 1, "StartEncoding failed."},
    };
    for (const auto& c : cases) {
        {
            TKVRHxEncoder e;
            Configure(e);
            // Removes the previous round's failure first, so that CreateObjects, which is only
            // preparation here, cannot run into it.
            sdk->ClearFailures();
            e.CreateObjects();
            // CreateObjects has already made three property bags. Without a new count, occurrence
            // 1 would not mean the bag for the destination parameters, which is the first one
            // StartEncoding creates.
            sdk->ClearFailures(); // counts from here
            sdk->FailOn(c.label, kInjected, c.occurrence);
            std::string error = ErrorOf([&] { e.StartEncoding(); });
            if (c.message) {
                EXPECT_EQ(error, HelixText(c.message, kInjected)) << c.label << " #" << c.occurrence;
                EXPECT_FALSE(e.IsActive()) << c.label;
            } else {
                EXPECT_EQ(error, "(no error)") << c.label;
                EXPECT_TRUE(e.IsActive()) << c.label;
            }
            // The lock was left: a buffer can still be handed in without waiting.
            auto done = std::async(std::launch::async, [&] { Feed(e, 4); });
            // The buffer comes from another thread because a recursive lock would let its owner in
            // again and prove nothing. The future is declared after the encoder and so is
            // destroyed first, and it waits for its task, so the encoder is not destroyed under a
            // running Feed.
            EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.label;
        }
        EXPECT_EQ(sdk->LiveObjects(), 1) << c.label << ": objects left behind";
    }
}

// In dual channel mode the pin gets the stereo format (3) and then the mono format (4), and the
// last one counts for the file. The second half breaks only the call with 4, so it shows that this
// second call is checked too.
TEST_F(EncoderTest, DualChannelSetsMonoAfterStereoAndAFailureThereStops)
{
    encoder->SetChannelMode(TChannelMode::cmDualChannel);
    encoder->CreateObjects();
    ASSERT_TRUE(encoder->StartEncoding());
    EXPECT_EQ(sdk->Files().at(0).channelFormat, kChannelFormatMono);
    encoder->StopEncoding();

    sdk->ClearFailures();
    sdk->FailOn("PinFormat.SetChannelFormat(4)", kInjected);
    EXPECT_EQ(ErrorOf([&] { encoder->StartEncoding(); }), HelixText("Could not set AudioPinFormat ChannelFormat.", kInjected));
}

// HXR_FALSE is 1, which CheckHelixResult lets pass. StartEncoding must treat it as a failure all
// the same, or the encoder would count as active without a running job.
TEST_F(EncoderTest, AnyNonZeroStartResultIsAFailure)
{
    encoder->CreateObjects();
    sdk->FailOn("Job.StartEncoding", HXR_FALSE);
    EXPECT_EQ(ErrorOf([&] { encoder->StartEncoding(); }), HelixText("StartEncoding failed.", 1));
    EXPECT_FALSE(encoder->IsActive());
}

// The encoder checks the folder itself, so the code in the text is the fixed HXR_FAIL and no
// library result. The call count proves that no destination object was requested.
TEST_F(EncoderTest, MissingOutputFolderIsRefusedBeforeTheLibrarySeesIt)
{
    encoder->CreateObjects();
    const std::string name = dir.file("no-such-folder/x.rm");
    encoder->SetFileName(name);
    EXPECT_EQ(ErrorOf([&] { encoder->StartEncoding(); }),
              HelixText("The specified output file name \"" + name + "\" is invalid.", HXR_FAIL));
    EXPECT_EQ(sdk->CallCount("Factory.BuildInstance(Destination)"), 0);
    EXPECT_TRUE(sdk->Files().empty());
}

// Without CreateObjects both calls throw. Their texts differ from each other and carry no result
// code, so HelixText does not fit here.
TEST_F(EncoderTest, NotInitialisedTexts)
{
    EXPECT_EQ(ErrorOf([&] { encoder->StartEncoding(); }), "KVR HelixProducer not initialised!");
    EXPECT_EQ(ErrorOf([&] { encoder->StopEncoding(); }), "KVR Helix Encoder not initialised!");
}

// A sample's times come from the bytes handed in since the file started, not from a clock. Two
// buffers of 8820 bytes give 0 to 100 and 100 to 200 ms, and the next file begins at 0 again.
TEST_F(EncoderTest, SampleTimesFollowTheByteCountAndRestartPerFile)
{
    encoder->CreateObjects();
    Feed(*encoder, 8820); // idle: ignored
    ASSERT_TRUE(encoder->StartEncoding());
    Feed(*encoder, 8820, 2);
    encoder->SetFileName(dir.file("two.rm"));
    // Starting while a file is being recorded closes that file first; the finished byte count then
    // holds its 2 x 8820 = 17640 bytes, without the buffer from the idle time.
    ASSERT_TRUE(encoder->StartEncoding());
    EXPECT_EQ(encoder->FinishedFileBytes(), 17640u);
    Feed(*encoder, 8820);
    // Rounding halves to even: 2000 bytes/s, 1 byte = 0.5 ms -> 0, 3 bytes = 1.5 ms -> 2.
    encoder->SetBytesPerSec(2000);
    encoder->SetFileName(dir.file("three.rm"));
    ASSERT_TRUE(encoder->StartEncoding());
    // Both ends are rounded from the running total, not added up from rounded lengths. After 1
    // byte the total is 0.5 ms, rounded to 0; after 3 bytes it is 1.5 ms, rounded to 2. Adding
    // lengths would give 0 + 1 = 1.
    Feed(*encoder, 1);
    Feed(*encoder, 2);
    encoder->StopEncoding();
    EXPECT_EQ(encoder->FinishedFileBytes(), 3u);

    auto files = sdk->Files();
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(files[0].samples.size(), 2u);
    EXPECT_EQ(files[0].samples[0].startMs, 0);
    EXPECT_EQ(files[0].samples[0].endMs, 100);
    EXPECT_EQ(files[0].samples[1].startMs, 100);
    EXPECT_EQ(files[0].samples[1].endMs, 200);
    EXPECT_TRUE(files[0].closed);
    ASSERT_EQ(files[1].samples.size(), 1u);
    EXPECT_EQ(files[1].samples[0].startMs, 0);
    EXPECT_EQ(files[1].samples[0].endMs, 100);
    ASSERT_EQ(files[2].samples.size(), 2u);
    EXPECT_EQ(files[2].samples[0].endMs, 0);
    EXPECT_EQ(files[2].samples[1].startMs, 0);
    EXPECT_EQ(files[2].samples[1].endMs, 2);
    EXPECT_EQ(files[0].sampleRate, 22050u);
    EXPECT_EQ(files[0].sampleFormat, kSampleFormat16Bit);
    EXPECT_EQ(files[0].channelFormat, kChannelFormatStereo);
    EXPECT_EQ(files[0].fileName, dir.file("one.rm"));
    // The temporary folder is the folder of the output file, with a slash at the end.
    EXPECT_EQ(files[0].tempDir, dir.path() + "/");
    EXPECT_EQ(files[0].audioMode, "music");

    // One heartbeat per encoded buffer, with the recorder's ID and the channel.
    auto beats = window.Of(WM_LOG_ENCODED);
    // Two, one and two buffers for the three files; the buffer handed in while idle must not
    // produce a heartbeat.
    ASSERT_EQ(beats.size(), 5u);
    EXPECT_EQ(beats[0].wParam, 1);
    EXPECT_EQ(beats[0].lParam, 1);
}

// Metadata and flavour are taken over when a file starts. Changes made while "one.rm" is recording
// must leave it alone and show up in "two.rm".
TEST_F(EncoderTest, FlavourAndMetadataTakeEffectAtTheNextFile)
{
    encoder->CreateObjects();
    encoder->MetaData()->SetString("Title", "first");
    ASSERT_TRUE(encoder->StartEncoding());
    encoder->MetaData()->SetString("Title", "second");
    encoder->SetCodecFlavor(2);
    Feed(*encoder, 400);
    encoder->SetFileName(dir.file("two.rm"));
    ASSERT_TRUE(encoder->StartEncoding());
    encoder->StopEncoding();
    auto files = sdk->Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].metadata.at("Title"), "first");
    EXPECT_EQ(files[0].codecFlavor, 0u);
    EXPECT_EQ(files[1].metadata.at("Title"), "second");
    EXPECT_EQ(files[1].codecFlavor, 2u);
    EXPECT_EQ(files[1].codecName, "dnet");
}

// Each failed buffer is a gap in the file: no box for the first four, but a log line for each, with
// the file, the audio it lost and the library's reason.
TEST_F(EncoderTest, FourFailedBuffersRaiseNoBoxButEachIsLoggedAndTheCountRestartsPerFile)
{
    encoder->CreateObjects();
    ASSERT_TRUE(encoder->StartEncoding());
    // Occurrences 1 to 4 fail and buffers 5 and 6 go through, which stays one short of the five
    // failures that stop a file.
    sdk->FailOn("Pin.EncodeSample", HXR_WRITE_ERROR, 1);
    sdk->FailOn("Pin.EncodeSample", HXR_WRITE_ERROR, 2);
    sdk->FailOn("Pin.EncodeSample", HXR_WRITE_ERROR, 3);
    sdk->FailOn("Pin.EncodeSample", HXR_WRITE_ERROR, 4);
    Feed(*encoder, 400, 6);
    EXPECT_EQ(encoder->ErrorCount(), 4u);
    EXPECT_TRUE(encoder->IsActive());
    EXPECT_EQ(notices.count(), 0u);
    // One short tone for each failed buffer, with the same two values each time.
    EXPECT_EQ(tones, (std::vector<std::pair<int, int>>(4, {100, 15})));
    // Heartbeats come only from buffers that were really encoded, here the last two.
    EXPECT_EQ(window.Of(WM_LOG_ENCODED).size(), 2u);
    // The failed buffers still count in the timeline.
    EXPECT_EQ(encoder->BytesDone(), 2400u);
    const auto lines = log.With("ms of audio were not written to");
    ASSERT_EQ(lines.size(), 4u);
    // With() filters by text and Lines() is everything, so equality means that no other line got
    // into the log.
    EXPECT_EQ(lines, log.Lines()) << "nothing else was logged";
    // The running totals 4.54, 9.07, 13.61 and 18.14 ms round to 5, 9, 14 and 18, so the lost
    // stretches are 5, 4, 5 and 4 ms long. The logged lengths thus add up to the gap in the file,
    // which rounding each buffer alone would not give.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // 400 bytes at 88200 a second: 4.5 ms, rounded on the file's time axis.
        const std::string ms = i % 2 == 0 ? "5" : "4";
        EXPECT_NE(lines[i].find(" " + ms + " ms of audio were not written to " + dir.file("one.rm") +
                                " (channel 1): KVR Helix Producer error - IHXTAudioPin Encode Sample Result Code = " +
                                std::to_string(HXR_WRITE_ERROR) + " (the fake failed Pin.EncodeSample)"),
                  std::string::npos)
            << lines[i];
    }

    encoder->SetFileName(dir.file("two.rm"));
    ASSERT_TRUE(encoder->StartEncoding());
    // Starting the next file resets the count; otherwise a single further failure there would be
    // the fifth and stop it.
    EXPECT_EQ(encoder->ErrorCount(), 0u);
}

TEST_F(EncoderTest, FifthFailureStopsTheFileAndPostsTheBoxWithoutHoldingTheLock)
{
    encoder->CreateObjects();
    ASSERT_TRUE(encoder->StartEncoding());
    // Unlike FailOn, this makes the first and all later calls fail, so the fifth failure comes
    // with the fifth buffer.
    sdk->FailFrom("Pin.EncodeSample", HXR_DISK_FULL, 1);

    // A notices object that, while the box is being posted, has another thread use the encoder: this
    // only finishes when the encode thread does not hold the encoder's lock meanwhile.
    struct ProbingNotices : platform::IUserNotices {
        TKVRHxEncoder* encoder = nullptr;
        platform::RecordingUserNotices inner;
        bool otherThreadGotIn = false;
        void showMessage(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override
        {
            // The call has to come from a second thread, since the posting thread might be let
            // into a lock it already owns.
            auto probe = std::async(std::launch::async, [this] { return encoder->FileName(); });
            otherThreadGotIn = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            inner.showMessage(caption, text, icon);
        }
    } probing;
    probing.encoder = encoder.get();
    // Set after the recording has started, so the encoder has to use the notices object it has
    // when the box is posted.
    encoder->SetUserNotices(&probing, "Sorvane");

    // Seven buffers for a limit of five: the last two arrive after the stop and must be ignored,
    // which the call count below confirms.
    std::thread encodeThread([&] { Feed(*encoder, 400, 7); });
    encodeThread.join();

    EXPECT_TRUE(probing.otherThreadGotIn);
    EXPECT_FALSE(encoder->IsActive());
    ASSERT_EQ(probing.inner.count(), 1u);
    auto box = probing.inner.last();
    EXPECT_EQ(box.caption, "Sorvane");
    EXPECT_EQ(box.icon, platform::NoticeIcon::Warning);
    // The last error is quoted inside the box text and has four spaces before its code, where
    // HelixText writes three.
    EXPECT_EQ(box.text,
              "KVR Helix Producer error -\r\rFive encoding errors have occurred during the recording of the file\r\r" +
                  dir.file("one.rm") + "\r\r    This was the last error - \r\r\"" +
                  "KVR Helix Producer error - IHXTAudioPin Encode Sample\r\rResult Code =    " +
                  std::to_string(HXR_DISK_FULL) + "\"");
    EXPECT_TRUE(sdk->Files().at(0).closed);
    EXPECT_EQ(sdk->CallCount("Pin.EncodeSample"), 5); // nothing more after the stop
    // The fifth failure gets its log line too, besides the box.
    EXPECT_EQ(log.With("ms of audio were not written to " + dir.file("one.rm")).size(), 5u);
}

// Keeps the calling thread, and every thread it starts, on the CPU it runs on now; restores the
// old set when it goes. On one CPU a thread that releases a lock another one waits for is usually
// preempted at once, which opens the window right after the release.
class OneCpu {
public:
    OneCpu()
    {
        // The old set must be saved before it is narrowed, or the destructor would have nothing to
        // restore.
        pthread_getaffinity_np(pthread_self(), sizeof(old_), &old_);
        cpu_set_t one;
        // The set is an uninitialised local, so it has to be emptied before the one CPU is added.
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    }
    ~OneCpu() { pthread_setaffinity_np(pthread_self(), sizeof(old_), &old_); }

private:
    cpu_set_t old_{};
};

// The fifth failure leaves the lock before its box is posted, and a waiting file change can slip
// in right there. Whatever the encode thread still does after that must apply to the file that
// failed and not to the one just started. One round may miss the moment, hence many rounds on one
// CPU.
TEST_F(EncoderTest, FifthFailureRacingTheHourlyChangeNeverStopsTheNewFile)
{
    encoder->CreateObjects();
    OneCpu pinned;
    constexpr int kRounds = 200;
    int stoppedNewFiles = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The round number makes each name unique, so a box or file record left from an earlier
        // round cannot pass for this one's.
        const std::string failing = dir.file("fail-" + std::to_string(round) + ".rm");
        const std::string next = dir.file("next-" + std::to_string(round) + ".rm");
        encoder->SetFileName(failing);
        ASSERT_TRUE(encoder->StartEncoding());
        sdk->ClearFailures();
        sdk->FailFrom("Pin.EncodeSample", HXR_DISK_FULL, 1);
        sdk->PauseOn("Pin.EncodeSample", 5); // the fifth failure stands inside the encoder's lock
        notices.clear();

        std::thread encodeThread([&] { Feed(*encoder, 400, 5); });
        // Only start the file change once the fifth failure really stands in the encoder;
        // otherwise the change could come first and there would be nothing to race.
        ASSERT_TRUE(sdk->WaitUntilPaused(5s));
        // The hour's file change: waits on the lock the fifth failure holds.
        std::thread hourChange([&] {
            encoder->SetFileName(next);
            encoder->StartEncoding();
        });
        std::this_thread::sleep_for(1ms); // lets the change reach the lock (only widens the window)
        sdk->Resume();
        // Both threads must have ended before the checks, as the box is posted by one and the new
        // file started by the other.
        encodeThread.join();
        hourChange.join();

        // The box names the file that failed; the new file records on.
        ASSERT_EQ(notices.count(), 1u) << "round " << round;
        // The name has changed to the next file by now, so the box must use the name that was
        // valid when the buffer failed.
        EXPECT_NE(notices.last().text.find(failing), std::string::npos) << "round " << round;
        // FailFrom is still in force and would also refuse the buffer fed to the new file.
        sdk->ClearFailures();
        Feed(*encoder, 400);
        const auto files = sdk->Files();
        const FakeFileRecord& last = files.back();
        ASSERT_EQ(last.fileName, next);
        // Three signs of a wrongly stopped file: the encoder is idle, the record is closed, or the
        // buffer just fed did not arrive. Rounds are counted instead of ending the test, so the
        // message shows how often it happened.
        if (!encoder->IsActive() || last.closed || last.samples.size() != 1)
            ++stoppedNewFiles;
        encoder->StopEncoding();
    }
    EXPECT_EQ(stoppedNewFiles, 0) << "of " << kRounds << " hourly files started during a fifth failure";
}

// A buffer can already fail while its media sample is being prepared. Such failures count towards
// the five as well, and the box quotes the step that refused.
TEST_F(EncoderTest, SampleRefusalsCountAsFailedBuffersAndTheFifthNamesTheStep)
{
    struct Case {
        const char* label;
        const char* message;
    } const cases[] = {
        {"Sample.SetTime", "IHXTMediaSample SetTime Error"},
        {"Sample.Initialize", "IHXTMediaSample Initialize Error"},
    };
    for (const auto& c : cases) {
        // Gives each case a new SDK and encoder, so call counts and the active state start over.
        // The notices are not renewed by this and are cleared at the end of the round.
        SetUp();
        encoder->CreateObjects();
        ASSERT_TRUE(encoder->StartEncoding()) << c.label;
        sdk->FailFrom(c.label, kInjected, 1);
        Feed(*encoder, 400, 5);
        EXPECT_FALSE(encoder->IsActive()) << c.label;
        EXPECT_EQ(sdk->CallCount("Pin.EncodeSample"), 0) << c.label << ": a refused sample is not encoded";
        ASSERT_EQ(notices.count(), 1u) << c.label;
        const std::string text = notices.last().text;
        const std::string lastError = "\"" + HelixText(c.message, kInjected) + "\"";
        // Compares only the end of the box text. std::min keeps the start position from wrapping
        // around if the text is shorter than expected, so the check fails normally instead of
        // substr throwing.
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), lastError.size())), lastError) << c.label;
        notices.clear();
    }
}

// Starting a file ends the previous one before the new job is complete. If a step fails in
// between, there is no way back to the old file, so the encoder has to end up idle and still
// accept a later start.
TEST_F(EncoderTest, BuildFailureAtAFileChangeEndsThePreviousFileAndLeavesTheEncoderIdle)
{
    encoder->CreateObjects();
    ASSERT_TRUE(encoder->StartEncoding());
    Feed(*encoder, 400, 2);
    // The first start has already used occurrence 1, so this hits the second start.
    sdk->FailOn("Job.SetMetadata", kInjected, 2);
    encoder->SetFileName(dir.file("two.rm"));
    EXPECT_EQ(ErrorOf([&] { encoder->StartEncoding(); }), HelixText("Could not set MetaData on Encoding Job.", kInjected));
    // The previous file is closed with what it was given; nothing records until the next start, so
    // no buffer is encoded into a job that does not run and no second report follows the error.
    EXPECT_TRUE(sdk->Files().at(0).closed);
    EXPECT_EQ(sdk->Files().at(0).pcm.size(), 800u);
    EXPECT_FALSE(encoder->IsActive());
    Feed(*encoder, 400, 5);
    // Still the two buffers of the first file: the five fed while idle never reached the pin, and
    // so could not add up to a box either.
    EXPECT_EQ(sdk->CallCount("Pin.EncodeSample"), 2);
    EXPECT_EQ(notices.count(), 0u);
    encoder->SetFileName(dir.file("three.rm"));
    ASSERT_TRUE(encoder->StartEncoding());
    Feed(*encoder, 400);
    EXPECT_EQ(sdk->Files().back().pcm.size(), 400u);
}

} // namespace
} // namespace sorvane
