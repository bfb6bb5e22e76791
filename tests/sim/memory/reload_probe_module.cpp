// Globals with load values of every kind the driver has: initialised data,
// zero-initialised data, a table and a pointer.
#include "reload_probe_module.h"

namespace probe {
namespace {
constinit uint32_t gCounter = 0x1234;
constinit uint64_t gTable[4] = {1, 2, 3, 4};
constinit uint64_t gZeroed[8];
constinit const char16_t* gName = u"probe";
}  // namespace

void Scribble() {
  gCounter += 0x1111;
  for (auto& e : gTable) e *= 100;
  for (auto& e : gZeroed) e = 0xEE;
  gName = u"changed";
}

uint32_t counter() {
  return gCounter;
}
uint64_t table_entry(int index) {
  return index < 4 ? gTable[index] : gZeroed[index - 4];
}
const char16_t* name() {
  return gName;
}
uint64_t address_of_counter() {
  return reinterpret_cast<uint64_t>(&gCounter);
}

}  // namespace probe
