#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorvane {

// Whether a drive's task folder answers file-system calls now, asked on a thread of its own so that
// the caller waits no longer than a limit. A disk whose requests time out one after the other (a
// dying USB disk), a network mount whose server went away ("hard") or a stalled FUSE daemon holds
// every call in the kernel for as long as it hangs; made on the main thread, such a call would hold
// the window, the other task's hourly change and every stop with it.
//
// A folder whose check has not come back is answered "no" at once, without another thread, until
// it has come back; the next question after that checks it afresh. Main thread only. The destructor
// joins every check, so it waits for a drive that still hangs.
class TDriveAnswers {
public:
    // The calls of one check: by default the kinds the scheduler makes next on the drive (statvfs
    // of the root, a read of the task folder, an unnamed file made there), their results unused.
    using TCheck = std::function<void(const std::string& root, const std::string& folder)>;
    static constexpr std::chrono::milliseconds kDefaultLimit{10000};

    explicit TDriveAnswers(std::chrono::milliseconds limit = kDefaultLimit, TCheck check = {});
    ~TDriveAnswers();
    TDriveAnswers(const TDriveAnswers&) = delete;
    TDriveAnswers& operator=(const TDriveAnswers&) = delete;

    // Whether the check of the folder (below root) came back within the limit.
    bool Answers(const std::string& root, const std::string& folder);
    std::chrono::milliseconds Limit() const { return limit_; }

    static void CheckFolder(const std::string& root, const std::string& folder);

private:
    struct State {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    struct Check {
        std::shared_ptr<State> state;
        std::thread thread;
    };

    std::chrono::milliseconds limit_;
    TCheck check_;
    std::map<std::string, Check> checks_; // by folder: the last check made, joined once it has come back
};

} // namespace sorvane
