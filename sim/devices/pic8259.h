// One 8259 programmable interrupt controller: the initialisation sequence
// (ICW1-ICW4), the interrupt mask (OCW1), end of interrupt and priority
// rotation (OCW2), the IRR/ISR read select and special mask mode (OCW3), and
// the request, in-service and acknowledge logic of its eight lines.
#pragma once

#include <cstdint>
#include <optional>

namespace sim::devices {

class Pic8259 {
 public:
  static constexpr unsigned kLines = 8;
  // The word the data port expects next; kOperational once the sequence
  // that ICW1 started is complete.
  enum class InitStep { kOperational, kIcw2, kIcw3, kIcw4 };

  // --- the two ports ---
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);
  uint8_t ReadCommand() const;  // IRR or ISR, as OCW3 selected
  uint8_t ReadData() const;     // the mask register

  // --- the eight input lines ---
  // Trigger mode per line (the chipset's edge/level register): bit n = 1
  // makes line n level-triggered. ICW1 can make all of them level-triggered.
  void SetEdgeLevel(uint8_t levelLines) { edgeLevel_ = levelLines; }
  void Raise(unsigned line);
  void Lower(unsigned line);
  // The line an acknowledge would deliver now: the highest-priority request
  // that is unmasked and not held back by an in-service line of equal or
  // higher priority.
  std::optional<unsigned> Pending() const;
  // The interrupt-acknowledge cycle: moves the pending line from IRR to ISR
  // (not in automatic-EOI mode) and returns it; nullopt is a spurious
  // acknowledge (no line pending).
  std::optional<unsigned> Acknowledge();

  // --- state, for tests and reports ---
  InitStep init_step() const { return initStep_; }
  uint32_t completed_initializations() const { return initializations_; }
  uint8_t vector_base() const { return vectorBase_; }
  uint8_t mask() const { return imr_; }
  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }
  uint8_t icw1() const { return icw1_; }
  uint8_t icw3() const { return icw3_; }  // master: bit per slave line; slave: its identity
  uint8_t icw4() const { return icw4_; }
  bool reads_isr() const { return readIsr_; }
  bool special_mask() const { return specialMask_; }
  unsigned lowest_priority_line() const { return lowestPriority_; }
  bool LevelTriggered(unsigned line) const;

 private:
  void Initialize(uint8_t icw1);
  void FinishOrNext(InitStep next);
  void EndOfInterrupt(uint8_t command, unsigned level);
  // Line numbers from highest to lowest priority.
  unsigned ByPriority(unsigned rank) const;

  InitStep initStep_ = InitStep::kOperational;
  uint32_t initializations_ = 0;
  uint8_t icw1_ = 0;
  uint8_t icw3_ = 0;
  uint8_t icw4_ = 0;
  uint8_t vectorBase_ = 0;
  uint8_t imr_ = 0;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t inputs_ = 0;  // lines currently raised
  uint8_t edgeLevel_ = 0;
  bool readIsr_ = false;
  bool specialMask_ = false;
  bool rotateOnAutoEoi_ = false;
  unsigned lowestPriority_ = kLines - 1;  // line 0 first after initialisation
};

}  // namespace sim::devices
