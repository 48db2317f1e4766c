// The companion as real UPS software runs it, with the real programs. Sorvane records as an ordinary
// user (nobody) under a private X display, from a sound server of that user's own, in a program
// folder that only that user may write in. Debian's Network UPS Tools (dummy-ups, whose device file
// the test steps through OL, OB, OB LB; upsd and upsmon as the packages run them, from a private
// configuration, state folder, port and pid folder) start Quenchup as user nut on ONBATT, without a
// display; apcupsd's apccontrol runs its onbattery event script as root, as apcupsd does. Sorvane
// ends with its last Log file verified.
//
// Nothing may shut the machine down: upsmon's SHUTDOWNCMD and apccontrol's shutdown command only
// write a marker (checked before anything runs), and Sorvane is asked to close only ("UPS Closes
// Windows" and "Close Windows" off). The test needs root (to run the daemons and Sorvane as their own
// users); without it, or without the packages, it says why and skips.
#include "logger/ui/tests/support/ProgramUnderTest.h"
#include "recorders/KVRRealAudioFileHdr.h"
#include "streams/tests/support/ToolRun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RecordingsIn;
using testing::RunningProgram;
using testing::ShellQuoted;
using testing::WaitFor;

constexpr uid_t kStationUser = 65534; // nobody: an ordinary user without a login of its own
constexpr auto kStopLimit = 20s;      // from the UPS event to Sorvane's end with its file stamped

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string textOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& file, const std::string& text, fs::perms mode) {
    std::ofstream(file) << text;
    fs::permissions(file, mode, fs::perm_options::replace);
}

