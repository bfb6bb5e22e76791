// The steps ApplyMtrrs takes on each processor of a commit, kept apart so
// that the order in which it takes them and the barriers it waits at
// (mtrr/apply_mtrrs.cpp) are the one thing that file decides.
#pragma once

#include "mtrr/mtrr_commit.h"
#include "platform/base/types.h"

// Records the default-type register as this processor found it and that
// slot `index` took part.
void RecordDefaultType(uint8_t index);

// The coordinator's side of the first barrier: waits for every participant
// to arrive with its caches off, stores the verdict and opens the barrier.
COMMIT_VERDICT OpenFirstBarrier();

// The coordinator's side of the second barrier: waits for every writer,
// stores the outcome and opens the barrier.
void OpenSecondBarrier();

// Writes the image to this processor's MTRRs, ending with the default type
// the layout assumes.
void WriteImage();
