/*
 * Drives the recordings browser: a worker thread scans for files, the hour grid lists them, the
 * day grid is derived from that list, and the selected row is loaded into a single player. The
 * player reports back through callbacks that move the track bar, the time panels and the end mark,
 * while the end of a clip is posted as a window message so that the next file is opened outside
 * the player's callback. PositionHeld, SeekInProgress, AutoAdvance and LastClipEnded are shared by
 * these paths and keep user seeks, position reports and automatic advance from acting on each
 * other. OpenBrowser rebuilds the list and loads its last file; CloseBrowser stops the player and
 * hides the form, which is kept for the next opening.
 */
#include "playback/ui/DaySelectForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollBar>

#include <sys/stat.h>

#include <cmath>
#include <thread>
#include <unordered_set>

#include "recordings/FilesBeingWritten.h"
#include "recordings/NewRecordingMessage.h"
#include "recordings/RecordingFileName.h"
#include "platform/files/DriveTable.h"
#include "platform/messages/UserNotices.h"
#include "platform/messages/WindowMessages.h"
#include "platform/ui/LayoutScale.h"
#include "playback/ui/FileScanWaitForm.h"
#include "playback/ui/QtBrowserLocale.h"
#include "streams/KVRBeeper.h"

namespace sorvane {

namespace {

constexpr const char* kCurrentFileQuestion =
    "If you wish to play the file from the current hour,\rthen recording must be stopped and restarted.\r"
    "No audio will be lost.\r\rDo you want to proceed?";

// An empty path counts as missing without a call to stat. Only the success of stat is tested, so a
// directory of that name would count as existing too.
bool fileExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

QString plain(const std::string& text) { return QString::fromStdString(text); }

// Sets three palette roles at once because labels draw their text with WindowText, buttons with
// ButtonText and item or edit widgets with Text; one helper then serves the different controls of
// the form.
void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

// Without autofill a child widget lets its parent show through, and the Window colour set here
// would not be painted.
void setBackground(QWidget* widget, const QColor& colour)
{
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colour);
    widget->setPalette(p);
}

QLabel* makePanelLabel(QWidget* parent, const char* name, const QColor& back, bool bold)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text format keeps QLabel from guessing that a caption is rich text and rendering parts
    // of it as tags.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setBackground(label, back);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // A click on a button leaves the keyboard focus where it was, normally on the track bar where
    // FocusBar puts it.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The grid belongs to its parent widget, but a view takes no ownership of its model; both models
// are created as children of the form instead.
QTableView* makeGrid(QWidget* parent, const char* name, QAbstractItemModel* model)
{
    auto* grid = new QTableView(parent);
    grid->setObjectName(name);
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->horizontalHeader()->hide();
    // The style's own minimum could be wider than some columns; zero lets FitGridColumns go down
    // to the 20 unscaled pixels of an empty day-of-month column.
    grid->horizontalHeader()->setMinimumSectionSize(0);
    grid->verticalHeader()->hide();
    grid->setShowGrid(true);
    grid->setFocusPolicy(Qt::NoFocus);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);  // a file ID longer than the grid's room scrolls
    grid->setWordWrap(false);
    return grid;
}

} // namespace

TSelectDaysForm::TSelectDaysForm(TSelectDaysServices services) : QWidget(nullptr), s_(std::move(services))
{
    // When no locale is supplied the form makes and owns one. locale_ is set once here and points
    // to one or the other, so the formatting code further down uses it without a test.
    if (!s_.Locale)
        ownLocale_ = std::make_unique<TQtBrowserLocale>();
    locale_ = s_.Locale ? s_.Locale : ownLocale_.get();

    setObjectName("SelectDaysForm");
    setWindowTitle("SelectDay");
    // These flags hold until OpenBrowser makes the form a plain child of the main window, if there
    // is one.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    target_ = std::make_unique<platform::QtMessageTarget>(this);

    // The player, wired to the transport.
    player_ = std::make_unique<TKVRRealAudioG2Play>(s_.Player);
    // The callbacks capture the form itself, so the player must not outlive it; player_ is a
    // member and is released in the destructor, while the controls still exist.
    player_->OnPosLen = [this](rma::ULONG32 pos, rma::ULONG32 len) {
        PlayerPosLen(pos, len);
        return rma::PNR_OK;
    };
    player_->OnStop = [this] {
        PlayerStop();
        return rma::PNR_OK;
    };
    player_->OnFileResult = [this](const std::string& text) { PlayerFileResult(text); };
    player_->PacketsLevelDelay = 20;
    player_->SetLevelDestHandle(s_.LevelDest);

    BuildControls();
}

TSelectDaysForm::~TSelectDaysForm()
{
    // Removing a filter that is not installed does nothing, so this also suits a form that was
    // hidden or never shown.
    qApp->removeEventFilter(this);
    // Override cursors are kept on a stack in QApplication, so an hourglass still pushed here
    // would stay on for the rest of the program.
    if (hourglass_)
        QApplication::restoreOverrideCursor();
    try {
        // reset() clears the pointer before it destroys the player, so a stop reported during the
        // destruction finds player_ null in PlayerStop and posts no message to a form that is
        // going away.
        player_.reset();
    } catch (...) {
        // freeing the player at the end of the program: errors are of no use to anyone now
    }
}

platform::IMessageTarget& TSelectDaysForm::Target() { return *target_; }

