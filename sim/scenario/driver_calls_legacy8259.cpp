// Legacy8259 rows: every member of EFI_LEGACY_8259_PROTOCOL. GetInterruptLine
// takes the PCI handle of a board device named by Bus, Device and Function.
#include <cstring>
#include <string>

#include "platform/efi/protocols/legacy_8259.h"
#include "platform/efi/protocols/pci_io.h"
#include "sim/board/json_values.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/scenario/driver_calls.h"

namespace sim::scenario {

namespace {

using nlohmann::json;

// Unchecked cast, as for the other protocols: the pointer must come from the GUID these rows
// carry.
EFI_LEGACY_8259_PROTOCOL* Of(void* interface) {
  return static_cast<EFI_LEGACY_8259_PROTOCOL*>(interface);
}

// Shared by the rows that act on a single interrupt line. The number is not checked against the
// enumeration, so the driver sees an out-of-range line as the script gave it.
EFI_8259_IRQ Irq(const json& args) {
  return static_cast<EFI_8259_IRQ>(Argument(args, "Irq"));
}

// A UINT16 argument the member takes by pointer, null when not given.
const UINT16* Optional16(const json& args, const char* name, UINT16* storage) {
  // The reader fills a 64-bit value, which is then narrowed into the caller's storage. The
  // returned pointer is that storage, so it has to outlive the member call.
  uint64_t v = 0;
  if (!OptionalArgument(args, name, &v)) return nullptr;
  *storage = static_cast<UINT16>(v);
  return storage;
}

EFI_STATUS SetVectorBase(void* i, const json& args, json*) {
  // Only the low 8 bits are kept: 0x108 arrives as 0x08.
  const UINT8 master = static_cast<UINT8>(Argument(args, "MasterBase"));
  const UINT8 slave = static_cast<UINT8>(Argument(args, "SlaveBase"));
  return Of(i)->SetVectorBase(Of(i), master, slave);
}

EFI_STATUS GetMask(void* i, const json&, json* out) {
  // The outputs are written after the call whatever the status, so these zeros are what a script
  // sees for a value the driver did not store.
  UINT16 legacyMask = 0, legacyEdgeLevel = 0, protectedMask = 0, protectedEdgeLevel = 0;
  EFI_STATUS s = Of(i)->GetMask(Of(i), &legacyMask, &legacyEdgeLevel, &protectedMask, &protectedEdgeLevel);
  (*out)["LegacyMask"] = board::Hex(legacyMask);
  (*out)["LegacyEdgeLevel"] = board::Hex(legacyEdgeLevel);
  (*out)["ProtectedMask"] = board::Hex(protectedMask);
  (*out)["ProtectedEdgeLevel"] = board::Hex(protectedEdgeLevel);
  return s;
}

EFI_STATUS SetMask(void* i, const json& args, json*) {
  // One variable per argument, so that each pointer has its own target until the call returns.
  // With only "LegacyMask" given, the driver receives a pointer to a and three nulls.
  UINT16 a = 0, b = 0, c = 0, d = 0;
  return Of(i)->SetMask(Of(i), Optional16(args, "LegacyMask", &a), Optional16(args, "LegacyEdgeLevel", &b),
                        Optional16(args, "ProtectedMask", &c), Optional16(args, "ProtectedEdgeLevel", &d));
}

EFI_STATUS SetMode(void* i, const json& args, json*) {
  const EFI_8259_MODE mode = static_cast<EFI_8259_MODE>(Argument(args, "Mode"));
  // These back the two optional pointers; the mode itself is required and throws when missing.
  UINT16 mask = 0, edgeLevel = 0;
  return Of(i)->SetMode(Of(i), mode, Optional16(args, "Mask", &mask),
                        Optional16(args, "EdgeLevel", &edgeLevel));
}

EFI_STATUS GetVector(void* i, const json& args, json* out) {
  const EFI_8259_IRQ irq = Irq(args);
  UINT8 vector = 0;
  EFI_STATUS s = Of(i)->GetVector(Of(i), irq, &vector);
  (*out)["Vector"] = board::Hex(vector);
  return s;
}

EFI_STATUS EnableIrq(void* i, const json& args, json*) {
  const EFI_8259_IRQ irq = Irq(args);
  // The script may give true or false, which Argument turns into 1 or 0.
  const BOOLEAN level = static_cast<BOOLEAN>(Argument(args, "LevelTriggered"));
  return Of(i)->EnableIrq(Of(i), irq, level);
}

EFI_STATUS DisableIrq(void* i, const json& args, json*) {
  const EFI_8259_IRQ irq = Irq(args);
  return Of(i)->DisableIrq(Of(i), irq);
}

// The handle on which the board's firmware installed the PCI I/O interface
// of the device at Bus, Device and Function.
EFI_HANDLE PciHandle(const json& args) {
  // The three numbers stay 64 bits wide for the comparison below, so bus 256 matches nothing
  // instead of being cut down to bus 0.
  const uint64_t bus = Argument(args, "Bus");
  const uint64_t device = Argument(args, "Device");
  const uint64_t function = Argument(args, "Function");
  fw::PlatformProtocols& protocols = fw::PlatformProtocols::Current();
  for (const fw::PlatformProtocols::InstalledProtocol& p : protocols.installed()) {
    // The GUID is compared before the interface is cast: the list holds other protocols too, and
    // their pointers must not be treated as PCI I/O interfaces.
    if (std::memcmp(&p.guid, &EFI_PCI_IO_PROTOCOL_GUID, sizeof(EFI_GUID)) != 0) continue;
    const chipset::PciLocation* at =
        protocols.PciIoLocation(static_cast<const EFI_PCI_IO_PROTOCOL*>(p.interface));
    // A null location is skipped, and the first entry that agrees in all three numbers wins.
    if (at != nullptr && at->bus == bus && at->device == device && at->function == function) return p.handle;
  }
  // A location with no match is an error in the script, so the step is refused here and the driver
  // is not called with a null handle.
  throw board::BoardError("call: no PCI I/O handle for bus " + std::to_string(bus) + " device " +
                          std::to_string(device) + " function " + std::to_string(function));
}

EFI_STATUS GetInterruptLine(void* i, const json& args, json* out) {
  // Resolved before the member call; the search may throw, and then neither the call nor the
  // output happens.
  const EFI_HANDLE handle = PciHandle(args);
  UINT8 vector = 0;
  EFI_STATUS s = Of(i)->GetInterruptLine(Of(i), handle, &vector);
  (*out)["Vector"] = board::Hex(vector);
  return s;
}

// Sends the line number straight to the driver and has no output beyond the status.
EFI_STATUS EndOfInterrupt(void* i, const json& args, json*) {
  const EFI_8259_IRQ irq = Irq(args);
  return Of(i)->EndOfInterrupt(Of(i), irq);
}

}  // namespace

// Each row pairs the published name a script uses with the function above that calls it. A new
// member needs its function and a row here; DriverCallTable picks up the list without further
// changes.
std::vector<CallMember> Legacy8259Calls() {
  const EFI_GUID g = EFI_LEGACY_8259_PROTOCOL_GUID;
  return {{"Legacy8259", "SetVectorBase", g, SetVectorBase},
          {"Legacy8259", "GetMask", g, GetMask},
          {"Legacy8259", "SetMask", g, SetMask},
          {"Legacy8259", "SetMode", g, SetMode},
          {"Legacy8259", "GetVector", g, GetVector},
          {"Legacy8259", "EnableIrq", g, EnableIrq},
          {"Legacy8259", "DisableIrq", g, DisableIrq},
          {"Legacy8259", "GetInterruptLine", g, GetInterruptLine},
          {"Legacy8259", "EndOfInterrupt", g, EndOfInterrupt}};
}

}  // namespace sim::scenario
