// PCD_PROTOCOL over the board's dynamic entries. The board has one token
// space, so the Ex forms serve the same entries whatever GUID they name.
// Every entry is stored as 64 bits: a narrower read truncates, a narrower
// write zero-extends. A token the board does not define reads 0 (its size is
// 0) and a write defines it; pointer entries are the 8 bytes of that value.
#include <cstring>

#include "platform/efi/status.h"
#include "sim/firmware/platform/platform_interfaces.h"
#include "sim/firmware/platform/platform_protocols.h"

namespace sim::fw {

namespace {

// Serves typed PCD reads and writes from entries held by the current PlatformProtocols; the
// functions here keep no state of their own. The fixed-width members pass through GetAs or SetAs,
// which derive the bit width from the type, to Get or Set. Set stores the value first and then
// runs the callbacks registered for that token, so a callback that reads the entry sees the new
// value. The member name travels along so that the access records tell which entry point was used.
constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kEntryBytes = sizeof(uint64_t);

uint64_t Get(const char* member, UINTN token, unsigned widthBits) {
  Firmware::ServiceCall call(member);
  return PlatformProtocols::Current().PcdGet(member, token, widthBits);
}

EFI_STATUS Set(const char* member, UINTN token, unsigned widthBits, uint64_t value) {
  Firmware::ServiceCall call(member);
  PlatformProtocols& pcd = PlatformProtocols::Current();
  pcd.PcdSet(member, token, widthBits, value);
  // Driver callbacks may call back into the protocol (even register more
  // callbacks): walk by index, holding nothing across the calls.
  for (size_t i = 0; i < pcd.pcd_callbacks().size(); ++i) {
    // Copied out of the list: a callback that registers another can make the vector reallocate,
    // which would leave a reference dangling.
    PlatformProtocols::PcdCallback callback = pcd.pcd_callbacks()[i];
    // Only the token is compared. The GUID given at registration is handed back to the callback
    // but does not select it.
    if (callback.token != token) continue;
    // The callback gets the entry's slot and the width of this write in bytes, so Set16 reports 2
    // although the entry holds 8. The slot is fetched anew for each callback, and the entry exists
    // because PcdSet has just defined it if needed.
    callback.function(callback.guid, token, pcd.PcdSlot(token), widthBits / kBitsPerByte);
  }
  return EFI_SUCCESS;
}

template <typename T>
constexpr unsigned kBitsOf = sizeof(T) * kBitsPerByte;

template <typename T>
T GetAs(const char* member, UINTN token) {
  // The cast drops nothing, as PcdGet has already cut the value to the width of T.
  return static_cast<T>(Get(member, token, kBitsOf<T>));
}

template <typename T>
EFI_STATUS SetAs(const char* member, UINTN token, T value) {
  // T is an unsigned type in every use here, so widening to 64 bits fills the upper part with
  // zeros.
  return Set(member, token, kBitsOf<T>, value);
}

// The argument is ignored and no entry changes, so reads give the same values whatever SKU was
// set.
VOID EFIAPI SetSku(UINTN) {
  Firmware::ServiceCall call("SetSku");
}

UINT8 EFIAPI Get8(UINTN token) {
  return GetAs<UINT8>("Get8", token);
}
UINT16 EFIAPI Get16(UINTN token) {
  return GetAs<UINT16>("Get16", token);
}
UINT32 EFIAPI Get32(UINTN token) {
  return GetAs<UINT32>("Get32", token);
}
UINT64 EFIAPI Get64(UINTN token) {
  return GetAs<UINT64>("Get64", token);
}
BOOLEAN EFIAPI GetBool(UINTN token) {
  // Only the low byte is looked at, BOOLEAN being one byte wide: an entry of 0x100 reads as FALSE.
  return GetAs<BOOLEAN>("GetBool", token) != 0;
}

VOID* PointerTo(const char* member, UINTN token) {
  Firmware::ServiceCall call(member);
  PlatformProtocols& pcd = PlatformProtocols::Current();
  bool defined = pcd.PcdDefined(token);
  // Called for its access record alone; the value is dropped. An undefined token is recorded too,
  // and the caller then gets null.
  pcd.PcdGet(member, token, kBitsOf<uint64_t>);
  return defined ? pcd.PcdSlot(token) : nullptr;
}

UINTN SizeOf(const char* member, UINTN token) {
  Firmware::ServiceCall call(member);
  // The size is that of the stored entry and not of the last write: a token defined through Set8
  // still answers 8.
  return PlatformProtocols::Current().PcdDefined(token) ? kEntryBytes : 0;
}

VOID* EFIAPI GetPtr(UINTN token) {
  return PointerTo("GetPtr", token);
}
UINTN EFIAPI GetSize(UINTN token) {
  return SizeOf("GetSize", token);
}

UINT8 EFIAPI Get8Ex(const EFI_GUID*, UINTN token) {
  return GetAs<UINT8>("Get8Ex", token);
}
UINT16 EFIAPI Get16Ex(const EFI_GUID*, UINTN token) {
  return GetAs<UINT16>("Get16Ex", token);
}
UINT32 EFIAPI Get32Ex(const EFI_GUID*, UINTN token) {
  return GetAs<UINT32>("Get32Ex", token);
}
UINT64 EFIAPI Get64Ex(const EFI_GUID*, UINTN token) {
  return GetAs<UINT64>("Get64Ex", token);
}
VOID* EFIAPI GetPtrEx(const EFI_GUID*, UINTN token) {
  return PointerTo("GetPtrEx", token);
}
BOOLEAN EFIAPI GetBoolEx(const EFI_GUID*, UINTN token) {
  return GetAs<BOOLEAN>("GetBoolEx", token) != 0;
}
UINTN EFIAPI GetSizeEx(const EFI_GUID*, UINTN token) {
  return SizeOf("GetSizeEx", token);
}

EFI_STATUS EFIAPI Set8(UINTN token, UINT8 value) {
  return SetAs("Set8", token, value);
}
EFI_STATUS EFIAPI Set16(UINTN token, UINT16 value) {
  return SetAs("Set16", token, value);
}
EFI_STATUS EFIAPI Set32(UINTN token, UINT32 value) {
  return SetAs("Set32", token, value);
}
EFI_STATUS EFIAPI Set64(UINTN token, UINT64 value) {
  return SetAs("Set64", token, value);
}
EFI_STATUS EFIAPI SetBool(UINTN token, BOOLEAN value) {
  // Any nonzero value is stored as 1, so an argument of 5 reads back as 1 through Get8 as well.
  return SetAs<BOOLEAN>("SetBool", token, value != 0);
}

// A pointer entry takes at most the 8 bytes of the stored value; a longer
// buffer is refused with the size that fits.
EFI_STATUS SetBytes(const char* member, UINTN token, UINTN* size, VOID* buffer) {
  // The refusals return before Set is reached, so the entry stays as it was and no callback runs.
  if (size == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (*size > kEntryBytes) {
    *size = kEntryBytes;
    return EFI_INVALID_PARAMETER;
  }
  // Starts at zero so that a short buffer fills only the low bytes: the three bytes 11 22 33 (hex)
  // give 0x332211 and a width of 24 bits. A size of 0 stores 0.
  uint64_t value = 0;
  std::memcpy(&value, buffer, *size);
  return Set(member, token, static_cast<unsigned>(*size) * kBitsPerByte, value);
}

EFI_STATUS EFIAPI SetPtr(UINTN token, UINTN* size, VOID* buffer) {
  return SetBytes("SetPtr", token, size, buffer);
}

EFI_STATUS EFIAPI Set8Ex(const EFI_GUID*, UINTN token, UINT8 value) {
  return SetAs("Set8Ex", token, value);
}
EFI_STATUS EFIAPI Set16Ex(const EFI_GUID*, UINTN token, UINT16 value) {
  return SetAs("Set16Ex", token, value);
}
EFI_STATUS EFIAPI Set32Ex(const EFI_GUID*, UINTN token, UINT32 value) {
  return SetAs("Set32Ex", token, value);
}
EFI_STATUS EFIAPI Set64Ex(const EFI_GUID*, UINTN token, UINT64 value) {
  return SetAs("Set64Ex", token, value);
}
EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID*, UINTN token, UINTN* size, VOID* buffer) {
  return SetBytes("SetPtrEx", token, size, buffer);
}
EFI_STATUS EFIAPI SetBoolEx(const EFI_GUID*, UINTN token, BOOLEAN value) {
  return SetAs<BOOLEAN>("SetBoolEx", token, value != 0);
}

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID* guid, UINTN token, PCD_PROTOCOL_CALLBACK function) {
  Firmware::ServiceCall call("CallbackOnSet");
  if (function == nullptr) return EFI_INVALID_PARAMETER;
  // Duplicates are not filtered: a function registered twice for a token runs twice per write, and
  // needs two CancelCallback calls to go away.
  PlatformProtocols::Current().pcd_callbacks().push_back({token, guid, function});
  return EFI_SUCCESS;
}

// Removes the first registration that matches both token and function; the GUID plays no part.
// EFI_INVALID_PARAMETER means that none matched.
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID*, UINTN token, PCD_PROTOCOL_CALLBACK function) {
  Firmware::ServiceCall call("CancelCallback");
  auto& callbacks = PlatformProtocols::Current().pcd_callbacks();
  for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
    if (it->token == token && it->function == function) {
      // The erase invalidates the iterator, so the loop must not go on after it.
      callbacks.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// Token 0 asks for the first token; after the last one the answer is 0.
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID*, UINTN* token) {
  Firmware::ServiceCall call("GetNextToken");
  if (token == nullptr) return EFI_INVALID_PARAMETER;
  PlatformProtocols& pcd = PlatformProtocols::Current();
  // The walk goes upward by token number. With entries 5 and 9, passing each answer back in gives
  // 0, 5, 9, 0. A nonzero token that is not defined is refused, and *token keeps its value.
  if (*token != 0 && !pcd.PcdDefined(*token)) return EFI_NOT_FOUND;
  *token = pcd.PcdNextToken(*token).value_or(0);
  return EFI_SUCCESS;
}

// Only the default token space exists, and it is not enumerated.
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID**) {
  Firmware::ServiceCall call("GetNextTokenSpace");
  return EFI_NOT_FOUND;
}

