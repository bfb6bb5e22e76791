// The image's role-exchange primitive (platform/x64/exchange_context.S),
// run natively on two host threads: each thread's execution context moves
// to the other thread and back, with the callee-saved registers and the
// frames intact, while what belongs to a thread (its identity) stays with
// it. The primitive uses no privileged instruction.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/x64/routines.h"

namespace {

constexpr int kSides = 2;
constexpr uint64_t kFrameMarker = 0x5EED'0000'0000'0000;

// The published contexts of the two exchanges.
volatile uint64_t gThere[kSides] = {};
volatile uint64_t gBack[kSides] = {};

struct SideRecord {
  long startedOn = 0;
  long ranOn = 0;  // between the two exchanges
  long endedOn = 0;
  uint64_t markerThere = 0;
  uint64_t markerBack = 0;
  uint64_t publishedThere = 0;
};
SideRecord gRecords[kSides];

long ThreadId() {
  return syscall(SYS_gettid);
}

// One side's context. `side` and `marker` live across both exchanges in
// callee-saved registers or this frame: they must come back as they were.
__attribute__((noinline, no_sanitize("address"))) void RunSide(int side) {
  volatile uint64_t marker = kFrameMarker + side;
  const int other = 1 - side;
  gRecords[side].startedOn = ThreadId();
  X64ExchangeExecutionContext(&gThere[side], &gThere[other]);
  gRecords[side].ranOn = ThreadId();
  gRecords[side].markerThere = marker;
  gRecords[side].publishedThere = gThere[side];
  X64ExchangeExecutionContext(&gBack[side], &gBack[other]);
  gRecords[side].endedOn = ThreadId();
  gRecords[side].markerBack = marker;
}

TEST(ExchangeExecutionContextNative, ContextsSwapThreadsAndComeBackIntact) {
  for (int i = 0; i < kSides; ++i) {
    gThere[i] = 0;
    gBack[i] = 0;
    gRecords[i] = {};
  }
  std::thread a(RunSide, 0);
  std::thread b(RunSide, 1);
  a.join();
  b.join();
  for (int side = 0; side < kSides; ++side) {
    SCOPED_TRACE("side " + std::to_string(side));
    const SideRecord& r = gRecords[side];
    const SideRecord& o = gRecords[1 - side];
    EXPECT_EQ(r.ranOn, o.startedOn) << "the context ran on the other thread";
    EXPECT_EQ(r.endedOn, r.startedOn) << "and came back to its own";
    EXPECT_NE(r.startedOn, o.startedOn);
    EXPECT_EQ(r.markerThere, kFrameMarker + side);
    EXPECT_EQ(r.markerBack, kFrameMarker + side);
    EXPECT_NE(r.publishedThere, 0u) << "the published stack pointer is not cleared";
  }
}

}  // namespace
