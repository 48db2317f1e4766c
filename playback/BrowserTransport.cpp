/*
 * Works out what the playback browser shows and does as the position moves: mark notices, panel
 * texts, seek target, next row and copy refusals. The functions return their results for the
 * caller to show or post. Only UpdateEndMark carries anything from one call to the next, in the
 * state passed to it.
 */
#include "playback/BrowserTransport.h"

namespace sorvane {

TEndMarkUpdate UpdateEndMark(TEndMarkState& state, double playPosTime, bool positionHeld, bool wavCopyOpen,
                             const IBrowserLocale& locale)
{
    TEndMarkUpdate update;
    if (state.EndMarkTime == 0)
        return update;
    update.Active = true;
    if (playPosTime >= state.EndMarkTime) {
        update.RemainText = kPastEndMarkText;
        // One notice per crossing. A crossing while the position is held sets the flag too, so
        // letting go beyond the mark posts nothing.
        if (!state.PastMarkNotified) {
            if (!positionHeld)
                update.Post = kEndMarkReached;
            update.MarkColour = TMarkColour::Black;
            state.MarkRemain = 0;
            state.PastMarkNotified = true;
        }
        return update;
    }
    update.MarkColour = TMarkColour::Red;
    state.MarkRemain = state.EndMarkTime - playPosTime;
    if (state.MarkRemain >= 1) {
        update.RemainText = kRemainingOverDayText;
    } else {
        const std::string remain = FormatDaySerial(kRemainFormat, state.MarkRemain, locale);
        update.RemainText = "Remaining - " + remain;
        if (wavCopyOpen)
            update.CopyRemainText = remain;
        if (state.MarkRemain < kNearMarkDays) {
            // Here a held position leaves the notice pending, since the flag is set only along
            // with the post. Moving back to kNearMarkDays or more before the mark re-arms it.
            if (!positionHeld && !state.NearMarkNotified) {
                update.Post = kEndMarkNear;
                state.NearMarkNotified = true;
            }
        } else {
            state.NearMarkNotified = false;
        }
    }
    state.PastMarkNotified = false;
    return update;
}

TTimePanels TimePanels(double fileStartTime, std::uint32_t barMax, std::uint32_t barPos, const IBrowserLocale& locale)
{
    TTimePanels p;
    p.StartTime = FormatDaySerial(kStartEndTimeFormat, fileStartTime, locale);
    // The divisor is a double, so fractions of a day survive: 36000 / 864000 = 1/24, one hour
    // after the start.
    p.EndTime = FormatDaySerial(kStartEndTimeFormat, barMax / kBarUnitsPerDay + fileStartTime, locale);
    p.PlayPosTime = barPos / kBarUnitsPerDay + fileStartTime;
    p.DayDate = FormatDaySerial(kDayDateFormat, p.PlayPosTime, locale);
    p.Time = FormatDaySerial(kPositionTimeFormat, p.PlayPosTime, locale);
    return p;
}

std::uint32_t SeekReleasePosition(std::uint32_t barMax, std::uint32_t barPos)
{
    // Signed, so that a barPos beyond barMax gives a negative distance and is pulled back too.
    // With barMax 36000, a release at 35980 becomes 35960.
    if (static_cast<std::int64_t>(barMax) - barPos < 40)
        return barMax >= 40 ? barMax - 40 : 0;
    return barPos;
}

std::optional<std::size_t> NextPlayRow(std::size_t selected, std::size_t rowCount,
                                       const std::function<bool(std::size_t)>& fileExists)
{
    if (rowCount == 0 || selected + 1 >= rowCount)
        return std::nullopt;
    std::size_t row = selected + 1;
    // Stops at the last row without testing it, hence the check after the loop.
    while (row + 1 < rowCount && !fileExists(row))
        ++row;
    if (!fileExists(row))
        return std::nullopt;
    return row;
}

std::optional<std::string> WaveCopyRefusal(double markRemain, bool fileLoaded)
{
    // The negated comparison refuses NaN as well as zero and negative durations.
    if (!(markRemain > 0))
        return std::string("First you need to define the segment you want to copy.\r\r1 - Find the end point and "
                           "click END MARK.\r\rThen...\r\r2 - Find the start point and click PAUSE.\r\rThese points "
                           "can be in different files.");
    if (markRemain < kShortestCopyDays)
        return std::string("Sorry - the copy duration must be at least 5 seconds.");
    if (markRemain > 1)
        return std::string("Sorry - the Duration is more than one day!\r\rPlease select a shorter Duration.");
    if (!fileLoaded)
        return std::string("No RealAudio file loaded for playback.");
    return std::nullopt;
}

} // namespace sorvane
