/*
 * Polls a condition in short sleeps, restarting the hang clock whenever the progress counter
 * changes, and formats seconds for reports. With a limit of 30 s, a change seen at 29 s extends
 * the wait to 59 s.
 */
#include "recorders/StopWait.h"

#include <charconv>
#include <thread>

namespace sorvane {

namespace {

// Short enough that the pumped event loop answers at once; long enough to cost next to nothing.
constexpr std::chrono::milliseconds kSlice{10};

} // namespace

bool WaitWhileProgressing(const TStopWait& wait, const std::function<bool()>& done,
                          const std::function<std::uint64_t()>& progress)
{
    std::uint64_t seen = progress();
    auto lastProgress = std::chrono::steady_clock::now();
    while (!done()) {
        if (wait.pump)
            wait.pump();
        std::this_thread::sleep_for(kSlice);
        const auto now = std::chrono::steady_clock::now();
        if (const std::uint64_t p = progress(); p != seen) {
            seen = p;
            lastProgress = now;
        } else if (now - lastProgress >= wait.hangLimit) {
            // Asks once more, as the work may have finished during the last sleep.
            return done();
        }
    }
    return true;
}

std::string SecondsText(double seconds)
{
    char text[32];
    // to_chars writes no terminating zero, so the string is built up to result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

} // namespace sorvane
