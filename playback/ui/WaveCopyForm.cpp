/*
 * Copies a marked stretch of playback to a wave file and guards the choice of target. The window
 * shows times, format and size; bbFileClick picks a file, bbStartClick arms the player's copy and
 * starts playback, and closing goes through done() and closeQuery. acceptTarget and
 * CheckTargetSpace share fileName_, replaceConfirmed_ and copySizeKB_. TWaveCopyLauncher prepares
 * the player, fills in the services, runs the window modally and forwards the remaining time and
 * the end mark to it while it is open.
 */
#include "playback/ui/WaveCopyForm.h"

#include "platform/messages/UserNotices.h"
#include "platform/ui/MessageBox.h"
#include "playback/BrowserTexts.h"
#include "playback/KVRRealAudioG2Play.h"
#include "playback/ui/DaySelectForm.h"
#include "recordings/FilesBeingWritten.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

namespace sorvane {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* panel(QWidget* parent, const char* name, const QColor& colour, int x, int y, int w, int h)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // Needed for the colour to show: a label does not fill its background with the Window colour
    // by default.
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, colour);
    label->setPalette(palette);
    return label;
}

QLabel* caption(QWidget* parent, const char* name, const char* text, int x, int y)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont bold(QStringLiteral("Arial"));
    bold.setPixelSize(12);
    bold.setBold(true);
    label->setFont(bold);
    label->move(x, y);
    return label;
}

const QColor kMoneyGreen(0xC0, 0xDC, 0xC0);
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);
const QColor kCream(0xFF, 0xFB, 0xF0);

} // namespace

TWavCopy::TWavCopy(TWavCopyServices services, QWidget* parent) : QDialog(parent), s_(std::move(services))
{
    setObjectName(QStringLiteral("WavCopy"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(503, 134);

    gbCopyTime = new QGroupBox(QStringLiteral("Copy Times"), this);
    gbCopyTime->setObjectName(QStringLiteral("gbCopyTime"));
    gbCopyTime->setGeometry(8, 4, 257, 122);
    caption(gbCopyTime, "lbFrom", "From", 10, 22);
    caption(gbCopyTime, "lbTo", "To", 10, 46);
    caption(gbCopyTime, "lbDuration", "Duration", 10, 70);
    lbRemain = caption(gbCopyTime, "lbRemain", "Remain", 10, 94);
    // Remain stays greyed until bbStartClick has started a copy.
    lbRemain->setEnabled(false);
    plFrom = panel(gbCopyTime, "plFrom", kMoneyGreen, 72, 18, 176, 20);
    plTo = panel(gbCopyTime, "plTo", kMoneyGreen, 72, 42, 176, 20);
    plDuration = panel(gbCopyTime, "plDuration", kSkyBlue, 72, 66, 80, 20);
    plRemain = panel(gbCopyTime, "plRemain", kSkyBlue, 72, 90, 80, 20);
    plRemain->setText(QStringLiteral("00:00:00"));
    QPalette grey = plRemain->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    plRemain->setPalette(grey);

    gbFormat = new QGroupBox(QStringLiteral("File Format and Size"), this);
    gbFormat->setObjectName(QStringLiteral("gbFormat"));
    gbFormat->setGeometry(272, 4, 223, 90);
    caption(gbFormat, "lbFormat", "Format", 8, 22);
    lbSize_ = caption(gbFormat, "lbSize", "Size", 8, 62);
    plCopyFormat_ = panel(gbFormat, "plCopyFormat", kCream, 58, 16, 102, 38);
    // A child of the format panel, so it is placed relative to the panel, with a 2 pixel margin
    // for the frame.
    lbFormatDesc = new QLabel(plCopyFormat_);
    lbFormatDesc->setObjectName(QStringLiteral("lbFormatDesc"));
    lbFormatDesc->setGeometry(2, 2, 98, 34);
    lbFormatDesc->setWordWrap(true);
    lbFormatDesc->setTextFormat(Qt::PlainText);
    QFont small(QStringLiteral("Arial"));
    small.setPixelSize(11);
    lbFormatDesc->setFont(small);
    plCopySize = panel(gbFormat, "plCopySize", kCream, 58, 58, 102, 22);
    plCopySize->setFont(small);
    btCopyFormat = new QPushButton(QStringLiteral("Change"), gbFormat);
    btCopyFormat->setObjectName(QStringLiteral("btCopyFormat"));
    btCopyFormat->setGeometry(162, 22, 60, 25); // room for "Change" at a larger font

    bbFile = new QPushButton(QStringLiteral("File    "), this);
    bbFile->setObjectName(QStringLiteral("bbFile"));
    bbFile->setGeometry(272, 100, 70, 26);
    bbCancel = new QPushButton(QStringLiteral("Stop"), this);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));
    bbCancel->setGeometry(348, 100, 70, 26);
    bbStart = new QPushButton(QStringLiteral("Start  "), this);
    bbStart->setObjectName(QStringLiteral("bbStart"));
    bbStart->setGeometry(424, 100, 70, 26);

    connect(btCopyFormat, &QPushButton::clicked, this, &TWavCopy::btCopyFormatClick);
    connect(bbFile, &QPushButton::clicked, this, &TWavCopy::bbFileClick);
    connect(bbStart, &QPushButton::clicked, this, &TWavCopy::bbStartClick);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Reads the player and the locale through their pointers, so both must be set in the services
    // before the window is built.
    ShowCopyInfo();
}

