// The text-fit checker on small windows made for it: each kind of control with a text that fits and
// one that does not, a text cut off by its parent, a word-wrapped text too long for its label, a path
// elided in its middle by design and one cut off at its end, and table cells.
#include "platform/ui/tests/support/TextFit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include <functional>
#include <vector>
#include <memory>

using namespace sorvane::platform::testing;

namespace {

// A process can hold only one QApplication, so one is made only if none exists yet; the suite and
// the font scale test can then run in either order or alone. It is never deleted, and argc and
// argv are static because it keeps using them.
void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "text_fit_test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

const QString kText = QStringLiteral("Wednesday 14 Jan 2004");
const QString kHint = QStringLiteral("Select the day you want, then click the Hour tab above.");

// Measures in the widget's own font. The cases pass the window before its child exists, which
// works because the child inherits the window's font.
int textWidth(const QWidget& widget, const QString& text) { return QFontMetrics(widget.font()).horizontalAdvance(text); }

// One row of the table of cases. The build function only runs inside the test, so the table can be
// set up as a global before there is a QApplication.
struct Case {
    const char* name;
    std::function<void(QWidget& window)> build;  // one control named "x" (or cells) in a 400 x 200 window
    bool fits;
};

// The window owns the label, so callers may drop the pointer or use it to set more properties.
QLabel* label(QWidget& window, const QString& text, int width, int height = 30)
{
    auto* l = new QLabel(text, &window);
    l->setObjectName("x");
    l->setGeometry(10, 10, width, height);
    return l;
}

// GoogleTest finds this by its argument's type and prints the case's name on a failure; without it
// the parameter would appear as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Works for any button class with a (text, parent) constructor. An ampersand in the text marks the
// shortcut letter and is not drawn, which is why the "&PAUSE" case measures "PAUSE".
template <class Button>
Button* button(QWidget& window, const QString& text, int width)
{
    auto* b = new Button(text, &window);
    b->setObjectName("x");
    b->setGeometry(10, 10, width, 30);
    return b;
}

// A table of the given cells (rows of columns), its header hidden.
QTableView* table(QWidget& window, const std::vector<std::vector<QString>>& rows, int width)
{
    // The view does not own its model, so the window is made the parent. The column count comes
    // from the first row, so rows must not be empty.
    auto* model = new QStandardItemModel(static_cast<int>(rows.size()), static_cast<int>(rows.front().size()), &window);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            model->setItem(static_cast<int>(r), static_cast<int>(c), new QStandardItem(rows[r][c]));
    auto* t = new QTableView(&window);
    t->setObjectName("x");
    // The model must be set before a caller sizes the columns, since without it there are no
    // columns to size.
    t->setModel(model);
    t->setGeometry(0, 0, width, 150);
    // A visible header would have its section texts checked too, and a narrow column could then
    // give a second misfit besides the cell's.
    t->horizontalHeader()->hide();
    return t;
}

// The application is made once, before the first case, because no widget can be built without it.
class TextFitChecker : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
};

TEST_P(TextFitChecker, FindsWhatDoesNotFit)
{
    QWidget window;
    window.setObjectName("window");
    window.resize(400, 200);
    // The controls are added before show(), since children added to a window already shown stay
    // hidden and the checker looks only at visible widgets.
    GetParam().build(window);
    window.show();
    const auto misfits = FindTextMisfits(window);
    if (GetParam().fits) {
        EXPECT_TRUE(misfits.empty()) << DescribeMisfits(misfits);
    } else {
        // An ASSERT, because the next line reads misfits[0] and must not run on an empty list.
        // Exactly one is expected, so a fault reported twice fails as well.
        ASSERT_EQ(misfits.size(), 1u) << DescribeMisfits(misfits);
        // rfind with position 0 matches only at the start, so this accepts "x", a cell of "x" and
        // a path that begins with "x-panel".
        EXPECT_EQ(misfits[0].Where.rfind("x", 0), 0u) << misfits[0].Where;
        EXPECT_FALSE(DescribeMisfits(misfits).empty());
    }
}

