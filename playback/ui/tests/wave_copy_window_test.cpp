// ctest-labels: threads
// "Copy To Wave" through the browser, off-screen, on the real engine: the checks before the window
// opens, the window's figures, the targets it refuses (recordings, the file being played) and the
// one it replaces once asked, the space and folder checks, a copy from the paused position that the
// End Mark ends (found by clicks in the recording, not by the clock), a copy that a full disk stops,
// and closing with and without a copy running.
#include "platform/tests/support/LoopMount.h"
#include "playback/ui/WaveCopyForm.h"
#include "playback/ui/tests/support/BrowserRig.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

using namespace sorvane;
using namespace sorvane::browsertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Qt's event queue locks are invisible to ThreadSanitizer in the uninstrumented Qt libraries; the
// widgets' application dispatches posted calls through libQt6Widgets.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}

namespace {

constexpr double kDay = 38000;
constexpr double kSecond = 1.0 / 86400;

void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class WaveCopyWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override
    {
        rig = std::make_unique<BrowserRig>();
        // The copy window as the program wires it, with the save dialog, the question and the free
        // space answered by the test.
        TWavCopyServices s;
        s.Locale = &rig->locale;
        s.Notices = &rig->notices;
        s.Drives = &rig->drives;
        s.BeingWritten = &rig->beingWritten;
        s.ChooseFile = [this](const std::string& startFolder) {
            startFolders.push_back(startFolder);
            return chosenFile;
        };
        s.Confirm = [this](const std::string& text) {
            questions.push_back(text);
            return confirmAnswer;
        };
        s.FreeBytes = [this](const std::string&) { return std::optional<std::uint64_t>(freeBytes); };
        launcher = std::make_unique<TWaveCopyLauncher>(*rig->browser, std::move(s));
        rig->onOpenWaveCopy = [this] { launcher->Open(); };
        rig->onCopyRemain = [this](const std::string& text) { launcher->SetRemain(text); };
        rig->onStopWaveCopy = [this] { launcher->StopNearMark(); };
        rig->onAbortWaveCopy = [this] { launcher->AbortAtMark(); };
        ASSERT_TRUE(rig->browser->InitPlayerEngine());
        // Clicks mark where the recording's audio lies: two inside the stretches the tests copy (from
        // 2 s), two just outside.
        recording = rig->hifiDir('C') + RecordingName(kDay + 14.0 / 24 + 0.00001, ".wav");
        fs::create_directories(rig->hifiDir('C'));
        playtest::WriteClickWav(recording, 32000, 10.0, {1.95, 2.5, 7.9, 8.05});
        rig->playPanel->btPlayHiFi->click();
        ASSERT_EQ(player().CurrentFile, recording);
        chosenFile = rig->drivesFolder.path() + "/copy.wav";
    }
    void TearDown() override
    {
        launcher.reset();
        rig.reset();
    }
    TSelectDaysForm& browser() { return *rig->browser; }
    TKVRRealAudioG2Play& player() { return browser().RaPlayer(); }

    // An End Mark `endSeconds` into the file and the position `fromSeconds`, paused there.
    void markStretch(double fromSeconds, double endSeconds)
    {
        browser().Mark.EndMarkTime = browser().FileStartTime + endSeconds * kSecond;
        browser().TrackBarMse1->setValue(static_cast<int>(fromSeconds * 10));
        browser().UpdateTimePanels();
    }
    // Runs "Copy To Wave"; `operate` acts on the window once it shows (none: no window expected).
    void copyToWave(std::function<void(TWavCopy&)> operate)
    {
        bool shown = false;
        QTimer opened; // goes with this call, so a window that never opened leaves nothing behind
        opened.setSingleShot(true);
        QObject::connect(&opened, &QTimer::timeout, [&] {
            if (TWavCopy* window = launcher->Window()) {
                shown = true;
                operate(*window);
            }
        });
        opened.start(0);
        browser().miWaveCopy->trigger();
        EXPECT_EQ(shown, static_cast<bool>(operate));
        EXPECT_FALSE(browser().WavCopyOpen);
    }

    std::unique_ptr<BrowserRig> rig;
    std::unique_ptr<TWaveCopyLauncher> launcher;
    std::string recording;
    std::string chosenFile;
    std::uint64_t freeBytes = 1ull << 40;
    bool confirmAnswer = true;
    std::vector<std::string> questions;
    std::vector<std::string> startFolders;
};

