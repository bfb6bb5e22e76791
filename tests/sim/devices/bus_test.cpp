// The port and memory-mapped buses: lookups at range edges, unclaimed
// addresses, and overlapping claims refused with both ranges named.
#include "sim/devices/bus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Checks how sim::IoBus maps an address to the device that claimed it. The stub devices do nothing
// when accessed; the tests compare the pointer a lookup returns with the address of a stub, so
// identity is all that is observed. Ports are claimed by first and last number, both inclusive,
// while memory is claimed by base and size. The two overlap tests share one table of ranges, which
// the memory test scales up to addresses.
struct NullPort final : sim::PortDevice {
  uint32_t In(sim::Processor&, uint16_t, sim::Width) override { return 0; }
  void Out(sim::Processor&, uint16_t, sim::Width, uint32_t) override {}
};
struct NullMmio final : sim::MmioDevice {
  uint64_t Read(sim::Processor&, uint64_t, sim::Width) override { return 0; }
  void Write(sim::Processor&, uint64_t, sim::Width, uint64_t) override {}
};

TEST(IoBus, PortLookupsHonourRangeEdges) {
  sim::IoBus bus;
  NullPort cmos, post, pci;
  bus.AddPorts(0x70, 0x73, cmos);
  bus.AddPorts(0x80, 0x80, post);
  bus.AddPorts(0xCFC, 0xCFF, pci);
  EXPECT_EQ(bus.FindPort(0x6F), nullptr);
  EXPECT_EQ(bus.FindPort(0x70), &cmos);
  EXPECT_EQ(bus.FindPort(0x73), &cmos);
  EXPECT_EQ(bus.FindPort(0x74), nullptr);
  EXPECT_EQ(bus.FindPort(0x80), &post);
  EXPECT_EQ(bus.FindPort(0x81), nullptr);
  EXPECT_EQ(bus.FindPort(0xCFB), nullptr);
  EXPECT_EQ(bus.FindPort(0xCFE), &pci);
  EXPECT_EQ(bus.FindPort(0xFFFF), nullptr);
  EXPECT_EQ(bus.FindPort(0), nullptr);
}

TEST(IoBus, MmioLookupsHonourRangeEdges) {
  sim::IoBus bus;
  NullMmio apic, window;
  bus.AddMmio(0xFEE00000, 0x1000, apic);
  // Claimed after the higher page, yet mmio_windows() must list it first: the list is ordered by
  // base, not by the order of the claims. Its last byte is 0xF8000000 + 0x4000000 - 1 =
  // 0xFBFFFFFF.
  bus.AddMmio(0xF8000000, 0x4000000, window);
  EXPECT_EQ(bus.FindMmio(0xF7FFFFFF), nullptr);
  EXPECT_EQ(bus.FindMmio(0xF8000000), &window);
  EXPECT_EQ(bus.FindMmio(0xFBFFFFFF), &window);
  EXPECT_EQ(bus.FindMmio(0xFC000000), nullptr);
  EXPECT_EQ(bus.FindMmio(0xFFFFFFFF), nullptr);
  EXPECT_EQ(bus.FindMmio(0xFEDFFFFF), nullptr);
  EXPECT_EQ(bus.FindMmio(0xFEE00FFF), &apic);
  EXPECT_EQ(bus.FindMmio(0xFEE01000), nullptr);
  EXPECT_EQ(bus.FindMmio(0), nullptr);
  // A range ending at the top of the address space.
  NullMmio top;
  // Base plus size is 2^64 here, which wraps to 0 in 64 bits, so a lookup that compared against an
  // exclusive end would miss the whole range.
  bus.AddMmio(0xFFFFFFFFFFFFF000ULL, 0x1000, top);
  EXPECT_EQ(bus.FindMmio(UINT64_MAX), &top);

  const auto windows = bus.mmio_windows();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].base, 0xF8000000u);
  EXPECT_EQ(windows[0].size, 0x4000000u);
  EXPECT_EQ(windows[1].base, 0xFEE00000u);
  EXPECT_EQ(windows[2].size, 0x1000u);
}

