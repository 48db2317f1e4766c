#include "platform/files/IniFile.h"
#include "platform/tests/support/CommaLocale.h"
#include "platform/tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sorvane::platform;
using sorvane::platform::testing::readWholeFile;
using sorvane::platform::testing::TempDir;
using sorvane::platform::testing::writeWholeFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("Sorvane.ini");
    IniFile ini{path};

    // No temporary file of a write may stay behind.
    void expectNoTemporaryFiles() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
};

} // namespace

TEST_F(IniFileTest, EveryTypeRoundTrips)
{
    ASSERT_TRUE(ini.writeString("General Settings", "Name", "Station 1 / North"));
    ASSERT_TRUE(ini.writeInteger("General Settings", "Big", 5'000'000'000LL)); // over 32 bits
    ASSERT_TRUE(ini.writeInteger("General Settings", "Min", std::numeric_limits<std::int64_t>::min()));
    ASSERT_TRUE(ini.writeBool("Hardware Access", "ClockSync", true));
    ASSERT_TRUE(ini.writeBool("Hardware Access", "Off", false));
    ASSERT_TRUE(ini.writeFloat("Hardware Access", "Ratio", 0.1));
    ASSERT_TRUE(ini.writeFloat("Hardware Access", "Serial", 38000.583373));

    IniFile other(path); // a second object on the same path sees the writes
    EXPECT_EQ(other.readString("General Settings", "Name", "x"), "Station 1 / North");
    EXPECT_EQ(other.readInteger("General Settings", "Big", 0), 5'000'000'000LL);
    EXPECT_EQ(other.readInteger("General Settings", "Min", 0), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(other.readBool("Hardware Access", "ClockSync", false));
    EXPECT_FALSE(other.readBool("Hardware Access", "Off", true));
    EXPECT_EQ(other.readFloat("Hardware Access", "Ratio", 0), 0.1);
    EXPECT_EQ(other.readFloat("Hardware Access", "Serial", 0), 38000.583373);

    // Booleans are stored as 1 and 0.
    const std::string text = readWholeFile(path);
    EXPECT_NE(text.find("ClockSync=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Off=0\n"), std::string::npos) << text;
    expectNoTemporaryFiles();
}

TEST_F(IniFileTest, OverwritingAKeyKeepsOneEntry)
{
    ASSERT_TRUE(ini.writeInteger("Task Std Logging", "AllocMB C", 100));
    ASSERT_TRUE(ini.writeInteger("task std logging", "allocmb c", 200));
    EXPECT_EQ(ini.readInteger("Task Std Logging", "AllocMB C", 0), 200);
    EXPECT_EQ(ini.readSection("Task Std Logging"), std::vector<std::string>{"AllocMB C"});
    EXPECT_EQ(readWholeFile(path), "[Task Std Logging]\nAllocMB C=200\n");
}

TEST_F(IniFileTest, NamesMatchWithoutCaseAndKeepTheirBlanks)
{
    ASSERT_TRUE(ini.writeString("Task HiFi Logging", "AllocMB D", "5"));
    ASSERT_TRUE(ini.writeString("RealAudioRecorder 1", "Enabled", "1"));

    EXPECT_EQ(ini.readString("TASK HIFI LOGGING", "allocmb d", ""), "5");
    EXPECT_EQ(ini.readString("realaudiorecorder 1", "ENABLED", ""), "1");
    // The blank belongs to the name: without it, or with two, it is another name.
    EXPECT_EQ(ini.readString("Task HiFiLogging", "AllocMB D", "none"), "none");
    EXPECT_EQ(ini.readString("Task HiFi Logging", "AllocMB  D", "none"), "none");
    EXPECT_EQ(ini.readString("RealAudioRecorder1", "Enabled", "none"), "none");

    EXPECT_TRUE(ini.sectionExists("task hifi logging"));
    EXPECT_TRUE(ini.valueExists("TASK HIFI LOGGING", "ALLOCMB D"));
    EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"Task HiFi Logging", "RealAudioRecorder 1"}));
    EXPECT_EQ(readWholeFile(path), "[Task HiFi Logging]\nAllocMB D=5\n\n[RealAudioRecorder 1]\nEnabled=1\n");
}

TEST_F(IniFileTest, BadValuesReadAsTheDefault)
{
    writeWholeFile(path, "[S]\nempty=\nword=abc\ntrailing=12abc\ncomma=1,5\nfloatForInt=1.5\n"
                         "hexForFloat=0x10\nspaceInside=1 2\ntooBig=99999999999999999999\ninf=inf\n");
    for (const char* key : {"empty", "word", "trailing", "comma", "spaceInside", "inf", "absent"}) {
        EXPECT_EQ(ini.readInteger("S", key, -7), -7) << key;
        EXPECT_TRUE(ini.readBool("S", key, true)) << key;
        EXPECT_FALSE(ini.readBool("S", key, false)) << key;
        EXPECT_EQ(ini.readFloat("S", key, 2.25), 2.25) << key;
    }
    EXPECT_EQ(ini.readInteger("S", "tooBig", -7), -7); // beyond 64 bits: not wrapped
    EXPECT_EQ(ini.readFloat("S", "tooBig", 0), 1e20);
    EXPECT_EQ(ini.readInteger("S", "floatForInt", -7), -7);
    EXPECT_EQ(ini.readFloat("S", "floatForInt", 0), 1.5);
    EXPECT_EQ(ini.readFloat("S", "hexForFloat", 2.25), 2.25);
    EXPECT_EQ(ini.readInteger("S", "hexForFloat", 0), 16);
    // A missing file reads as defaults too.
    IniFile missing(dir.file("absent.ini"));
    EXPECT_EQ(missing.readString("S", "word", "def"), "def");
    EXPECT_FALSE(missing.sectionExists("S"));
    EXPECT_TRUE(missing.readSections().empty());
}

TEST_F(IniFileTest, ReadsAHandWrittenFile)
{
    writeWholeFile(path, "; written by hand\r\n"
                         "stray=before any section\r\n"
                         "[ Shutdown Mode ]\r\n"
                         "  Close Windows =  0x1 \r\n"
                         "; Close Windows=0\r\n"
                         "Quoted=\"  padded  \"\r\n"
                         "Single='x'\r\n"
                         "Equals=a=b\r\n"
                         "NoValue\r\n"
                         "\r\n"
                         "[Other]\r\n"
                         "Close Windows=5\r\n"
                         "[shutdown mode]\r\n"
                         "Later=9\r\n"
                         "Close Windows=0\r\n");
    EXPECT_TRUE(ini.readBool("Shutdown Mode", "Close Windows", false));
    EXPECT_EQ(ini.readInteger("Shutdown Mode", "Close Windows", 0), 1); // the first entry wins
    EXPECT_EQ(ini.readString("Shutdown Mode", "Quoted", ""), "  padded  ");
    EXPECT_EQ(ini.readString("Shutdown Mode", "Single", ""), "x");
    EXPECT_EQ(ini.readString("Shutdown Mode", "Equals", ""), "a=b");
    EXPECT_TRUE(ini.valueExists("Shutdown Mode", "NoValue"));
    EXPECT_EQ(ini.readInteger("Shutdown Mode", "Later", 0), 9); // a repeated section counts as one
    EXPECT_EQ(ini.readString("", "stray", "def"), "def");
    EXPECT_EQ(ini.readSection("Shutdown Mode"),
              (std::vector<std::string>{"Close Windows", "Quoted", "Single", "Equals", "NoValue", "Later"}));
    EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"Shutdown Mode", "Other"}));
}