// A loopback port nobody listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A script that writes who asked for a shutdown into a marker file, in place of shutting down.
void writeShutdownMarkerScript(const fs::path& script, const fs::path& marker) {
    writeFile(script, "#!/bin/sh\necho \"shutdown requested by uid $(id -u): $*\" >>" + ShellQuoted(marker.string()) + "\n",
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
}

// Sorvane recording as the station's user: the program folder handed to that user, a sound server
// and runtime folder of its own, a private X display.
class Station {
public:
    // Empty when the station records; otherwise why the test skips.
    std::string start(const std::vector<gid_t>& extraGroups, const std::string& settings) {
        if (!folder_.skipReason().empty())
            return folder_.skipReason();
        if (!::getpwuid(kStationUser))
            return "there is no user " + std::to_string(kStationUser) + " to record as";
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            return "setpriv (util-linux) is missing";
        if (display_.display().empty())
            return "Xvfb could not be started";
        // The stop is checked in the newest Log file, which must not be one the hour began a moment ago.
        testing::WaitForRoomInTheHour(std::chrono::seconds(90));
        folder_.appendSettings(settings);
        for (const char* name : {"home", "xdg", "pulse"})
            fs::create_directories(folder_.base() / name);
        fs::permissions(folder_.base() / "xdg", fs::perms::owner_all, fs::perm_options::replace);
        if (!folder_.handTo(kStationUser, kStationUser))
            return "the program folder could not be handed to user " + std::to_string(kStationUser);

        // The sound server of the station's user; it ends by itself once left idle.
        const std::string server = environmentOr("SORVANE_SOURCE_DIR", ".") + "/scripts/pulse-test-server.sh";
        const testing::ToolRun started = testing::RunTool(
            asStationUser() + " env HOME=" + ShellQuoted(home()) + " SORVANE_PULSE_EXIT_IDLE=60 " +
            ShellQuoted(server) + " start " + ShellQuoted(pulseFolder()));
        if (started.status != 0)
            return "the station user's sound server did not start: " + started.output;
        pulseStarted_ = true;

        std::vector<std::string> arguments{"--reuid=" + std::to_string(kStationUser),
                                           "--regid=" + std::to_string(kStationUser)};
        arguments.push_back(extraGroups.empty() ? std::string("--clear-groups") : "--groups=" + groupList(extraGroups));
        arguments.insert(arguments.end(), {"--", folder_.sorvane()});
        sorvane_ = std::make_unique<RunningProgram>(
            "/usr/bin/setpriv", folder_.outputFile("sorvane.log"),
            std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home(),
                                     "XDG_RUNTIME_DIR=" + (folder_.base() / "xdg").string(),
                                     "DISPLAY=" + display_.display(), "QT_QPA_PLATFORM=xcb",
                                     "PULSE_SERVER=unix:" + pulseFolder() + "/native", "JACK_NO_START_SERVER=1"},
            arguments);
        if (!sorvane_->started())
            return "Sorvane could not be started";
        return {};
    }

    ~Station() {
        sorvane_.reset();
        if (pulseStarted_)
            testing::RunTool(environmentOr("SORVANE_SOURCE_DIR", ".") + "/scripts/pulse-test-server.sh stop " +
                             ShellQuoted(pulseFolder()));
    }

    // Waits until the Log file is being written and grows.
    void waitUntilRecording() {
        ASSERT_TRUE(WaitFor([&] { return !RecordingsIn(folder_.logFolder(), ".rm").empty() || !sorvane_->running(); },
                            60s))
            << "no Log file appeared\n"
            << sorvane_->output();
        ASSERT_TRUE(sorvane_->running()) << sorvane_->output();
        const fs::path file = RecordingsIn(folder_.logFolder(), ".rm").back();
        const auto size = fs::file_size(file);
        ASSERT_TRUE(WaitFor([&] { return fs::file_size(file) > size; }, 30s)) << "the Log file does not grow";
    }

    // Waits for Sorvane's end after the UPS event (a UPS gives it no more than kStopLimit), and checks
    // what it left.
    void expectStoppedAndStampedWithin(Clock::time_point event) {
        const bool ended = WaitFor([&] { return !sorvane_->running(); },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(event + kStopLimit - Clock::now()));
        ASSERT_TRUE(ended) << "Sorvane did not stop within " << kStopLimit.count() << " s of the UPS event\n"
                           << sorvane_->output();
        EXPECT_EQ(sorvane_->exitCode(), 0) << sorvane_->output();
        const std::vector<fs::path> files = RecordingsIn(folder_.logFolder(), ".rm");
        ASSERT_FALSE(files.empty());
        const TStampCheckResult stamp = CheckFileStamp(files.back().string());
        EXPECT_EQ(stamp.verdict, TStampVerdict::Verified) << files.back() << "\n" << sorvane_->output();
        EXPECT_GT(testing::ProbedDuration(files.back()), 1.0);
        EXPECT_EQ(sorvane_->output().find("refused"), std::string::npos) << sorvane_->output();
    }

    std::string output() const { return sorvane_ ? sorvane_->output() : std::string(); }
    const testing::ProgramFolder& folder() const { return folder_; }
    std::string quenchup() const { return folder_.quenchup(); }

private:
    std::string home() const { return (folder_.base() / "home").string(); }
    std::string pulseFolder() const { return (folder_.base() / "pulse").string(); }
    static std::string groupList(const std::vector<gid_t>& groups) {
        std::string list;
        for (gid_t group : groups)
            list += (list.empty() ? "" : ",") + std::to_string(group);
        return list;
    }
    static std::string asStationUser() {
        return "setpriv --reuid=" + std::to_string(kStationUser) + " --regid=" + std::to_string(kStationUser) +
               " --clear-groups";
    }

    testing::ProgramFolder folder_;
    testing::PrivateDisplay display_;
    bool pulseStarted_ = false;
    std::unique_ptr<RunningProgram> sorvane_;
};

// The settings of a station whose UPS software stops Sorvane and shuts the machine down itself.
std::string closeOnlySettings(const std::string& upsGroup) {
    std::string text = "[General Settings]\nUPS Closes Windows=0\n[Shutdown Mode]\nClose Windows=0\n";
    if (!upsGroup.empty())
        text += "UPS Group=" + upsGroup + "\n";
    return text;
}

class UpsSoftwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the UPS software and Sorvane run as users of their own";
    }
};

