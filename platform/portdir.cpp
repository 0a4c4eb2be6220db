#include "platform/portdir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vx {

namespace {

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the directory st at path may not be trusted, "" when it may. The port directory
// itself must be this user's; one above it may also be root's, and may be writable by
// others when it is sticky.
std::string DirectoryProblem(const std::string& path, const struct stat& st, bool portDir) {
  if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
  const uid_t me = geteuid();
  if (st.st_uid != me && (portDir || st.st_uid != 0))
    return path + " belongs to " + UserText(st.st_uid) + ", not to this user (" + UserText(me) + ")";
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (othersWrite && (portDir || (st.st_mode & S_ISVTX) == 0))
    return path + " may be written by other users (mode " + ModeText(st.st_mode) + ")";
  return {};
}

// dir made absolute and with its links resolved as far as it exists; the names below
// that do not exist yet follow as they are.
bool Resolve(const std::string& dir, std::string& resolved, std::vector<std::string>& missing, std::string& why) {
  std::string path = dir;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      why = dir + ": " + std::strerror(errno);
      return false;
    }
    path = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> parts = Components(path);
  missing.clear();
  for (;;) {
    std::string prefix;
    for (const std::string& p : parts) prefix += "/" + p;
    if (prefix.empty()) prefix = "/";
    if (char* real = realpath(prefix.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
      break;
    }
    if (errno != ENOENT || parts.empty()) {
      why = prefix + ": " + std::strerror(errno);
      return false;
    }
    missing.insert(missing.begin(), parts.back());
    parts.pop_back();
  }
  for (const std::string& m : missing) {
    if (m == "." || m == "..") {
      why = dir + ": a directory to be made may not be named \".\" or \"..\"";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string UserText(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
    return std::string("user ") + found->pw_name + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

std::string SimulatedPortDir() {
  const char* dir = std::getenv("VEXLONART_PORT_DIR");
  if (dir && *dir) return dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/vexlonart/ports";
  return "/tmp/vexlonart-" + std::to_string(static_cast<unsigned long>(getuid())) + "/ports";
}

int OpenPortDirectory(const std::string& dir, std::string& why, bool create) {
  why.clear();
  std::string resolved;
  std::vector<std::string> missing;
  if (!Resolve(dir, resolved, missing, why)) return -1;
  if (!missing.empty() && !create) return -1;  // nothing there, nothing to say
  std::vector<std::string> parts = Components(resolved);
  parts.insert(parts.end(), missing.begin(), missing.end());

  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("/: ") + std::strerror(errno);
    return -1;
  }
  auto fail = [&](const std::string& text) {
    ::close(fd);
    why = text;
    return -1;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(std::string("/: ") + std::strerror(errno));
  if (std::string p = DirectoryProblem("/", st, parts.empty()); !p.empty()) return fail(p);
  std::string path;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    path += "/" + name;
    int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) return fail(path + ": " + std::strerror(errno));
      next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int error = errno;
      if (error == ENOENT && !create) return fail("");
      struct stat link;
      if (::fstatat(fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        return fail(path + " became a symbolic link while it was checked");
      if (error == ENOTDIR) return fail(path + " is not a directory");
      return fail(path + ": " + std::strerror(error));
    }
    ::close(fd);
    fd = next;
    if (::fstat(fd, &st) != 0) return fail(path + ": " + std::strerror(errno));
    if (std::string p = DirectoryProblem(path, st, i + 1 == parts.size()); !p.empty()) return fail(p);
  }
  const int dirFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return fail(path + ": " + std::strerror(errno));
  ::close(fd);
  return dirFd;
}

std::string PortOwnerFile(const std::string& dir, const std::string& name) { return dir + "/." + name + ".owner"; }

bool PortOwnerGone(int dirFd, const std::string& name) {
  int fd = ::openat(dirFd, ("." + name + ".owner").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared lock is refused while the owner holds its exclusive one.
  bool gone = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return gone;
}

bool PortOwnerGone(const std::string& dir, const std::string& name) {
  int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  const bool gone = PortOwnerGone(dirFd, name);
  ::close(dirFd);
  return gone;
}

}  // namespace vx
