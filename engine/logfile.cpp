#include "engine/logfile.h"

#include "files/objfile.h"

namespace vx {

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

}  // namespace vx