TEST_F(UpsSoftwareTest, NetworkUpsToolsStopsSorvaneThroughQuenchupAsUserNut) {
    for (const char* program : {"/lib/nut/dummy-ups", "/lib/nut/upsd", "/lib/nut/upsmon"})
        if (::access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is missing (Debian's nut-server and nut-client)";
    const passwd* nut = ::getpwnam("nut");
    if (!nut)
        GTEST_SKIP() << "there is no user nut (Debian's nut-server and nut-client)";
    const gid_t nutGroup = nut->pw_gid;
    const uid_t nutUser = nut->pw_uid;
    // upsmon keeps its pid file in /run/nut whatever its configuration says; a private mount gives it
    // a folder of the test's own there, so a upsmon of the machine is neither seen nor touched.
    const bool pidFolderPrivate = fs::is_directory("/run/nut");
    if (pidFolderPrivate && testing::RunTool("unshare --mount true").status != 0)
        GTEST_SKIP() << "cannot make a private mount for upsmon's /run/nut (unshare --mount)";

    // The station's user belongs to group nut, which its settings let in.
    Station station;
    if (const std::string reason = station.start({nutGroup}, closeOnlySettings("nut")); !reason.empty())
        GTEST_SKIP() << reason;
    ASSERT_NO_FATAL_FAILURE(station.waitUntilRecording());

    // A private NUT: configuration readable by group nut only, state and pid folders of nut's.
    const fs::path nutFolder = station.folder().base() / "nut";
    const fs::path conf = nutFolder / "conf", state = nutFolder / "state", pids = nutFolder / "run";
    for (const fs::path& folder : {conf, state, pids})
        fs::create_directories(folder);
    const int port = freePort();
    ASSERT_GT(port, 0);
    std::mt19937_64 random(std::random_device{}());
    const std::string password = std::to_string(random());
    const fs::perms configMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    // The power as the driver reads it (dummy-once: read again whenever the file changes), stepped by
    // the test: on line, on battery, on battery with the battery low.
    const fs::path power = conf / "power.dev";
    auto setPower = [&](const std::string& status) {
        writeFile(conf / "power.next", "ups.status: " + status + "\n", configMode);
        ASSERT_EQ(::chown((conf / "power.next").c_str(), 0, nutGroup), 0);
        fs::rename(conf / "power.next", power);
    };
    writeFile(power, "ups.status: OL\n", configMode);
    writeFile(conf / "ups.conf", "[dummy]\n  driver = dummy-ups\n  port = " + power.string() + "\n", configMode);
    writeFile(conf / "upsd.conf", "LISTEN 127.0.0.1 " + std::to_string(port) + "\n", configMode);
    writeFile(conf / "upsd.users", "[upsmon]\n  password = " + password + "\n  upsmon primary\n", configMode);
    const fs::path marker = nutFolder / "shutdown-requested";
    writeShutdownMarkerScript(nutFolder / "shutdown", marker);
    const std::string upsmonConf = "MONITOR dummy@127.0.0.1:" + std::to_string(port) + " 1 upsmon " + password +
                                   " primary\n"
                                   "RUN_AS_USER nut\nMINSUPPLIES 1\nPOLLFREQ 1\nPOLLFREQALERT 1\nDEADTIME 15\n"
                                   "FINALDELAY 0\nHOSTSYNC 1\n"
                                   "NOTIFYCMD " + station.quenchup() + "\n"
                                   "NOTIFYFLAG ONBATT SYSLOG+EXEC\n"
                                   "SHUTDOWNCMD \"" + (nutFolder / "shutdown").string() + "\"\n"
                                   "POWERDOWNFLAG " + (state / "killpower").string() + "\n";
    writeFile(conf / "upsmon.conf", upsmonConf, configMode);
    for (const fs::path& item : {nutFolder, conf, state, pids})
        ASSERT_EQ(::chown(item.c_str(), 0, nutGroup), 0);
    for (const auto& entry : fs::directory_iterator(conf))
        ASSERT_EQ(::chown(entry.path().c_str(), 0, nutGroup), 0);
    fs::permissions(conf, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
    fs::permissions(state, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
    fs::permissions(pids, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
    // Nothing but the marker may come of a shutdown: the one SHUTDOWNCMD upsmon reads is the marker script.
    ASSERT_EQ(upsmonConf.find("SHUTDOWNCMD"), upsmonConf.rfind("SHUTDOWNCMD"));
    ASSERT_NE(upsmonConf.find("SHUTDOWNCMD \"" + (nutFolder / "shutdown").string() + "\"\n"), std::string::npos);

    // The daemons as the packages run them (the /sbin wrappers only add nut.conf's MODE): the driver
    // and upsd drop to user nut, upsmon keeps a root parent for SHUTDOWNCMD and monitors as nut.
    const std::vector<std::string> nutEnvironment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "NUT_CONFPATH=" + conf.string(),
                                                  "NUT_STATEPATH=" + state.string(),
                                                  "NUT_ALTPIDPATH=" + state.string()};
    const std::string base = station.folder().base().string();
    RunningProgram driver("/lib/nut/dummy-ups", base + "/dummy-ups.log", nutEnvironment, {"-a", "dummy", "-u", "nut", "-F"});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(state / "dummy-ups-dummy") || !driver.running(); }, 20s))
        << textOf(base + "/dummy-ups.log");
    RunningProgram upsd("/lib/nut/upsd", base + "/upsd.log", nutEnvironment, {"-u", "nut", "-F"});
    std::unique_ptr<RunningProgram> upsmon;
    if (pidFolderPrivate)
        upsmon = std::make_unique<RunningProgram>(
            "/usr/bin/unshare", base + "/upsmon.log", nutEnvironment,
            std::vector<std::string>{"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                     "mount --bind \"$0\" /run/nut && exec /lib/nut/upsmon -F", pids.string()});
    else
        upsmon = std::make_unique<RunningProgram>("/lib/nut/upsmon", base + "/upsmon.log", nutEnvironment,
                                                  std::vector<std::string>{"-F"});
    ASSERT_TRUE(WaitFor([&] { return upsmon->output().find("Using power down flag file " + (state / "killpower").string()) !=
                                         std::string::npos || !upsmon->running(); },
                        20s))
        << "upsmon did not take the test's configuration\n" << upsmon->output();
    ASSERT_TRUE(WaitFor([&] { return upsd.output().find("logged into UPS [dummy]") != std::string::npos; }, 20s))
        << upsd.output() << upsmon->output();

    // Mains power fails.
    ASSERT_NO_FATAL_FAILURE(setPower("OB"));
    const auto onBattery = Clock::now();
    station.expectStoppedAndStampedWithin(onBattery);
    EXPECT_NE(upsmon->output().find("on battery"), std::string::npos) << upsmon->output();

    // The companion ran as nut, sent "close only", and said so where upsmon keeps its commands' output.
    EXPECT_NE(station.output().find("TSorvaneMain: message 2019 1 from user nut (uid " + std::to_string(nutUser) + ")"),
              std::string::npos)
        << station.output();
    EXPECT_NE(upsmon->output().find("Quenchup: UPS shutdown message sent to Sorvane (Sorvane stops and closes)."),
              std::string::npos)
        << upsmon->output();
    // Then the battery runs low: upsmon's shutdown only writes the marker.
    EXPECT_FALSE(fs::exists(marker));
    ASSERT_NO_FATAL_FAILURE(setPower("OB LB"));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(marker); }, 30s)) << upsmon->output();
    EXPECT_NE(textOf(marker).find("shutdown requested by uid 0"), std::string::npos) << textOf(marker);
    upsmon->signal(SIGTERM);
    upsd.signal(SIGTERM);
    driver.signal(SIGTERM);
    EXPECT_TRUE(upsmon->wait(20s));
}

