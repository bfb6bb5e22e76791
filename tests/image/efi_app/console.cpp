// Console output of the test application.
#include "platform/efi/protocols/simple_text_output.h"
#include "platform/efi/status.h"
#include "tests/image/efi_app/app.h"

namespace app {

// Writes text, numbers and status names to the firmware's console through the system table's
// ConOut. The other printing functions end in Print, which drops the status of the output call.
// None of them adds a line end, so callers put \r\n in their own text.
void Print(EFI_SYSTEM_TABLE* st, const CHAR16* text) {
  st->ConOut->OutputString(st->ConOut, text);
}

void PrintLine(EFI_SYSTEM_TABLE* st, const CHAR16* text) {
  Print(st, u"bootcpu test application: ");
  Print(st, text);
}

void PrintNumber(EFI_SYSTEM_TABLE* st, uint64_t value, NumberBase base) {
  constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  constexpr unsigned kMaxDigits = 20;  // 2^64 - 1 in decimal
  const unsigned radix = base == NumberBase::kHex ? 16 : 10;
  CHAR16 text[2 + kMaxDigits + 1] = {};
  // Starts at the last element, which stays 0 as the terminator, and fills backwards: 255 in hex
  // stores F, F, x, 0 and prints 0xFF.
  CHAR16* at = &text[2 + kMaxDigits];
  // The test comes after the body so that 0 still yields one digit.
  do {
    *--at = kDigits[value % radix];
    value /= radix;
  } while (value != 0);
  if (base == NumberBase::kHex) {
    *--at = u'x';
    *--at = u'0';
  }
  Print(st, at);
}

const CHAR16* StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS:
      return u"EFI_SUCCESS";
    case EFI_INVALID_PARAMETER:
      return u"EFI_INVALID_PARAMETER";
    case EFI_NOT_FOUND:
      return u"EFI_NOT_FOUND";
    case EFI_UNSUPPORTED:
      return u"EFI_UNSUPPORTED";
    case EFI_NOT_READY:
      return u"EFI_NOT_READY";
    case EFI_DEVICE_ERROR:
      return u"EFI_DEVICE_ERROR";
    case EFI_ACCESS_DENIED:
      return u"EFI_ACCESS_DENIED";
    case EFI_OUT_OF_RESOURCES:
      return u"EFI_OUT_OF_RESOURCES";
    default:
      return u"another status";
  }
}

}  // namespace app
