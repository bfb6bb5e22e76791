// Building and publishing "SetupCpuFeatures".
#include "core/setup_cpu_features.h"

#include "core/cpu_info_hob.h"
#include "core/setup_variable.h"
#include "platform/base/memory.h"
#include "platform/driver_state.h"
#include "platform/efi/variable.h"

namespace {
constexpr uint32_t kFeatureEnabledByte = 3;
constexpr uint32_t kCountByte = 4;
constexpr uint32_t kMultiNodeByte = 5;
constexpr uint32_t kShownCountByte = 6;
// There is no runtime-access attribute, so the variable survives a reset but can't be read once
// boot services have ended.
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
}  // namespace

SETUP_CPU_FEATURES BuildSetupCpuFeatures(EFI_HOB_GUID_TYPE* cpuInfoHob) {
  SETUP_CPU_FEATURES features;
  // Bytes 0-2 are not assigned below, so this clear is what makes them zero in the published
  // variable.
  base::ZeroBytes(&features, sizeof features);
  features.Bytes[kFeatureEnabledByte] = 1;
  features.Bytes[kCountByte] = CpuInfoHobData(cpuInfoHob)[cpu_info_hob::kPublishedCount];
  // The register is read once and the copy tested twice, so bytes 5 and 6 always agree.
  const NorthbridgeCapabilities capabilities = NorthbridgeCapabilities::Read();
  features.Bytes[kMultiNodeByte] = capabilities.multi_node() ? 1 : 0;
  // The division drops a remainder: with the bit set, a count of 16 is shown as 8 and a count of 5
  // as 2.
  features.Bytes[kShownCountByte] = capabilities.multi_node()
                                        ? static_cast<uint8_t>(features.Bytes[kCountByte] / 2)
                                        : features.Bytes[kCountByte];
  return features;
}

void PublishSetupCpuFeatures(EFI_HOB_GUID_TYPE* cpuInfoHob) {
  const SETUP_CPU_FEATURES features = BuildSetupCpuFeatures(cpuInfoHob);
  mDriverTables.RuntimeServices->SetVariable(kSetupCpuFeaturesName, &SETUP_VENDOR_GUID, kAttributes,
                                             sizeof features, &features);
}
