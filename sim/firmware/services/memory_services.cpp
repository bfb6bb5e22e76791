// Pool and page allocation over sim::Arena: pool blocks 8 modulo 16 between
// poisoned redzones, pages from the top of the arena downwards, the
// maximum-address and fixed-address forms, and injected failures.
#include "sim/firmware/services/memory_services.h"

#include <cstring>

#include "platform/efi/status.h"
#include "sim/firmware/services/event_services.h"
#include "sim/machine/machine.h"
#include "sim/memory/arena.h"

namespace sim::fw {

namespace {

// The first memory type past the published ones; the OEM and operating
// system ranges above are accepted as opaque types.
constexpr uint32_t kEndOfPublishedTypes = EfiPersistentMemory + 1;
// Both bounds are compared as unsigned values: type 0x1000 lies between the published types and
// this limit and is refused, while 0x70000000 itself is accepted.
constexpr uint32_t kOemReservedMin = 0x70000000;

bool PublishedOrReserved(EFI_MEMORY_TYPE type) {
  return static_cast<uint32_t>(type) < kEndOfPublishedTypes || static_cast<uint32_t>(type) >= kOemReservedMin;
}

// Pool may not be free memory or persistent memory; pages may be persistent.
bool ValidPoolType(EFI_MEMORY_TYPE type) {
  // EfiConventionalMemory marks memory that is free, so it is refused as the type of an allocation
  // here and for pages.
  return PublishedOrReserved(type) && type != EfiConventionalMemory && type != EfiPersistentMemory;
}
bool ValidPageType(EFI_MEMORY_TYPE type) {
  return PublishedOrReserved(type) && type != EfiConventionalMemory;
}

// The memory services of the current firmware, for `service`: allocating or
// freeing from an exit-boot-services notification is a misuse of the
// firmware (the memory map the loader holds would go stale), which ends the
// run naming it.
MemoryServices& Services(const char* service) {
  Firmware& f = Firmware::Current();
  // The check comes before the service body is entered, so a misused call adds no allocation
  // record and leaves the arena as it was.
  if (f.Get<EventServices>().in_exit_boot_services_notification()) {
    f.machine().Fail(FaultKind::kFirmwareMisuse, -1, 0,
                     "%s called by cpu%d inside an exit-boot-services notification", service,
                     f.machine().CurrentProcessor().index());
  }
  return f.Get<MemoryServices>();
}

EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  Firmware::ServiceCall call("AllocatePool");
  return Services("AllocatePool").AllocatePool(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePoolService(VOID* Buffer) {
  Firmware::ServiceCall call("FreePool");
  return Services("FreePool").FreePool(Buffer);
}

EFI_STATUS EFIAPI AllocatePagesService(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                       EFI_PHYSICAL_ADDRESS* Memory) {
  Firmware::ServiceCall call("AllocatePages");
  return Services("AllocatePages").AllocatePages(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI FreePagesService(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  Firmware::ServiceCall call("FreePages");
  return Services("FreePages").FreePages(Memory, Pages);
}

// The arena's pool shares pages between memory types, so no honest memory
// map of it exists: the simulated firmware does not offer one.
EFI_STATUS EFIAPI GetMemoryMapService(UINTN* /*MemoryMapSize*/, EFI_MEMORY_DESCRIPTOR* /*MemoryMap*/,
                                      UINTN* /*MapKey*/, UINTN* /*DescriptorSize*/,
                                      UINT32* /*DescriptorVersion*/) {
  Firmware::ServiceCall call("GetMemoryMap");
  // None of the output parameters is written. A caller can still leave boot services without a
  // map, because ExitBootServices takes any map key.
  return EFI_UNSUPPORTED;
}

}  // namespace

MemoryServices::MemoryServices(Firmware& firmware) : firmware_(firmware) {}

void MemoryServices::Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& /*runtime*/) {
  boot.AllocatePool = AllocatePoolService;
  boot.FreePool = FreePoolService;
  boot.AllocatePages = AllocatePagesService;
  boot.FreePages = FreePagesService;
  boot.GetMemoryMap = GetMemoryMapService;
}

// Opens the record that the matching Finish closes. Finish works on the last record, so no other
// request may begin between the two.
bool MemoryServices::Begin(AllocationKind kind, EFI_MEMORY_TYPE type, uint64_t size) {
  AllocationRecord r;
  r.index = records_.size() + 1;
  r.kind = kind;
  r.type = type;
  r.size = size;
  r.processor = firmware_.machine().CurrentProcessor().index();
  const AllocationFaults& faults = firmware_.config().allocationFaults;
  // failNth counts pool and page requests in one sequence: with failNth 3, a pool request, a page
  // request and another pool request make the last one fail. Requests refused for their parameters
  // get no index and do not shift the count.
  r.injected = (faults.failNth && *faults.failNth == r.index) ||
               (faults.failEveryOfType && *faults.failEveryOfType == type);
  records_.push_back(r);
  return r.injected;
}

bool MemoryServices::BeginPages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, uint64_t size,
                                uint64_t requested) {
  const bool injected = Begin(AllocationKind::kPages, type, size);
  records_.back().how = how;
  // AllocateAnyPages ignores the caller's input address, which may be uninitialised, so the record
  // keeps 0 instead of it.
  records_.back().requested = how == AllocateAnyPages ? 0 : requested;
  return injected;
}

// Closes the record opened last and passes the status through, so that callers can return it
// directly. Failures come with address 0 and stay out of live_.
EFI_STATUS MemoryServices::Finish(uint64_t address, EFI_STATUS status) {
  AllocationRecord& r = records_.back();
  r.address = address;
  r.status = status;
  // An address handed out again after a free now points at the newer record; the older one keeps
  // its freed flag.
  if (status == EFI_SUCCESS) live_[address] = records_.size() - 1;
  return status;
}

// Drops the address from live_ but keeps its record, which the totals still count. An address that
// is not live changes nothing.
void MemoryServices::MarkFreed(uint64_t address) {
  auto it = live_.find(address);
  if (it == live_.end()) return;
  records_[it->second].freed = true;
  live_.erase(it);
}

void MemoryServices::FillFresh(void* memory, uint64_t bytes) const {
  const std::optional<uint8_t>& pattern = firmware_.config().freshMemoryPattern;
  if (pattern) std::memset(memory, *pattern, bytes);
}

EFI_STATUS MemoryServices::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (buffer == nullptr || !ValidPoolType(type)) return EFI_INVALID_PARAMETER;
  // An injected failure returns before the arena is touched, so it uses up no memory. On this and
  // the other failure paths *buffer keeps the caller's value.
  if (Begin(AllocationKind::kPool, type, size)) return Finish(0, EFI_OUT_OF_RESOURCES);
  void* block = Arena::Get().AllocatePool(size);
  if (block == nullptr) return Finish(0, EFI_OUT_OF_RESOURCES);
  FillFresh(block, size);
  *buffer = block;
  return Finish(reinterpret_cast<uint64_t>(block), EFI_SUCCESS);
}

EFI_STATUS MemoryServices::FreePool(VOID* buffer) {
  auto watched = captureSizes_.find(reinterpret_cast<uint64_t>(buffer));
  // The bytes are copied before the arena gets the block back, since freeing poisons it. The live_
  // test keeps a stale or unknown watched address from being read.
  if (watched != captureSizes_.end() && live_.count(watched->first) != 0) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The watch stays in place after the free. If the same address is allocated and freed again,
    // the new bytes replace the old ones.
    capturedAtFree_[watched->first].assign(bytes, bytes + watched->second);
  }
  if (buffer == nullptr || !Arena::Get().FreePool(buffer)) return EFI_INVALID_PARAMETER;
  MarkFreed(reinterpret_cast<uint64_t>(buffer));
  return EFI_SUCCESS;
}

