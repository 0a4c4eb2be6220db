#include "engine/logfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/objfile.h"

namespace vx {

namespace {

// Beyond this many files of one name something else is wrong.
constexpr int kMaxSuffix = 10000;

// "dir/name.log" with suffix 2 is "dir/name_2.log".
std::string WithSuffix(const std::string& path, int suffix) {
  if (suffix < 2) return path;
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  const std::size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
  return path.substr(0, at) + "_" + std::to_string(suffix) + path.substr(at);
}

}  // namespace

std::string LogFileName(const std::string& prefix, const std::string& date, const std::string& time) {
  std::string name = prefix + date + "_" + time + ".log";
  // The rule counts characters of the name as written with its leading backslash.
  for (std::size_t i = 6; i < name.size(); ++i) {
    if (name[i] == '-' || name[i] == '/' || name[i] == ':') name[i] = '_';
  }
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

std::string SaveLogLines(const std::vector<std::string>& lines, const std::string& path) {
  std::string text;
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return WriteFileAtomically(path, text.data(), text.size());
}

std::string SaveLogLinesAsNewFile(const std::vector<std::string>& lines, const std::string& path,
                                  std::string& savedAt) {
  savedAt.clear();
  for (int suffix = 1; suffix <= kMaxSuffix; ++suffix) {
    const std::string name = WithSuffix(path, suffix);
    errno = 0;
    std::FILE* f = std::fopen(name.c_str(), "wbx");  // "x": only a name that is free
    if (!f) {
      if (errno == EEXIST) continue;
      return errno ? std::strerror(errno) : "cannot be created";
    }
    std::fclose(f);
    // The empty file holds the name; the lines replace it whole.
    std::string reason = SaveLogLines(lines, name);
    if (!reason.empty()) {
      std::remove(name.c_str());
      return reason;
    }
    savedAt = name;
    return "";
  }
  return "too many files of this name";
}

}  // namespace vx
