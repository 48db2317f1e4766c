// The HiFi recorder's device and format dialog as widgets, off-screen: the controls by name, the
// rate boxes following each other as the operator types and clicks, OK saving what the boxes show,
// and a failed format test bringing a new dialog with what was applied.
#include "recorders/dialogs/ChooseFormat.h"

#include "platform/acm/fakes/FakeCodecRegistry.h"
#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/files/IniFile.h"
#include "platform/messages/fakes/RecordingUserNotices.h"
#include "recorders/AudioRecorderDC.h"
#include "recorders/tests/support/RmFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <deque>

namespace sorvane {
namespace {

// Drives the dialog through the recorder's own ShowSettingsDialog(). A test calls make() first,
// then show() with one step for each showing it expects; zero-delay timers hand each dialog to its
// step from inside the modal loop.
class ChooseFormatTest : public ::testing::Test {
protected:
    using Step = std::function<void(QDialog&)>;

    // One QApplication serves the whole process and is left alive. It keeps references to argc and
    // argv, so both are static.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "choose_format";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    // The starting point for every test: device 0, which is Line In, and record mode 1, which the
    // dialog shows as Mono.
    void SetUp() override
    {
        tags_.tags = {{1, acm::kSupportConverter, 18, "PCM"}, {0x11, acm::kSupportCodec, 20, "IMA ADPCM"}};
        platform::IniFile ini(dir_.file("Sorvane.ini"));
        ini.writeInteger("Recorder 2", "DeviceID", 0);
        ini.writeInteger("Recorder 2", "RecordMode", 1);
    }
    TDSAudioRecorderDC& make(bool allowDownSample)
    {
        THiFiRecorderEnvironment env;
        env.settingsPath = dir_.file("Sorvane.ini");
        env.programFolder = dir_.path();
        env.devices = &devices_;
        env.captures = &captures_;
        env.notices = &notices_;
        env.formatTags = &tags_;
        env.chooseFormatForm = chooseFormatFactory(nullptr);
        recorder_ = std::make_unique<TDSAudioRecorderDC>(std::move(env));
        // The id has to match the "Recorder 2" section that SetUp() fills and stored() reads.
        recorder_->SetAudioRecID(2);
        recorder_->Initialise();
        recorder_->SetAllowDownSample(allowDownSample);
        recorder_->SetAllowDualChan(false);
        recorder_->SetAllowACM(true);
        return *recorder_;
    }
    // Each step acts on one showing of the dialog, as the operator does.
    void show(std::vector<Step> steps, bool allowChange = true)
    {
        steps_.assign(steps.begin(), steps.end());
        // The timer must be armed first, because the next call does not return while a dialog is
        // open.
        operateNext();
        recorder_->ShowSettingsDialog(allowChange);
        // Steps left over mean fewer dialogs came than expected; without this check their
        // expectations would go unrun and the test would still pass.
        EXPECT_TRUE(steps_.empty()) << steps_.size() << " showings did not come";
    }
    // Looks for the dialog once the event loop runs, and arms itself again as long as none is
    // showing. The search ends when the queue is empty.
    void operateNext()
    {
        // The timer goes with the fixture, so none is left for the next test.
        QTimer::singleShot(0, &context_, [this] {
            if (steps_.empty())
                return;
            // The list also holds hidden windows, so the visibility test passes over a dialog that
            // has closed but still exists.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget);
                    dialog && dialog->objectName() == "ChooseFormat" && dialog->isVisible()) {
                    // The step leaves the queue before it runs, so steps_ holds just the showings
                    // still to come. Each step has to close its dialog, or the modal loop goes on.
                    Step step = std::move(steps_.front());
                    steps_.pop_front();
                    if (!steps_.empty())
                        operateNext(); // for the dialog that comes next
                    step(*dialog);
                    return;
                }
            operateNext();
        });
    }
    // Searches all levels below the dialog, so the radio buttons inside rgChannels are found as
    // well.
    template <class T>
    static T* find(QDialog& dialog, const char* name)
    {
        T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Selecting the old text first makes the typed keys replace it. Key events go through the line
    // edit so that its editing signals fire as they do for an operator, which setting the text
    // directly would not ensure. The box has to be editable, since lineEdit() is null otherwise.
    static void typeInto(QComboBox* box, const QString& text)
    {
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), text);
    }
    // Opens the file afresh on each call, so it reports what reached the disk and not what the
    // recorder holds. A missing key gives -99, which no test expects as a value.
    std::int64_t stored(const char* key) const
    {
        return platform::IniFile(dir_.file("Sorvane.ini")).readInteger("Recorder 2", key, -99);
    }

