/*
 * Pins down how recording file names are built, checked and read back, by comparing exact strings
 * and numbers. Fixed times from SteppingClock and fixed texts from EnglishLocaleTexts go into
 * TRecordingFileName::Make, so the expected names depend on neither the wall clock nor the
 * machine's language. Two tests lean on the machine itself: one asks a real folder for its name
 * limit, the other switches the C locale to a decimal comma and switches back afterwards.
 */
#include "recordings/DaySerial.h"
#include "recordings/RecordingFileName.h"
#include "recordings/tests/support/EnglishLocaleTexts.h"
#include "platform/system/Clock.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sorvane;
using sorvane::testing::EnglishLocaleTexts;

namespace {

// Hands out the given times one per read, repeating the last; counts the reads.
class SteppingClock final : public platform::IClock {
public:
    explicit SteppingClock(std::vector<double> times) : times_(std::move(times)) {}
    double now() const override
    {
        // Once the list is used up, the index stays at the last entry. The list must hold at least
        // one time, because an empty one has no last entry to repeat.
        const std::size_t i = reads_ < times_.size() ? reads_ : times_.size() - 1;
        ++reads_;
        return times_[i];
    }
    std::size_t reads() const { return reads_; }

private:
    std::vector<double> times_;
    mutable std::size_t reads_ = 0;
};

// 14:00:03.456 is 50403.456 of the day's 86400 seconds, a fraction of 0.5833733, so with day 38000
// the serial is written as 38000.583373.
const double kExampleTime = EncodeDaySerial(2004, 1, 14, 14, 0, 3, 456);

TEST(RecordingFileName, MakesTheExampleNameExactly)
{
    const EnglishLocaleTexts english;
    const SteppingClock clock({kExampleTime});
    const TRecordingFileName log = TRecordingFileName::Make(clock, "ABC", TRecordingTask::Log, english);
    EXPECT_EQ(log.Name(), "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm");
    EXPECT_EQ(log.StartSerial, "38000.583373");
    EXPECT_EQ(log.DateStamp, "Wed 14 Jan 2004  2_00 PM");
    EXPECT_EQ(log.FileID, "ABC");
    const TRecordingFileName hifi = TRecordingFileName::Make(clock, "ABC", TRecordingTask::HiFi, english);
    EXPECT_EQ(hifi.Name(), "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.wav");
}

TEST(RecordingFileName, ReadsTheClockForTheDateStampFirstThenForTheSerial)
{
    const EnglishLocaleTexts english;
    // The hour turns between the two reads: the stamp keeps the first, the serial the second.
    const SteppingClock clock({EncodeDaySerial(2004, 1, 14, 13, 59, 59, 999), EncodeDaySerial(2004, 1, 14, 14)});
    const TRecordingFileName name = TRecordingFileName::Make(clock, "ABC", TRecordingTask::Log, english);
    EXPECT_EQ(clock.reads(), 2u);
    EXPECT_EQ(name.DateStamp, "Wed 14 Jan 2004  1_59 PM");
    // 14:00 is 14/24 of a day, 0.583333 to six decimals, while the stamp above still shows 1:59.
    EXPECT_EQ(name.StartSerial, "38000.583333");
}

TEST(RecordingFileName, ReplacesOnlyTheFirstTimeSeparator)
{
    struct Case {
        const char* format;
        const char* separator;
        const char* monthSuffix;
        const char* stamp;
    };
    // The first row formats to 14:00:03 and becomes 14_00:03, so the second colon stays. Only the
    // time part is searched: in the last row the dot of "Jan." comes earlier in the stamp, yet
    // survives.
    const Case cases[] = {
        {"HH:mm:ss", ":", "", "Wed 14 Jan 2004  14_00:03"},
        {"H.mm", ".", "", "Wed 14 Jan 2004  14_00"},
        {"hh:mm ap", ":", "", "Wed 14 Jan 2004  02_00 pm"},
        {"HH'h'mm", "h", "", "Wed 14 Jan 2004  14_00"},   // a quoted separator
        {"HH:mm", "", "", "Wed 14 Jan 2004  14:00"},      // no separator: nothing replaced
        {"HH:mm", ":", ".", "Wed 14 Jan. 2004  14_00"},   // a dotted month name keeps its dot
        {"H.mm", ".", ".", "Wed 14 Jan. 2004  14_00"},    // ... also when "." separates the time
    };
    for (const auto& c : cases) {
        const EnglishLocaleTexts locale(c.format, c.separator, c.monthSuffix);
        EXPECT_EQ(MakeDateStamp(kExampleTime, locale), c.stamp) << c.format << " " << c.monthSuffix;
    }
    // The name made under the dotted locale still reads back: no "." after the time but the extension's.
    const EnglishLocaleTexts dotted("H.mm", ".", ".");
    const SteppingClock clock({kExampleTime});
    const std::string name = TRecordingFileName::Make(clock, "ABC", TRecordingTask::Log, dotted).Name();
    EXPECT_EQ(name, "38000.583373 ABC Wed 14 Jan. 2004  14_00.rm");
    // Searching from the double blank before the time skips the dots of the serial and the month.
    // The first dot found must then open ".rm", three characters from the end.
    EXPECT_EQ(name.find('.', name.find("  ")), name.size() - 3);
}

TEST(RecordingFileName, FormatsShortTimePatterns)
{
    struct Case {
        const char* pattern;
        int h, m, s, ms;
        const char* expected;
    };
    // With AP or A, h counts on the 12-hour clock: hour 0 gives 12 and 13 gives 1. zzz pads 45 ms
    // to 045, while z writes 450 ms as 45. A doubled quote inside a quoted part gives one
    // apostrophe, and t yields nothing but leaves the blank before it.
    const Case cases[] = {
        {"h:mm AP", 0, 5, 0, 0, "12:05 AM"},   {"h:mm AP", 12, 0, 0, 0, "12:00 PM"},
        {"h:mm AP", 13, 7, 0, 0, "1:07 PM"},   {"h:mm A", 11, 59, 0, 0, "11:59 AM"},
        {"HH:mm", 9, 5, 0, 0, "09:05"},        {"H:mm", 9, 5, 0, 0, "9:05"},
        {"hh:mm:ss", 21, 3, 4, 0, "21:03:04"}, {"HH:mm:ss.zzz", 1, 2, 3, 45, "01:02:03.045"},
        {"HH:mm:ss.z", 1, 2, 3, 450, "01:02:03.45"}, {"H 'o''clock'", 7, 0, 0, 0, "7 o'clock"},
        {"HH:mm t", 14, 0, 0, 0, "14:00 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTimePattern(c.pattern, c.h, c.m, c.s, c.ms), c.expected) << c.pattern;
}

TEST(RecordingFileName, RecordingTestReadsTheFirstWordWhollyAsADecimal)
{
    // start is the value ReadStartSerial returns, 0 when the first word is no number. recording is
    // stricter: the value must also lie above 30000 and be written in the plain form.
    struct Case {
        const char* name;
        double start;
        bool recording;
    };
    const Case cases[] = {
        {"38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm", 38000.583373, true},
        {"38000.5 x.wav", 38000.5, true},
        {"30000.000001 x.rm", 30000.000001, true},
        {"30000 x.rm", 30000, false},            // 30000 itself is no recording
        {"29999.9 x.rm", 29999.9, false},
        {"readme.txt", 0, false},                 // no blank
        {"38000.5", 0, false},                    // no blank
        {"Copy of 38000.5 x.rm", 0, false},       // first word not a number
        {" 38000.5 x.rm", 0, false},              // empty first word
        {"inf x.rm", 0, false},
        {"nan x.rm", 0, false},
        {"0x9000 x.rm", 0, false},                // hexadecimal
        {"38000.5x y.rm", 0, false},              // trailing junk
        {"38000,5 x.rm", 0, false},               // comma is no decimal separator here
        {"1e400 x.rm", 0, false},                 // not finite
        {"-38000.5 x.rm", -38000.5, false},
        // Numbers, but not in the form a start serial is written in.
        {"+38000.5 x.rm", 38000.5, false},
        {"038000.5 x.rm", 38000.5, false},
        {"3.8e4 x.rm", 38000, false},
        {"1e9 x.rm", 1e9, false},
        {".5 x.rm", 0.5, false},
        {"38000 x.rm", 38000, true},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ReadStartSerial(c.name), c.start) << c.name;
        EXPECT_EQ(IsRecordingName(c.name), c.recording) << c.name;
        // A 0 in the table means no number and must go with an empty optional. This works because
        // no row holds a genuine 0, which is checked after the loop.
        EXPECT_EQ(ParseStartSerial(c.name).has_value(), c.start != 0) << c.name;
    }
    // A first word of 0 is a number, unlike a word that is none.
    EXPECT_EQ(ParseStartSerial("0 notes.txt"), 0.0);
    EXPECT_FALSE(ParseStartSerial("notes.txt").has_value());
}

TEST(RecordingFileName, NamesSortAsTextInTimeOrder)
{
    const EnglishLocaleTexts english;
    std::string previous;
    // Days from 30000.5 to below 99999 keep five integer digits; with a sixth, text order would no
    // longer follow time. The step changes the fraction as well as the day.
    for (double t = 30000.5; t < 99999.0; t += 3217.37) {
        const SteppingClock clock({t});
        const std::string name = TRecordingFileName::Make(clock, "ABC", TRecordingTask::Log, english).Name();
        EXPECT_LT(previous, name);
        EXPECT_NEAR(ReadStartSerial(name), t, 0.5e-6);
        EXPECT_TRUE(IsRecordingName(name));
        previous = name;
    }
}

TEST(RecordingFileName, NextStartSerialIsTheNextNameInTimeOrder)
{
    struct Case {
        const char* serial;
        const char* next;
    };
    const Case cases[] = {
        {"38000.583373", "38000.583374"},
        {"38000.583379", "38000.583380"},
        {"38000.999999", "38001.000000"},
        {"39999.999999", "40000.000000"},
        {"99999.999999", "100000.000000"},
    };
    const EnglishLocaleTexts english;
    for (const Case& c : cases) {
        EXPECT_EQ(NextStartSerial(c.serial), c.next) << c.serial;
        // The name with the next serial reads back as the later recording and sorts right after.
        const std::string taken = std::string(c.serial) + " ABC Wed 14 Jan 2004  2_00 PM.rm";
        const std::string next = NextStartSerial(c.serial) + " ABC Wed 14 Jan 2004  2_00 PM.rm";
        EXPECT_TRUE(IsRecordingName(next));
        // One step is 0.000001 day, about 0.09 s. The tolerance absorbs the rounding of doubles of
        // this size but would still reveal a step of 0 or 2.
        EXPECT_NEAR(ReadStartSerial(next) - ReadStartSerial(taken), 1e-6, 1e-9) << next;
        // As text, 100000.000000 sorts before 99999.999999 because "1" comes before "9", so this
        // pair is left out of the order check.
        if (std::string(c.serial) != "99999.999999") { // five integer digits: text order is time order
            EXPECT_LT(taken, next);
        }
    }
}

TEST(FileID, RefusesWhatCannotGoIntoAFileName)
{
    const EnglishLocaleTexts english;
    struct Case {
        // A std::string rather than a C string, so the row with a NUL keeps its three bytes
        // instead of ending after the "A".
        std::string id;
        const char* problemPart; // nullptr: accepted
    };
    // Some refused rows sit right beside accepted ones: one comma passes but two in a row do not,
    // and three dots pass but one or two do not. Literals are split before a "B" that follows a
    // hex escape, because B is a hex digit and would be drawn into the escape.
    const Case cases[] = {
        {"ABC", nullptr},
        {"Studio-1_A,B", nullptr},
        {"...", nullptr},
        {"", "empty"},
        {"A B", "blanks"},
        {"A/B", "\"/\""},
        {std::string("A\0B", 3), "NUL"},
        {"A\tB", "control characters"},
        {"A\x7f", "control characters"},
        {"A,,B", "\",,\""},
        {"Caf\xC3\xA9", nullptr},         // UTF-8 é
        {"A\xC2\x85" "B", "control characters"}, // U+0085, a C1 control character
        {"A\xC2\x9F", "control characters"},    // U+009F
        {"A\xE9" "B", "UTF-8"},               // Latin-1 é: no UTF-8
        {"A\xC3", "UTF-8"},                   // cut short
        {"A\xC0\xAF", "UTF-8"},               // an overlong "/"
        {"A\xED\xA0\x80", "UTF-8"},          // a surrogate
        {".", "\".\" or \"..\""},
        {"..", "\".\" or \"..\""},
        {std::string(250, 'X'), "bytes long"},
    };
    for (const auto& c : cases) {
        const auto problem = FileIDProblem(c.id, english);
        if (c.problemPart == nullptr) {
            EXPECT_FALSE(problem.has_value()) << c.id << ": " << problem.value_or("");
            continue;
        }
        ASSERT_TRUE(problem.has_value()) << c.id;
        EXPECT_NE(problem->find(c.problemPart), std::string::npos) << *problem;
        const SteppingClock clock({kExampleTime});
        // Make has to refuse the same IDs by itself, giving the same reason, so skipping
        // FileIDProblem does not let such an ID into a name.
        try {
            (void)TRecordingFileName::Make(clock, c.id, TRecordingTask::Log, english);
            ADD_FAILURE() << "made a name with file ID " << c.id;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.problemPart), std::string::npos) << e.what();
        }
    }
}