// Both ends are inclusive; refused says whether the claim must throw.
struct OverlapCase {
  uint64_t first;
  uint64_t last;
  bool refused;
};

// Against a claimed range 0x70-0x73 (ports) or 0x7000-0x73FF (memory).
const OverlapCase kOverlaps[] = {
    {0x6F, 0x70, true},   // reaches the first port
    {0x73, 0x74, true},   // starts on the last port
    {0x71, 0x72, true},   // inside
    {0x60, 0x80, true},   // encloses
    {0x70, 0x73, true},   // the same range
    {0x74, 0x74, false},  // just after
    {0x60, 0x6F, false},  // just before
};

TEST(IoBus, OverlappingPortClaimsAreRefused) {
  for (const OverlapCase& c : kOverlaps) {
    SCOPED_TRACE(c.first);
    sim::IoBus bus;
    NullPort claimed, other;
    bus.AddPorts(0x70, 0x73, claimed);
    const auto add = [&] {
      bus.AddPorts(static_cast<uint16_t>(c.first), static_cast<uint16_t>(c.last), other);
    };
    if (c.refused) {
      EXPECT_THROW(add(), std::invalid_argument);
      // A refused claim must leave nothing behind, not even on its free ports: for 0x60-0x80 the
      // lookup of 0x60 still gives null. Comparing with 0x70 alone is enough because no refused
      // row starts above 0x73.
      EXPECT_EQ(bus.FindPort(static_cast<uint16_t>(c.first)), c.first >= 0x70 ? &claimed : nullptr);
    } else {
      EXPECT_NO_THROW(add());
      EXPECT_EQ(bus.FindPort(static_cast<uint16_t>(c.first)), &other);
    }
    EXPECT_EQ(bus.FindPort(0x71), &claimed);
  }
}

TEST(IoBus, OverlappingMmioClaimsAreRefused) {
  for (const OverlapCase& c : kOverlaps) {
    SCOPED_TRACE(c.first);
    sim::IoBus bus;
    NullMmio claimed, other;
    bus.AddMmio(0x7000, 0x400, claimed);
    // One unit of the table becomes a 256-byte block, so the row 0x73-0x74 turns into
    // 0x7300-0x74FF with size 0x200. Filling the low byte of last keeps neighbouring rows adjacent
    // without a gap.
    const uint64_t first = c.first << 8;
    const uint64_t last = (c.last << 8) | 0xFF;
    const auto add = [&] { bus.AddMmio(first, last - first + 1, other); };
    if (c.refused) {
      EXPECT_THROW(add(), std::invalid_argument);
    } else {
      EXPECT_NO_THROW(add());
      EXPECT_EQ(bus.FindMmio(first), &other);
    }
    EXPECT_EQ(bus.FindMmio(0x7100), &claimed);
  }
}

TEST(IoBus, RefusalNamesBothRanges) {
  sim::IoBus bus;
  NullPort a, b;
  bus.AddPorts(0x20, 0x21, a);
  try {
    bus.AddPorts(0x21, 0x22, b);
    FAIL() << "overlap accepted";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    // The new range and the one it runs into, both in hexadecimal with inclusive ends; they share
    // port 0x21 alone.
    EXPECT_NE(what.find("0x21-0x22"), std::string::npos) << what;
    EXPECT_NE(what.find("0x20-0x21"), std::string::npos) << what;
  }
}

TEST(IoBus, EmptyAndWrappingRangesAreRefused) {
  sim::IoBus bus;
  NullPort port;
  NullMmio mmio;
  EXPECT_THROW(bus.AddPorts(0x80, 0x7F, port), std::invalid_argument);
  EXPECT_THROW(bus.AddMmio(0x1000, 0, mmio), std::invalid_argument);
  // Only 0x1000 bytes remain above this base, so the end would wrap round to 0x1000.
  EXPECT_THROW(bus.AddMmio(0xFFFFFFFFFFFFF000ULL, 0x2000, mmio), std::invalid_argument);
  EXPECT_TRUE(bus.mmio_windows().empty());
}

}  // namespace
