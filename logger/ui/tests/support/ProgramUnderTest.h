#pragma once
// The real programs (Sorvane, Quenchup) started as an operator or the UPS software starts them, for the
// tests of the whole program: a fresh program folder in a scratch folder, a started process with its
// output in a file, waits on what the files show, and a display of its own when one is needed.

#include "platform/tests/support/OwnPulseServer.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::testing {

// A started program with standard output and error in one file. Killed (it is the test's) when the
// test leaves it running. `environment` replaces the test's own when given (a UPS daemon's bare one);
// the sanitizer options of the test's own environment still go with it, since they belong to the
// build, not to the case.
class RunningProgram {
public:
    RunningProgram(const std::string& path, const std::string& outputFile,
                   std::optional<std::vector<std::string>> environment = std::nullopt,
                   std::vector<std::string> arguments = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the end; true when it ended within the limit (a limit only ends a hung test).
    bool wait(std::chrono::seconds limit);
    // The exit status, or -1 when it did not exit normally; the signal that ended it, or 0.
    int exitCode() const;
    int endingSignal() const;
    void signal(int number);
    std::string output() const;

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string output_;
};

// Waits until the condition holds, looking every 100 ms; false after the limit.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The files of one folder with the extension (".rm", ".wav"), in name order (their recording order).
std::vector<std::filesystem::path> RecordingsIn(const std::filesystem::path& folder, const std::string& extension);

// The program names its files by the local time and starts a new one at each full hour. A test that
// records for up to `span` and expects one file per task, or checks the newest file after a stop,
// calls this before it starts the program: when less than `span` is left of the hour, it waits until
// the next hour has begun.
void WaitForRoomInTheHour(std::chrono::seconds span);

// The duration ffprobe reads from a file's header (format=duration); -1 when it reads none.
double ProbedDuration(const std::filesystem::path& file);

// The sizes a WAV file's header holds against the file's own size: a finished file has its RIFF size
// (file size - 8) and its "data" size (the bytes after the data chunk's header) written; a file cut
// off holds 0 in both.
struct WavSizes {
    bool readable = false;   // a RIFF WAVE header with a "data" chunk
    std::uint64_t fileSize = 0;
    std::uint32_t riffSize = 0;
    std::uint32_t dataSize = 0;
    std::uint64_t dataStart = 0; // offset of the first audio byte
    std::uint32_t bytesPerSecond = 0; // from the "fmt " chunk
    bool written() const { return readable && riffSize == fileSize - 8 && dataSize == fileSize - dataStart; }
};
WavSizes ReadWavSizes(const std::filesystem::path& file);

// A fresh program folder below a scratch folder removed at the end: the programs, the encoder
// library, codecs and player engine copied from the build's program folder, a registry.ini naming
// them, and a settings file that maps drive C to the scratch folder's "driveC". The process
// environment is set for the programs it starts: the build's test sound server (PulseAudio, or
// PipeWire in the tests' PipeWire runs) with the machine's ALSA configuration as a desktop with that
// server has it, a private runtime folder, no JACK server start, widgets off-screen.
class ProgramFolder {
public:
    ProgramFolder();
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    // Empty when the folder is ready; otherwise why the test must skip (programs not built).
    const std::string& skipReason() const { return skipReason_; }
    // Empty when the test sound server answers; otherwise why a test that records must skip.
    std::string soundServerSkipReason() const;
    // Empty when a test that records can run; otherwise why it must skip (either reason above).
    std::string recordingSkipReason() const { return skipReason_.empty() ? soundServerSkipReason() : skipReason_; }

    const std::filesystem::path& base() const { return base_; }
    const std::filesystem::path& program() const { return program_; }
    std::filesystem::path driveC() const { return base_ / "driveC"; }
    std::filesystem::path logFolder() const { return driveC() / "Logger" / "Audio"; }
    std::filesystem::path hifiFolder() const { return driveC() / "Logger" / "HiFiAudio"; }
    std::filesystem::path settingsFile() const { return program_ / "Sorvane.ini"; }
    std::string sorvane() const { return (program_ / "Sorvane").string(); }
    std::string quenchup() const { return (program_ / "Quenchup").string(); }
    // A path for a program's output below the scratch folder.
    std::string outputFile(const std::string& name) const { return (base_ / name).string(); }
    // Adds lines to the settings file (sections and keys as the operator writes them).
    void appendSettings(const std::string& text) const;
    // Hands the whole scratch folder (program folder, drive C, runtime folder) to another user, for a
    // program run as that user (needs root). False when a file could not be handed over.
    bool handTo(uid_t user, gid_t group) const;

private:
    std::filesystem::path base_;
    std::filesystem::path program_;
    std::string skipReason_;
};

// The fixture of a test that runs the real program recording from the test sound server: a
// fresh program folder, and a skip with the reason when the programs are not built or the server
// does not run.
class RecordingProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The programs this test starts record from a PulseAudio server of the test's own, which goes with
    // the test (ownServer_): the test needs no lock on the suite's server and runs beside the other
    // sound tests. Skips the test when that server cannot start (look at IsSkipped after it). Call it
    // just before the programs start, after any wait (for room in the hour): the server ends by itself
    // once no client has used it for 30 s.
    void recordFromOwnSoundServer();
    ProgramFolder folder_;
    std::unique_ptr<platform::testing::OwnPulseServer> ownServer_;
};

// An X server of the test's own (Xvfb, on a display number it picks itself), for runs that need a real
// display; ended with the object. `display()` is ":N", empty when Xvfb could not start.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    const std::string& display() const { return display_; }
    // The programs this process starts from now on show their windows on it (DISPLAY, and Qt's X11
    // platform in place of the off-screen one), until the object goes: then both are put back, so
    // that no later program looks for a display that is gone (D-Bus would try to reach its bus
    // through it).
    void useForPrograms();
    // Ends the X server at once (SIGKILL), as a crash does.
    void kill();
    // Stops the X server (SIGSTOP), as a hung one: it takes connections and never answers.
    void hang();

private:
    pid_t pid_ = -1;
    std::string display_;
    bool used_ = false;
    std::optional<std::string> oldDisplay_;
    std::optional<std::string> oldPlatform_;
};

} // namespace sorvane::testing
