#include "plugin/plugin_library.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#ifdef BV_MACHO_LOADER
#include "plugin/macho_image.h"
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace bvhost {

namespace {

// The Mach-O magics, either width, byte order, or a universal file.
bool BeginsAsMachO(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char magic[4] = {};
  // A file that cannot be opened or has fewer than four bytes fails here and so counts as not
  // Mach-O.
  if (!in.read(reinterpret_cast<char*>(magic), sizeof(magic))) return false;
  // Put together lowest byte first, whatever the host's byte order: the file bytes cf fa ed fe
  // give 0xfeedfacf. Widening before the shift keeps the top byte out of an int's sign bit.
  const uint32_t m = uint32_t{magic[0]} | uint32_t{magic[1]} << 8 | uint32_t{magic[2]} << 16 | uint32_t{magic[3]} << 24;
  for (const uint32_t known :
       {0xfeedfaceu, 0xcefaedfeu, 0xfeedfacfu, 0xcffaedfeu, 0xcafebabeu, 0xbebafecau, 0xcafebabfu, 0xbfbafecau})
    if (m == known) return true;
  return false;
}

}  // namespace

PluginLibrary::PluginLibrary(void* module, std::shared_ptr<void> image, BvMainFunc entry, std::filesystem::path path)
    : module_(module), image_(std::move(image)), main_(entry), path_(std::move(path)) {}

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::filesystem::path& file, std::string* error) {
  // Never opened to look: a FIFO would wait for a writer, a pipe be read whole.
  std::error_code ec;
  // A missing file passes this test and gets its message from the loader; a symbolic link is
  // judged by its target.
  if (std::filesystem::exists(file, ec) && !std::filesystem::is_regular_file(file, ec)) {
    if (error) *error = "cannot load " + file.u8string() + ": not a regular file";
    return nullptr;
  }
  // A file that cannot be read goes to the platform's loader too, which says why.
  return BeginsAsMachO(file) ? OpenMachO(file, error) : OpenNative(file, error);
}

#ifdef BV_MACHO_LOADER

std::unique_ptr<PluginLibrary> PluginLibrary::OpenMachO(const std::filesystem::path& file, std::string* error) {
  // It is read whole: a plug-in is some tens of kilobytes, a file far larger is none.
  constexpr std::uintmax_t kMaxSize = std::uintmax_t{256} << 20;
  std::error_code ec;
  // On failure file_size returns the largest uintmax_t, which is above the limit too, so ec is
  // tested after the call to keep that from being reported as too large. A file of exactly
  // 268435456 bytes still passes.
  if (std::filesystem::file_size(file, ec) > kMaxSize && !ec) {
    if (error) *error = "cannot load " + file.u8string() + ": too large to be a plug-in library";
    return nullptr;
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (error) *error = "cannot read " + file.u8string();
    return nullptr;
  }
  std::string why;
  std::unique_ptr<MachOImage> image =
      MachOImage::Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file.u8string(), &why);
  if (!image) {
    // The text in why already begins with the file name given to Load, so only the verb is added.
    if (error) *error = "cannot load " + why;
    return nullptr;
  }
  BvMainFunc main = nullptr;
  void* entry = image->entry();
  static_assert(sizeof(main) == sizeof(entry), "function and data pointers differ in size");
  std::memcpy(&main, &entry, sizeof(main));
  // The entry was read above because the move empties image. The shared_ptr<void> made from it
  // remembers how to delete a MachOImage, so the untyped member still runs the right destructor.
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(nullptr, std::move(image), main, file));
}

#else

std::unique_ptr<PluginLibrary> PluginLibrary::OpenMachO(const std::filesystem::path& file, std::string* error) {
  if (error) *error = "cannot load " + file.u8string() + ": a Mach-O library, which only the Linux host loads";
  return nullptr;
}

#endif

#ifdef _WIN32

namespace {

// Why the exported c4d_main at `symbol` is no code of `module` to call, or
// nothing: it must lie in an executable section of the module's own image
// (the headers the system's loader mapped), not in its data nor, forwarded,
// in another library.
std::string WhyNotCode(HMODULE module, const void* symbol) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const uintptr_t address = reinterpret_cast<uintptr_t>(symbol), start = reinterpret_cast<uintptr_t>(base);
  if (address < start || address - start >= nt->OptionalHeader.SizeOfImage)
    return "c4d_main is forwarded to another library";
  const uintptr_t rva = address - start;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const uintptr_t size = section->Misc.VirtualSize ? section->Misc.VirtualSize : section->SizeOfRawData;
    if (rva < section->VirtualAddress || rva - section->VirtualAddress >= size) continue;
    if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) return {};
    const char* name = reinterpret_cast<const char*>(section->Name);
    return "c4d_main lies in section " + std::string(name, strnlen(name, IMAGE_SIZEOF_SHORT_NAME)) + ", not in code";
  }
  return "c4d_main lies outside the library's sections";
}

