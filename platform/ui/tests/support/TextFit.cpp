/*
 * Finds the texts of a window that do not show in full, by measuring each one and comparing it
 * with the room its widget gives it. FindTextMisfits runs a Checker, whose walk goes down the
 * widget tree, picks at most one check per widget by its type and collects the results in misfits.
 * Rects are mapped to window coordinates where clipping by parents has to count. DescribeMisfits
 * turns the list into lines for a test's output. The font scale changes the application font for
 * its own lifetime, so that the same checks can be run with other font sizes.
 */
#include "platform/ui/tests/support/TextFit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QStyleOptionHeader>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <map>
#include <cstdlib>
#include <sstream>

namespace sorvane::platform::testing {

namespace {

constexpr int kMostRowsPerView = 5000;  // enough for every list a test fills; keeps a test quick
const QChar kEllipsis(0x2026);

// The object names from below the window down to the widget.
std::string pathOf(const QWidget& widget, const QWidget& window)
{
    std::vector<std::string> names;
    for (const QWidget* w = &widget; w && w != &window; w = w->parentWidget()) {
        const QString name = w->objectName();
        // A widget without an object name appears by its class name, so the path has no gaps.
        names.push_back(name.isEmpty() ? w->metaObject()->className() : name.toStdString());
    }
    std::string path;
    // The names were gathered from the widget upwards, so they are joined in reverse, outermost
    // first.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += (path.empty() ? "" : "/") + *it;
    // The path is empty only when the widget is the window itself.
    return path.empty() ? window.objectName().toStdString() : path;
}

// A rect of the widget in the window's coordinates, cut to what its parents up to the window show.
QRect visiblePart(const QWidget& widget, const QWidget& window, const QRect& local)
{
    QRect shown(widget.mapTo(&window, local.topLeft()), local.size());
    // Stops at the window's parent, not at the window, so that the window's own area makes the
    // last cut.
    for (const QWidget* w = widget.parentWidget(); w && w != window.parentWidget(); w = w->parentWidget()) {
        const QRect area(w == &window ? QPoint(0, 0) : w->mapTo(&window, QPoint(0, 0)), w->size());
        // The rect can end up empty, when a parent shows nothing of it; no text then counts as
        // lying inside.
        shown &= area;
    }
    return shown;
}

// One pass over a window. Entries are appended to misfits and never removed or reordered, because
// checkItemView remembers positions in it.
struct Checker {
    const QWidget& window;
    std::vector<TextMisfit> misfits;

    void add(const std::string& where, const QString& text, QSize needed, QSize room)
    {
        misfits.push_back({where, text.toStdString(), needed.width(), needed.height(), room.width(), room.height()});
    }

    // The text, of the needed size and aligned in room (the widget's coordinates), must lie inside
    // what the window shows of room.
    void checkPlaced(const QWidget& widget, const QString& text, QSize needed, const QRect& room,
                     Qt::Alignment alignment, const std::string& where)
    {
        const QRect placed = QStyle::alignedRect(widget.layoutDirection(), alignment, needed, room);
        const QRect shown = visiblePart(widget, window, room);
        const QRect placedInWindow(widget.mapTo(&window, placed.topLeft()), placed.size());
        // A text can fit its room and still be cut by a parent. Take a room of 100x20 at x = 250
        // in a window 300 wide: a left-aligned text of 60 px would end at 310, so it is a misfit,
        // with a reported room of 50x20, the part that shows.
        if (needed.width() > room.width() || needed.height() > room.height() || !shown.contains(placedInWindow))
            add(where, text, needed, shown.size());
    }

