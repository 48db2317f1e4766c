#pragma once
#include <string>

#include "recordings/FileListEntry.h"
#include "recordings/TaskFolders.h"

namespace sorvane {

class TKVRAudioRec;
class TKVRDriveSelect;

// Everything the scheduler keeps for one recording task (Log or HiFi): its recorder and drive
// selector, its sorted list of known recordings, the drive chosen for the coming file, the file it
// writes now, and the state its Settings-window controls show. Main thread only.
struct TRecordingTaskState {
    TRecordingTaskState(TRecordingTask task, TKVRAudioRec& recorder, TKVRDriveSelect& selector)
        : Task(task), Recorder(recorder), Selector(selector) {}

    const TRecordingTask Task;
    TKVRAudioRec& Recorder;
    TKVRDriveSelect& Selector;

    TSortedFileList FileList;
    std::string DriveLetter; // one letter, empty when no drive qualifies
    std::string CurrentFile; // full path, empty when not recording
    bool Recording = false;
    // Set while a stop is under way (it handles pending window messages): no new file is started then.
    bool Stopping = false;
    // Set when a file that ended within the hour was followed by a new one at once; cleared at the
    // hour's change, so a disk that keeps failing starts no file after file.
    bool ResumedThisHour = false;
    // Set when a stop failed (the task stays marked as recording) until the task starts again: the
    // operator asked for the stop, so no file is resumed on the task of its own.
    bool StopFailed = false;

    // The task's Settings-window controls: the "Enabled" box and whether each control is usable.
    bool EnabledChecked = false;
    bool EnabledBoxEnabled = true;
    bool StartButtonEnabled = true;
    bool StopButtonEnabled = false;

    std::string StatusText;    // the main window's status line of the task
    std::string StatusMessage; // what the "Settings" status box says about the task
};

} // namespace sorvane
