// Code addresses by routine name: the machine code's routines and their
// copies in low memory, the compiled routines the dispatch hands to APs,
// and the scenario's own procedures and handlers.
#include "sim/report/routine_names.h"

#include "interrupts/default_exception_handler.h"
#include "mp/ap_code.h"
#include "mp/bsp_role.h"
#include "sim/board/json_values.h"
#include "sim/scenario/procedure_library.h"
#include "sim/scenario/test_handlers.h"

namespace sim::report {

namespace {

// Turns a code address into a label by trying one source after another and returning at the first
// match. Address ranges come first, so an address in the middle of the halt loop or of a
// low-memory copy still gets its name. Exact entry addresses follow, then the scenario's
// procedures and handlers, and plain hex is what remains.
uint64_t AddressOf(const void* p) {
  return reinterpret_cast<uint64_t>(p);
}

// Half-open: with begin 0x1000 and end 0x1010, 0x100f is inside and 0x1010 is not.
bool Within(uint64_t address, uint64_t begin, uint64_t end) {
  return address >= begin && address < end;
}

}  // namespace

std::string RoutineName(uint64_t address, uint64_t haltLoopCopy) {
  const uint64_t haltBytes = AddressOf(ApHaltLoopEnd) - AddressOf(ApHaltLoop);
  if (Within(address, AddressOf(ApHaltLoop), AddressOf(ApHaltLoopEnd))) return "ApHaltLoop";
  // The zero test must come first: with no copy, the range would start at 0 and claim the lowest
  // addresses.
  if (haltLoopCopy != 0 && Within(address, haltLoopCopy, haltLoopCopy + haltBytes))
    return "ApHaltLoop (copy)";
  if (Within(address, kApTrampolineAddress, kApTrampolineAddress + ApTrampolineLength))
    return "ApTrampoline (copy)";
  struct Known {
    const char* name;
    uint64_t address;
  } const known[] = {
      {"ApTrampoline", AddressOf(ApTrampoline)},
      {"ApInitialEntry", AddressOf(ApInitialEntry)},
      {"ApRestartEntry", AddressOf(ApRestartEntry)},
      {"ApIdleLoop", AddressOf(reinterpret_cast<const void*>(&ApIdleLoop))},
      {"SetBspRole", AddressOf(reinterpret_cast<const void*>(&SetBspRole))},
      {"DefaultExceptionHandler", AddressOf(reinterpret_cast<const void*>(&DefaultExceptionHandler))}};
  for (const Known& k : known) {
    // Only the entry address matches here; an address further inside one of these routines falls
    // through to the lookups below.
    if (k.address == address) return k.name;
  }
  std::string name = scenario::ProcedureLibrary::NameOf(address);
  if (!name.empty()) return "procedure " + name;
  name = scenario::TestHandlers::NameOf(address);
  if (!name.empty()) return "handler " + name;
  return board::Hex(address);
}

}  // namespace sim::report
