// version_info LIBRARY VERSION PRODUCT: reads the library's version resource
// through the Windows API, as the file's properties show it, and checks the
// file and product versions (fixed and as text) and the product name.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Copies char by char with no code page conversion, so a path or name keeps its meaning only while
// it is plain ASCII; Narrow has the same limit the other way.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string Narrow(const wchar_t* s) {
  std::string out;
  for (; *s; ++s) out += static_cast<char>(*s);
  return out;
}

}  // namespace

// Exits with 2 for wrong arguments, 1 if the resource is missing or a check fails, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: version_info LIBRARY VERSION PRODUCT\n");
    return 2;
  }
  const std::wstring file = Widen(argv[1]);
  const std::string version = argv[2], product = argv[3];
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<char> info(size);
  // The size test comes first, so that an empty buffer is not handed to the read.
  if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, info.data())) {
    std::printf("FAIL: %s has no version resource\n", argv[1]);
    return 1;
  }
  int failures = 0;
  auto expect = [&](const char* what, const std::string& have, const std::string& want) {
    std::printf("%s: %s %s\n", have == want ? "ok" : "FAIL", what, have.c_str());
    if (have != want) ++failures;
  };

  void* value = nullptr;
  UINT length = 0;
  // The root block is the fixed binary part. VerQueryValueW hands back a pointer into info, so
  // info has to outlive value.
  if (VerQueryValueW(info.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    auto dotted = [](DWORD ms, DWORD ls) {
      return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "." +
             std::to_string(LOWORD(ls));
    };
    expect("fixed file version", dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS), version + ".0");
    expect("fixed product version", dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS), version + ".0");
  } else {
    expect("fixed version information", "missing", "present");
  }
  for (const auto& [name, want] : {std::pair<const wchar_t*, std::string>{L"FileVersion", version},
                                   {L"ProductVersion", version},
                                   {L"ProductName", product}}) {
    // Only this one string table is asked; strings stored under another language and code page
    // count as missing.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    const bool found = VerQueryValueW(info.data(), key.c_str(), &value, &length) && length > 0;
    expect(Narrow(name).c_str(), found ? Narrow(static_cast<const wchar_t*>(value)) : "missing", want);
  }
  return failures == 0 ? 0 : 1;
}
