/*
 * Starts real programs as child processes and gives whole-program tests what they need around
 * them: a scratch folder, an environment, readers for the recorded files and a private X server.
 * ProgramFolder builds the folder and changes this process's environment, so it has to exist
 * before a RunningProgram that is to inherit those settings. RunningProgram and PrivateDisplay
 * each own a child by its pid and must reap it. PrivateDisplay later overrides the platform
 * variable that ProgramFolder set, and puts the earlier value back when it goes.
 */
#include "logger/ui/tests/support/ProgramUnderTest.h"

#include "platform/tests/support/TestSoundServer.h"
#include "streams/tests/support/ToolRun.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A variable that is set but empty counts as unset and yields the fallback too.
std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// argv/envp arrays over strings that outlive the spawn.
std::vector<char*> PointersTo(std::vector<std::string>& texts)
{
    // The pointers lead into the strings themselves, so the vector passed in must not grow or
    // change until the spawn call has returned.
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

RunningProgram::RunningProgram(const std::string& path, const std::string& outputFile,
                               std::optional<std::vector<std::string>> environment, std::vector<std::string> arguments)
    : output_(outputFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: descriptor 1 must already be the output file
    // when 2 is made a copy of it. Sharing one open file also keeps a single write position, so
    // the two streams do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> argvTexts{path};
    argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = PointersTo(argvTexts);
    std::vector<std::string> envTexts = environment.value_or(std::vector<std::string>{});
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        // An entry counts as given only if it starts with the name and "=", so a caller's own
        // value wins over the one from this process.
        const bool given = std::any_of(envTexts.begin(), envTexts.end(), [&](const std::string& entry) {
            return entry.rfind(std::string(name) + "=", 0) == 0;
        });
        if (const char* value = std::getenv(name); value && !given)
            envTexts.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp = PointersTo(envTexts);
    // Without a given environment the child gets this process's environ and envTexts goes unused;
    // a given but empty one still replaces environ.
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environment ? envp.data() : environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

RunningProgram::~RunningProgram()
{
    // The kill is followed by a wait, which reaps the child so that no zombie stays behind.
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait(5s);
    }
}

bool RunningProgram::running()
{
    if (pid_ <= 0 || exited_)
        return false;
    // A child can be reaped only once, so its status is stored here and later calls answer from
    // exited_. Until then the pid stays reserved, even for a child that has ended, which is why
    // signalling after a true result cannot hit another process.
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
        return false;
    }
    return true;
}

bool RunningProgram::wait(std::chrono::seconds limit)
{
    return WaitFor([this] { return !running(); }, limit);
}

