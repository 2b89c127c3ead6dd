/*
 * Loads a plug-in binary and finds its c4d_main entry point, with one implementation for Windows
 * and one for systems with dlopen. Open returns null and fills the optional error text when the
 * file does not load or lacks that export. On success the module handle passes to the new object,
 * whose destructor unloads it. FileName appends the platform's plug-in extension, and
 * ExecutableDir gives the running program's folder, or an empty path when it cannot be found.
 */
#include "plugin_library.h"

#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace bvhost {

#ifdef _WIN32

namespace {
std::string LastErrorText() {
  const DWORD code = GetLastError();
  return "error " + std::to_string(code) + ": " + std::system_category().message(static_cast<int>(code));
}
}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::filesystem::path& file, std::string* error) {
  HMODULE module = LoadLibraryW(file.wstring().c_str());
  if (!module) {
    if (error) *error = "cannot load " + file.u8string() + ": " + LastErrorText();
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(module, "c4d_main");
  if (!symbol) {
    if (error) *error = file.u8string() + " exports no c4d_main";
    FreeLibrary(module);
    return nullptr;
  }
  // The step through void (*)(void), a generic function pointer type, keeps compilers from warning
  // about a cast between unrelated signatures.
  auto main = reinterpret_cast<BvMainFunc>(reinterpret_cast<void (*)(void)>(symbol));
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(static_cast<void*>(module), main, file));
}

// Unloading leaves the entry point dangling, so the object must outlive every call into the
// plug-in.
PluginLibrary::~PluginLibrary() { FreeLibrary(static_cast<HMODULE>(module_)); }

std::string PluginLibrary::FileName(const std::string& stem) { return stem + ".cdl64"; }

std::filesystem::path ExecutableDir() {
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(sizeof(buffer) / sizeof(buffer[0])));
  // A result equal to the buffer size means the path was cut off, so it counts as a failure just
  // like 0.
  if (n == 0 || n >= sizeof(buffer) / sizeof(buffer[0])) return {};
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

#else

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::filesystem::path& file, std::string* error) {
  // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
  // keeps the plug-in's symbols from resolving those of libraries loaded later.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    if (error) {
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* why = dlerror();
      *error = "cannot load " + file.string() + ": " + (why ? why : "unknown error");
    }
    return nullptr;
  }
  void* symbol = dlsym(module, "c4d_main");
  if (!symbol) {
    if (error) *error = file.string() + " exports no c4d_main";
    dlclose(module);
    return nullptr;
  }
  // dlsym hands out data pointers; copying the bits is the portable way to a function pointer.
  BvMainFunc main = nullptr;
  static_assert(sizeof(main) == sizeof(symbol), "function and data pointers differ in size");
  std::memcpy(&main, &symbol, sizeof(main));
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(module, main, file));
}

PluginLibrary::~PluginLibrary() { dlclose(module_); }

std::string PluginLibrary::FileName(const std::string& stem) {
#ifdef __APPLE__
  return stem + ".dylib";
#else
  return stem + ".so";
#endif
}

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

#endif

}  // namespace bvhost
