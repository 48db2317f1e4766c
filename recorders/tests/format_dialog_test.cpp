// ctest-labels: threads
// The HiFi recorder's device and format dialog, driven through a scripted form: what it shows, how
// the rate boxes follow each other, what OK checks before it applies anything, the failed format
// test that brings the dialog back, and Cancel, which restores the saved settings and writes none.
#include "recorders/AcmWriteChains.h"
#include "recorders/AudioRecorderDC.h"
#include "recorders/ChooseFormatForm.h"
#include "recorders/tests/support/RmFixture.h"

#include "platform/acm/fakes/FakeCodecRegistry.h"
#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/files/IniFile.h"
#include "platform/messages/fakes/RecordingUserNotices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using platform::NoticeIcon;
using Result = IChooseFormatForm::Result;

// A form without widgets; it keeps what the dialog shows, and the operator's actions call the
// handlers as the real controls do.
class ScriptedFormatForm final : public IChooseFormatForm {
public:
    using Step = std::function<Result(ScriptedFormatForm&)>;
    // The steps and the counter are references to the fixture's members. If the dialog makes a
    // second form, that form goes on with the same script where the first stopped, while ownShows
    // starts again at zero.
    ScriptedFormatForm(std::deque<Step>& steps, int& shows) : steps_(steps), shows_(shows) {}

    // The operator.
    void chooseDevice(int index)
    {
        // A pick from the list sets both the index and the text, as the two must agree. An index
        // outside the list throws from at.
        device = index;
        deviceText = devices.at(static_cast<std::size_t>(index));
    }
    // Acts as typing into the device box. Only an exact match selects an entry: "Line" does not
    // match "Line In" and gives -1, while the typed text is kept.
    void typeDevice(const std::string& text)
    {
        deviceText = text;
        const auto at = std::find(devices.begin(), devices.end(), text);
        device = at == devices.end() ? -1 : static_cast<int>(at - devices.begin());
    }
    void chooseFormat(const std::string& name)
    {
        const auto at = std::find(formats.begin(), formats.end(), name);
        // A failed assertion leaves only this helper, with the format as it was; the calling step
        // runs on.
        ASSERT_NE(at, formats.end()) << name;
        format = static_cast<int>(at - formats.begin());
    }
    // The text is stored before the handler is called, because the handler is given the form and
    // works from what it shows. SetOutputRateText, which the dialog itself uses, calls no handler,
    // so a change made by the dialog does not set off another round.
    void typeOutputRate(const std::string& text)
    {
        outputRate = text;
        OutputRateChanged(*this);
    }
    void clickDownSample()
    {
        // The box flips first, as with a real control, so the handler sees the new state.
        downSample = !downSample;
        DownSampleClicked(*this);
    }
    std::string formatName() const { return format < 0 ? "" : formats.at(static_cast<std::size_t>(format)); }

    void SetOkEnabled(bool enabled) override { okEnabled = enabled; }
    void SetDevices(const std::vector<std::string>& items, int selected) override
    {
        devices = items;
        device = selected;
        // Shows the selected entry's text, or an empty text where nothing is selected. The -1
        // check keeps at from being called with a huge index.
        deviceText = selected < 0 ? "" : items.at(static_cast<std::size_t>(selected));
    }
    int SelectedDevice() const override { return device; }
    void SetFormats(const std::vector<std::string>& names, int selected) override
    {
        formats = names;
        format = selected;
    }
    int SelectedFormat() const override { return format; }
    void SetOutputRates(const std::vector<std::string>& items, const std::string& text) override
    {
        outputRates = items;
        outputRate = text;
    }
    void SetOutputRateText(const std::string& text) override { outputRate = text; }
    std::string OutputRateText() const override { return outputRate; }
    void SetDownSampleShown(bool shown) override { downSampleShown = shown; }
    void SetDownSampleChecked(bool checked) override { downSample = checked; }
    bool DownSampleChecked() const override { return downSample; }
    void SetInputRates(const std::vector<std::string>& items) override { inputRates = items; }
    void SetInputRatePickFromList(bool pick) override { inputPickFromList = pick; }
    void SetInputRateEnabled(bool enabled) override { inputEnabled = enabled; }
    void SetInputRateText(const std::string& text) override { inputRate = text; }
    std::string InputRateText() const override { return inputRate; }
    void SetChannelModes(const std::vector<std::string>& items, int selected) override
    {
        modes = items;
        mode = selected;
    }
    int SelectedChannelMode() const override { return mode; }
    // Each showing runs one step, whose result stands for the button pressed. The dialog may show
    // this form again after an OK, so a script has as many steps as expected showings.
    Result ShowModal() override
    {
        ++shows_;
        ++ownShows;
        // An extra showing is reported as a failure and answered with Cancel, so a dialog that
        // keeps coming back ends the test instead of looping without end.
        if (steps_.empty()) {
            ADD_FAILURE() << "the dialog was shown once more than the script expects";
            return Result::Cancel;
        }
        // The step is taken off the queue before it runs, so the queue holds only the showings
        // still to come, which is what show checks at the end.
        Step step = std::move(steps_.front());
        steps_.pop_front();
        return step(*this);
    }

