// A save made to fail part-way: the file size limit holds for root too, unlike file
// modes. Shared by the tests of every kind of save.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace vx::test {

// Runs save() with every file limited to `bytes`; a write past it fails with "File too
// large" (SIGXFSZ, which would end the process, is ignored meanwhile).
template <class Save>
auto WithFileSizeLimit(rlim_t bytes, Save save) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = bytes;
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = save();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  return result;
}

}  // namespace vx::test
