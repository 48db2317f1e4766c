/*
 * Drives two pins of a parallel port through Linux ppdev, with the selection of a port kept apart
 * from the access to its registers. setLptNumber() has the opener open and claim a device and
 * keeps the result in registers_; getPin() and setPin() reach it through selectedRegisters(),
 * which throws while there is none. A failed selection is therefore logged once and felt later as
 * an exception from the pin calls. Replacing or dropping registers_ is what releases the port.
 */
#include "platform/system/LptPort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::platform {

namespace {

constexpr std::uint8_t kStrobeBit = PARPORT_CONTROL_STROBE; // pin 1, inverted by the port hardware
constexpr std::uint8_t kD0Bit = 0x01;                         // pin 2

std::string systemReason(int error) { return std::strerror(error); }

// Owns a descriptor that is already open and claimed. Its calls throw when the ioctl fails, so a
// returned value is one the driver delivered.
class PpdevRegisters final : public IParportRegisters {
public:
    PpdevRegisters(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // The claim is given back while the descriptor is still valid, hence before close().
    ~PpdevRegisters() override {
        ::ioctl(fd_, PPRELEASE);
        ::close(fd_);
    }

    std::uint8_t readControl() override {
        unsigned char value = 0;
        call(PPRCONTROL, &value, "PPRCONTROL");
        return value;
    }
    void writeControlBits(std::uint8_t mask, std::uint8_t value) override {
        // The mask picks the bits to change and value gives their new state; the driver leaves the
        // other control bits as they were, in a single request.
        ppdev_frob_struct frob{mask, value};
        call(PPFCONTROL, &frob, "PPFCONTROL");
    }
    std::uint8_t readData() override {
        unsigned char value = 0;
        call(PPRDATA, &value, "PPRDATA");
        return value;
    }
    void writeData(std::uint8_t value) override {
        unsigned char byte = value;
        call(PPWDATA, &byte, "PPWDATA");
    }

private:
    void call(unsigned long request, void* argument, const char* name) {
        if (::ioctl(fd_, request, argument) != 0)
            throw std::runtime_error(path_ + ": " + name + " failed: " + systemReason(errno));
    }

    int fd_;
    std::string path_;
};

} // namespace

std::unique_ptr<IParportRegisters> openPpdevRegisters(const std::string& devicePath) {
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + devicePath + ": " + systemReason(errno));
    if (::ioctl(fd, PPCLAIM) != 0) {
        // Kept at once, because close() may overwrite errno and the message would then give the
        // wrong reason.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot claim " + devicePath + ": " + systemReason(error));
    }
    return std::make_unique<PpdevRegisters>(fd, devicePath);
}

PpdevLptPort::PpdevLptPort(std::string deviceFolder, RegisterOpener opener, LogSink log)
    : deviceFolder_(std::move(deviceFolder)), opener_(std::move(opener)), log_(std::move(log)) {
    // An empty std::function tests false, so the default arguments end up with the ppdev opener
    // and stderr.
    if (!opener_)
        opener_ = openPpdevRegisters;
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line << '\n'; };
}

PpdevLptPort::~PpdevLptPort() = default;

bool PpdevLptPort::openDriver() {
    active_ = true;
    return active_;
}

void PpdevLptPort::closeDriver() {
    registers_.reset();
    number_ = 0;
    active_ = false;
}

std::string PpdevLptPort::devicePathOf(int number) const {
    return deviceFolder_ + "/parport" + std::to_string(number - 1);
}

int PpdevLptPort::lptNumPorts() {
    int count = 0;
    struct stat info {};
    // Counting stops at the first missing node: parport0 and parport2 without parport1 give 1. The
    // limit of 64 bounds the loop.
    while (count < 64 && ::stat(devicePathOf(count + 1).c_str(), &info) == 0)
        ++count;
    return count;
}

void PpdevLptPort::setLptNumber(int number) {
    // A port that failed to open has no registers, so selecting the same number again gets past
    // this test and retries it.
    if (number == number_ && (registers_ || number == 0))
        return;
    registers_.reset(); // releases the previously claimed port
    // Set before the opening is tried, so that after a failure lptNumber() and the pin errors
    // still name the port that was asked for. Negative numbers count as 0.
    number_ = number < 0 ? 0 : number;
    if (number_ == 0)
        return;
    try {
        registers_ = opener_(devicePathOf(number_));
    } catch (const std::exception& error) {
        // Said once here; the pin calls on this port then fail quietly.
        log_("LPT" + std::to_string(number_) + " status pins unavailable: " + error.what());
    }
}

IParportRegisters& PpdevLptPort::selectedRegisters() {
    if (!registers_)
        throw std::runtime_error(number_ == 0 ? std::string("no LPT port selected")
                                              : "LPT" + std::to_string(number_) + " is not available");
    return *registers_;
}

bool PpdevLptPort::getPin(int pin) {
    IParportRegisters& registers = selectedRegisters();
    switch (pin) {
    // The inversion in reverse: a control bit of 0 reads as a high pin.
    case 1: return (registers.readControl() & kStrobeBit) == 0;
    case 2: return (registers.readData() & kD0Bit) != 0;
    default: throw std::runtime_error("LPT pin " + std::to_string(pin) + " is not a status pin");
    }
}

void PpdevLptPort::setPin(int pin, bool level) {
    IParportRegisters& registers = selectedRegisters();
    switch (pin) {
    case 1:
        // The port inverts /STROBE: a cleared control bit puts the pin high.
        registers.writeControlBits(kStrobeBit, level ? 0 : kStrobeBit);
        return;
    case 2: {
        // The data register is written as a whole byte, so the other seven lines are read first
        // and put back: 0xFE with level true becomes 0xFF, and 0xFF with level false becomes 0xFE.
        // The cast brings the int result back to a byte.
        const std::uint8_t data = registers.readData();
        registers.writeData(static_cast<std::uint8_t>(level ? (data | kD0Bit) : (data & ~kD0Bit)));
        return;
    }
    default: throw std::runtime_error("LPT pin " + std::to_string(pin) + " is not a status pin");
    }
}

} // namespace sorvane::platform
