// Built for macOS only: a library whose entry point answers what a static
// initializer set, 0 if none ran. No C runtime header exists for the target.
namespace {
int Computed(int base) {
  volatile int v = base;
  return v + 1;
}
int answer = Computed(41);
}  // namespace

extern "C" __attribute__((visibility("default"))) int c4d_main(int, void*, void*, void*) { return answer; }
