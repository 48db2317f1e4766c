// The Log recorder's device and flavour dialog, driven through a scripted form: what it shows, how
// the channel modes follow the flavour, and what a confirmed choice applies and saves.
#include "recorders/FlavourForm.h"
#include "recorders/KVRHelixProd.h"
#include "recorders/tests/support/ErrorOf.h"
#include "recorders/tests/support/FakeHelixLibrary.h"
#include "recorders/tests/support/FakeHelixSdk.h"
#include "recorders/tests/support/RmFixture.h"

#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/files/IniFile.h"
#include "platform/messages/fakes/RecordingUserNotices.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>

namespace sorvane {
namespace {

using testing::FakeFlavour;
using testing::FakeHelixLibrary;
using testing::FakeHelixSdk;
using testing::TempFolder;
namespace fs = std::filesystem;

// A form without widgets. ShowModal runs the test's script, which acts as the operator does and
// checks what the form shows (the form goes when the dialog ends).
class ScriptedFlavourForm final : public IFlavourForm {
public:
    using Script = std::function<void(ScriptedFlavourForm&)>;
    // The constructor takes the recorder by reference because chooseFlavour, clickMode and close
    // call its handlers directly. The script and the answers are moved in, so the form owns its
    // own copies.
    ScriptedFlavourForm(TKVRHelixProd& prod, Script script, std::vector<bool> answers)
        : prod_(prod), script_(std::move(script)), answers_(std::move(answers))
    {
    }

    // Acts as a pick from the list. The index is set before FlavourChanged runs, since the
    // recorder reads the new choice back through SelectedFlavour. SetFlavours, the dialog's own
    // way in, does not call the handler.
    void chooseFlavour(int index)
    {
        flavour = index;
        prod_.FlavourChanged();
    }
    // Behaves as a radio group: the clicked mode goes on and the other two go off. Only a click on
    // Dual Channel also tells the recorder; clicks on Mono and Stereo are just kept here until the
    // recorder asks through ModeChecked.
    void clickMode(TChannelMode mode)
    {
        for (const TChannelMode m : {TChannelMode::cmDualChannel, TChannelMode::cmMono, TChannelMode::cmStereo})
            checked[m] = m == mode;
        if (mode == TChannelMode::cmDualChannel)
            prod_.FlavourChanged();
    }
    // Returns true only if the dialog may end. OK with the button disabled is turned away before
    // the recorder hears of it; Cancel does not look at the button, but still goes through
    // OnCloseQuery. After a false the script can correct an entry and call close again on the same
    // form.
    bool close(bool ok)
    {
        if (ok && !okEnabled)
            return false;
        if (!prod_.OnCloseQuery(ok))
            return false;
        closed = true;
        return true;
    }

    void SetCaption(const std::string& text) override { caption = text; }
    void SetFlavourLabel(const std::string& text) override { flavourLabel = text; }
    void SetOkEnabled(bool enabled) override { okEnabled = enabled; }
    void SetDevices(const std::vector<std::string>& items, int selected) override
    {
        devices = items;
        device = selected;
    }
    int SelectedDevice() const override { return device; }
    void SetFlavours(const std::vector<std::string>& items, int selected) override
    {
        flavours = items;
        flavour = selected;
    }
    int SelectedFlavour() const override { return flavour; }
    void SetChannelModeShown(bool shown) override { channelModeShown = shown; }
    void SetModeChecked(TChannelMode mode, bool on) override { checked[mode] = on; }
    // Looks the mode up with count first, so a mode that was never set reads as unchecked instead
    // of making at throw. The map's operator[] would insert an entry and cannot be used in a const
    // method.
    bool ModeChecked(TChannelMode mode) const override { return checked.count(mode) && checked.at(mode); }
    void SetModeEnabled(TChannelMode mode, bool on) override { enabled[mode] = on; }
    void SetSampleRateText(const std::string& text) override { sampleRate = text; }
    // Records the question and uses up one scripted answer, oldest first. With no answers left it
    // says Yes, so a test that gives none never gets stuck on a question.
    bool AskYesNo(const std::string&, const std::string& text) override
    {
        questions.push_back(text);
        const bool answer = answers_.empty() ? true : answers_.front();
        if (!answers_.empty())
            answers_.erase(answers_.begin());
        return answer;
    }
    Result ShowModal() override
    {
        if (script_)
            script_(*this);
        return closed ? Result::OK : Result::Cancel;
    }

