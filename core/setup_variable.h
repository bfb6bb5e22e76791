// The platform's "Setup" option store: read once into mSetupData, and
// written back with the attributes and size the read returned. Its name,
// vendor GUID and byte offsets are in platform/setup_layout.h.
#pragma once

#include "platform/setup_layout.h"

// GetVariable into mSetupData (size 406, attributes 0 beforehand);
// mSetupValid = the status is not an error.
void ReadSetup();
// SetVariable of mSetupData with the kept attributes and size; only when
// mSetupValid. The result is not tested.
void WriteSetupBack();
