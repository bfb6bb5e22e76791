// The platform protocols the board's firmware installs for the driver: the
// PCD database by token number, status codes, debug output, SMM
// communication, PCI I/O per board device, S3 save state and ready-to-lock.
// Each keeps, in order, the records the report shows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/chipset.h"
#include "platform/efi/guid.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/protocols/pci_io.h"
#include "platform/efi/protocols/status_code.h"
#include "sim/firmware/firmware.h"

namespace sim::fw {

class PlatformProtocols : public Component {
 public:
  explicit PlatformProtocols(Firmware& firmware);
  ~PlatformProtocols() override;

  void Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime) override;
  // Sets the board's PCI interrupt lines and installs the protocols the
  // board has (the PCD protocol unless the board leaves it out), then the
  // board's interface-less protocols.
  void Start() override;

  // Installs the ready-to-lock protocol on a new handle, as a script step
  // does (registered notifications run). Returns the handle.
  EFI_HANDLE InstallReadyToLock();

  // --- records, in the order they happened ---
  struct InstalledProtocol {
    std::string name;  // the protocol's published name
    EFI_GUID guid;
    EFI_HANDLE handle;
    void* interface;  // what was installed (null for a protocol without one)
  };
  struct PcdAccess {
    const char* member;  // the PCD_PROTOCOL member, e.g. "Get64"
    UINTN token;
    unsigned widthBits;  // 8, 16, 32 or 64 (a boolean is 8)
    uint64_t value;      // read or written, zero-extended
    bool defined;        // the token existed before the access
  };
  struct StatusCode {
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
    UINT32 instance;
    std::optional<EFI_GUID> callerId;
    std::optional<std::vector<uint8_t>> data;  // the extended data, header included
  };
  struct DebugLine {
    uint64_t mask;
    std::string text;
  };
  struct SmmMessage {
    std::optional<UINTN> commSize;  // as the caller gave it
    std::vector<uint8_t> bytes;     // the buffer as handed over
  };

  const std::vector<InstalledProtocol>& installed() const { return installed_; }
  const std::vector<PcdAccess>& pcd_accesses() const { return pcdAccesses_; }
  const std::map<UINTN, uint64_t>& pcd_values() const { return pcd_; }
  const std::vector<StatusCode>& status_codes() const { return statusCodes_; }
  const std::vector<DebugLine>& debug_lines() const { return debugLines_; }
  const std::vector<SmmMessage>& smm_messages() const { return smmMessages_; }

  // --- used by the protocols' EFIAPI members (one file per protocol) ---
  static PlatformProtocols& Current();
  Firmware& firmware() { return firmware_; }

  // PCD entries: a token the board does not define reads 0; a write to it
  // creates it. Every access is recorded.
  uint64_t PcdGet(const char* member, UINTN token, unsigned widthBits);
  void PcdSet(const char* member, UINTN token, unsigned widthBits, uint64_t value);
  bool PcdDefined(UINTN token) const { return pcd_.count(token) != 0; }
  // Sets a token as the platform does before the driver starts: no access
  // is recorded.
  void PcdDefine(UINTN token, uint64_t value) { pcd_[token] = value; }
  std::optional<UINTN> PcdNextToken(UINTN token) const;
  // Callbacks run after every write of their token, in registration order.
  struct PcdCallback {
    UINTN token;
    const EFI_GUID* guid;
    PCD_PROTOCOL_CALLBACK function;
  };
  std::vector<PcdCallback>& pcd_callbacks() { return pcdCallbacks_; }
  // The stored value of a token the callbacks are handed (stable address).
  uint64_t* PcdSlot(UINTN token) { return &pcd_[token]; }

  void RecordStatusCode(StatusCode code) { statusCodes_.push_back(std::move(code)); }
  void RecordDebugLine(uint64_t mask, std::string text) { debugLines_.push_back({mask, std::move(text)}); }
  void RecordSmmMessage(SmmMessage message) { smmMessages_.push_back(std::move(message)); }

  // The board device behind a PCI I/O interface, null for an interface
  // this firmware did not hand out.
  const chipset::PciLocation* PciIoLocation(const EFI_PCI_IO_PROTOCOL* interface) const;

 private:
  struct PciIoInstance;
  EFI_HANDLE InstallNamed(const char* name, const EFI_GUID& guid, void* interface);

  Firmware& firmware_;
  std::map<UINTN, uint64_t> pcd_;
  std::vector<PcdCallback> pcdCallbacks_;
  std::vector<std::unique_ptr<PciIoInstance>> pciIo_;
  std::vector<InstalledProtocol> installed_;
  std::vector<PcdAccess> pcdAccesses_;
  std::vector<StatusCode> statusCodes_;
  std::vector<DebugLine> debugLines_;
  std::vector<SmmMessage> smmMessages_;
};

}  // namespace sim::fw
