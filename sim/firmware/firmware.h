// The simulated UEFI firmware: a real-shaped EFI_SYSTEM_TABLE whose boot and
// runtime services are EFIAPI functions answering from the simulation's
// state, on top of a simulated machine. It is made of components (memory,
// events and task priorities, the protocol database, variables,
// configuration tables, platform protocols), each filling its part of the
// service tables and keeping the records the report shows.
#pragma once

#include <memory>
#include <vector>

#include "platform/efi/system_table.h"
#include "sim/firmware/firmware_config.h"

namespace sim {
class Machine;
class Processor;
}  // namespace sim

namespace sim::fw {

class Firmware;

class Component {
 public:
  virtual ~Component() = default;
  // Fills this component's members of the service tables.
  virtual void Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime) = 0;
  // Runs once the whole firmware exists (for work that needs other
  // components, such as installing platform protocols).
  virtual void Start() {}
};

// The factories of the components, in the order they are built and started.
std::unique_ptr<Component> MakeMemoryServices(Firmware& firmware);
std::unique_ptr<Component> MakeEventServices(Firmware& firmware);
std::unique_ptr<Component> MakeProtocolDatabase(Firmware& firmware);
std::unique_ptr<Component> MakeVariableServices(Firmware& firmware);
std::unique_ptr<Component> MakeConfigurationTables(Firmware& firmware);
std::unique_ptr<Component> MakePlatformProtocols(Firmware& firmware);
std::unique_ptr<Component> MakeOtherModules(Firmware& firmware);

class Firmware {
 public:
  // At most one firmware exists at a time; it serves the given machine.
  Firmware(Machine& machine, FirmwareConfig config);
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // The firmware whose services an EFIAPI entry point serves.
  static Firmware& Current();

  Machine& machine() { return machine_; }
  const FirmwareConfig& config() const { return config_; }
  EFI_SYSTEM_TABLE* system_table() { return &systemTable_; }
  EFI_HANDLE image_handle() const { return imageHandle_; }
  void set_image_handle(EFI_HANDLE handle) { imageHandle_ = handle; }
  // After ExitBootServices a boot-services call is a fault that ends the
  // run; the runtime services stay available.
  void EndBootServices() { bootServicesEnded_ = true; }
  bool boot_services_ended() const { return bootServicesEnded_; }

  // The component of type T (every component type exists exactly once).
  template <typename T>
  T& Get() {
    for (auto& c : components_) {
      if (auto* typed = dynamic_cast<T*>(c.get())) return *typed;
    }
    return MissingComponent<T>();
  }

  // Brackets every boot-services call: boot services may be called from any
  // processor, but two processors inside them at once is a fault of the
  // caller, and ends the run with a report naming both.
  class ServiceCall {
   public:
    explicit ServiceCall(const char* service);
    ~ServiceCall();
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

   private:
    Firmware& firmware_;
    int processor_;
  };

 private:
  template <typename T>
  [[noreturn]] T& MissingComponent();

  Machine& machine_;
  FirmwareConfig config_;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_HANDLE imageHandle_ = nullptr;
  std::vector<std::unique_ptr<Component>> components_;
  // Which processor is inside boot services, and how deeply (notification
  // functions may call services from within RestoreTPL).
  int insideProcessor_ = -1;
  int insideDepth_ = 0;
  const char* insideService_ = nullptr;
  bool bootServicesEnded_ = false;
};

template <typename T>
T& Firmware::MissingComponent() {
  __builtin_trap();
}

}  // namespace sim::fw
