// HEAP_LIST_PROTOCOL: the platform's list of data blocks handed over in heap
// HOBs, copied into pool. The list head sits at byte 8 of the interface; each
// node holds the links, a copy of the block header, then the block's data.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

inline constexpr EFI_GUID HEAP_LIST_PROTOCOL_GUID = {
    0xAF62673D, 0xDEDA, 0x43AE, {0x8F, 0x03, 0x9C, 0x2D, 0x89, 0xFD, 0x78, 0xDA}};

// Names the GUID extension HOBs that carry one heap block each.
inline constexpr EFI_GUID HEAP_BLOCK_HOB_GUID = {
    0xD97D161A, 0x16CD, 0x4ADA, {0xB9, 0xF6, 0xAE, 0xC3, 0xF9, 0xFC, 0xCC, 0x2C}};

inline constexpr UINT64 HEAP_LIST_PROTOCOL_REVISION = 1;
inline constexpr UINT32 HEAP_BLOCK_SIGNATURE = 0x50414548;  // "HEAP"
inline constexpr UINT8 HEAP_BLOCK_POOL_KIND_RUNTIME = 8;    // copy to runtime-services pool
inline constexpr UINT8 HEAP_BLOCK_ACTIVE = 1;

// The 16-byte header of a heap block; DataSize bytes of data follow it.
struct HEAP_BLOCK_HEADER {
  UINT32 Signature;
  UINT32 Reserved0;
  UINT32 DataSize;
  UINT8 PoolKind;
  UINT8 Active;
  UINT16 Reserved1;
};

// One listed block; the block's DataSize bytes follow the node.
struct HEAP_LIST_NODE {
  LIST_ENTRY Link;
  HEAP_BLOCK_HEADER Header;
};

struct HEAP_LIST_PROTOCOL {
  UINT64 Revision;
  LIST_ENTRY HeapList;  // circular, with this head as sentinel
};

static_assert(sizeof(HEAP_BLOCK_HEADER) == 16 && offsetof(HEAP_BLOCK_HEADER, DataSize) == 8 &&
                  offsetof(HEAP_BLOCK_HEADER, PoolKind) == 12 && offsetof(HEAP_BLOCK_HEADER, Active) == 13,
              "block header");
static_assert(sizeof(HEAP_LIST_NODE) == 32 && offsetof(HEAP_LIST_NODE, Header) == 16,
              "node data begins at byte 32");
static_assert(sizeof(HEAP_LIST_PROTOCOL) == 24 && offsetof(HEAP_LIST_PROTOCOL, HeapList) == 8,
              "the list head at byte 8");
