// The processor records in real firmware: the collection ran on every
// processor during the initialisation sequence; this stage reads each
// processor's CPUID, patch level and local APIC again on that processor
// (through the driver's MP services for the APs) and compares the record
// the CPU-information protocol hands out, and the processor's CPU_INFO_HOB
// entry, with what it read. Expectations come from the processor itself,
// since the firmware's processor model decides the values.
#include "cpuinfo/cache_descriptors.h"
#include "cpuinfo/cpu_info.h"
#include "cpuinfo/record_registers.h"
#include "mp/mp_services.h"
#include "platform/base/memory.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/cpu_info_hob.h"
#include "platform/efi/status.h"
#include "platform/local_apic.h"
#include "tests/image/efi_app/app.h"
#include "tests/image/efi_app/processors.h"

namespace app {

namespace {

// The stage works in two passes over the processor table. First every slot's processor fills its
// own element of gReadings, the boot processor by a direct call and the APs through the MP
// services. Then the boot processor compares each element with the record of the same index and,
// outside family 15h, with the HOB entry of that index. The mismatch functions return the name of
// the first differing field or null, which PrintMatch turns into one line of output. The readings
// must be complete before the comparison starts.
constexpr uint32_t kBrandBytes = 48;
constexpr uint32_t kLeafWords = 4;
// Three leaves of four 32-bit registers give 3 * 16 = 48 characters.
constexpr uint32_t kBrandLeaves = 3;

// What one processor reads of itself.
struct Reading {
  cpu::CpuidRegisters signature;
  cpu::CpuidRegisters cores;
  cpu::CpuidRegisters l1;
  cpu::CpuidRegisters l2l3;
  char brand[kBrandBytes + 1];
  uint32_t patchLevel;
  uint8_t apicId;
  uint8_t apicVersion;
  // Written last. It stays false if the procedure never ran for this slot, and the slot is then
  // reported as not read instead of being compared with zeros.
  bool done;
};
// Indexed by table slot. Each processor writes only its own element, so no lock is needed.
constinit Reading gReadings[kMaxProcessors] = {};

void StoreWords(char* at, const cpu::CpuidRegisters& r) {
  const uint32_t words[kLeafWords] = {r.eax, r.ebx, r.ecx, r.edx};
  base::CopyBytes(at, words, sizeof words);
}

// On the processor itself, interrupts off on an AP: no boot service.
EFIAPI void ReadProcessor(VOID* argument) {
  Reading* r = static_cast<Reading*>(argument);
  r->signature = cpu::Cpuid(cpuid::kSignatureAndFeatures);
  r->cores = cpu::Cpuid(mp::kCpuidAddressSizes);
  r->l1 = cpu::Cpuid(cpuid::kL1CacheAndTlb);
  r->l2l3 = cpu::Cpuid(cpuid::kL2L3CacheAndTlb);
  for (uint32_t i = 0; i < kBrandLeaves; ++i)
    StoreWords(r->brand + i * sizeof(cpu::CpuidRegisters), cpu::Cpuid(cpuid::kBrandStringFirst + i));
  // The processor may fill all 48 characters without a terminator, so the extra byte ends the
  // string.
  r->brand[kBrandBytes] = '\0';
  r->patchLevel = static_cast<uint32_t>(msr::PatchLevel::Read().patch_level());
  r->apicId = static_cast<uint8_t>(chipset::apic::ApicId::Read().id());
  // The cast keeps bits 7:0, the width of the byte HobMismatch compares.
  r->apicVersion = static_cast<uint8_t>(chipset::apic::ApicVersion::Read().value());
  r->done = true;
}

// Falls back to the core count when HTT is clear or the EBX count is 0. With HTT clear and an ECX
// field of 15, the result is 15 + 1 = 16.
uint8_t ExpectedLogicalCount(const Reading& r) {
  const uint8_t counted =
      cpuid::SignatureEdx(r.signature.edx).htt()
          ? static_cast<uint8_t>(cpuid::SignatureEbx(r.signature.ebx).logical_processor_count())
          : 0;
  return counted != 0 ? counted
                      : static_cast<uint8_t>(mp::AddressSizesEcx(r.cores.ecx).core_count_minus_one() + 1);
}

// Stops at the terminator too, so an all-blank string yields an empty one.
const char* FirstNonBlank(const char* s) {
  while (*s == ' ') ++s;
  return s;
}

// The loop ends at the first difference or at the end of a, so the last comparison also catches
// unequal lengths: "AB" against "ABC" compares the terminator with 'C'.
bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

uint32_t RegisterOfRow(const Reading& r, const cache::Descriptor& row) {
  return cache::RegisterOf(row.leaf == cpuid::kL1CacheAndTlb ? r.l1 : r.l2l3, row.reg);
}

// The first field that differs, or null.
const CHAR16* RecordMismatch(const CPU_INFO_RECORD& rec, const Reading& r, bool tscExpected) {
  if (rec.CpuidSignature != r.signature.eax) return u"CpuidSignature";
  // ECX is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  if (rec.CpuidFeatures != (uint64_t{r.signature.ecx} << 32 | r.signature.edx)) return u"CpuidFeatures";
  if (rec.LogicalProcessorCount != ExpectedLogicalCount(r)) return u"LogicalProcessorCount";
  if (rec.MicrocodePatchLevel != r.patchLevel) return u"MicrocodePatchLevel";
  if (rec.BrandString == nullptr || !SameText(rec.BrandString, FirstNonBlank(r.brand))) return u"BrandString";
  if (rec.Reserved2 != 0 || rec.Reserved4 != 0) return u"Reserved2/Reserved4";
  // Fails both ways: a frequency that is missing, and one present where none is expected.
  if ((rec.TscFrequencyMhz != 0) != tscExpected) return u"TscFrequencyMhz";
  if (rec.CacheInfo == nullptr) return u"CacheInfo";
  for (uint32_t i = 0; i < cache::kEntries; ++i) {
    const CPU_CACHE_INFO expected =
        cache::DecodeEntry(cache::kDescriptors[i], RegisterOfRow(r, cache::kDescriptors[i]));
    const CPU_CACHE_INFO& got = rec.CacheInfo[i];
    if (got.Marker != expected.Marker || got.Level != expected.Level || got.Type != expected.Type ||
        got.Size != expected.Size || got.Associativity != expected.Associativity)
      return u"CacheInfo entry";
  }
  // The end marker is located by byte offset, hence the cast from entries to bytes.
  if (reinterpret_cast<const uint8_t*>(rec.CacheInfo)[cache::kListEndOffset] != CPU_CACHE_INFO_END)
    return u"CacheInfo end";
  return nullptr;
}

// Copies instead of dereferencing, because entry fields such as the 64-bit one at offset 6 need
// not be aligned.
template <typename T>
T At(const uint8_t* p) {
  T v;
  base::CopyBytes(&v, p, sizeof v);
  return v;
}

const CHAR16* HobMismatch(const uint8_t* entry, const Reading& r) {
  if (entry[0] != 1) return u"marker";
  if (At<uint32_t>(entry + 2) != r.signature.eax) return u"signature";
  if (At<uint64_t>(entry + 6) != (uint64_t{r.signature.ecx} << 32 | r.signature.edx)) return u"features";
  // The low byte of the signature: 0x00800F82 gives 0x82.
  if (At<uint32_t>(entry + 14) != (r.signature.eax & 0xFF)) return u"model bits";
  if (entry[22] != r.apicId) return u"APIC ID";
  if (entry[24] != r.apicVersion) return u"APIC version";
  return nullptr;
}

void PrintMatch(EFI_SYSTEM_TABLE* st, const CHAR16* what, uint8_t slot, const CHAR16* mismatch) {
  PrintLine(st, what);
  Print(st, u" ");
  PrintNumber(st, slot);
  if (mismatch == nullptr) {
    Print(st, u" as read on its processor\r\n");
    return;
  }
  Print(st, u" NOT as read on its processor: ");
  Print(st, mismatch);
  Print(st, u"\r\n");
}

}  // namespace

void RunRecordStage(EFI_SYSTEM_TABLE* st) {
  const PROCESSOR_TABLE* table = mProcessorTable;
  VOID* found = nullptr;
  if (EFI_ERROR(st->BootServices->HandleProtocol(mCpuDriverHandle, &CPU_INFO_PROTOCOL_GUID, &found)) ||
      found != &mCpuInfo) {
    PrintLine(st, u"CPU-information protocol NOT found on the driver's handle\r\n");
    return;
  }
  auto* info = static_cast<CPU_INFO_PROTOCOL*>(found);
  EFI_MP_SERVICES_PROTOCOL* services = &mMpServices.Protocol;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i == table->BspIndex) {
      // StartupThisAP refuses the boot processor as a target, so it reads itself here.
      ReadProcessor(&gReadings[i]);
    } else {
      // With no event the call blocks, and a timeout of 0 means no limit, so this reading is
      // finished before the next slot starts.
      services->StartupThisAP(services, &ReadProcessor, i, nullptr, 0, &gReadings[i], nullptr);
    }
  }
  // The count is found by asking for rising indexes until one is refused; that same index is then
  // asked again to print its status.
  UINTN records = 0;
  CPU_INFO_RECORD* record = nullptr;
  while (!EFI_ERROR(info->GetCpuInfo(info, records, &record))) ++records;
  PrintLine(st, u"CPU-information protocol: ");
  PrintNumber(st, records);
  Print(st, u" records, the next index ");
  Print(st, StatusName(info->GetCpuInfo(info, records, &record)));
  Print(st, u"\r\n");
  // Family 17h: the counter frequency only in record 0, at the sequence's end.
  const bool family15h = mIsFamily15hModel6x;
  const uint8_t* hob = reinterpret_cast<const uint8_t*>(mCpuInfoHob);
  for (uint8_t i = 0; i < table->ProcessorCount && i < records; ++i) {
    info->GetCpuInfo(info, i, &record);
    const Reading& r = gReadings[i];
    PrintMatch(st, u"record", i, !r.done ? u"not read" : RecordMismatch(*record, r, family15h || i == 0));
    if (!family15h) {
      // Entries follow the GUID HOB header and kFirstEntry further bytes, one per slot in table
      // order.
      const uint8_t* entry = hob + sizeof(EFI_HOB_GUID_TYPE) + cpu_info_hob::kFirstEntry +
                             uint32_t{i} * cpu_info_hob::kEntryBytes;
      PrintMatch(st, u"HOB entry", i, !r.done ? u"not read" : HobMismatch(entry, r));
    }
  }
}

}  // namespace app