TEST(FileID, LengthLimitFollowsTheLongestNameTheLocaleCanMake)
{
    const EnglishLocaleTexts english;
    // Longest English name: 12 + 1 + id + 1 + "Wed 14 Jan 2004  12:59 PM" (25) + ".wav" (4).
    const std::string fits(255 - 43, 'X');
    // 212 bytes of ID and 43 others make 255. FileIDProblem is given no time, so it has to reckon
    // with the longest stamp the locale can make.
    EXPECT_FALSE(FileIDProblem(fits, english).has_value());
    EXPECT_TRUE(FileIDProblem(fits + "X", english).has_value());
    // A two-digit hour is needed to reach the limit: "12:59 PM" is one byte longer than "2:00 PM".
    // HiFi is used below because ".wav" is one byte longer than ".rm".
    const SteppingClock clock({EncodeDaySerial(2004, 1, 14, 12, 59)});
    EXPECT_EQ(TRecordingFileName::Make(clock, fits, TRecordingTask::HiFi, english).Name().size(), 255u);
    EXPECT_THROW(TRecordingFileName::Make(clock, fits + "X", TRecordingTask::HiFi, english), std::runtime_error);
}

TEST(FileID, NameLengthAgainstTheFolderFileSystem)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sorvane-name-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::size_t nameMax = NameMaxOf(dir.string());
    EXPECT_GT(nameMax, 0u);
    // The limit itself is still allowed; one byte more is refused, with the limit named in the
    // message.
    EXPECT_FALSE(RecordingNameProblem(std::string(nameMax, 'n'), dir.string()).has_value());
    const auto problem = RecordingNameProblem(std::string(nameMax + 1, 'n'), dir.string());
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(std::to_string(nameMax)), std::string::npos);
    // A folder that cannot be asked falls back to the usual limit.
    EXPECT_EQ(NameMaxOf((dir / "missing").string()), kDefaultNameMax);
    std::filesystem::remove_all(dir);
}

