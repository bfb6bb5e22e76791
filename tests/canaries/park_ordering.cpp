// Canary for the seed search over the dispatch engine: the driver with its
// park reordered (park_after_procedure_reordered.cpp) must be caught within
// the stated number of seeds, and not without the scheduler's hold-ups
// (exact clock ties alone never open the window).
#include "tests/canaries/seed_search_canary.h"
#include "tests/mp/ordering_search.h"

int main(int argc, char** argv) {
  return canary::RunSeedSearchCanary(argc, argv, mp_services_test::OrderingSearch{},
                                     &mp_services_test::FirstBreakingSeed, "park ordering");
}