void TWavCopy::showError(const std::string& text)
{
    // Without a Notices service the text is dropped; callers carry on the same way in both cases.
    if (s_.Notices)
        s_.Notices->showMessage(s_.ApplicationTitle, text, platform::NoticeIcon::Error);
}

void TWavCopy::ShowCopyInfo()
{
    const TCopyTimes times = CopyTimes(s_.PlayPosTime, s_.EndMarkTime, s_.MarkRemain, *s_.Locale);
    plFrom->setText(qs(times.From));
    plTo->setText(qs(times.To));
    plDuration->setText(qs(times.Duration));
    // If the player throws, copySizeKB_ keeps its earlier value, and that is the size shown below.
    try {
        std::string format;
        s_.Player->WaveFormatText(format);
        lbFormatDesc->setText(qs(format));
        fitFormatText();
        copySizeKB_ = sorvane::CopySizeKB(s_.Player->WaveKbitPerSec(), s_.MarkRemain);
    } catch (const std::exception& error) {
        showError(error.what());
    }
    plCopySize->setText(qs(CopySizeText(copySizeKB_)));
}

void TWavCopy::fitFormatText()
{
    // The panel was drawn for one Windows font; a Linux font of that pixel size runs to more lines.
    const QFontMetrics metrics(lbFormatDesc->font());
    const QRect needed = metrics.boundingRect(QRect(0, 0, lbFormatDesc->width(), 10000), Qt::TextWordWrap,
                                              lbFormatDesc->text());
    // Text 48 high in the 34 high label gives 48 + 2 - 34 = 16, so the label becomes 50 and the
    // window 150 high. A second call with the same text gives 0 and changes nothing. The layout
    // only grows; a shorter text later does not shrink it.
    const int grow = needed.height() + 2 - lbFormatDesc->height();
    if (grow <= 0)
        return;
    lbFormatDesc->resize(lbFormatDesc->width(), lbFormatDesc->height() + grow);
    plCopyFormat_->resize(plCopyFormat_->width(), plCopyFormat_->height() + grow);
    // These controls lie below the format text and move down by the same amount, so that the
    // taller panel does not cover them.
    for (QWidget* below : {static_cast<QWidget*>(lbSize_), static_cast<QWidget*>(plCopySize),
                           static_cast<QWidget*>(bbFile), static_cast<QWidget*>(bbCancel),
                           static_cast<QWidget*>(bbStart)})
        below->move(below->x(), below->y() + grow);
    for (QWidget* box : {static_cast<QWidget*>(gbFormat), static_cast<QWidget*>(gbCopyTime)})
        box->resize(box->width(), box->height() + grow);
    setFixedSize(width(), height() + grow);
}

