// The driver's own start-up entry, run in the emulator, waiting on words
// the boot processor never writes: one AP exchanging on the table's
// StartParameter, one that took an ID entry waiting on its SlotIndex, while
// the boot processor waits for the last check-in. Nothing can go on, and the
// hang report names each AP's loop inside ApInitialEntry and the word it
// reads, with its width and value.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "machine_fixtures.h"
#include "tests/mp/ap_startup_rig.h"

namespace {

std::string Word(const volatile void* address, unsigned width, uint64_t value) {
  char text[80];
  std::snprintf(text, sizeof text, "on 0x%08llx (%u-byte, value 0x%llx)",
                static_cast<unsigned long long>(reinterpret_cast<uint64_t>(address)), width,
                static_cast<unsigned long long>(value));
  return text;
}

TEST(StartupEntrySpin, UnansweredWaitsEndInAHangNamingLoopsAndWords) {
  sim::Machine machine(testing_support::Processors({0, 1, 2}));
  const mp_test::Rig rig = mp_test::BuildRig(machine, 3);
  auto run = machine.Run([&] {
    FillMailbox(rig, ApInitialEntry);
    cpu::SharedStore8(&rig.table->CheckInCount, 2);
    mp_test::WakeAll();
    while (mp_test::ArrivedCount() < 2) cpu::Pause();
    // One ID entry only, and no slot for it.
    cpu::SharedStore64(&rig.table->StartParameter, reinterpret_cast<uint64_t>(&rig.ids[1]));
    while (cpu::SharedLoad64(&rig.table->StartParameter) != 0) cpu::Pause();
    while (cpu::SharedLoad8(&rig.table->CheckInCount) != 0) cpu::Pause();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kHang) << run.waits;
  const std::string& waits = run.waits;
  EXPECT_NE(waits.find(Word(&rig.table->StartParameter, 8, 0)), std::string::npos) << waits;
  EXPECT_NE(waits.find(Word(&rig.ids[1].SlotIndex, 4, kApSlotUnassigned)), std::string::npos) << waits;
  // The BSP's own wait, natively, among the words it re-read last.
  const size_t bsp = waits.find("cpu0 (APIC 0, BSP): spinning on ");
  ASSERT_NE(bsp, std::string::npos) << waits;
  const std::string checkIn = Word(&rig.table->CheckInCount, 1, 1).substr(std::string("on ").size());
  EXPECT_NE(waits.substr(bsp, waits.find('\n', bsp) - bsp).find(checkIn), std::string::npos) << waits;
  // Both APs' loops lie inside ApInitialEntry.
  const std::regex loop(
      "cpu[12] \\(APIC [12]\\): spinning in emulated code, loop at rip 0x([0-9a-f]+)-0x([0-9a-f]+)");
  int loops = 0;
  for (std::sregex_iterator it(waits.begin(), waits.end(), loop), end; it != end; ++it, ++loops) {
    const uint64_t low = std::stoull((*it)[1].str(), nullptr, 16);
    const uint64_t high = std::stoull((*it)[2].str(), nullptr, 16);
    EXPECT_GE(low, reinterpret_cast<uint64_t>(ApInitialEntry));
    EXPECT_LT(high, reinterpret_cast<uint64_t>(ApRestartEntry));
  }
  EXPECT_EQ(loops, 2) << waits;
}

}  // namespace
