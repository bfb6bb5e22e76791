// Memory attribute requests in real firmware: a few requests through the
// SetMemoryAttributes member of the CPU architectural protocol the driver
// installed, each followed by every processor's MTRRs read back and
// checked against what the request asked, decoded over the physical
// address width the processor reports.
//
// QEMU clears a processor's MTRRs and default-type register at INIT, which
// the processor manuals do not, and every dispatch of the driver restarts
// the APs with INIT: an AP's MTRRs hold the commit's values only until its
// next restart, and the commit finds 0 in an AP's default-type register.
// So the APs are read back inside a commit's own dispatch: the image's
// procedure runs the driver's ApplyMtrrs, lockstep and all, and then reads
// the MSRs, on every processor at once.
//
// QEMU's firmware leaves the default-type register at 0xC06 (MTRRs and
// fixed ranges on, default WB), which breaks the layout's precondition (UC
// default). The first commit writes 0xC00 on every processor, so from then
// on memory above 1 MB is write-back only where a WB pair covers it. The
// firmware's own calls through the protocol the image hands it take the
// same path: its page-protection calls (RO, XP, RP without a cache type)
// are refused with EFI_UNSUPPORTED and write nothing; a call with a cache
// type is served like any other.
#include "mp/dispatch.h"
#include "mp/processor_table.h"
#include "mtrr/memory_attributes.h"
#include "mtrr/mtrr_commit.h"
#include "mtrr/mtrr_image.h"
#include "mtrr/mtrr_registers.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/status.h"
#include "tests/image/efi_app/app.h"
#include "tests/image/efi_app/processors.h"

