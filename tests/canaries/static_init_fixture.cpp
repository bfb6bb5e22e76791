// A driver-like object that the driver-object check must refuse: a global
// with a dynamic initialiser and a function-local static.
int MakeValue();
int gDynamicallyInitialised = MakeValue();
int NextValue() {
  static int counter = MakeValue();
  return ++counter;
}
