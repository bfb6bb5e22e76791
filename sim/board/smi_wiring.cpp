// The SMI semaphore block's locating registers on a board: which path the
// board's processor takes, the values each register gets from
// `smi.semaphore_base`, and the refusal of a register the board gives that
// points elsewhere.
#include "sim/board/smi_wiring.h"

#include <optional>
#include <string>

#include "mp/smi_semaphore_registers.h"
#include "sim/board/board.h"
#include "sim/board/board_sections.h"
#include "sim/board/json_values.h"

namespace sim::board {

namespace {

using nlohmann::json;
using namespace smi_semaphore;

// Makes the registers that locate the SMI semaphore block agree with the configured base.
// WireSmiLocator picks the path from the CPU model: one internal register, or a presence bit and a
// select bit followed by an MSR or a configuration register. On either path a register the board
// gives is checked against the base and a disagreement throws BoardError, while one it does not
// give is filled in. The base is taken from the device configuration, which must be set before the
// call.
constexpr uint8_t kFamily15h = 0x15;
constexpr uint8_t kModel6xFirst = 0x60;
constexpr uint8_t kModel6xLast = 0x6F;

constexpr char kBaseKey[] = "smi.semaphore_base";

bool HasOwnLocator(const CpuModel& m) {
  return m.family == kFamily15h && m.model >= kModel6xFirst && m.model <= kModel6xLast &&
         m.packageType == kPackageTypeWithOwnLocator;
}

std::string InternalKey(uint32_t index) {
  return "internal_registers." + Hex(index);
}
std::string PciKey(uint32_t offset) {
  return "pci " + std::to_string(kLocatorFunction.bus) + ":" + std::to_string(kLocatorFunction.device) + "." +
         std::to_string(kLocatorFunction.function) + " offset " + Hex(offset);
}

[[noreturn]] void Disagree(const std::string& key, uint64_t value, const std::string& says, uint32_t base) {
  throw BoardError(key + " = " + Hex(value) + " " + says + ", but " + kBaseKey + " is " + Hex(base));
}

// The last value the board gives device 0:8.0 at `offset`, if any.
PciRegister* GivenPci(Board* b, uint32_t offset) {
  // The scan does not stop at the first match, so the last duplicate wins. The result points into
  // b->pci, and the push_back in SetPci may invalidate it, so it should not be held across that
  // call.
  PciRegister* found = nullptr;
  for (PciRegister& r : b->pci) {
    if (r.bus == kLocatorFunction.bus && r.device == kLocatorFunction.device &&
        r.function == kLocatorFunction.function && r.offset == offset)
      found = &r;
  }
  return found;
}

void SetPci(Board* b, uint32_t offset, uint32_t value) {
  // Updates the same entry that GivenPci reports; earlier duplicates keep their values.
  if (PciRegister* r = GivenPci(b, offset)) {
    r->value = value;
    return;
  }
  b->pci.push_back({static_cast<uint8_t>(kLocatorFunction.bus), static_cast<uint8_t>(kLocatorFunction.device),
                    static_cast<uint8_t>(kLocatorFunction.function), offset, value});
}

void RequireAligned(uint32_t base, const std::string& path) {
  // 0xFED00000 passes, while 0xFED80000 has 0x80000 left below bit 20 and is refused. The MSR path
  // does not call this.
  if ((base & ~kBlockBaseMask) != 0) {
    throw BoardError(std::string(kBaseKey) + " = " + Hex(base) + ": " + path +
                     " holds only a 1 MB aligned base (bits 31:20)");
  }
}

// Every other processor: the base in the internal register's bits 31:20.
void WireInternalBase(uint32_t base, Board* b) {
  RequireAligned(base, InternalKey(SemaphoreBaseInternal::kIndex));
  const uint32_t index = SemaphoreBaseInternal::kIndex;
  auto given = b->internalRegisters.find(index);
  if (given != b->internalRegisters.end()) {
    // Only the base field is compared, so the other bits of a register the board gives are free
    // and stay as they are.
    if (SemaphoreBaseInternal(given->second).block_base() != base) {
      Disagree(InternalKey(index), given->second,
               "locates a block at " + Hex(SemaphoreBaseInternal(given->second).block_base()), base);
    }
    return;
  }
  // The base can serve as the whole register value because the alignment check has shown its low
  // 20 bits to be zero.
  b->internalRegisters[index] = base;
}

// Settles where the block's base is held. The select register wins when the board gives it, but
// must agree with smi.locate if both are present. With neither, the MSR is used.
SmiLocate ReadLocate(const json& smi, Board* b) {
  std::optional<SmiLocate> chosen;
  if (smi.is_object() && smi.contains("locate")) {
    // A value that is not a string becomes empty here and so ends in the same error as an unknown
    // word.
    const std::string v = smi["locate"].is_string() ? smi["locate"].get<std::string>() : "";
    if (v == "msr") {
      chosen = SmiLocate::kMsr;
    } else if (v == "config") {
      chosen = SmiLocate::kConfig;
    } else {
      throw BoardError("smi.locate: \"msr\" or \"config\", got " + smi["locate"].dump());
    }
  }
  if (const PciRegister* select = GivenPci(b, SemaphoreBaseSelect::kOffset)) {
    const SmiLocate given =
        SemaphoreBaseSelect(select->value).base_in_msr() ? SmiLocate::kMsr : SmiLocate::kConfig;
    // `chosen` is set only when smi.locate exists, so the message below can index that key.
    if (chosen && *chosen != given) {
      throw BoardError(PciKey(SemaphoreBaseSelect::kOffset) + " = " + Hex(select->value) + " selects the " +
                       (given == SmiLocate::kMsr ? "MSR" : "configuration register") +
                       ", but smi.locate is " + smi["locate"].dump());
    }
    return given;
  }
  return chosen.value_or(SmiLocate::kMsr);
}

void WireMsrBase(uint32_t base, Board* b) {
  const uint32_t msr = SemaphoreBaseMsr::kNumber;
  for (size_t i = 0; i < b->processors.size(); ++i) {
    auto& msrs = b->processors[i].msrs;
    auto given = msrs.find(msr);
    // Being in the map is not enough: a value that is not listed in givenMsrs did not come from
    // the board's keys and is overwritten below. Each processor is decided separately, so one may
    // give the MSR while the others are filled in.
    if (given != msrs.end() && b->processors[i].givenMsrs.count(msr) != 0) {
      const uint32_t low = static_cast<uint32_t>(SemaphoreBaseMsr(given->second).block_base());
      if (low != base) {
        Disagree("msrs." + Hex(msr) + " (processor " + std::to_string(i) + ")", given->second,
                 "locates a block at " + Hex(low), base);
      }
      continue;
    }
    msrs[msr] = base;
  }
}

void WireConfigBase(uint32_t base, Board* b) {
  // Runs before the lookup, so a misaligned base is reported as such and not as a disagreement
  // with a given register.
  RequireAligned(base, PciKey(SemaphoreBaseConfig::kOffset));
  const uint32_t offset = SemaphoreBaseConfig::kOffset;
  if (const PciRegister* given = GivenPci(b, offset)) {
    const uint32_t at = SemaphoreBaseConfig(given->value).block_base();
    if (at != base) Disagree(PciKey(offset), given->value, "locates a block at " + Hex(at), base);
    return;
  }
  SetPci(b, offset, base);
}

// Family 15h models 60h-6Fh in package type 2: the presence bit, then the
// select bit and the MSR or the configuration register.
void WireOwnLocator(const json& smi, uint32_t base, Board* b) {
  const uint32_t index = SemaphorePresence15h::kIndex;
  auto given = b->internalRegisters.find(index);
  if (given != b->internalRegisters.end()) {
    if (!SemaphorePresence15h(given->second).block_present())
      Disagree(InternalKey(index), given->second, "says there is no block (bit 2 clear)", base);
  } else {
    // Starts from 0, so the presence bit is the only one set in a register the board left out.
    b->internalRegisters[index] = SemaphorePresence15h(0).set_block_present(true).value();
  }
  // Must run before SetPci below: once the select register has been written, ReadLocate would take
  // it for one the board gave.
  const SmiLocate locate = ReadLocate(smi, b);
  const PciRegister* select = GivenPci(b, SemaphoreBaseSelect::kOffset);
  // Keeps the other bits of a given select register. Its select bit does not change either, since
  // ReadLocate returned what that bit says.
  const uint32_t selectValue = select != nullptr ? select->value : 0;
  SetPci(b, SemaphoreBaseSelect::kOffset,
         SemaphoreBaseSelect(selectValue).set_base_in_msr(locate == SmiLocate::kMsr).value());
  if (locate == SmiLocate::kMsr) {
    WireMsrBase(base, b);
  } else {
    WireConfigBase(base, b);
  }
}

}  // namespace

void WireSmiLocator(const json& smi, Board* b) {
  const bool ownLocator = HasOwnLocator(b->model);
  // Refused even when no base is configured, because on the internal register path the key would
  // have no effect.
  if (!ownLocator && smi.is_object() && smi.contains("locate")) {
    throw BoardError(
        "smi.locate: only family 15h models 60h-6Fh in package type 2 locate the block "
        "through device 0:8.0; this board uses " +
        InternalKey(SemaphoreBaseInternal::kIndex));
  }
  // Without a base the board has no block, and the registers stay as the
  // board gives them.
  const std::optional<uint32_t> base = b->machine.devices.smi.semaphoreBase;
  // Tests whether a base is present, not whether it is nonzero: a base of 0 goes on to the wiring
  // below.
  if (!base) {
    // Called for its checks alone, and the result is dropped: a bad smi.locate, or one that
    // contradicts the select register, is refused on a board without a block too.
    if (ownLocator) ReadLocate(smi, b);
    return;
  }
  if (ownLocator) {
    WireOwnLocator(smi, *base, b);
  } else {
    WireInternalBase(*base, b);
  }
  // A base of 0 reads as no block on every path: the registers say 0 and
  // the device has no block to answer from.
  if (*base == 0) b->machine.devices.smi.semaphoreBase.reset();
}

}  // namespace sim::board
