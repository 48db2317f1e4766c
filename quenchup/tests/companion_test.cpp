#include "logger/ShutdownSettings.h"
#include "logger/ui/tests/support/ProgramUnderTest.h"
#include "platform/files/IniFile.h"
#include "platform/system/UpsChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <optional>
#include <regex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sorvane::platform::IMessageTarget;
using sorvane::platform::WindowClassChannel;

namespace {

constexpr const char* kNoticeShort = "Sending a shutdown message to Sorvane.  Please wait ....";
constexpr const char* kNoticeWindows = "Sending a shutdown message to Sorvane and Windows.  Please wait ....";

// A window shown on an X display, with its size at the moment it was mapped.
struct MappedWindow {
    std::string id;
    int width = 0;
    int height = 0;
};

// The windows mapped on an X display, in the order they were mapped, from the root window's event
// stream (xev). Recorded as the server sends them, the events show a window that lived only briefly
// however late a loaded machine looks at them.
class RootWindowEvents {
public:
    // Starts listening; false when xev or xprop is missing or the display does not answer.
    bool start(const std::string& display) {
        xev_.start("xev", {"-display", QString::fromStdString(display), "-root", "-event", "substructure", "-event",
                           "property"});
        if (!xev_.waitForStarted(5000))
            return false;
        // A property set on the root shows up in the stream once xev has selected its events.
        const bool ready = QTest::qWaitFor(
            [&] {
                QProcess::execute("xprop", {"-display", QString::fromStdString(display), "-root", "-f",
                                            "SORVANE_TEST_READY", "8s", "-set", "SORVANE_TEST_READY", "1"});
                output_ += xev_.readAllStandardOutput().toStdString();
                return output_.find("SORVANE_TEST_READY") != std::string::npos;
            },
            20000);
        return ready;
    }
    // Waits until a window has been mapped; false when none was within the time.
    bool waitForMappedWindow(int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                output_ += xev_.readAllStandardOutput().toStdString();
                return !mappedWindows(output_).empty();
            },
            timeoutMs);
    }
    // Ends the listening and returns the windows that were mapped meanwhile.
    std::vector<MappedWindow> stop() {
        QTest::qWait(100); // events of the last moments
        output_ += xev_.readAllStandardOutput().toStdString();
        xev_.kill();
        xev_.waitForFinished(5000);
        output_ += xev_.readAllStandardOutput().toStdString();
        return mappedWindows(output_);
    }
    const std::string& output() const { return output_; }

    // Create and configure events give a window's size, a map event its showing. xev prints each
    // event as a paragraph headed by its name; the last window it names is the event's own (the
    // first is the root that reported it).
    static std::vector<MappedWindow> mappedWindows(const std::string& events) {
        static const std::regex windowField(R"(window (0x[0-9a-f]+))");
        static const std::regex sizeFields(R"(width (\d+), height (\d+))");
        std::map<std::string, std::pair<int, int>> sizes;
        std::vector<MappedWindow> mapped;
        std::size_t from = 0;
        while (from < events.size()) {
            const std::size_t end = std::min(events.find("\n\n", from), events.size());
            const std::string event = events.substr(from, end - from);
            from = end + 2;
            const std::size_t head = event.find_first_not_of('\n');
            if (head == std::string::npos)
                continue;
            const std::string kind = event.substr(head, event.find(' ', head) - head);
            std::string id;
            for (auto it = std::sregex_iterator(event.begin(), event.end(), windowField); it != std::sregex_iterator();
                 ++it)
                id = (*it)[1];
            std::smatch size;
            if ((kind == "CreateNotify" || kind == "ConfigureNotify") && std::regex_search(event, size, sizeFields))
                sizes[id] = {std::stoi(size[1]), std::stoi(size[2])};
            else if (kind == "MapNotify")
                mapped.push_back({id, sizes[id].first, sizes[id].second});
        }
        return mapped;
    }

private:
    QProcess xev_;
    std::string output_;
};

// Who a process runs as: user, group and supplementary groups.
struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// The environment a UPS daemon starts its commands with: a search path and nothing else (no display,
// no runtime folder, no home), plus what the case adds and the build's sanitizer options.
QProcessEnvironment bareEnvironment(const std::vector<std::pair<QString, QString>>& more = {}) {
    QProcessEnvironment environment;
    environment.insert("PATH", "/usr/bin:/bin");
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (own.contains(name))
            environment.insert(name, own.value(name));
    for (const auto& [name, value] : more)
        environment.insert(name, value);
    return environment;
}

