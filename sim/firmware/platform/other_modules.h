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

// The fields of the shared S3 layouts, as the platform's modules agree on
// them: the private data, and the header of the table.
namespace s3_layout {
inline constexpr uint64_t kReadyToLock = 0;     // u8
inline constexpr uint64_t kTableHandedOff = 1;  // u8
inline constexpr uint64_t kReserved = 2;        // 6 bytes
inline constexpr uint64_t kReservedBytes = 6;
inline constexpr uint64_t kTable = 8;              // u64, the table's address
inline constexpr uint64_t kTableSignature = 0x00;  // u32
inline constexpr uint64_t kTableBoundary = 0x20;   // u64, where the end-boundary marker is
inline constexpr uint64_t kTableEnd = 0x28;        // u64, where the terminator goes
inline constexpr uint64_t kTableHeaderBytes = kTableEnd + sizeof(uint64_t);
}  // namespace s3_layout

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
