// Runs inputs through a fuzz target once each, without libFuzzer: the
// regression corpus (what the fuzzers found) and the seeds, in every build.
//
//   fuzz-replay <read|scene|commands> <corpus> [<file or folder>...]
//
// Every path named must exist, and the corpus (the first) must hold an input:
// a replay of nothing passes nothing. The others (what the fuzzers found) may
// be empty.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3 || !bvfuzz::FindTarget(argv[1])) {
    std::fprintf(stderr, "usage: %s <read|scene|commands> <corpus> [<file or folder>...]\n", argv[0]);
    return 2;
  }
  const bvfuzz::Target target = bvfuzz::FindTarget(argv[1]);
  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    const size_t before = inputs.size();
    std::error_code error;
    if (fs::is_directory(argv[i], error)) {
      for (const auto& entry : fs::directory_iterator(argv[i], error))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') inputs.push_back(entry.path());
    } else if (fs::is_regular_file(argv[i], error)) {
      inputs.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "fuzz-replay: %s: no such file or folder of inputs\n", argv[i]);
      return 1;
    }
    if (error) {
      std::fprintf(stderr, "fuzz-replay: %s: %s\n", argv[i], error.message().c_str());
      return 1;
    }
    if (i == 2 && inputs.size() == before) {
      std::fprintf(stderr, "fuzz-replay: the corpus %s holds no input: nothing would be replayed\n", argv[i]);
      return 1;
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", input.c_str());
    target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], inputs.size());
  return 0;
}