    std::vector<std::string> devices, formats, outputRates, inputRates, modes;
    std::string deviceText, outputRate, inputRate;
    int device = -1, format = -1, mode = -1;
    bool okEnabled = true, downSampleShown = true, downSample = false, inputPickFromList = false, inputEnabled = true;
    int ownShows = 0; // how often this form was shown (a refused field shows the same form again)

private:
    std::deque<Step>& steps_;
    int& shows_;
};

// The compression layer's chains, except that no IMA ADPCM file can be made.
class TNoImaChains final : public IHiFiWriteChains {
public:
    std::string TagName(std::uint16_t tag) override { return acm_.TagName(tag); }
    double KbPerSec(TDSWaveFormat& output) override { return acm_.KbPerSec(output); }
    std::unique_ptr<TDSStream> CreateWriteStream(const std::string& fileName, TDSWaveFormat& input,
                                                 TDSWaveFormat& output, bool realTime, std::string& why) override
    {
        // The tag is read only where the format has one. Names and data rates of IMA ADPCM still
        // come from the compression layer, so the dialog can offer and describe the format; it
        // fails only when a write stream is asked for, with a null stream and a reason in why.
        if (output.HasFormatTag() && output.FormatTag() == acm::kTagImaAdpcm) {
            why = "no conversion path";
            return nullptr;
        }
        return acm_.CreateWriteStream(fileName, input, output, realTime, why);
    }

private:
    TAcmWriteChains acm_;
};

// The defaults stand for no down-sampling, no dual channel and compression allowed. Tests fill the
// fields by position, so {true, false, true} switches on down-sampling and compression but not
// dual channel.
struct TSwitches {
    bool downSample = false, dual = false, acm = true; // the application's
};

