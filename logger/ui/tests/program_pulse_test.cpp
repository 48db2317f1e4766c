// ctest-labels: pulse
// The real Sorvane program, started as an operator starts it, in a fresh program folder, recording
// from the PulseAudio test server's default source (the null sink's monitor, paced in real time):
// without any operator action it starts a Log file; a second start is refused and leaves the first
// running; the companion Quenchup stops it; the file is complete, stamped and read by ffprobe with
// the length that was recorded.
#include "recorders/KVRRealAudioFileHdr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// A started program with its output in a file; killed (it is ours) if the test leaves it running.
class Program {
public:
    Program(const std::string& path, const std::string& output) : output_(output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait(5s);
        }
    }
    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0 || exited_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
            return false;
        }
        return true;
    }
    // Waits for the end; true when it ended in time.
    bool wait(std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (running() && Clock::now() < until)
            std::this_thread::sleep_for(50ms);
        return !running();
    }
    int exitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    void terminate() {
        if (running())
            ::kill(pid_, SIGTERM);
    }
    std::string output() const {
        std::ifstream in(output_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string output_;
};

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::vector<fs::path> Recordings(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".rm")
            files.push_back(entry.path());
    return files;
}

double ProbeDuration(const fs::path& file) {
    const std::string command = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::atof(line) : -1;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string programDir = EnvOr("SORVANE_PROGRAM_DIR", "");
        const std::string binaryDir = EnvOr("SORVANE_BINARY_DIR", "");
        if (programDir.empty() || !fs::exists(programDir + "/Sorvane") || !fs::exists(programDir + "/Quenchup"))
            GTEST_SKIP() << "Sorvane and Quenchup are not built";
        const std::string socket = binaryDir + "/pulse-test-server/native";
        if (!fs::exists(socket))
            GTEST_SKIP() << "the PulseAudio test server does not run (ctest starts it for the label pulse)";

        base_ = fs::temp_directory_path() / ("sorvane-program-" + std::to_string(::getpid()));
        fs::remove_all(base_);
        program_ = base_ / "program";
        fs::create_directories(program_);
        fs::create_directories(base_ / "driveC");
        fs::create_directories(base_ / "run");
        fs::permissions(base_ / "run", fs::perms::owner_all);
        // A fresh program folder: the programs, the encoder library, codecs and player engine, and a
        // registry.ini naming them; the settings file only maps drive C.
        for (const char* item : {"Sorvane", "Quenchup", "Tools", "Codecs", "Common"})
            fs::copy(fs::path(programDir) / item, program_ / item, fs::copy_options::recursive);
        std::ofstream(program_ / "registry.ini")
            << "[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs]\n@=" << (program_ / "Codecs").string()
            << "/\n\n[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Common]\n@="
            << (program_ / "Common").string() << "/\n";
        std::ofstream(program_ / "Sorvane.ini") << "[Drives]\nC=" << (base_ / "driveC").string() << "\n";

        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (base_ / "run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        ::unsetenv("ALSA_CONFIG_PATH");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    fs::path base_;
    fs::path program_;
};

TEST_F(ProgramTest, RecordsWithoutOperatorRefusesASecondStartAndStopsForTheCompanion) {
    const fs::path audio = base_ / "driveC" / "Logger" / "Audio";
    Program sorvane((program_ / "Sorvane").string(), (base_ / "sorvane.log").string());
    ASSERT_TRUE(sorvane.started());
    ASSERT_TRUE(WaitFor([&] { return !Recordings(audio).empty() || !sorvane.running(); }, 30s))
        << "no Log file appeared\n" << sorvane.output();
    const auto fileSeen = Clock::now();
    ASSERT_TRUE(sorvane.running()) << sorvane.output();
    const std::vector<fs::path> files = Recordings(audio);
    ASSERT_EQ(files.size(), 1u);

    {
        // A second start: the message, and an end that leaves the first one recording.
        Program second((program_ / "Sorvane").string(), (base_ / "second.log").string());
        ASSERT_TRUE(WaitFor([&] { return second.output().find("Another instance of Sorvane is already running.") !=
                                         std::string::npos; },
                            20s))
            << second.output();
        second.terminate(); // its box waits for an operator
        EXPECT_TRUE(second.wait(10s));
    }
    ASSERT_TRUE(sorvane.running());
    const auto sizeBefore = fs::file_size(files[0]);
    std::this_thread::sleep_for(3s);
    EXPECT_GT(fs::file_size(files[0]), sizeBefore) << "the first instance records on";

    Program companion((program_ / "Quenchup").string(), (base_ / "quenchup.log").string());
    ASSERT_TRUE(companion.wait(30s)) << companion.output();
    ASSERT_TRUE(sorvane.wait(30s)) << "Sorvane did not stop for the companion\n" << sorvane.output();
    const double recordedSeconds = std::chrono::duration<double>(Clock::now() - fileSeen).count();
    EXPECT_EQ(sorvane.exitCode(), 0) << sorvane.output();

    ASSERT_EQ(Recordings(audio).size(), 1u);
    const TStampCheckResult stamp = CheckFileStamp(files[0].string());
    EXPECT_EQ(stamp.verdict, TStampVerdict::Verified) << files[0];
    EXPECT_EQ(stamp.storedFileName, files[0].filename().string());
    const double duration = ProbeDuration(files[0]);
    // The file runs from just before it was seen to the stop, which comes after the companion's
    // 6 s and the shutdown's 1.1 s of message handling and before Sorvane's exit.
    EXPECT_GT(duration, 8.0) << sorvane.output();
    EXPECT_LT(duration, recordedSeconds + 1.5);
    EXPECT_GT(duration, recordedSeconds - 3.0);
}

} // namespace
} // namespace sorvane