int RunningProgram::exitCode() const
{
    // Nothing is polled here: until running() or wait() has seen the end, the result is -1, just
    // as for a program ended by a signal.
    return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int RunningProgram::endingSignal() const
{
    return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

void RunningProgram::signal(int number)
{
    if (running())
        ::kill(pid_, number);
}

std::string RunningProgram::output() const
{
    std::ifstream in(output_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> RecordingsIn(const fs::path& folder, const std::string& extension)
{
    std::vector<fs::path> files;
    // With the error code a folder that cannot be opened, such as one not created yet, gives an
    // empty list instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void WaitForRoomInTheHour(std::chrono::seconds span)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // At 14:58:30 this is 3600 - (58 * 60 + 30) = 90 s. A span of 120 s does not fit, so the sleep
    // lasts 92 s and ends about two seconds into the new hour.
    const std::chrono::seconds left(3600 - (local.tm_min * 60 + local.tm_sec));
    if (left < span) {
        std::fprintf(stderr, "%lld s left of the hour: the test waits for the next one\n",
                     static_cast<long long>(left.count()));
        std::this_thread::sleep_for(left + std::chrono::seconds(2));
    }
}

double ProbedDuration(const fs::path& file)
{
    const std::string text =
        ToolOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuoted(file.string()));
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // strtod leaves end at the start of the text when it finds no number, which tells an
    // unreadable duration from a real 0.
    return end != text.c_str() ? seconds : -1;
}

WavSizes ReadWavSizes(const fs::path& file)
{
    WavSizes sizes;
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    sizes.fileSize = fs::file_size(file, error);
    // WAV sizes are little-endian: the bytes 24 08 00 00 (hex) give 0x0824 = 2084, whatever the
    // byte order of the machine.
    auto le32 = [](const unsigned char* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    unsigned char head[12];
    if (error || !in.read(reinterpret_cast<char*>(head), 12) || std::string(reinterpret_cast<char*>(head), 4) != "RIFF" ||
        std::string(reinterpret_cast<char*>(head) + 8, 4) != "WAVE")
        return sizes;
    sizes.riffSize = le32(head + 4);
    // Offset of the current chunk header; the first chunk follows the 12-byte RIFF header.
    std::uint64_t at = 12;
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), 8)) {
        const std::uint32_t size = le32(chunk + 4);
        if (std::string(reinterpret_cast<char*>(chunk), 4) == "fmt " && size >= 16) {
            unsigned char format[16];
            if (in.read(reinterpret_cast<char*>(format), 16))
                sizes.bytesPerSecond = le32(format + 8);
        }
        if (std::string(reinterpret_cast<char*>(chunk), 4) == "data") {
            sizes.readable = true;
            sizes.dataSize = size;
            sizes.dataStart = at + 8;
            return sizes;
        }
        // Chunks are padded to an even length, so a size of 5 advances by 8 + 5 + 1 = 14. A
        // 16-byte "fmt " chunk at 12 puts the next header at 36; if that is "data", dataStart is
        // 44. The absolute seek lands correctly whether or not the format bytes were read.
        at += 8 + size + (size & 1);
        in.seekg(static_cast<std::streamoff>(at));
    }
    return sizes;
}

ProgramFolder::ProgramFolder()
{
    const std::string programDir = EnvOr("SORVANE_PROGRAM_DIR", "");
    // Returning here leaves base_ empty, which is how the destructor knows there is nothing to
    // remove.
    if (programDir.empty() || !fs::exists(programDir + "/Sorvane") || !fs::exists(programDir + "/Quenchup")) {
        skipReason_ = "Sorvane and Quenchup are not built";
        return;
    }
    // The pid separates test processes running side by side, and the address bits separate objects
    // within one process. A leftover folder of the same name is cleared first.
    base_ = fs::temp_directory_path() / ("sorvane-program-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this) & 0xffff));
    fs::remove_all(base_);
    program_ = base_ / "program";
    fs::create_directories(program_);
    fs::create_directories(driveC());
    fs::create_directories(base_ / "run");
    fs::permissions(base_ / "run", fs::perms::owner_all);
    for (const char* item : {"Sorvane", "Quenchup", "Tools", "Codecs", "Common"})
        fs::copy(fs::path(programDir) / item, program_ / item, fs::copy_options::recursive);
    std::ofstream(program_ / "registry.ini")
        << "[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs]\n@=" << (program_ / "Codecs").string()
        << "/\n\n[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Common]\n@="
        << (program_ / "Common").string() << "/\n";
    std::ofstream(settingsFile()) << "[Drives]\nC=" << driveC().string() << "\n";

    const platform::testing::TestSoundServer server = platform::testing::testSoundServer();
    server.useForClients();
    server.useMachineAlsaConfiguration();
    ::setenv("XDG_RUNTIME_DIR", (base_ / "run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

ProgramFolder::~ProgramFolder()
{
    std::error_code ignored;
    if (!base_.empty())
        fs::remove_all(base_, ignored);
}

std::string ProgramFolder::soundServerSkipReason() const
{
    return platform::testing::testSoundServer().skipReason();
}

void RecordingProgramTest::SetUp()
{
    if (const std::string reason = folder_.recordingSkipReason(); !reason.empty())
        GTEST_SKIP() << reason;
}

void RecordingProgramTest::TearDown()
{
    // The server was given a folder below base(), so it is released before folder_ removes that
    // tree.
    ownServer_.reset();
}

void RecordingProgramTest::recordFromOwnSoundServer()
{
    ownServer_ = std::make_unique<platform::testing::OwnPulseServer>((folder_.base() / "pulse").string());
    if (!ownServer_->started())
        GTEST_SKIP() << "the PulseAudio test server cannot start";
}

void ProgramFolder::appendSettings(const std::string& text) const
{
    std::ofstream(settingsFile(), std::ios::app) << text;
}

bool ProgramFolder::handTo(uid_t user, gid_t group) const
{
    bool handed = ::lchown(base_.c_str(), user, group) == 0;
    std::error_code error;
    // The call stands before "&& handed" so that one failure does not keep the remaining entries
    // from being changed. lchown changes a symbolic link itself, not its target.
    for (auto it = fs::recursive_directory_iterator(base_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        handed = ::lchown(it->path().c_str(), user, group) == 0 && handed;
    return handed && !error;
}

PrivateDisplay::PrivateDisplay()
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child keeps only the write end, whose number it receives as the -displayfd argument.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> argvTexts{"Xvfb",   "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                                       "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> argv = PointersTo(argvTexts);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // With the parent's write end closed, an Xvfb that dies early makes read return 0 and ends the
    // loop at once, rather than after the 20 s poll limit. Xvfb writes its number and a newline:
    // "99\n" becomes ":99".
    std::string number;
    pollfd readable{pipeFds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&readable, 1, 20000) == 1) {
        char c = 0;
        if (::read(pipeFds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(pipeFds[0]);
    if (!number.empty())
        display_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay()
{
    if (used_) {
        // A variable that was not set before is removed again, not left as an empty string.
        auto restore = [](const char* name, const std::optional<std::string>& value) {
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        };
        restore("DISPLAY", oldDisplay_);
        restore("QT_QPA_PLATFORM", oldPlatform_);
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT); // a hung one takes its SIGTERM only once it runs again
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void PrivateDisplay::useForPrograms()
{
    auto current = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // Only the first call saves the old values; a second one would otherwise save this display's
    // own settings as the ones to restore.
    if (!used_) {
        oldDisplay_ = current("DISPLAY");
        oldPlatform_ = current("QT_QPA_PLATFORM");
        used_ = true;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

void PrivateDisplay::hang()
{
    if (pid_ > 0)
        ::kill(pid_, SIGSTOP);
}

void PrivateDisplay::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Clearing the pid after reaping keeps the destructor and hang() from signalling a number
        // the system may have given to another process.
        pid_ = -1;
    }
}

} // namespace sorvane::testing
