// A small driver-side module for the image-reload tests: its globals live in
// the driver archive's data section like every driver global.
#pragma once

#include <cstdint>

namespace probe {

// Changes every global of the module away from its load value.
void Scribble();
uint32_t counter();
uint64_t table_entry(int index);
const char16_t* name();
uint64_t address_of_counter();

}  // namespace probe
