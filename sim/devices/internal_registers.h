// The processor's internal registers behind the index/data pair at offsets
// 0xB8/0xBC of bus 0 device 0 function 0 (0xF80000B8/0xF80000BC in the
// window): writing the index selects a register, the data register reads
// and writes it. Board-set values by index; unset registers read 0.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/devices/pci_config_space.h"

namespace sim::devices {

class InternalRegisters {
 public:
  // Attaches the pair to `space`, so both configuration front ends reach it.
  explicit InternalRegisters(PciConfigSpace& space);
  InternalRegisters(const InternalRegisters&) = delete;
  InternalRegisters& operator=(const InternalRegisters&) = delete;

  void Set(uint32_t index, uint32_t value) { values_[index] = value; }
  uint32_t value(uint32_t index) const;
  uint32_t selected() const { return index_; }

  struct Access {
    uint32_t index;
    bool write;
    uint32_t value;  // read, or the register's contents after the write
  };
  // Every data-register access, in order.
  const std::vector<Access>& accesses() const { return accesses_; }

 private:
  uint32_t ReadData();
  void WriteData(uint32_t bits, uint32_t byteMask);

  std::map<uint32_t, uint32_t> values_;
  uint32_t index_ = 0;
  std::vector<Access> accesses_;
};

}  // namespace sim::devices