    std::string caption, flavourLabel, sampleRate;
    std::vector<std::string> devices, flavours, questions;
    int device = -1;
    int flavour = -1;
    bool okEnabled = true;
    bool channelModeShown = false;
    bool closed = false;
    std::map<TChannelMode, bool> checked, enabled;

private:
    TKVRHelixProd& prod_;
    Script script_;
    std::vector<bool> answers_;
};

// Builds one encoder flavour. The codec name keeps the fake's default unless the caller changes
// it, and the bit rate is the same for each flavour, so tests tell them apart by name, sample rate
// and channel format.
FakeFlavour flavour(const char* name, std::uint32_t rate, bool stereo, std::uint32_t number)
{
    FakeFlavour f;
    f.longName = name;
    f.sampleRate = rate;
    f.channelFormat = stereo ? helix::kChannelFormatStereo : helix::kChannelFormatMono;
    f.bitRate = 16000;
    f.flavor = number;
    return f;
}

// A Log recorder on the fake encoder with three mono and two stereo flavours, the suitable
// devices "Line In" (device 1) and "USB Audio" (device 2), and the dnet codec file installed.
class FlavourDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        codecFolder_ = dir_.path() + "/Codecs/";
        fs::create_directories(codecFolder_);
        // Opening and closing the stream is enough to create the file; it stays empty.
        std::ofstream(codecFolder_ + "dnet.hxcodec").close();
        sdk_ = FakeHelixSdk::Create();
        // This flavour differs in its codec: no file for "cook" is put in the folder, which is
        // what makes the recorder ask before accepting it. It comes last in the list, at index 4.
        FakeFlavour other = flavour("16 Kbps Music - Other", 22050, false, 4);
        other.codecName = "cook";
        sdk_->SetFlavours({flavour("8 Kbps Voice - AC-3", 8000, false, 1), flavour("11 Kbps Voice - AC-3", 11025, false, 2),
                           flavour("32 Kbps Stereo - AC-3", 32000, true, 3), flavour("64 Kbps Stereo - AC-3", 44100, true, 5),
                           other});
    }
    // Builds and initialises a fresh recorder on the same folder, devices and encoder. A second
    // call replaces the first recorder, while the settings file stays as it was left.
    TKVRHelixProd& make(bool allowDual = false)
    {
        THelixProdEnvironment env;
        env.settingsPath = dir_.file("Sorvane.ini");
        env.programFolder = dir_.path() + "/prog";
        // Answers each registry lookup with the codec folder, whatever name is asked for.
        env.registry = [this](const std::string&) -> std::optional<std::string> { return codecFolder_; };
        env.devices = &devices_;
        env.captures = &captures_;
        env.notices = &notices_;
        env.library = std::make_unique<FakeHelixLibrary>(sdk_);
        // Runs when the dialog opens, not here, so it picks up the script and answers that show
        // has just stored. The form gets copies, and using up its answers leaves the fixture's
        // list unchanged.
        env.flavourForm = [this](TKVRHelixProd& prod) {
            return std::make_unique<ScriptedFlavourForm>(prod, script_, answers_);
        };
        prod_ = std::make_unique<TKVRHelixProd>(std::move(env), allowDual, false);
        prod_->Initialise();
        return *prod_;
    }
    // Needs make first, as it uses prod_ unchecked. The script runs inside ShowSettingsDialog, so
    // locals a script captures by reference are still alive while it runs.
    void show(ScriptedFlavourForm::Script script, bool allowChange = true, std::vector<bool> answers = {})
    {
        script_ = std::move(script);
        answers_ = std::move(answers);
        prod_->ShowSettingsDialog(allowChange);
    }
    std::string stored(const char* key) const
    {
        return platform::IniFile(dir_.file("Sorvane.ini")).readString("RealAudioRecorder 1", key, "<none>");
    }

