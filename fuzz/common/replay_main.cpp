// Fixed-seed driver for a fuzz target: feeds the seed corpus, then mutations of it
// and random inputs, so a short deterministic run belongs to the ordinary test suite.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  std::vector<std::vector<uint8_t>> seeds;
  if (argc > 2 && std::filesystem::is_directory(argv[2])) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[2]))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937 rng(12345);
  std::vector<uint8_t> buf;
  for (long i = 0; i < runs; ++i) {
    if (!seeds.empty() && (i % 4) != 3) {
      buf = seeds[rng() % seeds.size()];
      int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits; ++e) {
        unsigned op = rng() % 4;
        if (op == 0 && !buf.empty()) buf[rng() % buf.size()] = static_cast<uint8_t>(rng());
        else if (op == 1 && !buf.empty()) buf.erase(buf.begin() + static_cast<long>(rng() % buf.size()));
        else if (op == 2) buf.insert(buf.begin() + static_cast<long>(buf.empty() ? 0 : rng() % buf.size()), static_cast<uint8_t>(rng()));
        else if (!buf.empty()) buf.resize(rng() % buf.size());
      }
    } else {
      buf.resize(rng() % 600);
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("%ld inputs, no finding\n", runs + static_cast<long>(seeds.size()));
  return 0;
}
