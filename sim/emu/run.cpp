// The run loop: turns what Unicorn and the callbacks report into one Stop.
// MSR instructions and exceptions seen during a run are served or delivered
// here, after Unicorn has returned, and the run goes on; native calls,
// halts, slice ends and faults no gate takes end it.
#include <cinttypes>
#include <cstdio>

#include "platform/msr.h"
#include "sim/emu/engine_impl.h"
#include "sim/emu/x86.h"

namespace sim::emu {

namespace {

// `until` for uc_emu_start: no linear address reaches it, the engine watches
// for the caller's `until` itself.
constexpr uint64_t kNoEmulatorEnd = ~uint64_t{0};
constexpr unsigned kHighHalfShift = 32;
constexpr uint64_t kLowHalfMask = 0xFFFFFFFF;
constexpr uint64_t kEferLongModeActive = msr::Efer().set_lma(true).value();

// The longest result, "0x" with 16 digits and the terminator, takes 19 of the 24 bytes.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

}  // namespace

// Run passes each stop through here on its way out; otherwise the instruction count and footprint
// would be missing from it.
Stop Engine::Impl::Finish(Stop stop) {
  stop.instructions = run.executed;
  stop.footprint = run.footprint;
  return stop;
}

// Reads RIP and CR2 live, so it must run before anything else changes the registers.
Stop Engine::Impl::ExceptionStop(const PendingException& exception) {
  Stop stop = MakeStop(StopKind::kException);
  stop.rip = Read(UC_X86_REG_RIP);
  stop.vector = exception.vector;
  stop.errorCode = exception.errorCode;
  stop.detail = exception.cause + " at cs:rip " + Hex(ReadSelector(UC_X86_REG_CS)) + ":" + Hex(stop.rip);
  if (exception.vector == x86::kPageFault) stop.detail += ", cr2 " + Hex(Read(UC_X86_REG_CR2));
  if (exception.errorCodeUnknown) stop.detail += " (the emulator does not report the error code)";
  return stop;
}

// The code callback stopped before the instruction executed, so RIP still points at it. A refusal
// leaves RIP there and sets run.exception, which Run picks up in the same pass, so the #GP is
// raised at the instruction itself.
bool Engine::Impl::ServeMsr(const PendingMsr& access) {
  Unquiet();
  const auto msr = static_cast<uint32_t>(Read(UC_X86_REG_RCX));
  if (access.write) {
    // The value is EDX:EAX: RDX = 1 and RAX = 2 give 0x100000002. The shift drops the upper half
    // of RDX, the mask that of RAX.
    const uint64_t value = (Read(UC_X86_REG_RDX) << kHighHalfShift) | (Read(UC_X86_REG_RAX) & kLowHalfMask);
    if (!host.WriteMsr(msr, value)) {
      run.exception = PendingException{x86::kGeneralProtection, x86::kNullErrorCode, false,
                                       "wrmsr " + Hex(msr) + " refused"};
      return false;
    }
    if (msr == msr::Efer::kNumber) {
      // The emulator's own EFER carries LME into long mode; LMA is read-only.
      efer = value & ~kEferLongModeActive;
      WriteEmulatorMsr(msr, value);
    }
  } else {
    uint64_t value = 0;
    if (msr == msr::Efer::kNumber) {
      value = CurrentEfer();
    } else if (!host.ReadMsr(msr, &value)) {
      run.exception = PendingException{x86::kGeneralProtection, x86::kNullErrorCode, false,
                                       "rdmsr " + Hex(msr) + " refused"};
      return false;
    }
    Write(UC_X86_REG_RAX, value & kLowHalfMask);
    Write(UC_X86_REG_RDX, value >> kHighHalfShift);
  }
  // Without this step the next pass would meet the same instruction again and serve it forever.
  Write(UC_X86_REG_RIP, Read(UC_X86_REG_RIP) + x86::kMsrInstructionLength);
  return true;
}

// A frame cannot be built with an error code nobody knows, so such an exception ends the run as a
// stop.
bool Engine::Impl::TryDeliver(const PendingException& exception) {
  if (exception.errorCodeUnknown) return false;
  return Deliver(exception.vector, exception.errorCode);
}

// Run copies this into the footprint when it starts, so a change counts from the next Run.
void Engine::set_record_footprint(bool on) {
  impl_->recordFootprint = on;
}

void Engine::set_annotate_accesses(bool on) {
  impl_->annotateAccesses = on;
}

// Each pass of the loop is one uc_emu_start. The record is reset only here, so the budget and
// footprint span all passes, including handlers entered by a delivered exception.
Stop Engine::Run(uint64_t budget, uint64_t until, uint64_t revisit) {
  Impl& e = *impl_;
  e.run = RunRecord{};
  e.run.budget = budget;
  e.run.until = until;
  e.run.revisit = revisit;
  e.run.footprint.quiet = e.recordFootprint;
  if (e.deferredStop) {
    Stop stop = std::move(*e.deferredStop);
    e.deferredStop.reset();
    return e.Finish(stop);
  }
  for (;;) {
    // RIP is read afresh because serving an MSR or delivering an exception moves it. The zeros
    // mean no timeout and no instruction limit: OnInstruction enforces the budget.
    const uc_err error = uc_emu_start(e.uc, e.Read(UC_X86_REG_RIP), kNoEmulatorEnd, 0, 0);
    RunRecord& r = e.run;
    if (r.stop) {
      r.stop->rip = e.Read(UC_X86_REG_RIP);
      r.stop->linearAddress = r.stopAddress;
      return e.Finish(*r.stop);
    }
    if (r.msr) {
      // Copied and cleared first, or the next pass would serve it a second time.
      const PendingMsr access = *r.msr;
      r.msr.reset();
      if (e.ServeMsr(access)) continue;
    }
    // An exception from a callback or a refused MSR takes precedence over Unicorn's return code.
    if (!r.exception) {
      switch (error) {
        case UC_ERR_OK: {
          if (r.lastWasHalt) return e.Finish(MakeStop(StopKind::kHalted, e.Read(UC_X86_REG_RIP)));
          return e.Finish(
              MakeStop(StopKind::kError, e.Read(UC_X86_REG_RIP), "the emulator stopped without a cause"));
        }
        case UC_ERR_FETCH_UNMAPPED: {
          // In long mode 0x800000000000 is not canonical: shifted right by 47 it gives 1, neither
          // all zeros nor all ones.
          const uint64_t target = e.Read(UC_X86_REG_RIP);
          if (!e.LongModeActive() || x86::IsCanonical(target))
            return e.Finish(MakeStop(StopKind::kNativeCall, target));
          // A transfer to a non-canonical address faults on the transfer.
          e.Write(UC_X86_REG_RIP, r.lastAddress);
          r.exception = PendingException{x86::kGeneralProtection, x86::kNullErrorCode, false,
                                         "transfer to non-canonical " + Hex(target)};
          break;
        }
        case UC_ERR_INSN_INVALID:
          r.exception = PendingException{x86::kInvalidOpcode, std::nullopt, false, "invalid opcode"};
          break;
        default: {
          std::string detail = uc_strerror(error);
          if (!r.memoryFault.empty()) detail += ": " + r.memoryFault;
          return e.Finish(MakeStop(StopKind::kError, e.Read(UC_X86_REG_RIP), std::move(detail)));
        }
      }
    }
    // Cleared before delivery, so that the handler's own pass does not find it again.
    PendingException exception = std::move(*r.exception);
    r.exception.reset();
    if (e.TryDeliver(exception)) continue;
    return e.Finish(e.ExceptionStop(exception));
  }
}

// Acts as a near return: with RSP at 0x1000 it loads RIP from there and leaves RSP at 0x1008. If
// the stack cannot be read, no register changes and the next Run returns the error without
// executing anything.
void Engine::ReturnFromNativeCall(uint64_t rax) {
  Impl& e = *impl_;
  const uint64_t rsp = e.Read(UC_X86_REG_RSP);
  uint64_t returnAddress = 0;
  if (!e.ReadMemory(rsp, &returnAddress, sizeof returnAddress)) {
    e.deferredStop =
        MakeStop(StopKind::kError, e.Read(UC_X86_REG_RIP), "no return address at rsp " + Hex(rsp));
    return;
  }
  e.Write(UC_X86_REG_RAX, rax);
  e.Write(UC_X86_REG_RSP, rsp + sizeof returnAddress);
  e.Write(UC_X86_REG_RIP, returnAddress);
}

bool Engine::DeliverInterrupt(uint8_t vector, std::optional<uint32_t> errorCode) {
  return impl_->Deliver(vector, errorCode);
}

}  // namespace sim::emu
