// Runs a fuzz target's entry point once on each file named on the command line, as libFuzzer
// does with the files it is given: builds without libFuzzer (the g++ tree) replay the seeds and
// kept crash inputs of tests/fuzz/NAME/ through this driver. A broken promise traps as it does
// under libFuzzer; a file that cannot be read fails the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    static const uint8_t kNone = 0;  // libFuzzer never hands over a null pointer either
    LLVMFuzzerTestOneInput(bytes.empty() ? &kNone : bytes.data(), bytes.size());
    std::printf("replayed %s (%zu bytes)\n", argv[i], bytes.size());
  }
  return 0;
}
