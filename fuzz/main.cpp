/* Replay driver: runs a fuzz target over files and directories named on the command line, so a
 * build without libFuzzer can still run the seed corpus and any crash file that libFuzzer wrote. */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::filesystem::path> InputsUnder(const std::filesystem::path &root) {
  std::vector<std::filesystem::path> inputs;
  if (std::filesystem::is_directory(root)) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
  } else if (std::filesystem::is_regular_file(root)) {
    inputs.push_back(root);
  }
  return inputs;
}

}  // namespace

int main(int argc, char **argv) {
  size_t replayed = 0;
  for (int i = 1; i < argc; i++) {
    std::vector<std::filesystem::path> inputs = InputsUnder(argv[i]);
    if (inputs.empty()) std::printf("replay: nothing at %s\n", argv[i]);
    for (const auto &path : inputs) {
      // Named before it runs, so a failing input is the last name printed.
      std::fprintf(stderr, "replay: %s\n", path.c_str());
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      // libFuzzer never hands out a null pointer, even for an empty input.
      uint8_t none = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
      replayed++;
    }
  }
  std::printf("replay: %zu inputs, no failure\n", replayed);
  return replayed == 0 ? 1 : 0;
}
