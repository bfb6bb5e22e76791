// The variable services through the runtime-services table, as the driver
// calls them: the EFI_BUFFER_TOO_SMALL rule with the needed size, attributes
// out, not found, delete, the attribute rules, the name walk and the records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/efi/status.h"
#include "platform/efi/variable.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/event_services.h"
#include "sim/firmware/services/variable_services.h"
#include "sim/machine/machine.h"

namespace sim::fw {
namespace {

// Each test starts a fresh machine and firmware through VariablesTest::Run, which hands the
// runtime-services table to a lambda that makes the calls and checks their answers. Run then
// copies the store's final contents and its access records into the fixture, so checks placed
// after Run work on those copies. Two parameterized suites cover GetVariable and SetVariable case
// by case, and separate tests cover null arguments, the name walk, the state after exit boot
// services and the final contents. Run has to come before any look at contents_ or accesses_,
// which are empty until then.
constexpr EFI_GUID kVendor = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kOtherVendor = {
    0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr UINT32 kBsNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kUntouched = 0xDEADBEEF;  // an output the service must not write
constexpr uint8_t kFill = 0xCC;

// The board's variables: "Setup" of 6 bytes, and an empty one.
std::vector<VariableConfig> BoardVariables() {
  return {{u"Setup", kVendor, kBsNv, {1, 2, 3, 4, 5, 6}}, {u"Empty", kVendor, kBsRt, {}}};
}

class VariablesTest : public ::testing::Test {
 protected:
  // The machine and firmware are locals, so they live only for this call. A failed ASSERT_ in body
  // leaves just the lambda, and the checks that follow Run still execute.
  void Run(const std::function<void(EFI_RUNTIME_SERVICES*)>& body) {
    Machine machine(MachineConfig{});
    FirmwareConfig config;
    config.hobs.present = false;
    config.variables = BoardVariables();
    Firmware firmware(machine, config);
    firmware_ = &firmware;
    variables_ = &firmware.Get<VariableServices>();
    const RunResult result = machine.Run([&] { body(firmware.system_table()->RuntimeServices); });
    ASSERT_EQ(result.end, RunEnd::kCompleted) << (result.fault ? result.fault->detail : "") << result.waits;
    // These copies must be taken here, before the firmware that owns the store is destroyed at the
    // closing brace.
    contents_ = variables_->contents();
    accesses_ = variables_->accesses();
    variables_ = nullptr;
    firmware_ = nullptr;
  }

  // Set only while body runs, for tests that need a firmware service directly instead of through
  // the table.
  Firmware* firmware_ = nullptr;
  VariableServices* variables_ = nullptr;
  std::map<VariableServices::Key, VariableServices::Variable> contents_;
  std::vector<VariableServices::Access> accesses_;
};

// One GetVariable call and its expected outcome. The test's buffer is 16 bytes, so neither sizeIn
// nor the length of data may exceed 16.
struct GetCase {
  std::string name;
  const char16_t* variable;
  const EFI_GUID* vendor;
  UINTN sizeIn;
  bool wantAttributes;
  EFI_STATUS status;
  UINTN sizeOut;
  UINT32 attributesOut;       // kUntouched when not written
  // Only this many bytes are compared. Adding one kFill after the variable's own bytes also proves
  // that the service wrote nothing past the end.
  std::vector<uint8_t> data;  // the buffer's first bytes afterwards
};

class GetVariableRules : public VariablesTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetVariableRules, StatusSizeAttributesAndData) {
  const GetCase& c = GetParam();
  Run([&](EFI_RUNTIME_SERVICES* rt) {
    std::vector<uint8_t> buffer(16, kFill);
    UINT32 attributes = kUntouched;
    UINTN size = c.sizeIn;
    EXPECT_EQ(
        rt->GetVariable(c.variable, c.vendor, c.wantAttributes ? &attributes : nullptr, &size, buffer.data()),
        c.status);
    EXPECT_EQ(size, c.sizeOut);
    // Without an attributes pointer the local must keep its marker, so attributesOut is ignored
    // for such a case.
    EXPECT_EQ(attributes, c.wantAttributes ? c.attributesOut : kUntouched);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(c.data.size())),
              c.data);
  });
  // The record must agree with what the caller saw, with sizeIn as passed and sizeOut as returned:
  // 5 and 6 for the case that is one byte short.
  ASSERT_FALSE(accesses_.empty());
  const VariableServices::Access& last = accesses_.back();
  EXPECT_STREQ(last.service, "GetVariable");
  EXPECT_EQ(last.name, std::u16string(c.variable));
  EXPECT_EQ(last.status, c.status);
  EXPECT_EQ(last.sizeIn, c.sizeIn);
  EXPECT_EQ(last.sizeOut, c.sizeOut);
}

