/*
 * Each check gets a thread that shares a lock, a condition variable and a finished flag with the
 * caller. A check that beats the limit is joined on the spot; a late one is parked in a map by
 * folder, and the next question about that folder looks at its flag before a new thread starts.
 */
#include "logger/DriveAnswers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace sorvane {

TDriveAnswers::TDriveAnswers(std::chrono::milliseconds limit, TCheck check)
    : limit_(limit), check_(check ? std::move(check) : TCheck(&TDriveAnswers::CheckFolder)) {}

TDriveAnswers::~TDriveAnswers() {
    for (auto& [folder, check] : checks_)
        check.thread.join();
}

void TDriveAnswers::CheckFolder(const std::string& root, const std::string& folder) {
    struct statvfs vfs {};
    ::statvfs(root.c_str(), &vfs);
    if (DIR* dir = ::opendir(folder.c_str())) {
        ::readdir(dir);
        ::closedir(dir);
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

bool TDriveAnswers::Answers(const std::string& root, const std::string& folder) {
    if (auto it = checks_.find(folder); it != checks_.end()) {
        {
            std::lock_guard guard(it->second.state->lock);
            if (!it->second.state->finished)
                return false; // the last check still waits on the drive
        }
        it->second.thread.join();
        checks_.erase(it);
    }
    auto state = std::make_shared<State>();
    // The thread holds copies and a share of the state, not this object, so it can outlast the
    // call that started it.
    std::thread thread([state, check = check_, root, folder] {
        check(root, folder);
        {
            std::lock_guard guard(state->lock);
            state->finished = true;
        }
        state->done.notify_all();
    });
    bool answered = false;
    {
        std::unique_lock guard(state->lock);
        answered = state->done.wait_for(guard, limit_, [&] { return state->finished; });
    }
    if (answered) {
        thread.join();
        return true;
    }
    // The late thread is moved into the map still joinable; destroying it here would end the
    // program.
    checks_.emplace(folder, Check{std::move(state), std::move(thread)});
    return false;
}

} // namespace sorvane