EFI_STATUS MemoryServices::AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                                         EFI_PHYSICAL_ADDRESS* memory) {
  // Limiting pages to the arena's size also keeps the multiplication below from wrapping: 2^52
  // pages of 4096 bytes would otherwise give 0 bytes.
  if (memory == nullptr || how >= MaxAllocateType || !ValidPageType(type) || pages == 0 ||
      pages > Arena::kSize / EFI_PAGE_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t bytes = pages * EFI_PAGE_SIZE;
  // *memory is an input here, and it is overwritten only on success, so a failed request leaves
  // the caller's address unchanged.
  if (BeginPages(how, type, bytes, *memory)) return Finish(0, EFI_OUT_OF_RESOURCES);
  Arena& arena = Arena::Get();
  uint64_t address = 0;
  switch (how) {
    case AllocateAnyPages:
      address = arena.AllocatePages(pages);
      break;
    case AllocateMaxAddress:
      // The limit is the highest byte the range may use, inclusive, not the highest start address.
      address = arena.AllocatePages(pages, *memory);
      break;
    case AllocateAddress: {
      // Only where the arena's downward page cursor can hand out exactly
      // this range.
      const uint64_t wanted = *memory;
      if (wanted % EFI_PAGE_SIZE != 0 || !arena.Contains(wanted, bytes)) return Finish(0, EFI_NOT_FOUND);
      // The limit is the last byte of the wanted range. For two pages at 0x100000 it is 0x101FFF,
      // so a downward allocation that starts right at the limit returns 0x100000.
      address = arena.AllocatePages(pages, wanted + bytes - 1);
      if (address != wanted) {
        // If those pages are taken, the arena may return a lower range. That range goes back at
        // once, since the caller asked for one exact address and gets EFI_NOT_FOUND; 0 means there
        // is nothing to return.
        if (address != 0) arena.FreePages(address, pages);
        return Finish(0, EFI_NOT_FOUND);
      }
      break;
    }
    default:
      // Begin has already opened a record at this point, so even this path has to go through
      // Finish to give it a status.
      return Finish(0, EFI_INVALID_PARAMETER);
  }
  if (address == 0) return Finish(0, EFI_OUT_OF_RESOURCES);
  FillFresh(reinterpret_cast<void*>(address), bytes);
  *memory = address;
  return Finish(address, EFI_SUCCESS);
}

EFI_STATUS MemoryServices::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (memory % EFI_PAGE_SIZE != 0) return EFI_INVALID_PARAMETER;
  // Only whole allocations are given back.
  if (!Arena::Get().FreePages(memory, pages)) return EFI_NOT_FOUND;
  // The record is marked only after the arena has accepted the range, so a refused free leaves the
  // allocation live.
  MarkFreed(memory);
  return EFI_SUCCESS;
}