// Creates the controls, lays them out and only then connects the signals, so that the starting
// values set on the way run none of the handlers. Qt parents own the controls, which is why
// nothing deletes them by hand.
void TSelectDaysForm::BuildControls()
{
    Panel2 = new QFrame(this);
    Panel2->setObjectName("Panel2");
    setBackground(Panel2, QColor(0, 128, 128));

    plPageControl = new QFrame(Panel2);
    plPageControl->setObjectName("plPageControl");
    PageControl1 = new QTabWidget(plPageControl);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setFocusPolicy(Qt::NoFocus);
    // The two pages are made without a parent because addTab hands them to the tab widget.
    DaySheet = new QWidget;
    DaySheet->setObjectName("DaySheet");
    HourSheet = new QWidget;
    HourSheet->setObjectName("HourSheet");
    PageControl1->addTab(DaySheet, "Day");
    PageControl1->addTab(HourSheet, "Hour");
    // Chosen before currentChanged is connected, so that setting the first page does not run
    // PageControl1Change.
    PageControl1->setCurrentWidget(HourSheet);

    dayModel_ = new TDayGridModel(this);
    DayGrid = makeGrid(DaySheet, "DayGrid", dayModel_);
    // The scroll bar is always there because FitGridColumns fixes the grid's width with room for
    // it; one that came and went would change the space left for the columns.
    DayGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DayGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbDayGrid = new QLabel("Select the day you want, then click the Hour tab above to pick the time.", DaySheet);
    lbDayGrid->setObjectName("lbDayGrid");
    lbDayGrid->setTextFormat(Qt::PlainText);
    lbDayGrid->setWordWrap(true);

    playModel_ = new TPlayGridModel(this);
    PlayGrid = makeGrid(HourSheet, "PlayGrid", playModel_);
    // The wait notice lies over the hour grid and is in no layout; LayOut places it by hand, and
    // RebuildFileList raises it above the grid.
    plEnabled = new QFrame(HourSheet);
    plEnabled->setObjectName("plEnabled");
    setBackground(plEnabled, QColor(Qt::white));
    lbEnabled = new QLabel("Please wait - updating audio file list ......", plEnabled);
    lbEnabled->setObjectName("lbEnabled");
    lbEnabled->setTextFormat(Qt::PlainText);
    lbEnabled->setWordWrap(true);
    lbEnabled->setAlignment(Qt::AlignCenter);
    {
        QFont f = lbEnabled->font();
        f.setBold(true);
        lbEnabled->setFont(f);
        setTextColour(lbEnabled, Qt::blue);
    }
    plEnabled->hide();

    plRemain = makePanelLabel(plPageControl, "plRemain", QColor(255, 251, 240), true);
    setTextColour(plRemain, QColor(128, 0, 0));
    plDayDate = makePanelLabel(Panel2, "plDayDate", Qt::yellow, true);
    Label6 = new QLabel("RECORDED DATE", Panel2);
    Label6->setObjectName("Label6");
    Label6->setAlignment(Qt::AlignCenter);
    plStartTime = makePanelLabel(Panel2, "plStartTime", Qt::white, false);
    plEndTime = makePanelLabel(Panel2, "plEndTime", Qt::white, false);

    TrackBarMse1 = new TTrackBarMse(Panel2);
    TrackBarMse1->setObjectName("TrackBarMse1");
    TrackBarMse1->setTickPosition(QSlider::TicksBelow);
    // The bar counts in hundreds of the player's position units (see PlayerPosLen), so 3000 steps
    // put a tick at each 300000 units.
    TrackBarMse1->setTickInterval(3000);
    TrackBarMse1->setRange(0, 0);
    // FocusBar gives the keyboard focus to this control again and again, which needs a policy that
    // accepts it.
    TrackBarMse1->setFocusPolicy(Qt::StrongFocus);

    UpDown1 = new QWidget(Panel2);
    UpDown1->setObjectName("UpDown1");
    UpDown1Left = new QToolButton(UpDown1);
    UpDown1Left->setObjectName("UpDown1Left");
    UpDown1Left->setArrowType(Qt::LeftArrow);
    UpDown1Left->setFocusPolicy(Qt::NoFocus);
    UpDown1Right = new QToolButton(UpDown1);
    UpDown1Right->setObjectName("UpDown1Right");
    UpDown1Right->setArrowType(Qt::RightArrow);
    UpDown1Right->setFocusPolicy(Qt::NoFocus);

    bbMark = makeButton(Panel2, "bbMark", kEndMarkCaption);
    bbMark->setToolTip(kEndMarkHint);
    plTime = makePanelLabel(Panel2, "plTime", Qt::yellow, true);
    btPlay = makeButton(Panel2, "btPlay", "PLAY");
    btPause = makeButton(Panel2, "btPause", "PAUSE");
    btStop = makeButton(Panel2, "btStop", "STOP");
    bbPlayDir = makeButton(Panel2, "bbPlayDir", "Dir");
    bbPlayDir->setToolTip("Select a specific drive/directory for playback.");
    // A service that was not supplied leaves its button or menu item disabled, here and for the
    // wave copy below.
    bbPlayDir->setEnabled(static_cast<bool>(s_.ChoosePlayDirectory));

    plFilePath = new QFrame(Panel2);
    plFilePath->setObjectName("plFilePath");
    lbFilePath = new TElidedPathLabel(plFilePath);
    lbFilePath->setObjectName("lbFilePath");
    SetFilePathColour(Qt::white);
    plRaFlavor = new QFrame(Panel2);
    plRaFlavor->setObjectName("plRaFlavor");
    lbRaFlavor = new QLabel(plRaFlavor);
    lbRaFlavor->setObjectName("lbRaFlavor");
    lbRaFlavor->setTextFormat(Qt::PlainText);
    lbRaFlavor->setWordWrap(true);  // a long format takes a second line rather than being cut
    lbRaFlavor->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColour(lbRaFlavor, Qt::white);

    BitExit = makeButton(Panel2, "BitExit", "Exit");
    btOptions = makeButton(Panel2, "btOptions", "Options");
    plRealLogo = new QFrame(Panel2);
    plRealLogo->setObjectName("plRealLogo");
    Image2 = new QLabel(plRealLogo);
    Image2->setObjectName("Image2");
    Image2->setScaledContents(true);
    Label1 = new QLabel(QString::fromUtf8("\u00AE"), plRealLogo);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);

    LayOut();

    puOptions = new QMenu(this);
    puOptions->setObjectName("puOptions");
    miWaveCopy = puOptions->addAction("Copy To Wave");
    miWaveCopy->setObjectName("miWaveCopy");
    miWaveCopy->setEnabled(static_cast<bool>(s_.OpenWaveCopy));
    miOptionsItem1 = puOptions->addAction("Current File");
    miOptionsItem1->setObjectName("miOptionsItem1");
    miOptionsItem1->setEnabled(false);
    miOptionsItem1->setToolTip("Stop/restart recording of current file for immediate playback.");
    // QMenu does not show the tooltips of its actions unless it is told to.
    puOptions->setToolTipsVisible(true);

    // The timers are left repeating. The handlers of PlayGridDelayTimer and PgUpDnTimer stop their
    // timer first, which makes those two act once per start; MarkTimer and FileWarnTimer blink
    // until other code stops them.
    auto timer = [this](const char* name, int ms) {
        auto* t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(ms);
        return t;
    };
    PlayGridDelayTimer = timer("PlayGridDelayTimer", static_cast<int>(s_.NewFileDelay.count()));
    PgUpDnTimer = timer("PgUpDnTimer", 500);
    MarkTimer = timer("MarkTimer", 700);
    FileWarnTimer = timer("FileWarnTimer", 1000);

    connect(btPlay, &QPushButton::clicked, this, [this] { btPlayClick(); });
    connect(btPause, &QPushButton::clicked, this, [this] { btPauseClick(); });
    connect(btStop, &QPushButton::clicked, this, [this] { btStopClick(); });
    connect(bbMark, &QPushButton::clicked, this, [this] { bbMarkClick(); });
    connect(bbPlayDir, &QPushButton::clicked, this, [this] { bbPlayDirClick(); });
    connect(BitExit, &QPushButton::clicked, this, [this] { close(); });
    connect(btOptions, &QPushButton::clicked, this, [this] {
        // popup() returns at once, unlike exec(), so the focus goes back to the bar while the menu
        // is still open. The event filter leaves the keys alone as long as the menu is visible.
        puOptions->popup(mapToGlobal(QPoint(15, 80)));
        FocusBar();
    });
    connect(miOptionsItem1, &QAction::triggered, this, [this] { miOptionsItem1Click(); });
    connect(miWaveCopy, &QAction::triggered, this, [this] { miWaveCopyClick(); });
    connect(PlayGrid, &QTableView::clicked, this, [this](const QModelIndex& index) { PlayGridClick(index); });
    // The connection is to the selection model that setModel created in makeGrid. Giving the grid
    // another model would replace that object and lose this handler, and the same goes for the day
    // grid below.
    connect(PlayGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { StopMarkBlink(); });
    connect(DayGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        // BuildDayList sets this flag while it refills the grid, so that its own reselection is
        // not taken for a user's choice, which would stop the player.
        if (dayRowChanging_)
            return;
        dayClickHandled_ = true;
        DayGridClick();
    });
    connect(DayGrid, &QTableView::pressed, this, [this] { dayClickHandled_ = false; });
    connect(DayGrid, &QTableView::clicked, this, [this] {
        if (!dayClickHandled_)
            DayGridClick();  // a click on the day already selected
        dayClickHandled_ = false;
    });
    connect(DayGrid, &QTableView::doubleClicked, this, [this] { PageControl1->setCurrentWidget(HourSheet); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) { PageControl1Change(index); });
    connect(TrackBarMse1, &QSlider::valueChanged, this, [this] {
        // While the position is held the user moves the bar and the panels follow it. Otherwise
        // PlayerPosLen sets the bar and refreshes the panels itself, and a second update from here
        // would be wasted.
        if (PositionHeld)
            UpdateTimePanels();
    });
    connect(TrackBarMse1, &TTrackBarMse::mouseDown, this, [this] { TrackBarMse1MouseDown(); });
    connect(TrackBarMse1, &TTrackBarMse::mouseUp, this, [this] { TrackBarMse1MouseUp(); });
    // A held arrow repeats its step; Qt's repeats come as released-clicked-pressed while the button
    // stays down, so only a release of a button that is no longer down ends the hold.
    for (auto [button, direction] : {std::pair{UpDown1Left, -1}, std::pair{UpDown1Right, 1}}) {
        button->setAutoRepeat(true);
        connect(button, &QToolButton::pressed, this, [this, direction = direction] {
            // The first press opens the hold. Auto-repeat brings further pressed signals with
            // UpDownStepping already set, so UpDown1MouseDown runs once per hold while each signal
            // moves the bar one step.
            if (!UpDownStepping)
                UpDown1MouseDown();
            UpDown1Click(direction);
        });
        connect(button, &QToolButton::released, this, [this, button = button] {
            if (!button->isDown())
                UpDown1MouseUp();
        });
    }
    connect(PlayGridDelayTimer, &QTimer::timeout, this, [this] {
        PlayGridDelayTimer->stop();
        RebuildFileList();
    });
    connect(PgUpDnTimer, &QTimer::timeout, this, [this] {
        // The delay started at the release of a page key is over: the row the user came to rest on
        // is now loaded and played.
        PgUpDnTimer->stop();
        btPlayClick();
    });
    connect(MarkTimer, &QTimer::timeout, this, [this] {
        // Swaps the button between the time of the mark and the standing caption, so MarkCaption
        // must hold that time before the timer is started.
        bbMark->setText(bbMark->text() == kEndMarkCaption ? plain(MarkCaption) : QString(kEndMarkCaption));
    });
    connect(FileWarnTimer, &QTimer::timeout, this, [this] {
        // Red turns white and any other colour turns red, so the blink begins with red whatever
        // colour the label had.
        SetFilePathColour(filePathColour_ != QColor(Qt::red) ? QColor(Qt::red) : QColor(Qt::white));
    });
}