TEST_F(IniFileTest, AByteOrderMarkDoesNotHideTheFirstSection)
{
    writeWholeFile(path, "\xEF\xBB\xBF[General Settings]\r\nFullScreen=1\r\n");
    EXPECT_TRUE(ini.readBool("General Settings", "FullScreen", false));
    ASSERT_TRUE(ini.writeBool("General Settings", "FullScreen", false));
    EXPECT_EQ(readWholeFile(path), "[General Settings]\nFullScreen=0\n");
}

TEST_F(IniFileTest, ValuesReadBackExactlyAsWritten)
{
    for (const std::string& value : {std::string("  lead and trail  "), std::string("\"quoted\""),
                                    std::string("'single'"), std::string(""), std::string("a;b # c"),
                                    std::string("C:\\Logger\\Sorvane.ini"), std::string("\xC3\xA4\xC3\xB6")}) {
        ASSERT_TRUE(ini.writeString("S", "Key", value));
        EXPECT_EQ(ini.readString("S", "Key", "def"), value);
    }
}

TEST_F(IniFileTest, WritesKeepTheRestOfTheFile)
{
    writeWholeFile(path, "; operator notes\n[A]\nOne=1\n; about two\nTwo=2\n\n[B]\nThree=3\n");
    ASSERT_TRUE(ini.writeInteger("a", "two", 22));
    ASSERT_TRUE(ini.writeInteger("A", "New", 4));
    ASSERT_TRUE(ini.writeString("C", "Key", "v"));
    EXPECT_EQ(readWholeFile(path),
              "; operator notes\n[A]\nOne=1\n; about two\nTwo=22\nNew=4\n\n[B]\nThree=3\n\n[C]\nKey=v\n");
}