// Sums the requested sizes, without the arena's own overhead. Two 100-byte pool blocks of one
// type, one of them freed, give count 2, bytes 200, liveCount 1 and liveBytes 100.
std::map<EFI_MEMORY_TYPE, AllocationTotals> MemoryServices::TotalsByType() const {
  std::map<EFI_MEMORY_TYPE, AllocationTotals> totals;
  for (const AllocationRecord& r : records_) {
    if (r.status != EFI_SUCCESS) continue;
    AllocationTotals& t = totals[r.type];
    ++t.count;
    t.bytes += r.size;
    if (!r.freed) {
      ++t.liveCount;
      t.liveBytes += r.size;
    }
  }
  return totals;
}

bool MemoryServices::TypeOf(uint64_t address, EFI_MEMORY_TYPE* type) const {
  // Matches the start address only: an address inside a block is not found, and *type is then left
  // unwritten.
  auto it = live_.find(address);
  if (it == live_.end()) return false;
  *type = records_[it->second].type;
  return true;
}

void MemoryServices::CaptureOnFree(uint64_t address, uint64_t size) {
  // The size is used as given when the block is freed, so it must not exceed the block. A second
  // call for the same address replaces the size.
  captureSizes_[address] = size;
}

// The returned bytes belong to this object, and a later free of a watched block at the same
// address overwrites them.
const std::vector<uint8_t>* MemoryServices::CapturedAtFree(uint64_t address) const {
  auto it = capturedAtFree_.find(address);
  return it == capturedAtFree_.end() ? nullptr : &it->second;
}

std::unique_ptr<Component> MakeMemoryServices(Firmware& firmware) {
  return std::make_unique<MemoryServices>(firmware);
}

}  // namespace sim::fw
