// What a platform's loader relies on in bootcpu.efi, read from the file the
// firmware build linked: a PE32+ image for x86-64, subsystem EFI boot-service
// driver, entered at DriverEntry, importing nothing, with no TLS and no
// section both writable and executable, relocating the addresses it keeps
// in initialised data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kImage = std::string(BOOTCPU_SOURCE_DIR) + "/build/firmware/bootcpu.efi";
const std::string kMap = std::string(BOOTCPU_SOURCE_DIR) + "/build/firmware/bootcpu.map";

// The published PE/COFF values a loader checks.
constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint32_t kSectionWritable = 0x80000000;
constexpr uint32_t kSectionExecutable = 0x20000000;
constexpr size_t kDosNewHeaderOffset = 0x3C;
constexpr size_t kCoffHeaderBytes = 20;
constexpr size_t kSectionHeaderBytes = 40;
// PE32+ optional header offsets.
constexpr size_t kOptMagic = 0, kOptEntry = 16, kOptImageBase = 24, kOptSubsystem = 68, kOptDirectories = 112;
constexpr size_t kOptDllCharacteristics = 70;
constexpr int kImportDirectory = 1, kBaseRelocationDirectory = 5, kTlsDirectory = 9;
constexpr uint16_t kFileRelocationsStripped = 0x0001;
constexpr uint16_t kDllDynamicBase = 0x0040;
constexpr uint32_t kRelocationBlockHeaderBytes = 8;
constexpr uint16_t kRelocationDir64 = 10;  // type in bits 15:12 of an entry
constexpr unsigned kRelocationTypeShift = 12;
constexpr uint16_t kRelocationOffsetMask = 0x0FFF;
constexpr size_t kPointerBytes = 8;
// The CPU architectural protocol instance: function pointers in initialised data.
const std::string kCpuArchSymbol = "?mCpuArch@@3UEFI_CPU_ARCH_PROTOCOL@@A";
constexpr size_t kCpuArchMembers = 8;
constexpr size_t kCpuArchSetMemoryAttributes = 7;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// DriverEntry's address from the linker's map ("... DriverEntry <rva+base> ...").
uint64_t MappedAddress(const std::string& symbol) {
  std::ifstream in(kMap);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string section, name, address;
    if (fields >> section >> name >> address && name == symbol) return std::stoull(address, nullptr, 16);
  }
  return 0;
}

class PeImage : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = ReadFile(kImage);
    if (bytes_.empty())
      GTEST_SKIP() << "no " << kImage << ": build the firmware preset first (make test does)";
    pe_ = At<uint32_t>(bytes_, kDosNewHeaderOffset);
    optional_ = pe_ + sizeof(uint32_t) + kCoffHeaderBytes;
  }
  uint16_t Coff16(size_t offset) const { return At<uint16_t>(bytes_, pe_ + sizeof(uint32_t) + offset); }
  template <typename T>
  T Optional(size_t offset) const {
    return At<T>(bytes_, optional_ + offset);
  }
  uint32_t DirectorySize(int index) const { return Optional<uint32_t>(kOptDirectories + index * 8 + 4); }
  // The file offset of the base-relocation directory, found through the
  // section that holds it; 0 when none does.
  size_t RelocationDirectoryOffset() const {
    const uint32_t rva = Optional<uint32_t>(kOptDirectories + kBaseRelocationDirectory * 8);
    const uint16_t sections = Coff16(2);
    const uint16_t optionalBytes = Coff16(16);
    size_t offset = 0;
    for (uint16_t i = 0; i < sections; ++i) {
      const size_t header = optional_ + optionalBytes + i * kSectionHeaderBytes;
      const uint32_t va = At<uint32_t>(bytes_, header + 12);
      const uint32_t raw = At<uint32_t>(bytes_, header + 20);
      const uint32_t rawSize = At<uint32_t>(bytes_, header + 16);
      if (rva >= va && rva < va + rawSize) offset = raw + (rva - va);
    }
    return offset;
  }

  std::vector<uint8_t> bytes_;
  size_t pe_ = 0;
  size_t optional_ = 0;
};

