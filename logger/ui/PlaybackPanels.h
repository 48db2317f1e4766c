#pragma once
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sorvane {

namespace platform {
class IMessageTarget;
} // namespace platform
class TFilesBeingWritten;

// What the main window asks of the playback windows it hosts: the play panel ("Play Log",
// "Play HiFi", "About") and the browser. The main window gives them its play area and the About
// action; the browser's own parts come from the playback subsystem.
class IPlaybackPanels {
public:
    virtual ~IPlaybackPanels() = default;
    virtual void ShowPlayPanel() = 0;
    virtual void HidePlayPanel() = 0;
    virtual bool PlayPanelVisible() const = 0;
    virtual bool BrowserVisible() const = 0;
    virtual void CloseBrowser() = 0;
    // The play panel's top-left corner in the play area's coordinates.
    virtual void MovePlayPanel(QPoint topLeft) = 0;
    // "Play Log" at left 2 and "Play HiFi" at 162 in full screen, at 22 and 220 windowed.
    virtual void LayoutPlayButtons(bool fullScreen) = 0;
    virtual void SetAboutButtonVisible(bool visible) = 0;
    // Messages for the browser (new recording files); dropped while it is not showing.
    virtual void PostToBrowser(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) = 0;
    // Starts the player's engine; false (after its message) when it cannot be started.
    virtual bool InitPlayerEngine() { return true; }
};

// What the main window lends the playback windows when they are made (at the start-up step, once
// the recorders and their list of files being written exist).
struct TPlaybackHost {
    QWidget* MainWindow = nullptr;
    QWidget* MainPanel = nullptr; // plMain
    QWidget* PlayArea = nullptr;
    platform::IMessageTarget* LevelDest = nullptr; // receives WM_PLAY_LEVELS
    const TFilesBeingWritten* BeingWritten = nullptr;
    std::function<void(QPoint topLeft)> ShowAbout;
    std::function<void()> RepaintMeters;
    std::function<void()> ZeroPlayGauge;
    std::function<void(const std::string&)> SetPlayFormat;
    std::function<bool()> LogRecording;
    std::function<bool()> HiFiRecording;
    std::function<void()> RestartLogFile;
    std::function<void()> RestartHiFiFile;
    std::function<void()> TerminateApplication;
};

// Makes the playback windows; empty: the placeholder play panel.
using PlaybackPanelsFactory = std::function<std::unique_ptr<IPlaybackPanels>(const TPlaybackHost& host)>;

// The play panel of a build without the playback browser: the three buttons, where "Play Log" and
// "Play HiFi" say that playback is not available yet.
std::unique_ptr<IPlaybackPanels> MakePlaceholderPlaybackPanels(QWidget* playArea, std::function<void()> showAbout,
                                                              std::function<void(const std::string&)> tell);

inline constexpr const char* kPlaybackNotAvailableText = "Playback is not available yet in this build of Sorvane.";

} // namespace sorvane
