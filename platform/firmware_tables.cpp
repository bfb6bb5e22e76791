// Recording a set of firmware tables, and the sequence's set.
#include "platform/firmware_tables.h"

constinit FIRMWARE_TABLES mDriverTables = {
    .ImageHandle = nullptr, .SystemTable = nullptr, .BootServices = nullptr, .RuntimeServices = nullptr};

void RecordFirmwareTables(FIRMWARE_TABLES* tables, EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  tables->ImageHandle = imageHandle;
  tables->SystemTable = systemTable;
  tables->BootServices = systemTable->BootServices;
  tables->RuntimeServices = systemTable->RuntimeServices;
}
