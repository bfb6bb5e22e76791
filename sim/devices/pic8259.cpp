// The 8259 controller's command decoding and its request/in-service logic.
#include "sim/devices/pic8259.h"

#include "platform/chipset.h"

namespace sim::devices {

namespace {
uint8_t Bit(unsigned line) {
  return static_cast<uint8_t>(1u << line);
}
}  // namespace

bool Pic8259::LevelTriggered(unsigned line) const {
  // Either source is enough: ICW1 switches all eight lines at once, the edge/level register one
  // line at a time.
  return chipset::pic::Icw1(icw1_).level_triggered() || (edgeLevel_ & Bit(line)) != 0;
}

unsigned Pic8259::ByPriority(unsigned rank) const {
  return (lowestPriority_ + 1 + rank) % kLines;
}

void Pic8259::WriteCommand(uint8_t value) {
  using namespace chipset::pic;
  // The initialize bit is tested before anything else, so an ICW1 restarts the sequence even when
  // an earlier one is half done.
  if (Icw1(value).initialize()) {
    Initialize(value);
    return;
  }
  if (Ocw3(value).select()) {
    const Ocw3 ocw3(value);
    // The two fields are independent, and a value that matches neither constant leaves its setting
    // as it was. One OCW3 can thus change the read select without touching special mask mode.
    if (ocw3.read_register() == kOcw3ReadIrr) readIsr_ = false;
    if (ocw3.read_register() == kOcw3ReadIsr) readIsr_ = true;
    if (ocw3.special_mask() == kOcw3SpecialMaskSet) specialMask_ = true;
    if (ocw3.special_mask() == kOcw3SpecialMaskClear) specialMask_ = false;
    return;
  }
  const Ocw2 ocw2(value);
  EndOfInterrupt(static_cast<uint8_t>(ocw2.command()), ocw2.level());
}

void Pic8259::Initialize(uint8_t icw1) {
  // ICW1 clears the mask, the in-service state and special mask mode, gives
  // line 7 the lowest priority and selects IRR for reads; without ICW4 the
  // ICW4 functions are all cleared.
  icw1_ = icw1;
  icw3_ = 0;
  icw4_ = 0;
  imr_ = 0;
  isr_ = 0;
  readIsr_ = false;
  specialMask_ = false;
  rotateOnAutoEoi_ = false;
  lowestPriority_ = kLines - 1;
  initStep_ = InitStep::kIcw2;
}

void Pic8259::FinishOrNext(InitStep next) {
  initStep_ = next;
  // Only a sequence that runs to its end is counted; one cut short by a new ICW1 is not.
  if (next == InitStep::kOperational) ++initializations_;
}

void Pic8259::WriteData(uint8_t value) {
  using namespace chipset::pic;
  const Icw1 icw1(icw1_);
  switch (initStep_) {
    case InitStep::kIcw2:
      vectorBase_ = value & kVectorBaseMask;
      // ICW1 fixes how many words follow. A single controller skips ICW3, and if it needs no ICW4
      // either, it is operational right after ICW2.
      FinishOrNext(!icw1.single()       ? InitStep::kIcw3
                   : icw1.icw4_needed() ? InitStep::kIcw4
                                        : InitStep::kOperational);
      return;
    case InitStep::kIcw3:
      icw3_ = value;
      FinishOrNext(icw1.icw4_needed() ? InitStep::kIcw4 : InitStep::kOperational);
      return;
    case InitStep::kIcw4:
      icw4_ = value;
      FinishOrNext(InitStep::kOperational);
      return;
    case InitStep::kOperational:
      // The same port carries the mask only once the sequence is over; until then a byte meant as
      // a mask is taken as the next ICW.
      imr_ = value;  // OCW1
      return;
  }
}

uint8_t Pic8259::ReadCommand() const {
  return readIsr_ ? isr_ : irr_;
}

uint8_t Pic8259::ReadData() const {
  return imr_;
}

void Pic8259::EndOfInterrupt(uint8_t command, unsigned level) {
  using namespace chipset::pic;
  switch (command) {
    case kOcw2NonSpecificEoi:
    case kOcw2RotateNonSpecificEoi:
      // The highest-priority line in service is the one being finished.
      for (unsigned rank = 0; rank < kLines; ++rank) {
        const unsigned line = ByPriority(rank);
        if (isr_ & Bit(line)) {
          isr_ &= static_cast<uint8_t>(~Bit(line));
          if (command == kOcw2RotateNonSpecificEoi) lowestPriority_ = line;
          break;
        }
      }
      return;
    case kOcw2SpecificEoi:
    case kOcw2RotateSpecificEoi:
      // The named line is cleared whatever its rank, and the rotating form moves the priority even
      // if that line was not in service.
      isr_ &= static_cast<uint8_t>(~Bit(level));
      if (command == kOcw2RotateSpecificEoi) lowestPriority_ = level;
      return;
    case kOcw2SetPriority:
      lowestPriority_ = level;
      return;
    case kOcw2RotateAutoEoiSet:
      rotateOnAutoEoi_ = true;
      return;
    case kOcw2RotateAutoEoiClear:
      rotateOnAutoEoi_ = false;
      return;
    default:  // kOcw2Nop
      return;
  }
}

void Pic8259::Raise(unsigned line) {
  const uint8_t bit = Bit(line);
  // An edge-triggered line requests on its rising edge only.
  if (LevelTriggered(line) || (inputs_ & bit) == 0) irr_ |= bit;
  // The input is recorded after the edge test, which needs the previous level. Set earlier, it
  // would hide every rising edge.
  inputs_ |= bit;
}

void Pic8259::Lower(unsigned line) {
  const uint8_t bit = Bit(line);
  inputs_ &= static_cast<uint8_t>(~bit);
  // A level request lasts only as long as its input, while an edge request stays latched until it
  // is acknowledged.
  if (LevelTriggered(line)) irr_ &= static_cast<uint8_t>(~bit);
}

std::optional<unsigned> Pic8259::Pending() const {
  for (unsigned rank = 0; rank < kLines; ++rank) {
    const unsigned line = ByPriority(rank);
    const uint8_t bit = Bit(line);
    // Special mask mode lets lower lines through while a line is in service.
    if ((isr_ & bit) && !specialMask_) return std::nullopt;
    // The last test matters in special mask mode, where the scan goes on past a line in service:
    // that line itself cannot be delivered again before its end of interrupt.
    if ((irr_ & bit) && !(imr_ & bit) && !(isr_ & bit)) return line;
  }
  return std::nullopt;
}

std::optional<unsigned> Pic8259::Acknowledge() {
  const std::optional<unsigned> line = Pending();
  if (!line) return std::nullopt;
  const uint8_t bit = Bit(*line);
  // A level-triggered line keeps its request, so if its input is still raised after the end of
  // interrupt it becomes pending again.
  if (!LevelTriggered(*line)) irr_ &= static_cast<uint8_t>(~bit);
  if (chipset::pic::Icw4(icw4_).auto_eoi()) {
    // In automatic-EOI mode the line never enters isr_, so it holds nothing back and any rotation
    // has to happen here, not in EndOfInterrupt.
    if (rotateOnAutoEoi_) lowestPriority_ = *line;
  } else {
    isr_ |= bit;
  }
  return line;
}

}  // namespace sim::devices
