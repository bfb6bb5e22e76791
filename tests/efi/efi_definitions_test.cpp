// The firmware definitions beyond their layout assertions: GUID constants
// against their registry text and their memory image, the status encoding,
// and the calling convention of service tables, EFIAPI argument lists and
// interrupt handlers as C-built firmware and the driver's machine code use them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/efi/boot_services.h"
#include "platform/efi/cpu_info_hob.h"
#include "platform/efi/event.h"
#include "platform/efi/hob.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/protocols/cpu_info.h"
#include "platform/efi/protocols/debug_print.h"
#include "platform/efi/protocols/heap_list.h"
#include "platform/efi/protocols/legacy_8259.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/protocols/pci_io.h"
#include "platform/efi/protocols/s3_save_state.h"
#include "platform/efi/protocols/smm_communication.h"
#include "platform/efi/protocols/smm_ready_to_lock.h"
#include "platform/efi/protocols/status_code.h"
#include "platform/efi/runtime_services.h"
#include "platform/efi/status.h"
#include "platform/efi/system_table.h"

namespace {

// --- GUIDs ---

// Parses the registry text form 8-4-4-4-12 into the published fields.
EFI_GUID ParseGuid(const char* text) {
  EFI_GUID g{};
  // sscanf stores a full unsigned int for each %x, so the fields go through wide locals first;
  // scanning straight into a UINT16 or UINT8 field would overwrite its neighbours.
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  const int n = std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                            &b[3], &b[4], &b[5], &b[6], &b[7]);
  // Three leading fields plus eight Data4 bytes make 11 conversions. A malformed text stops the
  // scan early and leaves the rest zero; the expectation records the failure with the text, and
  // the caller still gets a GUID to compare.
  EXPECT_EQ(n, 11) << text;
  g.Data1 = d1;
  g.Data2 = static_cast<UINT16>(d2);
  g.Data3 = static_cast<UINT16>(d3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<UINT8>(b[i]);
  return g;
}

// Holds a pointer, so the comparison reads the constant the headers define; the name goes into the
// failure message.
struct NamedGuid {
  const char* name;
  const EFI_GUID* guid;
  const char* text;
};

// Both checks of the next test cover just the rows here, so a new GUID constant needs its own row,
// with the text written out independently of the constant.
const NamedGuid kGuids[] = {
    {"HOB list", &EFI_HOB_LIST_GUID, "7739F24C-93D7-11D4-9A3A-0090273FC14D"},
    {"CPU information HOB", &CPU_INFO_HOB_GUID, "2E547CB5-40F8-4F3E-8AF4-1952AAD55A0C"},
    {"heap block HOB", &HEAP_BLOCK_HOB_GUID, "D97D161A-16CD-4ADA-B9F6-AEC3F9FCCC2C"},
    {"ready to boot", &EFI_EVENT_GROUP_READY_TO_BOOT, "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"},
    {"legacy boot", &EFI_EVENT_LEGACY_BOOT_GUID, "2A571201-4966-47F6-8B86-F31E41F32F10"},
    {"exit boot services", &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, "27ABF055-B1B8-4C26-8048-748F37BAA2DF"},
    {"CPU architectural", &EFI_CPU_ARCH_PROTOCOL_GUID, "26BACCB1-6F42-11D4-BCE7-0080C73C8881"},
    {"MP services", &EFI_MP_SERVICES_PROTOCOL_GUID, "3FDDA605-A76E-4F46-AD29-12F4531B3D08"},
    {"CPU information", &CPU_INFO_PROTOCOL_GUID, "F109F361-370C-4D9C-B1AB-7CA2D4C8B3FF"},
    {"legacy 8259", &EFI_LEGACY_8259_PROTOCOL_GUID, "38321DBA-4FE0-4E17-8AEC-413055EAEDC1"},
    {"PCD", &PCD_PROTOCOL_GUID, "11B34006-D85B-4D0A-A290-D5A571310EF7"},
    {"debug print", &DEBUG_PRINT_PROTOCOL_GUID, "669ED5B1-49A3-4C59-9D2D-0432AD6CDB61"},
    {"status code", &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, "D2B2B828-0826-48A7-B3DF-983C006024F0"},
    {"ready to lock", &EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, "60FF8964-E906-41D0-AFED-F241E974E08E"},
    {"heap list", &HEAP_LIST_PROTOCOL_GUID, "AF62673D-DEDA-43AE-8F03-9C2D89FD78DA"},
    {"SMM communication", &EFI_SMM_COMMUNICATION_PROTOCOL_GUID, "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"},
    {"PCI I/O", &EFI_PCI_IO_PROTOCOL_GUID, "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"},
    {"S3 save state", &EFI_S3_SAVE_STATE_PROTOCOL_GUID, "E857CAF6-C46B-41B5-9D95-268910D4B0F3"},
};

TEST(EfiGuid, ConstantsMatchTheirRegistryText) {
  for (const auto& g : kGuids) EXPECT_TRUE(*g.guid == ParseGuid(g.text)) << g.name;
  // No two names share a value (a pasted constant would).
  for (const auto& a : kGuids) {
    for (const auto& b : kGuids) {
      // Compares row addresses, not values, to skip a row against itself. Comparing values here
      // would skip exactly the duplicates being looked for.
      if (&a != &b) {
        EXPECT_FALSE(*a.guid == *b.guid) << a.name << " and " << b.name;
      }
    }
  }
}

TEST(EfiGuid, MemoryImageIsTheOneFirmwareCompares) {
  // The first three fields are little-endian, Data4 is in text order: a HOB
  // or configuration-table GUID written by C firmware has these 16 bytes.
  const UINT8 expected[16] = {0x4C, 0xF2, 0x39, 0x77, 0xD7, 0x93, 0xD4, 0x11,
                              0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D};
  // Compares raw bytes, because two EFI_GUID objects would agree under any field layout. Data1
  // 0x7739F24C must appear as 4C F2 39 77 and Data2 0x93D7 as D7 93, while Data4 begins 9A 3A as
  // in the text.
  EXPECT_EQ(std::memcmp(&EFI_HOB_LIST_GUID, expected, sizeof expected), 0);
}

TEST(EfiGuid, EqualityWeighsEveryByte) {
  static_assert(EFI_HOB_LIST_GUID == EFI_HOB_LIST_GUID && !(EFI_HOB_LIST_GUID == CPU_INFO_HOB_GUID),
                "usable in constant expressions");
  // Changes one byte at a time, so a comparison that left out a field or part of one would still
  // report equality at that index and be named by it.
  for (size_t i = 0; i < sizeof(EFI_GUID); ++i) {
    EFI_GUID other = CPU_INFO_HOB_GUID;
    auto* bytes = reinterpret_cast<UINT8*>(&other);
    bytes[i] ^= 0x01;
    EXPECT_FALSE(other == CPU_INFO_HOB_GUID) << "byte " << i;
    EXPECT_TRUE(other != CPU_INFO_HOB_GUID) << "byte " << i;
    // The same XOR again restores the byte: at index 0, B5 becomes B4 and then B5. The last check
    // shows that the inequality came from that one bit.
    bytes[i] ^= 0x01;
    EXPECT_TRUE(other == CPU_INFO_HOB_GUID) << "byte " << i;
  }
}

// --- status values ---

struct StatusCase {
  const char* name;
  EFI_STATUS status;
  // Written as a literal instead of being built from kEfiErrorBit, so a wrong error bit or code in
  // the header can't cancel itself out.
  UINT64 published;
  bool error;
};

// Bit 63 separates errors from warnings, and the low bits carry the code: 4 is a warning,
// 0x8000000000000005 an error. The last two rows sit on either side of that boundary, so neither
// "nonzero" nor "has a code" passes as the error test.
TEST(EfiStatus, PublishedEncodingsAndErrorTest) {
  const StatusCase cases[] = {
      {"EFI_SUCCESS", EFI_SUCCESS, 0, false},
      {"EFI_LOAD_ERROR", EFI_LOAD_ERROR, 0x8000000000000001ULL, true},
      {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER, 0x8000000000000002ULL, true},
      {"EFI_UNSUPPORTED", EFI_UNSUPPORTED, 0x8000000000000003ULL, true},
      {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL, 0x8000000000000005ULL, true},
      {"EFI_NOT_READY", EFI_NOT_READY, 0x8000000000000006ULL, true},
      {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES, 0x8000000000000009ULL, true},
      {"EFI_NOT_FOUND", EFI_NOT_FOUND, 0x800000000000000EULL, true},
      {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED, 0x800000000000000FULL, true},
      {"EFI_TIMEOUT", EFI_TIMEOUT, 0x8000000000000012ULL, true},
      {"EFI_ALREADY_STARTED", EFI_ALREADY_STARTED, 0x8000000000000014ULL, true},
      {"EFI_END_OF_FILE", EFI_END_OF_FILE, 0x800000000000001FULL, true},
      {"EFI_HTTP_ERROR", EFI_HTTP_ERROR, 0x8000000000000023ULL, true},
      {"EFI_WARN_UNKNOWN_GLYPH", EFI_WARN_UNKNOWN_GLYPH, 1, false},
      {"EFI_WARN_BUFFER_TOO_SMALL", EFI_WARN_BUFFER_TOO_SMALL, 4, false},
      {"EFI_WARN_RESET_REQUIRED", EFI_WARN_RESET_REQUIRED, 7, false},
      {"largest warning", 0x7FFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFFFFFFULL, false},
      {"bare error bit", kEfiErrorBit, 0x8000000000000000ULL, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status, c.published) << c.name;
    EXPECT_EQ(EFI_ERROR(c.status), c.error) << c.name;
  }
  // Evaluated by the compiler, so this breaks the build, not the test run, if EFI_ERROR stops
  // being constexpr.
  static_assert(EFI_ERROR(EFI_NOT_FOUND) && !EFI_ERROR(EFI_WARN_STALE_DATA),
                "usable in constant expressions");
}

// --- service tables, read as C firmware lays them out ---

struct Calls {
  // The initial values differ from what the tests pass, so an argument that was not recorded can't
  // look like a match.
  EFI_MEMORY_TYPE poolType = EfiReservedMemoryType;
  UINTN poolSize = 0;
  UINT32 eventType = 0;
  EFI_TPL eventTpl = 0;
  const VOID* eventContext = nullptr;
  EFI_GUID eventGroup{};
  // GUIDs are copied, while interfaces are kept as bare pointers, which the tests compare with the
  // addresses they passed.
  std::vector<std::pair<EFI_GUID, VOID*>> installed;
  std::u16string variableName;
  UINT32 variableAttributes = 0;
  UINTN variableSize = 0;
  UINTN pcdToken = 0;
  UINT64 pcdValue = 0;
};
// The fakes have fixed service signatures with no room for a test object, so they record into this
// global.
Calls gCalls;
// This buffer and the two objects below serve as recognisable addresses: the fakes hand them out
// and the tests compare the pointers.
UINT8 gPool[64];
UINT8 gNewHandle;
UINT8 gEvent;

EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  gCalls.poolType = type;
  gCalls.poolSize = size;
  *buffer = gPool;
  return EFI_SUCCESS;
}

