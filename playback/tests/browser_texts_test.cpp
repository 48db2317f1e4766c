// The browser's time display, End Mark rules, day list, file information and transport choices,
// each as a table of the cases operators meet.
#include <cmath>

#include <gtest/gtest.h>

#include "recordings/DaySerial.h"
#include "playback/BrowserTransport.h"
#include "playback/DayList.h"

using namespace sorvane;

namespace {
const TEnglishBrowserLocale kEnglish;
// A time on Wednesday 14 January 2004, whose whole-day serial is 38000; at(12, 0, 0) is therefore
// 38000.5. Hours, minutes and seconds are the fraction of the day.
double at(int h, int n, int s, int ms = 0) { return EncodeDaySerial(2004, 1, 14, h, n, s, ms); }
} // namespace

TEST(BrowserTimeTexts, NamedFormatsOfTheTimePanelsAndTheMark)
{
    // The remain rows hold two needs against each other: a floating-point error just below a full
    // second must not lose that second, while a real half second is dropped. The largest double
    // below 1/24 must still read 01:00:00, where plain truncation would give 00:59:59.
    struct Case {
        std::string_view format;
        double serial;
        const char* text;
    } cases[] = {
        {kStartEndTimeFormat, at(14, 0, 0), "2:00 pm"},
        {kStartEndTimeFormat, at(0, 5, 0), "12:05 am"},
        {kStartEndTimeFormat, at(12, 0, 0), "12:00 pm"},
        {kDayDateFormat, at(14, 0, 0), "Wednesday 14 Jan 2004"},
        {kPositionTimeFormat, at(14, 25, 0), "2:25:00 PM"},
        {kPositionTimeFormat, at(9, 5, 7), "9:05:07 AM"},
        {kMarkCaptionFormat, at(14, 30, 0), "2:30:00pm"},
        {kMarkHintFormat, at(14, 30, 0), " Wed 14 Jan 2004  02:30:00 pm"},
        {kRemainFormat, at(14, 30, 0) - at(14, 25, 0), "00:05:00"},
        // Five minutes as a day fraction a hair short of 00:05:00 still shows 00:05:00.
        {kRemainFormat, 300.0 / 86400.0 - 1e-12, "00:05:00"},
        {kRemainFormat, std::nextafter(1.0 / 24.0, 0.0), "01:00:00"},
        {kRemainFormat, 1.5 / 86400.0, "00:00:01"},  // 1.5 s: cut to seconds, not rounded
        {"ddd", 38000.0, "Wed"},
        {"dd", 38000.0, "14"},
        {"mmm", 38000.0, "Jan"},
        {"yyyy", 38000.0, "2004"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDaySerial(c.format, c.serial, kEnglish), c.text) << c.format;
}

TEST(BrowserTimeTexts, StartEndAndPositionTimesOfTheLocalesTimeFormats)
{
    EXPECT_EQ(FormatDaySerial(kStartEndTimeFormat, at(10, 59, 0), kEnglish), "10:59 am");
    EXPECT_EQ(FormatDaySerial(kStartEndTimeFormat, at(8, 58, 0), kEnglish), "8:58 am");
    // One second before eleven still shows 10:59, because the seconds are cut off and do not round
    // the minute up.
    EXPECT_EQ(FormatDaySerial(kStartEndTimeFormat, at(22, 59, 59), kEnglish), "10:59 pm");
    // The long time formats Qt's locales give: the time-zone letter is left out with its blank.
    struct Locale final : IBrowserLocale {
        // Only the long time format varies between the cases. The day and month names are borrowed
        // from the English locale, so a difference in the result can come from nothing but this
        // string.
        std::string format;
        std::string shortDayName(int d) const override { return kEnglish.shortDayName(d); }
        std::string longDayName(int d) const override { return kEnglish.longDayName(d); }
        std::string shortMonthName(int m) const override { return kEnglish.shortMonthName(m); }
        std::string longTimeFormat() const override { return format; }
    } locale;
    // The pairs cover a zone letter at the end, one at the start and none at all. Dropping the
    // letter but keeping its blank would leave a leading or trailing space and fail the exact
    // comparison. The AP marker also decides between the 12-hour and the 24-hour text.
    const std::pair<const char*, const char*> formats[] = {
        {"h:mm:ss AP t", "10:59:07 AM"},  // en_US
        {"HH:mm:ss t", "10:59:07"},       // en_GB, de_DE, C
        {"t HH:mm:ss", "10:59:07"},       // zh_CN
        {"HH:mm:ss", "10:59:07"},
    };
    for (const auto& [format, text] : formats) {
        locale.format = format;
        EXPECT_EQ(FormatDaySerial(kPositionTimeFormat, at(10, 59, 7), locale), text) << format;
    }
}

TEST(BrowserTimeTexts, TimePanelsOfABarPosition)
{
    // Bar positions count tenths of a second, 864000 to a day. A length of 36000 is 3600 s, which
    // puts the end at 3:00 pm, and 15000 is 1500 s, which puts the position at 2:25:00.
    const double start = at(14, 0, 0);
    const TTimePanels p = TimePanels(start, 36000, 15000, kEnglish);  // one hour, at 25 minutes
    EXPECT_EQ(p.StartTime, "2:00 pm");
    EXPECT_EQ(p.EndTime, "3:00 pm");
    EXPECT_EQ(p.DayDate, "Wednesday 14 Jan 2004");
    EXPECT_EQ(p.Time, "2:25:00 PM");
    EXPECT_DOUBLE_EQ(p.PlayPosTime, start + 15000 / 864000.0);
}

TEST(EndMark, RemainingTimeNoticesAndPassing)
{
    // The mark at 14:30:00; the position moves through it while playing.
    const double start = at(14, 0, 0);
    // One state object serves all the steps below, since UpdateEndMark remembers in it what has
    // already been reported. The steps therefore depend on their order: moving, removing or
    // inserting one can change what the later ones must expect.
    TEndMarkState mark;
    mark.EndMarkTime = at(14, 30, 0);
    // Cleared so that the arrival at 18000 counts as the first passing and posts its notice.
    mark.PastMarkNotified = false;
    struct Step {
        std::uint32_t barPos;  // tenths of a second from 14:00:00
        bool held;
        const char* remain;
        TMarkColour colour;
        std::optional<std::intptr_t> post;
    } steps[] = {
        {15000, false, "Remaining - 00:05:00", TMarkColour::Red, {}},
        {17979, false, "Remaining - 00:00:02", TMarkColour::Red, {}},           // 2.1 s: not yet near
        {17981, false, "Remaining - 00:00:01", TMarkColour::Red, kEndMarkNear},  // 1.9 s
        {17985, false, "Remaining - 00:00:01", TMarkColour::Red, {}},            // reported once
        {18000, false, "Past End Mark", TMarkColour::Black, kEndMarkReached},
        {18010, false, "Past End Mark", TMarkColour::Unchanged, {}},            // passing handled once
        {15000, true, "Remaining - 00:05:00", TMarkColour::Red, {}},             // dragged back
        {18100, true, "Past End Mark", TMarkColour::Black, {}},                  // dragged past: no notice
        {17990, true, "Remaining - 00:00:01", TMarkColour::Red, {}},             // held: no near notice
    };
    for (const auto& s : steps) {
        // The mark lies 1800 s after the start, at bar position 18000. Position 17981 is 1798.1 s,
        // leaving 1.9 s: inside the two-second range that posts the near notice, and shown as
        // 00:00:01 because the text is cut to whole seconds. Position 17979 leaves 2.1 s and posts
        // nothing.
        const double pos = TimePanels(start, 36000, s.barPos, kEnglish).PlayPosTime;
        const TEndMarkUpdate u = UpdateEndMark(mark, pos, s.held, false, kEnglish);
        EXPECT_TRUE(u.Active);
        EXPECT_EQ(u.RemainText, s.remain) << s.barPos;
        // The colour is part of the once-only handling: 18000 turns the mark black and 18010
        // reports Unchanged. Dragging back to 15000 makes it red again, after which 18100 counts
        // as a new passing and turns it black once more, though without a notice because the
        // position is held.
        EXPECT_EQ(u.MarkColour, s.colour) << s.barPos;
        EXPECT_EQ(u.Post, s.post) << s.barPos;
    }
}

TEST(EndMark, FarMarksCopyPanelAndNoMark)
{
    // A state left at its defaults has no mark, and the update then says so through Active instead
    // of giving a remaining time.
    TEndMarkState none;
    EXPECT_FALSE(UpdateEndMark(none, at(14, 0, 0), false, true, kEnglish).Active);

    TEndMarkState far;
    // A day and a half ahead is beyond what an hh:nn:ss text can show, so a fixed text stands in
    // and the copy text stays unset, even though the same call with a nearer mark fills it. Adding
    // 1.5 to a serial of this size loses no bits, so MarkRemain can be compared at full double
    // precision.
    far.EndMarkTime = at(14, 0, 0) + 1.5;
    const TEndMarkUpdate u = UpdateEndMark(far, at(14, 0, 0), false, true, kEnglish);
    EXPECT_EQ(u.RemainText, "Remaining > 24hrs");
    EXPECT_FALSE(u.CopyRemainText);
    EXPECT_DOUBLE_EQ(far.MarkRemain, 1.5);

    TEndMarkState near;
    near.EndMarkTime = at(14, 30, 0);
    const TEndMarkUpdate v = UpdateEndMark(near, at(14, 29, 0), false, true, kEnglish);
    EXPECT_EQ(v.CopyRemainText, "00:01:00");
}

TEST(BrowserTransport, SeekReleaseAndUpDownRanges)
{
    // A released position may not lie within the last 40 units of the bar: with a maximum of 18000
    // the limit is 17960, so 17961 is pulled back and 17960 stays. A bar shorter than 40 gives 0;
    // the values are unsigned, so 35 - 40 would otherwise wrap to a huge position.
    struct Case {
        std::uint32_t max, pos, seek;
    } cases[] = {
        {18000, 17990, 17960}, {18000, 17960, 17960}, {18000, 17961, 17960}, {18000, 100, 100},
        {35, 20, 0},           {35, 0, 0},            {0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SeekReleasePosition(c.max, c.pos), c.seek) << c.max << "/" << c.pos;
}

TEST(BrowserTransport, NextRowOfContinuousPlay)
{
    // The expected value is a row index, and no value means that playing stops. The search only
    // looks forward: with rows 1 and 2 missing it must not fall back to row 0, which does exist.
    struct Case {
        const char* what;
        std::size_t selected;
        std::vector<bool> exists;
        std::optional<std::size_t> next;
    } cases[] = {
        {"the next row", 0, {true, true, true}, 1},
        {"a deleted middle file is skipped", 0, {true, false, true}, 2},
        {"the last row, present", 1, {true, true, true}, 2},
        {"on the last row no step", 2, {true, true, true}, std::nullopt},
        {"every later file missing: stop, not replay", 0, {true, false, false}, std::nullopt},
        {"an empty grid", 0, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The empty grid passes a count of 0 with row 0 selected. The predicate indexes the vector
        // without a bounds check, so NextPlayRow must not ask about a row at or beyond the count.
        const auto next = NextPlayRow(c.selected, c.exists.size(), [&](std::size_t r) { return bool(c.exists[r]); });
        EXPECT_EQ(next, c.next) << c.what;
    }
}

TEST(DayList, DistinctDaysPresentInOrder)
{
    // Builds grid rows from bare file names in the given order, all in one folder. The day comes
    // from the digits before the point in the name.
    auto rowsOf = [](std::vector<std::string> names) {
        std::vector<TPlayGridRow> rows;
        for (auto& n : names)
            rows.push_back(MakePlayGridRow(n, "/d/"));
        return rows;
    };
    // The expected days are optional because two outcomes differ: an empty grid gives an empty
    // list, while a first row whose day is no integer gives no list at all. "38000e0" would pass
    // as a floating-point number, but it is not a whole-number day text.
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::optional<std::vector<std::int64_t>> days;
    } cases[] = {
        {"gaps stay gaps", {"38000.1 A x.rm", "38000.9 A x.rm", "38002.5 A x.rm", "38003.5 A x.rm"},
         std::vector<std::int64_t>{38000, 38002, 38003}},
        // A huge serial costs one row, not billions of calendar days.
        {"stray huge serial", {"38000.1 A x.rm", "9999999999999.5 A x.rm"},
         std::vector<std::int64_t>{38000, 9999999999999}},
        {"a day in between that is no integer is skipped", {"38000.1 A x.rm", "38001e0 A x.rm", "38002.5 A x.rm"},
         std::vector<std::int64_t>{38000, 38002}},
        {"first day no integer", {"38000e0 A x.rm", "38002.5 A x.rm"}, std::nullopt},
        {"nothing listed", {}, std::vector<std::int64_t>{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordedDays(rowsOf(c.names)), c.days) << c.what;

    const TDayRow row = MakeDayRow(38000, kEnglish);
    EXPECT_EQ(row.Day, "38000");
    EXPECT_EQ(row.DayName + " " + row.DayOfMonth + " " + row.Month + " " + row.Year, "Wed 14 Jan 2004");
    // A serial far outside the calendar keeps its number, so its row can still be told apart,
    // while the day name and the year stay empty.
    const TDayRow stray = MakeDayRow(9999999999999, kEnglish);
    EXPECT_EQ(stray.Day, "9999999999999");
    EXPECT_EQ(stray.DayName + stray.Year, "");

    // Day 38002 has two rows, and the lower index, 1, is the answer. Day 38001 lies between
    // recorded days and gives no value, not the nearest row.
    const auto rows = rowsOf({"38000.1 A x.rm", "38002.5 A x.rm", "38002.7 A x.rm"});
    EXPECT_EQ(FirstRowOfDay(rows, 38002), 1u);
    EXPECT_EQ(FirstRowOfDay(rows, 38001), std::nullopt);
}

TEST(FileInformation, SizesAndSecurityVerdicts)
{
    // A megabyte here is 1048576 bytes: 1234567 / 1048576 = 1.177, shown as 1.18. The last size is
    // 5 * 1024 MB and does not fit 32 bits, so a narrowed size would show up here. 999 and 1000
    // stand on either side of the first thousands separator.
    struct SizeCase {
        std::int64_t size;
        const char* tail;
    } sizes[] = {{1234567, "FILE SIZE - 1,234,567 Bytes  /  1.18 MB"},
                 {999, "FILE SIZE - 999 Bytes  /  0.00 MB"},
                 {1000, "FILE SIZE - 1,000 Bytes  /  0.00 MB"},
                 {5368709120, "FILE SIZE - 5,368,709,120 Bytes  /  5120.00 MB"}};
    for (const auto& c : sizes) {
        const std::string text = FileInformationText("T", "A", "C", "N", c.size);
        EXPECT_EQ(text, std::string("TITLE - T\rAUTHOR - A\rCOPYRIGHT - C\rCOMMENTS - N\r") + c.tail);
    }

    // The whole text is compared, including the carriage returns that separate its lines. The
    // original name appears only for the two mismatches, and these are also the cases that blink
    // and warn; missing security information changes the colour without a warning.
    struct Case {
        TFileSecurity security;
        const char* begins;
        TFilePathLook look;
        bool warn;
    } cases[] = {
        {TFileSecurity::fsFileNameOK, "File name and contents verified OK.\r\rINFO", TFilePathLook::White, false},
        {TFileSecurity::fsFileNameMisMatch,
         "The file name appears to have been altered.\rThe indicated date and time may be incorrect.\r\rThe "
         "following information has been verified :-\r\rORIGINAL NAME -  old.rm\rINFO",
         TFilePathLook::Blinking, true},
        {TFileSecurity::fsHashMisMatch,
         "The file contents (text or audio) may have been edited or corrupted.\r\rThe following information "
         "cannot be verified :-\r\rORIGINAL NAME -  old.rm\rINFO",
         TFilePathLook::Blinking, true},
        {TFileSecurity::fsNotPresent, "No Security Information.\r\rINFO", TFilePathLook::Orange, false},
    };
    for (const auto& c : cases) {
        const TSecurityVerdict v = SecurityVerdict(c.security, "old.rm", "INFO");
        EXPECT_EQ(v.FileInfoText, c.begins);
        EXPECT_EQ(v.Look, c.look);
        EXPECT_EQ(v.Warn, c.warn);
    }
}

TEST(BrowserTransport, CopyToWaveChecksInOrder)
{
    const double second = 1.0 / 86400.0;
    // The durations are fractions of a day. Exactly five seconds is still refused and exactly one
    // day is still accepted. The last case fails two checks at once, having neither a segment nor
    // a file, and shows that the missing segment is reported first.
    struct Case {
        double remain;
        bool loaded;
        const char* begins;  // empty: the copy may start
    } cases[] = {
        {0, true, "First you need to define the segment you want to copy.\r\r1 - Find the end point"},
        {4 * second, true, "Sorry - the copy duration must be at least 5 seconds."},
        {5.0 * second, true, "Sorry - the copy duration must be at least 5 seconds."},
        {5.1 * second, true, ""},
        {1.5, true, "Sorry - the Duration is more than one day!\r\rPlease select a shorter Duration."},
        {1.0, true, ""},
        {60 * second, false, "No RealAudio file loaded for playback."},
        {0, false, "First you need"},
    };
    for (const auto& c : cases) {
        const auto refusal = WaveCopyRefusal(c.remain, c.loaded);
        if (*c.begins == 0) {
            EXPECT_FALSE(refusal) << c.remain;
        } else {
            // ASSERT ends the test here when there is no refusal, because the next line
            // dereferences the optional.
            ASSERT_TRUE(refusal) << c.remain;
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test; the table holds just the beginning of the longer texts.
            EXPECT_EQ(refusal->rfind(c.begins, 0), 0u) << *refusal;
        }
    }
}
