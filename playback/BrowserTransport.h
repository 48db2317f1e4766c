#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "playback/BrowserTexts.h"

namespace sorvane {

// Posted by the browser to itself (lParam 0).
inline constexpr std::uint32_t WM_CLIP_ENDED = 0x301B;  // wParam 0: the player reported the end of a clip
inline constexpr std::uint32_t WM_END_MARK = 0x2FAD;    // wParam 0: at or past the End Mark; -2: nearly there
inline constexpr std::intptr_t kEndMarkReached = 0;
inline constexpr std::intptr_t kEndMarkNear = -2;

// Position bar units: tenths of a second; one day holds 864000.
inline constexpr double kBarUnitsPerDay = 864000.0;
// Less than this much of a day before the mark counts as near it (1.9872 s).
inline constexpr double kNearMarkDays = 2.3e-5;

inline constexpr const char* kEndMarkCaption = "End Mark";
inline constexpr const char* kEndMarkHint = "Click to set mark at current position.";
inline constexpr const char* kOnEndMarkText = "On End Mark";
inline constexpr const char* kPastEndMarkText = "Past End Mark";
inline constexpr const char* kRemainingOverDayText = "Remaining > 24hrs";
inline constexpr const char* kCannotPlayText = "This file cannot be played.\r\r";

// The End Mark and its notices, as the time-panel refresh moves them.
struct TEndMarkState {
    double EndMarkTime = 0;  // day serial; 0 = no mark
    double MarkRemain = 0;   // day serials before the mark while the position lies before it, else 0
    bool PastMarkNotified = true;
    bool NearMarkNotified = false;
};

enum class TMarkColour { Unchanged, Black, Red };

// What one refresh shows and posts for the mark.
struct TEndMarkUpdate {
    bool Active = false;                  // a mark is set (else nothing else here applies)
    std::string RemainText;               // plRemain
    TMarkColour MarkColour = TMarkColour::Unchanged;
    std::optional<std::intptr_t> Post;    // WM_END_MARK with this wParam
    std::optional<std::string> CopyRemainText;  // the copy window's panel, when it is open
};

// Moves the mark's state for a playing position (a day serial) and says what to show and post.
// While the position is held (drag, up-down, arrow keys, an ended clip) nothing is posted.
TEndMarkUpdate UpdateEndMark(TEndMarkState& state, double playPosTime, bool positionHeld, bool wavCopyOpen,
                             const IBrowserLocale& locale);

// The time panels of a bar position in a file starting at fileStartTime.
struct TTimePanels {
    std::string StartTime, EndTime, DayDate, Time;
    double PlayPosTime = 0;
};
TTimePanels TimePanels(double fileStartTime, std::uint32_t barMax, std::uint32_t barPos, const IBrowserLocale& locale);

// Where a released drag seeks to: never into the last 4 seconds (40 units), never before 0.
std::uint32_t SeekReleasePosition(std::uint32_t barMax, std::uint32_t barPos);

// The row continuous play moves to after `selected`: the first later row whose file exists, else the
// last row. nullopt when that row's file is missing too (playback stops there rather than playing
// the file still open in the player again) or when there is no later row.
std::optional<std::size_t> NextPlayRow(std::size_t selected, std::size_t rowCount,
                                       const std::function<bool(std::size_t)>& fileExists);

// Why "Copy To Wave" cannot open for the mark's remaining time (a day serial duration) and whether a
// file is loaded: the first check that fails, in order, or nullopt when the copy may start.
std::optional<std::string> WaveCopyRefusal(double markRemain, bool fileLoaded);

inline constexpr double kShortestCopyDays = 5.8e-5;  // 5.0112 s
inline constexpr const char* kWaveCopyCompletedText = "Copying to Wave File completed.";

} // namespace sorvane
