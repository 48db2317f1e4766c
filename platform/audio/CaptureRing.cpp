#include "platform/audio/CaptureRing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace sorvane::platform {

CaptureRing::CaptureRing(bool signalsConsumer) : signalsConsumer_(signalsConsumer) {
    sem_init(&available_, 0, 0);
}

CaptureRing::~CaptureRing() {
    sem_destroy(&available_);
}

bool CaptureRing::allocate(int count, std::size_t bufferBytes) {
    try {
        slots_.assign(static_cast<std::size_t>(count), std::vector<std::uint8_t>(bufferBytes));
        slotSequence_.assign(static_cast<std::size_t>(count), 0);
        slotArrival_.assign(static_cast<std::size_t>(count), {});
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    bufferBytes_ = bufferBytes;
    reset();
    return true;
}

void CaptureRing::release() {
    slots_.clear();
    slots_.shrink_to_fit();
    slotSequence_.clear();
    slotArrival_.clear();
    bufferBytes_ = 0;
    reset();
}

void CaptureRing::reset() {
    written_.store(0);
    taken_.store(0);
    fillBytes_ = 0;
    discarding_ = false;
    nextSequence_ = 0;
    while (sem_trywait(&available_) == 0) {
    }
}

void CaptureRing::append(const std::uint8_t* input, std::size_t bytes) {
    const std::size_t slotCount = slots_.size();
    if (slotCount == 0 || bufferBytes_ == 0) {
        return;
    }
    std::size_t done = 0;
    while (done < bytes) {
        if (fillBytes_ == 0 && !discarding_) {
            const std::uint64_t written = written_.load(std::memory_order_relaxed);
            discarding_ = written - taken_.load(std::memory_order_acquire) >= slotCount;
        }
        const std::size_t chunk = std::min(bytes - done, bufferBytes_ - fillBytes_);
        if (!discarding_) {
            const std::uint64_t written = written_.load(std::memory_order_relaxed);
            std::uint8_t* slot = slots_[static_cast<std::size_t>(written % slotCount)].data();
            if (input != nullptr) {
                std::memcpy(slot + fillBytes_, input + done, chunk);
            } else {
                std::memset(slot + fillBytes_, 0, chunk);
            }
        }
        fillBytes_ += chunk;
        done += chunk;
        if (fillBytes_ == bufferBytes_) {
            fillBytes_ = 0;
            const std::uint64_t sequence = nextSequence_++;
            if (discarding_) {
                discarding_ = false;
                overruns_.fetch_add(1, std::memory_order_relaxed);
            } else {
                const std::uint64_t written = written_.load(std::memory_order_relaxed);
                const std::size_t slot = static_cast<std::size_t>(written % slotCount);
                slotSequence_[slot] = sequence;
                // clock_gettime through the vDSO: no system call, no lock.
                slotArrival_[slot] = std::chrono::steady_clock::now();
                written_.store(written + 1, std::memory_order_release);
                if (signalsConsumer_) {
                    sem_post(&available_);
                }
            }
        }
    }
}

bool CaptureRing::hasData() const {
    return !slots_.empty() && taken_.load(std::memory_order_relaxed) < written_.load(std::memory_order_acquire);
}

bool CaptureRing::take(CapturedBuffer& out) {
    const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
    if (slots_.empty() || taken >= written_.load(std::memory_order_acquire)) {
        return false;
    }
    const std::size_t slot = static_cast<std::size_t>(taken % slots_.size());
    out.bytes.assign(slots_[slot].begin(), slots_[slot].end());
    out.sequence = slotSequence_[slot];
    out.arrival = slotArrival_[slot];
    taken_.store(taken + 1, std::memory_order_release);
    return true;
}

bool CaptureRing::waitForData(std::chrono::steady_clock::time_point deadline) {
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto since = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec until{};
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    for (;;) {
        if (sem_clockwait(&available_, CLOCK_MONOTONIC, &until) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void CaptureRing::wake() {
    sem_post(&available_);
}

} // namespace sorvane::platform
