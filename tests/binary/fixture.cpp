// Libraries that are wrong in one way each, for the check of the built
// plug-in to refuse: a second exported function, a use of the C++ runtime, or
// a static object with a destructor.
#ifdef _WIN32
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(FIXTURE_SECOND_EXPORT)
FIXTURE_EXPORT int extra_export(int action) { return action + 1; }
FIXTURE_EXPORT int c4d_main(int action, void*, void*, void*) { return action; }
#elif defined(FIXTURE_CXX_RUNTIME)
// Kept past the call, so the compiler cannot leave the allocation out.
static int* volatile kept = nullptr;
FIXTURE_EXPORT int c4d_main(int action, void*, void*, void*) {
  kept = new int(action);
  return *kept;
}
#elif defined(FIXTURE_STATIC_DESTRUCTOR)
// Its destructor is registered to run when the library is unloaded.
namespace {
struct Counter {
  ~Counter() { count = count + 1; }
  volatile int count = 0;
};
Counter counter;
}  // namespace
FIXTURE_EXPORT int c4d_main(int action, void*, void*, void*) { return action + counter.count; }
#endif
