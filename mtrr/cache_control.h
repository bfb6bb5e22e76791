// Turning the calling processor's caches off and on around MTRR writes: the
// one pair of routines every MTRR update uses.
#pragma once

// WBINVD; CR0 CD and NW set; WBINVD again, so nothing cached under the old
// types survives.
void DisableCache();
// CR0 CD and NW cleared; WBINVD.
void EnableCache();