double TSelectDaysForm::LayoutScaleFor(const QFont& font)
{
    // The scale of the main window the browser shows in, so that it fits the main window's play area.
    return platform::LayoutScaleFor(font);
}

// Runs once from BuildControls and again at a font change, so it has to work on controls that are
// already placed and pages that already have a layout.
void TSelectDaysForm::LayOut()
{
    const double scale = LayoutScaleFor(font());
    // Coordinates are written unscaled and rounded to the nearest pixel: at a scale of 1.25 the
    // page control's x of 69 becomes 86.25 and so 86.
    const auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    const auto place = [&px](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(px(x), px(y), px(width), px(height));
    };
    setFixedSize(px(kWidth), px(kHeight));
    place(Panel2, 0, 0, kWidth, kHeight);

    // The page control: the day grid beside its hint, the hour grid filling its page.
    place(plPageControl, 69, 5, 282, 200);
    place(PageControl1, 0, 0, 282, 200);
    for (QWidget* sheet : {DaySheet, HourSheet}) {
        // A widget takes no second layout while it still has one, so the old one goes first.
        // Deleting a layout leaves the widgets it arranged alive, and they are added to the new
        // one below.
        delete sheet->layout();
        auto* row = new QHBoxLayout(sheet);
        row->setContentsMargins(px(2), px(1), px(2), px(2));
        row->setSpacing(px(10));
    }
    static_cast<QHBoxLayout*>(DaySheet->layout())->addWidget(DayGrid);
    static_cast<QHBoxLayout*>(DaySheet->layout())->addWidget(lbDayGrid, 1);
    static_cast<QHBoxLayout*>(HourSheet->layout())->addWidget(PlayGrid);
    place(plEnabled, 34, 64, 185, 41);
    lbEnabled->setGeometry(plEnabled->rect());
    place(plRemain, 115, 2, 165, 21);

    // The time display and the transport.
    place(plDayDate, 386, 10, 201, 24);
    place(Label6, 391, 35, 191, 15);
    place(plStartTime, 359, 51, 64, 16);
    place(plEndTime, 548, 51, 64, 16);
    place(TrackBarMse1, 355, 67, 259, 30);
    place(UpDown1, 362, 99, 60, 25);
    place(UpDown1Left, 0, 0, 30, 25);
    place(UpDown1Right, 30, 0, 30, 25);
    place(bbMark, 424, 99, 78, 25);
    place(plTime, 504, 99, 106, 24);
    place(btPlay, 363, 129, 63, 25);
    place(btPause, 428, 129, 63, 25);
    place(btStop, 492, 129, 63, 25);
    place(bbPlayDir, 558, 129, 53, 25);
    place(plFilePath, 359, 160, 174, 16);
    lbFilePath->setGeometry(plFilePath->rect());
    place(plRaFlavor, 359, 178, 174, 37);
    lbRaFlavor->setGeometry(plRaFlavor->rect());
    place(BitExit, 540, 167, 71, 33);
    place(btOptions, 6, 36, 57, 25);
    place(plRealLogo, 3, 144, 62, 61);
    Image2->setGeometry(plRealLogo->rect());
    place(Label1, 47, 45, 15, 16);

    // Rows as high as the font needs, 15 px at the default one.
    const int fontHeight = QFontMetrics(PlayGrid->font()).height();
    for (QTableView* grid : {PlayGrid, DayGrid}) {
        grid->verticalHeader()->setMinimumSectionSize(fontHeight);
        // With px(15) at 15, a font 13 pixels high gives max(15, 14) = 15, and one 18 pixels high
        // gives max(15, 19) = 19.
        grid->verticalHeader()->setDefaultSectionSize(std::max(px(15), fontHeight + 1));
    }
    // Column widths depend on both the font and the scale, so they are worked out again with each
    // new layout.
    FitGridColumns();
}

namespace {

// The width a grid column needs for the widest of its texts (each distinct text measured once).
template <class Rows, class TextOf>
int columnWidthFor(const QTableView& grid, const Rows& rows, TextOf textOf)
{
    // The set keeps views and not copies, so textOf must return text that lives as long as the
    // rows do; a view of a temporary string would dangle by the time the next row is compared.
    std::unordered_set<std::string_view> seen;
    const QFontMetrics fm(grid.font());
    int widest = 0;
    for (const auto& row : rows) {
        const std::string_view text = textOf(row);
        if (seen.insert(text).second)
            widest = std::max(widest, fm.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    }
    // The item delegate's margin on both sides, a pixel for a width that was rounded down and one for
    // the grid line.
    const int margin = 2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1) + 2;
    return widest + margin;
}

} // namespace

// Sizes the columns of both grids to their contents, so it has to run after each change of rows as
// well as after a change of font.
void TSelectDaysForm::FitGridColumns()
{
    const double scale = LayoutScaleFor(font());
    const auto& rows = playModel_->Rows();
    // A scan that finds nothing leaves one row of empty cells, so an empty Name in the first row
    // counts as an empty list too. Measured by their texts, such columns would shrink to the bare
    // margin.
    const bool empty = rows.empty() || rows.front().Name.empty();
    // The widths the grid's columns had when nothing is listed; the texts' own widths otherwise.
    const int emptyWidths[kPlayGridColumns] = {0, 0, 0, 0, 50, 30, 20, 30, 35, 60};
    for (std::size_t c = 0; c < kPlayGridColumns; ++c) {
        const int column = static_cast<int>(c);
        // The columns before pgFileID stay in the model for the code to read but are not shown,
        // and hidden columns need no width.
        PlayGrid->setColumnHidden(column, c < pgFileID);
        if (c < pgFileID)
            continue;
        PlayGrid->setColumnWidth(column, empty ? static_cast<int>(std::lround(emptyWidths[c] * scale))
                                               : columnWidthFor(*PlayGrid, rows, [c](const TPlayGridRow& r) {
                                                     return r.Text(c);
                                                 }));
    }

    const auto& days = dayModel_->Rows();
    // Entry c - 1 belongs to grid column c, because column 0 of the day grid is hidden and has no
    // entry. The widths in emptyDayWidths are in the same order.
    const std::string TDayRow::*const cells[] = {&TDayRow::DayName, &TDayRow::DayOfMonth, &TDayRow::Month,
                                                 &TDayRow::Year};
    const int emptyDayWidths[] = {30, 20, 30, 35};
    int total = 0;
    DayGrid->setColumnHidden(0, true);
    for (int c = 1; c <= 4; ++c) {
        const auto cell = cells[c - 1];
        const int width = days.empty() ? static_cast<int>(std::lround(emptyDayWidths[c - 1] * scale))
                                       : columnWidthFor(*DayGrid, days, [cell](const TDayRow& r) {
                                             return std::string_view(r.*cell);
                                         });
        DayGrid->setColumnWidth(c, width);
        total += width;
    }
    const int scrollBar = DayGrid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, DayGrid);
    // The grid gets just the room its columns need. An empty list at scale 1 has 30 + 20 + 30 + 35
    // = 115 pixels of columns; a scroll bar of 17 and a frame of 1 on each side make 134.
    DayGrid->setFixedWidth(total + scrollBar + 2 * DayGrid->frameWidth());
}

