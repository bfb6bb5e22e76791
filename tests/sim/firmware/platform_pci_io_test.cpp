// PCI I/O handles for the board's devices: the interrupt line the board
// gives is in configuration register 0x3C, Pci.Read answers from that
// device's configuration space at every width and kind, and every other
// member answers EFI_UNSUPPORTED.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/efi/protocols/pci_io.h"
#include "sim/devices/board_devices.h"
#include "tests/sim/firmware/platform_fixture.h"

namespace sim::fw::testing {
namespace {

// Reads PCI configuration space through the PCI I/O interfaces that the firmware makes for two
// board devices. SetUp seeds the USB device's registers, leaves the SATA device's unset and boots
// with an interrupt line for each. Interfaces() then walks the firmware's installation list and
// fetches each interface through HandleProtocol, so tests call it inside OnBsp and rely on its
// order, USB first. Buffers are filled with a marker beforehand, which shows what a read left
// untouched.
constexpr uint32_t kInterruptLine = 0x3C;
constexpr uint32_t kIdRegister = 0x00;
constexpr chipset::PciLocation kUsb = {0, 0x12, 0};
constexpr chipset::PciLocation kSata = {0, 0x11, 0};
// Four different bytes, read in little-endian order as D2, B1, C3, A5, so a wrong offset or order
// shows.
constexpr uint32_t kUsbIds = 0xA5C3B1D2;
constexpr uint32_t kPinAndLatency = 0x00000200;  // interrupt pin B, line to be set

class PlatformPciIoTest : public PlatformFixture {
 protected:
  void SetUp() override {
    // The registers are seeded before Boot so that the board's interrupt line is merged into them
    // and not overwritten by the seed.
    machine().devices().pci.Set(kUsb, kIdRegister, kUsbIds);
    machine().devices().pci.Set(kUsb, kInterruptLine, kPinAndLatency);
    FirmwareConfig config;
    // The last number of each entry is the interrupt line, 9 for USB and 11 for SATA.
    config.protocols.pciIo = {{kUsb.bus, kUsb.device, kUsb.function, 9},
                              {kSata.bus, kSata.device, kSata.function, 11}};
    Boot(config);
  }

  // The PCI I/O interfaces on the handles the firmware made, in board order.
  std::vector<EFI_PCI_IO_PROTOCOL*> Interfaces() {
    std::vector<EFI_PCI_IO_PROTOCOL*> found;
    for (const auto& p : protocols().installed()) {
      // The list also holds the board's other protocols, which are skipped here.
      if (std::memcmp(&p.guid, &EFI_PCI_IO_PROTOCOL_GUID, sizeof(EFI_GUID)) != 0) continue;
      void* interface = nullptr;
      // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
      // returns a value.
      EXPECT_EQ(bs()->HandleProtocol(p.handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface), EFI_SUCCESS);
      found.push_back(static_cast<EFI_PCI_IO_PROTOCOL*>(interface));
    }
    return found;
  }
};

TEST_F(PlatformPciIoTest, EachDeviceReadsItsOwnInterruptLine) {
  std::vector<uint8_t> lines;
  OnBsp([&] {
    for (EFI_PCI_IO_PROTOCOL* io : Interfaces()) {
      // Neither expected line, so a read that reports success without writing is noticed.
      uint8_t line = 0xEE;
      EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint8, kInterruptLine, 1, &line), EFI_SUCCESS);
      lines.push_back(line);
    }
  });
  EXPECT_EQ(lines, (std::vector<uint8_t>{9, 11}));
  // The rest of the register is the board's: the pin stays, an unset
  // register keeps its all-ones bytes.
  EXPECT_EQ(machine().devices().pci.Peek(kUsb, kInterruptLine), kPinAndLatency | 9);
  EXPECT_EQ(machine().devices().pci.Peek(kSata, kInterruptLine), 0xFFFFFF00u | 11);
}

