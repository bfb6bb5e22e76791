// A driver-like object that the driver-object check must refuse by its
// .init_array section alone: a function marked as a constructor has no
// compiler-generated initialiser symbol.
int MakeValue();
int gSetBeforeMain;
__attribute__((constructor)) void SetBeforeMain() {
  gSetBeforeMain = MakeValue();
}