// apccontrol as the package ships it, with its folders and commands pointed at the test's own: the
// event scripts folder, and a marker in place of shutdown, apcupsd and wall. Empty when apccontrol
// cannot be found; fails the test when the copy could still reach a real shutdown.
fs::path privateApccontrol(const fs::path& folder) {
    fs::path source = "/etc/apcupsd/apccontrol"; // apcupsd installed
    if (!fs::exists(source)) {
        // Else the package file that scripts/deps.sh fetched (apcupsd and nut-client exclude each other).
        const fs::path cache = fs::path(environmentOr("XDG_CACHE_HOME", environmentOr("HOME", "/tmp") + "/.cache")) /
                               "sorvane" / "debs";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(cache, error))
            if (entry.path().filename().string().rfind("apcupsd_", 0) == 0 && entry.path().extension() == ".deb")
                source = entry.path();
        if (source.extension() != ".deb")
            return {};
        const fs::path unpacked = folder / "package";
        if (testing::RunTool("dpkg-deb -x " + ShellQuoted(source.string()) + " " + ShellQuoted(unpacked.string()))
                .status != 0)
            return {};
        source = unpacked / "etc" / "apcupsd" / "apccontrol";
    }
    std::string text = textOf(source);
    const std::vector<std::pair<std::string, std::string>> settings{
        {"SCRIPTDIR", folder.string()},
        {"SHUTDOWN", (folder / "shutdown").string()},
        {"APCUPSD", (folder / "shutdown").string()},
        {"APCPID", (folder / "apcupsd.pid").string()},
        {"WALL", "cat"},
    };
    for (const auto& [name, value] : settings) {
        const std::regex assignment("^" + name + "=.*$", std::regex::multiline);
        EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), assignment), std::sregex_iterator()), 1)
            << name << " in " << source;
        text = std::regex_replace(text, assignment, name + "=" + value);
    }
    EXPECT_EQ(text.find("/sbin/shutdown"), std::string::npos) << "the copy could still shut the machine down";
    EXPECT_EQ(text.find("/sbin/apcupsd"), std::string::npos);
    if (::testing::Test::HasFailure())
        return {};
    const fs::path target = folder / "apccontrol";
    writeFile(target, text, fs::perms::owner_all);
    writeShutdownMarkerScript(folder / "shutdown", folder / "shutdown-requested");
    return target;
}