    testing::TempFolder dir_;
    // The position in this list is the device number: 0 for Line In, 1 for USB Audio.
    platform::FakeAudioInputDevices devices_{{{"Line In", true}, {"USB Audio", true}}};
    platform::FakeAudioCaptureFactory captures_;
    platform::RecordingUserNotices notices_;
    acm::FakeCodecRegistry tags_;
    std::deque<Step> steps_;
    QObject context_;
    // Declared last so that it is destroyed first: its environment holds pointers to the fakes
    // above.
    std::unique_ptr<TDSAudioRecorderDC> recorder_;
};

// With down-sampling not allowed the A-D controls stay hidden, yet cbInputFreq still takes over
// the file rate, so typing 11025 once stores it under both frequency keys.
TEST_F(ChooseFormatTest, TheApplicationsDialogShowsItsControlsAndOkSavesWhatTheyShow)
{
    make(false);
    show({[](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Wave Audio Device and Format");
        EXPECT_EQ(dialog.size(), QSize(446, 246));
        auto* devices = find<QComboBox>(dialog, "cbDevice");
        EXPECT_TRUE(devices->isEditable());
        EXPECT_EQ(devices->count(), 2);
        EXPECT_EQ(devices->currentText(), "Line In");
        auto* formats = find<QComboBox>(dialog, "cbFormat");
        EXPECT_EQ(formats->count(), 2);
        EXPECT_EQ(formats->currentText(), "PCM");
        EXPECT_EQ(find<QLabel>(dialog, "lbDevice")->text(), "Audio Device");
        EXPECT_EQ(find<QLabel>(dialog, "lbFormat")->text(), "Initial Audio Format");
        EXPECT_EQ(find<QLabel>(dialog, "lbInputFreq")->text(), "File Sample Frequency (Hz)");
        auto* fileRate = find<QComboBox>(dialog, "cbOutputFreq");
        EXPECT_EQ(fileRate->count(), 6);
        EXPECT_EQ(fileRate->currentText(), "22050");
        // isVisibleTo() tells whether a control would show along with the dialog, so it reads the
        // control's own state.
        for (const char* hidden : {"lbOutputFreq", "cbInputFreq", "chbDownSample"})
            EXPECT_FALSE(find<QWidget>(dialog, hidden)->isVisibleTo(&dialog)) << hidden;
        auto* channels = find<QGroupBox>(dialog, "rgChannels");
        EXPECT_EQ(channels->title(), "ChannelMode");
        EXPECT_EQ(channels->findChildren<QRadioButton*>().size(), 2);
        // Dual Channel is not allowed here, and its button is absent rather than hidden.
        // findChild() is called directly because find() would record the expected null as a
        // failure.
        EXPECT_EQ(channels->findChild<QRadioButton*>("rbDualChannel"), nullptr);
        EXPECT_TRUE(find<QRadioButton>(dialog, "rbMono")->isChecked());

        devices->setCurrentIndex(1);
        typeInto(fileRate, QStringLiteral("11025"));
        EXPECT_EQ(find<QComboBox>(dialog, "cbInputFreq")->currentText(), "11025") << "the A-D rate follows";
        find<QRadioButton>(dialog, "rbStereo")->click();
        find<QPushButton>(dialog, "bbOK")->click();
    }});
    EXPECT_EQ(notices_.count(), 0u) << notices_.last().text;
    EXPECT_EQ(stored("DeviceID"), 1);
    EXPECT_EQ(stored("RecordMode"), 2);
    EXPECT_EQ(stored("InputFrequency"), 11025);
    EXPECT_EQ(stored("OutputFrequency"), 11025);
}