// What the first six bytes of the buffer look like when the service fails and copies no part of
// "Setup".
const std::vector<uint8_t> kUnwritten(6, kFill);

INSTANTIATE_TEST_SUITE_P(
    Cases, GetVariableRules,
    ::testing::Values(
        GetCase{"ExactSize", u"Setup", &kVendor, 6, true, EFI_SUCCESS, 6, kBsNv, {1, 2, 3, 4, 5, 6, kFill}},
        GetCase{"LargerBufferGetsTheRealSize",
                u"Setup",
                &kVendor,
                16,
                true,
                EFI_SUCCESS,
                6,
                kBsNv,
                {1, 2, 3, 4, 5, 6, kFill}},
        GetCase{"WithoutAttributes", u"Setup", &kVendor, 16, false, EFI_SUCCESS, 6, 0, {1, 2, 3, 4, 5, 6}},
        GetCase{"OneByteShortTellsTheNeededSize", u"Setup", &kVendor, 5, true, EFI_BUFFER_TOO_SMALL, 6, kBsNv,
                kUnwritten},
        GetCase{"SizeZeroTellsTheNeededSize", u"Setup", &kVendor, 0, true, EFI_BUFFER_TOO_SMALL, 6, kBsNv,
                kUnwritten},
        GetCase{"OtherVendorIsNotFound", u"Setup", &kOtherVendor, 16, true, EFI_NOT_FOUND, 16, kUntouched,
                kUnwritten},
        GetCase{"NameIsCaseSensitive", u"setup", &kVendor, 16, true, EFI_NOT_FOUND, 16, kUntouched,
                kUnwritten},
        GetCase{"EmptyVariable", u"Empty", &kVendor, 0, true, EFI_SUCCESS, 0, kBsRt, {kFill}}),
    [](const auto& info) { return info.param.name; });

// A SetVariable call, then what GetVariable answers for the same name.
struct SetCase {
  // In the cases below, a refused write to "Setup" must leave its old value readable, while a
  // successful delete makes the following read answer EFI_NOT_FOUND.
  std::string name;
  const char16_t* variable;
  UINT32 attributes;
  std::vector<uint8_t> data;
  EFI_STATUS setStatus;
  EFI_STATUS getStatus;            // afterwards
  // The append flag belongs to the call and is not stored: the append case passes it but reads
  // back plain kBsNv.
  UINT32 attributesAfter;          // when found
  std::vector<uint8_t> dataAfter;  // when found
};

