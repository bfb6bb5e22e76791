// Assembly of the system table from the components, and the boot-services
// entry rule.
#include "sim/firmware/firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/machine/machine.h"

namespace sim::fw {

namespace {
// Service table entries are plain functions that receive no object, so they find their firmware
// through this pointer.
Firmware* gCurrent = nullptr;

constexpr char16_t kFirmwareVendor[] = u"bootcpu simulated firmware";

// The runtime services that bracket themselves like boot services; they
// stay callable after ExitBootServices.
constexpr const char* kRuntimeServices[] = {"GetVariable",       "SetVariable",     "GetNextVariableName",
                                            "QueryVariableInfo", "GetTime",         "SetTime",
                                            "ResetSystem",       "ReportStatusCode"};

// Compares the text, not the pointer. A name missing from the list counts as a boot service:
// "GetTime" gives true, "AllocatePool" false.
bool IsRuntimeService(const char* service) {
  for (const char* name : kRuntimeServices) {
    if (std::strcmp(name, service) == 0) return true;
  }
  return false;
}
}  // namespace

Firmware::Firmware(Machine& machine, FirmwareConfig config) : machine_(machine), config_(std::move(config)) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "sim: only one simulated firmware may exist at a time\n");
    std::abort();
  }
  // Set before the components are built, so that a service call made while they are built or
  // started finds this object.
  gCurrent = this;
  systemTable_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof systemTable_, 0, 0};
  bootServices_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof bootServices_, 0,
                       0};
  runtimeServices_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION,
                          sizeof runtimeServices_, 0, 0};
  systemTable_.FirmwareVendor = const_cast<CHAR16*>(kFirmwareVendor);
  // The table points into this object, so the object must stay at one address; copying is deleted.
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;

  components_.push_back(MakeMemoryServices(*this));
  components_.push_back(MakeEventServices(*this));
  components_.push_back(MakeProtocolDatabase(*this));
  components_.push_back(MakeVariableServices(*this));
  components_.push_back(MakeConfigurationTables(*this));
  components_.push_back(MakePlatformProtocols(*this));
  components_.push_back(MakeOtherModules(*this));
  // Two passes: a Start may call a service of a later component, whose table entry would still be
  // null if the loops were merged.
  for (auto& c : components_) c->Install(bootServices_, runtimeServices_);
  for (auto& c : components_) c->Start();
}

Firmware::~Firmware() {
  // Destroyed here rather than with the other members, so that component destructors still find
  // Current() and the service tables.
  components_.clear();
  gCurrent = nullptr;
}

Firmware& Firmware::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "sim: a firmware service was called with no simulated firmware\n");
    std::abort();
  }
  return *gCurrent;
}

// `firmware_` must stay declared before `processor_`, whose initializer uses it.
Firmware::ServiceCall::ServiceCall(const char* service)
    : firmware_(Current()), processor_(firmware_.machine_.CurrentProcessor().index()) {
  Firmware& f = firmware_;
  if (f.bootServicesEnded_ && !IsRuntimeService(service)) {
    f.machine_.Fail(FaultKind::kFirmwareMisuse, -1, 0,
                    "boot service %s called by cpu%d after ExitBootServices", service, processor_);
  }
  // A nested call from the same processor passes and only deepens the count. Runtime services are
  // counted too: GetVariable on cpu1 while cpu0 is inside is a fault.
  if (f.insideDepth_ > 0 && f.insideProcessor_ != processor_) {
    f.machine_.Fail(FaultKind::kBootServicesReentered, -1, 0,
                    "boot services entered by cpu%d (%s) while cpu%d is inside (%s)", processor_, service,
                    f.insideProcessor_, f.insideService_);
  }
  // The trace's firmware kind: every service call, nested ones included.
  f.machine_.Trace("firmware %s", service);
  // Only the outermost call records its processor and name, so a report names the service first
  // entered, not one nested in it.
  if (f.insideDepth_++ == 0) {
    f.insideProcessor_ = processor_;
    f.insideService_ = service;
  }
}

Firmware::ServiceCall::~ServiceCall() {
  // Inner calls leave the owner in place: depth 2 drops to 1 and the processor is still inside.
  // The service name may go stale, as it is read only while the depth is above 0.
  if (--firmware_.insideDepth_ == 0) firmware_.insideProcessor_ = -1;
}

}  // namespace sim::fw