std::string LastErrorText() {
  const DWORD code = GetLastError();
  return "error " + std::to_string(code) + ": " + std::system_category().message(static_cast<int>(code));
}
}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::OpenNative(const std::filesystem::path& file, std::string* error) {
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
  const std::string notCode = WhyNotCode(module, reinterpret_cast<const void*>(symbol));
  if (!notCode.empty()) {
    if (error) *error = "cannot load " + file.u8string() + ": " + notCode;
    FreeLibrary(module);
    return nullptr;
  }
  auto main = reinterpret_cast<BvMainFunc>(reinterpret_cast<void (*)(void)>(symbol));
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(static_cast<void*>(module), nullptr, main, file));
}

PluginLibrary::~PluginLibrary() {
  if (module_) FreeLibrary(static_cast<HMODULE>(module_));
}

std::string PluginLibrary::FileName(const std::string& stem) { return stem + ".cdl64"; }

std::filesystem::path ExecutableDir() {
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(sizeof(buffer) / sizeof(buffer[0])));
  // The call returns 0 on failure and the full buffer length when the path was cut off; a complete
  // path is always shorter, as n leaves out the terminator.
  if (n == 0 || n >= sizeof(buffer) / sizeof(buffer[0])) return {};
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

#else

namespace {

// Why the c4d_main that dlsym found at `symbol` is no code of `module` to
// call, or nothing: a function of the library itself (dlsym also searches
// what it loads), within one of its executable segments. The section
// headers are not loaded; the program headers are what the system mapped.
std::string WhyNotCode(void* module, void* symbol) {
  link_map* map = nullptr;
  Dl_info info{};
  void* found = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !dladdr1(symbol, &info, &found, RTLD_DL_SYMENT))
    return "c4d_main lies in no library loaded";
  const auto* entry = static_cast<const ElfW(Sym)*>(found);
  if (entry && info.dli_sname && std::strcmp(info.dli_sname, "c4d_main") == 0) {
    const unsigned type = ELF64_ST_TYPE(entry->st_info);
    if (type != STT_FUNC && type != STT_GNU_IFUNC) return "c4d_main is not a function";
  }
  struct Search {
    const link_map* map;
    uintptr_t address;
    int found;  // -1: not this library's; 0: not in code; 1: in code
  } search{map, reinterpret_cast<uintptr_t>(symbol), -1};
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (object->dlpi_addr != s->map->l_addr || !object->dlpi_name || !s->map->l_name ||
            std::strcmp(object->dlpi_name, s->map->l_name) != 0)
          return 0;
        s->found = 0;
        for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& p = object->dlpi_phdr[i];
          const uintptr_t start = object->dlpi_addr + p.p_vaddr;
          if (p.p_type == PT_LOAD && (p.p_flags & PF_X) && s->address >= start && s->address - start < p.p_memsz)
            s->found = 1;
        }
        return 1;
      },
      &search);
  if (search.found < 0) return "c4d_main is defined by another library";
  return search.found ? std::string() : "c4d_main lies outside the library's code";
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::OpenNative(const std::filesystem::path& file, std::string* error) {
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    if (error) {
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
  const std::string notCode = WhyNotCode(module, symbol);
  if (!notCode.empty()) {
    if (error) *error = "cannot load " + file.string() + ": " + notCode;
    dlclose(module);
    return nullptr;
  }
  // dlsym hands out data pointers; copying the bits is the portable way to a function pointer.
  BvMainFunc main = nullptr;
  static_assert(sizeof(main) == sizeof(symbol), "function and data pointers differ in size");
  std::memcpy(&main, &symbol, sizeof(main));
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(module, nullptr, main, file));
}

PluginLibrary::~PluginLibrary() {
  // Null for a Mach-O library, whose image_ is released after this body has run.
  if (module_) dlclose(module_);
}

std::string PluginLibrary::FileName(const std::string& stem) {
#ifdef __APPLE__
  return stem + ".dylib";
#else
  return stem + ".so";
#endif
}

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  // Linux keeps this link to the running executable; without /proc the read sets ec and the result
  // is empty.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

#endif

}  // namespace bvhost