TEST_F(WaveCopyWindow, NoWindowWithoutAStretchOfFiveSecondsToADay)
{
    copyToWave(nullptr);
    EXPECT_EQ(rig->notices.last().text.rfind("First you need to define the segment you want to copy.", 0), 0u);
    markStretch(1, 5);
    copyToWave(nullptr);
    EXPECT_EQ(rig->notices.last().text, "Sorry - the copy duration must be at least 5 seconds.");
}

TEST_F(WaveCopyWindow, ShowsTheStretchAndChecksTheTargetsSpace)
{
    markStretch(1, 7);
    copyToWave([this](TWavCopy& window) {
        EXPECT_EQ(window.windowTitle(), "Sorvane - Copy to Wave File");
        EXPECT_EQ(window.plFrom->text(), "14/01/04  2:00:01 pm");
        EXPECT_EQ(window.plTo->text(), "14/01/04  2:00:07 pm");
        EXPECT_EQ(window.plDuration->text(), "00:00:06");
        EXPECT_EQ(window.lbFormatDesc->text().toStdString(), "PCM 32000Hz Mono 512kb/s 225.0MB/hr/file");
        EXPECT_EQ(window.plCopySize->text(), "384KB  /  0.4MB");
        // The format text has the lines it needs, and what lies below its panel moved to make room.
        const QLabel& text = *window.lbFormatDesc;
        const QRect needed = QFontMetrics(text.font()).boundingRect(QRect(0, 0, text.width(), 1000), Qt::TextWordWrap,
                                                                    text.text());
        EXPECT_LE(needed.height(), text.height()) << "no line is cut at the top or bottom";
        const QWidget& panel = *text.parentWidget();
        EXPECT_TRUE(panel.rect().contains(text.geometry())) << "the panel holds the text";
        EXPECT_LE(panel.geometry().bottom(), window.plCopySize->geometry().top()) << "the size panel lies below";
        EXPECT_TRUE(window.gbFormat->rect().contains(window.plCopySize->geometry()));
        EXPECT_LE(window.gbFormat->geometry().bottom(), window.bbStart->geometry().top());
        EXPECT_TRUE(window.rect().contains(window.bbStart->geometry()));

        window.bbStartClick();
        EXPECT_EQ(rig->notices.last().text, "Please enter a valid filename and path with the FILE button.");
        EXPECT_FALSE(player().WaveCopying());

        freeBytes = 384 * 1024 - 1;
        window.bbFileClick();
        EXPECT_EQ(window.windowTitle().toStdString(), "Sorvane - Copy to Wave File - " + chosenFile);
        EXPECT_FALSE(window.bbStart->isEnabled());
        EXPECT_EQ(rig->notices.last().text.rfind("Sorry, there will not be enough space on drive ", 0), 0u);
        freeBytes = 384 * 1024;
        window.bbFileClick();
        EXPECT_TRUE(window.bbStart->isEnabled()) << "exactly the estimate is enough";

        // A folder that does not exist is named as such, not as a drive without room.
        const std::string missing = rig->drivesFolder.path() + "/no such folder";
        chosenFile = missing + "/copy.wav";
        window.bbFileClick();
        EXPECT_FALSE(window.bbStart->isEnabled());
        EXPECT_EQ(rig->notices.last().text, "Sorry, the folder\r\r" + missing
                                                + "\r\rdoes not exist.\r\rPlease choose an existing folder with the FILE button.");
        window.bbCancel->click();
    });
    EXPECT_TRUE(questions.empty()) << "no copy ran and no file existed: no question";
    EXPECT_FALSE(player().WaveCopying());
    // The save dialog starts in the home folder, then in the folder last used (also by a later copy).
    ASSERT_EQ(startFolders.size(), 3u);
    EXPECT_EQ(startFolders[0], QDir::homePath().toStdString());
    EXPECT_EQ(startFolders[1], rig->drivesFolder.path());
    EXPECT_EQ(startFolders[2], rig->drivesFolder.path());
    copyToWave([this](TWavCopy& window) {
        window.bbFileClick();
        window.bbCancel->click();
    });
    EXPECT_EQ(startFolders.back(), QDir::homePath().toStdString())
        << "the last choice's folder does not exist: the home folder";
}

