// The semaphore registers and the other agent's side of Peterson's rule:
// raise the flag, give the other party the turn, wait while the other party
// wants in and has the turn.
#include "sim/devices/semaphore_block.h"

#include <algorithm>

#include "platform/chipset.h"
#include "sim/devices/dword_access.h"

namespace sim::devices {

using namespace chipset::smi;

SemaphoreBlock::SemaphoreBlock(std::vector<Wish> wishes) : wishes_(std::move(wishes)) {
  std::stable_sort(wishes_.begin(), wishes_.end(),
                   [](const Wish& a, const Wish& b) { return a.fromPs < b.fromPs; });
}

bool SemaphoreBlock::IsRegister(uint32_t offset) {
  return offset == kSemaphoreFlags || offset == kSemaphoreTurn;
}

bool SemaphoreBlock::driver_flag() const {
  return (flags_ & kDriverFlag) != 0;
}

// The agent's wait ends when the driver does not want in, or the driver gave
// the agent the turn.
bool SemaphoreBlock::AgentMayEnter() const {
  return !driver_flag() || (turn_ & kTurnAgent) != 0;
}

void SemaphoreBlock::AdvanceTo(uint64_t nowPs) {
  while (next_ < wishes_.size()) {
    const Wish& wish = wishes_[next_];
    switch (state_) {
      case AgentState::kIdle: {
        const uint64_t raiseAt = std::max(wish.fromPs, lastLeftPs_);
        if (raiseAt > nowPs) return;
        flags_ |= kAgentFlag;
        turn_ &= ~kTurnAgent;  // the driver goes first
        state_ = AgentState::kWaiting;
        waitingSincePs_ = raiseAt;
        events_.push_back({AgentEvent::Kind::kRaised, raiseAt, next_});
        break;
      }
      case AgentState::kWaiting:
        if (!AgentMayEnter()) return;  // only a driver write can change that
        state_ = AgentState::kInside;
        enteredAtPs_ = std::max(waitingSincePs_, lastDriverWritePs_);
        events_.push_back({AgentEvent::Kind::kEntered, enteredAtPs_, next_});
        break;
      case AgentState::kInside: {
        const uint64_t leaveAt = std::max(wish.untilPs, enteredAtPs_);
        if (leaveAt > nowPs) return;
        flags_ &= ~kAgentFlag;
        state_ = AgentState::kIdle;
        lastLeftPs_ = leaveAt;
        events_.push_back({AgentEvent::Kind::kLeft, leaveAt, next_});
        ++next_;
        break;
      }
    }
  }
}

uint32_t SemaphoreBlock::Read(uint32_t offset, uint64_t nowPs, int processor) {
  AdvanceTo(nowPs);
  const uint32_t value = offset == kSemaphoreFlags ? flags_ : turn_;
  accesses_.push_back({nowPs, processor, offset, false, value});
  return value;
}

void SemaphoreBlock::Write(uint32_t offset, uint32_t bits, uint32_t byteMask, uint64_t nowPs, int processor) {
  AdvanceTo(nowPs);
  if (offset == kSemaphoreFlags) {
    // The agent's flag belongs to the agent: the driver's write keeps it.
    const uint32_t writable = byteMask & ~kAgentFlag;
    flags_ = Merge(flags_, bits, writable);
  } else {
    turn_ = Merge(turn_, bits, byteMask);
  }
  lastDriverWritePs_ = std::max(lastDriverWritePs_, nowPs);
  accesses_.push_back({nowPs, processor, offset, true, offset == kSemaphoreFlags ? flags_ : turn_});
  // A waiting agent may get in at this very write.
  AdvanceTo(nowPs);
}

}  // namespace sim::devices
