// The project reader over any bytes. Where the layout the input announces holds, the
// stored sum is made right first, so the checks behind the sum and the whole load
// (configuration block, chip change, sums, views, controls) run as well; a job that
// loads must then save to a file that reads back.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/null_view.h"
#include "files/project.h"

namespace {

uint32_t Le(const std::vector<uint8_t>& f, std::size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(f[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

void FixSum(std::vector<uint8_t>& f) {
  if (f.size() < vx::kProjectHeaderSize) return;
  const uint32_t flash = Le(f, 258, 4);
  if (flash > vx::kMemoryImageSize) return;
  const std::size_t count = vx::kProjectHeaderSize + vx::kProjectPadSize + 4 + vx::kProjectConfigSize + 4 +
                            static_cast<std::size_t>(flash / 1024) * 1025 + 3;
  if (count + 2 > f.size()) return;
  const uint32_t n = Le(f, count, 2);
  const std::size_t sumAt = count + 2 + (n > 0 ? 1 + n + n / 1024 : 0);
  if (sumAt + 4 > f.size()) return;
  uint32_t sum = 0;
  for (std::size_t i = 0; i < sumAt; ++i) sum += f[i];
  for (int i = 0; i < 4; ++i) f[sumAt + static_cast<std::size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
}

struct Rig {
  vx::NullView view;
  vx::CountingRandom random;
  std::unique_ptr<vx::Console> console;
  void fresh() {
    console = std::make_unique<vx::Console>();
    console->view = &view;
    console->random = &random;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exact-size copies, so that a read past the end is caught.
  std::vector<uint8_t> file(data, data + size);
  {
    vx::ProjectData parsed;
    (void)vx::ParseProject(file.data(), file.size(), parsed);
  }
  FixSum(file);
  file.shrink_to_fit();

  static Rig rig = [] {
    Rig r;
    r.fresh();
    return r;
  }();
  vx::Console& console = *rig.console;
  console.clearLog();
  if (vx::LoadProjectBytes(console, "fuzz.prj", file.data(), file.size()) != vx::kProjectOk) return 0;

  const std::vector<uint8_t> again = vx::BuildProject(console);
  vx::ProjectData reread;
  if (vx::ParseProject(again.data(), again.size(), reread) != vx::kProjectOk) __builtin_trap();
  if (reread.image.size() != static_cast<std::size_t>(console.chip.flashSizeKB) * 1024 ||
      std::memcmp(reread.image.data(), console.images.memory.data(), reread.image.size()) != 0) {
    __builtin_trap();
  }
  rig.fresh();
  return 0;
}
