// The test program's own fsync, fdatasync and rename stand in front of the C
// library's for the whole process (shared libraries such as SQLite included), note
// the call and hand it on.
#include "tests/objfile/sync_probe.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>

namespace vx::test {
namespace {

std::mutex g_mutex;
bool g_recording = false;
std::vector<DiskCall> g_calls;

std::string PathOf(int fd) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void Note(const char* call, std::string path, std::string to = {}) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_recording) g_calls.push_back({call, std::move(path), std::move(to)});
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void StartRecordingDiskCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.clear();
  g_recording = true;
}

std::vector<DiskCall> StopRecordingDiskCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recording = false;
  return std::move(g_calls);
}

void MarkDiskCalls(const std::string& text) { Note("mark", text); }

}  // namespace vx::test

extern "C" int fsync(int fd) {
  static const auto next = vx::test::Next<int (*)(int)>("fsync");
  vx::test::Note("fsync", vx::test::PathOf(fd));
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto next = vx::test::Next<int (*)(int)>("fdatasync");
  vx::test::Note("fdatasync", vx::test::PathOf(fd));
  return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto next = vx::test::Next<int (*)(const char*, const char*)>("rename");
  vx::test::Note("rename", from, to);
  return next(from, to);
}
