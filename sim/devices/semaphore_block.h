// The two-party hardware semaphore that guards the SMI-disable byte: the
// flag register (bit 0 the driver's request, bit 1 the other agent's) and the
// turn register, with a scripted other agent that follows Peterson's rule
// from its side. Its wishes are virtual-time intervals; its state is brought
// up to the caller's clock before every access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::devices {

class SemaphoreBlock {
 public:
  // The agent wants the byte from `fromPs` until `untilPs`. It raises its
  // flag at `fromPs` (or when its previous wish ended, if later) and gives
  // the driver the turn; it enters once the driver's flag is clear or the
  // turn is its own; it leaves at `untilPs`, or as soon as it got in if that
  // is later, and drops its flag.
  struct Wish {
    uint64_t fromPs;
    uint64_t untilPs;
  };

  enum class AgentState { kIdle, kWaiting, kInside };

  struct AgentEvent {
    enum class Kind { kRaised, kEntered, kLeft };
    Kind kind;
    uint64_t timePs;
    size_t wish;  // index into the wishes, in time order
  };

  struct RegisterAccess {
    uint64_t timePs;
    int processor;
    uint32_t offset;  // kSemaphoreFlags or kSemaphoreTurn
    bool write;
    uint32_t value;  // read, or the register after the write
  };

  explicit SemaphoreBlock(std::vector<Wish> wishes);

  // Plays the agent's script up to `nowPs`. The driver's flag and the turn
  // have not changed since the last driver write, so the agent's entry, if
  // it was waiting, happened at that write or at its own raise.
  void AdvanceTo(uint64_t nowPs);

  // Driver accesses, at the caller's clock (AdvanceTo first). The agent's
  // flag is not writable by the driver.
  uint32_t Read(uint32_t offset, uint64_t nowPs, int processor);
  void Write(uint32_t offset, uint32_t bits, uint32_t byteMask, uint64_t nowPs, int processor);
  static bool IsRegister(uint32_t offset);

  uint32_t flags() const { return flags_; }
  uint32_t turn() const { return turn_; }
  bool driver_flag() const;
  AgentState agent_state() const { return state_; }
  bool agent_inside() const { return state_ == AgentState::kInside; }
  const std::vector<Wish>& wishes() const { return wishes_; }
  const std::vector<AgentEvent>& agent_events() const { return events_; }
  const std::vector<RegisterAccess>& accesses() const { return accesses_; }

 private:
  bool AgentMayEnter() const;

  std::vector<Wish> wishes_;
  size_t next_ = 0;  // the wish being served
  AgentState state_ = AgentState::kIdle;
  uint64_t waitingSincePs_ = 0;
  uint64_t enteredAtPs_ = 0;
  uint64_t lastLeftPs_ = 0;
  uint64_t lastDriverWritePs_ = 0;
  uint32_t flags_ = 0;
  uint32_t turn_ = 0;
  std::vector<AgentEvent> events_;
  std::vector<RegisterAccess> accesses_;
};

}  // namespace sim::devices
