// CMOS: which byte each index/data pair reaches, the NMI-mask bit of the
// standard index port, board-set contents, and the read-modify-write of the
// S3 flag in the second bank.
#include "sim/devices/cmos.h"

#include <gtest/gtest.h>

#include "platform/chipset.h"
#include "tests/sim/devices/device_test_support.h"

namespace {

using sim::testing::In8;
using sim::testing::Out8;
namespace port = chipset::port;

// Exercises the simulated CMOS through its two index/data port pairs. An index written to one port
// selects the byte that the data port of the same pair then reads or writes, so the index has to
// come first. The two pairs keep separate indexes but work on the same bytes, and the tests
// compare what the ports return with the device's own view of its contents.
struct CmosCase {
  uint16_t indexPort;
  uint8_t indexWritten;
  uint8_t byteReached;
  bool nmiMasked;
};

class CmosAddressing : public ::testing::TestWithParam<CmosCase> {};

TEST_P(CmosAddressing, IndexPortSelectsTheByte) {
  const CmosCase& c = GetParam();
  sim::testing::TwoProcessors cpu;
  sim::devices::Cmos cmos;
  // In both pairs the data port directly follows the index port: 0x71 after 0x70, 0x73 after 0x72.
  const uint16_t dataPort = static_cast<uint16_t>(c.indexPort + 1);
  Out8(cmos, cpu.p0, c.indexPort, c.indexWritten);
  Out8(cmos, cpu.p0, dataPort, 0x5A);
  // Looks at the whole array, so a write that also lands elsewhere fails. For 0x84 on the standard
  // pair, byte 0x04 must hold 0x5A and byte 0x84 must stay 0.
  for (unsigned i = 0; i < sim::devices::Cmos::kBytes; ++i) {
    EXPECT_EQ(cmos.byte(static_cast<uint8_t>(i)), i == c.byteReached ? 0x5A : 0x00) << i;
  }
  EXPECT_EQ(In8(cmos, cpu.p0, dataPort), 0x5A);
  EXPECT_EQ(cmos.nmi_masked(), c.nmiMasked);
}

INSTANTIATE_TEST_SUITE_P(Ports, CmosAddressing,
                         ::testing::Values(CmosCase{port::kCmosIndex, 0x0E, 0x0E, false},
                                           CmosCase{port::kCmosIndex, 0x7F, 0x7F, false},
                                           // Bit 7 of port 0x70 is the NMI mask, not an address bit.
                                           CmosCase{port::kCmosIndex, 0x84, 0x04, true},
                                           CmosCase{port::kCmosIndex, 0x80, 0x00, true},
                                           // Port 0x72 reaches every byte, the second bank included.
                                           CmosCase{port::kCmosExtendedIndex, 0x84, 0x84, false},
                                           CmosCase{port::kCmosExtendedIndex, 0x0E, 0x0E, false},
                                           CmosCase{port::kCmosExtendedIndex, 0xFF, 0xFF, false}));

TEST(Cmos, BothPairsShareTheFirstBankAndKeepTheirOwnIndex) {
  sim::testing::TwoProcessors cpu;
  // The board's contents are given as index and value pairs.
  sim::devices::Cmos cmos({{0x10, 0x11}, {0x90, 0x99}});
  Out8(cmos, cpu.p0, port::kCmosIndex, 0x10);
  // Selecting 0x90 here must not move the standard pair, whose data port still reads byte 0x10
  // next.
  Out8(cmos, cpu.p0, port::kCmosExtendedIndex, 0x90);
  EXPECT_EQ(In8(cmos, cpu.p0, port::kCmosData), 0x11);
  EXPECT_EQ(In8(cmos, cpu.p0, port::kCmosExtendedData), 0x99);
  Out8(cmos, cpu.p0, port::kCmosExtendedIndex, 0x10);
  Out8(cmos, cpu.p0, port::kCmosExtendedData, 0x22);
  EXPECT_EQ(In8(cmos, cpu.p0, port::kCmosData), 0x22) << "byte 0x10 through either pair";
  EXPECT_EQ(cmos.standard_index(), 0x10);
  EXPECT_EQ(cmos.extended_index(), 0x10);
  EXPECT_EQ(cmos.byte(0x90), 0x99);
}

TEST(Cmos, NmiMaskFollowsEachIndexWrite) {
  sim::testing::TwoProcessors cpu;
  sim::devices::Cmos cmos;
  Out8(cmos, cpu.p0, port::kCmosIndex, 0x8F);
  EXPECT_TRUE(cmos.nmi_masked());
  // The index port reads back the full value written, mask bit included, although bit 7 takes no
  // part in selecting the byte.
  EXPECT_EQ(In8(cmos, cpu.p0, port::kCmosIndex), 0x8F);
  Out8(cmos, cpu.p0, port::kCmosIndex, 0x0F);
  EXPECT_FALSE(cmos.nmi_masked());
  // The mask was cleared just before, so this write would show if bit 7 of the extended index also
  // set it.
  Out8(cmos, cpu.p0, port::kCmosExtendedIndex, 0x8F);
  EXPECT_FALSE(cmos.nmi_masked()) << "port 0x72 has no NMI mask";
}

TEST(Cmos, S3FlagReadModifyWriteKeepsTheOtherBits) {
  sim::testing::TwoProcessors cpu;
  // The two indexes differ in bit 7 alone, so a write that lost that bit would land on 0x04. Bit 1
  // is clear in 0xA5, and setting it gives 0xA7.
  sim::devices::Cmos cmos({{0x84, 0xA5}, {0x04, 0x3C}});
  constexpr uint8_t kS3Flag = 1u << 1;
  Out8(cmos, cpu.p0, port::kCmosExtendedIndex, 0x84);
  const uint8_t old = In8(cmos, cpu.p0, port::kCmosExtendedData);
  Out8(cmos, cpu.p0, port::kCmosExtendedIndex, 0x84);
  Out8(cmos, cpu.p0, port::kCmosExtendedData, old | kS3Flag);
  EXPECT_EQ(cmos.byte(0x84), 0xA7);
  EXPECT_EQ(cmos.byte(0x04), 0x3C) << "the first-bank alias of 0x84 is not touched";
}

}  // namespace