    // A text ending in "…" was cut off; one elided in its middle by design carries the whole text in
    // its tool tip.
    static bool elidedByDesign(const QString& text, const QString& toolTip)
    {
        const qsizetype at = text.indexOf(kEllipsis);
        // No ellipsis gives -1, one at the very start 0; neither is a middle elision, nor is one
        // at the end.
        if (at <= 0 || at == text.size() - 1)
            return false;
        // A plain tip keeps its blanks (a recording's name holds two before its time); only a rich
        // one is read as HTML, as the tip shows it.
        const QString whole =
            Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText() : toolTip;
        // Both halves must occur in the tip in their order. For "/home/…/a.rm" with the tip
        // "/home/rec/a.rm", "/home/" is found at 0 and "/a.rm" is searched from 6 and found at 9.
        // An empty tip does not hold the first half, so such a text counts as cut.
        const QString before = text.left(at).trimmed(), after = text.mid(at + 1).trimmed();
        const qsizetype head = whole.indexOf(before);
        return head >= 0 && whole.indexOf(after, head + before.size()) >= 0;
    }

    void checkLabel(const QLabel& label)
    {
        QString text = label.text();
        if (text.isEmpty())
            return;
        // Follows the label's own choice under AutoText. Tags of a rich text are not shown, so
        // they must not be measured either.
        const bool rich = label.textFormat() == Qt::RichText ||
                          (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (rich)
            text = QTextDocumentFragment::fromHtml(text).toPlainText();
        const std::string where = pathOf(label, window);
        if (text.endsWith(kEllipsis) || (text.contains(kEllipsis) && !elidedByDesign(text, label.toolTip()))) {
            // The text is already cut, so its full size cannot be measured; the needed size stays
            // an invalid QSize and is printed as -1x-1.
            add(where, text, {}, label.contentsRect().size());
            return;
        }
        QRect room = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
        const QFontMetrics fm(label.font());
        int indent = label.indent();
        // A negative indent means that QLabel picks it: half the width of an "x" with a frame,
        // otherwise none. An "x" of 7 px gives 3.
        if (indent < 0)
            indent = label.frameWidth() > 0 ? fm.horizontalAdvance(QLatin1Char('x')) / 2 : 0;
        // Resolves leading and trailing alignment for right-to-left layouts, so the tests below
        // see the real side. The indent narrows the room only at an edge the text is aligned to; a
        // centred text has none.
        const Qt::Alignment align = QStyle::visualAlignment(label.layoutDirection(), label.alignment());
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (align & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
        // With a buddy the label hides the "&" of a mnemonic, so it must not add to the width;
        // without one it shows as a character.
        const int flags = Qt::TextExpandTabs | (label.wordWrap() ? Qt::TextWordWrap : 0) |
                          (label.buddy() ? Qt::TextShowMnemonic : 0);
        // A wrapped text is held to the room's width and shows a misfit by its height. Without
        // wrapping the bound is far wider than a label, so the line comes out at its full width.
        const int width = label.wordWrap() ? std::max(1, room.width()) : 100000;
        const QRect bounds = fm.boundingRect(0, 0, width, 100000, flags, text);
        checkPlaced(label, text, bounds.size(), room, label.alignment(), where);
    }

    void checkButton(const QAbstractButton& button)
    {
        const QString text = button.text();
        if (text.isEmpty())
            return;
        const std::string where = pathOf(button, window);
        const QFontMetrics fm(button.font());
        // The "&" before a shortcut letter is not drawn, and so not counted.
        const QSize textSize = fm.size(Qt::TextShowMnemonic, text);
        QSize needed = textSize;
        if (!button.icon().isNull()) {
            // The icon stands beside the text with a gap of 4: a text of 50x14 with an icon of
            // 16x16 needs 70x16.
            needed.rwidth() += button.iconSize().width() + 4;
            needed.setHeight(std::max(needed.height(), button.iconSize().height()));
        }
        QRect room;
        Qt::Alignment alignment = Qt::AlignCenter;
        if (auto* tool = qobject_cast<const QToolButton*>(&button)) {
            // Neither kind draws its text, so there is nothing to cut off.
            if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly || tool->arrowType() != Qt::NoArrow)
                return;
            // A tool button is judged by its size hint, which covers text, icon and frame
            // together; needed and room are left unused for it.
            if (tool->sizeHint().width() > tool->width() || tool->sizeHint().height() > tool->height())
                add(where, text, tool->sizeHint(), tool->size());
            return;
        }
        QStyleOptionButton option;
        option.initFrom(&button);
        option.text = text;
        option.icon = button.icon();
        option.iconSize = button.iconSize();
        // The style tells where the contents go. The text of check boxes and radio buttons starts
        // beside the indicator, at the left, while that of other buttons is centred; with the
        // wrong alignment a text clipped by a parent would be placed wrongly.
        if (qobject_cast<const QCheckBox*>(&button)) {
            room = button.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &button);
            alignment = Qt::AlignLeft | Qt::AlignVCenter;
        } else if (qobject_cast<const QRadioButton*>(&button)) {
            room = button.style()->subElementRect(QStyle::SE_RadioButtonContents, &option, &button);
            alignment = Qt::AlignLeft | Qt::AlignVCenter;
        } else {
            room = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
        }
        checkPlaced(button, text, needed, room, alignment, where);
    }

