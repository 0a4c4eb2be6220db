// Names and writing of the log files (summary log, exit log), and the log store
// they are made from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console.h"

namespace vx {

// The log store of a run: a file in the Log directory that receives every line, each
// ended by CR LF as in the log files, as it is logged. It is removed when the store
// ends; one left behind tells of a run that did not end.
class LogSpool : public LogStore {
 public:
  ~LogSpool() override;
  // Creates the file at path, or at the first free name with "_2", "_3", ... before
  // its extension, and returns "" or the reason.
  std::string create(const std::string& path);
  void append(const std::string& line) override;
  uint64_t end() override { return end_; }
  std::string textSince(uint64_t from, std::string& text) override;
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  uint64_t end_ = 0;
  std::string failure_;  // the first failed write: the store is incomplete from there
};

// Gives the console a LogSpool under logDir holding the lines logged so far; returns
// "" or the reason it could not (the console then keeps only its last lines).
std::string AttachLogSpool(Console& console, const std::string& logDir);

// Every line of the run into a new file (SaveTextAsNewFile): from the log store, or
// without one from the lines in memory. Returns "" or the reason.
std::string SaveExitLog(Console& console, const std::string& path, std::string& savedAt);

// The lines logged since the previous summary file (or since the start) into a new
// file; on success the next summary starts after them. Returns "" or the reason.
std::string SaveLinesSinceLastSummary(Console& console, const std::string& path, std::string& savedAt);

// prefix + date + "_" + time + ".log" where, from the name's 7th character on,
// '-', '/' and ':' become '_'; the backslashes of the prefix then become '/'.
// LogFileName("\\ZERa_", "2021-5-25", "14:03:07") is "/ZERa_2021_5_25_14_03_07.log",
// to be appended to workDir.
std::string LogFileName(const std::string& prefix, const std::string& date, const std::string& time);

// Writes the lines, each ended by CR LF, replacing the file. Returns "" or the reason.
std::string SaveLogLines(const std::vector<std::string>& lines, const std::string& path);

// Writes the text, but never over an existing file: when path exists, the first free
// name of path with "_2", "_3", ... before its extension. The name is taken with an
// exclusive create, so two programs that write in the same second get two files.
// savedAt receives the name used. Returns "" or the reason.
std::string SaveTextAsNewFile(const std::string& text, const std::string& path, std::string& savedAt);

}  // namespace vx
