// Names and writing of the log files (summary log, exit log).
#pragma once

#include <string>
#include <vector>

namespace vx {

// prefix + date + "_" + time + ".log" where, from the name's 7th character on,
// '-', '/' and ':' become '_'; the backslashes of the prefix then become '/'.
// LogFileName("\\ZERa_", "2021-5-25", "14:03:07") is "/ZERa_2021_5_25_14_03_07.log",
// to be appended to workDir.
std::string LogFileName(const std::string& prefix, const std::string& date, const std::string& time);

// Writes the lines, each ended by CR LF, replacing the file. Returns "" or the reason.
std::string SaveLogLines(const std::vector<std::string>& lines, const std::string& path);

// Writes the lines as SaveLogLines does, but never over an existing file: when path
// exists, the first free name of path with "_2", "_3", ... before its extension. The
// name is taken with an exclusive create, so two programs that write in the same
// second get two files. savedAt receives the name used. Returns "" or the reason.
std::string SaveLogLinesAsNewFile(const std::vector<std::string>& lines, const std::string& path,
                                  std::string& savedAt);

}  // namespace vx
