// A path in a room too narrow for it keeps its file name whole and gives up the folder first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include <functional>

#include "platform/ui/TextElision.h"

namespace sorvane::platform {
namespace {

// Fonts and their metrics need a QApplication first, so the test calls this before anything else.
// The object is made on the first call and kept for the rest of the run; argc and argv are static
// because QApplication goes on using them after its constructor returns.
QApplication& application() {
    static int argc = 1;
    static char name[] = "text_elision_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

TEST(ElideFolderFirst, TheNameStaysWholeWhileTheFolderGivesWay) {
    application();
    const QFontMetrics metrics(QApplication::font());
    const QString prefix = "  REC ";
    const QString folder = "/home/op/Logger/Audio/";
    const QString name = "46386.363835 studio-pc Wed 30 Dec 2026  08_43:55.rm";
    // The prefix is measured with the name because every case expects it to be shown whole.
    const int nameWidth = metrics.horizontalAdvance(prefix + name);
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* what;
        int width;
        std::function<void(const QString&)> check;
    };
    // The widths are measured in the font in use, not written in pixels, so each case keeps its
    // meaning on a machine with other fonts.
    const Case cases[] = {
        {"room for all: the whole text", metrics.horizontalAdvance(prefix + folder + name),
         [&](const QString& shown) { EXPECT_EQ(shown, prefix + folder + name); }},
        {"room for the name and some folder: the folder's middle goes",
         nameWidth + metrics.horizontalAdvance("/home/" + ellipsis + "Audio/"),
         [&](const QString& shown) {
             EXPECT_TRUE(shown.startsWith(prefix + "/")) << shown.toStdString();
             EXPECT_TRUE(shown.endsWith("/" + name)) << shown.toStdString();
             EXPECT_TRUE(shown.contains(ellipsis)) << shown.toStdString();
         }},
        {"room for less than the name: the name's middle goes, its end stays", nameWidth / 2,
         [&](const QString& shown) {
             // Here the whole folder has shrunk to the ellipsis before its last slash, and the cut
             // name must still end in its extension.
             EXPECT_TRUE(shown.startsWith(prefix + ellipsis + "/")) << shown.toStdString();
             EXPECT_TRUE(shown.endsWith(".rm")) << shown.toStdString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = ElideFolderFirst(prefix, folder + name, metrics, c.width);
        c.check(shown);
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width) << shown.toStdString();
    }
}

} // namespace
} // namespace sorvane::platform