// The form's font can also change by inheritance, for instance when OpenBrowser gives it a new
// parent. LayOut does not set the form's own font, so it brings on no further FontChange.
void TSelectDaysForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        LayOut();
}

// --- Engine, opening and closing ---------------------------------------------------------------

bool TSelectDaysForm::InitPlayerEngine()
{
    // After a failure the user is told first, then the play panel is closed and the application is
    // asked to end. The caller gets false and must not go on to play. Exceptions not derived from
    // std::exception pass through to the caller.
    try {
        player_->InitEngine();
        return true;
    } catch (const std::exception& e) {
        ShowError(EngineStartFailureText(e.what()));
    }
    if (s_.ClosePlayPanel)
        s_.ClosePlayPanel();
    if (s_.TerminateApplication)
        s_.TerminateApplication();
    return false;
}

// Only stores the two values; the list on screen changes at the next rebuild, when they are copied
// into the scan request.
void TSelectDaysForm::SetPlayTask(const std::string& folder, const std::string& mask)
{
    PlayFolder = folder;
    PlayMask = mask;
}

void TSelectDaysForm::OpenBrowser()
{
    AutoAdvance = false;
    SetHourglass(true);
    // Changing the parent hides a widget, which is one reason why show() is called further down.
    // The test keeps later openings from doing it again.
    if (s_.MainWindow && parentWidget() != s_.MainWindow)
        setParent(s_.MainWindow, Qt::Widget);  // a child of the main window from its first opening on
    const QPoint origin = s_.MainPanel ? s_.MainPanel->pos() : QPoint(0, 0);
    move(origin.x() + 15, origin.y() + 155);
    if (s_.ScanWait) {
        // repaint() draws the wait form at once, before the scan begins to keep this thread busy.
        s_.ScanWait->show();
        s_.ScanWait->repaint();
    }
    RebuildFileList();
    // With nothing found the play panel comes back and the browser stays closed. A directory
    // chosen by the user is the exception: the browser then opens even if empty, which keeps the
    // Dir button within reach.
    if (!FilesFound && UserPlayDir.empty()) {
        if (s_.ScanWait)
            s_.ScanWait->hide();
        if (s_.ShowPlayPanel)
            s_.ShowPlayPanel();
        SetHourglass(false);
        return;
    }
    // A rebuild keeps the earlier selection where it can, but an opening starts at the last row of
    // the list.
    SelectRow(playModel_->rowCount() - 1);
    ClearEndMark();
    try {
        LoadCurrentFile();
    } catch (...) {
        // the browser opens anyway; PLAY reports what is wrong with the file
    }
    show();
    raise();
    if (s_.ScanWait)
        s_.ScanWait->hide();
    TrackBarMse1->setMaximum(static_cast<int>(LastClipLength / 100));
    FocusBar();
    SetHourglass(false);
}

void TSelectDaysForm::ApplyPlayDirectory(const std::string& directory, bool ok)
{
    // A directory that is not empty is stored with a slash at its end: "/data/day" becomes
    // "/data/day/", and "/data/day/" stays as it is. An empty one means that no directory is
    // chosen. The value is stored even when ok is false; only the reopening depends on ok.
    UserPlayDir = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    if (ok)
        OpenBrowser();
}

void TSelectDaysForm::bbPlayDirClick()
{
    StopMarkBlink();
    btStopClick();
    // Read before UserPlayDir is cleared, since FolderInUse answers with that directory first;
    // after the clear the chooser would be offered another folder.
    const std::string inUse = FolderInUse();
    UserPlayDir.clear();
    if (s_.ChoosePlayDirectory)
        s_.ChoosePlayDirectory(inUse);
}

// Tries three sources in turn: the directory the user chose, the folder of the file in the player,
// and the task's folder on the first fixed drive from C on that has a root. The result is empty
// when none of them gives one.
std::string TSelectDaysForm::FolderInUse() const
{
    if (!UserPlayDir.empty())
        return UserPlayDir;
    const std::size_t slash = player_->CurrentFile.rfind('/');
    // The slash is kept, so "/data/day/a.ra" gives "/data/day/", the same form that
    // ApplyPlayDirectory stores.
    if (slash != std::string::npos)
        return player_->CurrentFile.substr(0, slash + 1);
    if (s_.Drives)
        for (char letter : s_.Drives->fixedDriveLetters())
            if (const std::string root = s_.Drives->rootOf(letter); letter >= 'C' && !root.empty())
                return platform::taskDirectory(root, PlayFolder);
    return {};
}

void TSelectDaysForm::closeEvent(QCloseEvent* event)
{
    CloseBrowser();
    event->accept();
}

void TSelectDaysForm::CloseBrowser()
{
    // Taken before anything is closed, because the play panel is brought back only if the browser
    // was really on show; closing a browser that is already hidden leaves the panels as they are.
    const bool wasShowing = Showing();
    // A stop reported by the player is posted and not handled here, so WMClipEnded meets it with
    // the form hidden and does not go on to another file.
    player_->Stop();
    FileWarnTimer->stop();
    SetFilePathColour(Qt::white);
    miOptionsItem1->setEnabled(false);
    if (wasShowing && s_.ShowPlayPanel)
        s_.ShowPlayPanel();
    lbRaFlavor->clear();
    lbRaFlavor->setToolTip({});
    if (s_.SetPlayFormat)
        s_.SetPlayFormat("");
    hide();
}

// --- The grids -------------------------------------------------------------------------------------

void TSelectDaysForm::SetGridEnabled(bool enabled)
{
    // The enabled state, the text colour and the wait notice belong together. NewRecordingFile
    // reads the enabled state as the sign that no scan or start is under way.
    PlayGrid->setEnabled(enabled);
    playModel_->SetTextColour(enabled ? QColor(Qt::black) : QColor(128, 128, 128));
    plEnabled->setVisible(!enabled);
}

