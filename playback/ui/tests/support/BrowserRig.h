// Shared by the playback windows' tests: a QApplication, two drive roots in a fake drive table, the
// real player engine (wall-clocked null output unless a test asks for a device), a main window with
// its plMain panel and scan panel, and recordings named as the scheduler names them: Log files
// encoded by the encoder library and stamped, WAV files.
#pragma once
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recordings/FilesBeingWritten.h"
#include "platform/files/fakes/FakeDriveTable.h"
#include "playback/tests/support/PlayerTestKit.h"
#include "playback/ui/DaySelectForm.h"
#include "playback/ui/FileScanWaitForm.h"
#include "playback/ui/PlayButForm.h"
#include "playback/ui/PlayDirSelForm.h"

namespace sorvane::browsertest {

// Makes the process's QApplication once (before anything makes a QCoreApplication).
void EnsureApplication();

// The recording name of a start time, as the scheduler makes it with an English locale:
// "38000.583333 ABC Wed 14 Jan 2004  2_00 PM.rm".
std::string RecordingName(double serial, const std::string& extension);

// A fixed-length PCM WAV file (8 kHz mono 16-bit, a tone) of the given length.
void WriteWavFile(const std::string& path, double seconds);

// Encodes a stamped Log recording of the given length at path (its name is the stamped name).
std::string MakeLogRecording(const std::string& path, double seconds);

struct BrowserRig {
    explicit BrowserRig(rma::RMAOutput output = rma::RMAOutput::NullClocked, std::string deviceName = {});
    ~BrowserRig();

    std::string root(char letter) const { return drivesFolder.path() + "/drive" + letter; }
    std::string logDir(char letter) const { return root(letter) + "/Logger/Audio/"; }
    std::string hifiDir(char letter) const { return root(letter) + "/Logger/HiFiAudio/"; }

    // Pumps the main thread's events until done() holds (false after a limit that only ends a hung test).
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
    void PumpFor(std::chrono::milliseconds time);
    // The WM_PLAY_LEVELS messages the main window received.
    std::vector<playtest::CollectingWindow::Message> Levels() const { return levels.messages(); }

    playtest::TempFolder drivesFolder;
    playtest::TempFolder registryFolder;
    platform::Registry registry;
    platform::QtMainThreadLoop loop;
    platform::RecordingUserNotices notices;
    playtest::FakeOutputDevices devices;
    playtest::CollectingWindow levels;
    platform::FakeDriveTable drives;
    TFilesBeingWritten beingWritten;
    TEnglishBrowserLocale locale;

    QWidget mainWindow;
    QWidget* plMain;
    std::unique_ptr<TFileScanWait> scanWait;
    std::unique_ptr<TSelectDaysForm> browser;
    std::unique_ptr<TPlayButtonForm> playPanel;
    // "Dir" opens this chooser as the program does; the folders it is given read as ext4.
    std::unique_ptr<TPlayDirChooser> directories;

    // What the browser and panel asked of the program.
    int playPanelShown = 0, playPanelClosed = 0, terminateRequests = 0, meterRepaints = 0, gaugeSteps = 0;
    int logRestarts = 0, hifiRestarts = 0, aboutShown = 0;
    QPoint aboutAt;
    std::vector<std::string> playFormats;
    std::vector<std::string> questions;
    bool confirmAnswer = true;
    bool logRecording = false, hifiRecording = false;
    std::function<void()> onRepaintMeters;  // a test's hook into the worker's repaint requests
    std::function<void()> onOpenWaveCopy;   // what the copy window would do when it opens
    std::function<void()> onStopWaveCopy, onAbortWaveCopy;  // and near and at the mark
    std::function<void(const std::string&)> onCopyRemain;
    int copyStops = 0, copyAborts = 0;
    std::vector<std::string> copyRemains;
};

} // namespace sorvane::browsertest
