#include "BrowserRig.h"

#include <QApplication>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "recordings/RecordingFileName.h"
#include "recordings/tests/support/EnglishLocaleTexts.h"
#include "platform/files/NumberFormat.h"

namespace fs = std::filesystem;

namespace sorvane::browsertest {

void EnsureApplication()
{
    if (!QCoreApplication::instance()) {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // are static rather than locals of the call.
        static int argc = 1;
        static char name[] = "playback_ui_test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

std::string RecordingName(double serial, const std::string& extension)
{
    const testing::EnglishLocaleTexts english;
    // The fraction is the part of the day: 0.583333 * 24 is 14 hours, hence 2_00 PM. Six decimals
    // resolve about 0.09 s, so starts closer than that can get the same name.
    return platform::formatFixed(serial, 6) + " ABC " + MakeDateStamp(serial, english) + extension;
}

void WriteWavFile(const std::string& path, double seconds)
{
    const std::uint32_t rate = 8000;
    // A part of a frame is dropped; 2.0 s gives 16000 frames and 32000 data bytes.
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::vector<std::int16_t> samples(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    const std::uint32_t dataBytes = frames * 2;
    // Writes the bytes as they lie in memory, which is the little-endian order WAV needs only on a
    // little-endian host.
    auto u32 = [](std::ofstream& f, std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::ofstream& f, std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, so 2.0 s gives 32036.
    u32(f, 36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(f, 16);
    u16(f, 1);
    u16(f, 1);
    u32(f, rate);
    u32(f, rate * 2);
    u16(f, 2);
    u16(f, 16);
    f.write("data", 4);
    u32(f, dataBytes);
    f.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

// Returns an empty string on success and the reason when encoding fails; a failing directory
// creation or rename throws instead.
std::string MakeLogRecording(const std::string& path, double seconds)
{
    playtest::TempFolder staging;
    playtest::LogFileSpec spec;
    spec.seconds = seconds;
    std::string error;
    const fs::path target(path);
    const std::string made = playtest::MakeLogFile(staging, target.filename().string(), spec, error);
    if (made.empty())
        return error.empty() ? "the Log file was not made" : error;
    fs::create_directories(target.parent_path());
    // Moves the finished file out while the staging folder still exists. A rename works only
    // within one file system, so both folders must share one.
    fs::rename(made, target);
    return {};
}

namespace {
platform::Registry MakeRegistry(const playtest::TempFolder& folder)
{
    platform::Registry r(folder.path());
    r.writeValue(TKVRRealAudioG2Play::kRegistryRoot, TKVRRealAudioG2Play::kEngineKey, "", playtest::EngineFolder());
    return r;
}
} // namespace

// registryFolder is declared before registry, so its path is ready when MakeRegistry runs;
// swapping the two members would break this.
BrowserRig::BrowserRig(rma::RMAOutput output, std::string deviceName) : registry(MakeRegistry(registryFolder))
{
    devices.devices = {{"Test output", true}};
    devices.defaultIndex = 0;
    for (char letter : {'C', 'D'}) {
        fs::create_directories(root(letter));
        drives.setRoot(letter, root(letter));
    }
    mainWindow.setObjectName("SorvaneMain");
    mainWindow.resize(641, 469);
    plMain = new QWidget(&mainWindow);
    plMain->setObjectName("plMain");
    plMain->setGeometry(0, 0, 640, 480);
    scanWait = std::make_unique<TFileScanWait>(&mainWindow, plMain);

    TSelectDaysServices s;
    s.Player.loop = &loop;
    s.Player.registry = &registry;
    s.Player.outputDevices = &devices;
    s.Player.notices = &notices;
    s.Player.terminateApplication = [this] { ++terminateRequests; };
    s.Player.output = output;
    s.Player.outputDeviceName = std::move(deviceName);
    s.Drives = &drives;
    s.BeingWritten = &beingWritten;
    s.Notices = &notices;
    s.Confirm = [this](const std::string&, const std::string& text) {
        questions.push_back(text);
        return confirmAnswer;
    };
    s.Locale = &locale;
    s.MainWindow = &mainWindow;
    s.MainPanel = plMain;
    s.ScanWait = scanWait.get();
    s.LevelDest = &levels;
    s.RepaintMeters = [this] {
        ++meterRepaints;
        if (onRepaintMeters)
            onRepaintMeters();
    };
    s.ZeroPlayGauge = [this] { ++gaugeSteps; };
    s.SetPlayFormat = [this](const std::string& text) { playFormats.push_back(text); };
    // playPanel is made after the browser, so it is looked up when the call comes, which must not
    // be before the constructor has made it.
    s.ShowPlayPanel = [this] {
        ++playPanelShown;
        playPanel->show();
    };
    s.ClosePlayPanel = [this] { ++playPanelClosed; };
    s.TerminateApplication = [this] { ++terminateRequests; };
    s.RestartLogFile = [this] { ++logRestarts; };
    s.RestartHiFiFile = [this] { ++hifiRestarts; };
    s.OpenWaveCopy = [this] {
        if (onOpenWaveCopy)
            onOpenWaveCopy();
    };
    s.SetCopyRemain = [this](const std::string& text) {
        copyRemains.push_back(text);
        if (onCopyRemain)
            onCopyRemain(text);
    };
    s.StopWaveCopy = [this] {
        ++copyStops;
        if (onStopWaveCopy)
            onStopWaveCopy();
    };
    s.AbortWaveCopy = [this] {
        ++copyAborts;
        if (onAbortWaveCopy)
            onAbortWaveCopy();
    };
    s.ChoosePlayDirectory = [this](const std::string& folderInUse) {
        directories->Open(browser.get(), "Sorvane - Choose Playback Directory", folderInUse);
    };
    s.ScanSettings.FolderPause = std::chrono::milliseconds(0);
    s.DayPause = std::chrono::milliseconds(0);
    browser = std::make_unique<TSelectDaysForm>(std::move(s));
    TPlayDirSel::Services chooser;
    chooser.Notices = &notices;
    // FilesFound is read after the directory is applied, so the chooser gets the result of this
    // choice.
    chooser.ApplyPlayDirectory = [this](const std::string& directory) {
        browser->ApplyPlayDirectory(directory, true);
        return browser->FilesFound;
    };
    chooser.FileSystemTypeOf = [](const std::string&) -> std::optional<long> { return 0xEF53; };
    directories = std::make_unique<TPlayDirChooser>(std::move(chooser));

    TPlayButtonServices p;
    // Takes a raw pointer, so the browser must exist by now and outlive the panel.
    p.Browser = browser.get();
    p.Notices = &notices;
    p.MainPanel = plMain;
    p.LogRecording = [this] { return logRecording; };
    p.HiFiRecording = [this] { return hifiRecording; };
    p.ShowAbout = [this](QPoint at) {
        ++aboutShown;
        aboutAt = at;
    };
    playPanel = std::make_unique<TPlayButtonForm>(&mainWindow, std::move(p));
    mainWindow.show();
}

BrowserRig::~BrowserRig()
{
    // Closes the windows before any other member goes: the counters, lists and hooks declared
    // after them are still alive if a callback fires meanwhile. The panel goes before the browser
    // it points to, and the browser before the scan panel.
    playPanel.reset();
    directories.reset();
    browser.reset();
    scanWait.reset();
}

bool BrowserRig::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Tested before the deadline, so even a zero limit pumps once and a condition met in the
        // last round counts.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void BrowserRig::PumpFor(std::chrono::milliseconds time)
{
    // The condition never holds, so this pumps until the time is over and the result means
    // nothing.
    PumpUntil([] { return false; }, time);
}

} // namespace sorvane::browsertest
