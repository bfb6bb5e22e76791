// DEBUG_PRINT_PROTOCOL: Print formats the text itself from the caller's
// EFIAPI argument list (the host's vsnprintf cannot walk one) and records
// the channel mask and text in order.
#include <cstdio>
#include <string>

#include "platform/efi/status.h"
#include "sim/firmware/platform/platform_interfaces.h"
#include "sim/firmware/platform/platform_protocols.h"

namespace sim::fw {

namespace {

// Turns each debug call into one recorded line. Print opens a ServiceCall, has FormatDebugText
// build the text and hands it with the mask to the current PlatformProtocols. FormatDebugText
// walks the format once and gathers flags, width and size into a Conversion, then Digits and Pad
// shape the argument. The list is read in format order, so a supported conversion must take
// exactly the argument that its letter and size prefix call for, or the later ones come out wrong.
constexpr unsigned kDecimalBase = 10;
constexpr unsigned kHexBase = 16;
constexpr char kNullString[] = "(null)";

struct Conversion {
  bool leftAlign = false;
  bool zeroPad = false;
  size_t width = 0;
  bool wide = false;  // a 64-bit argument
};

std::string Digits(uint64_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  // The body runs at least once, so 0 gives "0" and not an empty text. Digits come out lowest
  // first, hence the insertion at the front.
  do {
    text.insert(text.begin(), digits[value % base]);
    value /= base;
  } while (value != 0);
  return text;
}

// The sign is kept apart from the digits so that zero fill goes between them: -42 with width 6 and
// '0' gives "-00042". '-' wins over '0', and a body longer than the width is never cut.
void Pad(std::string& out, std::string body, const Conversion& c, bool negative) {
  std::string sign = negative ? "-" : "";
  size_t length = sign.size() + body.size();
  size_t fill = c.width > length ? c.width - length : 0;
  if (c.leftAlign) {
    out += sign + body + std::string(fill, ' ');
  } else if (c.zeroPad) {
    out += sign + std::string(fill, '0') + body;
  } else {
    out += std::string(fill, ' ') + sign + body;
  }
}

}  // namespace

std::string FormatDebugText(const CHAR8* format, VA_LIST_MS arguments) {
  std::string out;
  if (format == nullptr) return out;
  for (const CHAR8* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const CHAR8* start = p++;
    Conversion c;
    for (;; ++p) {
      if (*p == '-') {
        c.leftAlign = true;
      } else if (*p == '0') {
        c.zeroPad = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      c.width = static_cast<size_t>(VA_ARG_MS(arguments, int));
      ++p;
    }
    while (*p >= '0' && *p <= '9') c.width = c.width * kDecimalBase + static_cast<size_t>(*p++ - '0');
    while (*p == 'l' || *p == 'L') {
      c.wide = true;
      ++p;
    }
    switch (*p) {
      case 'd':
      case 'i': {
        int64_t value = c.wide ? VA_ARG_MS(arguments, int64_t) : VA_ARG_MS(arguments, int32_t);
        // Negated as unsigned because the lowest int64_t has no positive counterpart; here it
        // gives 2^63.
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        Pad(out, Digits(magnitude, kDecimalBase, false), c, value < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t value = c.wide ? VA_ARG_MS(arguments, uint64_t) : VA_ARG_MS(arguments, uint32_t);
        unsigned base = *p == 'u' ? kDecimalBase : kHexBase;
        Pad(out, Digits(value, base, *p == 'X'), c, false);
        break;
      }
      case 'c':
        Pad(out, std::string(1, static_cast<char>(VA_ARG_MS(arguments, int))), c, false);
        break;
      case 's': {
        const CHAR8* text = VA_ARG_MS(arguments, const CHAR8*);
        Pad(out, text != nullptr ? text : kNullString, c, false);
        break;
      }
      case '%':
        out += '%';
        break;
      case '\0':  // a lone '%' at the end
        // Returns at once, since the loop's ++p would step past the terminator.
        out.append(start, p);
        return out;
      default:
        out.append(start, p + 1);
        break;
    }
  }
  return out;
}

namespace {

EFI_STATUS EFIAPI Print(UINT64 mask, const CHAR8* format, VA_LIST_MS arguments) {
  Firmware::ServiceCall call("Print");
  PlatformProtocols::Current().RecordDebugLine(mask, FormatDebugText(format, arguments));
  return EFI_SUCCESS;
}

constinit DEBUG_PRINT_PROTOCOL gDebugPrint = {.Print = Print};

}  // namespace

DEBUG_PRINT_PROTOCOL* DebugPrintInterface() {
  return &gDebugPrint;
}

}  // namespace sim::fw