TEST_F(PeImage, IsAPe32PlusBootServiceDriverForX64) {
  EXPECT_EQ(At<uint16_t>(bytes_, 0), kDosSignature);
  EXPECT_EQ(At<uint32_t>(bytes_, pe_), kPeSignature);
  EXPECT_EQ(Coff16(0), kMachineX64);
  EXPECT_EQ(Optional<uint16_t>(kOptMagic), kPe32PlusMagic);
  EXPECT_EQ(Optional<uint16_t>(kOptSubsystem), kSubsystemEfiBootServiceDriver);
}

TEST_F(PeImage, EntersAtDriverEntry) {
  const uint64_t mapped = MappedAddress("DriverEntry");
  ASSERT_NE(mapped, 0u) << "DriverEntry is not in " << kMap;
  EXPECT_EQ(Optional<uint32_t>(kOptEntry), mapped - Optional<uint64_t>(kOptImageBase));
}

// The loader may place the image anywhere: relocations are not stripped and
// every base-relocation block the image has is well formed (an image whose
// data holds no absolute address has none to carry).
TEST_F(PeImage, IsRelocatable) {
  EXPECT_EQ(Coff16(18) & kFileRelocationsStripped, 0);
  EXPECT_NE(Optional<uint16_t>(kOptDllCharacteristics) & kDllDynamicBase, 0);
  const uint32_t size = DirectorySize(kBaseRelocationDirectory);
  if (size == 0) return;
  const size_t offset = RelocationDirectoryOffset();
  ASSERT_NE(offset, 0u);
  uint32_t walked = 0;
  while (walked < size) {
    const uint32_t blockSize = At<uint32_t>(bytes_, offset + walked + 4);
    ASSERT_GE(blockSize, kRelocationBlockHeaderBytes);
    walked += blockSize;
  }
  EXPECT_EQ(walked, size);
}

// The driver keeps addresses in initialised data (the protocol instance's
// members): the image carries 64-bit base relocations, one for each member.
TEST_F(PeImage, RelocatesThePointersOfTheCpuArchitecturalProtocol) {
  const uint32_t size = DirectorySize(kBaseRelocationDirectory);
  ASSERT_GT(size, 0u) << "no base-relocation table";
  const size_t offset = RelocationDirectoryOffset();
  ASSERT_NE(offset, 0u);
  std::vector<uint32_t> dir64;  // RVAs
  for (uint32_t walked = 0; walked < size;) {
    const uint32_t page = At<uint32_t>(bytes_, offset + walked);
    const uint32_t blockSize = At<uint32_t>(bytes_, offset + walked + 4);
    ASSERT_GE(blockSize, kRelocationBlockHeaderBytes);
    for (uint32_t e = kRelocationBlockHeaderBytes; e + sizeof(uint16_t) <= blockSize; e += sizeof(uint16_t)) {
      const uint16_t entry = At<uint16_t>(bytes_, offset + walked + e);
      if (entry >> kRelocationTypeShift == kRelocationDir64)
        dir64.push_back(page + (entry & kRelocationOffsetMask));
    }
    walked += blockSize;
  }
  EXPECT_FALSE(dir64.empty());
  const uint64_t instance = MappedAddress(kCpuArchSymbol);
  ASSERT_NE(instance, 0u) << kCpuArchSymbol << " is not in " << kMap;
  const uint64_t rva = instance - Optional<uint64_t>(kOptImageBase);
  for (size_t member = 0; member < kCpuArchMembers; ++member) {
    // SetMemoryAttributes is stored by the initialisation sequence at run
    // time, in the loaded image: the file holds no pointer there.
    if (member == kCpuArchSetMemoryAttributes) continue;
    const uint64_t at = rva + member * kPointerBytes;
    EXPECT_NE(std::find(dir64.begin(), dir64.end(), at), dir64.end()) << "member " << member;
  }
}

TEST_F(PeImage, ImportsNothingHasNoTlsAndNoWritableCode) {
  EXPECT_EQ(DirectorySize(kImportDirectory), 0u);
  EXPECT_EQ(DirectorySize(kTlsDirectory), 0u);
  const uint16_t sections = Coff16(2);
  const uint16_t optionalBytes = Coff16(16);
  ASSERT_GT(sections, 0);
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t header = optional_ + optionalBytes + i * kSectionHeaderBytes;
    const uint32_t characteristics = At<uint32_t>(bytes_, header + 36);
    const std::string name(reinterpret_cast<const char*>(bytes_.data() + header), 8);
    EXPECT_FALSE((characteristics & kSectionWritable) && (characteristics & kSectionExecutable)) << name;
  }
}

}  // namespace
