// Keyboard controller: only the pulse-reset command resets, through the
// callback, with the processor that wrote it; the status reads ready.
#include "sim/devices/keyboard_controller.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/chipset.h"
#include "tests/sim/devices/device_test_support.h"

namespace {

constexpr uint16_t kPort = chipset::port::kKeyboardControllerCommand;
constexpr uint8_t kInputBufferFull = 0x02;
constexpr uint8_t kOutputBufferFull = 0x01;

TEST(KeyboardController, PulseResetCallsTheResetLine) {
  sim::testing::TwoProcessors cpu;
  std::vector<int> resetsBy;
  sim::devices::KeyboardController kbc([&](sim::Processor& caller) { resetsBy.push_back(caller.index()); });
  kbc.Out(cpu.p0, kPort, 1, 0xAD);  // disable keyboard: no reset
  kbc.Out(cpu.p0, kPort, 1, 0xD1);  // write output port: no reset
  EXPECT_TRUE(resetsBy.empty());
  kbc.Out(cpu.p1, kPort, 1, chipset::kKeyboardControllerPulseReset);
  EXPECT_EQ(resetsBy, std::vector<int>{1});
  EXPECT_EQ(kbc.commands(), (std::vector<uint8_t>{0xAD, 0xD1, chipset::kKeyboardControllerPulseReset}));
}

TEST(KeyboardController, StatusReadsReady) {
  sim::testing::TwoProcessors cpu;
  sim::devices::KeyboardController kbc(nullptr);
  const uint32_t status = kbc.In(cpu.p0, kPort, 1);
  EXPECT_EQ(status & (kInputBufferFull | kOutputBufferFull), 0u);
  kbc.Out(cpu.p0, kPort, 1, chipset::kKeyboardControllerPulseReset);  // no callback: nothing happens
  EXPECT_EQ(kbc.In(cpu.p0, kPort, 1), status);
}

}  // namespace
