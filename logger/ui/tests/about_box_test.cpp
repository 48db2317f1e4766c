// The about box, modal and as the start-up splash, with the values of the program file it reads.
#include "logger/ui/KVRAbout.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

// The test program carries its own version values: NUL-separated Key=Value entries in a named
// section, which the tests read back through Self(). The used attribute keeps the array although
// no code refers to it. The angle brackets and ampersand in CompanyName would show differently if
// a label took the text as markup.
__attribute__((used, section(".sorvane_version"))) const char kAboutTestVersion[] =
    "Translation=040904B0\0CompanyName=Test <Company> & Co\0FileDescription=About test\0FileVersion=1.2.3.4\0"
    "LegalCopyright=(c) Test\0Comments=test comments";

namespace sorvane {
namespace {

QApplication& App() {
    // QApplication keeps references to argc and argv, so they are static and live as long as it
    // does.
    static int argc = 1;
    static char name[] = "about-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: a QApplication must not be torn down among the program's static destructors.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

QString LabelText(QWidget* box, const char* name) {
    auto* label = box->findChild<QLabel*>(name);
    // A missing label gives a text that fails the comparison, instead of a null dereference that
    // would end the test run.
    return label ? label->text() : QStringLiteral("(missing)");
}

TEST(AboutBox, ModalBoxShowsTheProgramFilesValuesAsPlainText) {
    App();
    TKVRAbout about(Self(), "Sorvane");
    bool checked = false;
    // Queued before ShowAbout, which blocks while the modal box is up: the checks run from the
    // box's event loop, and CloseAbout there lets ShowAbout return.
    QTimer::singleShot(0, [&] {
        TAboutSplash* box = about.AboutSplash();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), "AboutSplash");
        EXPECT_EQ(box->size(), QSize(600, 183));
        EXPECT_EQ(box->windowTitle(), "About Sorvane");
        EXPECT_EQ(LabelText(box, "lbFileDescription"), "About test");
        EXPECT_EQ(LabelText(box, "lbFileVersion"), "1.2.3.4");
        EXPECT_EQ(LabelText(box, "lbCompanyName"), "Test <Company> & Co");
        EXPECT_EQ(box->findChild<QLabel*>("lbCompanyName")->textFormat(), Qt::PlainText);
        // No entry spells out the language, so its line has to come from the Translation value.
        EXPECT_EQ(box->memoInf()->toPlainText(),
                  "Comments - test comments\n------------\nLanguage - English (United States)");
        EXPECT_TRUE(box->btLicense()->isHidden()) << "no credits text: no License/Credits button";
        checked = true;
        about.CloseAbout();
    });
    about.ShowAbout();
    EXPECT_TRUE(checked);
    EXPECT_EQ(about.AboutSplash(), nullptr);
    about.CloseAbout(); // nothing shown: nothing happens
}

TEST(AboutBox, SplashShowsTheStatusAndCloseAboutClosesCreditsAndBox) {
    App();
    TKVRAbout about(Self(), "Sorvane");
    // A non-empty status text selects the splash, which does not block, so the checks can follow
    // in line.
    about.SetInitMsg("Initialising...");
    about.ShowAbout(); // returns at once
    ASSERT_NE(about.AboutSplash(), nullptr);
    EXPECT_EQ(about.AboutSplash()->memoInf()->toPlainText(), "Initialising...");
    EXPECT_EQ(about.AboutSplash()->lbInf()->text(), "Status");
    EXPECT_TRUE(about.AboutSplash()->btAboutOK()->isHidden());
    EXPECT_EQ(about.AboutSplash()->height(), 183 - 16);
    about.CloseAbout();
    EXPECT_EQ(about.AboutSplash(), nullptr);

    // Clearing the status text brings back the modal box for the second half.
    about.SetInitMsg({});
    about.LicenseLines() << "Credits line";
    bool creditsSeen = false;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(about.AboutSplash(), nullptr);
        EXPECT_FALSE(about.AboutSplash()->btLicense()->isHidden());
        // Queued before the click, so that it finds the credits form open even while click() has
        // not yet returned.
        QTimer::singleShot(0, [&] {
            ASSERT_NE(about.CreditsForm(), nullptr);
            EXPECT_EQ(about.CreditsForm()->Memo1()->toPlainText(), "Credits line");
            EXPECT_EQ(about.CreditsForm()->windowTitle(), "Sorvane - License/Credits");
            creditsSeen = true;
            about.CloseAbout(); // closes both
        });
        about.AboutSplash()->btLicense()->click();
    });
    about.ShowAbout();
    // Shows that the nested checks ran; without it, a callback that never fired would pass
    // unnoticed.
    EXPECT_TRUE(creditsSeen);
    EXPECT_EQ(about.AboutSplash(), nullptr);
    EXPECT_EQ(about.CreditsForm(), nullptr);
}

} // namespace
} // namespace sorvane
