// Finds the texts of a window that do not fit their room at the font in use, for widget tests of
// any of the program's windows. Use it as a table of windows and font sizes:
//
//     ScopedApplicationFontScale larger(1.25);   // before the window is made
//     MyWindow window(...);  window.show();       // filled as the operator sees it
//     const auto misfits = FindTextMisfits(window);
//     EXPECT_TRUE(misfits.empty()) << DescribeMisfits(misfits);
//
// What counts (only widgets visible in the window, with their own font):
// - labels: every line of a plain label, or the wrapped text of a word-wrapped one (a word wider than
//   the room does not fit), inside the label's contents rect less its margin and indent;
// - push buttons, tool buttons with text, check boxes and radio buttons: the text (and icon) inside
//   the style's contents rect of the control;
// - group box titles, tabs of tab bars, and the sections of visible headers;
// - item views (tables, trees, lists): every cell of every row of the model (rows scrolled out of
//   sight too) in a column that is not hidden: the delegate's size hint against the cell, the font's
//   height against the row; a view that cannot scroll sideways must also show each column whole.
// The room is clipped by every parent up to the window: a text that runs past its parent's edge is
// cut off too. A text ending in "…" was cut off. A label elided by design in its middle
// ("/srv/rec…/38000.5 x.rm") fits when its tool tip holds the whole text and the elided text fits.
#pragma once

#include <QFont>

#include <string>
#include <vector>

class QWidget;

namespace sorvane::platform::testing {

struct TextMisfit {
    std::string Where;  // object names from the window down ("Panel2/plStartTime", "PlayGrid[row 3, column 9]")
    std::string Text;
    int NeededWidth = 0, NeededHeight = 0;
    int RoomWidth = 0, RoomHeight = 0;  // what is visible of the room
};

std::vector<TextMisfit> FindTextMisfits(const QWidget& window);

// One line per misfit, for a failure message.
std::string DescribeMisfits(const std::vector<TextMisfit>& misfits);

// The application font at scale times the size it had, for the life of the object (set it before
// the windows are made, so that every font derived from the application's follows).
class ScopedApplicationFontScale {
public:
    explicit ScopedApplicationFontScale(double scale);
    ~ScopedApplicationFontScale();
    ScopedApplicationFontScale(const ScopedApplicationFontScale&) = delete;
    ScopedApplicationFontScale& operator=(const ScopedApplicationFontScale&) = delete;

private:
    QFont saved_;
};

// Saves a picture of the window as <dir>/<name>.png when the environment names a folder in
// SORVANE_TEXT_FIT_SHOTS (to look at a layout while it is being mended); does nothing otherwise.
void SaveWindowPictureIfAsked(QWidget& window, const std::string& name);

} // namespace sorvane::platform::testing
