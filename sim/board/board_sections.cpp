// The firmware-side sections of board JSON.
#include "sim/board/board_sections.h"

#include <algorithm>

#include "sim/board/board.h"
#include "sim/board/json_values.h"

namespace sim::board {

namespace {

using nlohmann::json;

constexpr uint64_t kByteMax = 0xFF;
constexpr uint64_t kU32Max = 0xFFFFFFFF;
// Board times are in microseconds, while the agent's windows are stored in picoseconds: 5 us
// becomes 5,000,000.
constexpr uint64_t kPsPerUs = 1'000'000;
// A sparse "bytes" object may name a single far offset, so this caps how much one entry can make
// the data grow: the last offset accepted is 0xFFFF.
constexpr size_t kMaxDataBytes = 0x10000;

// Setup bytes a default board enables: VirtualizationEnable, NoExecuteEnable.
constexpr size_t kSetupVirtualization = 0x50;
constexpr size_t kSetupNoExecute = 0x51;

// Widens byte by byte and decodes nothing, so a multi-byte UTF-8 character would become several
// units. The cast through unsigned char keeps a byte such as 0xE9 at 0x00E9; where char is signed
// it would otherwise sign-extend to 0xFFE9.
std::u16string Utf16(const std::string& ascii) {
  std::u16string out;
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The type check must come first: a null has no items and would pass as an empty section, and a
// list would be refused with its index "0" as the unknown key. An empty object passes, and the
// first unknown key ends the check.
void CheckKeys(const json& object, std::initializer_list<const char*> allowed, const std::string& where) {
  if (!object.is_object()) throw BoardError(where + ": expected an object, got " + object.dump());
  for (const auto& item : object.items()) {
    bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* k) { return item.key() == k; });
    if (!known) {
      std::string list;
      for (const char* k : allowed) list += std::string(list.empty() ? "" : ", ") + k;
      throw BoardError(where + ": unknown key \"" + item.key() + "\" (known: " + list + ")");
    }
  }
}

// Edits `data` in place, so bytes that the JSON doesn't name keep what the caller put there.
// "size" is applied before "bytes", because the writes below check their offsets against the
// resized data. On empty data, "bytes" with only offset 4 set to 7 gives five bytes: 0, 0, 0, 0,
// 7.
void ReadBytes(const json& j, const std::string& where, std::vector<uint8_t>* data) {
  if (j.contains("size")) data->resize(ToUnsigned(j["size"], kMaxDataBytes, where + ".size"), 0);
  if (!j.contains("bytes")) return;
  const json& bytes = j["bytes"];
  // The absolute limit is tested before any growth, so a huge offset can neither allocate memory
  // nor wrap `offset + 1`. An explicit "size" is binding: with size 4, offset 4 is refused.
  // Without it the data grows just far enough to hold the byte.
  auto put = [&](uint64_t offset, const json& value) {
    if (offset >= kMaxDataBytes) throw BoardError(where + ".bytes: offset " + Hex(offset) + " too large");
    if (offset >= data->size()) {
      if (j.contains("size")) throw BoardError(where + ".bytes: offset " + Hex(offset) + " is past \"size\"");
      data->resize(offset + 1, 0);
    }
    (*data)[offset] = static_cast<uint8_t>(ToUnsigned(value, kByteMax, where + ".bytes"));
  };
  // In a list, the position is the offset, so [1, 2] sets offsets 0 and 1 and leaves later bytes
  // alone.
  if (bytes.is_array()) {
    for (size_t i = 0; i < bytes.size(); ++i) put(i, bytes[i]);
  } else if (bytes.is_object()) {
    // JSON object keys are strings, so the key is wrapped in a json value again for ToU64 to
    // parse. Keys arrive in text order, "10" before "4"; that does no harm, since the data only
    // grows when an offset lies past its end.
    for (const auto& [offset, value] : bytes.items()) put(ToU64(json(offset), where + ".bytes"), value);
  } else {
    throw BoardError(where + ".bytes: expected a list of bytes or an object of offset -> byte");
  }
}

void ReadGuidHobData(const json& j, const std::string& where, fw::GuidHobConfig* hob) {
  CheckKeys(j, {"name", "size", "bytes", "length_override"}, where);
  ReadBytes(j, where, &hob->data);
  // Without the key, the override stays as the caller left it. It is kept apart from the data's
  // real size, so the two may differ.
  if (j.contains("length_override")) {
    hob->lengthOverride = static_cast<uint16_t>(ToUnsigned(j["length_override"], kMaxU16, where));
  }
}

void ReadSetup(const json& j, fw::FirmwareConfig* firmware) {
  // Null means no Setup variable at all. It has to return before CheckKeys, which throws on
  // anything but an object.
  if (j.is_null()) return;
  CheckKeys(j, {"size", "bytes"}, "setup");
  fw::VariableConfig v{kSetupName, kSetupVendorGuid, kSetupAttributes,
                       std::vector<uint8_t>(kSetupDefaultSize, 0)};
  // The two enable bytes are set only when the board gives neither key, so {} yields 406 bytes
  // with 0x50 and 0x51 set to 1. Giving either key starts from zeros, and the board must then set
  // these bytes itself. It also means both indexes are used only on the full default length, never
  // on a shorter "size".
  if (!j.contains("bytes") && !j.contains("size")) {
    v.data[kSetupVirtualization] = 1;
    v.data[kSetupNoExecute] = 1;
  }
  if (j.contains("size")) v.data.assign(ToUnsigned(j["size"], kMaxDataBytes, "setup.size"), 0);
  // With a "size", ReadBytes resizes to the same length and refuses offsets past it. Without one,
  // the 406 bytes are a minimum: a byte at offset 500 makes the variable 501 bytes long.
  ReadBytes(j, "setup", &v.data);
  firmware->variables.push_back(std::move(v));
}

// Appends to the list, so variables already there, such as Setup, stay in front. "name", "vendor"
// and "attributes" are required, as at() throws when one is missing; an entry with neither "size"
// nor "bytes" gets empty data.
void ReadVariables(const json& j, fw::FirmwareConfig* firmware) {
  if (!j.is_array()) throw BoardError("variables: expected a list");
  for (const json& e : j) {
    CheckKeys(e, {"name", "vendor", "attributes", "size", "bytes"}, "variables");
    fw::VariableConfig v{
        Utf16(e.at("name").get<std::string>()),
        ParseGuid(e.at("vendor").get<std::string>()),
        static_cast<uint32_t>(ToUnsigned(e.at("attributes"), kU32Max, "variables.attributes")),
        {}};
    ReadBytes(e, "variables", &v.data);
    firmware->variables.push_back(std::move(v));
  }
}

void ReadProtocols(const json& j, fw::PlatformProtocolsConfig* p) {
  CheckKeys(j,
            {"pcd", "status_code", "debug_print", "smm_communication", "s3_save_state", "ready_to_lock",
             "pci_io", "installed"},
            "protocols");
  // Pairs each JSON key with the field it sets. A new flag needs a row here and its key in the
  // CheckKeys list above, or boards that use it are refused.
  struct Flag {
    const char* key;
    bool* into;
  } flags[] = {{"pcd", &p->pcd},
               {"status_code", &p->statusCode},
               {"debug_print", &p->debugPrint},
               {"smm_communication", &p->smmCommunication},
               {"s3_save_state", &p->s3SaveState},
               {"ready_to_lock", &p->readyToLock}};
  for (const Flag& f : flags) {
    // A flag the board leaves out keeps the value already in the configuration, so absent is not
    // the same as false.
    if (j.contains(f.key)) *f.into = ToBool(j[f.key], std::string("protocols.") + f.key);
  }
  if (j.contains("installed")) {
    if (!j["installed"].is_array())
      throw BoardError("protocols.installed: expected a list of protocol GUIDs");
    for (const json& g : j["installed"]) {
      if (!g.is_string()) throw BoardError("protocols.installed: expected GUID text, got " + g.dump());
      p->installedAtStart.push_back(ParseGuid(g.get<std::string>()));
    }
  }
  if (j.contains("pci_io")) {
    for (const json& d : j["pci_io"]) {
      CheckKeys(d, {"bus", "device", "function", "interrupt_line"}, "protocols.pci_io");
      // All four keys are required. The limits of 31 and 7 match PCI's 5-bit device and 3-bit
      // function numbers, and the range checks run before the casts, so no value is cut to fit.
      p->pciIo.push_back(
          {static_cast<uint8_t>(ToUnsigned(d.at("bus"), kByteMax, "pci_io.bus")),
           static_cast<uint8_t>(ToUnsigned(d.at("device"), kMaxPciDevice, "pci_io.device")),
           static_cast<uint8_t>(ToUnsigned(d.at("function"), kMaxPciFunction, "pci_io.function")),
           static_cast<uint8_t>(ToUnsigned(d.at("interrupt_line"), kByteMax, "pci_io"))});
    }
  }
}

// The two faults are independent: a board may give either, both or neither, and a missing key
// leaves its field untouched.
void ReadAllocationFaults(const json& j, fw::AllocationFaults* faults) {
  CheckKeys(j, {"fail_nth", "fail_every_of_type"}, "allocation_faults");
  if (j.contains("fail_nth")) faults->failNth = ToU64(j["fail_nth"], "allocation_faults.fail_nth");
  if (j.contains("fail_every_of_type")) {
    const std::string name = j["fail_every_of_type"].get<std::string>();
    auto type = MemoryTypeByName(name);
    // An unknown name is an error because otherwise the board would run without the fault it asks
    // for.
    if (!type) throw BoardError("allocation_faults.fail_every_of_type: no memory type \"" + name + "\"");
    faults->failEveryOfType = *type;
  }
}

void ReadSmi(const json& j, devices::SmiControl::Board* smi) {
  CheckKeys(j, {"initial_byte", "semaphore_base", "locate", "agent"}, "smi");
  if (j.contains("initial_byte")) {
    smi->initialByte = static_cast<uint8_t>(ToUnsigned(j["initial_byte"], kByteMax, "smi.initial_byte"));
  }
  if (j.contains("semaphore_base")) {
    smi->semaphoreBase =
        static_cast<uint32_t>(ToUnsigned(j["semaphore_base"], kU32Max, "smi.semaphore_base"));
  }
  if (j.contains("agent")) {
    for (const json& w : j["agent"]) {
      CheckKeys(w, {"from_us", "until_us"}, "smi.agent");
      // Both ends of a window are required, and windows are kept in the order the board lists
      // them.
      smi->agentWishes.push_back({ToU64(w.at("from_us"), "smi.agent.from_us") * kPsPerUs,
                                  ToU64(w.at("until_us"), "smi.agent") * kPsPerUs});
    }
  }
}

}  // namespace sim::board
