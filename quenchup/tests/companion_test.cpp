#include "logger/ShutdownSettings.h"
#include "platform/files/IniFile.h"
#include "platform/system/UpsChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using sorvane::platform::IMessageTarget;
using sorvane::platform::WindowClassChannel;

namespace {

constexpr const char* kNoticeShort = "Sending a shutdown message to Sorvane.  Please wait ....";
constexpr const char* kNoticeWindows = "Sending a shutdown message to Sorvane and Windows.  Please wait ....";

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
// it) and its own runtime folder, with the recorder's main window (and a browser) listening there.
struct CompanionRun {
    std::string name;
    std::optional<std::string> settings; // Sorvane.ini text; nullopt: no file
    std::optional<bool> boxWrittenByRecorder; // Sorvane.ini as the recorder's Settings window saves the box
    bool recorderRunning = true;
    bool browserShowing = false;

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

    void start(CompanionRun& run) {
        run.folder = fs::temp_directory_path() / ("quenchup-" + std::to_string(::getpid()) + "-" + run.name);
        fs::remove_all(run.folder);
        const fs::path programFolder = run.folder / "bin";
        const fs::path runtime = run.folder / "run";
        fs::create_directories(programFolder);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(QUENCHUP_PROGRAM, programFolder / "Quenchup");
        if (run.settings)
            std::ofstream(programFolder / "Sorvane.ini") << *run.settings;
        if (run.boxWrittenByRecorder) {
            sorvane::platform::IniFile settings((programFolder / "Sorvane.ini").string());
            ASSERT_TRUE(sorvane::writeUpsClosesWindows(settings, *run.boxWrittenByRecorder));
        }

        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1); // where the test's windows listen
        if (run.recorderRunning) {
            run.mainChannel = std::make_unique<WindowClassChannel>("TSorvaneMain", run.mainWindow,
                                                                   std::set<std::uint32_t>{0x7E3});
            ASSERT_EQ(run.mainChannel->listen(), WindowClassChannel::ListenResult::Listening);
        }
        if (run.browserShowing) {
            run.browserChannel = std::make_unique<WindowClassChannel>("TSelectDaysForm", run.browser,
                                                                      std::set<std::uint32_t>{0x10});
            ASSERT_EQ(run.browserChannel->listen(), WindowClassChannel::ListenResult::Listening);
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        run.process = std::make_unique<QProcess>();
        run.process->setProcessEnvironment(environment);
        QObject::connect(run.process.get(), &QProcess::finished, run.process.get(),
                         [&run] { run.endedAtMs = run.clock.elapsed(); });
        run.clock.start();
        run.process->start(QString::fromStdString((programFolder / "Quenchup").string()), {});
        ASSERT_TRUE(run.process->waitForStarted(5000));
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
    };
    std::vector<std::unique_ptr<CompanionRun>> runs;
    std::vector<CompanionRun*> pointers;
    for (const SettingCase& c : cases) {
        auto run = std::make_unique<CompanionRun>();
        run->name = c.name;
        run->settings = c.settings;
        run->boxWrittenByRecorder = c.boxWrittenByRecorder;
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
