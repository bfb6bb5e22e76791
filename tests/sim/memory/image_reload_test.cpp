// Every boot starts from the image-load state of every driver global: a
// module's globals, changed by one boot, are back at their load values for
// the next; and driver globals lie below 4 GB, where the design stores
// 32-bit addresses of them.
#include <gtest/gtest.h>

#include <string>

#include "sim/machine/machine.h"
#include "sim/memory/image_reload.h"
#include "tests/sim/memory/reload_probe_module.h"

namespace {

TEST(ImageReload, SecondBootFindsLoadValues) {
  for (int boot = 0; boot < 2; ++boot) {
    sim::Machine machine{sim::MachineConfig{}};
    EXPECT_EQ(probe::counter(), 0x1234u) << "boot " << boot;
    EXPECT_EQ(probe::table_entry(2), 3u);
    EXPECT_EQ(probe::table_entry(5), 0u);
    EXPECT_EQ(std::u16string(probe::name()), u"probe");
    probe::Scribble();
    EXPECT_EQ(probe::counter(), 0x2345u);
  }
}

TEST(ImageReload, DriverDataIsOnePageAlignedSectionHoldingTheGlobals) {
  const sim::DriverDataRange range = sim::DriverData();
  ASSERT_LT(range.start, range.end);
  EXPECT_EQ(range.start % 0x1000, 0u);
  EXPECT_EQ(range.end % 0x1000, 0u);
  EXPECT_GE(probe::address_of_counter(), range.start);
  EXPECT_LT(probe::address_of_counter(), range.end);
}

TEST(NonPieHost, DriverGlobalsLieBelow4Gb) {
  EXPECT_LT(probe::address_of_counter(), 0x100000000ULL);
}

}  // namespace