struct Received {
    std::uint32_t message;
    std::intptr_t wParam;
    qint64 atMs; // since the companion was started
};

class StampingTarget final : public IMessageTarget {
public:
    explicit StampingTarget(const QElapsedTimer& clock) : clock_(clock) {}
    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t) override {
        received.push_back({message, wParam, clock_.elapsed()});
    }
    std::vector<Received> received;

private:
    const QElapsedTimer& clock_;
};

// One run of the companion: its own program folder (a copy of the program and a Sorvane.ini beside
// it), with the recorder's main window (and a browser) listening on that folder's channel. The
// companion runs without XDG_RUNTIME_DIR, as UPS software may start it.
struct CompanionRun {
    std::string name;
    std::optional<std::string> settings; // Sorvane.ini text; nullopt: no file
    bool settingsIsFifo = false;          // Sorvane.ini is a FIFO nobody writes to
    std::optional<bool> boxWrittenByRecorder; // Sorvane.ini as the operator's change of the box writes it
    bool recorderRunning = true;
    bool browserShowing = false;
    std::optional<QProcessEnvironment> environment; // replaces the usual one
    std::optional<Identity> companionUser;          // the companion runs as this user
    bool outputReaderGone = false; // its standard output and error: a pipe whose reader has ended

    fs::path folder;
    QElapsedTimer clock;
    StampingTarget mainWindow{clock};
    StampingTarget browser{clock};
    std::unique_ptr<WindowClassChannel> mainChannel;
    std::unique_ptr<WindowClassChannel> browserChannel;
    std::unique_ptr<QProcess> process;
    qint64 endedAtMs = -1;
};

class CompanionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "companion_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    static fs::path programFolderOf(const CompanionRun& run) { return run.folder / "bin"; }

    // A program folder holding a copy of the companion.
    static void makeProgramFolder(CompanionRun& run) {
        run.folder = fs::temp_directory_path() / ("quenchup-" + std::to_string(::getpid()) + "-" + run.name);
        fs::remove_all(run.folder);
        fs::create_directories(programFolderOf(run));
        fs::copy_file(QUENCHUP_PROGRAM, programFolderOf(run) / "Quenchup");
    }

    // Starts the companion from its program folder, as UPS software does: no runtime folder.
    static void startCompanion(CompanionRun& run) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        run.process = std::make_unique<QProcess>();
        run.process->setProcessEnvironment(run.environment.value_or(environment));
        const std::optional<Identity> who = run.companionUser;
        const bool outputReaderGone = run.outputReaderGone;
        run.process->setChildProcessModifier([who, outputReaderGone] {
            if (who && (::setgroups(who->groups.size(), who->groups.data()) != 0 || ::setgid(who->gid) != 0 ||
                        ::setuid(who->uid) != 0))
                ::_exit(125);
            int ends[2];
            if (outputReaderGone && (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], 1) != 1 ||
                                     ::dup2(ends[1], 2) != 2 || ::close(ends[1]) != 0))
                ::_exit(125);
        });
        QObject::connect(run.process.get(), &QProcess::finished, run.process.get(),
                         [&run] { run.endedAtMs = run.clock.elapsed(); });
        run.clock.start();
        run.process->start(QString::fromStdString((programFolderOf(run) / "Quenchup").string()), {});
        ASSERT_TRUE(run.process->waitForStarted(5000));
    }

    void start(CompanionRun& run) {
        makeProgramFolder(run);
        const fs::path programFolder = programFolderOf(run);
        if (run.settings)
            std::ofstream(programFolder / "Sorvane.ini") << *run.settings;
        if (run.settingsIsFifo) {
            ASSERT_EQ(::mkfifo((programFolder / "Sorvane.ini").c_str(), 0600), 0);
        }
        if (run.boxWrittenByRecorder) {
            sorvane::platform::IniFile settings((programFolder / "Sorvane.ini").string());
            ASSERT_TRUE(sorvane::writeUpsChoiceOfOperator(settings, *run.boxWrittenByRecorder));
        }

        if (run.recorderRunning) {
            run.mainChannel = std::make_unique<WindowClassChannel>(programFolder.string(), "TSorvaneMain",
                                                                   run.mainWindow, std::set<std::uint32_t>{0x7E3});
            ASSERT_EQ(run.mainChannel->listen(), WindowClassChannel::ListenResult::Listening);
        }
        if (run.browserShowing) {
            run.browserChannel = std::make_unique<WindowClassChannel>(programFolder.string(), "TSelectDaysForm",
                                                                      run.browser, std::set<std::uint32_t>{0x10});
            ASSERT_EQ(run.browserChannel->listen(), WindowClassChannel::ListenResult::Listening);
        }
        ASSERT_NO_FATAL_FAILURE(startCompanion(run));
    }

    // All runs at once, so the 6 s of each overlap.
    void runAll(std::vector<CompanionRun*> runs) {
        for (CompanionRun* run : runs)
            ASSERT_NO_FATAL_FAILURE(start(*run));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(runs.begin(), runs.end(), [](CompanionRun* r) { return r->endedAtMs >= 0; });
            },
            60000));
        QTest::qWait(100); // let the last lines be handled
        for (CompanionRun* run : runs) {
            run->mainChannel.reset();
            run->browserChannel.reset();
        }
    }

    void TearDown() override {
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            if (entry.path().filename().string().rfind("quenchup-" + std::to_string(::getpid()), 0) == 0)
                fs::remove_all(entry.path());
    }
};