// One shared table is enough, because each member looks up the current PlatformProtocols when it
// is called.
constinit PCD_PROTOCOL gPcd = {
    .SetSku = SetSku,
    .Get8 = Get8,
    .Get16 = Get16,
    .Get32 = Get32,
    .Get64 = Get64,
    .GetPtr = GetPtr,
    .GetBool = GetBool,
    .GetSize = GetSize,
    .Get8Ex = Get8Ex,
    .Get16Ex = Get16Ex,
    .Get32Ex = Get32Ex,
    .Get64Ex = Get64Ex,
    .GetPtrEx = GetPtrEx,
    .GetBoolEx = GetBoolEx,
    .GetSizeEx = GetSizeEx,
    .Set8 = Set8,
    .Set16 = Set16,
    .Set32 = Set32,
    .Set64 = Set64,
    .SetPtr = SetPtr,
    .SetBool = SetBool,
    .Set8Ex = Set8Ex,
    .Set16Ex = Set16Ex,
    .Set32Ex = Set32Ex,
    .Set64Ex = Set64Ex,
    .SetPtrEx = SetPtrEx,
    .SetBoolEx = SetBoolEx,
    .CallbackOnSet = CallbackOnSet,
    .CancelCallback = CancelCallback,
    .GetNextToken = GetNextToken,
    .GetNextTokenSpace = GetNextTokenSpace,
};

}  // namespace

PCD_PROTOCOL* PcdProtocolInterface() {
  return &gPcd;
}

}  // namespace sim::fw