    TempFolder dir_;
    std::string codecFolder_;
    std::shared_ptr<FakeHelixSdk> sdk_;
    // Device 0 is unsuitable and left out of the dialog, so list places and device numbers differ
    // by one: "Line In" is place 0 but device 1, "USB Audio" is place 1 but device 2.
    platform::FakeAudioInputDevices devices_{{{"Webcam", false}, {"Line In", true}, {"USB Audio", true}}};
    platform::FakeAudioCaptureFactory captures_;
    platform::RecordingUserNotices notices_;
    ScriptedFlavourForm::Script script_;
    std::vector<bool> answers_;
    // Declared last so that it is destroyed first, while the devices, captures and notices it
    // points to still exist.
    std::unique_ptr<TKVRHelixProd> prod_;
};

TEST_F(FlavourDialogTest, ViewOnlyShowsTheCurrentChoiceAndSavesNothing)
{
    make();
    // Read after make, so anything the recorder writes while it starts up is not mistaken for a
    // save by the dialog.
    const std::string before = stored("RealAudio Flavor");
    show(
        [](ScriptedFlavourForm& f) {
            EXPECT_FALSE(f.okEnabled);
            EXPECT_EQ(f.caption, "RealAudio Device and Flavour");
            EXPECT_EQ(f.flavourLabel, "RealAudio Flavour - 5 available.");
            EXPECT_EQ(f.devices, (std::vector<std::string>{"Line In", "USB Audio"}));
            EXPECT_EQ(f.device, 0);
            EXPECT_EQ(f.flavours.size(), 5u);
            EXPECT_FALSE(f.channelModeShown) << "the logo stands in for the group without dual channel";
            // The disabled button stops this one; the form stays open, and the Cancel on the next
            // line then ends it.
            EXPECT_FALSE(f.close(true));
            EXPECT_TRUE(f.close(false));
        },
        false);
    EXPECT_EQ(stored("RealAudio Flavor"), before);
}

TEST_F(FlavourDialogTest, SampleRateTextsAsTable)
{
    make();
    // One decimal is kept and the rest cut off: 11025 Hz gives 11.0, and 22050 Hz below gives
    // 22.0, where rounding 22.05 upwards would give 22.1.
    const std::array<const char*, 4> expected = {"Sample Rate 8.0kHz", "Sample Rate 11.0kHz", "Sample Rate 32.0kHz",
                                                 "Sample Rate 44.1kHz"};
    show([&](ScriptedFlavourForm& f) {
        for (int i = 0; i < 4; ++i) {
            f.chooseFlavour(i);
            EXPECT_EQ(f.sampleRate, expected[static_cast<std::size_t>(i)]);
        }
        f.chooseFlavour(4);
        EXPECT_EQ(f.sampleRate, "Sample Rate 22.0kHz");
    });
}

TEST_F(FlavourDialogTest, ChannelModesFollowTheFlavour)
{
    struct Case {
        const char* what;
        bool allowDual;
        int firstFlavour;
        TChannelMode clicked;
        int nextFlavour;
        TChannelMode expectChecked;
        TChannelMode expectDisabled;
    };
    // In the first row flavour 2 is stereo and Stereo is clicked; moving to flavour 0, which is
    // mono, must uncheck and disable Stereo and fall back to Mono. The second row makes the same
    // moves, but with dual channel allowed the fallback is Dual Channel. The third goes the other
    // way, from mono flavour 0 to stereo flavour 3.
    const Case cases[] = {
        {"mono flavour while Stereo is checked", false, 2, TChannelMode::cmStereo, 0, TChannelMode::cmMono,
         TChannelMode::cmStereo},
        {"mono flavour with dual channel allowed", true, 2, TChannelMode::cmStereo, 0, TChannelMode::cmDualChannel,
         TChannelMode::cmStereo},
        {"stereo flavour while Mono is checked", false, 0, TChannelMode::cmMono, 3, TChannelMode::cmStereo,
         TChannelMode::cmMono},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(c.allowDual);
        // The script never calls close, so ShowModal reports Cancel and a case does not hand its
        // choice on to the next.
        show([&](ScriptedFlavourForm& f) {
            EXPECT_EQ(f.channelModeShown, c.allowDual);
            f.chooseFlavour(c.firstFlavour);
            f.clickMode(c.clicked);
            f.chooseFlavour(c.nextFlavour);
            EXPECT_TRUE(f.ModeChecked(c.expectChecked));
            EXPECT_FALSE(f.ModeChecked(c.clicked));
            EXPECT_FALSE(f.enabled[c.expectDisabled]);
            // Dual Channel stays enabled for mono and stereo flavours alike, even where the group
            // is not shown.
            EXPECT_TRUE(f.enabled[TChannelMode::cmDualChannel]);
        });
    }
}

