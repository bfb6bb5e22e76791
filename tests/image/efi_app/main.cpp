// A test EFI image built from the driver's objects. It runs the driver's
// code in real firmware further than that firmware allows the driver itself
// to go, by handing it what the platform would have: a copy of the system
// table whose HOB list has a CPU_INFO_HOB and heap blocks, and whose boot
// services answer the platform's PCD tokens and SMM communication. It prints
// one line per stage; the last stage shows the processors the sequence woke
// and runs a procedure on each through the driver's MP services (from the
// wake on, the firmware's own processor service has lost its processors).
// It is linked as a boot-service driver and stays resident: the protocols,
// events and IDT that the driver's code leaves point into this image, and
// the firmware calls the CPU architectural protocol it finds after the
// image has returned.
#include "core/driver_entry.h"
#include "lib/library_tables.h"
#include "platform/efi/status.h"
#include "platform/firmware_services.h"
#include "tests/image/efi_app/app.h"
#include "tests/image/efi_app/libraries.h"
#include "tests/image/efi_app/processors.h"

extern "C" EFI_STATUS EFIAPI TestAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  void* hobList = app::BuildHobList(SystemTable->BootServices);
  EFI_SYSTEM_TABLE* copy = hobList != nullptr ? app::CopySystemTable(SystemTable, hobList) : nullptr;
  if (copy == nullptr) {
    app::PrintLine(SystemTable, u"out of memory\r\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // The constructor chain's first and fourth steps; the libraries' own
  // constructors run one by one below.
  RecordLibraryTables(ImageHandle, copy);
  GetHobListCached(copy);

  app::PrintLine(SystemTable, app::HeapListBuilt(ImageHandle, copy)
                                  ? u"heap list built with 2 nodes in HOB order and installed\r\n"
                                  : u"heap list NOT as expected\r\n");
  app::PrintLine(SystemTable, app::S3TableHandedOver(copy->BootServices)
                                  ? u"S3 table closed and handed to SMM\r\n"
                                  : u"S3 table NOT handed over as expected\r\n");

  app::SnapshotLowMemory();
  const app::FirmwareInterrupts held = app::HoldFirmwareInterrupts();
  const EFI_STATUS status = InitializeCpuDriver(ImageHandle, copy);
  app::ReleaseFirmwareInterrupts(held);
  app::PrintLine(SystemTable, u"InitializeCpuDriver returned ");
  app::Print(SystemTable, app::StatusName(status));
  app::Print(SystemTable, u"\r\n");
  if (status == EFI_SUCCESS) {
    app::PrintLine(SystemTable, app::GdtCopyLoaded() ? u"GDT copy loaded on the boot processor\r\n"
                                                     : u"GDT copy NOT loaded as expected\r\n");
    app::PrintLine(SystemTable, app::SoftwareInterruptServed()
                                    ? u"interrupt 0x40 served through the driver's IDT\r\n"
                                    : u"interrupt 0x40 NOT served as expected\r\n");
    app::RunProcessorStage(SystemTable);
  }
  return EFI_SUCCESS;
}