std::string TWavCopy::startFolder() const
{
    std::error_code error;
    // The error_code form reports an unreadable folder as false instead of throwing, and the home
    // folder is used.
    if (s_.LastFolder && !s_.LastFolder->empty() && std::filesystem::is_directory(*s_.LastFolder, error))
        return *s_.LastFolder;
    return QDir::homePath().toStdString();
}

bool TWavCopy::ask(const std::string& question)
{
    // A supplied Confirm replaces the message box entirely.
    if (s_.Confirm)
        return s_.Confirm(question);
    QMessageBox box(QMessageBox::Question, qs(s_.ApplicationTitle), platform::messageBoxText(question),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

// Decides whether a copy may be written to fileName. Returns false after a refusal or a "No";
// replace comes back true only for an existing file whose replacement was confirmed. Used both
// when a file is chosen and when the copy starts.
bool TWavCopy::acceptTarget(const std::string& fileName, bool& replace)
{
    std::vector<std::string> recorded;
    if (s_.BeingWritten)
        recorded = s_.BeingWritten->Paths();
    // The guard is given the file now playing and the recordings still being written, read afresh
    // at each call.
    const TCopyTargetCheck check =
        CheckCopyTarget(fileName, CopyGuardOf(s_.Drives, {s_.Player->CurrentFile}, std::move(recorded)));
    replace = false;
    switch (check.Kind) {
    case TCopyTargetCheck::Refused:
        showError(check.Refusal);
        return false;
    case TCopyTargetCheck::Existing:
        // Asked once for the file that is chosen; asked again for any other.
        replace = (fileName == fileName_ && replaceConfirmed_) || ask(ReplaceFileQuestion(fileName));
        return replace;
    case TCopyTargetCheck::Fresh:
        return true;
    }
    return false;
}

// Enables Start only if the target's folder exists and has room for copySizeKB_, and shows the
// reason otherwise. fileName_ is kept on failure, so btCopyFormatClick can test it again with
// another format's size.
void TWavCopy::CheckTargetSpace()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(fileName_).parent_path();
    // A bare name such as "take.wav" has an empty parent path and means the current folder.
    if (!std::filesystem::is_directory(folder.empty() ? std::filesystem::path(".") : folder, error)) {
        bbStart->setEnabled(false);
        showError(NoSuchFolderText(folder.string()));
        return;
    }
    const TCopyTarget target = CopyTargetOf(fileName_, s_.Drives, s_.FreeBytes, s_.FileSystemType);
    if (target.FreeKB >= static_cast<std::int64_t>(copySizeKB_)) {
        bbStart->setEnabled(true);
        return;
    }
    bbStart->setEnabled(false);
    // Divided by 1024 to turn KB into MB: 5120 KB is passed as 5.0.
    showError(NotEnoughSpaceText(target.Drive, target.FreeKB, static_cast<double>(copySizeKB_) / 1024));
}

void TWavCopy::btCopyFormatClick()
{
    try {
        s_.Player->ChooseWaveFormat();
    } catch (const std::exception& error) {
        showError(error.what());
    }
    if (s_.FocusTrackBar)
        s_.FocusTrackBar();
    // Must come before the space check, which uses the copySizeKB_ computed here for the new
    // format.
    ShowCopyInfo();
    if (!fileName_.empty())
        CheckTargetSpace();
}

void TWavCopy::bbFileClick()
{
    std::string chosen;
    const std::string start = startFolder();
    if (s_.ChooseFile) {
        chosen = s_.ChooseFile(start);
    } else {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDirectory(qs(start));
        dialog.setNameFilters({QStringLiteral("Wave Audio (*.wav)"), QStringLiteral("All Files (*)")});
        dialog.setDefaultSuffix(QStringLiteral("wav"));
        dialog.setFileMode(QFileDialog::AnyFile);
        // The window asks before an existing file is replaced, after refusing the files no copy may
        // replace; the dialog asking first would offer those too.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().front().toStdString();
    }
    // An empty name means the choice was cancelled; an earlier file stays chosen.
    if (chosen.empty())
        return;
    // Remembered before the target is checked, so the next dialog starts in this folder even if
    // the file is refused.
    if (s_.LastFolder)
        *s_.LastFolder = std::filesystem::path(chosen).parent_path().string();
    bool replace = false;
    if (!acceptTarget(chosen, replace))
        return;
    // Set only after acceptance: acceptTarget compares the new name with the old fileName_, and a
    // refused choice leaves the earlier file and its confirmation in force.
    fileName_ = chosen;
    replaceConfirmed_ = replace;
    setWindowTitle(qs(s_.ApplicationTitle + " - Copy to Wave File - " + fileName_));
    CheckTargetSpace();
}

void TWavCopy::bbStartClick()
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file(fileName_);
    if (fileName_.empty() || !fs::is_directory(file.parent_path().empty() ? fs::path(".") : file.parent_path(), error)) {
        showError("Please enter a valid filename and path with the FILE button.");
        return;
    }
    // Checked again: the file may have become a recording, or have appeared, since it was chosen.
    bool replace = false;
    if (!acceptTarget(fileName_, replace))
        return;
    // Kept even if the start below fails, so a second press of Start does not repeat the question
    // for the same file.
    replaceConfirmed_ = replace;
    try {
        // The player gets the name, the permission to replace and the end time before
        // StartWaveCopy. If that throws, the method returns before playback or the window's
        // controls are changed, and Start can be pressed again.
        s_.Player->WaveCopyFileName = fileName_;
        s_.Player->WaveCopyReplaceConfirmed = replace;
        s_.Player->WaveCopyEndTime = s_.EndMarkTime;
        s_.Player->StartWaveCopy();
    } catch (const std::exception& failure) {
        showError(failure.what());
        return;
    }
    const std::uint32_t tenths = s_.TrackBarPosition ? s_.TrackBarPosition() : 0;
    // The bar position is scaled by 100: 125 becomes Seek(12500). With no callback the copy starts
    // from 0.
    s_.Player->Seek(tenths * 100);
    if (s_.ClickPlay)
        s_.ClickPlay();
    // Both stay off during the copy, so neither a second start nor another target can interfere
    // with it.
    bbStart->setEnabled(false);
    bbFile->setEnabled(false);
    setWindowTitle(qs(s_.ApplicationTitle + " - Copying to Wave File - " + fileName_));
    lbRemain->setEnabled(true);
    QPalette black = plRemain->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    plRemain->setPalette(black);
}

