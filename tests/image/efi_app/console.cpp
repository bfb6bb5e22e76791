// Console output of the test application.
#include "platform/efi/protocols/simple_text_output.h"
#include "platform/efi/status.h"
#include "tests/image/efi_app/app.h"

namespace app {

void Print(EFI_SYSTEM_TABLE* st, const CHAR16* text) {
  st->ConOut->OutputString(st->ConOut, text);
}

void PrintLine(EFI_SYSTEM_TABLE* st, const CHAR16* text) {
  Print(st, u"bootcpu test application: ");
  Print(st, text);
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
    default:
      return u"another status";
  }
}

}  // namespace app
