// POST-code ports: the log keeps port, width, value, processor and virtual
// time of every write in order; reads return the port's last value.
#include "sim/devices/post_ports.h"

#include <gtest/gtest.h>

#include "platform/chipset.h"
#include "tests/sim/devices/device_test_support.h"

namespace {

namespace port = chipset::port;

TEST(PostPorts, LogsEveryWriteWithProcessorAndTime) {
  sim::testing::TwoProcessors cpu;
  sim::devices::PostPorts post;
  // The clocks differ so that each entry's time shows whose clock was read. The second write
  // carries a later time than the third, so the log must follow call order and not time order.
  cpu.p0.clock = 1'000;
  cpu.p1.clock = 7'500'000;
  post.Out(cpu.p0, port::kPostCode, 4, 0x300E0001);  // a fatal-stop code
  post.Out(cpu.p1, port::kPostCodeSecondary, 2, 0xDEAD);
  post.Out(cpu.p0, port::kPostCode, 1, 0x0D);   // an exception vector
  post.Out(cpu.p1, port::kPostCode, 1, 0x1FF);  // only the low byte goes out

  struct Expected {
    uint16_t port;
    unsigned width;
    uint32_t value;
    int processor;
    uint64_t timePs;
  };
  // The last value was written as 0x1FF with width 1, so the log must hold it already cut to 0xFF.
  const Expected expected[] = {{port::kPostCode, 4, 0x300E0001, 0, 1'000},
                               {port::kPostCodeSecondary, 2, 0xDEAD, 1, 7'500'000},
                               {port::kPostCode, 1, 0x0D, 0, 1'000},
                               {port::kPostCode, 1, 0xFF, 1, 7'500'000}};
  // Stops the test on a length mismatch, before the loop could index past the end of the log.
  ASSERT_EQ(post.log().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(post.log()[i].port, expected[i].port);
    EXPECT_EQ(post.log()[i].width, expected[i].width);
    EXPECT_EQ(post.log()[i].value, expected[i].value);
    EXPECT_EQ(post.log()[i].processor, expected[i].processor);
    EXPECT_EQ(post.log()[i].timePs, expected[i].timePs);
  }
}

TEST(PostPorts, ReadsReturnEachPortsLastValue) {
  sim::testing::TwoProcessors cpu;
  sim::devices::PostPorts post;
  // A port that was never written reads as zero.
  EXPECT_EQ(post.In(cpu.p0, port::kPostCode, 1), 0u);
  post.Out(cpu.p0, port::kPostCode, 4, 0x12345678);
  post.Out(cpu.p0, port::kPostCodeSecondary, 2, 0xDEAD);
  // The other processor reads what the first one wrote, so the value belongs to the port and not
  // to the writer.
  EXPECT_EQ(post.In(cpu.p1, port::kPostCode, 4), 0x12345678u);
  // A narrow read returns the low part of the last value: 0x12345678 gives 0x78. A read wider than
  // the last write, as below, has zeros above it.
  EXPECT_EQ(post.In(cpu.p1, port::kPostCode, 1), 0x78u);
  EXPECT_EQ(post.In(cpu.p1, port::kPostCodeSecondary, 4), 0xDEADu);
  EXPECT_EQ(post.last(port::kPostCode), 0x12345678u);
  EXPECT_EQ(post.log().size(), 2u) << "reads are not logged";
}

}  // namespace
