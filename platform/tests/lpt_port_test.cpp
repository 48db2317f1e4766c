#include "platform/system/LptPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;
using sorvane::platform::IParportRegisters;
using sorvane::platform::PpdevLptPort;

namespace {

// Two port registers as plain bytes, shared with the test through a pointer that outlives the port.
struct RegisterBytes {
    std::uint8_t control = 0;
    std::uint8_t data = 0;
    int opened = 0;
    int released = 0;
};

class ByteRegisters final : public IParportRegisters {
public:
    explicit ByteRegisters(RegisterBytes& bytes) : bytes_(bytes) { ++bytes_.opened; }
    ~ByteRegisters() override { ++bytes_.released; }
    std::uint8_t readControl() override { return bytes_.control; }
    void writeControlBits(std::uint8_t mask, std::uint8_t value) override {
        bytes_.control = static_cast<std::uint8_t>((bytes_.control & ~mask) | (value & mask));
    }
    std::uint8_t readData() override { return bytes_.data; }
    void writeData(std::uint8_t value) override { bytes_.data = value; }

private:
    RegisterBytes& bytes_;
};

class LptPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("lpt-port-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    void makeNode(const std::string& name) { std::ofstream(folder_ / name).put('x'); }

    PpdevLptPort portOnBytes() {
        return PpdevLptPort(
            folder_.string(),
            [this](const std::string& path) {
                openedPaths_.push_back(path);
                return std::make_unique<ByteRegisters>(bytes_);
            },
            [this](const std::string& line) { log_.push_back(line); });
    }

    fs::path folder_;
    RegisterBytes bytes_;
    std::vector<std::string> openedPaths_;
    std::vector<std::string> log_;
};

TEST_F(LptPortTest, CountsConsecutiveParportNodesFromZero) {
    PpdevLptPort port(folder_.string());
    EXPECT_EQ(port.lptNumPorts(), 0) << "no parallel port: an empty list";
    makeNode("parport0");
    makeNode("parport1");
    makeNode("parport3"); // after a gap: not LPT3
    EXPECT_EQ(port.lptNumPorts(), 2);
    EXPECT_EQ(port.devicePathOf(1), folder_.string() + "/parport0");
}

TEST_F(LptPortTest, Pin1IsInvertedStrobeAndPin2IsDataBitZero) {
    auto port = portOnBytes();
    ASSERT_TRUE(port.openDriver());
    port.setLptNumber(1);
    bytes_.control = 0xF0; // other control bits must survive
    bytes_.data = 0xA4;    // other data bits must survive

    port.setPin(1, true);
    EXPECT_EQ(bytes_.control, 0xF0) << "a high /STROBE pin is a cleared control bit";
    EXPECT_TRUE(port.getPin(1));
    port.setPin(1, false);
    EXPECT_EQ(bytes_.control, 0xF1);
    EXPECT_FALSE(port.getPin(1));

    port.setPin(2, true);
    EXPECT_EQ(bytes_.data, 0xA5);
    EXPECT_TRUE(port.getPin(2));
    port.setPin(2, false);
    EXPECT_EQ(bytes_.data, 0xA4);
    EXPECT_FALSE(port.getPin(2));
    EXPECT_EQ(bytes_.control, 0xF1) << "pin 2 leaves the control register alone";

    EXPECT_THROW(port.setPin(3, true), std::runtime_error);
    EXPECT_THROW(port.getPin(0), std::runtime_error);
}

TEST_F(LptPortTest, ClaimsThePortOnceAndReleasesItOnAnotherChoice) {
    auto port = portOnBytes();
    port.openDriver();
    port.setLptNumber(2);
    port.setLptNumber(2);
    port.setPin(1, true);
    port.setPin(1, false);
    EXPECT_EQ(bytes_.opened, 1);
    EXPECT_EQ(openedPaths_, std::vector<std::string>{folder_.string() + "/parport1"});

    port.setLptNumber(0);
    EXPECT_EQ(bytes_.released, 1);
    EXPECT_THROW(port.setPin(1, true), std::runtime_error) << "no port selected";

    port.setLptNumber(1);
    port.closeDriver();
    EXPECT_EQ(bytes_.released, 2);
    EXPECT_FALSE(port.activeHW());
}

TEST_F(LptPortTest, UnusablePortIsReportedOnceAndItsPinCallsThrow) {
    // The real ppdev opener on a node that is no parallel port: open works, PPCLAIM is refused.
    makeNode("parport0");
    PpdevLptPort port(folder_.string(), {}, [this](const std::string& line) { log_.push_back(line); });
    port.openDriver();
    ASSERT_EQ(port.lptNumPorts(), 1);
    port.setLptNumber(1);
    for (int block = 0; block < 100; ++block) {
        EXPECT_THROW(port.setPin(2, !port.getPin(2)), std::runtime_error);
    }
    ASSERT_EQ(log_.size(), 1u) << "one line, not one per heartbeat";
    EXPECT_NE(log_[0].find("LPT1"), std::string::npos);
    EXPECT_NE(log_[0].find("parport0"), std::string::npos);

    port.setLptNumber(2); // missing node
    EXPECT_EQ(log_.size(), 2u);
    EXPECT_THROW(port.setPin(1, false), std::runtime_error);
}

} // namespace