struct ReadCase {
  const char* name;
  EFI_PCI_IO_PROTOCOL_WIDTH width;
  uint32_t offset;
  UINTN count;
  EFI_STATUS status;
  // Bytes still at 0xCC are ones the read must not have touched.
  std::vector<uint8_t> bytes;  // what the buffer holds afterwards
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

const ReadCase kReads[] = {
    {"Dword", EfiPciIoWidthUint32, kIdRegister, 1, EFI_SUCCESS, {0xD2, 0xB1, 0xC3, 0xA5}},
    {"TwoWords", EfiPciIoWidthUint16, kIdRegister, 2, EFI_SUCCESS, {0xD2, 0xB1, 0xC3, 0xA5}},
    {"BytesAcrossRegisters", EfiPciIoWidthUint8, 0x3B, 3, EFI_SUCCESS, {0xFF, 9, 0x02, 0xCC}},
    {"FifoRereadsOneAddress", EfiPciIoWidthFifoUint8, 0x01, 3, EFI_SUCCESS, {0xB1, 0xB1, 0xB1, 0xCC}},
    {"FillKeepsTheLastItem", EfiPciIoWidthFillUint8, 0x00, 3, EFI_SUCCESS, {0xC3, 0xCC, 0xCC, 0xCC}},
    {"Misaligned", EfiPciIoWidthUint16, 0x01, 1, EFI_INVALID_PARAMETER, {0xCC, 0xCC, 0xCC, 0xCC}},
    {"BadWidth", EfiPciIoWidthMaximum, 0x00, 1, EFI_INVALID_PARAMETER, {0xCC, 0xCC, 0xCC, 0xCC}},
    {"PastTheFunction", EfiPciIoWidthUint32, 0xFFC, 2, EFI_UNSUPPORTED, {0xCC, 0xCC, 0xCC, 0xCC}},
};

class PlatformPciIoReadTest : public PlatformPciIoTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PlatformPciIoReadTest, ReadsConfigurationSpace) {
  const ReadCase& c = GetParam();
  std::vector<uint8_t> buffer(8, 0xCC);
  EFI_STATUS status = EFI_NOT_READY;
  OnBsp([&] {
    EFI_PCI_IO_PROTOCOL* usb = Interfaces().at(0);
    status = usb->Pci.Read(usb, c.width, c.offset, c.count, buffer.data());
  });
  EXPECT_EQ(status, c.status);
  // Cuts the eight-byte buffer to the row's length, since vector equality also compares sizes.
  buffer.resize(c.bytes.size());
  EXPECT_EQ(buffer, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlatformPciIoReadTest, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformPciIoTest, RefusesForeignInterfacesAndAnswersUnsupportedElsewhere) {
  OnBsp([&] {
    EFI_PCI_IO_PROTOCOL* io = Interfaces().at(0);
    // The copy has the same function pointers but another address, so the refusal must come from
    // checking which interface was passed in.
    EFI_PCI_IO_PROTOCOL copy = *io;  // same members, not a handle's interface
    uint32_t value = 0;
    EXPECT_EQ(copy.Pci.Read(&copy, EfiPciIoWidthUint32, 0, 1, &value), EFI_INVALID_PARAMETER);
    EXPECT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, 0, 1, &value), EFI_UNSUPPORTED);
    EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, 0, 1, &value), EFI_UNSUPPORTED);
    EXPECT_EQ(io->Io.Write(io, EfiPciIoWidthUint32, 0, 0, 1, &value), EFI_UNSUPPORTED);
    UINTN s = 0, b = 0, d = 0, f = 0;
    EXPECT_EQ(io->GetLocation(io, &s, &b, &d, &f), EFI_UNSUPPORTED);
    EXPECT_EQ(io->Flush(io), EFI_UNSUPPORTED);
    EXPECT_EQ(io->RomImage, nullptr);
  });
}

}  // namespace
}  // namespace sim::fw::testing
