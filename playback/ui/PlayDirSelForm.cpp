/*
 * Lets the operator pick a playback folder and refuses folders that are not on a local file
 * system. A new current folder in the tree emits Changed, and treeChanged passes it on to the path
 * label and the contents list. OK, Cancel and closing the window end in done(), which asks
 * closeQuery whether the dialog may go; a refusal shows it again. TPlayDirChooser keeps a QPointer
 * to the open dialog, which deletes itself after closing.
 */
#include "playback/ui/PlayDirSelForm.h"

#include "platform/files/LinuxDriveTable.h"
#include "platform/messages/UserNotices.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>


namespace sorvane {

namespace {

constexpr const char* kOnlyLocal = "Sorry, Sorvane is only able to access local drives.";
const QColor kPaleGreen(0xC0, 0xDC, 0xC0);

void fillWith(QWidget* host, QWidget* child)
{
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// Also guards the cast to QMouseEvent in the tree's eventFilter: these three types are delivered
// as QMouseEvent objects.
bool isMouseButtonEvent(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return false;
    }
}

} // namespace

TKVRShellTreeView::TKVRShellTreeView(QWidget* parent) : QWidget(parent)
{
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setReadOnly(true); // no renames, moves or drops
    model_->setRootPath(QDir::rootPath());
    view_ = new QTreeView(this);
    view_->setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column)
        view_->hideColumn(column);
    view_->setHeaderHidden(true);
    // Each folder's whole name: the column is as wide as the widest name shown, and scrolls sideways.
    view_->header()->setStretchLastSection(false);
    view_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setRootIsDecorated(false);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    // Mouse and wheel events arrive at the viewport, key presses at the view itself, so the same
    // filter is installed on both.
    view_->viewport()->installEventFilter(this);
    fillWith(this, view_);
    // Fires for a change made by SetPath as well as by the operator, so the label and the contents
    // list are filled without a click.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { emit Changed(model_->filePath(current)); });
    // The folders are read in the background: rows that come in above the chosen folder move it, so
    // it is brought into sight again until the operator takes the tree in hand.
    const auto reveal = [this] {
        // Tested now and again when the timer fires, because the operator may press a key or a
        // button in between. view_ is the timer's context, so a waiting call is dropped if the
        // view is destroyed.
        if (revealPending_)
            QTimer::singleShot(0, view_, [this] {  // once the view has laid out the rows that came in
                if (revealPending_)
                    BringChosenIntoSight();
            });
    };
    connect(model_, &QFileSystemModel::rowsInserted, this, reveal);
    connect(model_, &QFileSystemModel::layoutChanged, this, reveal);
    connect(model_, &QFileSystemModel::directoryLoaded, this, reveal);
    view_->installEventFilter(this);
}

std::string TKVRShellTreeView::Path() const
{
    // With no current folder the index is invalid and the result is empty; closeQuery refuses
    // that.
    return model_->filePath(view_->currentIndex()).toStdString();
}

void TKVRShellTreeView::SetPath(const std::string& path)
{
    // The nearest folder that still exists on the way up (a folder in use may have gone since).
    QString folder = QDir::cleanPath(path.empty() ? QDir::homePath() : QString::fromStdString(path));
    // With only /data left of /data/audio/old, the loop goes to /data/audio and then stops at
    // /data. The root test ends the climb even if no folder on the way can be read.
    while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
        folder = QFileInfo(folder).absolutePath();
    const QModelIndex index = model_->index(folder);
    // The chosen folder itself stays as it is; only the folders above it are expanded.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        view_->expand(up);
    view_->setCurrentIndex(index);
    BringChosenIntoSight();
    // Keeps the reveal handlers active for rows that load later; eventFilter clears it at the
    // first key press, mouse press or wheel turn.
    revealPending_ = true;
}

void TKVRShellTreeView::BringChosenIntoSight()
{
    const QModelIndex chosen = view_->currentIndex();
    view_->scrollTo(chosen, QAbstractItemView::PositionAtCenter);
    // Sideways from where the chosen folder's name begins (a wider name elsewhere would otherwise
    // leave the view scrolled past it).
    QScrollBar* sideways = view_->horizontalScrollBar();
    // visualRect() is relative to the visible part, so the scroll value is added to get the place
    // within the whole content. With left -30, value 100 and indentation 20 the bar goes to 50,
    // one indentation before the row; max() keeps a top-level folder from giving a negative value.
    sideways->setValue(std::max(0, view_->visualRect(chosen).left() + sideways->value() - view_->indentation()));
}

bool TKVRShellTreeView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
        revealPending_ = false;  // the operator moves about the tree now
        break;
    default:
        break;
    }
    // Returning true ends the event here, so a right press neither selects a folder nor reaches
    // the view. It comes after the switch, so a right press still stops the automatic scrolling.
    if (!AllowRightMouseClick && isMouseButtonEvent(event)
        && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        return true;
    return QWidget::eventFilter(watched, event);
}

TKVRShellListView::TKVRShellListView(QWidget* parent) : QWidget(parent)
{
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    model_->setReadOnly(true);
    view_ = new QListView(this);
    view_->setModel(model_);
    view_->setViewMode(QListView::ListMode);
    view_->setFlow(QListView::TopToBottom);
    view_->setWrapping(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    QFont small = view_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    view_->setFont(small);
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, kPaleGreen);
    view_->setPalette(palette);
    // On the viewport, since that is where a list view receives its mouse events.
    view_->viewport()->installEventFilter(this);
    fillWith(this, view_);
}