struct SettingCase {
    const char* name;
    std::optional<std::string> settings;
    std::intptr_t expectedWParam;
    const char* expectedNotice;
    std::optional<bool> boxWrittenByRecorder = std::nullopt;
    bool settingsIsFifo = false;
};

TEST_F(CompanionTest, DeliversTheShutdownMessageWithTheWParamOfEachCloseWindowsValue) {
    const std::vector<SettingCase> cases{
        {"one", "[Shutdown Mode]\nClose Windows=1\n", 0, kNoticeWindows},
        {"hex", "[General Settings]\nUPS Closes Windows=0\n[shutdown mode]\r\nclose windows = 0x10\r\n", 0,
         kNoticeWindows},
        {"zero", "[Shutdown Mode]\nClose Windows=0\n", 1, kNoticeShort},
        {"word", "[Shutdown Mode]\nClose Windows=True\n", 1, kNoticeShort},
        {"absent", "[General Settings]\nUPS Closes Windows=1\n", 1, kNoticeShort},
        {"nofile", std::nullopt, 1, kNoticeShort},
        {"box-on", std::nullopt, 0, kNoticeWindows, true},
        {"box-off", "[Shutdown Mode]\nClose Windows=1\n", 1, kNoticeShort, false},
        {"fifo", std::nullopt, 1, kNoticeShort, std::nullopt, true}, // read as absent, never waited on
        // Read as the recorder's settings code reads them: an editor's byte-order mark is no part of
        // the first section's name, and blanks inside the brackets are not part of it either.
        {"bom", "\xEF\xBB\xBF[Shutdown Mode]\r\nClose Windows=1\r\n", 0, kNoticeWindows},
        {"spaced-section", "[General Settings]\nFullScreen=0\n[ Shutdown Mode ]\nClose Windows=1\n", 0,
         kNoticeWindows},
        {"box-on-spaced", "[ Shutdown Mode ]\nClose Windows=0\n", 0, kNoticeWindows, true},
        // An operator's quotes and signs: one pair of enclosing quotes is dropped, a sign is taken,
        // anything else that is no number stays false.
        {"quoted", "[Shutdown Mode]\nClose Windows=\"1\"\n", 0, kNoticeWindows},
        {"single-quoted-zero", "[Shutdown Mode]\nClose Windows='0'\n", 1, kNoticeShort},
        {"signed", "[Shutdown Mode]\nClose Windows=+1\n", 0, kNoticeWindows},
        {"two-signs", "[Shutdown Mode]\nClose Windows=--1\n", 1, kNoticeShort},
        {"blank-in-quotes", "[Shutdown Mode]\nClose Windows=\" 1\"\n", 1, kNoticeShort},
    };
    std::vector<std::unique_ptr<CompanionRun>> runs;
    std::vector<CompanionRun*> pointers;
    for (const SettingCase& c : cases) {
        auto run = std::make_unique<CompanionRun>();
        run->name = c.name;
        run->settings = c.settings;
        run->boxWrittenByRecorder = c.boxWrittenByRecorder;
        run->settingsIsFifo = c.settingsIsFifo;
        pointers.push_back(run.get());
        runs.push_back(std::move(run));
    }
    runAll(pointers);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        CompanionRun& run = *runs[i];
        EXPECT_EQ(run.process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process->exitCode(), 0);
        const std::string out = run.process->readAllStandardOutput().toStdString();
        EXPECT_EQ(out, std::string(cases[i].expectedNotice) + "\n");
        ASSERT_EQ(run.mainWindow.received.size(), 1u);
        EXPECT_EQ(run.mainWindow.received[0].message, 0x7E3u);
        EXPECT_EQ(run.mainWindow.received[0].wParam, cases[i].expectedWParam);
        EXPECT_GE(run.mainWindow.received[0].atMs, 5500) << "the message comes at the second tick";
        if (cases[i].settingsIsFifo) {
            const std::string errors = run.process->readAllStandardError().toStdString();
            EXPECT_NE(errors.find("is not a regular file; it is taken as absent."), std::string::npos) << errors;
        }
    }
}

