// Compiles every firmware-definition header in the driver's own build, so the
// layout assertions beside each type hold for the image target as well as
// for the host.
#include "platform/efi/boot_services.h"
#include "platform/efi/cpu_info_hob.h"
#include "platform/efi/event.h"
#include "platform/efi/guid.h"
#include "platform/efi/hob.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/protocols/cpu_info.h"
#include "platform/efi/protocols/debug_print.h"
#include "platform/efi/protocols/device_path.h"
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
#include "platform/efi/system_context.h"
#include "platform/efi/system_table.h"
#include "platform/efi/table_header.h"
#include "platform/efi/types.h"
#include "platform/efi/variable.h"

// The types that cross the firmware boundary by value or through tables keep
// the C layout rules.
static_assert(__is_standard_layout(EFI_SYSTEM_TABLE) && __is_standard_layout(EFI_BOOT_SERVICES) &&
                  __is_standard_layout(EFI_SYSTEM_CONTEXT_X64) && __is_standard_layout(EFI_GUID) &&
                  __is_trivially_copyable(EFI_GUID),
              "plain C layouts");
#include "platform/efi/protocols/simple_text_output.h"