void TKVRShellListView::SetFolder(const QString& folder)
{
    model_->sort(0);
    // setRootPath() starts reading the folder and returns its index; as the view's root, that
    // index limits the list to the folder's own entries.
    view_->setRootIndex(model_->setRootPath(folder));
}

bool TKVRShellListView::eventFilter(QObject* watched, QEvent* event)
{
    // Shows only: no click, double click or right click reaches the list.
    if (!AllowMouseClicks && isMouseButtonEvent(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

TPlayDirSel::TPlayDirSel(Services services, QWidget* parent) : QDialog(parent), s_(std::move(services))
{
    setObjectName(QStringLiteral("PlayDirSel"));
    setFixedSize(589, 199);
    KVRShellTreeView1 = new TKVRShellTreeView(this);
    KVRShellTreeView1->setObjectName(QStringLiteral("KVRShellTreeView1"));
    KVRShellTreeView1->setGeometry(8, 12, 165, 153);
    KVRShellListView1 = new TKVRShellListView(this);
    KVRShellListView1->setObjectName(QStringLiteral("KVRShellListView1"));
    KVRShellListView1->setGeometry(180, 36, 321, 129);
    plPath = new TElidedPathLabel(this);
    plPath->setObjectName(QStringLiteral("plPath"));
    plPath->setAutoFillBackground(true);
    QPalette palette = plPath->palette();
    palette.setColor(QPalette::Window, kPaleGreen);
    plPath->setPalette(palette);
    QFont bold = plPath->font();
    bold.setBold(true);
    plPath->setFont(bold);
    // At least 17 pixels high, more when the bold font needs it: a font height of 20 gives 21.
    plPath->setGeometry(180, 12, 321, std::max(17, QFontMetrics(bold).height() + 1));
    auto* lbDir = new QLabel(QStringLiteral("Choose Directory"), this);
    lbDir->setObjectName(QStringLiteral("lbDir"));
    lbDir->move(24, 176);
    auto* lbContents = new QLabel(QStringLiteral("Directory Contents"), this);
    lbContents->setObjectName(QStringLiteral("lbContents"));
    lbContents->move(276, 176);
    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setObjectName(QStringLiteral("bbOK"));
    bbOK->setGeometry(508, 140, 75, 25);
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));
    bbCancel->setGeometry(508, 104, 75, 25);
    connect(bbOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(KVRShellTreeView1, &TKVRShellTreeView::Changed, this, &TPlayDirSel::treeChanged);
}

void TPlayDirSel::treeChanged(const QString& path)
{
    // The leading space is only for display; the second argument is the unchanged path.
    plPath->SetPath(QStringLiteral(" ") + path, path);
    KVRShellListView1->SetFolder(path);
}

// Returns true when the dialog may close. Results other than Accepted pass at once; an accepted
// folder must be on a local file system and then be taken by ApplyPlayDirectory.
bool TPlayDirSel::closeQuery(int result)
{
    if (result != QDialog::Accepted)
        return true;
    // Hidden first, so the chooser does not stand over the error box or the browser while the
    // folder is tried. Both refusals below must therefore call show() again.
    hide();
    const std::string path = KVRShellTreeView1->Path();
    // An empty path and an unreadable file system type both end as nullopt and are refused like a
    // network folder.
    const std::optional<long> type = path.empty() ? std::nullopt : s_.FileSystemTypeOf(path);
    if (!type || !platform::LinuxDriveTable::isLocalFileSystemType(*type)) {
        if (s_.Notices)
            s_.Notices->showMessage(s_.ApplicationTitle, kOnlyLocal, platform::NoticeIcon::Error);
        show();
        return false;
    }
    // Exactly one slash ends the path: "/srv/rec" becomes "/srv/rec/", and "/" stays "/". back()
    // needs a non-empty path, which the test above has ensured.
    const std::string directory = path.back() == '/' ? path : path + "/";
    // Without a callback the local folder is accepted as it is.
    if (s_.ApplyPlayDirectory && !s_.ApplyPlayDirectory(directory)) {
        show();
        return false;
    }
    return true;
}

// QDialog sends accept(), reject(), Escape and the window's close button through here, so
// closeQuery cannot be bypassed by one of them.
void TPlayDirSel::done(int result)
{
    if (!closeQuery(result))
        return;
    QDialog::done(result);
    // Deferred because this can run inside a click handler of the dialog's own button. The
    // deletion sets the chooser's QPointer to null, and the next Open() then builds a new dialog.
    deleteLater(); // a chooser lives until it closes

}

TPlayDirSel* TPlayDirChooser::Open(QWidget* browser, const std::string& caption, const std::string& folderInUse)
{
    // While a chooser exists, folderInUse is ignored and the operator's place in the tree is kept;
    // the caption is still updated.
    if (!open_) {
        // A dialog window of its own over the browser's window (placed over it by the window
        // system), not modal: its keys go to its own controls, never to the browser's transport.
        open_ = new TPlayDirSel(services_, browser);
        open_->KVRShellTreeView1->SetPath(folderInUse);
    }
    open_->setWindowTitle(QString::fromStdString(caption));
    open_->show();
    open_->raise();
    open_->activateWindow();
    open_->KVRShellTreeView1->View()->setFocus();
    open_->KVRShellTreeView1->BringChosenIntoSight();  // now that it has its size
    return open_.data();
}

} // namespace sorvane
