// Parsing and classifying the machine's trace lines.
#include "sim/report/trace_lines.h"

#include <charconv>
#include <cstdlib>

#include "platform/chipset.h"

namespace sim::report {

namespace {

// The ports whose writes the report lists.
constexpr uint16_t kReportedPorts[] = {0x80, 0xE0, 0x20, 0x21, 0xA0, 0xA1, 0x4D0, 0x4D1, 0x64, 0x72, 0x73};

// The local APIC's page, whose accesses are also of kind apic.
constexpr uint64_t kLocalApicPageSize = 0x1000;

// Fixed parts of the trace's text.
constexpr std::string_view kHexPrefix = "0x";
// The text to search for includes the "0x", because the number reader takes bare digits and would
// stop at the "x" and give 0.
constexpr std::string_view kAddressOpen = "[0x";
constexpr std::string_view kWriteArrow = "<- 0x";
constexpr std::string_view kCpuPrefix = "cpu";
constexpr std::string_view kOutVerb = "out";
constexpr size_t kLongestPortVerb = 5;  // "out32"

// A string shorter than the prefix compares unequal, as substr clamps the length instead of
// reading past the end.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Numbers are read in place (the trace of a long run has millions of lines;
// copying each field into a string first made the report's passes over it
// most of a run's host time).
uint64_t NumberAt(std::string_view text, int base) {
  // The value stays 0 when there are no digits or the number overflows 64 bits; otherwise reading
  // stops at the first character that is not a digit, so a field need not be cut at its end.
  uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, base);
  return value;
}

// The offset is that of the first digit, past any "0x". The bounds test keeps substr from throwing
// on a line that ends early; such a line gives 0.
uint64_t HexAfter(std::string_view text, size_t at) {
  return at < text.size() ? NumberAt(text.substr(at), 16) : 0;
}

// The address of an MMIO line: "[0x...]".
std::optional<uint64_t> BracketAddress(std::string_view operands) {
  size_t open = operands.find(kAddressOpen);
  if (open == std::string_view::npos) return std::nullopt;
  return HexAfter(operands, open + kAddressOpen.size());
}

}  // namespace

// Cuts the line at its first three spaces: "1500 cpu2 out8 0x80 <- 0x12" gives time 1500,
// processor 2, verb "out8" and operands "0x80 <- 0x12". A line without the time or the cpu field
// gives nullopt.
std::optional<TraceLine> ParseTraceLine(std::string_view line) {
  TraceLine t;
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  t.timePs = NumberAt(line.substr(0, space), 10);
  std::string_view rest = line.substr(space + 1);
  if (!StartsWith(rest, kCpuPrefix)) return std::nullopt;
  space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  t.processor = static_cast<int>(NumberAt(rest.substr(kCpuPrefix.size(), space - kCpuPrefix.size()), 10));
  rest = rest.substr(space + 1);
  space = rest.find(' ');
  // Without a further space the count is npos, so the whole rest becomes the verb and the operands
  // stay empty.
  t.verb = std::string(rest.substr(0, space));
  t.operands = space == std::string_view::npos ? "" : std::string(rest.substr(space + 1));
  return t;
}

const std::set<std::string>& TraceKinds() {
  static const std::set<std::string> kinds = {"msr", "cpuid", "port", "mmio", "memory", "apic", "firmware"};
  return kinds;
}

std::set<std::string> KindsOf(const TraceLine& t) {
  std::set<std::string> k;
  const std::string& v = t.verb;
  if (v == "rdmsr" || v == "wrmsr") k.insert("msr");
  if (StartsWith(v, "cpuid")) k.insert("cpuid");
  // "in8" and "out32" pass, while "interrupt" also begins with "in" and has to be kept out: it is
  // an apic line.
  if ((StartsWith(v, "in") || StartsWith(v, "out")) && v.size() <= kLongestPortVerb && v != "interrupt")
    k.insert("port");
  if (StartsWith(v, "mmio-")) {
    k.insert("mmio");
    auto address = BracketAddress(t.operands);
    // The range is half open: kBase + 0xFFF still counts as apic, kBase + 0x1000 is mmio only.
    if (address && *address >= chipset::apic::kBase && *address < chipset::apic::kBase + kLocalApicPageSize)
      k.insert("apic");
  }
  if (StartsWith(v, "load") || StartsWith(v, "store") || StartsWith(v, "phys-") || StartsWith(v, "xchg") ||
      v == "lock") {
    k.insert("memory");
  }
  if (v == "interrupt" || v == "startup") k.insert("apic");
  if (v == "firmware") k.insert("firmware");
  return k;
}

std::vector<PortWrite> ReportedPortWrites(const std::vector<std::string>& trace) {
  std::vector<PortWrite> out;
  for (const std::string& line : trace) {
    auto t = ParseTraceLine(line);
    if (!t || !StartsWith(t->verb, kOutVerb)) continue;
    // "out<bits> 0x<port> <- 0x<value>"
    const unsigned bits = static_cast<unsigned>(std::atoi(t->verb.c_str() + kOutVerb.size()));
    // For "0x80 <- 0x12" the port is read from offset 2 up to the space; the arrow is found at 5
    // and is 5 long, so the value is read from offset 10.
    const uint16_t port = static_cast<uint16_t>(HexAfter(t->operands, kHexPrefix.size()));
    size_t arrow = t->operands.find(kWriteArrow);
    if (arrow == std::string::npos) continue;
    const uint32_t value = static_cast<uint32_t>(HexAfter(t->operands, arrow + kWriteArrow.size()));
    // The listed ports are distinct, so a write is added at most once; a write to another port is
    // dropped.
    for (uint16_t reported : kReportedPorts) {
      if (reported == port) out.push_back({t->processor, port, bits, value, t->timePs});
    }
  }
  return out;
}

// A routine that did not run has no entry at all, rather than a count of 0.
std::map<std::string, uint64_t> MachineCodeRuns(const std::vector<std::string>& trace) {
  std::map<std::string, uint64_t> runs;
  for (const std::string& line : trace) {
    auto t = ParseTraceLine(line);
    if (!t) continue;
    if (t->verb == "startup") ++runs["startup_trampoline"];
    if (t->verb == "interrupt") ++runs["interrupt_entry"];
    if (t->verb == "park") ++runs["halt_loop"];
    if (t->verb == "contexts") ++runs["context_exchange"];
    if (t->verb == "native") ++runs["native_handover"];
  }
  return runs;
}

}  // namespace sim::report