TEST_F(FlavourDialogTest, OkAppliesTheDeviceByNameTheFlavourAndTheModeAndSavesThem)
{
    make();
    show([](ScriptedFlavourForm& f) {
        // Place 1 in the list is "USB Audio", whose device number is 2. Selecting a device calls
        // no handler; the recorder reads it when the form closes.
        f.device = 1;
        f.chooseFlavour(3);
        f.clickMode(TChannelMode::cmStereo);
        EXPECT_TRUE(f.close(true));
    });
    EXPECT_EQ(prod_->DeviceID(), 2) << "the device number of \"USB Audio\", not its place in the list";
    EXPECT_EQ(prod_->FlavourIndex(), 3);
    EXPECT_EQ(prod_->ChannelMode(), TChannelMode::cmStereo);
    EXPECT_EQ(stored("Device Name"), "USB Audio");
    EXPECT_EQ(stored("RealAudio Flavor"), "64 Kbps Stereo - AC-3");
}

TEST_F(FlavourDialogTest, MissingCodecFileAsksAndNoKeepsTheDialogOpen)
{
    make();
    const int flavourBefore = prod_->FlavourIndex();
    show(
        [&](ScriptedFlavourForm& f) {
            // Picks the "cook" flavour, the one without an installed codec file.
            f.chooseFlavour(4);
            // The first scripted answer is No, so OnCloseQuery refuses and the form stays open
            // with its entries.
            EXPECT_FALSE(f.close(true));
            ASSERT_EQ(f.questions.size(), 1u);
            EXPECT_EQ(f.questions[0], "It may not be possible for Sorvane to play files recorded in \r\r"
                                      "\"16 Kbps Music - Other.\"\r\rRealPlayer on this computer may need to be "
                                      "updated.\r\rDo you want to record in this format anyway?");
            EXPECT_EQ(prod_->FlavourIndex(), flavourBefore) << "nothing applied after No";
            EXPECT_EQ(f.flavour, 4) << "the operator's choice stays";
            // The second OK asks again and takes the second answer, Yes.
            EXPECT_TRUE(f.close(true)) << "Yes applies";
        },
        true, {false, true});
    EXPECT_EQ(prod_->FlavourIndex(), 4);
    EXPECT_EQ(stored("RealAudio Flavor"), "16 Kbps Music - Other");
}

TEST_F(FlavourDialogTest, NoDeviceSelectedRefusesOkWithAMessage)
{
    make();
    show([](ScriptedFlavourForm& f) {
        // Without a selection OK is refused with a notice. The second OK, with "Line In" chosen,
        // goes through, so exactly one notice is left in the end.
        f.device = -1;
        EXPECT_FALSE(f.close(true));
        f.device = 0;
        EXPECT_TRUE(f.close(true));
    });
    ASSERT_EQ(notices_.count(), 1u);
    EXPECT_EQ(notices_.last().text, "Please choose an audio device.");
}

TEST_F(FlavourDialogTest, CaptureDeviceNoLongerListedSelectsTheStoredDevicesPlace)
{
    make();
    // Assigns to the same object, so the pointer the recorder was given stays valid and it sees
    // the shortened list when the dialog opens. The list now has one entry, so 0 is the only valid
    // place.
    devices_ = platform::FakeAudioInputDevices({{"USB Audio", true}});
    show([](ScriptedFlavourForm& f) {
        EXPECT_EQ(f.devices, std::vector<std::string>{"USB Audio"});
        EXPECT_EQ(f.device, 0) << "a valid selection, never -1";
    });
}

TEST_F(FlavourDialogTest, BeforeInitialiseNoDialog)
{
    // Sets no form factory and leaves out Initialise: the call must fail with its message before a
    // form is needed.
    THelixProdEnvironment env;
    env.settingsPath = dir_.file("Sorvane.ini");
    env.devices = &devices_;
    env.captures = &captures_;
    env.library = std::make_unique<FakeHelixLibrary>(sdk_);
    TKVRHelixProd prod(std::move(env), false, false);
    EXPECT_EQ(testing::ErrorOf([&] { prod.ShowSettingsDialog(true); }), "KVR HelixProducer not initialised!");
}

} // namespace
} // namespace sorvane
