// Other modules' data in the firmware's own memory (the arena, outside the
// driver's allocation records): the communication buffer, the published
// private data, and a heap list with its nodes on an installed protocol.
#include "sim/firmware/platform/other_modules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/efi/protocols/heap_list.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/memory/arena.h"

namespace sim::fw {

namespace {

// Builds structures in zeroed arena memory and makes them findable by address. Start takes the
// board's configuration through three independent, optional steps: two publish an address as a PCD
// entry, the third installs a protocol. ArenaBlock ends the process when the arena is exhausted,
// so its callers use the result without a null check. Each structure is filled in before it is
// published, and nothing here frees it.
[[noreturn]] void OutOfArena(const char* what) {
  std::fprintf(stderr, "simulated firmware: arena exhausted for %s\n", what);
  std::abort();
}

void* ArenaBlock(uint64_t size, const char* what) {
  void* block = Arena::Get().AllocatePool(size);
  if (block == nullptr) OutOfArena(what);
  std::memset(block, 0, size);
  return block;
}

}  // namespace

std::vector<uint8_t> HeapBlockBytes(const HeapBlockConfig& block) {
  HEAP_BLOCK_HEADER header{};
  header.Signature = block.signature;
  // The board may state a size that differs from the real one: dataSize 64 with 8 bytes of data
  // gives a header saying 64, followed by just those 8 bytes.
  header.DataSize = block.dataSize.value_or(static_cast<uint32_t>(block.data.size()));
  header.PoolKind = block.poolKind;
  header.Active = block.active;
  std::vector<uint8_t> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  bytes.insert(bytes.end(), block.data.begin(), block.data.end());
  return bytes;
}

void OtherModules::Start() {
  const OtherModulesConfig& config = firmware_.config().otherModules;
  PlatformProtocols& platform = firmware_.Get<PlatformProtocols>();
  if (config.smmCommBuffer) {
    commBuffer_ = reinterpret_cast<uint64_t>(ArenaBlock(kS3CommBufferBytes, "SMM communication buffer"));
    platform.PcdDefine(kPcdTokenS3CommBuffer, commBuffer_);
  }
  if (config.publishedPrivateData) {
    auto* data = static_cast<uint8_t*>(ArenaBlock(kS3PrivateDataBytes, "published S3 private data"));
    // Only the two flags and the table address are written; the reserved bytes 2 to 7 keep the
    // zeros from ArenaBlock.
    data[s3_layout::kReadyToLock] = config.publishedPrivateData->readyToLock;
    data[s3_layout::kTableHandedOff] = config.publishedPrivateData->tableHandedOff;
    std::memcpy(data + s3_layout::kTable, &config.publishedPrivateData->table, sizeof(uint64_t));
    platform.PcdDefine(kPcdTokenS3PrivateData, reinterpret_cast<uint64_t>(data));
  }
  if (config.installedHeapList) InstallHeapList(*config.installedHeapList);
}

void OtherModules::InstallHeapList(const std::vector<HeapBlockConfig>& blocks) {
  auto* protocol = static_cast<HEAP_LIST_PROTOCOL*>(ArenaBlock(sizeof(HEAP_LIST_PROTOCOL), "heap list"));
  protocol->Revision = HEAP_LIST_PROTOCOL_REVISION;
  LIST_ENTRY* head = &protocol->HeapList;
  // An empty circular list is a head linked to itself, so with no blocks a walk from the head ends
  // at once.
  head->ForwardLink = head;
  head->BackLink = head;
  for (const HeapBlockConfig& block : blocks) {
    const std::vector<uint8_t> bytes = HeapBlockBytes(block);
    auto* node =
        static_cast<HEAP_LIST_NODE*>(ArenaBlock(sizeof(LIST_ENTRY) + bytes.size(), "heap list node"));
    // Header and data go in as one run. The node was allocated as one LIST_ENTRY plus these bytes,
    // so this relies on Header directly following Link.
    std::memcpy(&node->Header, bytes.data(), bytes.size());
    node->Link.ForwardLink = head;
    node->Link.BackLink = head->BackLink;
    // Appends at the tail, keeping the configured order. The old tail is reached through
    // head->BackLink, so that link must change last. For the first node the old tail is the head
    // itself, which sets its ForwardLink.
    head->BackLink->ForwardLink = &node->Link;
    head->BackLink = &node->Link;
  }
  heapList_ = reinterpret_cast<uint64_t>(protocol);
  firmware_.Get<ProtocolDatabase>().InstallOnNewHandle(HEAP_LIST_PROTOCOL_GUID, protocol);
}

std::unique_ptr<Component> MakeOtherModules(Firmware& firmware) {
  return std::make_unique<OtherModules>(firmware);
}

}  // namespace sim::fw