namespace app {

namespace {

constexpr uint32_t kPairMsrs = 2 * mtrr::kVariableMtrrPairCount;

// One processor's MTRRs as it read them.
struct MtrrRecord {
  volatile uint32_t taken;
  uint64_t defaultType;
  uint64_t pairs[kPairMsrs];
  uint64_t fixed[mtrr::kFixedMtrrRowCount];
};
struct MtrrReadBack {
  MtrrRecord records[kMaxProcessors];
};
constinit MtrrReadBack gReadBack = {};

void ReadOwnMtrrs(MtrrRecord* record) {
  record->defaultType = cpu::ReadMsr(mtrr::MtrrDefType::kNumber);
  for (uint32_t i = 0; i < kPairMsrs; ++i) record->pairs[i] = cpu::ReadMsr(mtrr::kVariableMtrrFirstBase + i);
  for (uint32_t i = 0; i < mtrr::kFixedMtrrRowCount; ++i)
    record->fixed[i] = cpu::ReadMsr(msr::kFixedRangeMtrrs[i]);
  record->taken = 1;
}

// On every processor at once: the driver's commit of the image as the last
// request left it, then the MSRs into the record of the processor's slot.
EFIAPI void CommitThenRead(uint8_t slot, uint64_t argument) {
  ApplyMtrrs(slot, argument);
  if (slot < kMaxProcessors) ReadOwnMtrrs(&gReadBack.records[slot]);
}

// Every processor of the table read back within one commit; false when
// one did not take part.
bool CommitAndReadBackAll(PROCESSOR_TABLE* table) {
  for (MtrrRecord& record : gReadBack.records) record.taken = 0;
  PrepareCommit(table->BspIndex);
  if (FinishCommit(RunOnAllProcessors(table, true, true, &CommitThenRead, 0)) != EFI_SUCCESS) return false;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (gReadBack.records[i].taken == 0) return false;
  }
  return true;
}

// The default type, the pairs and the fixed rows; with `committedRowsOnly`,
// only the rows a commit writes (those an edit has marked), since QEMU's
// INIT has cleared the others on the APs.
bool SameMtrrs(const MtrrRecord& a, const MtrrRecord& b, bool committedRowsOnly) {
  if (a.defaultType != b.defaultType) return false;
  for (uint32_t i = 0; i < kPairMsrs; ++i) {
    if (a.pairs[i] != b.pairs[i]) return false;
  }
  for (uint32_t i = 0; i < mtrr::kFixedMtrrRowCount; ++i) {
    if (committedRowsOnly && mFixedMtrrTable[i].Dirty == 0) continue;
    if (a.fixed[i] != b.fixed[i]) return false;
  }
  return true;
}

// The fixed rows' first addresses and byte sizes, as the hardware lays
// them out.
constexpr uint64_t kRowBase[mtrr::kFixedMtrrRowCount] = {0x00000, 0x80000, 0xA0000, 0xC0000, 0xC8000, 0xD0000,
                                                         0xD8000, 0xE0000, 0xE8000, 0xF0000, 0xF8000};
constexpr uint64_t kRowGranule[mtrr::kFixedMtrrRowCount] = {0x10000, 0x4000, 0x4000, 0x1000, 0x1000, 0x1000,
                                                            0x1000,  0x1000, 0x1000, 0x1000, 0x1000};

// The type a processor gives `address` by the MSRs it read, as the
// hardware decodes them (SYSCFG's write-back window aside: this firmware
// has none).
uint8_t TypeAt(const MtrrRecord& r, uint64_t address, uint64_t widthMask) {
  const mtrr::MtrrDefType def(r.defaultType);
  if (!def.enable()) return mtrr::kTypeUncached;
  if (address < mtrr::kFixedRangeEnd && def.fixed_enable()) {
    uint32_t row = 0;
    while (row + 1 < mtrr::kFixedMtrrRowCount && kRowBase[row + 1] <= address) ++row;
    const uint64_t byte = (address - kRowBase[row]) / kRowGranule[row];
    return static_cast<uint8_t>((r.fixed[row] >> (byte * mtrr::kBitsPerByte)) & mtrr::kFixedByteTypeMask);
  }
  bool matched = false;
  bool writeThrough = false;
  uint8_t type = 0;
  for (uint32_t i = 0; i < mtrr::kVariableMtrrPairCount; ++i) {
    const mtrr::VariableMtrrBase base(r.pairs[2 * i]);
    const mtrr::VariableMtrrMask mask(r.pairs[2 * i + 1]);
    if (!mask.valid() || (address & mask.value() & widthMask) != (base.value() & mask.value() & widthMask))
      continue;
    const auto pairType = static_cast<uint8_t>(base.type());
    if (pairType == mtrr::kTypeUncached) return mtrr::kTypeUncached;
    writeThrough = writeThrough || pairType == mtrr::kTypeWriteThrough;
    matched = true;
    type = pairType;
  }
  if (writeThrough) return mtrr::kTypeWriteThrough;
  return matched ? type : static_cast<uint8_t>(def.type());
}

// Every pair in use has a mask that is contiguous from the top of the
// processor's address width down: no bit above the width, none missing
// below it.
bool MasksOverTheWidth(const MtrrRecord& r, uint64_t widthMask) {
  for (uint32_t i = 0; i < mtrr::kVariableMtrrPairCount; ++i) {
    const mtrr::VariableMtrrMask mask(r.pairs[2 * i + 1]);
    if (!mask.valid()) continue;
    const uint64_t bits = mask.value() & ~mtrr::kPageOffsetMask;
    if ((bits & ~widthMask) != 0) return false;
    const uint64_t size = (~bits & widthMask) + mtrr::kPageSize;
    if ((size & (size - 1)) != 0) return false;
  }
  return true;
}

struct MtrrRequest {
  const CHAR16* name;
  uint64_t base;
  uint64_t length;
  uint64_t attributes;
  uint8_t type;  // what the first and last page must hold after a success
};

constexpr uint64_t kMb = 0x100000;
constexpr uint64_t kRamEnd = 256 * kMb;  // the run's -m 256

constexpr MtrrRequest kRequests[] = {
    {u"WB [1 MB, 256 MB)", kMb, kRamEnd - kMb, EFI_MEMORY_WB, mtrr::kTypeWriteBack},
    {u"UC [128 MB, 130 MB)", 128 * kMb, 2 * kMb, EFI_MEMORY_UC, mtrr::kTypeUncached},
    {u"WC [0xA0000, 0xC0000)", 0xA0000, 0x20000, EFI_MEMORY_WC, mtrr::kTypeWriteCombining},
    {u"WB|RUNTIME|XP [64 MB, 65 MB), as the firmware's own calls combine bits", 64 * kMb, kMb,
     EFI_MEMORY_WB | EFI_MEMORY_RUNTIME | EFI_MEMORY_XP, mtrr::kTypeWriteBack},
    // Refused: the type is not looked at.
    {u"WT [1 MB, 2 MB), above the fixed ranges", kMb, kMb, EFI_MEMORY_WT, mtrr::kTypeUncached},
    {u"RO|XP [64 MB, 65 MB), a page-protection call of the firmware", 64 * kMb, kMb,
     EFI_MEMORY_RO | EFI_MEMORY_XP, mtrr::kTypeUncached},
};

// What the request's own commit found in the default-type registers: the
// boot processor's, and the APs' when they all agree.
void PrintFoundDefaultTypes(EFI_SYSTEM_TABLE* st, const PROCESSOR_TABLE* table) {
  const uint8_t bsp = table->BspIndex;
  Print(st, u", the commit found default type ");
  PrintNumber(st, mMtrrCommit.DefaultType[bsp], NumberBase::kHex);
  Print(st, u" on the boot processor");
  if (table->ProcessorCount < 2) return;
  const uint8_t first = bsp == 0 ? 1 : 0;
  bool same = true;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i != bsp)
      same = same && mMtrrCommit.TookPart[i] != 0 &&
             mMtrrCommit.DefaultType[i] == mMtrrCommit.DefaultType[first];
  }
  if (!same) {
    Print(st, u", NOT one value on the APs");
    return;
  }
  Print(st, u" and ");
  PrintNumber(st, mMtrrCommit.DefaultType[first], NumberBase::kHex);
  Print(st, u" on every AP");
}

