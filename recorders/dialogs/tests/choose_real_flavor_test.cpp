// The Log recorder's device and flavour dialog as widgets, off-screen: the controls by name, the
// channel modes following the flavour list, and OK applying what the lists show.
#include "recorders/dialogs/ChooseRealFlavor.h"

#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/messages/fakes/RecordingUserNotices.h"
#include "platform/ui/MessageBox.h"
#include "recorders/KVRHelixProd.h"
#include "recorders/tests/support/FakeHelixLibrary.h"
#include "recorders/tests/support/FakeHelixSdk.h"
#include "recorders/tests/support/RmFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>
#include <fstream>

namespace sorvane {
namespace {

using testing::FakeFlavour;

// Runs a real TKVRHelixProd on a fake SDK and operates its dialog from a timer. Unlike a queue of
// steps, show() serves a single showing, so a test calls it once for each dialog.
class ChooseRealFlavorTest : public ::testing::Test {
protected:
    // The application object outlives the suite and refers to argc and argv, hence the statics.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "choose_real_flavor";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        const std::string codecs = dir_.path() + "/Codecs/";
        std::filesystem::create_directories(codecs);
        // The codec folder needs just the file's presence here; it is created empty.
        std::ofstream(codecs + "dnet.hxcodec").close();
        auto sdk = testing::FakeHelixSdk::Create();
        FakeFlavour mono;
        mono.longName = "16 Kbps Music - AC-3";
        mono.sampleRate = 22050;
        mono.channelFormat = helix::kChannelFormatMono;
        FakeFlavour stereo;
        stereo.longName = "64 Kbps Stereo Music - AC-3";
        stereo.flavor = 1;
        // The order fixes the indexes the tests select: 0 is the mono flavour, 1 the stereo one.
        // The stereo entry keeps FakeFlavour's defaults for the fields not set above.
        sdk->SetFlavours({mono, stereo});
        THelixProdEnvironment env;
        env.settingsPath = dir_.file("Sorvane.ini");
        env.programFolder = dir_.path() + "/prog";
        // Answers every key with the codec folder. The path is captured by value because the local
        // string ends with SetUp() while the recorder keeps the callback.
        env.registry = [codecs](const std::string&) -> std::optional<std::string> { return codecs; };
        env.devices = &devices_;
        env.captures = &captures_;
        env.notices = &notices_;
        env.library = std::make_unique<testing::FakeHelixLibrary>(sdk);
        env.flavourForm = chooseRealFlavorFactory(nullptr);
        prod_ = std::make_unique<TKVRHelixProd>(std::move(env), false, false);
        prod_->Initialise();
    }
    // The timer is armed before the modal call and fires inside its event loop. `operate` must
    // close the dialog, or ShowSettingsDialog() does not return.
    void show(std::function<void(QDialog&)> operate, bool allowChange = true)
    {
        QTimer::singleShot(0, [operate] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->objectName() == "ChooseRealFlavor") {
                    operate(*dialog);
                    return;
                }
            // There is one look and no retry: a dialog not yet there when the timer fires is a
            // failure.
            ADD_FAILURE() << "no dialog";
        });
        prod_->ShowSettingsDialog(allowChange);
    }
    template <class T>
    static T* find(QDialog& dialog, const char* name)
    {
        T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    testing::TempFolder dir_;
    platform::FakeAudioInputDevices devices_{{{"Line In", true}, {"USB Audio", true}}};
    platform::FakeAudioCaptureFactory captures_;
    platform::RecordingUserNotices notices_;
    // Declared after the fakes so that it is destroyed before them; its environment points to
    // them.
    std::unique_ptr<TKVRHelixProd> prod_;
};

TEST_F(ChooseRealFlavorTest, ShowsTheChoiceAndTheModesFollowTheFlavour)
{
    show([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "RealAudio Device and Flavour");
        EXPECT_EQ(dialog.size(), QSize(559, 237));
        EXPECT_EQ(find<QComboBox>(dialog, "cbDevice")->count(), 2);
        // For these flavours the logo panel takes the place of the channel group. The radio
        // buttons inside are still set by the recorder, so the checks below hold although they are
        // hidden.
        EXPECT_FALSE(find<QGroupBox>(dialog, "gbChannelMode")->isVisibleTo(&dialog));
        EXPECT_TRUE(find<QFrame>(dialog, "plRealAudio")->isVisibleTo(&dialog));
        auto* flavours = find<QComboBox>(dialog, "cbFlavor");
        auto* mono = find<QRadioButton>(dialog, "rbMono");
        auto* stereo = find<QRadioButton>(dialog, "rbStereo");
        flavours->setCurrentIndex(0);
        // The mono flavour's 22050 Hz appears in kHz with one decimal.
        EXPECT_EQ(find<QLineEdit>(dialog, "edSampleRate")->text(), "Sample Rate 22.0kHz");
        EXPECT_TRUE(mono->isChecked());
        EXPECT_FALSE(stereo->isEnabled());
        // A change of index made in code emits the same signal as a pick by hand, so the recorder
        // has updated the modes before the next line runs.
        flavours->setCurrentIndex(1);
        EXPECT_TRUE(stereo->isChecked());
        EXPECT_FALSE(mono->isChecked());
        EXPECT_FALSE(mono->isEnabled());
        find<QPushButton>(dialog, "bbCancel")->click();
    });
    // The stereo flavour was selected when Cancel was pressed, so cmStereo here would mean that
    // browsing the list had already changed the recorder.
    EXPECT_EQ(prod_->ChannelMode(), TChannelMode::cmMono) << "Cancel applies nothing";
}

// The second showing uses the same recorder with changes not allowed, after the first has applied
// device 1 and flavour 1.
TEST_F(ChooseRealFlavorTest, OkAppliesTheListsAndViewOnlyHasNoOk)
{
    show([](QDialog& dialog) {
        find<QComboBox>(dialog, "cbDevice")->setCurrentIndex(1);
        find<QComboBox>(dialog, "cbFlavor")->setCurrentIndex(1);
        find<QPushButton>(dialog, "bbOK")->click();
    });
    EXPECT_EQ(prod_->StoredDeviceName(), "USB Audio");
    EXPECT_EQ(prod_->FlavourIndex(), 1);
    EXPECT_EQ(prod_->ChannelMode(), TChannelMode::cmStereo);
    show([](QDialog& dialog) {
        EXPECT_FALSE(find<QPushButton>(dialog, "bbOK")->isEnabled());
        // reject() takes the same path as the Cancel button, through done() and the recorder's
        // close query.
        dialog.reject();
    }, false);
}

} // namespace
} // namespace sorvane