// Scans in a worker while this thread goes on processing messages, so the player and the display
// stay alive. A handler run from that loop can ask for another rebuild, which the guard below
// turns into one more pass of the outer loop, however many requests came in.
void TSelectDaysForm::RebuildFileList()
{
    if (rebuilding_) {
        rebuildQueued_ = true;  // runs once the present rebuild has finished, never inside it
        return;
    }
    rebuilding_ = true;
    do {
        rebuildQueued_ = false;
        ++rebuildCount_;
        PlayGrid->setEnabled(false);
        plEnabled->show();
        plEnabled->raise();
        playModel_->SetTextColour(QColor(128, 128, 128));
        scanDone_ = false;
        PlayGrid->repaint();
        // The selection is remembered by path because row numbers shift when files are added or
        // removed; it is read before SetRows replaces the rows.
        const std::string remembered = SelectedPath();

        // All that the scan needs is gathered here on the main thread and moved into the worker,
        // so the worker does not have to read the form's members while they may change.
        TPlayScanRequest request;
        request.PlayFolder = PlayFolder;
        request.PlayMask = PlayMask;
        request.UserPlayDir = UserPlayDir;
        if (s_.Drives)
            request.TakeDrives(*s_.Drives);
        if (s_.BeingWritten)
            request.TakeFilesBeingWritten(*s_.BeingWritten);
        request.PlayerCurrentFile = player_->CurrentFile;
        TPlayArrayThread::Reports reports;
        reports.Progress = s_.ScanWait ? &s_.ScanWait->Target() : nullptr;
        if (s_.RepaintMeters) {
            QPointer<TSelectDaysForm> self(this);
            reports.RepaintMeters = [self] {
                // A synchronous request from the worker, carried out on the main thread.
                if (self)
                    QMetaObject::invokeMethod(
                        self.data(), [self] { if (self) self->s_.RepaintMeters(); }, Qt::BlockingQueuedConnection);
            };
        }
        std::unique_ptr<TPlayArrayThread> worker;
        try {
            worker = std::make_unique<TPlayArrayThread>(std::move(request), s_.ScanSettings, std::move(reports));
            worker->Start(*s_.Player.loop, [this] { scanDone_ = true; });
        } catch (const std::exception& error) {
            // No thread or no memory for the scan: the list stays as it was, and the next rebuild
            // (the next new file, a click) tries again.
            worker.reset();
            SetGridEnabled(true);
            ShowError(std::string("Sorvane could not list the recordings: ") + error.what() + ".");
            // Inside do-while, continue jumps to the condition, so a queued rebuild still gets its
            // turn and rebuilding_ is still cleared at the end.
            continue;
        }
        // The sleep keeps this wait from using a whole processor core, and 10 ms is short enough
        // for painting and the player's messages to go on between the turns.
        while (!scanDone_) {
            s_.Player.loop->processMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The rows are taken once the scan has reported its end, and before the worker that holds
        // them is freed.
        std::vector<TPlayGridRow> rows = worker->TakeRows();
        worker.reset();

        if (rows.empty()) {
            if (!UserPlayDir.empty()) {
                if (s_.ScanWait)
                    s_.ScanWait->hide();
                ShowError("Sorry, no matching Sorvane files of type " + PlayMask + "\r" + " are visible on the path " +
                          UserPlayDir);
            } else if (s_.Notices) {
                s_.Notices->showMessage("Sorvane", "Sorvane cannot find any complete audio files to play on this machine.",
                                        platform::NoticeIcon::Error);
            }
            FilesFound = false;
            SetHourglass(false);
            playModel_->SetRows(std::vector<TPlayGridRow>(1));  // one row, its cells empty
            FitGridColumns();
            SetGridEnabled(true);
            continue;
        }
        FilesFound = true;
        playModel_->SetRows(std::move(rows));
        FitGridColumns();  // every column as wide as its widest text at the font in use

        // Reselect the file that was selected, else the last row.
        const auto& all = playModel_->Rows();
        const int count = static_cast<int>(all.size());
        const int visible = VisibleRows(PlayGrid);
        int found = -1;
        // With nothing remembered the loop ends at once and found stays at -1, which leads to the
        // last row below.
        for (int r = 0; r < count && !remembered.empty(); ++r)
            if (all[static_cast<std::size_t>(r)].Path() == remembered) {
                found = r;
                break;
            }
        auto scrollToTop = [this](int top) {
            PlayGrid->verticalScrollBar()->setValue(std::max(0, top));
        };
        if (found >= 0 && count > 1) {
            SelectRow(found);
            // Example with 100 rows of which 10 are visible: row 95 lies past 90, so the view goes
            // to its end at top row 90; row 40 is shown with top row 36, four rows above it; row 2
            // needs no scrolling.
            if (count - visible < found)
                scrollToTop(count - visible);
            else if (found > 3)
                scrollToTop(found - 4);
        } else {
            SelectRow(count - 1);
            if (count - 1 > visible - 1)
                scrollToTop(count - visible);
        }
        // Building the day list processes messages too, so the grid is enabled after it and not
        // before; until then no click can act on lists that do not match yet.
        BuildDayList();
        SetGridEnabled(true);
    } while (rebuildQueued_);
    rebuilding_ = false;
}

void TSelectDaysForm::BuildDayList()
{
    const auto days = RecordedDays(playModel_->Rows());
    // Without a result the day grid keeps the rows it had, and the hour grid's new rows stay in
    // use.
    if (!days) {
        ShowError(kErroneousDayListText);
        return;
    }
    std::vector<TDayRow> rows;
    // The rows first get just their day number, which is enough for the selection and for finding
    // a day's first file. Their texts follow one by one in the loop below, while progress is
    // reported.
    for (std::int64_t d : *days) {
        TDayRow row;
        row.DayNumber = d;
        row.Day = std::to_string(d);
        rows.push_back(std::move(row));
    }
    // The day grid always has a selected day, the first one at first; a rebuild keeps the day that
    // was selected (by its number: older days may have gone), so that showing the Day tab afterwards
    // stops nothing while the hour grid's file lies on that day.
    const QModelIndex current = DayGrid->currentIndex();
    const std::optional<std::int64_t> selectedDay =
        current.isValid() ? std::optional(dayModel_->Rows()[static_cast<std::size_t>(current.row())].DayNumber)
                          : std::nullopt;
    int keep = 0;
    for (std::size_t r = 0; r < rows.size() && selectedDay; ++r)
        if (rows[r].DayNumber == *selectedDay)
            keep = static_cast<int>(r);
    dayRowChanging_ = true;
    dayModel_->SetRows(std::move(rows));
    // keep is still 0 if the former day is no longer listed, so the first day is selected then.
    // Column 1 is used because column 0 is hidden.
    if (dayModel_->rowCount() > 0)
        DayGrid->setCurrentIndex(dayModel_->index(keep, 1));
    dayRowChanging_ = false;
    const std::size_t n = days->size();
    const std::size_t step = ProgressStep(n);
    for (std::size_t r = 0; r < n; ++r) {
        dayModel_->SetRow(r, MakeDayRow((*days)[r], *locale_));
        if (s_.ScanWait)
            s_.ScanWait->Target().sendMessage(WM_SCAN_DAY_POS, static_cast<std::intptr_t>(r / step), 0);
        if (s_.DayPause.count() > 0)
            std::this_thread::sleep_for(s_.DayPause);
        // A rebuild asked for from within this call is only queued, since rebuilding_ is set while
        // the day list is built; the day rows can therefore not be exchanged in the middle of this
        // loop.
        s_.Player.loop->processMessages();
    }
    FitGridColumns();
}

int TSelectDaysForm::VisibleRows(const QTableView* view) const
{
    // Both lower limits are needed: the first prevents a division by zero, and the second gives
    // the scroll sums at least one row while the view has no height. A viewport of 170 pixels with
    // rows of 15 gives 11, the cut-off row not counted.
    const int rowHeight = std::max(1, view->verticalHeader()->defaultSectionSize());
    return std::max(1, view->viewport()->height() / rowHeight);
}

int TSelectDaysForm::SelectedRow() const
{
    const QModelIndex current = PlayGrid->currentIndex();
    // -1 stands for no selection; callers test for it or raise it to 0 before using it as an
    // index.
    return current.isValid() ? current.row() : -1;
}

void TSelectDaysForm::SelectRow(int row)
{
    // A row outside the list is ignored, so callers may pass rowCount() - 1 for an empty list
    // without a test. The index uses the first visible column.
    if (row < 0 || row >= playModel_->rowCount())
        return;
    PlayGrid->setCurrentIndex(playModel_->index(row, pgFileID));
}

std::string TSelectDaysForm::SelectedPath() const
{
    const int row = SelectedRow();
    const auto& rows = playModel_->Rows();
    // An empty result means there is no file to act on, and the loading and playing code returns
    // on it.
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size())
        return {};
    return rows[static_cast<std::size_t>(row)].Path();
}

void TSelectDaysForm::PlayGridClick(const QModelIndex& index)
{
    StopMarkBlink();
    if (!index.isValid())
        return;
    FocusBar();
    const std::string path = SelectedPath();
    if (path != player_->CurrentFile) {
        // Cleared before the stop, because a stop can post WM_CLIP_ENDED, and WMClipEnded would go
        // on to the next file if this were still set.
        AutoAdvance = false;
        player_->Stop();
        PlayGrid->repaint();
        btPlayClick();
    } else if (player_->PlayState == 1 || player_->PlayState == 2) {
        btPlayClick();
    }
}

void TSelectDaysForm::DayGridClick()
{
    btStopClick();
    PlayGrid->repaint();
    const QModelIndex current = DayGrid->currentIndex();
    if (current.isValid()) {
        const auto& days = dayModel_->Rows();
        // The day is looked up by its number, and the hour grid moves to the first file of that
        // day. If none is found the selection stays where it was.
        const auto row = FirstRowOfDay(playModel_->Rows(), days[static_cast<std::size_t>(current.row())].DayNumber);
        if (row) {
            const int r = static_cast<int>(*row);
            SelectRow(r);
            // With 10 rows visible, row 25 is shown with top row 24, one row above it, while row 7
            // fits on the first screen and gives top row 0.
            PlayGrid->verticalScrollBar()->setValue(r > VisibleRows(PlayGrid) - 1 ? r - 1 : 0);
        }
    }
    // The file is only loaded here; PLAY or a key starts it.
    LoadCurrentFile();
    FocusBar();
}

