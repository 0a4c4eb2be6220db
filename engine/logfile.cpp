#include "engine/logfile.h"

#include <algorithm>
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

// Creates the first free name of path (WithSuffix) with mode, whose "x" makes the create
// exclusive; returns the file, or nullptr and the reason.
std::FILE* CreateUnderFreeName(const std::string& path, const char* mode, std::string& name, std::string& why) {
  for (int suffix = 1; suffix <= kMaxSuffix; ++suffix) {
    name = WithSuffix(path, suffix);
    errno = 0;
    if (std::FILE* f = std::fopen(name.c_str(), mode)) return f;
    if (errno != EEXIST) {
      why = errno ? std::strerror(errno) : "cannot be created";
      return nullptr;
    }
  }
  why = "too many files of this name";
  return nullptr;
}

std::string LinesText(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
  std::string text;
  std::size_t size = 0;
  for (auto it = first; it != last; ++it) size += it->size() + 2;
  text.reserve(size);
  for (auto it = first; it != last; ++it) {
    text += *it;
    text += "\r\n";
  }
  return text;
}

}  // namespace

LogSpool::~LogSpool() {
  if (!file_) return;
  std::fclose(file_);
  std::remove(path_.c_str());
}

std::string LogSpool::create(const std::string& path) {
  std::string name, why;
  // "x": never the store of another console in the same directory.
  file_ = CreateUnderFreeName(path, "w+bx", name, why);
  if (file_) path_ = name;
  return why;
}

void LogSpool::append(const std::string& line) {
  if (!file_ || !failure_.empty()) return;
  // Flushed line by line, so what a run logged is on disk if the program dies.
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fwrite("\r\n", 1, 2, file_) != 2 ||
      std::fflush(file_) != 0) {
    failure_ = std::string("writing ") + path_ + ": " + std::strerror(errno);
    return;
  }
  end_ += line.size() + 2;
}

std::string LogSpool::textSince(uint64_t from, std::string& text) {
  text.clear();
  if (!failure_.empty()) return failure_;
  if (!file_) return "no log store";
  from = std::min(from, end_);
  text.assign(static_cast<std::size_t>(end_ - from), '\0');
  std::string why;
  if (std::fseek(file_, static_cast<long>(from), SEEK_SET) != 0 ||
      std::fread(text.data(), 1, text.size(), file_) != text.size())
    why = std::string("reading ") + path_ + ": " + std::strerror(errno);
  // Appends go on at the end.
  if (std::fseek(file_, 0, SEEK_END) != 0 && failure_.empty())
    failure_ = std::string("seeking ") + path_ + ": " + std::strerror(errno);
  if (!why.empty()) text.clear();
  return why;
}

std::string AttachLogSpool(Console& console, const std::string& logDir) {
  auto spool = std::make_unique<LogSpool>();
  std::string why = spool->create(logDir + "/.GD_unfinished.log");
  if (!why.empty()) return why;
  for (const std::string& line : console.infoLog) spool->append(line);
  console.logStore = std::move(spool);
  console.values.summaryStoreFrom = 0;
  return "";
}

std::string SaveExitLog(Console& console, const std::string& path, std::string& savedAt) {
  savedAt.clear();
  std::string text;
  if (console.logStore) {
    std::string why = console.logStore->textSince(0, text);
    if (!why.empty()) return why;
  } else {
    text = LinesText(console.infoLog.begin(), console.infoLog.end());
  }
  return SaveTextAsNewFile(text, path, savedAt);
}

std::string SaveLinesSinceLastSummary(Console& console, const std::string& path, std::string& savedAt) {
  savedAt.clear();
  ConsoleValues& v = console.values;
  std::string text;
  if (console.logStore) {
    const uint64_t end = console.logStore->end();
    std::string why = console.logStore->textSince(v.summaryStoreFrom, text);
    if (why.empty()) why = SaveTextAsNewFile(text, path, savedAt);
    if (why.empty()) v.summaryStoreFrom = end;
    return why;
  }
  // Without a store: what memory still holds of those lines.
  const uint64_t firstInMemory = console.linesLogged - console.infoLog.size();
  const uint64_t skip = std::min<uint64_t>(v.summaryLineFrom > firstInMemory ? v.summaryLineFrom - firstInMemory : 0,
                                           console.infoLog.size());
  text = LinesText(console.infoLog.begin() + static_cast<std::ptrdiff_t>(skip), console.infoLog.end());
  std::string why = SaveTextAsNewFile(text, path, savedAt);
  if (why.empty()) v.summaryLineFrom = console.linesLogged;
  return why;
}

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
  const std::string text = LinesText(lines.begin(), lines.end());
  return WriteFileAtomically(path, text.data(), text.size());
}

std::string SaveTextAsNewFile(const std::string& text, const std::string& path, std::string& savedAt) {
  savedAt.clear();
  std::string name, why;
  std::FILE* f = CreateUnderFreeName(path, "wbx", name, why);
  if (!f) return why;
  std::fclose(f);
  // The empty file holds the name; the text replaces it whole.
  why = WriteFileAtomically(name, text.data(), text.size());
  if (!why.empty()) {
    std::remove(name.c_str());
    return why;
  }
  savedAt = name;
  return "";
}

}  // namespace vx
