/*
 * Builds the playback windows for the main window and joins them by callbacks: the scan panel, the
 * browser, the copy launcher, the directory chooser and the play panel. The main window reaches
 * them through IPlaybackPanels, which forwards to the browser and the play panel. The windows
 * reach one another through lambdas that look up this object's members when they run, so a window
 * built early can use one built later. Construction goes from the scan panel to the play panel,
 * and destruction goes the other way.
 */
#include "logger/ui/BrowserPlaybackPanels.h"

#include "logger/ui/OperatorDialogs.h"
#include "platform/messages/MessageTarget.h"
#include "playback/ui/DaySelectForm.h"
#include "playback/ui/FileScanWaitForm.h"
#include "playback/ui/PlayButForm.h"
#include "playback/ui/PlayDirSelForm.h"
#include "playback/ui/WaveCopyForm.h"
#include "streams/ui/TDSACMFormatChoose.h"

namespace sorvane {

namespace {

// The callbacks hold this object's address, so it has to stay where it was made; it lives on the
// heap and is neither copied nor moved.
class BrowserPlaybackPanels final : public IPlaybackPanels {
public:
    // Both arguments are read only while this constructor runs; the main window's host is a local
    // variable that is gone soon after. The lambdas therefore capture copied pointers, not the two
    // references, and the objects behind those pointers must stay alive while the windows use
    // them. MainPanel must already have a parent.
    BrowserPlaybackPanels(const TBrowserProgramServices& program, const TPlaybackHost& host) {
        // The playback windows place themselves by plMain in plMain's parent, the main window's client area.
        QWidget* client = host.MainPanel->parentWidget();
        // Made first, because the browser's services take its raw pointer below.
        scanWait_ = std::make_unique<TFileScanWait>(client, host.MainPanel);
        TSelectDaysServices s;
        s.Player.loop = program.Loop;
        s.Player.registry = program.Registry;
        s.Player.outputDevices = program.OutputDevices;
        s.Player.notices = program.Dialogs;
        s.Player.terminateApplication = host.TerminateApplication;
        s.Player.applicationTitle = program.ApplicationTitle;
        s.Drives = program.Drives;
        s.BeingWritten = host.BeingWritten;
        s.Notices = program.Dialogs;
        IOperatorDialogs* dialogs = program.Dialogs;
        s.Confirm = [dialogs](const std::string& caption, const std::string& text) {
            return dialogs->askOkCancel(caption, text, platform::NoticeIcon::Warning);
        };
        s.Beeper = program.Beeper;
        s.MainWindow = client;
        s.MainPanel = host.MainPanel;
        s.ScanWait = scanWait_.get();
        s.LevelDest = host.LevelDest;
        s.RepaintMeters = host.RepaintMeters;
        s.ZeroPlayGauge = host.ZeroPlayGauge;
        s.SetPlayFormat = host.SetPlayFormat;
        // playPanel_ is still empty here. The lambda reads it when the browser calls, so the
        // browser must not call it from its own constructor; the same holds for copy_ and
        // directories_ below.
        s.ShowPlayPanel = [this] { ShowPlayPanel(); };
        s.ClosePlayPanel = [this] { HidePlayPanel(); };
        s.TerminateApplication = host.TerminateApplication;
        s.RestartLogFile = host.RestartLogFile;
        s.RestartHiFiFile = host.RestartHiFiFile;
        s.ApplicationTitle = program.ApplicationTitle;
        // The copy's format: the compression layer's format-choice dialog over the browser.
        s.Player.chooseWaveFormat = [this](const TDSWaveFormat& initial, const TDSWaveFormatList& alsoOffered,
                                           const std::string& title) {
            // Each request gets its own chooser. The owner is looked up at call time, since
            // browser_ does not exist yet when this lambda is made.
            TDSACMFormatChoose choose;
            choose.OwnerHandle = browser_.get();
            choose.Title = title;
            choose.SetFormat(initial);
            for (int i = 0; i < alsoOffered.Count(); ++i)
                choose.AlsoOffered.AddCopy(*alsoOffered.Items(i));
            return choose.Execute();
        };
        s.OpenWaveCopy = [this] { copy_->Open(); };
        s.SetCopyRemain = [this](const std::string& text) { copy_->SetRemain(text); };
        s.StopWaveCopy = [this] { copy_->StopNearMark(); };
        s.AbortWaveCopy = [this] { copy_->AbortAtMark(); };
        const std::string chooserCaption = program.ApplicationTitle + " - Choose Playback Directory";
        s.ChoosePlayDirectory = [this, chooserCaption] { directories_->Open(browser_.get(), chooserCaption); };
        // Everything in s has to be set before this line, as the struct is moved into the browser.
        browser_ = std::make_unique<TSelectDaysForm>(std::move(s));

        TWavCopyServices copy;
        copy.Notices = program.Dialogs;
        copy.Drives = program.Drives;
        copy.ApplicationTitle = program.ApplicationTitle;
        // Takes the browser by reference, so the browser must exist before the launcher.
        copy_ = std::make_unique<TWaveCopyLauncher>(*browser_, std::move(copy));
        TPlayDirSel::Services chooser;
        chooser.Notices = program.Dialogs;
        chooser.ApplicationTitle = program.ApplicationTitle;
        chooser.ApplyPlayDirectory = [this](const std::string& directory) {
            // The new directory is applied first, so that the answer is FilesFound as it stands
            // for that directory.
            browser_->ApplyPlayDirectory(directory, true);
            return browser_->FilesFound;
        };
        directories_ = std::make_unique<TPlayDirChooser>(std::move(chooser));

        TPlayButtonServices p;
        p.Browser = browser_.get();
        p.Notices = program.Dialogs;
        p.MainPanel = host.MainPanel;
        p.LogRecording = host.LogRecording;
        p.HiFiRecording = host.HiFiRecording;
        p.ShowAbout = host.ShowAbout;
        QWidget* mainWindow = host.MainWindow;
        p.EnableMainWindow = [mainWindow] { mainWindow->setEnabled(true); };
        p.ApplicationTitle = program.ApplicationTitle;
        playPanel_ = std::make_unique<TPlayButtonForm>(client, std::move(p));
        // Stays hidden until the main window shows it, once its start timer has fired.
        playPanel_->hide();
    }

