/*
 * Drives a Log recorder with the real encoder library from generated buffers to make one finished
 * file, and returns a failure as text. Titles and metadata are set first, then the file is
 * started, the buffers are pushed, one WM_LOG_ENCODED per buffer is awaited, and the stop closes
 * the file.
 */
#include "recorders/tests/support/EncoderLogRecording.h"

#include "recorders/HelixMessages.h"
#include "recorders/KVRHelixProd.h"
#include "recorders/tests/support/CollectingMessageTarget.h"
#include "recorders/tests/support/RecorderTestPaths.h"

#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/messages/fakes/RecordingUserNotices.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvane::testing {

bool EncoderLibraryBuilt()
{
    return std::filesystem::exists(ProgramDir() + "/Tools/libEncSession.so");
}

std::string RecordWithEncoderLibrary(const std::string& path, const EncoderLogRecording& recording)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    platform::FakeAudioInputDevices devices{{{"Line In", true}}};
    platform::FakeAudioCaptureFactory captures;
    platform::RecordingUserNotices notices;
    CollectingMessageTarget window;
    THelixProdEnvironment env;
    env.settingsPath = folder + "/Sorvane.ini";
    env.programFolder = ProgramDir() + "/";
    env.devices = &devices;
    env.captures = &captures;
    env.notices = &notices;
    try {
        // Lives inside the try block, so it is destroyed before the fakes declared above, to which
        // its environment holds raw pointers.
        TKVRHelixProd prod(std::move(env), false, false);
        prod.SetDoEncryptFileName(recording.fileDigest);
        prod.Initialise();
        prod.SetNotifyWindow(&window);
        prod.SetTitle(1, recording.title);
        prod.SetAuthor(1, recording.author);
        prod.SetCopyright(1, recording.copyright);
        if (!recording.fileDigest) {
            // The stamp properties as the recorder set them before the whole-file digest; the stop
            // stamps whatever file carries a stored name.
            prod.SetMetaData(1, "KVRFN", std::filesystem::path(path).filename().string());
            prod.SetMetaData(1, "KVRHA", std::string(64, '*'));
        }
        prod.StartFile(1, path);
        const std::size_t bytes = static_cast<std::size_t>(prod.Capture().BufferSize());
        for (int b = 0; b < recording.buffers; ++b) {
            std::vector<std::uint8_t> pcm(bytes);
            // A repeatable pattern that shifts by 7 per buffer: buffer 0 starts 0, 31, 62 and
            // buffer 1 starts 7, 38, 69.
            for (std::size_t i = 0; i < bytes; ++i)
                pcm[i] = static_cast<std::uint8_t>((i * 31 + static_cast<std::size_t>(b) * 7) & 0xFF);
            captures.script().pushBuffer(std::move(pcm));
        }
        // The 60 seconds cover all buffers together, not each one.
        if (!window.WaitFor(WM_LOG_ENCODED, static_cast<std::size_t>(recording.buffers), std::chrono::seconds(60)))
            return "the encoder did not take every buffer";
        prod.StopAll();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A recording that ran to its end still counts as failed if the recorder raised a notice; the
    // last one is returned.
    if (notices.count() != 0)
        return notices.last().text;
    return {};
}

} // namespace sorvane::testing