TEST(TaskFolders, LogAndHiFiFoldersAndExtensions)
{
    // The base may come with or without a trailing slash; the result has a single one at the
    // joint.
    EXPECT_EQ(TaskDirectory("/srv/rec1", TRecordingTask::Log), "/srv/rec1/Logger/Audio/");
    EXPECT_EQ(TaskDirectory("/srv/rec1/", TRecordingTask::HiFi), "/srv/rec1/Logger/HiFiAudio/");
    EXPECT_EQ(TaskFolderOf(TRecordingTask::Log).Folder, "\\Logger\\Audio\\");
    EXPECT_EQ(TaskFolderOf(TRecordingTask::Log).Extension, ".rm");
    EXPECT_EQ(TaskFolderOf(TRecordingTask::HiFi).Folder, "\\Logger\\HiFiAudio\\");
    EXPECT_EQ(TaskFolderOf(TRecordingTask::HiFi).Extension, ".wav");
    EXPECT_EQ(TaskFolderOf(TRecordingTask::Log).DriveSelectName, "Std Logging");
    EXPECT_EQ(TaskFolderOf(TRecordingTask::HiFi).DriveSelectName, "HiFi Logging");
}

// Switches LC_ALL to a locale with a decimal comma, generating de_DE.UTF-8 with localedef below a
// temporary folder when none is installed.
class DecimalCommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Passing nullptr only asks for the current locale. The text is copied because later
        // setlocale calls may overwrite it.
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            previous_ = current;
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (trySet(name))
                return;
        const char* binaryDir = std::getenv("SORVANE_BINARY_DIR");
        const std::filesystem::path root =
            binaryDir && *binaryDir ? std::filesystem::path(binaryDir) / "test-locales"
                                    : std::filesystem::temp_directory_path() / "sorvane-test-locales";
        const std::filesystem::path target = root / "de_DE.UTF-8";
        if (!std::filesystem::exists(target / "LC_NUMERIC")) {
            // Test programs run in parallel: each generates into a folder of its own and renames it
            // into place, so none ever reads a locale another is still writing.
            const std::filesystem::path scratch = root / ("gen-" + std::to_string(getpid()));
            generate(scratch);
            std::error_code ec;
            // The rename fails when another program has already put its folder there. That error
            // is ignored, since the other locale serves as well, and the leftover scratch folder
            // is removed.
            std::filesystem::rename(scratch, target, ec);
            std::filesystem::remove_all(scratch, ec);
        }
        // glibc looks for locales below LOCPATH, so this has to come before the next attempt.
        setenv("LOCPATH", root.c_str(), 1);
        if (!trySet("de_DE.UTF-8"))
            GTEST_SKIP() << "no locale with a decimal comma can be had on this machine";
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown after a skipped SetUp too, so the earlier locale also comes
        // back on that path.
        std::setlocale(LC_ALL, previous_.empty() ? "C" : previous_.c_str());
        unsetenv("LOCPATH");
    }

