#pragma once
#include "playback/WaveCopyFigures.h"
#include "playback/ui/ElidedPathLabel.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QFileSystemModel;
class QLabel;
class QListView;
class QPushButton;
class QTreeView;

namespace sorvane {

namespace platform {
class IUserNotices;
}


// The folder tree of the directory chooser: folders only, no renames, the right button ignored
// (no selection, no menu).
class TKVRShellTreeView final : public QWidget {
    Q_OBJECT
public:
    explicit TKVRShellTreeView(QWidget* parent);
    bool AllowRightMouseClick = false;
    QTreeView* View() const { return view_; }
    QFileSystemModel* Model() const { return model_; }
    std::string Path() const;
    // Selects the folder (or the nearest one above it that exists), its parents expanded, and keeps
    // it in sight while the folders are read.
    void SetPath(const std::string& path);
    // Scrolls the selected folder into the middle of the view, its name's beginning in sight.
    void BringChosenIntoSight();

signals:
    void Changed(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView* view_;
    QFileSystemModel* model_;
    bool revealPending_ = false;  // the chosen folder is kept in sight while the folders are read
};

// The folder's contents beside the tree: shows only; every mouse press, double click and right click
// on it is dropped.
class TKVRShellListView final : public QWidget {
    Q_OBJECT
public:
    explicit TKVRShellListView(QWidget* parent);
    bool AllowMouseClicks = false;
    QListView* View() const { return view_; }
    void SetFolder(const QString& folder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListView* view_;
    QFileSystemModel* model_;
};

// The playback directory chooser ("PlayDirSel"): a folder tree, the chosen folder's contents and
// its path. OK accepts a local folder only (network and FUSE file systems are refused by their
// type) and hands it to the browser, which lists its recordings; a folder without recordings keeps
// the chooser open. Main thread only.
class TPlayDirSel final : public QDialog {
    Q_OBJECT
public:
    struct Services {
        platform::IUserNotices* Notices = nullptr;
        std::string ApplicationTitle = "Sorvane";
        // The browser opens on the directory (with a trailing "/"); true when it found recordings.
        std::function<bool(const std::string& directory)> ApplyPlayDirectory;
        // The statfs type of the file system a folder lies on; nullopt when it cannot be read.
        TFolderFileSystemType FileSystemTypeOf = StatfsFileSystemType;
    };
    TPlayDirSel(Services services, QWidget* parent);

    TKVRShellTreeView* KVRShellTreeView1;
    TKVRShellListView* KVRShellListView1;
    TElidedPathLabel* plPath;  // the chosen path, elided in its middle when long; the whole path as its hint
    QPushButton* bbOK;
    QPushButton* bbCancel;

    void done(int result) override;

private:
    void treeChanged(const QString& path);
    bool closeQuery(int result);

    Services s_;
};

// Opens the chooser over the browser, reusing the one that is open ("Dir" pressed twice).
class TPlayDirChooser {
public:
    explicit TPlayDirChooser(TPlayDirSel::Services services) : services_(std::move(services)) {}
    // The open chooser, or a new dialog window owned by `browser` whose tree is expanded to the
    // folder in use and has it selected (the home folder when none is given); shown, raised and with
    // the tree focused.
    TPlayDirSel* Open(QWidget* browser, const std::string& caption, const std::string& folderInUse = {});
    TPlayDirSel* Current() const { return open_.data(); }

private:
    TPlayDirSel::Services services_;
    QPointer<TPlayDirSel> open_;
};

} // namespace sorvane