class SetVariableRules : public VariablesTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetVariableRules, ThenGetVariable) {
  const SetCase& c = GetParam();
  Run([&](EFI_RUNTIME_SERVICES* rt) {
    EXPECT_EQ(rt->SetVariable(c.variable, &kVendor, c.attributes, c.data.size(), c.data.data()), c.setStatus);
    std::vector<uint8_t> buffer(32, kFill);
    UINT32 attributes = 0;
    UINTN size = buffer.size();
    ASSERT_EQ(rt->GetVariable(c.variable, &kVendor, &attributes, &size, buffer.data()), c.getStatus);
    if (c.getStatus == EFI_SUCCESS) {
      EXPECT_EQ(attributes, c.attributesAfter);
      // GetVariable has lowered size from 32 to the real length, so cutting the buffer to it makes
      // the comparison check length and bytes together. After the append that is 6 + 2 = 8 bytes.
      buffer.resize(size);
      EXPECT_EQ(buffer, c.dataAfter);
    }
  });
  // Run makes two calls, so record 0 is the SetVariable and record 1 the GetVariable. The recorded
  // attributes are those passed in, append flag included, even when the call was refused.
  const VariableServices::Access& set = accesses_.at(0);
  EXPECT_STREQ(set.service, "SetVariable");
  EXPECT_EQ(set.attributes, c.attributes);
  EXPECT_EQ(set.sizeIn, c.data.size());
  EXPECT_EQ(set.status, c.setStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetVariableRules,
    ::testing::Values(
        SetCase{"NewVariable",
                u"SetupCpuFeatures",
                kBsNv,
                {7, 6, 5, 4, 3, 2, 1},
                EFI_SUCCESS,
                EFI_SUCCESS,
                kBsNv,
                {7, 6, 5, 4, 3, 2, 1}},
        SetCase{
            "RewriteWithTheSameAttributes", u"Setup", kBsNv, {9, 9}, EFI_SUCCESS, EFI_SUCCESS, kBsNv, {9, 9}},
        SetCase{"RewriteWithOtherAttributesIsRefused",
                u"Setup",
                kBsRt,
                {9, 9},
                EFI_INVALID_PARAMETER,
                EFI_SUCCESS,
                kBsNv,
                {1, 2, 3, 4, 5, 6}},
        SetCase{"SizeZeroDeletes", u"Setup", kBsNv, {}, EFI_SUCCESS, EFI_NOT_FOUND, 0, {}},
        SetCase{"NoAccessAttributesDeletes", u"Setup", 0, {1}, EFI_SUCCESS, EFI_NOT_FOUND, 0, {}},
        SetCase{"DeletingWhatIsAbsent", u"Absent", kBsNv, {}, EFI_NOT_FOUND, EFI_NOT_FOUND, 0, {}},
        SetCase{"AppendWrite",
                u"Setup",
                kBsNv | EFI_VARIABLE_APPEND_WRITE,
                {7, 8},
                EFI_SUCCESS,
                EFI_SUCCESS,
                kBsNv,
                {1, 2, 3, 4, 5, 6, 7, 8}},
        SetCase{"RuntimeWithoutBootServiceAccess",
                u"New",
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS,
                {1},
                EFI_INVALID_PARAMETER,
                EFI_NOT_FOUND,
                0,
                {}},
        SetCase{"AuthenticatedWriteIsNotSupported",
                u"New",
                kBsNv | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
                {1},
                EFI_UNSUPPORTED,
                EFI_NOT_FOUND,
                0,
                {}},
        SetCase{"EmptyName", u"", kBsNv, {1}, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, 0, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(VariablesTest, SizeWithoutDataIsRefused) {
  Run([&](EFI_RUNTIME_SERVICES* rt) {
    EXPECT_EQ(rt->SetVariable(u"New", &kVendor, kBsNv, 4, nullptr), EFI_INVALID_PARAMETER);
    // Six bytes is exactly enough for "Setup", so the null buffer is the only reason left for the
    // refusal.
    UINTN size = 6;
    EXPECT_EQ(rt->GetVariable(u"Setup", &kVendor, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(rt->GetVariable(u"Setup", &kVendor, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  });
}

// GetNextVariableName walks every variable once, in the store's order, and
// tells the needed size of a short name buffer.
TEST_F(VariablesTest, NameWalk) {
  std::vector<std::u16string> names;
  Run([&](EFI_RUNTIME_SERVICES* rt) {
    ASSERT_EQ(rt->SetVariable(u"Another", &kOtherVendor, kBsNv, 1, "x"), EFI_SUCCESS);
    // An empty name asks for the first variable; after that, each call takes the previous name and
    // vendor as its starting point.
    CHAR16 name[32] = {};
    EFI_GUID vendor{};
    // Room for two characters, 4 bytes, while "Another" with its terminator needs 8 * 2 = 16. The
    // failed call must not move the walk on, since the loop below still expects "Another" first.
    UINTN size = 2 * sizeof(CHAR16);
    EXPECT_EQ(rt->GetNextVariableName(&size, name, &vendor), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, sizeof(u"Another"));
    for (;;) {
      // The service overwrites size with the length of the name it returned, so the full capacity
      // has to be restored before each call.
      size = sizeof name;
      const EFI_STATUS status = rt->GetNextVariableName(&size, name, &vendor);
      if (status == EFI_NOT_FOUND) break;
      ASSERT_EQ(status, EFI_SUCCESS);
      // The returned size is in bytes and counts the terminator: "Empty" gives (5 + 1) * 2 = 12.
      EXPECT_EQ(size, (std::u16string(name).size() + 1) * sizeof(CHAR16));
      names.push_back(name);
      // Stops a walk that never reaches EFI_NOT_FOUND from looping forever.
      ASSERT_LT(names.size(), 10u);
    }
    // A walk can only continue from a variable that exists. The copy includes the terminator, so
    // nothing of the previous name is left in the string.
    const CHAR16 unknown[] = u"Unknown";
    std::copy(std::begin(unknown), std::end(unknown), name);
    size = sizeof name;
    EXPECT_EQ(rt->GetNextVariableName(&size, name, &vendor), EFI_INVALID_PARAMETER);
  });
  // The order is by name and not by creation: "Another" was added last, and "Setup" stands before
  // "Empty" in the board's list.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Another", u"Empty", u"Setup"}));
}

// After exit boot services only runtime-access variables are seen or set.
TEST_F(VariablesTest, AfterExitBootServicesOnlyRuntimeAccess) {
  std::vector<std::u16string> names;
  Run([&](EFI_RUNTIME_SERVICES* rt) {
    // Called on the event service itself; the lambda goes on using the same runtime table
    // afterwards.
    firmware_->Get<EventServices>().ExitBootServices();
    uint8_t buffer[8];
    UINTN size = sizeof buffer;
    EXPECT_EQ(rt->GetVariable(u"Setup", &kVendor, nullptr, &size, buffer), EFI_NOT_FOUND);
    size = sizeof buffer;
    EXPECT_EQ(rt->GetVariable(u"Empty", &kVendor, nullptr, &size, buffer), EFI_SUCCESS);
    // The attributes match the stored ones, so the refusal comes from the missing runtime access.
    // The delete on the next line answers EFI_NOT_FOUND instead, as if the hidden variable did not
    // exist.
    EXPECT_EQ(rt->SetVariable(u"Setup", &kVendor, kBsNv, 1, buffer), EFI_INVALID_PARAMETER);
    EXPECT_EQ(rt->SetVariable(u"Setup", &kVendor, 0, 0, nullptr), EFI_NOT_FOUND);
    // A new variable can still be created at this stage when it is both non-volatile and runtime
    // accessible.
    EXPECT_EQ(rt->SetVariable(u"Late", &kVendor, kBsRt | EFI_VARIABLE_NON_VOLATILE, 1, buffer), EFI_SUCCESS);
    CHAR16 name[32] = {};
    EFI_GUID vendor{};
    for (;;) {
      size = sizeof name;
      if (rt->GetNextVariableName(&size, name, &vendor) != EFI_SUCCESS) break;
      names.push_back(name);
      ASSERT_LT(names.size(), 10u);
    }
  });
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Empty", u"Late"}));
  EXPECT_EQ(contents_.count(VariableServices::KeyOf(u"Setup", kVendor)), 1u) << "hidden, not gone";
}

// The final contents the report shows: the board's variables as changed by
// the calls.
TEST_F(VariablesTest, FinalContents) {
  Run([&](EFI_RUNTIME_SERVICES* rt) {
    const uint8_t features[7] = {0, 0, 0, 1, 2, 0, 0};
    ASSERT_EQ(rt->SetVariable(u"SetupCpuFeatures", &kVendor, kBsNv, sizeof features, features), EFI_SUCCESS);
    // No attributes and no data deletes the variable, which leaves "Setup" and the new one as the
    // two entries expected below.
    ASSERT_EQ(rt->SetVariable(u"Empty", &kVendor, 0, 0, nullptr), EFI_SUCCESS);
  });
  ASSERT_EQ(contents_.size(), 2u);
  // The map sorts by name first, and "Setup" comes before "SetupCpuFeatures" because it is a
  // prefix of it.
  auto it = contents_.begin();
  EXPECT_EQ(it->first.first, u"Setup");
  EXPECT_EQ(VariableServices::VendorOf(it->first), kVendor);
  EXPECT_EQ(it->second.data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  ++it;
  EXPECT_EQ(it->first.first, u"SetupCpuFeatures");
  EXPECT_EQ(it->second.attributes, kBsNv);
  EXPECT_EQ(it->second.data, (std::vector<uint8_t>{0, 0, 0, 1, 2, 0, 0}));
  // Just the two calls are recorded; the variables supplied through the configuration add no
  // records.
  ASSERT_EQ(accesses_.size(), 2u);
  EXPECT_EQ(accesses_[1].name, u"Empty");
  EXPECT_EQ(accesses_[1].status, EFI_SUCCESS);
}

}  // namespace
}  // namespace sim::fw
