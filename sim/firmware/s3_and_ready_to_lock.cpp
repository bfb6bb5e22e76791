// The S3 save-state interface: the driver locates it and keeps the pointer
// but never calls it, so each of its four members (write, insert, label,
// compare of boot-script entries) answers EFI_UNSUPPORTED. The ready-to-lock
// protocol has no interface; the component installs it.
#include "platform/efi/status.h"
#include "platform/efi/types.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/platform_interfaces.h"

namespace sim::fw {

namespace {

// The published member order; a boot-script position is an opaque pointer.
struct S3SaveState;
using S3Write = EFI_STATUS(EFIAPI*)(const S3SaveState* This, UINT16 OpCode, ...);
using S3Insert = EFI_STATUS(EFIAPI*)(const S3SaveState* This, BOOLEAN BeforeOrAfter, VOID** Position,
                                     UINT16 OpCode, ...);
using S3Label = EFI_STATUS(EFIAPI*)(const S3SaveState* This, BOOLEAN BeforeOrAfter, BOOLEAN CreateIfNotFound,
                                    VOID** Position, const CHAR8* Label);
using S3Compare = EFI_STATUS(EFIAPI*)(const S3SaveState* This, VOID* Position1, VOID* Position2,
                                      UINTN* RelativePosition);
struct S3SaveState {
  S3Write Write;
  S3Insert Insert;
  S3Label Label;
  S3Compare Compare;
};

EFI_STATUS EFIAPI Write(const S3SaveState*, UINT16, ...) {
  Firmware::ServiceCall call("S3SaveState.Write");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Insert(const S3SaveState*, BOOLEAN, VOID**, UINT16, ...) {
  Firmware::ServiceCall call("S3SaveState.Insert");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Label(const S3SaveState*, BOOLEAN, BOOLEAN, VOID**, const CHAR8*) {
  Firmware::ServiceCall call("S3SaveState.Label");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Compare(const S3SaveState*, VOID*, VOID*, UINTN*) {
  Firmware::ServiceCall call("S3SaveState.Compare");
  return EFI_UNSUPPORTED;
}

constinit S3SaveState gS3SaveState = {Write, Insert, Label, Compare};

}  // namespace

void* S3SaveStateInterface() {
  return &gS3SaveState;
}

}  // namespace sim::fw
