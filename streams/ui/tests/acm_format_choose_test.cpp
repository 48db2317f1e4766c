// The format-choice dialog run as the copier runs it, driven by its widgets off-screen.
#include "streams/ui/TDSACMFormatChoose.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace sorvane;

namespace {

// QApplication keeps references to argc and argv, so they must live as long as it does; hence
// namespace scope rather than locals.
int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};

class FormatChooseTest : public ::testing::Test {
protected:
    // A process may hold only one QApplication, so an existing one is reused and a new one is kept
    // for later suites.
    static void SetUpTestSuite()
    {
        if (QApplication::instance() == nullptr)
            app = new QApplication(argc, argv);
    }

    // Runs the dialog with `drive` acting on it once it is open.
    std::unique_ptr<TDSWaveFormat> Run(TDSACMFormatChoose& choose, std::function<void(QDialog&)> drive)
    {
        // Execute blocks in the dialog's own event loop, so the driver is queued first and fires
        // from inside that loop. The driver must close the dialog, for example by clicking a
        // button, or Execute doesn't return.
        QTimer::singleShot(0, [drive] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            drive(*dialog);
        });
        return choose.Execute();
    }

    static inline QApplication* app = nullptr;
    // Static so that the timer's lambda can store it without a capture and the test can read it
    // after the dialog is gone.
    static inline QString title;
};

TEST_F(FormatChooseTest, ChoosingAFormatReturnsItWithItsTexts)
{
    TDSACMFormatChoose choose;
    choose.Title = "Choose an audio format";
    std::unique_ptr<TDSWaveFormat> chosen = Run(choose, [](QDialog& d) {
        auto* tags = d.findChild<QListWidget*>("lbFormatTags");
        auto* formats = d.findChild<QListWidget*>("lbFormats");
        ASSERT_NE(tags, nullptr);
        ASSERT_NE(formats, nullptr);
        // The row is found by its text, so the test doesn't depend on the order of tags. Setting
        // it runs the dialog's handler at once, which refills lbFormats before row 1 is picked;
        // that row is the 8 kHz stereo entry expected below.
        tags->setCurrentRow(tags->row(tags->findItems("CCITT u-Law", Qt::MatchExactly).front()));
        formats->setCurrentRow(1);
        d.findChild<QPushButton*>("btOK")->click();
    });
    EXPECT_EQ(title, "Choose an audio format");
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->IsComplete());
    EXPECT_EQ(chosen->FormatTag(), 7);
    EXPECT_EQ(chosen->SamplesPerSec(), 8000u);
    EXPECT_EQ(chosen->Channels(), 2);
    EXPECT_EQ(choose.FormatTagName, "CCITT u-Law");
    EXPECT_EQ(choose.FormatName, "8.000 kHz, 8 Bit, Stereo");
}

TEST_F(FormatChooseTest, CancelReturnsNothingAndKeepsTheTexts)
{
    TDSACMFormatChoose choose;
    choose.FormatTagName = "before";
    // The format set here should come up preselected, which the driver checks through the current
    // item before it cancels.
    choose.SetFormat(*TDSWaveFormat::CreatePCM16(44100, 2));
    std::unique_ptr<TDSWaveFormat> chosen = Run(choose, [](QDialog& d) {
        EXPECT_EQ(d.findChild<QListWidget*>("lbFormats")->currentItem()->text(), "44.100 kHz, 16 Bit, Stereo");
        d.findChild<QPushButton*>("btCancel")->click();
    });
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(choose.FormatTagName, "before");
    EXPECT_EQ(choose.FormatName, "");
}

TEST_F(FormatChooseTest, RestrictedListsShowOnlyMatchingFormats)
{
    TDSACMFormatChoose choose;
    choose.EnumFormat->SetFormatTag(0x31);
    std::unique_ptr<TDSWaveFormat> chosen = Run(choose, [](QDialog& d) {
        auto* tags = d.findChild<QListWidget*>("lbFormatTags");
        ASSERT_EQ(tags->count(), 1);
        EXPECT_EQ(tags->item(0)->text(), "GSM 6.10");
        EXPECT_EQ(d.findChild<QListWidget*>("lbFormats")->count(), 4);
        // No row is picked first: OK responds to the click only if the model already had a format
        // selected when the dialog opened.
        d.findChild<QPushButton*>("btOK")->click();
    });
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->FormatTag(), 0x31);
    // Execute is called directly, without Run, because the exception is expected before a dialog
    // exists to be driven. EnumFormat is replaced since it still carries the tag from the first
    // half.
    choose.EnumFlags = FlagOf(feSuggest);
    choose.EnumFormat = TDSWaveFormat::CreateEmpty();
    EXPECT_THROW(choose.Execute(), std::exception) << "suggestions need an enumeration format";
}

} // namespace
