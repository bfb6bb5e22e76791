// The S3 save-state interface: the driver locates it and keeps the pointer
// but never calls it, so each of its four members (write, insert, label,
// compare of boot-script entries) answers EFI_UNSUPPORTED. The ready-to-lock
// protocol has no interface; the component installs it.
#include "platform/efi/status.h"
#include "platform/efi/types.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/platform/platform_interfaces.h"

namespace sim::fw {

namespace {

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

constinit S3SaveState gS3SaveState = {.Write = Write, .Insert = Insert, .Label = Label, .Compare = Compare};

}  // namespace

S3SaveState* S3SaveStateInterface() {
  return &gS3SaveState;
}

}  // namespace sim::fw
