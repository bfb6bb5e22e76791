// What other modules of the platform that share the driver's constructor-
// chain libraries leave for it: the reserved SMM communication buffer (PCD
// token 667), published S3 private data (PCD token 666), an installed heap
// list, and the S3 tables that script steps build as such a module would.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/firmware/firmware.h"

namespace sim::fw {

// The PCD tokens the S3 library shares with those modules.
inline constexpr uint32_t kPcdTokenS3PrivateData = 666;
inline constexpr uint32_t kPcdTokenS3CommBuffer = 667;
inline constexpr uint64_t kS3CommBufferBytes = 40;
inline constexpr uint64_t kS3PrivateDataBytes = 16;

// A heap block's bytes: the 16-byte header, then its data.
std::vector<uint8_t> HeapBlockBytes(const HeapBlockConfig& block);

class OtherModules : public Component {
 public:
  explicit OtherModules(Firmware& firmware) : firmware_(firmware) {}
  void Install(EFI_BOOT_SERVICES&, EFI_RUNTIME_SERVICES&) override {}
  // Lays out what the board says other modules left, after the platform
  // protocols (and the PCD database) exist.
  void Start() override;

  uint64_t comm_buffer() const { return commBuffer_; }
  // The installed HEAP_LIST_PROTOCOL of another module, 0 when none.
  uint64_t installed_heap_list() const { return heapList_; }

  // An S3 table a script step built, in pool through AllocatePool.
  struct Table {
    uint64_t address;
    uint64_t size;
  };
  void AddTable(Table table) { tables_.push_back(table); }
  const std::vector<Table>& tables() const { return tables_; }

 private:
  void InstallHeapList(const std::vector<HeapBlockConfig>& blocks);

  Firmware& firmware_;
  uint64_t commBuffer_ = 0;
  uint64_t heapList_ = 0;
  std::vector<Table> tables_;
};

}  // namespace sim::fw