void TWavCopy::SetRemainText(const std::string& text)
{
    plRemain->setText(qs(text));
}

// Returns true when the window may close. A running copy is stopped only after a "Yes", and
// playback is then paused; a "No" leaves copy and window alone. With no copy running, or at the
// end mark, nothing is asked and playback is not paused.
bool TWavCopy::closeQuery()
{
    if (closingAtEndMark_ || !s_.Player->WaveCopying()) {
        s_.Player->StopWaveCopy();
        return true;
    }
    if (!ask("A file is currently copying.  Stop now?"))
        return false;
    s_.Player->StopWaveCopy();
    if (s_.ClickPause)
        s_.ClickPause();
    return true;
}

void TWavCopy::CloseAtEndMark()
{
    // Playback has reached the mark: whatever the copy holds is the whole stretch (it normally
    // ended by itself already, when the decoded audio reached the mark).
    s_.Player->CompleteWaveCopy();
    // Must be set before done(), or closeQuery could ask about stopping a copy that has reached
    // its end.
    closingAtEndMark_ = true;
    done(3); // the "abort" result
}

// The Stop button, Escape and the window's close button arrive here through reject(), so each of
// them meets the question in closeQuery.
void TWavCopy::done(int result)
{
    if (!closeQuery())
        return;
    QDialog::done(result);
}

