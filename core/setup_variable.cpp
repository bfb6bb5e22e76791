// Reading and writing back "Setup".
#include "core/setup_variable.h"

#include "platform/driver_state.h"
#include "platform/efi/status.h"

namespace {
constinit UINT32 mSetupAttributes = 0;
constinit UINTN mSetupSize = 0;
}  // namespace

void ReadSetup() {
  mSetupAttributes = 0;
  // GetVariable takes the buffer's capacity here and returns the variable's length, so the size is
  // set again before each read.
  mSetupSize = kSetupDataSize;
  const EFI_STATUS status = mDriverTables.RuntimeServices->GetVariable(
      kSetupVariableName, &SETUP_VENDOR_GUID, &mSetupAttributes, &mSetupSize, mSetupData);
  mSetupValid = !EFI_ERROR(status);
}

void WriteSetupBack() {
  // After a buffer-too-small failure mSetupSize holds the needed length, and a write would read
  // past mSetupData.
  if (!mSetupValid) return;
  mDriverTables.RuntimeServices->SetVariable(kSetupVariableName, &SETUP_VENDOR_GUID, mSetupAttributes,
                                             mSetupSize, mSetupData);
}