TEST_F(WaveCopyWindow, NeverWritesOverARecordingOrTheFileBeingPlayed)
{
    // Recordings of both tasks, finished and being made, on both drives, and names that lead to them.
    const std::string liveLog = rig->logDir('C') + RecordingName(kDay + 15.0 / 24, ".rm");
    const std::string finishedLog = rig->logDir('D') + RecordingName(kDay + 13.0 / 24, ".rm");
    const std::string finishedHiFi = rig->hifiDir('C') + RecordingName(kDay + 13.0 / 24, ".wav");
    for (const std::string& file : {liveLog, finishedLog, finishedHiFi})
        WriteText(file, "recorded audio of " + file);
    rig->beingWritten.Set(TRecordingTask::Log, liveLog);
    const std::string link = rig->drivesFolder.path() + "/link to a recording.wav";
    fs::create_symlink(finishedLog, link);
    const std::string aroundAbout = rig->root('C') + "/Logger/HiFiAudio/../HiFiAudio/./" + fs::path(finishedHiFi).filename().string();
    const std::string freshInTaskFolder = rig->hifiDir('D') + RecordingName(kDay + 16.0 / 24, ".wav");
    fs::create_directories(rig->hifiDir('D'));
    // A file a writer holds locked, as a recorder holds its file (here under no recording's name).
    const std::string locked = rig->drivesFolder.path() + "/held by a writer.wav";
    WriteText(locked, "audio being written");
    const int holder = ::open(locked.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    struct Case {
        const char* what;
        std::string target;
        const char* why;
    };
    const Case cases[] = {
        {"the file being played", recording, "It is the recording being played."},
        {"a live Log recording", liveLog, "It is a recording being made now."},
        {"a file a writer holds", locked, "It is a recording being made now."},
        {"a finished Log recording on another drive", finishedLog, "It is a recording. Recordings are never overwritten."},
        {"a finished HiFi recording", finishedHiFi, "It is a recording. Recordings are never overwritten."},
        {"a link to a recording", link, "It is a recording. Recordings are never overwritten."},
        {"a recording by way of ..", aroundAbout, "It is a recording. Recordings are never overwritten."},
        {"a new name that reads as a recording in a task folder", freshInTaskFolder,
         "It is a recording. Recordings are never overwritten."},
    };
    markStretch(2, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = fs::exists(c.target) ? playtest::ReadFileBytes(c.target) : "";
        chosenFile = c.target;
        copyToWave([&](TWavCopy& window) {
            window.bbFileClick();
            EXPECT_EQ(rig->notices.last().text, "Sorry, the copy cannot be written to\r\r" + c.target + "\r\r" + c.why
                                                    + "\r\rPlease choose another file name with the FILE button.");
            EXPECT_EQ(window.FileName(), "") << "the name is not taken";
            window.bbStartClick();
            EXPECT_FALSE(player().WaveCopying());
            window.bbCancel->click();
        });
        if (before.empty())
            EXPECT_FALSE(fs::exists(c.target));
        else
            EXPECT_EQ(playtest::ReadFileBytes(c.target), before) << "untouched";
    }
    ::close(holder);
    EXPECT_TRUE(questions.empty()) << "a refused file is never offered for replacing";

    // Another file of that name is taken only once the operator agrees.
    const std::string other = rig->drivesFolder.path() + "/older copy.wav";
    WriteText(other, "an older copy");
    chosenFile = other;
    confirmAnswer = false;
    copyToWave([&](TWavCopy& window) {
        window.bbFileClick();
        EXPECT_EQ(window.FileName(), "");
        confirmAnswer = true;
        window.bbFileClick();
        EXPECT_EQ(window.FileName(), other);
        EXPECT_TRUE(window.bbStart->isEnabled());
        window.bbCancel->click();
    });
    EXPECT_EQ(questions, (std::vector<std::string>(2, other + " already exists.\r\rDo you want to replace it?")));
    EXPECT_EQ(playtest::ReadFileBytes(other), "an older copy") << "nothing is written before a copy completes";
}

TEST_F(WaveCopyWindow, ACopyFromThePausedPositionEndsAtTheEndMark)
{
    // Over an older file of that name, which the operator agreed to replace.
    WriteText(chosenFile, "an older copy");
    markStretch(2, 8);
    copyToWave([this](TWavCopy& window) {
        window.bbFileClick();
        window.bbStartClick();
        EXPECT_TRUE(player().WaveCopying());
        EXPECT_FALSE(window.bbStart->isEnabled());
        EXPECT_EQ(window.windowTitle().toStdString(), "Sorvane - Copying to Wave File - " + chosenFile);
        EXPECT_EQ(playtest::ReadFileBytes(chosenFile), "an older copy") << "the old file stays until the copy is complete";
        EXPECT_TRUE(rig->PumpUntil([&] { return !window.isVisible(); }, 60s)) << "the End Mark closes the window";
    });
    EXPECT_EQ(questions, (std::vector<std::string>{chosenFile + " already exists.\r\rDo you want to replace it?"}));
    EXPECT_EQ(rig->notices.last().text, "Copying to Wave File completed.");
    EXPECT_FALSE(player().WaveCopying());
    // The copy holds the stretch from the paused position to the mark: the clicks at 2.5 s and 7.9 s
    // of the recording lie 0.5 s and 5.9 s into it, those at 1.95 s and 8.05 s are not in it.
    double seconds = 0;
    const std::vector<double> clicks = playtest::ClickTimes(chosenFile, &seconds);
    EXPECT_NEAR(seconds, 6.0, 0.005);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_NEAR(clicks[0], 0.5, 0.005);
    EXPECT_NEAR(clicks[1], 5.9, 0.005);
}

TEST_F(WaveCopyWindow, ACopyThatAFullDiskStopsSaysSoAndKeepsWhatItWrote)
{
    platform::testing::LoopMount disk(rig->drivesFolder.path() + "/small disk");
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.why();
    playtest::FillDiskLeaving(disk.path().string(), 64000); // about a second of the copy's 64 kB/s
    chosenFile = (disk.path() / "copy.wav").string();
    markStretch(2, 7.5);
    copyToWave([this](TWavCopy& window) {
        window.bbFileClick();
        window.bbStartClick();
        EXPECT_TRUE(player().WaveCopying());
        EXPECT_TRUE(rig->PumpUntil([&] { return !window.isVisible(); }, 60s)) << "the stopped copy closes the window";
    });
    EXPECT_FALSE(player().WaveCopying());
    ASSERT_FALSE(rig->notices.notices().empty());
    const std::string said = rig->notices.last().text;
    EXPECT_EQ(said.rfind("Copying to Wave File stopped:", 0), 0u) << said;
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    // Playback goes on to the mark, which no longer reports a completed copy.
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().PlayPosTime >= browser().Mark.EndMarkTime; }, 60s));
    rig->PumpFor(300ms);
    for (const auto& notice : rig->notices.notices())
        EXPECT_NE(notice.text, "Copying to Wave File completed.");
    const playtest::ProbedAudio p = playtest::ProbeAudio(chosenFile);
    EXPECT_EQ(p.codec, "pcm_s16le") << "a valid WAV file";
    EXPECT_GT(p.duration, 0.2);
    EXPECT_LT(p.duration, 5.0);
}

TEST_F(WaveCopyWindow, StopWhileCopyingAsksAndNoKeepsTheCopyRunning)
{
    markStretch(1, 9);
    copyToWave([this](TWavCopy& window) {
        window.bbFileClick();
        window.bbStartClick();
        ASSERT_TRUE(player().WaveCopying());
        ASSERT_TRUE(rig->PumpUntil([&] { return browser().TrackBarMse1->value() >= 20; }));
        confirmAnswer = false;
        window.bbCancel->click();
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(player().WaveCopying());
        confirmAnswer = true;
        window.bbCancel->click();
        EXPECT_FALSE(player().WaveCopying());
        EXPECT_EQ(player().PlayState, 2) << "the browser pauses";
    });
    EXPECT_EQ(questions, (std::vector<std::string>{"A file is currently copying.  Stop now?",
                                                   "A file is currently copying.  Stop now?"}));
    EXPECT_GT(playtest::ProbeAudio(chosenFile).duration, 0.0) << "the file holds what was copied";
}

} // namespace