TWaveCopyLauncher::TWaveCopyLauncher(TSelectDaysForm& browser, TWavCopyServices services)
    : browser_(browser), services_(std::move(services))
{
    // A copy stopped because the next recording has another layout: the window goes, then the box
    // (later, so the engine's report that caused it is not held by a modal box).
    browser_.RaPlayer().OnWaveCopyStopped = [this](const std::string& reason) {
        QTimer::singleShot(0, &context_, [this, reason] {
            if (window_)
                window_->CloseAtEndMark();
            if (services_.Notices)
                services_.Notices->showMessage(services_.ApplicationTitle, reason, platform::NoticeIcon::Error);
        });
    };
}

TWaveCopyLauncher::~TWaveCopyLauncher()
{
    browser_.RaPlayer().OnWaveCopyStopped = nullptr;
}

void TWaveCopyLauncher::Open()
{
    TKVRRealAudioG2Play& player = browser_.RaPlayer();
    try {
        player.PrepareWaveCopy();
    } catch (const std::exception& error) {
        // The browser's flag is cleared on this early return as well as after the window closes;
        // otherwise it would go on reporting an open copy window.
        browser_.WavCopyOpen = false;
        if (services_.Notices)
            services_.Notices->showMessage(services_.ApplicationTitle, error.what(), platform::NoticeIcon::Error);
        return;
    }
    // A copy for this window, so the defaults filled in below do not alter the stored services.
    TWavCopyServices s = services_;
    s.Player = &player;
    if (!s.LastFolder)
        s.LastFolder = &lastFolder_;
    if (!s.Locale)
        s.Locale = &browser_.Locale();
    // The times are taken once, at opening; the bar position below is read through a callback when
    // Start is pressed.
    s.PlayPosTime = browser_.PlayPosTime;
    s.EndMarkTime = browser_.Mark.EndMarkTime;
    s.MarkRemain = browser_.Mark.MarkRemain;
    // max() comes before the cast, since a negative value would turn into a huge unsigned one.
    s.TrackBarPosition = [this] { return static_cast<std::uint32_t>(std::max(0, browser_.TrackBarMse1->value())); };
    s.ClickPlay = [this] { browser_.btPlayClick(); };
    s.ClickPause = [this] { browser_.btPauseClick(); };
    s.FocusTrackBar = [this] { browser_.TrackBarMse1->setFocus(); };
    TWavCopy window(std::move(s), &browser_);
    window.setWindowTitle(qs(services_.ApplicationTitle + " - Copy to Wave File"));
    // The window lives on the stack and exec() blocks until it closes, so window_ is valid just
    // for that time. SetRemain, AbortAtMark and the delayed stop handler test it and skip the
    // window when it is null.
    window_ = &window;
    window.exec();
    window_ = nullptr;
    browser_.WavCopyOpen = false;
}

void TWaveCopyLauncher::SetRemain(const std::string& text)
{
    if (window_)
        window_->SetRemainText(text);
}

void TWaveCopyLauncher::StopNearMark()
{
    // A copy with an end finishes by itself once the decoded audio reaches the mark, whenever that
    // is; stopping it by the clock here would cut it short on a busy machine. Only a copy without
    // an end is stopped.
    TKVRRealAudioG2Play& player = browser_.RaPlayer();
    // An end time of 0 or less counts as no end. With an end of, say, 90, this call leaves the
    // copy running.
    if (player.WaveCopying() && player.WaveCopyEndTime <= 0)
        player.StopWaveCopy();
}

void TWaveCopyLauncher::AbortAtMark()
{
    if (window_)
        window_->CloseAtEndMark();
}

} // namespace sorvane