void TSelectDaysForm::PageControl1Change(int index)
{
    if (PageControl1->widget(index) == DaySheet) {
        const int row = SelectedRow();
        const auto& rows = playModel_->Rows();
        if (row >= 0 && static_cast<std::size_t>(row) < rows.size()) {
            const auto& days = dayModel_->Rows();
            for (std::size_t d = 0; d < days.size(); ++d)
                if (days[d].Day == rows[static_cast<std::size_t>(row)].Text(pgDay)) {
                    // Moving the day grid to another row runs DayGridClick through
                    // currentRowChanged, and that stops the player. The row is therefore set only
                    // when it differs, and just looking at the Day tab interrupts nothing.
                    if (DayGrid->currentIndex().row() != static_cast<int>(d))
                        DayGrid->setCurrentIndex(dayModel_->index(static_cast<int>(d), 1));
                    break;
                }
        }
    }
    FocusBar();
}

void TSelectDaysForm::miOptionsItem1Click()
{
    // Without a Confirm service the answer counts as no, so recording is not restarted unasked.
    const bool ok = s_.Confirm && s_.Confirm(s_.ApplicationTitle, kCurrentFileQuestion);
    if (ok) {
        if (LogBrowsed()) {
            if (s_.RestartLogFile)
                s_.RestartLogFile();
        } else if (s_.RestartHiFiFile) {
            s_.RestartHiFiFile();
        }
    }
    FocusBar();
}

void TSelectDaysForm::miWaveCopyClick()
{
    // Asked before the service is looked for, so the user hears the reason for a refusal in either
    // case. It depends on the time left to the end mark and on whether a file is in the player.
    if (const auto refusal = WaveCopyRefusal(Mark.MarkRemain, !player_->CurrentFile.empty())) {
        ShowError(*refusal);
        return;
    }
    if (!s_.OpenWaveCopy)
        return;
    // Set before the window is opened, because UpdateEndMark reads it and time updates may already
    // arrive during the call.
    WavCopyOpen = true;
    s_.OpenWaveCopy();
}

void TSelectDaysForm::NewRecordingFile(std::intptr_t wParam)
{
    if (!PlayGrid->isEnabled() || rebuilding_)
        return;  // a rebuild or a start is under way: the report is dropped
    // wParam 0 reports a new log file and 1 a file of the other kind; a report of the kind not
    // being browsed changes nothing in this list. Starting a running timer begins its delay again,
    // so several reports in quick succession lead to one rebuild.
    if ((wParam == 0 && LogBrowsed()) || (wParam == 1 && !LogBrowsed()))
        PlayGridDelayTimer->start();
    FocusBar();
}

// --- Loading a file ------------------------------------------------------------------------------

void TSelectDaysForm::LoadCurrentFile(bool evenIfMissing)
{
    // Puts the selected file into the player without starting it. A missing file is silently left
    // alone unless evenIfMissing is set, as btPlayClick does to have the failure reported.
    const std::string path = SelectedPath();
    if (!player_ || path.empty() || (!evenIfMissing && !fileExists(path)))
        return;
    lbFilePath->SetPath(plain(path), plain(LogBrowsed() ? path + "\r" + "Right click for more file information." : path));
    // The failure is kept for a moment so that the format display is brought up to date with the
    // player in either case; then it is thrown on, and the steps after it are skipped.
    std::exception_ptr failure;
    try {
        player_->Stop();
        if (player_->OpenFile(path)) {
            // The opened file's own length, before any position report of it: the time panels and
            // the bar do not keep the previous file's (its reports are ignored while the position
            // is held, as it is after a clip ended).
            LastClipLength = player_->Duration();
            // A length of 3600000 units gives a bar maximum of 36000 and an UpDownMax of 7200.
            TrackBarMse1->setMaximum(static_cast<int>(LastClipLength / 100));
            UpDownMax = static_cast<std::uint32_t>(TrackBarMse1->maximum()) / 5;
        }
        const std::size_t slash = path.rfind('/');
        // The start time is read from the file name alone, so the folder is cut off first.
        // UpdateTimePanels needs this value and comes after it.
        FileStartTime = ReadStartSerial(slash == std::string::npos ? path : path.substr(slash + 1));
        UpdateTimePanels();
    } catch (...) {
        failure = std::current_exception();
    }
    lbRaFlavor->setText(plain(player_->AudioFormatText));
    lbRaFlavor->setToolTip(PlainToolTip(plain(player_->AudioFormatText)));
    if (s_.SetPlayFormat)
        s_.SetPlayFormat(player_->AudioFormatText);
    if (failure)
        std::rethrow_exception(failure);
    ShowFileInfo();
    // Comes last, when the maximum and the start time are already those of the new file. If the
    // position is held, a change of value refreshes the panels at once.
    TrackBarMse1->setValue(0);
}

void TSelectDaysForm::ShowFileInfo()
{
    const std::string information = FileInformationText(player_->Title, player_->Author, player_->Copyright,
                                                        player_->Comment, player_->FileSize);
    // The security check applies to log recordings. For the other kind a warning left over from an
    // earlier file has to be ended here, or its blinking would go on.
    if (!LogBrowsed()) {
        FileWarnTimer->stop();
        SetFilePathColour(Qt::white);
        return;
    }
    const TSecurityVerdict verdict = SecurityVerdict(player_->FileSecurity(), player_->StoredFileName(), information);
    FileInfoText = verdict.FileInfoText;
    switch (verdict.Look) {
    case TFilePathLook::White:
        SetFilePathColour(Qt::white);
        break;
    case TFilePathLook::Orange:
        SetFilePathColour(QColor(255, 128, 0));
        break;
    // No colour is set here because FileWarnTimer changes it once a second.
    case TFilePathLook::Blinking:
        break;
    }
    if (verdict.Warn) {
        FileWarnTimer->start();
        if (s_.Beeper)
            s_.Beeper->AsyncBeep();
        if (s_.Notices)
            s_.Notices->showMessage(s_.ApplicationTitle, SecurityWarningText(player_->CurrentFile, FileInfoText),
                                    platform::NoticeIcon::Warning);
    } else {
        FileWarnTimer->stop();
    }
}

void TSelectDaysForm::SetFilePathColour(const QColor& colour)
{
    // The colour is remembered apart from the palette so that the blinking timer can tell which of
    // its two colours is on.
    filePathColour_ = colour;
    setTextColour(lbFilePath, colour);
}

QColor TSelectDaysForm::FilePathColour() const { return filePathColour_; }

// --- Messages and keys ---------------------------------------------------------------------------

bool TSelectDaysForm::event(QEvent* event)
{
    // The program's own messages are handled before Qt's events, and true marks them as done. A
    // message with another number falls through to QWidget.
    if (auto* message = platform::WindowMessageEvent::from(event)) {
        switch (message->message()) {
        case WM_NEW_REC_FILE:
            NewRecordingFile(message->wParam());
            return true;
        case WM_CLIP_ENDED:
            WMClipEnded();
            return true;
        case WM_END_MARK:
            WMEndMark(message->wParam());
            return true;
        default:
            break;
        }
    }
    // The form previews the keys of its whole window while it shows; hidden, it filters nothing, so
    // no event of the program passes through it.
    if (event->type() == QEvent::Show)
        qApp->installEventFilter(this);
    else if (event->type() == QEvent::Hide && !isVisible())
        qApp->removeEventFilter(this);
    return QWidget::event(event);
}

bool TSelectDaysForm::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    // False lets the label have the event as well; the notice is an addition to what the label
    // does itself.
    if (watched == lbFilePath && type == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton && LogBrowsed() && s_.Notices)
            s_.Notices->showMessage(s_.ApplicationTitle, player_->CurrentFile + "\r\r" + FileInfoText,
                                    platform::NoticeIcon::Information);
        return false;
    }
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !Showing())
        return false;
    // A filter on the application sees a key event first at the QWindow and then at the widget it
    // goes to. Accepting widgets only keeps one key press from acting twice. Keys for other
    // windows are left to them, as are all keys while the options menu is open.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window() || puOptions->isVisible())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyPress)
        return FormKeyDown(key->key(), key->modifiers());  // repeats act as presses, one step each
    if (key->isAutoRepeat())
        return true;  // the release half of a repeat: the key is still held
    return FormKeyUp(key->key(), key->modifiers());
}

