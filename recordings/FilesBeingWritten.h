#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recordings/TaskFolders.h"

namespace sorvane {

// The recording files the tasks are writing now, one per task at most. Linux lets a file be deleted
// while it is written, so whatever deletes recordings (the recycler, the start-up clean-up, the
// browser) asks here first. A path joins when its recorder has started it and leaves when the task
// has started another one or its recorder stopped. Main thread only.
class TFilesBeingWritten {
public:
    void Set(TRecordingTask task, const std::string& path) { paths_[task] = path; }
    void Clear(TRecordingTask task) { paths_.erase(task); }
    bool Contains(const std::string& path) const;
    std::vector<std::string> Paths() const;

private:
    std::map<TRecordingTask, std::string> paths_;
};

// Whether another open file holds a write lock on the file (recording files are locked exclusively
// while they are written). True also when that cannot be checked for want of a descriptor or of
// memory, since the answer decides whether a file may be deleted; false when the file cannot be
// opened for another reason (it is gone, it is a link).
bool IsLockedForWriting(const std::string& path);

// The files this process holds open now, by the paths the kernel gives them (absolute, every link
// resolved), read from /proc/self/fd: the file the player engine plays is among them, held without
// a lock. Deleting such a file would take it from the operator, and would free no room while it
// stays open. Only the names are read, never the files: a file open on a server that went away
// cannot hold the caller. Empty when they cannot be read.
std::set<std::string> FilesOpenInThisProcess();

} // namespace sorvane
