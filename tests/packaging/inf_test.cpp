// The binary-module package (packaging/generate-inf): the INF has the
// published format's sections and required keys, a FILE_GUID of its own and
// the DXE driver module type; every name it uses is declared in the DEC with
// the value the driver's code uses; the dependency expression decodes to the
// listed protocols; and, when the firmware build has run, the image carries
// every GUID the code uses and the INF beside it is the generated one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cpuinfo/boost_callbacks.h"
#include "cpuinfo/boost_protocols.h"
#include "cpuinfo/pstate_refresh.h"
#include "cpuinfo/s3_resume_data.h"
#include "lib/s3_boot_script.h"
#include "platform/efi/cpu_info_hob.h"
#include "platform/efi/event.h"
#include "platform/efi/hob.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/protocols/cpu_info.h"
#include "platform/efi/protocols/debug_print.h"
#include "platform/efi/protocols/heap_list.h"
#include "platform/efi/protocols/legacy_8259.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/protocols/pci_io.h"
#include "platform/efi/protocols/s3_save_state.h"
#include "platform/efi/protocols/smm_communication.h"
#include "platform/efi/protocols/smm_ready_to_lock.h"
#include "platform/efi/protocols/status_code.h"
#include "platform/setup_layout.h"

namespace {

const std::string kSource = BOOTCPU_SOURCE_DIR;
const std::string kFirmwareDir = kSource + "/build/firmware";

// Published architectural protocols the dependency expression names; the
// driver's code never uses them itself.
constexpr EFI_GUID kVariableArch = {
    0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID kVariableWriteArch = {
    0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};
constexpr EFI_GUID kMetronomeArch = {
    0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// Every name the INF uses, with the constant the driver uses for it.
const std::map<std::string, EFI_GUID>& CodeValues() {
  static const std::map<std::string, EFI_GUID> m = {
      {"gEfiCpuArchProtocolGuid", EFI_CPU_ARCH_PROTOCOL_GUID},
      {"gEfiMpServiceProtocolGuid", EFI_MP_SERVICES_PROTOCOL_GUID},
      {"gEfiLegacy8259ProtocolGuid", EFI_LEGACY_8259_PROTOCOL_GUID},
      {"gHeapListProtocolGuid", HEAP_LIST_PROTOCOL_GUID},
      {"gPcdProtocolGuid", PCD_PROTOCOL_GUID},
      {"gEfiS3SaveStateProtocolGuid", EFI_S3_SAVE_STATE_PROTOCOL_GUID},
      {"gEfiSmmCommunicationProtocolGuid", EFI_SMM_COMMUNICATION_PROTOCOL_GUID},
      {"gEfiDxeSmmReadyToLockProtocolGuid", EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID},
      {"gEfiStatusCodeRuntimeProtocolGuid", EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID},
      {"gDebugPrintProtocolGuid", DEBUG_PRINT_PROTOCOL_GUID},
      {"gEfiPciIoProtocolGuid", EFI_PCI_IO_PROTOCOL_GUID},
      {"gCpuInfoProtocolGuid", CPU_INFO_PROTOCOL_GUID},
      {"gPlatformPowerDownProtocolGuid", kPlatformPowerDownProtocolGuid},
      {"gPlatformPowerUpProtocolGuid", kPlatformPowerUpProtocolGuid},
      {"gPlatformPowerUpAltProtocolGuid", kPlatformPowerUpAltProtocolGuid},
      {"gEfiHobListGuid", EFI_HOB_LIST_GUID},
      {"gCpuInfoHobGuid", CPU_INFO_HOB_GUID},
      {"gHeapBlockHobGuid", HEAP_BLOCK_HOB_GUID},
      {"gSetupVariableGuid", SETUP_VENDOR_GUID},
      {"gCpuS3ResumeVariableGuid", CPU_S3_RESUME_VENDOR_GUID},
      {"gS3SmmHandlerGuid", kOrvS3SmmHandlerGuid},
      {"gEfiEventReadyToBootGuid", EFI_EVENT_GROUP_READY_TO_BOOT},
      {"gEfiEventLegacyBootGuid", EFI_EVENT_LEGACY_BOOT_GUID},
  };
  return m;
}
const std::map<std::string, EFI_GUID>& PublishedOnly() {
  static const std::map<std::string, EFI_GUID> m = {{"gEfiVariableArchProtocolGuid", kVariableArch},
                                                    {"gEfiVariableWriteArchProtocolGuid", kVariableWriteArch},
                                                    {"gEfiMetronomeArchProtocolGuid", kMetronomeArch}};
  return m;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  return {b.begin(), b.end()};
}

// Sections by name (as written between the brackets), each its lines with
// comments ("#" to the end) and blank lines dropped; the order of names.
struct Sections {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> lines;
  std::map<std::string, std::vector<std::string>> raw;  // the same lines with their comments
};
Sections Parse(const std::string& text) {
  Sections s;
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    const std::string body = Trim(line.substr(0, line.find('#')));
    if (body.empty()) continue;
    if (body.front() == '[' && body.back() == ']') {
      current = body.substr(1, body.size() - 2);
      s.order.push_back(current);
      s.lines[current];
      continue;
    }
    s.lines[current].push_back(body);
    s.raw[current].push_back(Trim(line));
  }
  return s;
}

std::map<std::string, std::string> Defines(const Sections& s) {
  std::map<std::string, std::string> d;
  for (const std::string& l : s.lines.at("Defines")) {
    const size_t eq = l.find('=');
    if (eq != std::string::npos) d[Trim(l.substr(0, eq))] = Trim(l.substr(eq + 1));
  }
  return d;
}

// "{ 0x..., 0x..., 0x..., { 0x.., ... } }" -> EFI_GUID.
bool ParseCGuid(const std::string& text, EFI_GUID* g) {
  std::vector<unsigned long long> v;
  const std::regex hex("0x([0-9A-Fa-f]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), hex); it != std::sregex_iterator(); ++it)
    v.push_back(std::stoull((*it)[1].str(), nullptr, 16));
  if (v.size() != 11) return false;
  g->Data1 = static_cast<uint32_t>(v[0]);
  g->Data2 = static_cast<uint16_t>(v[1]);
  g->Data3 = static_cast<uint16_t>(v[2]);
  for (int i = 0; i < 8; ++i) g->Data4[i] = static_cast<uint8_t>(v[3 + i]);
  return true;
}
bool ParseRegistryGuid(const std::string& text, EFI_GUID* g) {
  if (!std::regex_match(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
    return false;
  std::string h;
  for (char c : text)
    if (c != '-') h += c;
  g->Data1 = static_cast<uint32_t>(std::stoul(h.substr(0, 8), nullptr, 16));
  g->Data2 = static_cast<uint16_t>(std::stoul(h.substr(8, 4), nullptr, 16));
  g->Data3 = static_cast<uint16_t>(std::stoul(h.substr(12, 4), nullptr, 16));
  for (int i = 0; i < 8; ++i)
    g->Data4[i] = static_cast<uint8_t>(std::stoul(h.substr(16 + 2 * i, 2), nullptr, 16));
  return true;
}

std::string Hex(const EFI_GUID& g) {
  char b[48];
  std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return b;
}

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One directory per process: ctest runs each test in its own, in parallel.
    dir_ = ::testing::TempDir() + "bootcpu-package-" + std::to_string(getpid());
    const std::string command = "'" + kSource + "/packaging/generate-inf' '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    inf_ = Parse(ReadText(dir_ + "/bootcpu.inf"));
    dec_ = Parse(ReadText(dir_ + "/bootcpu.dec"));
    for (const char* section : {"Guids", "Protocols"}) {
      for (const std::string& l : dec_.lines[section]) {
        const size_t eq = l.find('=');
        EFI_GUID g{};
        if (eq != std::string::npos && ParseCGuid(l.substr(eq + 1), &g)) declared_[Trim(l.substr(0, eq))] = g;
      }
    }
  }
  // The names of an INF section's entries ("name ## usage ## note").
  static std::vector<std::string> Names(const std::string& section) {
    std::vector<std::string> names;
    for (const std::string& l : inf_.lines[section]) names.push_back(Trim(l.substr(0, l.find(' '))));
    return names;
  }
  static inline std::string dir_;
  static inline Sections inf_, dec_;
  static inline std::map<std::string, EFI_GUID> declared_;
};

// The published INF format: [Defines] first with the required keys, only
// known section names, a binary module's [Binaries] with its PE32 image
// and dependency expression beside the INF.
TEST_F(Package, InfHasThePublishedSectionsAndKeys) {
  ASSERT_FALSE(inf_.order.empty());
  EXPECT_EQ(inf_.order.front(), "Defines");
  const std::set<std::string> known = {"Defines", "Packages", "Binaries.X64", "Protocols", "Guids", "Pcd"};
  for (const std::string& s : inf_.order) EXPECT_TRUE(known.count(s)) << "section [" << s << "]";
  const auto d = Defines(inf_);
  for (const char* key : {"INF_VERSION", "BASE_NAME", "FILE_GUID", "MODULE_TYPE", "VERSION_STRING"})
    EXPECT_TRUE(d.count(key)) << key;
  EXPECT_TRUE(std::regex_match(d.at("INF_VERSION"), std::regex("0x0001[0-9A-Fa-f]{4}")));
  EXPECT_TRUE(std::regex_match(d.at("BASE_NAME"), std::regex("[A-Za-z][A-Za-z0-9_]*")));
  EXPECT_EQ(d.at("MODULE_TYPE"), "DXE_DRIVER");
  std::map<std::string, std::string> binaries;
  for (const std::string& l : inf_.lines["Binaries.X64"]) {
    const size_t bar = l.find('|');
    ASSERT_NE(bar, std::string::npos) << l;
    binaries[l.substr(0, bar)] = l.substr(bar + 1, l.find('|', bar + 1) - bar - 1);
  }
  EXPECT_EQ(binaries["PE32"], "bootcpu.efi");
  EXPECT_EQ(binaries["DXE_DEPEX"], "bootcpu.depex");
  EXPECT_EQ(inf_.lines["Packages"], std::vector<std::string>{"bootcpu.dec"});
  const auto dd = Defines(dec_);
  for (const char* key : {"DEC_SPECIFICATION", "PACKAGE_NAME", "PACKAGE_GUID", "PACKAGE_VERSION"})
    EXPECT_TRUE(dd.count(key)) << key;
}

// A FILE_GUID of its own: registry format, and none of the GUIDs the
// driver or the package uses.
TEST_F(Package, FileGuidIsItsOwn) {
  EFI_GUID file{};
  ASSERT_TRUE(ParseRegistryGuid(Defines(inf_).at("FILE_GUID"), &file));
  EFI_GUID package{};
  ASSERT_TRUE(ParseRegistryGuid(Defines(dec_).at("PACKAGE_GUID"), &package));
  EXPECT_NE(file, package);
  for (const auto& [name, g] : declared_) EXPECT_NE(file, g) << name;
}

// Every name of [Protocols] and [Guids] is declared in the DEC with the
// value the driver's code uses (or, for the dependency expression's
// architectural protocols, the published value); the three protocols the
// driver installs are marked as produced.
TEST_F(Package, NamesCarryTheDriversValues) {
  std::set<std::string> seen;
  for (const char* section : {"Protocols", "Guids"}) {
    for (const std::string& name : Names(section)) {
      ASSERT_TRUE(declared_.count(name)) << name << " is not declared";
      const auto code = CodeValues().find(name);
      const auto published = PublishedOnly().find(name);
      ASSERT_TRUE(code != CodeValues().end() || published != PublishedOnly().end()) << name;
      const EFI_GUID want = code != CodeValues().end() ? code->second : published->second;
      EXPECT_EQ(declared_[name], want) << name << ": " << Hex(declared_[name]) << " != " << Hex(want);
      seen.insert(name);
    }
  }
  for (const auto& [name, g] : CodeValues()) EXPECT_TRUE(seen.count(name)) << name << " missing from the INF";
  for (const std::string& l : inf_.raw["Protocols"]) {
    const std::string name = Trim(l.substr(0, l.find(' ')));
    const bool produced = name == "gEfiCpuArchProtocolGuid" || name == "gEfiMpServiceProtocolGuid" ||
                          name == "gEfiLegacy8259ProtocolGuid";
    if (produced) {
      EXPECT_NE(l.find("## PRODUCES"), std::string::npos) << l;
    }
  }
}

// The PCD tokens: declared as dynamic, with the token numbers the code asks.
TEST_F(Package, PcdTokensAreTheCodesNumbers) {
  std::map<std::string, unsigned long> tokens;
  for (const std::string& l : dec_.lines["PcdsDynamic"]) {
    std::vector<std::string> f;
    std::stringstream ss(l);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(Trim(part));
    ASSERT_EQ(f.size(), 4u) << l;
    tokens[f[0]] = std::stoul(f[3], nullptr, 16);
  }
  EXPECT_EQ(tokens["gBootCpuTokenSpaceGuid.PcdS3LibPrivateData"], kPcdTokenOrvS3LibPrivateData);
  EXPECT_EQ(tokens["gBootCpuTokenSpaceGuid.PcdS3CommBuffer"], kPcdTokenOrvS3CommBuffer);
  EXPECT_EQ(tokens["gBootCpuTokenSpaceGuid.PcdCoreBoostControl"], kPcdTokenCoreBoostControl);
  EXPECT_EQ(tokens["gBootCpuTokenSpaceGuid.PcdPstateRefreshSuppress"], kPcdTokenPstateRefreshSuppress);
  const char* requests[] = {"gBootCpuTokenSpaceGuid.PcdPstateRefreshRequest0",
                            "gBootCpuTokenSpaceGuid.PcdPstateRefreshRequest1",
                            "gBootCpuTokenSpaceGuid.PcdPstateRefreshRequest2"};
  for (size_t i = 0; i < std::size(requests); ++i)
    EXPECT_EQ(tokens[requests[i]], kPcdTokenPstateRefreshRequests[i]) << requests[i];
  for (const std::string& name : Names("Pcd")) EXPECT_TRUE(tokens.count(name)) << name << " is not declared";
  EXPECT_TRUE(declared_.count("gBootCpuTokenSpaceGuid"));
}

// The dependency expression: PUSH of the variable, variable-write,
// metronome and PCD protocols, ANDed together, END.
TEST_F(Package, DependencyExpressionDecodes) {
  const std::vector<uint8_t> depex = ReadBytes(dir_ + "/bootcpu.depex");
  constexpr uint8_t kPush = 0x02, kAnd = 0x03, kEnd = 0x08;
  std::vector<EFI_GUID> pushed;
  size_t i = 0;
  while (i < depex.size() && depex[i] == kPush && i + 17 <= depex.size()) {
    EFI_GUID g;
    std::memcpy(&g, &depex[i + 1], sizeof g);
    pushed.push_back(g);
    i += 17;
  }
  size_t ands = 0;
  while (i < depex.size() && depex[i] == kAnd) ++ands, ++i;
  ASSERT_EQ(i + 1, depex.size());
  EXPECT_EQ(depex[i], kEnd);
  EXPECT_EQ(pushed,
            (std::vector<EFI_GUID>{kVariableArch, kVariableWriteArch, kMetronomeArch, PCD_PROTOCOL_GUID}));
  EXPECT_EQ(ands, pushed.size() - 1);
}

// Against the firmware build's output, when it exists: the INF and the
// dependency expression beside the image are the generated ones, and the
// image carries the bytes of every GUID the code uses.
TEST_F(Package, ImageCarriesTheGuidsAndTheInfBesideIt) {
  const std::vector<uint8_t> image = ReadBytes(kFirmwareDir + "/bootcpu.efi");
  if (image.empty()) GTEST_SKIP() << "no firmware build in " << kFirmwareDir;
  EXPECT_EQ(ReadText(kFirmwareDir + "/bootcpu.inf"), ReadText(dir_ + "/bootcpu.inf"));
  EXPECT_EQ(ReadBytes(kFirmwareDir + "/bootcpu.depex"), ReadBytes(dir_ + "/bootcpu.depex"));
  for (const auto& [name, g] : CodeValues()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&g);
    const bool found = std::search(image.begin(), image.end(), bytes, bytes + sizeof g) != image.end();
    EXPECT_TRUE(found) << name << " " << Hex(g) << " is not in the image";
  }
}

}  // namespace