class FormatDialogTest : public ::testing::Test {
protected:
    FormatDialogTest()
    {
        // The dialog lists the formats in this order. 0x11 is the number saved under "Format" when
        // IMA ADPCM is chosen, as 1 is for PCM.
        tags_.tags = {{1, acm::kSupportConverter, 18, "PCM"},
                      {3, acm::kSupportConverter, 18, "PCM Float"},
                      {0x11, acm::kSupportCodec, 20, "IMA ADPCM"},
                      {0x55, acm::kSupportCodec, 30, "MPEG Layer-3"}};
    }
    // The recorder as the application makes it: ID, buffers and window before Initialise, the
    // switches after it.
    TDSAudioRecorderDC& make(TSwitches switches = {})
    {
        // The old recorder goes before the new one is built, so two never share the settings file,
        // the devices and the capture script.
        recorder_.reset();
        THiFiRecorderEnvironment env;
        env.settingsPath = ini();
        env.programFolder = dir_.path();
        env.devices = &devices_;
        env.captures = &captures_;
        env.notices = &notices_;
        // With machineCompression_ set, neither field is filled and the recorder uses its own
        // defaults for chains and tags.
        if (!machineCompression_) {
            env.chains = std::make_shared<TNoImaChains>();
            env.formatTags = &tags_;
        }
        // Runs each time the recorder wants a new form. The recorder owns the form; the fixture
        // keeps only a plain pointer.
        env.chooseFormatForm = [this]() -> std::unique_ptr<IChooseFormatForm> {
            auto form = std::make_unique<ScriptedFormatForm>(steps_, shows_);
            forms_.push_back(form.get());
            return form;
        };
        recorder_ = std::make_unique<TDSAudioRecorderDC>(std::move(env));
        // The ID picks the settings section: 2 gives "Recorder 2", the section store and stored
        // use. Change one and the other must follow.
        recorder_->SetAudioRecID(2);
        recorder_->SetBuffers(10);
        recorder_->SetBufferTime(2);
        recorder_->Initialise();
        recorder_->SetAllowDownSample(switches.downSample);
        recorder_->SetAllowDualChan(switches.dual);
        recorder_->SetAllowACM(switches.acm);
        return *recorder_;
    }
    // Runs the dialog with one step per showing; every step must be used.
    void show(std::vector<ScriptedFormatForm::Step> steps, bool allowChange = true)
    {
        // Fills the queue before the dialog opens. ShowSettingsDialog returns only when the dialog
        // is over, so steps still in the queue afterwards belong to showings that never came.
        steps_.assign(steps.begin(), steps.end());
        shows_ = 0;
        forms_.clear();
        recorder_->ShowSettingsDialog(allowChange);
        EXPECT_TRUE(steps_.empty()) << steps_.size() << " showings expected by the script did not come";
    }
    std::string ini() const { return dir_.file("Sorvane.ini"); }
    // Writes straight to the file, past the recorder. Tests call it before make, so that the new
    // recorder loads the values.
    void store(const std::string& key, std::int64_t value) { platform::IniFile(ini()).writeInteger("Recorder 2", key, value); }
    // Gives -99 for an absent key, a number none of the tests expect, so a key that was not
    // written cannot pass for a saved value.
    std::int64_t stored(const std::string& key) const { return platform::IniFile(ini()).readInteger("Recorder 2", key, -99); }
    // Comparing the whole file catches a change to any key, not only to those a test thinks of.
    std::vector<unsigned char> settingsBytes() const { return testing::ReadFileBytes(ini()); }
    // Saved settings of a PCM mono recording at 22050 Hz from device 0.
    void storeDevice0()
    {
        store("DeviceID", 0);
        // The saved modes are 0 for Dual Channel, 1 for Mono and 2 for Stereo. These numbers do
        // not depend on which modes the dialog lists.
        store("RecordMode", 1);
        store("Format", 1);
        store("InputFrequency", 22050);
        store("OutputFrequency", 22050);
        store("DownSample", 0);
    }

    testing::TempFolder dir_;
    // Device 2 has no name and its details cannot be read. The dialog lists it all the same, so
    // here, unlike in the flavour dialog, a place in the list is also the device number.
    platform::FakeAudioInputDevices devices_{{{"Line In", true}, {"Mic", true}, {"", false}}};
    platform::FakeAudioCaptureFactory captures_;
    platform::RecordingUserNotices notices_;
    acm::FakeCodecRegistry tags_;
    bool machineCompression_ = false; // the machine's tags and chains in place of the fakes
    std::deque<ScriptedFormatForm::Step> steps_;
    int shows_ = 0;
    std::vector<ScriptedFormatForm*> forms_; // valid only inside a step
    // Last member, so first destroyed: the recorder holds pointers to the devices, captures,
    // notices and tags above it.
    std::unique_ptr<TDSAudioRecorderDC> recorder_;
};

const ScriptedFormatForm::Step kCancel = [](ScriptedFormatForm&) { return Result::Cancel; };

