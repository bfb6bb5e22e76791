// Definitions of the sequence's module state.
#include "platform/driver_state.h"

// Storage for the shared module state; constant initialisation is enforced, so each object is
// zero, false or null before any code runs.
constinit uint8_t mSetupData[kSetupDataSize] = {};
constinit bool mSetupValid = false;
constinit bool mIsFamily15hModel6x = false;
constinit EFI_HOB_GUID_TYPE* mCpuInfoHob = nullptr;
constinit uint8_t mHobProcessorCount = 0;
constinit EFI_PHYSICAL_ADDRESS mS3ResumeData = 0;
constinit CPU_INFO_RECORD* mCpuInfoRecords = nullptr;
constinit EFI_HANDLE mCpuDriverHandle = nullptr;
