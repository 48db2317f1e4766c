#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sorvane::platform {

// The parallel-port access the status pins need (what the hardware-access kit offered): open the
// access once, count the machine's LPT ports, select one by number (1 = LPT1, 0 = none) and read or
// set a pin of the selected port. Pin 1 is /STROBE, pin 2 is data bit D0; a level of true means the
// pin is electrically high. Pin calls throw std::runtime_error when the selected port cannot be used;
// callers that must never stop for the port catch and ignore that. Main thread only (callers serialise
// with the clock-sync start through their port lock).
class ILptPort {
public:
    virtual ~ILptPort() = default;

    // Opens the port access when not yet open; returns whether it is active.
    virtual bool openDriver() = 0;
    virtual void closeDriver() = 0;
    virtual bool activeHW() const = 0;

    // Number of LPT ports of the machine (0 without any).
    virtual int lptNumPorts() = 0;
    // Selects the port the pin calls act on; 0 selects none.
    virtual void setLptNumber(int number) = 0;
    virtual int lptNumber() const = 0;

    virtual bool getPin(int pin) = 0;
    virtual void setPin(int pin, bool level) = 0;
};

// The two registers of one opened parallel port that the pins live in. The ppdev implementation
// issues PPRCONTROL/PPFCONTROL and PPRDATA/PPWDATA; tests substitute plain bytes.
class IParportRegisters {
public:
    virtual ~IParportRegisters() = default;
    virtual std::uint8_t readControl() = 0;
    virtual void writeControlBits(std::uint8_t mask, std::uint8_t value) = 0;
    virtual std::uint8_t readData() = 0;
    virtual void writeData(std::uint8_t value) = 0;
};

// ILptPort on Linux ppdev: LPTn is <deviceFolder>/parport(n-1), opened and claimed (PPCLAIM) once when
// the port is selected and released when another port is selected or the access is closed. The port
// count is the number of consecutive parportN nodes from parport0. A port that cannot be opened is
// reported once through the log (not at every pin call), and its pin calls throw. The access itself
// needs no driver of ours, so openDriver always succeeds; a machine without a parallel port simply
// has 0 ports.
class PpdevLptPort final : public ILptPort {
public:
    // Opens one port device; throws std::runtime_error with the system's reason when it cannot.
    using RegisterOpener = std::function<std::unique_ptr<IParportRegisters>(const std::string& devicePath)>;
    using LogSink = std::function<void(const std::string& line)>;

    explicit PpdevLptPort(std::string deviceFolder = "/dev", RegisterOpener opener = {}, LogSink log = {});
    ~PpdevLptPort() override;

    bool openDriver() override;
    void closeDriver() override;
    bool activeHW() const override { return active_; }
    int lptNumPorts() override;
    void setLptNumber(int number) override;
    int lptNumber() const override { return number_; }
    bool getPin(int pin) override;
    void setPin(int pin, bool level) override;

    // The device path of LPTn ("/dev/parport0" for 1).
    std::string devicePathOf(int number) const;

private:
    IParportRegisters& selectedRegisters();

    std::string deviceFolder_;
    RegisterOpener opener_;
    LogSink log_;
    bool active_ = false;
    int number_ = 0;
    std::unique_ptr<IParportRegisters> registers_; // null when no port is selected or it failed to open
};

// The ppdev opener used by default: open O_RDWR, PPCLAIM, release and close on destruction.
std::unique_ptr<IParportRegisters> openPpdevRegisters(const std::string& devicePath);

} // namespace sorvane::platform