TEST_F(IniFileTest, DeletesKeysAndSections)
{
    writeWholeFile(path, "[Task Std Logging]\nSingleDrive=C\nUseMaxSpace=1\n[Other]\nSingleDrive=D\n"
                         "[task std logging]\nsingledrive=E\n");
    ASSERT_TRUE(ini.deleteKey("TASK STD LOGGING", "SingleDrive"));
    EXPECT_FALSE(ini.valueExists("Task Std Logging", "SingleDrive")); // every copy is gone
    EXPECT_EQ(ini.readString("Other", "SingleDrive", ""), "D");
    EXPECT_TRUE(ini.deleteKey("Task Std Logging", "NotThere"));

    ASSERT_TRUE(ini.eraseSection("task std logging"));
    EXPECT_FALSE(ini.sectionExists("Task Std Logging"));
    EXPECT_EQ(readWholeFile(path), "[Other]\nSingleDrive=D\n");
    EXPECT_TRUE(ini.eraseSection("Never There"));

    IniFile missing(dir.file("absent.ini"));
    EXPECT_TRUE(missing.deleteKey("S", "K"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.ini")));
}

TEST_F(IniFileTest, NamesAndValuesThatCannotBeStoredAreRefused)
{
    ASSERT_TRUE(ini.writeString("S", "K", "old"));
    const std::string before = readWholeFile(path);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"S", "K", "two\nlines"}, {"S", "K", "cr\rhere"}, {"S", "a=b", "v"}, {"S", "", "v"},
        {"S", "  ", "v"},         {"S", "[K", "v"},       {"S", ";K", "v"},  {"", "K", "v"},
        {"S]", "K", "v"},         {"S\n", "K", "v"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ini.writeString(c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_FALSE(ini.writeFloat("S", "K", std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(ini.writeFloat("S", "K", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(readWholeFile(path), before);
}

TEST_F(IniFileTest, FloatsUseAPointUnderADecimalCommaLocale)
{
    sorvane::platform::testing::CommaLocaleGuard comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma can be had on this machine";
    ASSERT_TRUE(ini.writeFloat("S", "F", 1.5));
    EXPECT_EQ(readWholeFile(path), "[S]\nF=1.5\n");
    EXPECT_EQ(ini.readFloat("S", "F", 0), 1.5);
    writeWholeFile(path, "[S]\nF=2,5\n");
    EXPECT_EQ(ini.readFloat("S", "F", -1), -1);
}

TEST_F(IniFileTest, WriteKeepsPermissionsAndFollowsALink)
{
    ASSERT_TRUE(ini.writeString("S", "K", "1"));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(ini.writeString("S", "K", "2"));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string link = dir.file("link.ini");
    std::filesystem::create_symlink(path, link);
    IniFile viaLink(link);
    ASSERT_TRUE(viaLink.writeString("S", "K", "3"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ini.readString("S", "K", ""), "3");
}

TEST_F(IniFileTest, ADanglingLinkStaysALink)
{
    // The settings file is a link to a file that is not there (yet): a write makes the file the link
    // names, through relative links and chains of links, and the link stays. Where the link's target
    // cannot be made (its folder is missing: an unmounted disk), the write fails and the link stays,
    // so the next start still finds the settings where the operator put them; so it does for a loop
    // of links, which names no file at all.
    std::filesystem::create_directory(dir.file("real"));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link name -> target, made in order
        std::string written;                                     // the file a write makes; "" none
    };
    const std::vector<Case> cases = {
        {"absolute", {{"a.ini", dir.file("real/a.ini")}}, dir.file("real/a.ini")},
        {"relative", {{"b.ini", "real/b.ini"}}, dir.file("real/b.ini")},
        {"chain", {{"c2.ini", "real/c.ini"}, {"c.ini", "c2.ini"}}, dir.file("real/c.ini")},
        {"missing folder", {{"d.ini", dir.file("unmounted/d.ini")}}, ""},
        {"loop", {{"e.ini", "e.ini"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, target] : c.links)
            std::filesystem::create_symlink(target, dir.file(name));
        const std::string link = dir.file(c.links.back().first);
        IniFile viaLink(link, [](const std::string&) {});
        EXPECT_EQ(viaLink.readString("S", "K", "none"), "none");
        EXPECT_EQ(viaLink.writeString("S", "K", "v"), !c.written.empty());
        for (const auto& [name, target] : c.links)
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(name))) << name;
        if (!c.written.empty()) {
            EXPECT_EQ(readWholeFile(c.written), "[S]\nK=v\n");
            EXPECT_EQ(viaLink.readString("S", "K", ""), "v");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("unmounted")));
    expectNoTemporaryFiles();
}

// ---- failing writes leave the old file whole ----------------------------------------------------

TEST_F(IniFileTest, WriteIntoAMissingFolderFails)
{
    IniFile nowhere(dir.file("no/such/folder/Sorvane.ini"));
    EXPECT_FALSE(nowhere.writeString("S", "K", "v"));
    EXPECT_FALSE(nowhere.writeBool("S", "K", true));
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

TEST_F(IniFileTest, AnUnreadableFileIsNeverReplacedByAFreshOne)
{
    // The path is a folder: it opens but cannot be read. A write must not put a one-key file there.
    std::filesystem::create_directory(path);
    writeWholeFile(path + "/inside", "keep");
    EXPECT_EQ(ini.readInteger("S", "K", 5), 5);
    EXPECT_FALSE(ini.writeInteger("S", "K", 1));
    EXPECT_FALSE(ini.deleteKey("S", "K"));
    EXPECT_FALSE(ini.eraseSection("S"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(readWholeFile(path + "/inside"), "keep");
    expectNoTemporaryFiles();
}

TEST_F(IniFileTest, WriteInAReadOnlyFolderFailsAndKeepsTheOldFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(ini.writeString("S", "K", "old"));
    const std::string before = readWholeFile(path);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    EXPECT_FALSE(ini.writeString("S", "K", "new"));
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(readWholeFile(path), before);
    expectNoTemporaryFiles();
}

TEST_F(IniFileTest, WriteThatRunsOutOfSpaceFailsAndKeepsTheOldFile)
{
    // A file-size limit makes the write fail part-way, as a full disk does (also for root).
    std::string big(200000, 'x');
    ASSERT_TRUE(ini.writeString("S", "Big", "old"));
    const std::string before = readWholeFile(path);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(3);
        IniFile inChild(path);
        _exit(inChild.writeString("S", "Big", big) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have reported failure";
    EXPECT_EQ(readWholeFile(path), before);
    expectNoTemporaryFiles();
}

// ---- a reader sees the old file or the new one, never part of either -------------------------

namespace {

// Generation g of the file: the payload written before stays, the marker holds g.
void writeGeneration(IniFile& ini, int g)
{
    ini.writeInteger("Marker", "Generation", g);
}

// Checks that a whole file of the writer below is complete and consistent; returns its generation
// or -1 when it is not.
int checkWhole(const std::string& text)
{
    const std::string head = "[Payload]\n";
    if (text.compare(0, head.size(), head) != 0)
        return -1;
    const std::size_t marker = text.find("[Marker]\nGeneration=");
    if (marker == std::string::npos || text.empty() || text.back() != '\n')
        return -1;
    const std::string tail = text.substr(marker + 20);
    if (tail.empty())
        return -1;
    // The payload written before the generations began must be there in full.
    const std::size_t payloadEnd = text.find("Last=end\n");
    if (payloadEnd == std::string::npos || payloadEnd > marker)
        return -1;
    return std::atoi(tail.c_str());
}

// A forked writer that loops over the generations until killed; killed at the latest when the guard
// goes, so a failing assertion never leaves it running.
class GenerationWriter {
public:
    explicit GenerationWriter(const std::string& path)
    {
        pid_ = fork();
        if (pid_ == 0) {
            IniFile inChild(path);
            for (int g = 1;; ++g)
                writeGeneration(inChild, g);
        }
    }
    ~GenerationWriter() { kill(); }
    bool started() const { return pid_ > 0; }
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

} // namespace

TEST_F(IniFileTest, ReaderSeesOldOrNewFileWhileAnotherProcessWrites)
{
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(ini.writeString("Payload", "Key" + std::to_string(i), std::string(100, 'a' + i % 26)));
    ASSERT_TRUE(ini.writeString("Payload", "Last", "end"));
    writeGeneration(ini, 0);

    GenerationWriter writer(path);
    ASSERT_TRUE(writer.started());

    // Read while the other process rewrites the file, then kill it at random moments: every read and
    // the file left behind must be a whole generation.
    int lastSeen = 0;
    int changes = 0;
    for (int i = 0; i < 3000; ++i) {
        const int g = checkWhole(readWholeFile(path));
        ASSERT_GE(g, 0) << "a reader saw a partial file";
        EXPECT_GE(g, lastSeen);
        changes += g != lastSeen ? 1 : 0;
        lastSeen = g;
        EXPECT_EQ(ini.readString("Payload", "Last", ""), "end");
    }
    writer.kill();
    EXPECT_GT(changes, 0) << "the writer never got a turn";
    EXPECT_GE(checkWhole(readWholeFile(path)), lastSeen);

    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        GenerationWriter victim(path);
        ASSERT_TRUE(victim.started());
        ::usleep(200 + random() % 5000);
        victim.kill();
        ASSERT_GE(checkWhole(readWholeFile(path)), 0) << "round " << round;
    }
    // A write after the kills still works; stale temporary files of killed writers may stay behind.
    EXPECT_TRUE(ini.writeString("Marker", "Generation", "7"));
    EXPECT_EQ(checkWhole(readWholeFile(path)), 7);
}

// ---- the file's own nature and rights --------------------------------------------------------------

TEST_F(IniFileTest, ANonRegularSettingsFileReadsAsAbsentWithoutWaiting)
{
    // A FIFO nobody writes to would hold a blocking open (and the program's start) for ever; so would
    // a link to one. Each is read in a child process that an alarm ends if it hangs.
    const std::string fifo = dir.file("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.file("link.ini");
    std::filesystem::create_symlink(fifo, link);
    for (const std::string& settings : {fifo, link}) {
        SCOPED_TRACE(settings);
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);
            std::vector<std::string> notes;
            IniFile file(settings, [&](const std::string& line) { notes.push_back(line); });
            const bool absent = file.readInteger("S", "K", 7) == 7 && !file.sectionExists("S")
                                && file.readSections().empty();
            const bool refused = !file.writeInteger("S", "K", 1);
            ::_exit(absent && refused && notes.size() == 1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the read hung (signal " << WTERMSIG(status) << ")";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        struct stat st{};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was not replaced";
    }
    expectNoTemporaryFiles();
}

TEST_F(IniFileTest, AReadOnlySettingsFileIsNotRewritten)
{
    ASSERT_TRUE(ini.writeString("S", "K", "1"));
    const std::string before = readWholeFile(path);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0); // made read-only by the operator
    EXPECT_FALSE(ini.writeString("S", "K", "2"));
    EXPECT_FALSE(ini.deleteKey("S", "K"));
    EXPECT_EQ(readWholeFile(path), before);
    expectNoTemporaryFiles();

    if (::geteuid() != 0)
        return;
    // A file the writing user may not write, in a folder that user may write: still refused.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        IniFile other(path, [](const std::string&) {});
        ::_exit(!other.writeString("S", "K", "3") && other.readString("S", "K", "") == "1" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readWholeFile(path), before);
    expectNoTemporaryFiles();
}

TEST_F(IniFileTest, AWriteByRootKeepsTheFilesOwnerAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can write another user's file";
    ASSERT_TRUE(ini.writeString("S", "K", "1"));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(ini.writeString("S", "K", "2"));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ini.readString("S", "K", ""), "2");
}

// A settings file made while another thread makes files (a recording that starts as the settings
// are first written): the other thread's files keep the process's umask. (Reading the umask by
// setting it to 0 for a moment gave a file made in that moment mode 0666.)
TEST_F(IniFileTest, MakingTheFileLeavesTheUmaskOfOtherThreadsAlone)
{
    const mode_t before = ::umask(077);
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::string widened;
    std::thread other([&] {
        const std::string name = dir.file("recording");
        while (!done.load() && widened.empty()) {
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            struct stat st{};
            char mode[8];
            if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 &&
                std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777)) > 0)
                widened = mode;
            ::close(fd);
            ::unlink(name.c_str());
            ++opened;
        }
    });
    for (int i = 0; i < 3000 && widened.empty(); ++i) {
        const std::string settings = dir.file("new" + std::to_string(i) + ".ini");
        ASSERT_TRUE(IniFile(settings).writeString("S", "K", "1"));
        struct stat st{};
        ASSERT_EQ(::stat(settings.c_str(), &st), 0);
        ASSERT_EQ(st.st_mode & 07777, 0600u) << "the new file's mode less the umask";
        ::unlink(settings.c_str());
    }
    done = true;
    other.join();
    ::umask(before);
    EXPECT_EQ(widened, "") << "a file of the other thread was made with the mode (octal) shown";
    EXPECT_GT(opened.load(), 0);
}
