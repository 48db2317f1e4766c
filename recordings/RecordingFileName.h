#pragma once
#include "recordings/TaskFolders.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

namespace platform {
class IClock;
class ILocaleTexts;
} // namespace platform

// The longest file name the usual Linux file systems take, in bytes.
inline constexpr std::size_t kDefaultNameMax = 255;

// The name (without directory) of one recording:
//   StartSerial " " FileID " " DateStamp Extension
// for instance "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm". Text order of names is time order
// while StartSerial has five integer digits (1982 to 2173). The name is the file's only record of
// its start time.
struct TRecordingFileName {
    std::string StartSerial; // "%.6f" of the day serial, "." whatever the locale
    std::string FileID;
    std::string DateStamp;   // "ddd dd mmm yyyy  t", first time separator replaced by "_"
    std::string Extension;   // ".rm" or ".wav"

    std::string Name() const { return StartSerial + " " + FileID + " " + DateStamp + Extension; }

    // Makes the name of a recording starting now. The clock is read once for DateStamp and once
    // more, right after, for StartSerial. Throws std::runtime_error naming the broken rule when the
    // file ID cannot go into a file name (see FileIDProblem) or the name would exceed nameMax bytes.
    static TRecordingFileName Make(const platform::IClock& clock, const std::string& fileId,
                                   TRecordingTask task, const platform::ILocaleTexts& locale,
                                   std::size_t nameMax = kDefaultNameMax);
};

// The start serial one step (the last of its six decimals, 86.4 ms) later: "38000.583373" gives
// "38000.583374", "38000.999999" gives "38001.000000". A name that is taken already (the clock set
// back to the start of a finished recording) gives way to the name with the next serial: it still
// reads as a recording, sorts right after the file it met, and keeps every part the readers split.
std::string NextStartSerial(std::string_view serial);

// "ddd dd mmm yyyy  t" of the serial with the locale's short day and month names and short time
// format, before the time separator is replaced.
std::string FormatDateTimeText(double serial, const platform::ILocaleTexts& locale);
// FormatDateTimeText with the first occurrence of the locale's time separator in the time text
// replaced by "_" (only the first: a format with two separators keeps its second one).
std::string MakeDateStamp(double serial, const platform::ILocaleTexts& locale);
// A time of day in a short time format of Qt's pattern letters (h hh H HH m mm s ss z zzz AP ap,
// quoted text); AP turns the hours to the 12-hour clock.
std::string FormatTimePattern(std::string_view pattern, int hour, int minute, int second, int millisecond);

// Why the file ID cannot go into a recording name, or nullopt when it can. A file ID must be
// non-empty; free of blanks (they separate the name's parts), of "/" and NUL, of control
// characters and of ",," (the list-entry separator); not "." or ".."; and short enough that the
// longest name made with it under the locale stays within nameMax bytes.
std::optional<std::string> FileIDProblem(const std::string& fileId, const platform::ILocaleTexts& locale,
                                         std::size_t nameMax = kDefaultNameMax);
// The character rules alone (no length rule).
std::optional<std::string> FileIDCharacterProblem(const std::string& fileId);

// The longest name a directory's file system takes (pathconf _PC_NAME_MAX), kDefaultNameMax when
// it cannot be asked.
std::size_t NameMaxOf(const std::string& directory);
// Why name cannot be created in directory (too long for its file system), or nullopt.
std::optional<std::string> RecordingNameProblem(const std::string& name, const std::string& directory);

// The start time of a recording read back from its name: the text before the first blank read
// wholly as a finite decimal number with "."; 0 when there is no blank or the text is no such
// number ("inf", "nan", "0x...", "38000.5x").
double ReadStartSerial(std::string_view name);
// The same reading, nullopt when the first word is no number at all (so "0 notes.txt", a number,
// can be told from "notes.txt" and "Copy of 38000.5 x.rm", which are none).
std::optional<double> ParseStartSerial(std::string_view name);
// The start time of a recording: the first word in the plain form a start serial is written in
// (digits without a sign or a leading zero, then optionally "." and more digits) and above 30000;
// nullopt for any other name. "+38000.5", "038000.5" and "3.8e4" are numbers, but no recording's
// serial: the day number a reader takes from the text before its "." would not be the day's own.
std::optional<double> RecordingStartSerial(std::string_view name);
// A file in a task folder is a recording when it has a RecordingStartSerial.
bool IsRecordingName(std::string_view name);

} // namespace sorvane
