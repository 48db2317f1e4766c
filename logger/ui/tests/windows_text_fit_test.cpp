// Every text of the program's own windows fits its room, at the default font and at 1.25 times its
// size: the main window while both tasks record (with the missing-hardware notice and the allocation
// warning), the Settings window in it, the Log device and flavour dialog, the HiFi device and format
// dialog, the drive-space dialog of a task on two drives, the about box with the program's own
// version values, its credits viewer and the start-up splash. (The playback windows have a table of
// their own beside their code.)
#include "logger/dialogs/DriveSelectForm.h"
#include "logger/ui/KVRAbout.h"
#include "logger/ui/AboutForm.h"
#include "logger/ui/tests/support/WindowTestKit.h"
#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/messages/fakes/RecordingUserNotices.h"
#include "platform/ui/tests/support/TextFit.h"
#include "recorders/KVRHelixProd.h"
#include "recorders/dialogs/ChooseFormat.h"
#include "recorders/dialogs/ChooseRealFlavor.h"
#include "recorders/tests/support/FakeHelixLibrary.h"
#include "recorders/tests/support/FakeHelixSdk.h"

#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

namespace sorvane::testing {
namespace {

using platform::testing::DescribeMisfits;
using platform::testing::FindTextMisfits;
using platform::testing::ScopedApplicationFontScale;

using Check = std::function<void(QWidget& window)>;

// Runs `operate` on the first visible top-level widget of that name once the modal loop that is
// about to start shows it; true when it ran.
std::shared_ptr<bool> WhenShown(const char* objectName, std::function<void(QWidget&)> operate)
{
    auto ran = std::make_shared<bool>(false);
    QTimer::singleShot(0, [objectName, operate, ran] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == objectName && widget->isVisible()) {
                *ran = true;
                operate(*widget);
                return;
            }
    });
    return ran;
}

class WindowsTextFitTest : public WindowFixture {
protected:
    void SetUp() override
    {
        TestApplication();
        WindowFixture::SetUp();
        addDrive('D', 2000000, 1500000);
    }

    // Both tasks record, on a machine without a parallel port or hardware clock, with a Log drive
    // whose spare space is negative (the allocation warning) and formats named as the real ones are.
    TSorvaneMain& recordingMainWindow()
    {
        window_.reset();
        logOwned_ = std::make_unique<FakeTaskRecorder>("log", 32);
        hifiOwned_ = std::make_unique<FakeTaskRecorder>("hifi", 1378.125);
        logOwned_->format = "64 Kbps Stereo Music - High Response - AC-3 Stereo 44 kHz";
        hifiOwned_->format = "MPEG Layer-3 44100Hz Stereo";
        logOwned_->deviceName = "HDA Intel PCH: ALC3246 Analog (hw:0,0)";
        hifiOwned_->deviceName = "USB Audio CODEC: Audio (hw:2,0)";
        logRecorder = logOwned_.get();
        hifiRecorder = hifiOwned_.get();
        hifiRecorder->deviceId = 1;
        hardwareClock_.present = false;
        port_.setPortCount(0);
        std::ofstream(settingsPath_) << "[Recorder 2]\nEnabled=1\n[Task HiFi Logging]\nAllocMB Drive D=200000\n";
        TSorvaneMain& window = startUp(true);
        window.show();
        window.RecordPanelTimerTimer();
        for (int tick = 0; tick < 11; ++tick)
            window.TenthTimerTimer();
        window.ShowAllocationWarning(kAllocationWarningText);
        return window;
    }

    // The Log recorder on a scripted encoder library whose flavours are named as the real ones.
    std::unique_ptr<TKVRHelixProd> logRecorderWithFlavours()
    {
        const std::string codecs = (base_ / "Codecs/").string();
        std::filesystem::create_directories(codecs);
        std::ofstream(codecs + "dnet.hxcodec").close();
        auto sdk = FakeHelixSdk::Create();
        std::vector<FakeFlavour> flavours;
        for (const char* name : {"32 Kbps Music - AC-3", "64 Kbps Stereo Music - High Response - AC-3",
                                 "96 Kbps Stereo Music - High Response - AC-3"}) {
            FakeFlavour flavour;
            flavour.longName = name;
            flavour.flavor = static_cast<int>(flavours.size());
            flavours.push_back(flavour);
        }
        sdk->SetFlavours(flavours);
        THelixProdEnvironment env;
        env.settingsPath = settingsPath_;
        env.programFolder = (base_ / "program").string();
        env.registry = [codecs](const std::string&) -> std::optional<std::string> { return codecs; };
        env.devices = &inputs_;
        env.captures = &captures_;
        env.notices = &notices_;
        env.library = std::make_unique<FakeHelixLibrary>(sdk);
        env.flavourForm = chooseRealFlavorFactory(nullptr);
        auto recorder = std::make_unique<TKVRHelixProd>(std::move(env), false, false);
        recorder->Initialise();
        return recorder;
    }

