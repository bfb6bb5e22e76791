// EFI_STATUS_CODE_RUNTIME_PROTOCOL and the status-code encoding: a type
// (progress, error, debug, with a severity for errors) and a value made of
// class, subclass and operation.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

// Callers report progress and errors to the firmware with these definitions. They find the
// protocol by its GUID, OR one constant per field into a type word and a value word, and pass both
// to ReportStatusCode. An EFI_STATUS_CODE_DATA record may go with them to carry details.
inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};

using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

// The kinds under this mask are numbers, not flags: 3 (debug) is also 1 | 2. Test a type by
// masking it and comparing for equality. A major error is 0x80000000 | 0x2 = 0x80000002.
inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_SEVERITY_MASK = 0xFF000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_RESERVED_MASK = 0x00FFFF00;
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
// Shares its top bit with EFI_ERROR_MAJOR, so the whole severity byte has to be compared, not one
// bit.
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNCONTAINED = 0xA0000000;

inline constexpr EFI_STATUS_CODE_VALUE EFI_STATUS_CODE_CLASS_MASK = 0xFF000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_STATUS_CODE_SUBCLASS_MASK = 0x00FF0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_STATUS_CODE_OPERATION_MASK = 0x0000FFFF;
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT = 0x00000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_PERIPHERAL = 0x01000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_IO_BUS = 0x02000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE = 0x03000000;
// Adding EFI_OEM_SPECIFIC | 5 gives 0x00018005, which the masks split into class 0, subclass
// 0x00010000 and operation 0x8005.
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_HOST_PROCESSOR = EFI_COMPUTING_UNIT | 0x00010000;
// Operations 0x8000-0xFFFF of any subclass belong to the platform.
inline constexpr EFI_STATUS_CODE_VALUE EFI_OEM_SPECIFIC = 0x00008000;

// Extended data: this header, then Size bytes of the kind Type names.
struct EFI_STATUS_CODE_DATA {
  // HeaderSize is 20 for this layout, and Size leaves those bytes out.
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};

using EFI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, const EFI_GUID* CallerId,
                                                   EFI_STATUS_CODE_DATA* Data);

struct EFI_STATUS_CODE_RUNTIME_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};

static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20 && offsetof(EFI_STATUS_CODE_DATA, Type) == 4,
              "published layout");
static_assert(sizeof(EFI_STATUS_CODE_RUNTIME_PROTOCOL) == 8, "one service");