// One request and its check: the status; whether it committed, and what
// its commit found; then, for a success, every processor read back within
// a commit: all alike, the asked type at the first and last page, every
// mask over the width; for a refusal, the boot processor's MTRRs as they
// were.
void RunRequest(EFI_SYSTEM_TABLE* st, EFI_CPU_ARCH_PROTOCOL* cpuArch, PROCESSOR_TABLE* table,
                const MtrrRequest& request, uint64_t widthMask) {
  MtrrRecord before = {};
  ReadOwnMtrrs(&before);
  mMtrrCommit.Arrived = 0;
  const EFI_STATUS status =
      cpuArch->SetMemoryAttributes(cpuArch, request.base, request.length, request.attributes);
  PrintLine(st, u"MTRR request ");
  Print(st, request.name);
  Print(st, u": ");
  Print(st, StatusName(status));
  if (mMtrrCommit.Arrived == 0) {
    Print(st, u", no commit");
  } else {
    Print(st, u", committed on ");
    PrintNumber(st, mMtrrCommit.Arrived);
    Print(st, u" processors");
    PrintFoundDefaultTypes(st, table);
  }
  if (EFI_ERROR(status)) {
    MtrrRecord after = {};
    ReadOwnMtrrs(&after);
    Print(st, SameMtrrs(before, after, false) ? u", the boot processor's MTRRs unchanged\r\n"
                                              : u", the boot processor's MTRRs CHANGED\r\n");
    return;
  }
  if (!CommitAndReadBackAll(table)) {
    Print(st, u", a processor NOT read back\r\n");
    return;
  }
  const MtrrRecord& bsp = gReadBack.records[table->BspIndex];
  bool same = true;
  bool typed = true;
  bool masks = true;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    const MtrrRecord& r = gReadBack.records[i];
    same = same && SameMtrrs(r, bsp, true);
    masks = masks && MasksOverTheWidth(r, widthMask);
    typed = typed && TypeAt(r, request.base, widthMask) == request.type &&
            TypeAt(r, request.base + request.length - mtrr::kPageSize, widthMask) == request.type;
  }
  Print(st, same ? u"; read back: every processor the same pairs and rewritten rows"
                 : u"; read back: the processors' pairs or rewritten rows NOT the same");
  Print(st, typed ? u", the asked type on every processor" : u", the asked type NOT on every processor");
  Print(st, masks ? u", masks over the address width\r\n" : u", a mask NOT over the address width\r\n");
}

}  // namespace

void RunMtrrRequests(EFI_SYSTEM_TABLE* st) {
  VOID* found = nullptr;
  if (EFI_ERROR(st->BootServices->HandleProtocol(mCpuDriverHandle, &EFI_CPU_ARCH_PROTOCOL_GUID, &found))) {
    PrintLine(st, u"MTRR stage: CPU architectural protocol NOT found on the driver's handle\r\n");
    return;
  }
  auto* cpuArch = static_cast<EFI_CPU_ARCH_PROTOCOL*>(found);
  const uint32_t width =
      mtrr::AddressSizesEax(cpu::Cpuid(mp::kCpuidAddressSizes).eax).physical_address_bits();
  const uint64_t widthMask = mtrr::PhysicalAddressMask(static_cast<uint8_t>(width));
  PrintLine(st, u"MTRR stage: physical address width ");
  PrintNumber(st, width);
  Print(st, u" bits, boot processor's default type register ");
  PrintNumber(st, cpu::ReadMsr(mtrr::MtrrDefType::kNumber), NumberBase::kHex);
  Print(st, u"\r\n");
  for (const MtrrRequest& request : kRequests) RunRequest(st, cpuArch, mProcessorTable, request, widthMask);
  PrintLine(st, u"MTRR stage: boot processor's default type register ");
  PrintNumber(st, cpu::ReadMsr(mtrr::MtrrDefType::kNumber), NumberBase::kHex);
  Print(st, u" after the requests\r\n");
}

}  // namespace app