    platform::FakeAudioCaptureFactory captures_;
};

struct Window {
    const char* name;
    std::function<void(const Check& check)> show;
};

// The program file whose version values the about box shows: the real program's.
std::string RealProgram()
{
    const char* dir = std::getenv("SORVANE_PROGRAM_DIR");
    return dir ? std::string(dir) + "/Sorvane" : std::string();
}

TEST_F(WindowsTextFitTest, EveryTextOfTheProgramsWindowsFitsAtTheDefaultFontAndAtALargerOne)
{
    inputs_ = platform::FakeAudioInputDevices({{"HDA Intel PCH: ALC3246 Analog (hw:0,0)", true},
                                               {"USB Audio CODEC: Audio (hw:2,0)", true}});
    const Window windows[] = {
        {"MainWindow", [this](const Check& check) { check(recordingMainWindow()); }},
        {"SettingsWindow",
         [this](const Check& check) {
             TSorvaneMain& main = recordingMainWindow();
             main.btSystemControlClick();
             EXPECT_TRUE(main.SystemControl().isVisible());
             check(main);
         }},
        {"FlavourDialog",
         [this](const Check& check) {
             const auto recorder = logRecorderWithFlavours();
             const auto ran = WhenShown("ChooseRealFlavor", [&](QWidget& dialog) {
                 check(dialog);
                 static_cast<QDialog&>(dialog).reject();
             });
             recorder->ShowSettingsDialog(true);
             EXPECT_TRUE(*ran);
         }},
        {"FormatDialog",
         [](const Check& check) {
             TChooseFormat form(nullptr);
             form.SetDevices({"HDA Intel PCH: ALC3246 Analog (hw:0,0)", "USB Audio CODEC: Audio (hw:2,0)"}, 0);
             form.SetFormats({"PCM", "Microsoft ADPCM", "CCITT A-Law", "CCITT u-Law", "IMA ADPCM", "GSM 6.10",
                              "MPEG Layer-3"},
                             6);
             form.SetOutputRates({"8000", "11025", "16000", "22050", "32000", "44100"}, "44100");
             form.SetDownSampleShown(true); // the design's A-D rate controls too
             form.SetInputRates({"32000", "44100"});
             form.SetInputRateText("44100");
             form.SetChannelModes({"Dual Channel", "Mono", "Stereo"}, 2);
             form.show();
             check(form);
         }},
        {"DriveSpaceDialog",
         [this](const Check& check) {
             const auto selector = makeSelector(TRecordingTask::Log, 32);
             selector->SetFormFactory(driveSelectFormFactory(nullptr));
             const auto ran = WhenShown("DriveSelect", [&](QWidget& dialog) {
                 check(dialog);
                 static_cast<QDialog&>(dialog).reject();
             });
             selector->ShowDialog(false);
             EXPECT_TRUE(*ran);
         }},
        {"AboutBoxAndCredits",
         [](const Check& check) {
             TKVRAbout about(RealProgram(), "Sorvane");
             about.LicenseLines() = QStringList{"Sorvane - unattended audio logging.", ""};
             const auto ran = WhenShown("AboutSplash", [&](QWidget& box) {
                 check(box);
                 const auto credits = WhenShown("LicenseInfo", [&](QWidget& viewer) {
                     check(viewer);
                     static_cast<QDialog&>(viewer).reject();
                 });
                 about.AboutSplash()->btLicense()->click();
                 EXPECT_TRUE(*credits) << "the credits viewer";
                 about.CloseAbout();
             });
             about.ShowAbout();
             EXPECT_TRUE(*ran);
         }},
        {"Splash",
         [](const Check& check) {
             TKVRAbout about(RealProgram(), "Sorvane");
             about.SetInitMsg("Initialising...");
             about.ShowAbout();
             ASSERT_NE(about.AboutSplash(), nullptr);
             check(*about.AboutSplash());
             about.CloseAbout();
         }},
    };
    ASSERT_FALSE(RealProgram().empty());
    for (const double scale : {1.0, 1.25}) {
        const ScopedApplicationFontScale font(scale);
        for (const Window& window : windows) {
            SCOPED_TRACE(std::string(window.name) + " at " + std::to_string(scale) + " times the font");
            bool checked = false;
            window.show([&](QWidget& shown) {
                checked = true;
                platform::testing::SaveWindowPictureIfAsked(shown, window.name + std::string(scale > 1 ? "-larger" : ""));
                const auto misfits = FindTextMisfits(shown);
                EXPECT_TRUE(misfits.empty()) << DescribeMisfits(misfits);
            });
            EXPECT_TRUE(checked);
        }
    }
}

} // namespace
} // namespace sorvane::testing