// Three showings: the first OK fails on the device, the second on the format, and the third is
// cancelled. Entries made in one showing have to appear in the next, and none may survive the
// Cancel.
TEST_F(ChooseFormatTest, ATypedDeviceIsRefusedAndAFailedTestBringsANewDialogWithWhatWasApplied)
{
    make(true);
    // The dialog centres on the main window at every showing: it does not wander after each error.
    QMainWindow main;
    // The factory was given no parent, so this window is the one the dialog is expected to centre
    // on.
    main.setGeometry(30, 40, 641, 488);
    main.show();
    std::vector<QPoint> centres;
    const auto placed = [&](QDialog& dialog) { centres.push_back(dialog.frameGeometry().center()); };
    show({[&](QDialog& dialog) {
              placed(dialog);
              auto* check = find<QCheckBox>(dialog, "chbDownSample");
              auto* adRate = find<QComboBox>(dialog, "cbInputFreq");
              EXPECT_TRUE(check->isVisibleTo(&dialog));
              EXPECT_FALSE(adRate->isEnabled());
              check->click();
              EXPECT_TRUE(adRate->isEnabled());
              EXPECT_FALSE(adRate->isEditable());
              EXPECT_EQ(adRate->currentText(), "44100");
              // 44100 Hz is no whole multiple of 16000 Hz: the format test fails.
              typeInto(find<QComboBox>(dialog, "cbOutputFreq"), QStringLiteral("16000"));
              // With the box checked the A-D rate no longer follows the file rate: it stays at
              // 44100 while 16000 is typed, a ratio of 2.75.
              EXPECT_EQ(adRate->currentText(), "44100");
              // "Line" is only the beginning of "Line In", and a partial name does not count as a
              // choice.
              typeInto(find<QComboBox>(dialog, "cbDevice"), QStringLiteral("Line"));
              find<QComboBox>(dialog, "cbFormat")->setCurrentIndex(1);
              find<QPushButton>(dialog, "bbOK")->click();
          },
          [&](QDialog& dialog) {
              placed(dialog);
              // The same dialog with the operator's entries; the device is chosen now.
              EXPECT_EQ(find<QComboBox>(dialog, "cbDevice")->currentText(), "Line");
              EXPECT_EQ(find<QComboBox>(dialog, "cbFormat")->currentText(), "IMA ADPCM");
              find<QComboBox>(dialog, "cbDevice")->setCurrentIndex(1);
              find<QPushButton>(dialog, "bbOK")->click();
          },
          [&](QDialog& dialog) {
              placed(dialog);
              EXPECT_EQ(find<QComboBox>(dialog, "cbDevice")->currentText(), "USB Audio");
              EXPECT_EQ(find<QComboBox>(dialog, "cbFormat")->currentText(), "IMA ADPCM");
              EXPECT_EQ(find<QComboBox>(dialog, "cbOutputFreq")->currentText(), "16000");
              find<QPushButton>(dialog, "bbCancel")->click();
          }});
    // An assertion, so that a missing showing ends the test here instead of leaving fewer
    // positions to compare.
    ASSERT_EQ(centres.size(), 3u);
    for (const QPoint& centre : centres)
        EXPECT_LE((centre - main.frameGeometry().center()).manhattanLength(), 2)
            << centre.x() << "," << centre.y() << " (a pixel of rounding either way)";
    // The lines below index the first two notices, so the test must stop if they are not there.
    ASSERT_EQ(notices_.count(), 2u);
    EXPECT_EQ(notices_.notices()[0].caption, "Audio Device Error");
    EXPECT_EQ(notices_.notices()[1].caption, "Audio Format Error");
    // rfind() with position 0 matches only at the start, so this checks the opening words and
    // leaves the rest of the message free.
    EXPECT_EQ(notices_.notices()[1].text.rfind("For satisfactory downsampling", 0), 0u) << notices_.notices()[1].text;
    // The second OK had applied device 1 and IMA ADPCM, tag 0x11; after Cancel the device is 0 and
    // the tag 1, PCM, again.
    EXPECT_EQ(recorder_->DeviceID(), 0) << "Cancel restored the saved settings";
    EXPECT_EQ(recorder_->OutputFormat().FormatTag(), 1);
    EXPECT_FALSE(recorder_->FormatUntested());
}

// Passing false for allowChange disables OK, so Cancel is the step's way out.
TEST_F(ChooseFormatTest, ViewOnlyHasNoOk)
{
    make(false);
    show({[](QDialog& dialog) {
              EXPECT_FALSE(find<QPushButton>(dialog, "bbOK")->isEnabled());
              find<QPushButton>(dialog, "bbCancel")->click();
          }},
         false);
    EXPECT_EQ(notices_.count(), 0u);
}

} // namespace
} // namespace sorvane
