// Runs a fuzz target over inputs without libFuzzer: every file named on the
// command line, and every file in every folder named, once each, in name
// order. Used where clang is missing, so the seed inputs still run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    // Absolute, since a target may change the current folder.
    const fs::path arg = fs::absolute(argv[i]);
    if (argv[i][0] == '-') continue;  // a libFuzzer flag
    if (fs::is_directory(arg)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.push_back(arg);
    }
  }
  for (const fs::path& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's length, as libFuzzer hands it over.
    std::vector<uint8_t> exact(bytes);
    exact.reserve(1);  // never a null pointer, also for an empty input
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
  }
  std::printf("ran %zu inputs\n", inputs.size());
  return 0;
}