TEST_F(UpsSoftwareTest, ApcupsdsOnbatteryEventStopsSorvaneThroughQuenchup) {
    Station station;
    const fs::path apcFolder = fs::temp_directory_path() / ("sorvane-apcupsd-" + std::to_string(::getpid()));
    fs::remove_all(apcFolder);
    fs::create_directories(apcFolder);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{apcFolder};
    const fs::path apccontrol = privateApccontrol(apcFolder);
    ASSERT_FALSE(HasFailure());
    if (apccontrol.empty())
        GTEST_SKIP() << "apcupsd's apccontrol is missing: neither apcupsd is installed nor its package file fetched "
                        "(scripts/deps.sh)";
    if (::access("/usr/sbin/runuser", X_OK) != 0)
        GTEST_SKIP() << "runuser (util-linux) is missing";

    // The event script apccontrol runs as root: the companion as Sorvane's own user.
    const passwd* stationUser = ::getpwuid(kStationUser);
    if (!stationUser)
        GTEST_SKIP() << "there is no user " << kStationUser << " to record as";
    writeFile(apcFolder / "onbattery",
              "#!/bin/sh\nrunuser -u " + std::string(stationUser->pw_name) + " -- " + station.quenchup() + "\n",
              fs::perms::owner_all);
    if (const std::string reason = station.start({}, closeOnlySettings("")); !reason.empty())
        GTEST_SKIP() << reason;
    ASSERT_NO_FATAL_FAILURE(station.waitUntilRecording());

    // As apcupsd calls it: event, UPS name, connected, powered; a daemon's bare environment.
    const auto onBattery = Clock::now();
    RunningProgram event(apccontrol.string(), (apcFolder / "apccontrol.log").string(),
                         std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                         {"onbattery", "ups", "1", "1"});
    station.expectStoppedAndStampedWithin(onBattery);
    ASSERT_TRUE(event.wait(30s));
    EXPECT_EQ(event.exitCode(), 0) << event.output();
    EXPECT_NE(event.output().find("Quenchup: UPS shutdown message sent to Sorvane (Sorvane stops and closes)."),
              std::string::npos)
        << event.output();
    EXPECT_NE(event.output().find("Power failure on UPS ups. Running on batteries."), std::string::npos)
        << "apccontrol went on with its own onbattery action\n"
        << event.output();
    EXPECT_FALSE(fs::exists(apcFolder / "shutdown-requested"));
}

} // namespace
} // namespace sorvane
