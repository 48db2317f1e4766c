#pragma once
#include <QWidget>

#include "logger/ToolCommands.h"
#include "platform/messages/UserNotices.h"

namespace sorvane {

// Starts the program (no shell) and waits until it ends while the main thread's event loop keeps
// running, so timers, levels and the scheduler go on. A program that cannot be started gives a
// message box with the system's reason. Returns whether it ran.
bool RunAndWait(const TToolCommand& command, QWidget* owner, platform::IUserNotices& notices,
                const std::string& caption);

} // namespace sorvane