TEST_F(CompanionTest, AsksAShowingBrowserToCloseFirstAndEndsWithANoteWhenNoRecorderRuns) {
    CompanionRun withBrowser;
    withBrowser.name = "browser";
    withBrowser.settings = "[Shutdown Mode]\nClose Windows=0\n";
    withBrowser.browserShowing = true;
    CompanionRun alone;
    alone.name = "alone";
    alone.recorderRunning = false;
    runAll({&withBrowser, &alone});

    ASSERT_EQ(withBrowser.browser.received.size(), 1u);
    EXPECT_EQ(withBrowser.browser.received[0].message, 0x10u);
    EXPECT_EQ(withBrowser.browser.received[0].wParam, 0);
    EXPECT_GE(withBrowser.browser.received[0].atMs, 2500);
    EXPECT_LT(withBrowser.browser.received[0].atMs, withBrowser.mainWindow.received.at(0).atMs);
    EXPECT_EQ(withBrowser.mainWindow.received[0].wParam, 1);

    EXPECT_EQ(alone.process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(alone.process->exitCode(), 1);
    EXPECT_GE(alone.endedAtMs, 5500) << "it still waits its six seconds";
    const std::string errors = alone.process->readAllStandardError().toStdString();
    EXPECT_NE(errors.find("Sorvane is not running; no shutdown message was sent."), std::string::npos) << errors;
}

TEST_F(CompanionTest, RunsItsTwoTicksWithoutADisplayAsUpsDaemonsStartItAndShowsItsNoticeOnOne) {
    // Without a display, a runtime folder or a home, with and without a recorder; and on a display.
    CompanionRun withRecorder;
    withRecorder.name = "bare-recorder";
    withRecorder.environment = bareEnvironment();
    CompanionRun alone;
    alone.name = "bare-alone";
    alone.recorderRunning = false;
    alone.environment = bareEnvironment();
    sorvane::testing::PrivateDisplay display;
    CompanionRun shown;
    shown.name = "display";
    shown.environment = bareEnvironment({{"DISPLAY", QString::fromStdString(display.display())}});
    std::vector<CompanionRun*> runs{&withRecorder, &alone};
    if (!display.display().empty())
        runs.push_back(&shown);
    // The display's windows are watched from before the companion starts: the notice lives its six
    // seconds whenever a loaded machine lets the test look.
    RootWindowEvents displayed;
    if (!display.display().empty()) {
        ASSERT_TRUE(displayed.start(display.display())) << "no events from the display\n" << displayed.output();
    }
    for (CompanionRun* run : runs)
        ASSERT_NO_FATAL_FAILURE(start(*run));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(runs.begin(), runs.end(), [](CompanionRun* r) { return r->endedAtMs >= 0; }); },
        60000));
    QTest::qWait(100);

    // On the display, the notice was one mapped window of its designed size.
    if (!display.display().empty()) {
        const std::vector<MappedWindow> mapped = displayed.stop();
        ASSERT_EQ(mapped.size(), 1u) << displayed.output();
        EXPECT_EQ(mapped[0].width, 447) << displayed.output();
        EXPECT_EQ(mapped[0].height, 87) << displayed.output();
    }

    for (CompanionRun* run : runs) {
        SCOPED_TRACE(run->name);
        const std::string errors = run->process->readAllStandardError().toStdString();
        EXPECT_EQ(run->process->exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(run->process->readAllStandardOutput().toStdString(), std::string(kNoticeShort) + "\n");
        EXPECT_GE(run->endedAtMs, 5500) << "it waits its two ticks";
        if (run != &shown) {
            EXPECT_EQ(errors.find("display"), std::string::npos) << errors;
        }
    }
    for (CompanionRun* run : {&withRecorder, &shown}) {
        if (run == &shown && display.display().empty())
            continue;
        SCOPED_TRACE(run->name);
        EXPECT_EQ(run->process->exitCode(), 0);
        ASSERT_EQ(run->mainWindow.received.size(), 1u);
        EXPECT_EQ(run->mainWindow.received[0].wParam, 1);
        EXPECT_GE(run->mainWindow.received[0].atMs, 5500);
    }
    EXPECT_EQ(alone.process->exitCode(), 1);
    if (display.display().empty())
        GTEST_SKIP() << "Xvfb could not be started: the notice on a display was not checked";
}

