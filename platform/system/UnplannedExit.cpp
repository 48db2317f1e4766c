/*
 * Publishes the living guard in gCurrent so that an atexit hook, registered once and left in place
 * for later guards, can find it, take its handler and run it; gMutex covers each change of that
 * shared state.
 */
#include "platform/system/UnplannedExit.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace sorvane::platform {

namespace {

// The living object, and whether the process's hook is registered (it cannot be taken back).
std::mutex gMutex;
UnplannedExit* gCurrent = nullptr;
bool gHookRegistered = false;

} // namespace

UnplannedExit::UnplannedExit(Handler handler) : handler_(std::move(handler)), owner_(pthread_self())
{
    std::lock_guard lock(gMutex);
    if (gCurrent != nullptr)
        throw std::runtime_error("only one guard against an unplanned exit can exist");
    if (!gHookRegistered) {
        if (std::atexit(&UnplannedExit::onExit) != 0)
            throw std::runtime_error("the exit hook cannot be registered");
        gHookRegistered = true;
    }
    gCurrent = this;
}

UnplannedExit::~UnplannedExit()
{
    std::lock_guard lock(gMutex);
    gCurrent = nullptr;
}

void UnplannedExit::onExit()
{
    Handler handler;
    {
        std::lock_guard lock(gMutex);
        if (gCurrent == nullptr || !pthread_equal(gCurrent->owner_, pthread_self()))
            return;
        handler = std::move(gCurrent->handler_);
        gCurrent = nullptr; // once
    }
    // Runs after the lock is released: a handler that destroyed the guard would otherwise lock
    // gMutex a second time on this thread.
    if (handler)
        handler();
}

} // namespace sorvane::platform