// Sizes are taken from the font at run time, with a few pixels added or removed, so a case stays
// just inside or just outside its limit whatever the font.
const Case kCases[] = {
    {"LabelWideEnough", [](QWidget& w) { label(w, kText, textWidth(w, kText) + 2); }, true},
    {"LabelTooNarrow", [](QWidget& w) { label(w, kText, textWidth(w, kText) - 4); }, false},
    {"LabelTooLow", [](QWidget& w) { label(w, kText, 300, QFontMetrics(w.font()).height() - 3); }, false},
    {"FramedLabelLosesItsFrameAndIndent",
     [](QWidget& w) {
         // The same width as in LabelWideEnough, where the text fits. The frame takes a pixel on
         // each side, which uses up the 2 spare ones, and a framed label also indents its text.
         auto* l = label(w, kText, textWidth(w, kText) + 2);
         l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
         l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
     },
     false},
    {"LabelRunningPastItsParent",
     [](QWidget& w) {
         auto* panel = new QWidget(&w);
         panel->setObjectName("x-panel");  // the misfit's path begins with the panel
         // The label starts at 5 in a panel 60 wide, so only 55 of its 300 pixels can be seen.
         panel->setGeometry(0, 0, 60, 50);
         auto* l = new QLabel(kText, panel);
         l->setObjectName("x");
         l->setGeometry(5, 5, 300, 30);
     },
     false},
    {"WrappedLabelWithRoom", [](QWidget& w) { label(w, kHint, 120, 120)->setWordWrap(true); }, true},
    {"WrappedLabelTooLow", [](QWidget& w) { label(w, kHint, 120, 30)->setWordWrap(true); }, false},
    {"WrappedLabelWithAWordTooWide",
     [](QWidget& w) { label(w, "see /srv/recordings/Logger/Audio", 60, 150)->setWordWrap(true); }, false},
    {"PathElidedInItsMiddleWithTheWholePathInItsTip",
     [](QWidget& w) {
         // The tip is rich text with a second sentence after the path, so the whole path has to be
         // found within it, not compared with the entire tip.
         auto* l = label(w, QStringLiteral("/srv/rec\u2026/38000.5 x.rm"), 300);
         l->setToolTip("<p>/srv/recordings/Logger/Audio/38000.5 x.rm<br>Right click for more.</p>");
     },
     true},
    {"PathElidedInItsMiddleWithAPlainTipThatKeepsItsBlanks",
     [](QWidget& w) {
         // Two blanks stand between the year and the time in both texts; a plain tip must be
         // matched with its blanks as they are.
         auto* l = label(w, QStringLiteral("REC /srv/\u2026/38000.5 x Wed 14 Jan 2004  12_00 PM.rm"), 380);
         l->setToolTip("REC /srv/recordings/Logger/Audio/38000.5 x Wed 14 Jan 2004  12_00 PM.rm");
     },
     true},
    {"PathElidedWithoutTheWholePath",
     [](QWidget& w) { label(w, QStringLiteral("/srv/rec\u2026/38000.5 x.rm"), 300)->setToolTip("/srv"); }, false},
    {"TextCutOffAtItsEnd", [](QWidget& w) { label(w, QStringLiteral("/srv/recordings/Logg\u2026"), 300); }, false},
    {"ButtonWideEnough", [](QWidget& w) { button<QPushButton>(w, "&PAUSE", textWidth(w, "PAUSE") + 20); }, true},
    {"ButtonTooNarrow", [](QWidget& w) { button<QPushButton>(w, "PAUSE", textWidth(w, "PAUSE")); }, false},
    {"CheckBoxTooNarrow",
     [](QWidget& w) { button<QCheckBox>(w, "Sync To Hardware Clock", textWidth(w, "Sync To Hardware Clock")); },
     false},
    {"TableCellsThatFitTheirColumns",
     [](QWidget& w) { table(w, {{"Wed", " 10_00 PM"}, {"Thu", " 4_00 AM"}}, 380)->resizeColumnsToContents(); },
     true},
    {"TableCellCutOff",
     [](QWidget& w) {
         // The first 39 rows fit, and the long cell is in the 40th, far below the 150 pixels of
         // the view.
         std::vector<std::vector<QString>> rows(39, {"Wed"});
         rows.push_back({"a far longer cell, out of sight"});
         table(w, rows, 380)->setColumnWidth(0, 60);
     },
     false},
    {"TableCellThatFitsOnlyWithoutItsGridLine",
     [](QWidget& w) {
         QTableView* t = table(w, {{"08"}}, 380);
         // Otherwise the header's minimum could keep the column wider than "08" needs, and taking
         // one pixel away would cut nothing.
         t->horizontalHeader()->setMinimumSectionSize(0);
         t->resizeColumnToContents(0);  // the cell's hint and its grid line's pixel
         t->setColumnWidth(0, t->columnWidth(0) - 1);
     },
     false},
    {"TableColumnPastTheEdgeOfAViewThatCannotScrollSideways",
     [](QWidget& w) {
         // The columns take 80 + 60 = 140 pixels in a view 100 wide. Each text fits its own
         // column, so the misfit comes from the view's edge alone.
         QTableView* t = table(w, {{"Wed", "2004"}}, 100);
         t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         t->setColumnWidth(0, 80);
         t->setColumnWidth(1, 60);
     },
     false},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Controls, TextFitChecker, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextFitFontScale, ScalesTheApplicationFontForItsLifeAndRestoresIt)
{
    ensureApplication();
    const qreal before = QApplication::font().pointSizeF();
    {
        // The inner block ends the scaler's life before the last check, which needs the old size
        // back. The label is made inside it because it is the new widgets that must take up the
        // larger font.
        ScopedApplicationFontScale larger(1.25);
        EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), before * 1.25);
        QLabel made(kText);
        EXPECT_DOUBLE_EQ(made.font().pointSizeF(), before * 1.25);
    }
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), before);
}

} // namespace
