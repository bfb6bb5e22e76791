// DefaultExceptionHandler: the unhandled-exception stop.
#include "interrupts/default_exception_handler.h"

#include "platform/chipset.h"

// Shows the vector's low byte on the POST-code port first, because nothing runs after the halt.
void DefaultExceptionHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT) {
  cpu::Out8(chipset::port::kPostCode, static_cast<uint8_t>(InterruptType));
  cpu::DisableInterruptsAndHaltForever();
}
