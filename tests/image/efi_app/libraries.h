// The constructor chain's libraries, run by the test application in real
// firmware: each returns true when the library did what it must.
#pragma once

#include "platform/efi/system_table.h"

namespace app {

// The heap list built from the application's heap blocks and installed.
bool HeapListBuilt(EFI_HANDLE image, EFI_SYSTEM_TABLE* copy);
// A good S3 table closed at ready-to-boot and handed to the SMM side.
bool S3TableHandedOver(EFI_BOOT_SERVICES* bs);

}  // namespace app
