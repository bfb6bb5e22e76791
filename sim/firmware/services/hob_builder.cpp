// The HOB-list layout: hand-off table, GUID-extension HOBs padded to 8
// bytes, and the end-of-list HOB (left out, or a length that lies, on request).
#include "sim/firmware/services/hob_builder.h"

#include <cstring>

namespace sim::fw {

namespace {
constexpr size_t kHobAlignment = 8;

size_t AlignUp(size_t value) {
  return (value + kHobAlignment - 1) & ~(kHobAlignment - 1);
}

uint64_t Address(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}
}  // namespace

size_t HobBuilder::GuidHobLength(size_t dataSize) {
  return sizeof(EFI_HOB_GUID_TYPE) + AlignUp(dataSize);
}

size_t HobBuilder::size() const {
  size_t total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  for (const GuidHobConfig& hob : config_.guidHobs) total += GuidHobLength(hob.data.size());
  if (config_.endMarker) total += sizeof(EFI_HOB_GENERIC_HEADER);
  return total;
}

EFI_HOB_HANDOFF_INFO_TABLE* HobBuilder::Build(void* buffer, size_t capacity) const {
  const size_t total = size();
  if (buffer == nullptr || capacity < total) return nullptr;
  for (const GuidHobConfig& hob : config_.guidHobs) {
    if (GuidHobLength(hob.data.size()) > UINT16_MAX) return nullptr;
  }
  auto* base = static_cast<uint8_t*>(buffer);
  std::memset(base, 0, total);

  auto* handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(base);
  handoff->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  handoff->BootMode = config_.bootMode;
  handoff->EfiMemoryBottom = Address(base);
  handoff->EfiMemoryTop = Address(base + capacity);
  handoff->EfiFreeMemoryBottom = Address(base + total);
  handoff->EfiFreeMemoryTop = Address(base + capacity);
  // The end of the list is where its end-of-list HOB stands, as the phase
  // that grows the list keeps it; without one it is where that HOB would
  // stand, so nothing inside the bounds marks the end.
  const size_t endOffset = total - (config_.endMarker ? sizeof(EFI_HOB_GENERIC_HEADER) : 0);
  handoff->EfiEndOfHobList = Address(base + endOffset);

  uint8_t* cursor = base + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  for (const GuidHobConfig& hob : config_.guidHobs) {
    const size_t length = GuidHobLength(hob.data.size());
    auto* guid = reinterpret_cast<EFI_HOB_GUID_TYPE*>(cursor);
    guid->Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(hob.lengthOverride.value_or(length)), 0};
    guid->Name = hob.name;
    if (!hob.data.empty()) std::memcpy(cursor + sizeof(EFI_HOB_GUID_TYPE), hob.data.data(), hob.data.size());
    cursor += length;
  }
  if (config_.endMarker) {
    auto* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(cursor);
    *end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  }
  return handoff;
}

}  // namespace sim::fw
