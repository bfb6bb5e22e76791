// The SMI-disable bit under its hardware semaphore: locating the block for
// the processor at hand, the acquire with its bound, the release, and the
// three operations with the bookkeeping that keeps a save-and-restore pair
// balanced when the semaphore cannot be had.
#include "mp/smi_masking.h"

#include "mp/smi_semaphore_registers.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "platform/processor_family.h"

namespace {

using chipset::smi::SemaphoreFlags;
using chipset::smi::SemaphoreTurn;
using chipset::smi::SmiDisable;

constexpr uint32_t kNoSemaphoreBlock = 0;

// What a failed acquire leaves for later operations.
struct SMI_MASKING_STATE {
  // A DisableSmi could not set the bit: the EnableSmi that closes its pair
  // has nothing to give back and leaves the bit alone.
  bool DisableMissed;
  // An EnableSmi could not clear the bit: the next operation that gets the
  // semaphore clears it first.
  bool ClearOwed;
};
constinit SMI_MASKING_STATE mSmiMasking = {false, false};

// Family 15h models 60h-6Fh in package type 2 say through registers of
// their own whether and where the block lies.
bool HasOwnBlockLocator() {
  const cpu::CpuidRegisters id = cpu::Cpuid(family::kCpuidExtendedSignature);
  return family::IsFamily15hModel6xSignature(id.eax) &&
         smi_semaphore::ExtendedSignatureEbx(id.ebx).pkg_type() == smi_semaphore::kPackageTypeWithOwnLocator;
}

uint32_t LocateOwnLocatorBlock() {
  using namespace smi_semaphore;
  if (!SemaphorePresence15h::Read().block_present()) return kNoSemaphoreBlock;
  const uint32_t base = SemaphoreBaseSelect::Read().base_in_msr()
                            ? static_cast<uint32_t>(SemaphoreBaseMsr::Read().block_base())
                            : SemaphoreBaseConfig::Read().block_base();
  if (base == kNoBlock15h) return kNoSemaphoreBlock;
  // A base of 0 is passed on as it stands, and so means no block here as on
  // the other processors' path. Its registers would lie at physical 0x60 and
  // 0x64: ordinary memory that no agent answers from, inside the low bytes
  // that the application-processor start-up borrows. Taking the semaphore
  // there would corrupt that memory and wait on whatever it holds.
  return base;
}

void WithdrawRequest(uint32_t block) {
  SemaphoreFlags::Read(block).set_driver_request(false).Write(block);
}

void ClearSmiDisable() {
  SmiDisable::Read().set_smi_disable(false).Write();
}

// Takes the semaphore for one access to the byte and first makes good a
// clear that an earlier EnableSmi owed. False: the byte must not be touched.
bool BeginByteAccess() {
  if (!AcquireSemaphore()) return false;
  if (mSmiMasking.ClearOwed) {
    ClearSmiDisable();
    mSmiMasking.ClearOwed = false;
  }
  return true;
}

}  // namespace

uint32_t LocateSemaphoreBlock() {
  if (HasOwnBlockLocator()) return LocateOwnLocatorBlock();
  return smi_semaphore::SemaphoreBaseInternal::Read().block_base();
}

bool AcquireSemaphore() {
  const uint32_t block = LocateSemaphoreBlock();
  if (block == kNoSemaphoreBlock) return true;
  SemaphoreFlags::Read(block).set_driver_request(true).Write(block);
  SemaphoreTurn::Read(block).set_agent_first(true).Write(block);
  // Wait while the agent wants in and still has precedence.
  const uint64_t waitStart = cpu::ReadTsc();
  for (;;) {
    if (!SemaphoreFlags::Read(block).agent_request()) return true;
    if (!SemaphoreTurn::Read(block).agent_first()) return true;
    if (cpu::ReadTsc() - waitStart >= kSemaphoreWaitTscTicks) break;
  }
  // The agent has not given way. Going on would change the byte inside the
  // agent's critical section and could undo the agent's own change of it;
  // giving up only leaves SMIs as they are for this one operation. The
  // request is withdrawn so that the agent, if it comes back, is not kept
  // out by a driver that is no longer waiting.
  WithdrawRequest(block);
  return false;
}

void ReleaseSemaphore() {
  const uint32_t block = LocateSemaphoreBlock();
  if (block != kNoSemaphoreBlock) WithdrawRequest(block);
}

// Without the semaphore the answer is false: the caller of the pair then
// neither sets nor clears the bit.
bool IsSmiEnabled() {
  if (!BeginByteAccess()) return false;
  const bool enabled = !SmiDisable::Read().smi_disable();
  ReleaseSemaphore();
  return enabled;
}

void DisableSmi() {
  if (!BeginByteAccess()) {
    mSmiMasking.DisableMissed = true;
    return;
  }
  SmiDisable::Read().set_smi_disable(true).Write();
  ReleaseSemaphore();
}

void EnableSmi() {
  if (mSmiMasking.DisableMissed) {
    mSmiMasking.DisableMissed = false;
    return;
  }
  if (!BeginByteAccess()) {
    mSmiMasking.ClearOwed = true;
    return;
  }
  ClearSmiDisable();
  ReleaseSemaphore();
}