TEST_F(FormatDialogTest, WhatTheDialogShowsFollowsTheSwitches)
{
    const std::vector<std::string> all = {"PCM", "PCM Float", "IMA ADPCM", "MPEG Layer-3"};
    // The place in the mode list depends on whether Dual Channel is in it. A stored 2 (Stereo) is
    // place 1 in {Mono, Stereo}, one less than its number. A stored 0 has no place there and is
    // shown as Mono, place 0; with dual channel allowed the same 0 is Dual Channel. Without ACM,
    // "PCM Float" goes too, as only the exact name "PCM" is kept.
    const struct {
        const char* what;
        TSwitches switches;
        int storedMode;
        std::vector<std::string> formats, modes;
        int mode;
    } cases[] = {
        {"the application's switches", {}, 2, all, {"Mono", "Stereo"}, 1},
        {"without ACM only entries named PCM", {false, false, false}, 1, {"PCM"}, {"Mono", "Stereo"}, 0},
        {"everything allowed", {true, true, true}, 0, all, {"Dual Channel", "Mono", "Stereo"}, 0},
        {"a stored dual mode without dual channel", {}, 0, all, {"Mono", "Stereo"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from the same settings and then overrides two keys, so nothing is
        // carried over from the case before.
        storeDevice0();
        store("DeviceID", 1);
        store("RecordMode", c.storedMode);
        make(c.switches);
        show({[&](ScriptedFormatForm& f) {
            EXPECT_TRUE(f.okEnabled);
            EXPECT_EQ(f.devices, (std::vector<std::string>{"Line In", "Mic", ""}));
            EXPECT_EQ(f.device, 1);
            EXPECT_EQ(f.formats, c.formats);
            EXPECT_EQ(f.formatName(), "PCM");
            EXPECT_EQ(f.outputRates, (std::vector<std::string>{"8000", "11025", "16000", "22050", "32000", "44100"}));
            EXPECT_EQ(f.outputRate, "22050");
            EXPECT_EQ(f.downSampleShown, c.switches.downSample);
            EXPECT_EQ(f.inputRates, (std::vector<std::string>{"32000", "44100"}));
            EXPECT_FALSE(f.downSample);
            // 22050 is not in the A-D list, yet it is shown: without down-sampling the box is no
            // pick list but a disabled text that repeats the file rate.
            EXPECT_EQ(f.inputRate, "22050");
            EXPECT_FALSE(f.inputEnabled);
            EXPECT_FALSE(f.inputPickFromList);
            EXPECT_EQ(f.modes, c.modes);
            EXPECT_EQ(f.mode, c.mode);
            return Result::Cancel;
        }});
    }
}

TEST_F(FormatDialogTest, AStoredDeviceThatIsGoneIsShownAsDevice0)
{
    // Number 5 is beyond the three devices. Number 2 is in the list, but its details cannot be
    // read, so being within the list is not enough to be selected.
    const struct {
        const char* what;
        int stored;
    } cases[] = {{"number past the list", 5}, {"device whose details cannot be read", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storeDevice0();
        store("DeviceID", c.stored);
        make();
        show({[](ScriptedFormatForm& f) {
            EXPECT_EQ(f.device, 0);
            EXPECT_EQ(f.deviceText, "Line In");
            return Result::Cancel;
        }});
        // Falling back to device 0 is a matter of display only. The recorder keeps the stored
        // number, so a device that comes back later is still the chosen one.
        EXPECT_EQ(recorder_->DeviceID(), c.stored) << "Cancel keeps the stored number";
    }
}

TEST_F(FormatDialogTest, OkAppliesTestsAndSavesTheChoiceWithTheChannelModeOfTheShortenedList)
{
    // Place 0 means Mono when Dual Channel is left out and Dual Channel when it is listed. The
    // place must therefore be shifted by one in the first two rows and taken as it is in the last
    // two.
    const struct {
        const char* what;
        bool dual;
        int item;
        TChannelMode mode;
    } cases[] = {
        {"Mono without dual channel", false, 0, TChannelMode::cmMono},
        {"Stereo without dual channel", false, 1, TChannelMode::cmStereo},
        {"Dual Channel allowed", true, 0, TChannelMode::cmDualChannel},
        {"Stereo with dual channel", true, 2, TChannelMode::cmStereo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storeDevice0();
        make({false, c.dual, true});
        show({[&](ScriptedFormatForm& f) {
            f.chooseDevice(1);
            // One typed rate sets both boxes, which is why 11025 is expected below under both
            // frequencies.
            f.typeOutputRate("11025");
            EXPECT_EQ(f.inputRate, "11025") << "without down-sampling the A-D rate follows the file rate";
            f.mode = c.item;
            return Result::OK;
        }});
        // The text after the check is built only if the check fails, so last is not called when
        // there are no notices. The notices are not cleared between cases, so one from an earlier
        // case would show up here as well.
        EXPECT_EQ(notices_.count(), 0u) << notices_.last().text;
        EXPECT_FALSE(recorder_->FormatUntested());
        EXPECT_EQ(recorder_->ChannelMode(), c.mode);
        // The saved number is the mode itself and not its place: Stereo is saved as 2 whether it
        // was picked at place 1 or at place 2.
        EXPECT_EQ(stored("RecordMode"), static_cast<int>(c.mode));
        EXPECT_EQ(stored("DeviceID"), 1);
        EXPECT_EQ(stored("Format"), 1);
        EXPECT_EQ(stored("InputFrequency"), 11025);
        EXPECT_EQ(stored("OutputFrequency"), 11025);
        EXPECT_EQ(stored("DownSample"), 0);
    }
}

TEST_F(FormatDialogTest, ARefusedFieldAppliesNothingAndTheSameFormComesBack)
{
    // Each row spoils one field. "22k" and "22050.5" show that the whole text must be a whole
    // number, not just its start, and 1000 lies below the lowest accepted rate of 2000. With no
    // mode selected, the shift for the shortened list turns -1 into 0, the number of Dual Channel,
    // hence the message about dual channel; with the full list -1 stays -1. A null text means that
    // only the caption and icon are checked.
    const struct {
        const char* what;
        bool dual;
        std::function<void(ScriptedFormatForm&)> act;
        const char* caption;
        const char* text;
    } cases[] = {
        {"a typed device that is not listed", false, [](ScriptedFormatForm& f) { f.typeDevice("Line"); },
         "Audio Device Error", "No audio device is chosen.\rPlease choose one of the listed devices."},
        {"a device whose details cannot be read", false, [](ScriptedFormatForm& f) { f.chooseDevice(2); },
         "Audio Device Error", "Audio device 2, type Unknown, does not exist!\rRecording is not possible."},
        {"no format entry", false, [](ScriptedFormatForm& f) { f.format = -1; }, "Audio Format Error",
         "No audio format is chosen.\rPlease choose one of the listed formats."},
        {"a file rate that is no number", false, [](ScriptedFormatForm& f) { f.typeOutputRate("22k"); },
         "Audio Format Error",
         "The file sample frequency \"22k\" is not a whole number\rfrom 2000 to 100000 Hz.\r\rPlease choose one of the "
         "listed frequencies."},
        {"a file rate with a fraction", false, [](ScriptedFormatForm& f) { f.typeOutputRate("22050.5"); },
         "Audio Format Error", nullptr},
        {"a file rate the settings would not keep", false, [](ScriptedFormatForm& f) { f.typeOutputRate("1000"); },
         "Audio Format Error", nullptr},
        {"an empty A-D rate", false, [](ScriptedFormatForm& f) { f.inputRate = ""; }, "Audio Format Error",
         "The A-D sample frequency \"\" is not a whole number\rfrom 2000 to 100000 Hz.\r\rPlease choose one of the "
         "listed frequencies."},
        {"no mode without dual channel (it would read as Dual Channel)", false,
         [](ScriptedFormatForm& f) { f.mode = -1; }, "Audio Format Error",
         "Dual Channel recording is not available here.\rPlease choose Mono or Stereo."},
        {"no mode with dual channel", true, [](ScriptedFormatForm& f) { f.mode = -1; }, "Audio Format Error",
         "No channel mode is chosen.\rPlease choose one of the modes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly one notice is expected per case, so those of the case before must go.
        notices_.clear();
        storeDevice0();
        make({false, c.dual, true});
        const auto before = settingsBytes();
        std::string deviceText;
        show({[&](ScriptedFormatForm& f) {
                  // Fields before and after the refused one are changed too: none of them may stick.
                  f.chooseDevice(1);
                  // No chain can be built for IMA ADPCM here, so had the format test been run
                  // before the fields were checked, it would have brought a message of its own.
                  // The single notice counted below shows that it was not.
                  f.chooseFormat("IMA ADPCM");
                  f.typeOutputRate("11025");
                  f.mode = 1;
                  // Comes after the valid changes, so that it has the last word on its field.
                  c.act(f);
                  // Kept for the second step, to compare with what the form then shows: "Mic" in
                  // most rows, "Line" where that was typed.
                  deviceText = f.deviceText;
                  return Result::OK;
              },
              [&](ScriptedFormatForm& f) {
                  // A count of 2 on the same form shows that it was not built anew; a new form
                  // would count 1 and would have been filled from the recorder, losing the
                  // entries.
                  EXPECT_EQ(f.ownShows, 2) << "the operator's entries come back in the same form";
                  EXPECT_EQ(f.deviceText, deviceText);
                  // Checked while the form is still open, before Cancel can restore anything. The
                  // values are those of storeDevice0, so the refused OK did not apply even the
                  // valid fields.
                  EXPECT_EQ(recorder_->DeviceID(), 0) << "nothing is applied";
                  EXPECT_EQ(recorder_->OutputFormat().FormatTag(), 1);
                  EXPECT_EQ(recorder_->OutputFormat().SamplesPerSec(), 22050u);
                  EXPECT_EQ(recorder_->ChannelMode(), TChannelMode::cmMono);
                  EXPECT_FALSE(recorder_->FormatUntested());
                  return Result::Cancel;
              }});
        ASSERT_EQ(notices_.count(), 1u);
        EXPECT_EQ(notices_.last().caption, c.caption);
        EXPECT_EQ(notices_.last().icon, NoticeIcon::Error);
        if (c.text) {
            EXPECT_EQ(notices_.last().text, c.text);
        }
        // Neither the refused OK nor the Cancel after it wrote to the file.
        EXPECT_EQ(settingsBytes(), before);
    }
}

TEST_F(FormatDialogTest, ARefusedFieldCanBeCorrectedInTheSameForm)
{
    storeDevice0();
    make();
    // The first OK brings one notice and the same form back. In the second step the A-D rate
    // follows the corrected file rate, so both are saved as 44100 and the format test passes.
    show({[](ScriptedFormatForm& f) {
              f.typeOutputRate("twenty");
              return Result::OK;
          },
          [](ScriptedFormatForm& f) {
              f.typeOutputRate("44100");
              return Result::OK;
          }});
    EXPECT_EQ(notices_.count(), 1u);
    EXPECT_EQ(stored("OutputFrequency"), 44100);
    EXPECT_EQ(stored("InputFrequency"), 44100);
    EXPECT_FALSE(recorder_->FormatUntested());
}

TEST_F(FormatDialogTest, AFailedFormatTestIsShownTheDialogComesBackAndCancelRestoresTheSavedSettings)
{
    // These choices pass the field checks and fail only when the format is tried out. In the
    // second row the step has typed 11025, and 44100 would be 4 times that and pass; typing 16000
    // makes it about 2.76 times, neither 2 nor 4. In the third row the format is plain PCM and the
    // capture device refuses to open.
    const struct {
        const char* what;
        TSwitches switches;
        std::function<void(ScriptedFormatForm&, platform::FakeAudioCaptureScript&)> act;
        const char* message;
    } cases[] = {
        {"a format no chain can be built for", {},
         [](ScriptedFormatForm& f, platform::FakeAudioCaptureScript&) { f.chooseFormat("IMA ADPCM"); },
         "The Audio Compression Manager is unable to process audio\r in IMA ADPCM 11025Hz Stereo  in 2 Channel(s)."},
        {"an A-D rate that is no multiple of the file rate", {true, false, true},
         [](ScriptedFormatForm& f, platform::FakeAudioCaptureScript&) {
             f.clickDownSample();
             EXPECT_EQ(f.inputRate, "44100");
             f.typeOutputRate("16000");
             EXPECT_EQ(f.inputRate, "44100");
         },
         "For satisfactory downsampling the audio card A-D converters\rmust run at either 2 or 4 times the file sample "
         "frequency.\r\rPlease revise your settings."},
        {"a device that refuses the rate", {},
         [](ScriptedFormatForm&, platform::FakeAudioCaptureScript& script) {
             script.setOpenResult(platform::AudioCaptureStatus::failure(platform::AudioCaptureError::BadFormat, -9997,
                                                                        "Invalid sample rate"));
         },
         "The audio device Mic\rcannot operate in that format, probably because \ra 11025 Hz sample frequency is "
         "outside its capabilities."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notices_.clear();
        // The capture script outlives the recorder, so a refusal set by an earlier case would
        // otherwise still be in force.
        captures_.script().setOpenResult(platform::AudioCaptureStatus::success());
        storeDevice0();
        make(c.switches);
        const auto before = settingsBytes();
        show({[&](ScriptedFormatForm& f) {
                  f.chooseDevice(1);
                  f.typeOutputRate("11025");
                  f.mode = 1;
                  // Runs after the usual changes, so the first message names 11025 Hz and Stereo,
                  // and the third names device 1, "Mic".
                  c.act(f, captures_.script());
                  return Result::OK;
              },
              [&](ScriptedFormatForm& f) {
                  // Unlike a refused field, a failed test comes after the choice has been applied.
                  // The dialog starts again with a new form filled from the recorder, so this
                  // form's own count is 1.
                  EXPECT_EQ(f.ownShows, 1) << "a new dialog after a failed test";
                  EXPECT_EQ(notices_.count(), 1u);
                  EXPECT_EQ(notices_.last().caption, "Audio Format Error");
                  // A search from the end limited to position 0 finds the message only at the very
                  // start, so further text may follow it in the notice.
                  EXPECT_EQ(notices_.last().text.rfind(c.message, 0), 0u) << notices_.last().text;
                  // The dialog shows what was applied; the recorder refuses to record until a test passes.
                  EXPECT_EQ(f.device, 1);
                  EXPECT_EQ(f.mode, 1);
                  EXPECT_EQ(recorder_->DeviceID(), 1);
                  EXPECT_TRUE(recorder_->FormatUntested());
                  EXPECT_EQ(settingsBytes(), before) << "an untested choice is not saved";
                  // Must happen before Cancel: the restored settings are tested again, and with
                  // the refusal still in force they would fail too and leave the recorder
                  // untested.
                  captures_.script().setOpenResult(platform::AudioCaptureStatus::success());
                  return Result::Cancel;
              }});
        // Back to the values of storeDevice0: Cancel undoes what the failed OK had applied in
        // memory.
        EXPECT_EQ(recorder_->DeviceID(), 0);
        EXPECT_EQ(recorder_->OutputFormat().FormatTag(), 1);
        EXPECT_EQ(recorder_->OutputFormat().SamplesPerSec(), 22050u);
        EXPECT_EQ(recorder_->InputFormat().SamplesPerSec(), 22050u);
        EXPECT_EQ(recorder_->ChannelMode(), TChannelMode::cmMono);
        EXPECT_FALSE(recorder_->DownSample());
        EXPECT_FALSE(recorder_->FormatUntested()) << "the saved settings are tested again";
        // Ends the recorder before the file is read, so that a save made on its way out would be
        // noticed as well.
        recorder_.reset();
        EXPECT_EQ(settingsBytes(), before) << "neither Cancel nor the recorder's end saved the cancelled choice";
    }
}

TEST_F(FormatDialogTest, AfterAFailedTestAGoodChoiceIsSaved)
{
    storeDevice0();
    make();
    // The second form opens with IMA ADPCM still selected, since the failed choice was applied.
    // Going back to PCM at 32000 Hz passes, and only the first OK has left a notice.
    show({[](ScriptedFormatForm& f) {
              f.chooseFormat("IMA ADPCM");
              return Result::OK;
          },
          [](ScriptedFormatForm& f) {
              EXPECT_EQ(f.formatName(), "IMA ADPCM");
              f.chooseFormat("PCM");
              f.typeOutputRate("32000");
              return Result::OK;
          }});
    EXPECT_EQ(notices_.count(), 1u);
    EXPECT_FALSE(recorder_->FormatUntested());
    EXPECT_EQ(stored("Format"), 1);
    EXPECT_EQ(stored("OutputFrequency"), 32000);
}

TEST_F(FormatDialogTest, DownSamplingBoxesFollowEachOtherAndOkStoresTheTwoRates)
{
    storeDevice0();
    make({true, false, true});
    // The rates start at 22050 each. The first click lifts the A-D rate to 44100, the second
    // copies that to the file rate and disables the A-D box, and typing 32000 then moves both.
    // After the third click the boxes are separate again, and the step ends with 44100 for 11025,
    // which is 4 times and passes the test.
    show({[](ScriptedFormatForm& f) {
        EXPECT_TRUE(f.downSampleShown);
        f.clickDownSample();
        EXPECT_TRUE(f.inputPickFromList);
        EXPECT_TRUE(f.inputEnabled);
        EXPECT_EQ(f.inputRate, "44100");
        f.clickDownSample();
        EXPECT_EQ(f.outputRate, "44100") << "unchecked: the file rate takes the A-D rate";
        EXPECT_FALSE(f.inputEnabled);
        f.typeOutputRate("32000");
        EXPECT_EQ(f.inputRate, "32000");
        f.clickDownSample();
        f.typeOutputRate("11025");
        return Result::OK;
    }});
    EXPECT_EQ(notices_.count(), 0u) << notices_.last().text;
    EXPECT_EQ(stored("InputFrequency"), 44100);
    EXPECT_EQ(stored("OutputFrequency"), 11025);
    EXPECT_EQ(stored("DownSample"), 1);

    // Shown again: checked, the A-D box a list showing the stored rate.
    store("InputFrequency", 32000);
    // 32000 is twice 16000, the other accepted ratio. "DownSample" is still 1 from the OK above,
    // so the new recorder starts with the box checked.
    store("OutputFrequency", 16000);
    make({true, false, true});
    show({[](ScriptedFormatForm& f) {
        EXPECT_TRUE(f.downSample);
        EXPECT_TRUE(f.inputPickFromList);
        EXPECT_TRUE(f.inputEnabled);
        EXPECT_EQ(f.inputRate, "32000");
        EXPECT_EQ(f.outputRate, "16000");
        return Result::Cancel;
    }});
}

TEST_F(FormatDialogTest, ViewOnlyDisablesOkAndReloadsTheSavedSettings)
{
    storeDevice0();
    make();
    const auto before = settingsBytes();
    // These two changes exist only in memory; the file still holds device 0 and 22050 Hz. They let
    // the test tell a reload from a dialog that merely leaves things as they are.
    recorder_->SetDeviceID(1);
    recorder_->OutputFormat().SetSamplesPerSec(8000).ClearDerived();
    show({[](ScriptedFormatForm& f) {
              EXPECT_FALSE(f.okEnabled);
              // OK is returned here without a look at okEnabled, so the recorder itself has to
              // ignore it in a view-only dialog.
              return Result::OK; // even an OK that got through changes nothing
          }},
         false);
    EXPECT_EQ(recorder_->DeviceID(), 0);
    EXPECT_EQ(recorder_->OutputFormat().SamplesPerSec(), 22050u);
    EXPECT_EQ(settingsBytes(), before);
    EXPECT_EQ(notices_.count(), 0u);
}

TEST_F(FormatDialogTest, CancellingTheViewOnlyDialogLeavesARunningRecordingAlone)
{
    storeDevice0();
    make();
    ASSERT_TRUE(recorder_->StartFile(1, dir_.file("hour.wav")));
    // Covers both forms of the dialog. Cancel reloads and tests the saved settings when nothing is
    // being recorded, but here the capture must go on: file 1 is still recording and the device
    // has had no stop call after either round.
    for (const bool allowChange : {false, true}) {
        SCOPED_TRACE(allowChange);
        show({kCancel}, allowChange);
        EXPECT_TRUE(recorder_->IsRecording(1));
        EXPECT_EQ(captures_.script().stopCalls(), 0);
    }
    // Ends the recording while the capture fake and the folder with the wave file still exist.
    recorder_->StopAll();
}

TEST_F(FormatDialogTest, TheMachinesCompressionTagsAreOfferedAndTheChosenCodecIsProvedAndSaved)
{
    // Has to be set before make, which decides from it whether to hand in the fakes.
    machineCompression_ = true;
    storeDevice0();
    make();
    show({[](ScriptedFormatForm& f) {
        EXPECT_EQ(f.formats, (std::vector<std::string>{"PCM", "Microsoft ADPCM", "CCITT A-Law", "CCITT u-Law", "IMA ADPCM",
                                                       "GSM 6.10", "MPEG Layer-3"}));
        // The choice that fails with TNoImaChains passes here, because the machine's own chain can
        // write it.
        f.chooseFormat("IMA ADPCM");
        // Place 1 in {Mono, Stereo} is Stereo, saved below as mode 2.
        f.mode = 1;
        return Result::OK;
    }});
    EXPECT_EQ(notices_.count(), 0u) << notices_.last().text;
    EXPECT_FALSE(recorder_->FormatUntested());
    // The description ends in a space, and the comparison needs it. The same trailing space causes
    // the double space before "in" in the message about a format that cannot be processed.
    EXPECT_EQ(recorder_->OutputDescription(), "IMA ADPCM 22050Hz Stereo ");
    EXPECT_EQ(stored("Format"), 0x11);
    EXPECT_EQ(stored("RecordMode"), 2);
}

} // namespace
} // namespace sorvane
