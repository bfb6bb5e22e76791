// The variable services over the ordered store, with the attribute rules
// SetVariable enforces and the runtime-only view after exit boot services.
#include "sim/firmware/services/variable_services.h"

#include <cstring>

#include "platform/efi/status.h"
#include "platform/efi/variable.h"
#include "sim/firmware/services/event_services.h"

namespace sim::fw {

namespace {

// Serves the variable calls in two layers: entry points with the EFI calling convention check
// pointers and open a ServiceCall, then reach the component through Firmware::Current(), whose
// members apply the rules to store_. Install puts the entry points into the runtime table and
// Start fills the store. GetVariable and SetVariable add an Access whether they succeed or fail,
// while enumeration and QueryVariableInfo leave none. Reads, deletion and enumeration filter
// through Visible, which depends on the exit state held by EventServices.
constexpr UINT32 kAccessAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kUnsupportedAttributes =
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
// Includes the unsupported kinds so that they pass the unknown-bit test in Set and reach the later
// test, which answers EFI_UNSUPPORTED instead of EFI_INVALID_PARAMETER.
constexpr UINT32 kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | kAccessAttributes | kUnsupportedAttributes | EFI_VARIABLE_APPEND_WRITE;

// A null name becomes an empty string, so that a rejected call can still be recorded; building a
// u16string from null is undefined.
std::u16string NameOf(const CHAR16* name) {
  return name != nullptr ? std::u16string(name) : std::u16string();
}

VariableServices& Store() {
  return Firmware::Current().Get<VariableServices>();
}

EFI_STATUS EFIAPI GetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                              UINTN* DataSize, VOID* Data) {
  Firmware::ServiceCall call("GetVariable");
  VariableServices& store = Store();
  // Taken before the lookup, because Get overwrites *DataSize with the variable's size.
  const UINTN sizeIn = DataSize != nullptr ? *DataSize : 0;
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (VariableName != nullptr && VendorGuid != nullptr && DataSize != nullptr) {
    status = store.Get(VariableName, *VendorGuid, Attributes, DataSize, Data);
  }
  // With EFI_NOT_FOUND nothing was written to *Attributes, which may be uninitialised in the
  // caller, so 0 is recorded.
  const bool attributesOut =
      Attributes != nullptr && (status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL);
  store.Record({"GetVariable", NameOf(VariableName), VendorGuid != nullptr ? *VendorGuid : EFI_GUID{},
                attributesOut ? *Attributes : 0, sizeIn, DataSize != nullptr ? *DataSize : 0, status});
  return status;
}

EFI_STATUS EFIAPI SetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                              UINTN DataSize, const VOID* Data) {
  Firmware::ServiceCall call("SetVariable");
  VariableServices& store = Store();
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  // An empty name is refused because Next takes it as the request to start from the beginning.
  if (VariableName != nullptr && VariableName[0] != 0 && VendorGuid != nullptr) {
    status = store.Set(VariableName, *VendorGuid, Attributes, DataSize, Data);
  }
  store.Record({"SetVariable", NameOf(VariableName), VendorGuid != nullptr ? *VendorGuid : EFI_GUID{},
                Attributes, DataSize, DataSize, status});
  return status;
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid) {
  Firmware::ServiceCall call("GetNextVariableName");
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Store().Next(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 /*Attributes*/, UINT64* /*MaximumVariableStorageSize*/,
                                    UINT64* /*RemainingVariableStorageSize*/,
                                    UINT64* /*MaximumVariableSize*/) {
  Firmware::ServiceCall call("QueryVariableInfo");
  return EFI_UNSUPPORTED;
}

}  // namespace

// Holding the GUID as a byte vector gives the map its ordering without a comparison operator on
// EFI_GUID.
VariableServices::Key VariableServices::KeyOf(const std::u16string& name, const EFI_GUID& vendor) {
  std::vector<uint8_t> bytes(sizeof vendor);
  std::memcpy(bytes.data(), &vendor, sizeof vendor);
  return {name, std::move(bytes)};
}

// Reverses KeyOf; the key's second part must hold at least sizeof(EFI_GUID) bytes.
EFI_GUID VariableServices::VendorOf(const Key& key) {
  EFI_GUID vendor;
  std::memcpy(&vendor, key.second.data(), sizeof vendor);
  return vendor;
}

void VariableServices::Install(EFI_BOOT_SERVICES& /*boot*/, EFI_RUNTIME_SERVICES& runtime) {
  runtime.GetVariable = GetVariable;
  runtime.SetVariable = SetVariable;
  runtime.GetNextVariableName = GetNextVariableName;
  runtime.QueryVariableInfo = QueryVariableInfo;
}

// Writes straight to the store, without Set's checks or an Access; of two entries with the same
// name and vendor, the later one wins.
void VariableServices::Start() {
  for (const VariableConfig& v : firmware_.config().variables) {
    store_[KeyOf(v.name, v.vendor)] = {v.attributes, v.data};
  }
}