bool TSelectDaysForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (!Showing())
        return false;
    // In steps of the bar: 20 moves by 2000 player units, and 100 with Ctrl held moves by 10000.
    const int step = modifiers & Qt::ControlModifier ? 100 : 20;
    const int row = SelectedRow();
    const int last = playModel_->rowCount() - 1;
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_Down:
        if (player_->PlayState == 4)
            btPauseClick();
        else
            btPlayClick();
        return true;
    case Qt::Key_Up:
        btStopClick();
        return true;
    case Qt::Key_PageUp:
        if (row > 0) {
            // The page keys only move the selection while they are pressed. Stopping the timer
            // here cancels the start scheduled by an earlier release, so paging quickly through
            // the list does not open the files passed on the way.
            PgUpDnTimer->stop();
            SelectRow(row - 1);
        }
        return true;
    case Qt::Key_PageDown:
        if (row < last) {
            SelectRow(row + 1);
            PgUpDnTimer->stop();
        }
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Begins the same hold as a mouse press on the bar: position reports are ignored and a
        // playing file is paused until the key is released, when FormKeyUp makes the seek.
        TrackBarMse1MouseDown();
        TrackBarMse1->setValue(TrackBarMse1->value() + (key == Qt::Key_Left ? -step : step));
        return true;
    case Qt::Key_M:
        bbMarkClick();
        return true;
    case Qt::Key_Minus:
        // Only the minus key of the number pad sets the mark; the other one is passed on.
        if (modifiers & Qt::KeypadModifier) {
            bbMarkClick();
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool TSelectDaysForm::FormKeyUp(int key, Qt::KeyboardModifiers)
{
    if (!Showing())
        return false;
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // As in PlayGridClick, cleared before the stop so that the end of the old clip does not
        // start the next one.
        AutoAdvance = false;
        SetHourglass(true);
        player_->Stop();
        // Playing begins when this delay runs out, unless another page key stops it first. The
        // hourglass set above stays until btPlayClick takes it off.
        PgUpDnTimer->start();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        TrackBarMse1MouseUp();
        return true;
    default:
        return false;
    }
}

// --- Transport -----------------------------------------------------------------------------------

void TSelectDaysForm::PlayerPosLen(std::uint32_t pos, std::uint32_t len)
{
    // A report taken over during a drag or a seek would pull the bar away from where the user has
    // put it.
    if (PositionHeld)
        return;
    // The maximum is set before the value, because a slider cuts a value off at its present
    // maximum.
    TrackBarMse1->setMaximum(static_cast<int>(len / 100));
    if (pos > 0) {
        if (!rebuilding_)
            SetGridEnabled(true);  // a file loaded for playing has started (a rebuild enables it itself)
        TrackBarMse1->setValue(static_cast<int>(pos / 100));
    }
    // For a length of 600000 and a position of 150000 the bar has maximum 6000 and value 1500,
    // which makes UpDownMax 1200 and UpDownPosition 300.
    UpDownMax = static_cast<std::uint32_t>(TrackBarMse1->maximum()) / 5;
    UpDownPosition = static_cast<std::uint32_t>(TrackBarMse1->value()) / 5;
    LastClipLength = len;
    UpdateTimePanels();
}

void TSelectDaysForm::PlayerStop()
{
    // Held from here until a file is started again, so that a late report of the clip that ended
    // does not move the bar.
    PositionHeld = true;
    if (player_)
        target_->postMessage(WM_CLIP_ENDED, 0, 0);
}

void TSelectDaysForm::WMClipEnded()
{
    if (!Showing())
        return;  // the browser was closed meanwhile: nothing plays on behind it
    // EndOfLastClip loads the file again, and the stop within that load can post another
    // WM_CLIP_ENDED. This flag makes the second message do nothing; without it the last file could
    // be loaded over and over. btPlayClick clears it.
    if (LastClipEnded)
        return;
    if (SelectedRow() == playModel_->rowCount() - 1) {
        EndOfLastClip();
        return;
    }
    LastClipEnded = false;
    // Set by a file that opened without an error and cleared by the user's stop, page keys and
    // choice of another row, so a clip the user ended is not followed by the next one.
    if (AutoAdvance) {
        if (!player_->ErrorText().empty())
            Beep(100, 20);
        ZeroPlayGauges();
        PlayNextFile();
    }
}

void TSelectDaysForm::EndOfLastClip()
{
    // Loading the file again leaves it ready at its beginning for the next PLAY, with the bar at
    // zero.
    LoadCurrentFile();
    LastClipEnded = true;
    AutoAdvance = false;
    if (Showing())
        FocusBar();
}

void TSelectDaysForm::PlayNextFile()
{
    const auto& rows = playModel_->Rows();
    const int selected = SelectedRow();
    // A row whose file no longer exists is passed over. With no row selected the search starts
    // from row 0.
    const auto next = NextPlayRow(static_cast<std::size_t>(std::max(selected, 0)), rows.size(),
                                  [&](std::size_t r) { return fileExists(rows[r].Path()); });
    if (!next) {
        // No later file exists: stop at the file that ended instead of playing it again.
        EndOfLastClip();
        SetHourglass(false);
        return;
    }
    const int row = static_cast<int>(*next);
    SelectRow(row);
    LoadCurrentFile();
    SetHourglass(true);
    player_->Play();
    FocusBar();
    // With 10 rows visible, row 25 is shown with top row 21, four rows above it; a row on the
    // first screen gives top row 0.
    PlayGrid->verticalScrollBar()->setValue(row > VisibleRows(PlayGrid) - 1 ? row - 4 : 0);
    // Released only now, since the end of the previous clip had set it; while it is set
    // PlayerPosLen ignores the reports of the new file and the bar would stand still.
    PositionHeld = false;
}

void TSelectDaysForm::PlayerFileResult(const std::string& errMsg)
{
    // During a seek the hourglass belongs to TrackBarMse1MouseUp, which takes it off when the seek
    // is done.
    if (!SeekInProgress)
        SetHourglass(false);
    // An empty text means success, and a file that opened is what allows the list to go on by
    // itself to the next.
    if (errMsg.empty()) {
        AutoAdvance = true;
        return;
    }
    if (!rebuilding_)
        SetGridEnabled(true);
    // In automatic advance a file that cannot be played is passed over with a short beep. On the
    // last row, or with AutoAdvance off, nothing can follow it, so the error is shown instead.
    if (AutoAdvance && SelectedRow() != playModel_->rowCount() - 1) {
        Beep(100, 20);
        PlayNextFile();
        return;
    }
    for (int i = 0; i < 3; ++i)
        Beep(880, 20);
    Beep(512, 20);
    ShowError(kCannotPlayText + player_->ErrorText());
}

void TSelectDaysForm::btPlayClick()
{
    // Both flags are cleared before the empty-path test: a new start ends the state after a last
    // clip, and position reports may move the bar again.
    LastClipEnded = false;
    PositionHeld = false;
    const std::string path = SelectedPath();
    FocusBar();
    StopMarkBlink();
    if (path.empty())
        return;
    SetHourglass(true);
    try {
        // When the path is that of the file in the player, loading is skipped, so playing goes on
        // from the present position and not from the start.
        if (path != player_->CurrentFile) {
            // A file deleted since the list was made (the recycler's) is opened all the same, so
            // that its failure is reported; the open file plays on though its name is gone.
            LoadCurrentFile(true);
            PlayGrid->setEnabled(false);  // until the file reports its first position or fails
        }
        if (player_->PlayState != 4)
            player_->Play();
    } catch (const std::exception& e) {
        SetHourglass(false);
        ShowError(e.what());
        return;
    }
    SetHourglass(false);
}

void TSelectDaysForm::btPauseClick()
{
    // PauseResume works in both directions, and after it the bar has to follow the player again.
    PositionHeld = false;
    StopMarkBlink();
    player_->PauseResume();
    if (Showing())
        FocusBar();
}