// An X display that takes connections and never answers, as a hung X server does: a listening
// socket in the abstract namespace where X clients look for display :<number> first.
class SilentDisplay {
public:
    SilentDisplay() {
        for (int number = 900; number < 1000 && display_.empty(); ++number) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                ::listen(fd, 16) == 0) {
                fd_ = fd;
                display_ = ":" + std::to_string(number);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~SilentDisplay() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;
    // Empty when no display number was free.
    const std::string& display() const { return display_; }

private:
    int fd_ = -1;
    std::string display_;
};

TEST_F(CompanionTest, DeliversWhenItsOutputGoesNowhereOrItsDisplayNeverAnswers) {
    // What a UPS daemon may hand it: standard output and error on a pipe whose reader has ended (a
    // logging pipe that quit), or DISPLAY naming a display that takes the connection and never
    // answers (a hung X server). Neither may keep the message from the recorder or the UPS software
    // from the companion's end.
    SilentDisplay silent;
    ASSERT_FALSE(silent.display().empty()) << "no free display number";
    CompanionRun outputGone;
    outputGone.name = "output-gone";
    outputGone.environment = bareEnvironment();
    outputGone.outputReaderGone = true;
    CompanionRun hungDisplay;
    hungDisplay.name = "hung-display";
    hungDisplay.environment = bareEnvironment({{"DISPLAY", QString::fromStdString(silent.display())}});
    runAll({&outputGone, &hungDisplay});

    for (CompanionRun* run : {&outputGone, &hungDisplay}) {
        SCOPED_TRACE(run->name);
        EXPECT_EQ(run->process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run->process->exitCode(), 0) << run->process->readAllStandardError().toStdString();
        ASSERT_EQ(run->mainWindow.received.size(), 1u);
        EXPECT_EQ(run->mainWindow.received[0].wParam, 1);
    }
    EXPECT_EQ(hungDisplay.process->readAllStandardOutput().toStdString(), std::string(kNoticeShort) + "\n")
        << "without a display that answers, the notice is printed";
    const std::string errors = hungDisplay.process->readAllStandardError().toStdString();
    EXPECT_NE(errors.find("the display " + silent.display() + " does not answer"), std::string::npos) << errors;
}

TEST_F(CompanionTest, DeliversAndEndsWhenItsDisplayGoesAwayOrHangsWhileTheNoticeShows) {
    // The X server dies while the notice shows (Qt then ends the program), or it hangs (taking the
    // window down would wait on it for ever): the message, due at the second tick, must still go
    // at its time, and the companion end with the exit code of a delivered message.
    struct Case {
        const char* name;
        void (sorvane::testing::PrivateDisplay::*happen)();
    };
    for (const Case c : {Case{"display-gone", &sorvane::testing::PrivateDisplay::kill},
                         Case{"display-hung", &sorvane::testing::PrivateDisplay::hang}}) {
        SCOPED_TRACE(c.name);
        sorvane::testing::PrivateDisplay display;
        if (display.display().empty())
            GTEST_SKIP() << "Xvfb could not be started";
        RootWindowEvents displayed;
        ASSERT_TRUE(displayed.start(display.display())) << "no events from the display\n" << displayed.output();
        CompanionRun run;
        run.name = c.name;
        run.settings = "[Shutdown Mode]\nClose Windows=1\n";
        run.environment = bareEnvironment({{"DISPLAY", QString::fromStdString(display.display())}});
        ASSERT_NO_FATAL_FAILURE(start(run));
        ASSERT_TRUE(displayed.waitForMappedWindow(20000)) << displayed.output();
        (display.*c.happen)();
        EXPECT_TRUE(QTest::qWaitFor([&] { return run.endedAtMs >= 0; }, 60000)) << "the companion did not end";
        QTest::qWait(100); // let the last line be handled

        const std::string errors = run.process->readAllStandardError().toStdString();
        EXPECT_EQ(run.process->exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(run.process->exitCode(), 0) << errors;
        ASSERT_EQ(run.mainWindow.received.size(), 1u) << errors;
        EXPECT_EQ(run.mainWindow.received[0].wParam, 0);
        EXPECT_GE(run.mainWindow.received[0].atMs, 5500) << "the message comes at the second tick";
        EXPECT_NE(errors.find("UPS shutdown message sent to Sorvane"), std::string::npos) << errors;
        run.process->kill(); // one that did not end
        run.process->waitForFinished(5000);
        displayed.stop();
    }
}

// The recorder's channel in a process of its own (recorder_stand_in), so it can run as another user
// or under a descriptor limit of its own.
class StandInRecorder {
public:
    StandInRecorder(const fs::path& programFolder, QStringList options) {
        process_.start(RECORDER_STAND_IN, QStringList{QString::fromStdString(programFolder.string())} + options);
    }
    ~StandInRecorder() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Waits for its "listening" line; the first line it printed otherwise.
    std::string waitUntilListening() {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(20000))
                return "no answer; stderr: " + process_.readAllStandardError().toStdString();
        return process_.readLine().trimmed().toStdString();
    }
    // The message line it printed before it ended (it ends after the first message).
    std::string receivedLine() {
        if (!process_.waitForFinished(20000))
            return "still running";
        return process_.readAllStandardOutput().trimmed().toStdString();
    }
    std::string errors() { return process_.readAllStandardError().toStdString(); }
    // What it printed after "listening" so far, without waiting.
    std::string receivedSoFar() {
        process_.waitForReadyRead(100);
        return process_.readAllStandardOutput().trimmed().toStdString();
    }

private:
    QProcess process_;
};

TEST_F(CompanionTest, StopsARunningRecorderWithoutARuntimeFolderAndAsRoot) {
    struct Case {
        const char* name;
        bool recorderAsAnotherUser; // the companion runs as root, the recorder as "nobody"
    };
    for (const Case c : {Case{"own-user", false}, Case{"as-root", true}}) {
        SCOPED_TRACE(c.name);
        if (c.recorderAsAnotherUser && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the companion must run as root with a recorder of another user\n";
            continue;
        }
        CompanionRun run;
        run.name = c.name;
        makeProgramFolder(run);
        QStringList options;
        if (c.recorderAsAnotherUser) {
            ASSERT_EQ(::chown(programFolderOf(run).c_str(), 65534, 65534), 0);
            options << "--user" << "65534";
        }
        StandInRecorder recorder(programFolderOf(run), options);
        ASSERT_EQ(recorder.waitUntilListening(), "listening") << recorder.errors();
        ASSERT_NO_FATAL_FAILURE(startCompanion(run));
        ASSERT_TRUE(run.process->waitForFinished(20000));
        EXPECT_EQ(run.process->exitCode(), 0) << run.process->readAllStandardError().toStdString();
        EXPECT_EQ(recorder.receivedLine(), "2019 1") << recorder.errors();
    }
}

TEST_F(CompanionTest, ReachesARecorderOfAnotherUserThroughTheUpsGroupAndOtherwiseSaysWhoOwnsTheChannel) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the recorder and the companion as two other users";
    const group* users = ::getgrnam("users");
    if (!users)
        GTEST_SKIP() << "needs the group \"users\"";
    const gid_t usersGid = users->gr_gid;
    struct Case {
        const char* name;
        QStringList recorderOptions;
        Identity companion;
        bool delivered;
    };
    const std::vector<Case> cases{
        {"not-let-in", {"--user", "65534"}, {40001, 40001, {40001}}, false},
        {"other-group", {"--user", "65534", "--groups", QString("65534,%1").arg(usersGid), "--ups-group", "users"},
         {40001, 40001, {40001}}, false},
        {"group-member",
         {"--user", "65534", "--groups", QString("65534,%1").arg(usersGid), "--ups-group", "users"},
         {40001, 40001, {40001, usersGid}}, true},
    };
    // All at once, so the 6 s of each overlap.
    std::vector<std::unique_ptr<CompanionRun>> runs;
    std::vector<std::unique_ptr<StandInRecorder>> recorders;
    for (const Case& c : cases) {
        auto run = std::make_unique<CompanionRun>();
        run->name = c.name;
        run->environment = bareEnvironment();
        run->companionUser = c.companion;
        makeProgramFolder(*run);
        ASSERT_EQ(::chown(programFolderOf(*run).c_str(), 65534, 65534), 0);
        recorders.push_back(std::make_unique<StandInRecorder>(programFolderOf(*run), c.recorderOptions));
        ASSERT_EQ(recorders.back()->waitUntilListening(), "listening") << recorders.back()->errors();
        ASSERT_NO_FATAL_FAILURE(startCompanion(*run));
        runs.push_back(std::move(run));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        CompanionRun& run = *runs[i];
        StandInRecorder& recorder = *recorders[i];
        ASSERT_TRUE(run.process->waitForFinished(20000));
        const std::string errors = run.process->readAllStandardError().toStdString();
        EXPECT_EQ(run.process->exitStatus(), QProcess::NormalExit);
        if (cases[i].delivered) {
            EXPECT_EQ(run.process->exitCode(), 0) << errors;
            EXPECT_EQ(recorder.receivedLine(), "2019 1") << recorder.errors();
            continue;
        }
        EXPECT_EQ(run.process->exitCode(), 2) << errors;
        EXPECT_EQ(errors.find("is not running"), std::string::npos) << errors;
        EXPECT_NE(errors.find("belongs to user nobody and does not let user with uid 40001 in"), std::string::npos)
            << errors;
        EXPECT_NE(errors.find("as \"UPS Group\" in section [Shutdown Mode] of " + programFolderOf(run).string() +
                              "/Sorvane.ini"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(recorder.receivedSoFar(), "") << "nothing reached the recorder";
    }
}

TEST_F(CompanionTest, ReachesARecorderUnderADescriptorLimitWhileAPeerHolds1200Connections) {
    constexpr int kHeld = 1200;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max < kHeld + 100)
        GTEST_SKIP() << "this test needs a descriptor limit above " << kHeld + 100 << " for the peer";
    const rlimit raised{std::max<rlim_t>(own.rlim_cur, kHeld + 100), own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

    CompanionRun run;
    run.name = "descriptors";
    makeProgramFolder(run);
    StandInRecorder recorder(programFolderOf(run), {"--descriptor-limit", "1024"});
    ASSERT_EQ(recorder.waitUntilListening(), "listening") << recorder.errors();

    // The same user's peer opens 1200 connections and holds every one of them open.
    const std::string socketPath = (programFolderOf(run) / "run" / "TSorvaneMain").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    std::vector<int> held;
    QElapsedTimer patience;
    patience.start();
    while (static_cast<int>(held.size()) < kHeld && patience.elapsed() < 60000) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            held.push_back(fd);
        } else {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            ::close(fd);
            ::usleep(1000);
        }
    }
    ASSERT_EQ(static_cast<int>(held.size()), kHeld);

    ASSERT_NO_FATAL_FAILURE(startCompanion(run));
    ASSERT_TRUE(run.process->waitForFinished(20000));
    EXPECT_EQ(run.process->exitCode(), 0) << run.process->readAllStandardError().toStdString();
    EXPECT_EQ(recorder.receivedLine(), "2019 1");
    const std::string errors = recorder.errors();
    EXPECT_LT(std::count(errors.begin(), errors.end(), '\n'), 10) << "a flood makes a few log lines:\n" << errors;
    for (int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &own);
}

TEST(CompanionProgramTest, CarriesNoCodeOfTheRecorder) {
    // The companion must keep working whatever the recorder's libraries become: none of their code
    // (namespace sorvane) may be linked into it.
    QProcess nm;
    nm.start("nm", {"-C", "--defined-only", QUENCHUP_PROGRAM});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    const std::string symbols = nm.readAllStandardOutput().toStdString();
    EXPECT_NE(symbols.find("quenchup::"), std::string::npos) << "symbols readable";
    EXPECT_EQ(symbols.find("sorvane::"), std::string::npos);
}

} // namespace