EFI_STATUS VariableServices::Get(const std::u16string& name, const EFI_GUID& vendor, UINT32* attributes,
                                 UINTN* dataSize, VOID* data) {
  auto it = store_.find(KeyOf(name, vendor));
  if (it == store_.end() || !Visible(it->second)) return EFI_NOT_FOUND;
  const Variable& v = it->second;
  // The attributes come back with the needed size too, so that a caller can
  // retry with both.
  if (attributes != nullptr) *attributes = v.attributes;
  // Tested before the data pointer, so a caller may ask for the size with a null buffer: given 0
  // for a 10-byte variable, *dataSize becomes 10 and data is not touched.
  if (*dataSize < v.data.size()) {
    *dataSize = v.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
  *dataSize = v.data.size();
  if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
  return EFI_SUCCESS;
}

// The rules: a name and a vendor are required (checked by the entry point);
// runtime access needs boot-service access; the authenticated and
// hardware-error-record kinds are not supported by this store; an existing
// variable is rewritten only with the same attributes; a size of 0 or no
// access attributes deletes; append-write appends (creating when absent).
// After exit boot services only runtime-access variables are seen and set.
EFI_STATUS VariableServices::Set(const std::u16string& name, const EFI_GUID& vendor, UINT32 attributes,
                                 UINTN dataSize, const VOID* data) {
  if ((attributes & ~kKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & kUnsupportedAttributes) != 0) return EFI_UNSUPPORTED;
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  // Zero attributes pass even after exit, so that a deletion request still reaches the branch
  // below.
  if (Exited() && attributes != 0 && (attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }

  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Append is a mode of this one write, so it is stripped before storing and comparing; otherwise
  // an append could not match the variable it extends.
  const UINT32 stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const Key key = KeyOf(name, vendor);
  auto it = store_.find(key);

  if (append) {
    // Must come before the deletion branch, where a size of 0 would erase the variable; here it
    // changes nothing and creates nothing.
    if (dataSize == 0) return EFI_SUCCESS;
    if (it == store_.end()) {
      store_[key] = {stored, std::vector<uint8_t>(bytes, bytes + dataSize)};
      return EFI_SUCCESS;
    }
    if (it->second.attributes != stored) return EFI_INVALID_PARAMETER;
    it->second.data.insert(it->second.data.end(), bytes, bytes + dataSize);
    return EFI_SUCCESS;
  }
  if (dataSize == 0 || (attributes & kAccessAttributes) == 0) {
    if (it == store_.end() || !Visible(it->second)) return EFI_NOT_FOUND;
    // Zero attributes delete the variable whatever its own are; a deletion with nonzero attributes
    // must match them.
    if (attributes != 0 && it->second.attributes != stored) return EFI_INVALID_PARAMETER;
    store_.erase(it);
    return EFI_SUCCESS;
  }
  if (it != store_.end() && it->second.attributes != stored) return EFI_INVALID_PARAMETER;
  store_[key] = {stored, std::vector<uint8_t>(bytes, bytes + dataSize)};
  return EFI_SUCCESS;
}

EFI_STATUS VariableServices::Next(UINTN* nameSize, CHAR16* name, EFI_GUID* vendor) const {
  // The caller's buffer holds the previous name; it must end within the size given.
  size_t length = 0;
  const size_t capacity = *nameSize / sizeof(CHAR16);
  while (length < capacity && name[length] != 0) ++length;
  // No terminator was found within the buffer. With 6 bytes the capacity is 3, so a two-character
  // name fits but three characters without a terminator are refused, as is a size below 2.
  if (length == capacity) return EFI_INVALID_PARAMETER;
  const std::u16string previous(name, length);

  auto it = store_.begin();
  if (!previous.empty()) {
    it = store_.find(KeyOf(previous, *vendor));
    // The walk resumes from the key itself and keeps no cursor, so a previous name that has since
    // been deleted cannot be continued from.
    if (it == store_.end()) return EFI_INVALID_PARAMETER;
    ++it;
  }
  while (it != store_.end() && !Visible(it->second)) ++it;
  if (it == store_.end()) return EFI_NOT_FOUND;
  // Counted in bytes with the terminator: a four-character name needs (4 + 1) * 2 = 10.
  const UINTN needed = (it->first.first.size() + 1) * sizeof(CHAR16);
  // Name and vendor stay as they were, so the caller can retry from the same position with a
  // larger buffer.
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, it->first.first.c_str(), needed);
  *vendor = VendorOf(it->first);
  *nameSize = needed;
  return EFI_SUCCESS;
}

bool VariableServices::Exited() const {
  return firmware_.Get<EventServices>().boot_services_exited();
}

// Before exit everything is visible; afterwards hidden variables stay in store_ but are reported
// as absent.
bool VariableServices::Visible(const Variable& v) const {
  return !Exited() || (v.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

std::unique_ptr<Component> MakeVariableServices(Firmware& firmware) {
  return std::make_unique<VariableServices>(firmware);
}

}  // namespace sim::fw
