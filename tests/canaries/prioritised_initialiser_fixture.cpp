// A driver-like object that the driver-object check must refuse by its
// initialiser function: a global constructed with a priority is registered
// in a prioritised .init_array.N section, the kind the check leaves to the
// sanitizers, so only the initialiser's symbol gives it away.
int MakeValue();
struct Early {
  Early() : value(MakeValue()) {}
  int value;
};
Early gEarly __attribute__((init_priority(200)));