void TSelectDaysForm::btStopClick()
{
    AutoAdvance = false;
    StopMarkBlink();
    if (player_->PlayState == 4 || player_->PlayState == 1)
        player_->PauseResume();
    // The state is read anew because PauseResume above may have changed it.
    if (player_->PlayState == 2)
        player_->Seek(0);
    TrackBarMse1->setValue(0);
    if (Showing())
        FocusBar();
    // Called directly because the bar refreshes the panels only while the position is held and its
    // value really changes; here neither is certain.
    UpdateTimePanels();
    ZeroPlayGauges();
}

void TSelectDaysForm::TrackBarMse1MouseDown()
{
    // A seek already under way owns the bar, so a second hold is not begun until it has ended.
    if (SeekInProgress)
        return;
    PositionHeld = true;
    StopMarkBlink();
    if (player_->PlayState == 4)
        player_->PauseResume();
}

void TSelectDaysForm::TrackBarMse1MouseUp()
{
    if (SeekInProgress)
        return;
    const auto max = static_cast<std::uint32_t>(TrackBarMse1->maximum());
    const auto pos = SeekReleasePosition(max, static_cast<std::uint32_t>(std::max(0, TrackBarMse1->value())));
    TrackBarMse1->setValue(static_cast<int>(pos));
    SetHourglass(true);
    setTextColour(plTime, QColor(128, 128, 128));
    // Lets the grey time and the wait cursor appear before the seek takes up this thread.
    s_.Player.loop->processMessages();
    SeekInProgress = true;
    // Back from bar steps to player units: step 1500 seeks to 150000.
    player_->Seek(pos * 100);
    // Letting go of the bar also starts playing, even if the player was paused before the bar was
    // taken hold of.
    btPlayClick();
    PositionHeld = false;
    SeekInProgress = false;
    SetHourglass(false);
    setTextColour(plTime, Qt::black);
}

void TSelectDaysForm::UpDown1MouseDown()
{
    PositionHeld = true;
    // Tells the repeated pressed signals of a held arrow from the first one; UpDown1MouseUp clears
    // it.
    UpDownStepping = true;
    StopMarkBlink();
    if (LastClipLength > 5 && player_->PlayState == 4)
        TrackBarMse1MouseDown();
}

void TSelectDaysForm::UpDown1Click(int direction)
{
    // The same 20 steps as a plain arrow key. The slider keeps the value within its range, so a
    // hold at either end does no harm.
    if (!SeekInProgress)
        TrackBarMse1->setValue(TrackBarMse1->value() + 20 * direction);
}

void TSelectDaysForm::UpDown1MouseUp()
{
    UpDownStepping = false;
    TrackBarMse1MouseUp();
    FocusBar();
}

void TSelectDaysForm::UpdateTimePanels()
{
    // The times come from the bar and not from the player, so the same code serves playing,
    // dragging and stepping. A negative value is raised to 0 before it becomes unsigned.
    const TTimePanels p = TimePanels(FileStartTime, static_cast<std::uint32_t>(TrackBarMse1->maximum()),
                                     static_cast<std::uint32_t>(std::max(0, TrackBarMse1->value())), *locale_);
    plStartTime->setText(plain(p.StartTime));
    plEndTime->setText(plain(p.EndTime));
    PlayPosTime = p.PlayPosTime;
    plDayDate->setText(plain(p.DayDate));
    plTime->setText(plain(p.Time));
    const TEndMarkUpdate mark = UpdateEndMark(Mark, PlayPosTime, PositionHeld, WavCopyOpen, *locale_);
    // Without an active mark the remaining time and the button's colour are left as they are.
    if (!mark.Active)
        return;
    plRemain->setText(plain(mark.RemainText));
    if (mark.MarkColour == TMarkColour::Black)
        setTextColour(bbMark, Qt::black);
    else if (mark.MarkColour == TMarkColour::Red)
        setTextColour(bbMark, Qt::red);
    if (mark.CopyRemainText && s_.SetCopyRemain)
        s_.SetCopyRemain(*mark.CopyRemainText);
    // Posted and not called, because this method can run inside the player's position callback,
    // and reaching the mark pauses the player.
    if (mark.Post)
        target_->postMessage(WM_END_MARK, *mark.Post, 0);
}

void TSelectDaysForm::bbMarkClick()
{
    // A mark time above 0 means that a mark is set, so the same button sets and removes it.
    if (Mark.EndMarkTime > 0) {
        ClearEndMark();
        return;
    }
    if (player_->PlayState == 4)
        btPauseClick();
    // Uses the time last shown in the panels; pausing first keeps the player from moving on past
    // it.
    Mark.EndMarkTime = PlayPosTime;
    QFont f = bbMark->font();
    // The caption with the time is set in 8 points; ClearEndMark goes back to 9 with the standing
    // caption.
    f.setPointSize(8);
    bbMark->setFont(f);
    MarkCaption = FormatDaySerial(kMarkCaptionFormat, Mark.EndMarkTime, *locale_);
    bbMark->setText(plain(MarkCaption));
    bbMark->setToolTip(plain("END MARK SET - " + FormatDaySerial(kMarkHintFormat, Mark.EndMarkTime, *locale_)));
    plRemain->setText(kOnEndMarkText);
    FocusBar();
}

void TSelectDaysForm::ClearEndMark()
{
    // Zero is the value that the other methods read as no mark set.
    Mark.EndMarkTime = 0;
    Mark.PastMarkNotified = true;
    Mark.MarkRemain = 0;
    MarkTimer->stop();
    QFont f = bbMark->font();
    f.setPointSize(9);
    bbMark->setFont(f);
    setTextColour(bbMark, Qt::black);
    bbMark->setText(kEndMarkCaption);
    bbMark->setToolTip(kEndMarkHint);
    plRemain->clear();
    if (Showing())
        FocusBar();
}

void TSelectDaysForm::StopMarkBlink()
{
    MarkTimer->stop();
    // The blink may have been halted on either caption, so the right one is written again: the
    // time of the mark if there is one, the standing caption otherwise.
    bbMark->setText(Mark.EndMarkTime > 0 ? plain(MarkCaption) : QString(kEndMarkCaption));
}

void TSelectDaysForm::WMEndMark(std::intptr_t wParam)
{
    // Close to the mark only the wave copy is told to stop; the player runs on until the mark
    // itself is reached.
    if (wParam == kEndMarkNear) {
        if (s_.StopWaveCopy)
            s_.StopWaveCopy();
        return;
    }
    if (wParam != kEndMarkReached)
        return;
    // Pausing also ends a blink and restores the mark's time on the button, so the line below
    // reads that time and not the other caption. The timer must be started after it, or the pause
    // would stop it again.
    btPauseClick();
    MarkCaption = bbMark->text().toStdString();
    MarkTimer->start();
    plRemain->setText(kOnEndMarkText);
    if (WavCopyOpen) {
        if (s_.AbortWaveCopy)
            s_.AbortWaveCopy();
        if (s_.Notices)
            s_.Notices->showMessage(s_.ApplicationTitle, kWaveCopyCompletedText, platform::NoticeIcon::Information);
    }
}

void TSelectDaysForm::ZeroPlayGauges()
{
    if (!s_.ZeroPlayGauge)
        return;
    for (int i = 0; i < 20; ++i)
        s_.ZeroPlayGauge();
}

// --- Helpers -------------------------------------------------------------------------------------

void TSelectDaysForm::FocusBar() { TrackBarMse1->setFocus(); }

void TSelectDaysForm::SetHourglass(bool on)
{
    // Override cursors stack up, so without this test two calls with true and one with false would
    // leave the hourglass on. The form has at most one cursor of its own on the stack.
    if (on == hourglass_)
        return;
    hourglass_ = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TSelectDaysForm::ShowError(const std::string& text)
{
    // Without a notice service the text is dropped, and the caller carries on as if it had been
    // shown.
    if (s_.Notices)
        s_.Notices->showMessage(s_.ApplicationTitle, text, platform::NoticeIcon::Error);
}

void TSelectDaysForm::Beep(int frequency, int duration)
{
    if (s_.Beeper)
        s_.Beeper->AsyncBeepTone(frequency, duration);
}

} // namespace sorvane