// Six arguments: the last two travel on the stack, above the home space.
EFI_STATUS EFIAPI FakeCreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY, const VOID* context,
                                    const EFI_GUID* group, EFI_EVENT* event) {
  gCalls.eventType = type;
  gCalls.eventTpl = tpl;
  gCalls.eventContext = context;
  // Copies the group by value, so the caller must pass a non-null pointer here.
  gCalls.eventGroup = *group;
  *event = &gEvent;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeInstallMultiple(EFI_HANDLE* handle, ...) {
  VA_LIST_MS args;
  VA_START_MS(args, handle);
  for (;;) {
    // The terminator is read as a whole pointer, so callers must end the list with nullptr; a
    // plain 0 would be passed as an int, with the upper half of its slot unspecified.
    const EFI_GUID* protocol = VA_ARG_MS(args, const EFI_GUID*);
    if (protocol == nullptr) break;
    // The interface is fetched after the null check, since no interface follows the terminator.
    // One fetch per expression also keeps the order defined; two in one argument list could be
    // evaluated either way round.
    gCalls.installed.emplace_back(*protocol, VA_ARG_MS(args, VOID*));
  }
  VA_END_MS(args);
  // A null handle asks for a new one; a handle that is already set is left as it is.
  if (*handle == nullptr) *handle = &gNewHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSetVariable(const CHAR16* name, const EFI_GUID*, UINT32 attributes, UINTN size,
                                  const VOID*) {
  gCalls.variableName = name;
  gCalls.variableAttributes = attributes;
  gCalls.variableSize = size;
  // Returns an error, so the test can tell this result from a zero left in the return register,
  // and sees bit 63 survive the call.
  return EFI_WRITE_PROTECTED;
}

// The result depends on the token, so one return value proves both that the argument arrived and
// that this function was reached.
UINT64 EFIAPI FakeGet64(UINTN token) {
  return token * 3;
}
EFI_STATUS EFIAPI FakeSet64(UINTN token, UINT64 value) {
  gCalls.pcdToken = token;
  gCalls.pcdValue = value;
  return EFI_SUCCESS;
}

// The service pointer stored at `offset` of a table, fetched by byte offset as
// firmware built from the published C declarations would fetch it.
template <typename Service, typename Table>
Service AtOffset(const Table& table, size_t offset) {
  // Copied bytewise, so the lookup depends on the offset alone and not on the member name. The
  // offset isn't checked: it must leave room for a whole pointer within the table.
  Service service;
  std::memcpy(&service, reinterpret_cast<const UINT8*>(&table) + offset, sizeof service);
  return service;
}

class EfiServiceTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder outlives each test, so it is cleared here; otherwise pairs installed by one
    // test would be counted in the next. Table slots not filled below stay null from the member
    // initialisers.
    gCalls = Calls{};
    boot_.AllocatePool = FakeAllocatePool;
    boot_.CreateEventEx = FakeCreateEventEx;
    boot_.InstallMultipleProtocolInterfaces = FakeInstallMultiple;
    runtime_.SetVariable = FakeSetVariable;
    pcd_.Get64 = FakeGet64;
    pcd_.Set64 = FakeSet64;
  }
  EFI_BOOT_SERVICES boot_{};
  EFI_RUNTIME_SERVICES runtime_{};
  PCD_PROTOCOL pcd_{};
};

