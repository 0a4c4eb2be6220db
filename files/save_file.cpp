// WriteFileAtomically: every file the console saves goes through here.
//
// A regular file is written to a temporary file beside it, synced, renamed over the
// target and the folder synced, so a power cut leaves either the old or the new file.
// Anything else (a device, a FIFO, a terminal) is written in place, as a shell's ">"
// does. A regular file reached through /proc (/dev/stdout redirected to a file) is an
// open stream of this or another process: the bytes are appended to it, so what the
// stream already holds is kept and the stream's own descriptor stays valid. A temporary is locked while its save runs;
// one that nobody holds is what a killed save left, and the next save of the same
// target removes it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/strf.h"
#include "files/objfile.h"
#include "files/objfile_io.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTempEnd = ".tmp";
constexpr std::size_t kUniqueDigits = 16;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and tells whether the close reported an error (errno is kept then).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// 0 on success, else the errno of the failing write.
int WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Pipes, terminals and some file systems cannot be synced; that is no failure.
bool SyncFailed(int fd) {
  if (::fsync(fd) == 0) return false;
  return errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EROFS;
}

// Whether the path or a link on its way leads through /proc: /dev/stdout and
// /proc/self/fd/N name an open descriptor, which must be written, not replaced.
bool ThroughProc(const fs::path& path) {
  std::error_code ec;
  fs::path p = path;
  for (int hop = 0; hop < 40; ++hop) {
    const fs::path parent = fs::weakly_canonical(p.parent_path().empty() ? "." : p.parent_path(), ec);
    if (!ec && parent.string().rfind("/proc/", 0) == 0) return true;
    if (!fs::is_symlink(p, ec)) return false;
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) return false;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return false;
}

std::string WriteInPlace(const std::string& path, const void* data, std::size_t size, bool append) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC) | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return "cannot open: " + ErrnoText(errno);
  if (const int e = WriteAll(fd.get(), data, size)) return "cannot write: " + ErrnoText(e);
  if (SyncFailed(fd.get())) return "cannot write: " + ErrnoText(errno);
  if (!fd.close()) return "cannot write: " + ErrnoText(errno);
  return {};
}

uint32_t NameHash(const std::string& name) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// The part of every temporary name of `name` before its unique digits: a point, as
// much of the name as the file system leaves room for, and a hash of the whole name
// (so a shortened name still tells its target).
std::string TempStem(const std::string& name, long nameMax) {
  const std::string tag = strf("~%08X", NameHash(name));
  const long room = nameMax - 1 - static_cast<long>(tag.size() + kUniqueDigits + std::strlen(kTempEnd));
  std::size_t keep = room > 0 ? std::min(name.size(), static_cast<std::size_t>(room)) : 0;
  // Not inside a UTF-8 sequence.
  while (keep > 0 && keep < name.size() && (static_cast<uint8_t>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + tag;
}

bool IsTempOf(const std::string& entry, const std::string& stem) {
  const std::size_t endSize = std::strlen(kTempEnd);
  if (entry.size() != stem.size() + kUniqueDigits + endSize || entry.compare(0, stem.size(), stem) != 0) return false;
  if (entry.compare(entry.size() - endSize, endSize, kTempEnd) != 0) return false;
  for (std::size_t i = stem.size(); i < stem.size() + kUniqueDigits; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return false;
  }
  return true;
}

// Removes the temporaries of a target that no running save holds locked.
void RemoveStaleTemps(const fs::path& dir, const std::string& stem) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (!IsTempOf(entry, stem)) continue;
    const fs::path temp = dir / entry;
    Descriptor fd(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat held{}, named{};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save is running
    // Still the file that was locked, not one created under the name since.
    if (::lstat(temp.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlink(temp.c_str());
    }
  }
  ::closedir(d);
}

uint64_t Mix(uint64_t x) {  // splitmix64
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t UniqueNumber() {
  static const uint64_t seed = [] {
    uint64_t s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint64_t>(::getpid()) << 40);
    try {
      std::random_device rd;
      s ^= (static_cast<uint64_t>(rd()) << 32) | rd();
    } catch (...) {
    }
    return s;
  }();
  static std::atomic<uint64_t> counter{0};
  return Mix(seed + counter.fetch_add(1));
}

// Creates and locks a fresh temporary; fd < 0 with the reason when none could be made.
std::string CreateTemp(const fs::path& dir, const std::string& stem, Descriptor& fd, fs::path& temp) {
  int lastErrno = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = dir / (stem + strf("%016llX", static_cast<unsigned long long>(UniqueNumber())) + kTempEnd);
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
      lastErrno = errno;
      if (lastErrno == EEXIST) continue;
      break;
    }
    struct stat st{};
    // Between the creation and the lock another save may have taken the file for
    // stale and removed it: then take a new one.
    if (::flock(fd.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) return {};
    lastErrno = errno;
    fd.reset();
  }
  return "cannot create a temporary file: " + ErrnoText(lastErrno);
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
  if (path.empty()) return "no file name";
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return "cannot open: " + ErrnoText(errno);
  if (exists && S_ISDIR(st.st_mode)) return "is a directory";
  if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(path, data, size, false);
  if (exists && ThroughProc(path)) return WriteInPlace(path, data, size, true);

  std::error_code ec;
  fs::path target(path);
  // Replace the file a link points to, not the link; a link to a file not made yet
  // makes that file, as a shell's ">" does.
  for (int hop = 0; hop < 40 && fs::is_symlink(target, ec); ++hop) {
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  if (!target.has_filename()) return "no file name";
  // The rename would replace a file that a shell's ">" may not write.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return "cannot write: " + ErrnoText(errno);
  }

  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = 255;
  const std::string stem = TempStem(target.filename().string(), nameMax);
  RemoveStaleTemps(dir, stem);

  Descriptor fd;
  fs::path temp;
  if (std::string why = CreateTemp(dir, stem, fd, temp); !why.empty()) return why;
  auto fail = [&](const char* what, int e) {
    ::unlink(temp.c_str());
    return std::string(what) + ErrnoText(e);
  };
  // Keep the access rights the old file had.
  if (exists) ::fchmod(fd.get(), st.st_mode & 07777);
  if (const int e = WriteAll(fd.get(), data, size)) return fail("cannot write: ", e);
  if (::fsync(fd.get()) != 0) return fail("cannot write: ", errno);
  // The lock holds until the rename, so no other save takes the file for stale.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace the file: ", errno);
  if (!fd.close()) return "cannot write: " + ErrnoText(errno);

  // The rename itself lasts only once the folder is on disk. A folder that cannot be
  // opened for reading (write and search rights only) cannot be synced at all.
  Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0 && SyncFailed(folder.get())) return "cannot sync the folder: " + ErrnoText(errno);
  return {};
}

}  // namespace vx