private:
    static bool trySet(const char* name)
    {
        if (std::setlocale(LC_ALL, name) == nullptr)
            return false;
        // An installed locale need not use a comma, so the decimal point itself is checked. On
        // false the locale may stay switched until the next attempt or TearDown replaces it.
        return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    }
    static void generate(const std::filesystem::path& target)
    {
        std::filesystem::create_directories(target.parent_path());
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), static_cast<char*>(nullptr));
            // execlp returns only on failure, for example when localedef is not installed. _exit
            // then ends the child without running the parent's exit handlers or writing its
            // buffered output twice.
            _exit(127);
        }
        int status = 0;
        // A failed fork gives -1, which waitpid would take to mean any child. The exit status is
        // not examined: trySet decides later whether the locale is usable.
        if (pid > 0)
            waitpid(pid, &status, 0);
    }
    std::string previous_;
};

TEST_F(DecimalCommaLocale, SerialKeepsItsPointAndReadsBack)
{
    char probe[32];
    // printf follows the locale, so "1,5" shows that a comma is in force; without it the checks
    // below would prove nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale did not take effect";
    const EnglishLocaleTexts english;
    const SteppingClock clock({kExampleTime});
    const TRecordingFileName name = TRecordingFileName::Make(clock, "ABC", TRecordingTask::Log, english);
    EXPECT_EQ(name.Name(), "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm");
    EXPECT_DOUBLE_EQ(ReadStartSerial(name.Name()), 38000.583373);
    EXPECT_TRUE(IsRecordingName(name.Name()));
    // Even where the comma is the locale's own decimal separator, it is not accepted in a serial.
    EXPECT_DOUBLE_EQ(ReadStartSerial("38000,5 x.rm"), 0.0);
}

} // namespace