TEST_F(EfiServiceTables, BootServicesAtTheirPublishedOffsets) {
  VOID* buffer = nullptr;
  // The table header takes 24 bytes and each service 8, so offset 64 is the sixth service: 24 + 5
  // * 8.
  EXPECT_EQ(AtOffset<EFI_ALLOCATE_POOL>(boot_, 64)(EfiACPIMemoryNVS, 72, &buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer, gPool);
  EXPECT_EQ(gCalls.poolType, EfiACPIMemoryNVS);
  EXPECT_EQ(gCalls.poolSize, 72u);

  EFI_EVENT event = nullptr;
  const int context = 0;
  // Offset 368 is 24 + 43 * 8, the 44th service. The group and event pointers are the fifth and
  // sixth arguments, so checking both covers the stack-passed part of the call.
  EXPECT_EQ(AtOffset<EFI_CREATE_EVENT_EX>(boot_, 368)(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, &context,
                                                      &EFI_EVENT_GROUP_READY_TO_BOOT, &event),
            EFI_SUCCESS);
  EXPECT_EQ(event, &gEvent);
  EXPECT_EQ(gCalls.eventType, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(gCalls.eventTpl, TPL_CALLBACK);
  EXPECT_EQ(gCalls.eventContext, &context);
  EXPECT_TRUE(gCalls.eventGroup == EFI_EVENT_GROUP_READY_TO_BOOT);
}

TEST_F(EfiServiceTables, InstallMultipleWalksGuidInterfacePairs) {
  EFI_CPU_ARCH_PROTOCOL cpu{};
  EFI_MP_SERVICES_PROTOCOL mp{};
  CPU_INFO_PROTOCOL info{};
  // Starts null to take the path in which the fake assigns a new handle.
  EFI_HANDLE handle = nullptr;
  // Three pairs and the terminator: nine arguments, most of them on the stack.
  EXPECT_EQ(AtOffset<EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES>(boot_, 328)(
                &handle, &EFI_CPU_ARCH_PROTOCOL_GUID, &cpu, &EFI_MP_SERVICES_PROTOCOL_GUID, &mp,
                &CPU_INFO_PROTOCOL_GUID, &info, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(handle, &gNewHandle);
  // An assertion, not an expectation: the indexing below would run off the vector if the walk had
  // stopped early.
  ASSERT_EQ(gCalls.installed.size(), 3u);
  EXPECT_TRUE(gCalls.installed[0].first == EFI_CPU_ARCH_PROTOCOL_GUID);
  EXPECT_EQ(gCalls.installed[0].second, &cpu);
  EXPECT_TRUE(gCalls.installed[1].first == EFI_MP_SERVICES_PROTOCOL_GUID);
  EXPECT_EQ(gCalls.installed[1].second, &mp);
  EXPECT_TRUE(gCalls.installed[2].first == CPU_INFO_PROTOCOL_GUID);
  EXPECT_EQ(gCalls.installed[2].second, &info);
}

TEST_F(EfiServiceTables, RuntimeAndPcdServicesAtTheirPublishedOffsets) {
  const UINT8 data[7] = {};
  EXPECT_EQ(AtOffset<EFI_SET_VARIABLE>(runtime_, 88)(
                u"SetupCpuFeatures", &EFI_HOB_LIST_GUID,
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof data, data),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(gCalls.variableName, u"SetupCpuFeatures");
  // Non-volatile is 1 and boot-service access is 2, which combine to 3.
  EXPECT_EQ(gCalls.variableAttributes, 3u);
  EXPECT_EQ(gCalls.variableSize, sizeof data);

  // The PCD table has no header, so offset 32 is its fifth entry (4 * 8) and 144 its nineteenth
  // (18 * 8). The fake triples 667 to 2001.
  EXPECT_EQ(AtOffset<PCD_PROTOCOL_GET64>(pcd_, 32)(667), 2001u);
  EXPECT_EQ(AtOffset<PCD_PROTOCOL_SET64>(pcd_, 144)(666, 0x123456789ABCDEF0ULL), EFI_SUCCESS);
  EXPECT_EQ(gCalls.pcdToken, 666u);
  // Every byte of the value is different, so a cut to 32 bits (0x9ABCDEF0) or swapped halves would
  // show.
  EXPECT_EQ(gCalls.pcdValue, 0x123456789ABCDEF0ULL);
}

// --- argument lists handed on to the debug protocol ---

std::string gPrinted;
UINT64 gPrintedMask = 0;

// Formats %d conversions from the list it is handed, as the platform's
// debug output does.
EFI_STATUS EFIAPI FakePrint(UINT64 mask, const CHAR8* format, VA_LIST_MS args) {
  gPrintedMask = mask;
  gPrinted.clear();
  for (const CHAR8* p = format; *p != '\0'; ++p) {
    // Looking at p[1] stays inside the string, because after a final '%' it is the terminator.
    // Other conversions are copied as text and take no argument, so a later %d would then print
    // the wrong one.
    if (p[0] == '%' && p[1] == 'd') {
      gPrinted += std::to_string(VA_ARG_MS(args, int));
      // Steps over the 'd'; the loop's own increment steps over the '%'.
      ++p;
    } else {
      gPrinted += *p;
    }
  }
  return EFI_SUCCESS;
}

// An EFIAPI variadic starts the list and hands it on unchanged.
VOID EFIAPI PrintThrough(DEBUG_PRINT_PROTOCOL* protocol, UINT64 mask, const CHAR8* format, ...) {
  VA_LIST_MS args;
  // The three named parameters take RCX, RDX and R8, so the first variadic argument arrives in R9
  // and the others on the stack. The list must join both parts.
  VA_START_MS(args, format);
  protocol->Print(mask, format, args);
  VA_END_MS(args);
}

TEST(EfiDebugPrint, ArgumentListReachesPrintIntact) {
  DEBUG_PRINT_PROTOCOL protocol{FakePrint};
  // The mask is bit 50, which a 32-bit parameter would lose. The numbers include a negative value
  // and the largest int, so wrong sign or width handling changes the printed text.
  PrintThrough(&protocol, 0x0004000000000000ULL, "P0 %d MHz, DID %d, FID %d, %d\n", 3600, 8, -144,
               0x7FFFFFFF);
  EXPECT_EQ(gPrintedMask, 0x0004000000000000ULL);
  EXPECT_EQ(gPrinted, "P0 3600 MHz, DID 8, FID -144, 2147483647\n");
}

// --- interrupt handlers, called as the interrupt entry calls them ---

EFI_EXCEPTION_TYPE gSeenVector = -1;
EFI_SYSTEM_CONTEXT_X64* gSeenRecord = nullptr;
constexpr UINT64 kHandlerRcx = 0x5A5A5A5A12345678ULL;

VOID EFIAPI RecordingHandler(EFI_EXCEPTION_TYPE vector, EFI_SYSTEM_CONTEXT context) {
  gSeenVector = vector;
  gSeenRecord = context.SystemContextX64;
  // The record is shared with the caller, so this store is how a handler changes the interrupted
  // register state.
  context.SystemContextX64->Rcx = kHandlerRcx;
}

// Vector in RCX, record address in RDX, 32 bytes of home space, a 16-byte
// aligned stack at the call: what the shared interrupt entry does.
void CallAsInterruptEntry(EFI_CPU_INTERRUPT_HANDLER handler, UINT64 vector, EFI_SYSTEM_CONTEXT_X64* record) {
  // RBX keeps the old stack pointer because the callee must preserve it, and listing it as
  // clobbered stops the compiler from placing the handler there. For example, an RSP ending in F48
  // becomes E48, then E40, then E20, still a multiple of 16 at the call. RCX and RDX are in-out
  // because the handler may change them, and "memory" makes the compiler reload the record and
  // globals.
  asm volatile(
      "mov %%rsp, %%rbx\n\t"
      "sub $256, %%rsp\n\t"  // clear of any red zone of this frame
      "and $-16, %%rsp\n\t"
      "sub $32, %%rsp\n\t"
      "call *%[handler]\n\t"
      "mov %%rbx, %%rsp\n\t"
      : "+c"(vector), "+d"(record)
      : [handler] "r"(handler)
      : "rax", "rbx", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory",
        "cc");
}

TEST(EfiInterruptHandler, ReceivesVectorAndRecordInRegisters) {
  EFI_SYSTEM_CONTEXT_X64 record{};
  CallAsInterruptEntry(RecordingHandler, EXCEPT_X64_PAGE_FAULT, &record);
  EXPECT_EQ(gSeenVector, EXCEPT_X64_PAGE_FAULT);
  EXPECT_EQ(gSeenRecord, &record);
  UINT64 rcx = 0;
  // Reads RCX by its byte offset, as assembly code would, so the member the handler wrote must
  // really lie at 776.
  std::memcpy(&rcx, reinterpret_cast<const UINT8*>(&record) + 776, sizeof rcx);
  EXPECT_EQ(rcx, kHandlerRcx);
}

}  // namespace
