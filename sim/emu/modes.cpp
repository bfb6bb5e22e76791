// Entering a mode: real mode at a start-up vector, and 64-bit mode with a
// given system state. A 64-bit engine cannot be put into real mode through
// its registers, so real mode comes from a context saved in a 16-bit engine
// (registers, control registers, segments, EFER), restored into this one,
// which keeps its own long-mode capable processor model.
#include "platform/msr.h"
#include "sim/emu/engine_impl.h"
#include "sim/emu/x86.h"

namespace sim::emu {

namespace {
constexpr uint64_t kStartupIp = 0;
constexpr uint64_t kEferLongMode = msr::Efer().set_lme(true).set_lma(true).value();
}  // namespace

uc_context* Engine::Impl::RealModeContext(uint8_t vector) {
  auto found = realModeContexts.find(vector);
  if (found != realModeContexts.end()) return found->second;
  uc_engine* realMode = nullptr;
  Check(uc_open(UC_ARCH_X86, UC_MODE_16, &realMode), "opening a 16-bit engine");
  const uint64_t cs = uint64_t{vector} << x86::kStartupVectorSegmentShift;
  const uint64_t ip = kStartupIp;
  uc_context* context = nullptr;
  Check(uc_reg_write(realMode, UC_X86_REG_CS, &cs), "setting the start-up segment");
  Check(uc_reg_write(realMode, UC_X86_REG_RIP, &ip), "setting the start-up offset");
  Check(uc_context_alloc(realMode, &context), "allocating a context");
  Check(uc_context_save(realMode, context), "saving the real-mode context");
  uc_close(realMode);
  realModeContexts.emplace(vector, context);
  return context;
}

void Engine::Impl::ApplyArchRegisters(const ArchRegisters& state) {
  // CR4 (PAE) before CR0 (PG): paging with EFER.LME set enters long mode.
  Write(UC_X86_REG_CR3, state.cr3);
  Write(UC_X86_REG_CR4, state.cr4);
  Write(UC_X86_REG_CR0, state.cr0);
  Write(UC_X86_REG_CR2, state.cr2);
  WriteTable(UC_X86_REG_GDTR, state.gdtr);
  WriteTable(UC_X86_REG_IDTR, state.idtr);
}

void Engine::StartAtStartupVector(uint8_t vector, const ArchRegisters& state) {
  Impl& e = *impl_;
  Check(uc_context_restore(e.uc, e.RealModeContext(vector)), "restoring the real-mode context");
  e.ApplyArchRegisters(state);
  e.efer = state.efer;
  e.WriteEmulatorMsr(msr::Efer::kNumber, state.efer);
  e.SetFloatingPointDefaults();
  // The start-up code is rewritten natively between start-ups: nothing
  // translated from the segment it starts in may survive.
  e.InvalidateCode(uint64_t{vector} << (x86::kStartupVectorSegmentShift + x86::kRealModeSegmentShift),
                   x86::kRealModeSegmentSize);
  e.deferredStop.reset();
}

void Engine::EnterLongMode(const ArchRegisters& state) {
  Impl& e = *impl_;
  Check(uc_context_restore(e.uc, e.longModeContext), "restoring the 64-bit context");
  e.ApplyArchRegisters(state);
  e.Write(UC_X86_REG_CR8, state.cr8);
  e.efer = state.efer | kEferLongMode;
  e.WriteSelector(UC_X86_REG_CS, state.segments.cs);
  e.WriteSelector(UC_X86_REG_DS, state.segments.ds);
  e.WriteSelector(UC_X86_REG_ES, state.segments.es);
  e.WriteSelector(UC_X86_REG_SS, state.segments.ss);
  e.WriteSelector(UC_X86_REG_FS, state.segments.fs);
  e.WriteSelector(UC_X86_REG_GS, state.segments.gs);
  e.deferredStop.reset();
}

}  // namespace sim::emu
