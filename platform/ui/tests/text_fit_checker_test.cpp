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
#include <memory>

using namespace sorvane::platform::testing;

namespace {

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

int textWidth(const QWidget& widget, const QString& text) { return QFontMetrics(widget.font()).horizontalAdvance(text); }

struct Case {
    const char* name;
    std::function<void(QWidget& window)> build;  // one control named "x" (or cells) in a 400 x 200 window
    bool fits;
};

QLabel* label(QWidget& window, const QString& text, int width, int height = 30)
{
    auto* l = new QLabel(text, &window);
    l->setObjectName("x");
    l->setGeometry(10, 10, width, height);
    return l;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TextFitChecker : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
};

TEST_P(TextFitChecker, FindsWhatDoesNotFit)
{
    QWidget window;
    window.setObjectName("window");
    window.resize(400, 200);
    GetParam().build(window);
    window.show();
    const auto misfits = FindTextMisfits(window);
    if (GetParam().fits) {
        EXPECT_TRUE(misfits.empty()) << DescribeMisfits(misfits);
    } else {
        ASSERT_EQ(misfits.size(), 1u) << DescribeMisfits(misfits);
        EXPECT_EQ(misfits[0].Where.rfind("x", 0), 0u) << misfits[0].Where;
        EXPECT_FALSE(DescribeMisfits(misfits).empty());
    }
}

const Case kCases[] = {
    {"LabelWideEnough", [](QWidget& w) { label(w, kText, textWidth(w, kText) + 2); }, true},
    {"LabelTooNarrow", [](QWidget& w) { label(w, kText, textWidth(w, kText) - 4); }, false},
    {"LabelTooLow", [](QWidget& w) { label(w, kText, 300, QFontMetrics(w.font()).height() - 3); }, false},
    {"FramedLabelLosesItsFrameAndIndent",
     [](QWidget& w) {
         auto* l = label(w, kText, textWidth(w, kText) + 2);
         l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
         l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
     },
     false},
    {"LabelRunningPastItsParent",
     [](QWidget& w) {
         auto* panel = new QWidget(&w);
         panel->setObjectName("x-panel");  // the misfit's path begins with the panel
         panel->setGeometry(0, 0, 60, 50);
         auto* l = new QLabel(kText, panel);
         l->setObjectName("x");
         l->setGeometry(5, 5, 300, 30);
     },
     false},
    {"WrappedLabelWithRoom",
     [](QWidget& w) {
         auto* l = label(w, "Select the day you want, then click the Hour tab above.", 120, 120);
         l->setWordWrap(true);
     },
     true},
    {"WrappedLabelTooLow",
     [](QWidget& w) {
         auto* l = label(w, "Select the day you want, then click the Hour tab above.", 120, 30);
         l->setWordWrap(true);
     },
     false},
    {"WrappedLabelWithAWordTooWide",
     [](QWidget& w) {
         auto* l = label(w, "see /srv/recordings/Logger/Audio", 60, 150);
         l->setWordWrap(true);
     },
     false},
    {"PathElidedInItsMiddleWithTheWholePathInItsTip",
     [](QWidget& w) {
         auto* l = label(w, QStringLiteral("/srv/rec\u2026/38000.5 x.rm"), 300);
         l->setToolTip("<p>/srv/recordings/Logger/Audio/38000.5 x.rm<br>Right click for more.</p>");
     },
     true},
    {"PathElidedWithoutTheWholePath",
     [](QWidget& w) { label(w, QStringLiteral("/srv/rec\u2026/38000.5 x.rm"), 300)->setToolTip("/srv"); }, false},
    {"TextCutOffAtItsEnd", [](QWidget& w) { label(w, QStringLiteral("/srv/recordings/Logg\u2026"), 300); }, false},
    {"ButtonWideEnough",
     [](QWidget& w) {
         auto* b = new QPushButton("&PAUSE", &w);
         b->setObjectName("x");
         b->setGeometry(10, 10, textWidth(w, "PAUSE") + 20, 30);
     },
     true},
    {"ButtonTooNarrow",
     [](QWidget& w) {
         auto* b = new QPushButton("PAUSE", &w);
         b->setObjectName("x");
         b->setGeometry(10, 10, textWidth(w, "PAUSE"), 30);
     },
     false},
    {"CheckBoxTooNarrow",
     [](QWidget& w) {
         auto* c = new QCheckBox("Sync To Hardware Clock", &w);
         c->setObjectName("x");
         c->setGeometry(10, 10, textWidth(w, "Sync To Hardware Clock"), 30);
     },
     false},
    {"TableCellsThatFitTheirColumns",
     [](QWidget& w) {
         auto* model = new QStandardItemModel(3, 2, &w);
         for (int r = 0; r < 3; ++r) {
             model->setItem(r, 0, new QStandardItem("Wed"));
             model->setItem(r, 1, new QStandardItem(" 10_00 PM"));
         }
         auto* t = new QTableView(&w);
         t->setObjectName("x");
         t->setModel(model);
         t->setGeometry(0, 0, 380, 150);
         t->resizeColumnsToContents();
     },
     true},
    {"TableCellCutOff",
     [](QWidget& w) {
         auto* model = new QStandardItemModel(40, 1, &w);
         for (int r = 0; r < 40; ++r)
             model->setItem(r, 0, new QStandardItem(r == 39 ? "a far longer cell, out of sight" : "Wed"));
         auto* t = new QTableView(&w);
         t->setObjectName("x");
         t->setModel(model);
         t->setGeometry(0, 0, 380, 150);
         t->horizontalHeader()->hide();
         t->setColumnWidth(0, 60);
     },
     false},
    {"TableCellThatFitsOnlyWithoutItsGridLine",
     [](QWidget& w) {
         auto* model = new QStandardItemModel(1, 1, &w);
         model->setItem(0, 0, new QStandardItem("08"));
         auto* t = new QTableView(&w);
         t->setObjectName("x");
         t->setModel(model);
         t->setGeometry(0, 0, 380, 150);
         t->horizontalHeader()->hide();
         t->horizontalHeader()->setMinimumSectionSize(0);
         t->resizeColumnToContents(0);                // the cell's hint and its grid line's pixel
         t->setColumnWidth(0, t->columnWidth(0) - 1);
     },
     false},
    {"TableColumnPastTheEdgeOfAViewThatCannotScrollSideways",
     [](QWidget& w) {
         auto* model = new QStandardItemModel(1, 2, &w);
         model->setItem(0, 0, new QStandardItem("Wed"));
         model->setItem(0, 1, new QStandardItem("2004"));
         auto* t = new QTableView(&w);
         t->setObjectName("x");
         t->setModel(model);
         t->setGeometry(0, 0, 100, 150);
         t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         t->setColumnWidth(0, 80);
         t->setColumnWidth(1, 60);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Controls, TextFitChecker, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextFitFontScale, ScalesTheApplicationFontForItsLifeAndRestoresIt)
{
    ensureApplication();
    const qreal before = QApplication::font().pointSizeF();
    {
        ScopedApplicationFontScale larger(1.25);
        EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), before * 1.25);
        QLabel made(kText);
        EXPECT_DOUBLE_EQ(made.font().pointSizeF(), before * 1.25);
    }
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), before);
}

} // namespace