    void checkGroupBox(const QGroupBox& box)
    {
        if (box.title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        option.initFrom(&box);
        option.text = box.title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        // The check box takes room beside the title, so the style must know of it to return the
        // right label rect.
        if (box.isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        option.textAlignment = box.alignment();
        const QRect label = box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
        const QSize needed = QFontMetrics(box.font()).size(Qt::TextShowMnemonic, box.title());
        const QRect inside = visiblePart(box, window, box.rect());
        const QRect placed(box.mapTo(&window, label.topLeft()), label.size());
        // Only the title's width is compared with the label. Its height counts through the label
        // rect, which must lie within the visible part of the box.
        if (label.width() < needed.width() || !inside.contains(placed))
            add(pathOf(box, window), box.title(), needed, label.size());
    }

    void checkTabs(const QTabBar& bar)
    {
        const QRect shown = visiblePart(bar, window, bar.rect());
        for (int i = 0; i < bar.count(); ++i) {
            if (!bar.isTabVisible(i))
                continue;
            QStyleOptionTab option;
            option.initFrom(&bar);
            option.rect = bar.tabRect(i);
            option.text = bar.tabText(i);
            option.shape = bar.shape();
            option.icon = bar.tabIcon(i);
            option.iconSize = bar.iconSize();
            const QRect text = bar.style()->subElementRect(QStyle::SE_TabBarTabText, &option, &bar);
            const QSize needed = QFontMetrics(bar.font()).size(Qt::TextShowMnemonic, option.text);
            // The whole tab is placed, not only its text, so a tab partly scrolled out of the bar
            // is a misfit even if its text would fit.
            const QRect placed(bar.mapTo(&window, option.rect.topLeft()), option.rect.size());
            if (text.width() < needed.width() || text.height() < needed.height() || !shown.contains(placed))
                add(pathOf(bar, window) + "[tab " + std::to_string(i) + "]", option.text, needed, text.size());
        }
    }

    void checkHeader(const QHeaderView& header)
    {
        const QAbstractItemModel* model = header.model();
        if (!model)
            return;
        const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
        const QFontMetrics fm(header.font());
        for (int section = 0; section < header.count(); ++section) {
            // Hidden sections and those of size 0 show nothing, so their texts are not missed.
            if (header.isSectionHidden(section) || header.sectionSize(section) == 0)
                continue;
            const QString text = model->headerData(section, header.orientation(), Qt::DisplayRole).toString();
            if (text.isEmpty())
                continue;
            // The margin stands on both sides: a text of 60 px with a margin of 4 needs 68.
            const QSize needed(fm.horizontalAdvance(text) + 2 * margin, fm.height());
            // A section's size runs along the header: it is the width in a horizontal header and
            // the height in a vertical one.
            const int along = header.sectionSize(section);
            const QSize room = header.orientation() == Qt::Horizontal ? QSize(along, header.height())
                                                                      : QSize(header.width(), along);
            if (needed.width() > room.width() || needed.height() > room.height())
                add(pathOf(header, window) + "[section " + std::to_string(section) + "]", text, needed, room);
        }
    }

    // Collects the rows first, then measures their cells column by column. A column that is too
    // narrow would otherwise fill the report with its cells, so addCell reports the first and
    // counts the rest.
    void checkItemView(const QAbstractItemView& view)
    {
        const QAbstractItemModel* model = view.model();
        if (!model)
            return;
        const std::string where = pathOf(view, window);
        const auto* table = qobject_cast<const QTableView*>(&view);
        const auto* tree = qobject_cast<const QTreeView*>(&view);
        const bool scrollsSideways = view.horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        const int viewportWidth = view.viewport()->width();
        int rowsSeen = 0;
        // One misfit per column (its first cell that does not fit), with the count of the others.
        std::map<int, std::pair<std::size_t, int>> reported;  // column: misfit index, further cells
        const auto addCell = [&](int column, const std::string& at, const QString& text, QSize needed, QSize room) {
            if (auto it = reported.find(column); it != reported.end()) {
                ++it->second.second;
                return;
            }
            // Taken before add appends, so the current size is the index of the new entry.
            reported[column] = {misfits.size(), 0};
            add(at, text, needed, room);
        };
        // Rows in the order a person meets them: a tree's expanded branches, a table's or list's rows.
        std::vector<QModelIndex> rows;
        if (tree) {
            // indexBelow steps through the rows as the tree shows them and skips collapsed
            // branches. It returns an invalid index after the last row, which ends the loop, as
            // does an empty model at its start.
            for (QModelIndex i = model->index(0, 0, view.rootIndex()); i.isValid() && rowsSeen < kMostRowsPerView;
                 i = tree->indexBelow(i), ++rowsSeen)
                rows.push_back(i);
        } else {
            for (int r = 0; r < model->rowCount(view.rootIndex()) && r < kMostRowsPerView; ++r)
                rows.push_back(model->index(r, 0, view.rootIndex()));
        }
        for (const QModelIndex& first : rows) {
            // Columns are counted under the row's own parent, since in a tree each branch may have
            // its own number.
            for (int column = 0; column < model->columnCount(first.parent()); ++column) {
                if (table && (table->isColumnHidden(column) || table->columnWidth(column) == 0))
                    continue;
                if (tree && (tree->isColumnHidden(column) || tree->columnWidth(column) == 0))
                    continue;
                // A list view shows a single column of its model; the others are not on screen.
                if (!table && !tree && column != qobject_cast<const QListView*>(&view)->modelColumn())
                    continue;
                const QModelIndex index = first.siblingAtColumn(column);
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                QStyleOptionViewItem option;
                option.initFrom(&view);
                option.font = view.font();
                // A cell can have its own font from the model, such as a bold one, which needs
                // more width. The metrics below are made after this, so they belong to the font in
                // use.
                if (const QVariant font = index.data(Qt::FontRole); font.isValid())
                    option.font = font.value<QFont>();
                option.fontMetrics = QFontMetrics(option.font);
                option.decorationSize = view.iconSize().isValid() ? view.iconSize() : QSize(16, 16);
                QSize needed = view.itemDelegateForIndex(index)->sizeHint(option, index);
                // The delegate's width is kept, with what it adds around the text, but its height
                // is replaced by the font's. A hint of 90x22 with a font 14 px high becomes 90x14,
                // so a row lower than the hint is accepted as long as the letters fit.
                needed.setHeight(option.fontMetrics.height());
                // The cell's room: its column's width (scrolled or not) and its row's height.
                const QRect cell = view.visualRect(index);
                QSize room = cell.size();
                if (table) {
                    // A table's grid lines take a pixel of each cell's right and bottom edge.
                    const int grid = table->showGrid() ? 1 : 0;
                    room = QSize(table->columnWidth(column) - grid, table->rowHeight(index.row()) - grid);
                }
                const std::string at = where + "[row " + std::to_string(index.row()) + ", column " +
                                       std::to_string(column) + "]";
                // A text that ends in an ellipsis counts as cut even where it fits its cell,
                // because the model already delivered it shortened.
                if (text.endsWith(kEllipsis) || needed.width() > room.width() || needed.height() > room.height()) {
                    addCell(column, at, text, needed, room);
                    continue;
                }
                // Matters only where sideways scrolling is off, as nobody could reach the rest of
                // the column. A column at 180 with a width of 80 ends at 260; in a viewport of 240
                // it is reported with a room of 60.
                if (table && !scrollsSideways &&
                    table->columnViewportPosition(column) + table->columnWidth(column) > viewportWidth)
                    addCell(column, at + " (past the view's edge)", text, needed,
                            QSize(viewportWidth - table->columnViewportPosition(column), room.height()));
            }
        }
        // Runs after all rows, when the counts are final. Five cells that do not fit in one column
        // give one entry, ending in "and 4 more cells of its column".
        for (const auto& [column, entry] : reported)
            if (entry.second > 0)
                misfits[entry.first].Where += " and " + std::to_string(entry.second) + " more cells of its column";
    }

    void walk(const QWidget& widget)
    {
        // isVisibleTo asks whether the widget would show if the window did, so a window not yet
        // shown can be checked too. A hidden or empty widget is left out with everything below it.
        if (&widget != &window && (!widget.isVisibleTo(&window) || widget.size().isEmpty()))
            return;
        // The first type that matches decides. A QHeaderView is also a QAbstractItemView, so it
        // must be asked for first, or headers would be checked as lists of cells.
        if (auto* label = qobject_cast<const QLabel*>(&widget))
            checkLabel(*label);
        else if (auto* button = qobject_cast<const QAbstractButton*>(&widget))
            checkButton(*button);
        else if (auto* box = qobject_cast<const QGroupBox*>(&widget))
            checkGroupBox(*box);
        else if (auto* bar = qobject_cast<const QTabBar*>(&widget))
            checkTabs(*bar);
        else if (auto* header = qobject_cast<const QHeaderView*>(&widget))
            checkHeader(*header);
        else if (auto* view = qobject_cast<const QAbstractItemView*>(&widget))
            checkItemView(*view);
        // Children are visited even when the widget itself was checked, which is how a group box's
        // contents and a table's headers are reached. Child windows such as dialogs are left out,
        // since this window does not contain them on screen.
        for (const QObject* child : widget.children())
            if (auto* w = qobject_cast<const QWidget*>(child); w && !w->isWindow())
                walk(*w);
    }
};

} // namespace

std::vector<TextMisfit> FindTextMisfits(const QWidget& window)
{
    Checker checker{window, {}};
    checker.walk(window);
    // A member of a local object is not moved on return by itself; std::move avoids copying the
    // list.
    return std::move(checker.misfits);
}

// Gives one line per misfit, such as: form/title: "Name" needs 60x14 px, has 50x20. An empty list
// gives an empty string.
std::string DescribeMisfits(const std::vector<TextMisfit>& misfits)
{
    std::ostringstream out;
    for (const auto& m : misfits)
        out << m.Where << ": \"" << m.Text << "\" needs " << m.NeededWidth << "x" << m.NeededHeight << " px, has "
            << m.RoomWidth << "x" << m.RoomHeight << "\n";
    return out.str();
}

// Keeps the application font as it was before and sets a scaled copy. Nested scales multiply, and
// each destructor puts back the font its own constructor found.
ScopedApplicationFontScale::ScopedApplicationFontScale(double scale) : saved_(QApplication::font())
{
    QFont font = saved_;
    // A font set by pixel size reports a point size of -1, so its pixels are scaled instead and
    // rounded: 13 px at 1.5 is 19.5 and becomes 20.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    else
        font.setPixelSize(static_cast<int>(font.pixelSize() * scale + 0.5));
    QApplication::setFont(font);
}

ScopedApplicationFontScale::~ScopedApplicationFontScale() { QApplication::setFont(saved_); }

void SaveWindowPictureIfAsked(QWidget& window, const std::string& name)
{
    const char* folder = std::getenv("SORVANE_TEXT_FIT_SHOTS");
    // Unset and empty both mean that no pictures are wanted, so a normal test run writes no files.
    if (!folder || !*folder)
        return;
    // Creates missing parent folders as well; a folder that exists already is no failure.
    QDir().mkpath(QString::fromUtf8(folder));
    window.grab().save(QString::fromUtf8(folder) + "/" + QString::fromStdString(name) + ".png");
}

} // namespace sorvane::platform::testing