    ~BrowserPlaybackPanels() override {
        // Users go before what they use: the play panel, the chooser and the launcher refer to the
        // browser, and the browser has the scan panel's pointer.
        playPanel_.reset();
        directories_.reset();
        copy_.reset();
        browser_.reset();
        scanWait_.reset();
    }

    void ShowPlayPanel() override { playPanel_->show(); }
    void HidePlayPanel() override { playPanel_->hide(); }
    bool PlayPanelVisible() const override { return playPanel_->isVisible(); }
    bool BrowserVisible() const override { return browser_->isVisible(); }
    void CloseBrowser() override { browser_->CloseBrowser(); }
    void MovePlayPanel(QPoint) override {} // the panel places itself by plMain when shown
    // Only the x positions depend on the mode: Log and HiFi stand at 22 and 220 in a window, at 2
    // and 162 in full screen. Each button keeps its y.
    void LayoutPlayButtons(bool fullScreen) override {
        playPanel_->btPlayHiFi->show();
        playPanel_->btPlayLog->setText("Play Log");
        playPanel_->btPlayLog->move(fullScreen ? 2 : 22, playPanel_->btPlayLog->y());
        playPanel_->btPlayHiFi->move(fullScreen ? 162 : 220, playPanel_->btPlayHiFi->y());
    }
    void SetAboutButtonVisible(bool visible) override { playPanel_->btAbout->setVisible(visible); }
    void PostToBrowser(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override {
        browser_->Target().postMessage(message, wParam, lParam);
    }
    // On false the main window breaks off its start-up before it loads the settings.
    bool InitPlayerEngine() override { return browser_->InitPlayerEngine(); }

private:
    // Declared in order of construction, so that implicit destruction would follow the same order
    // as the destructor.
    std::unique_ptr<TFileScanWait> scanWait_;
    std::unique_ptr<TSelectDaysForm> browser_;
    std::unique_ptr<TWaveCopyLauncher> copy_;
    std::unique_ptr<TPlayDirChooser> directories_;
    std::unique_ptr<TPlayButtonForm> playPanel_;
};

} // namespace

std::unique_ptr<IPlaybackPanels> MakeBrowserPlaybackPanels(const TBrowserProgramServices& program,
                                                          const TPlaybackHost& host) {
    return std::make_unique<BrowserPlaybackPanels>(program, host);
}

} // namespace sorvane
