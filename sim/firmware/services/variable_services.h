// Firmware variables: a store of (name, vendor GUID) -> attributes and data
// behind GetVariable, SetVariable and GetNextVariableName, filled from the
// board at start, with a record of every access for the report.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/efi/runtime_services.h"
#include "sim/firmware/firmware.h"

namespace sim::fw {

class VariableServices : public Component {
 public:
  // One GetVariable or SetVariable call. For GetVariable, `attributes` are
  // the ones returned (0 when none were), `sizeIn` the buffer size given and
  // `sizeOut` the size returned; for SetVariable both sizes are the data size.
  struct Access {
    const char* service;
    std::u16string name;
    EFI_GUID vendor;
    uint32_t attributes;
    uint64_t sizeIn;
    uint64_t sizeOut;
    EFI_STATUS status;
  };

  struct Variable {
    uint32_t attributes;
    std::vector<uint8_t> data;
  };
  // Ordered by name, then by the vendor GUID's bytes.
  using Key = std::pair<std::u16string, std::vector<uint8_t>>;

  explicit VariableServices(Firmware& firmware) : firmware_(firmware) {}

  void Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime) override;
  void Start() override;

  static Key KeyOf(const std::u16string& name, const EFI_GUID& vendor);
  static EFI_GUID VendorOf(const Key& key);

  const std::map<Key, Variable>& contents() const { return store_; }
  const std::vector<Access>& accesses() const { return accesses_; }

  // The services' working parts, called by the EFIAPI entry points.
  EFI_STATUS Get(const std::u16string& name, const EFI_GUID& vendor, UINT32* attributes, UINTN* dataSize,
                 VOID* data);
  EFI_STATUS Set(const std::u16string& name, const EFI_GUID& vendor, UINT32 attributes, UINTN dataSize,
                 const VOID* data);
  EFI_STATUS Next(UINTN* nameSize, CHAR16* name, EFI_GUID* vendor) const;
  void Record(Access access) { accesses_.push_back(std::move(access)); }

 private:
  bool Exited() const;
  // Boot-service-only variables disappear at exit boot services.
  bool Visible(const Variable& v) const;

  Firmware& firmware_;
  std::map<Key, Variable> store_;
  std::vector<Access> accesses_;
};

}  // namespace sim::fw
