#include "app/tool/tool.h"

#include <map>
#include <memory>
#include <optional>

#include "chips/catalogue.h"
#include "core/console.h"
#include "core/intconv.h"
#include "core/null_view.h"
#include "core/strf.h"
#include "files/image.h"
#include "files/project.h"

namespace vx {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  vexlonart-tool sums --chip NAME [--offset ADDR] FILE\n"
    "  vexlonart-tool save --chip NAME [--offset ADDR] --format bin|hex|srec FILE OUT\n"
    "  vexlonart-tool project-create --chip NAME [--offset ADDR] FILE OUT.prj\n"
    "  vexlonart-tool project-info FILE.prj\n"
    "  vexlonart-tool project-extract FILE.prj OUT.bin\n"
    "  vexlonart-tool --help\n"
    "\n"
    "FILE is loaded as \"&Load Object File\" loads it for chip NAME (a name of the\n"
    "chip catalogue): by its extension as Intel HEX, S-records or binary; a binary\n"
    "file goes to address ADDR (default 0x08000000, the flash start).\n"
    "\n"
    "  sums             the checksum report and the two status-panel texts\n"
    "  save             the chip's flash window as binary, Intel HEX or S-records\n"
    "  project-create   a project with the console's start-up settings\n"
    "  project-info     the job a project holds, one \"name: value\" line each\n"
    "  project-extract  a project's flash window as a binary file\n"
    "\n"
    "Exit codes: 0 done; 1 a file could not be loaded or written; 2 bad usage;\n"
    "project-info: the project reader's result (5 not a project file, 10, 13 or 15\n"
    "a section missing, 16 corrupted).\n";

// Answers the BIN offset dialog with --offset and keeps every box's text.
class ToolView : public NullView {
 public:
  explicit ToolView(std::string offset) : offset_(std::move(offset)) {}
  void informationBox(const std::string& text) override { messages.push_back(text); }
  void errorBox(const std::string& text) override { messages.push_back(text); }
  void messageBox(const std::string& text) override { messages.push_back(text); }
  std::optional<std::string> binOffsetDialog(const std::string&) override { return offset_; }

  std::vector<std::string> messages;

 private:
  std::string offset_;
};

struct CommandLine {
  std::string command;
  std::map<std::string, std::string> options;
  std::vector<std::string> files;
};

class UsageError {
 public:
  explicit UsageError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

CommandLine Parse(const std::vector<std::string>& args) {
  static const char* const kValued[] = {"--chip", "--offset", "--format"};
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a;
      std::optional<std::string> value;
      const std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
      }
      bool known = false;
      for (const char* v : kValued) known = known || name == v;
      if (!known) throw UsageError("unknown option " + name);
      if (!value) {
        if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
        value = args[++i];
      }
      if (line.options.count(name)) throw UsageError("option " + name + " given twice");
      line.options[name] = *value;
    } else if (line.command.empty()) {
      line.command = a;
    } else {
      line.files.push_back(a);
    }
  }
  return line;
}

void Require(const CommandLine& line, std::size_t files, std::initializer_list<const char*> allowed,
             std::initializer_list<const char*> required) {
  for (const auto& [name, value] : line.options) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || name == a;
    if (!ok) throw UsageError("option " + name + " does not apply to " + line.command);
  }
  for (const char* r : required) {
    if (!line.options.count(r)) throw UsageError(line.command + " needs " + r);
  }
  if (line.files.size() != files) {
    throw UsageError(strf("%s takes %zu file name%s", line.command.c_str(), files, files == 1 ? "" : "s"));
  }
}

std::string OptionOr(const CommandLine& line, const char* name, const char* fallback) {
  auto it = line.options.find(name);
  return it == line.options.end() ? fallback : it->second;
}

void PrintMessages(std::ostream& err, const ToolView& view) {
  for (const std::string& m : view.messages) err << "vexlonart-tool: " << m << "\n";
}

// A console with its start-up values and the named chip chosen as in the chip dialog.
std::unique_ptr<Console> ConsoleForChip(const std::string& name, ToolView& view) {
  const auto found = FindChip(name);
  if (!found) throw UsageError("unknown chip \"" + name + "\" (not in the chip catalogue)");
  auto console = std::make_unique<Console>();
  console->view = &view;
  ApplyChipSelection(*console, found->first, found->second, name);
  SetChipNameText(*console, console->chip.chipName);
  return console;
}

// Loads the object file as "&Load Object File" does; false after printing why not.
bool LoadForChip(Console& console, ToolView& view, const std::string& path, std::ostream& err) {
  if (LoadObjectFile(console, path, false)) return true;
  PrintMessages(err, view);
  if (view.messages.empty()) err << "vexlonart-tool: cannot load \"" << path << "\"\n";
  return false;
}

std::string WithoutTimeStamp(const std::string& line) {
  // "> HH:mm:ss text"
  if (line.size() >= 11 && line.compare(0, 2, "> ") == 0 && line[10] == ' ') return line.substr(11);
  return line;
}

int Sums(const CommandLine& line, std::ostream& out, std::ostream& err) {
  Require(line, 1, {"--chip", "--offset"}, {"--chip"});
  ToolView view(OptionOr(line, "--offset", "0x08000000"));
  auto console = ConsoleForChip(line.options.at("--chip"), view);
  if (!LoadForChip(*console, view, line.files[0], err)) return kToolFileError;
  // The report again, alone in the log: the same state gives the same lines.
  console->clearLog();
  ReportImageSums(*console, console->chip.rangeStart, console->chip.rangeEnd);
  for (const std::string& l : console->infoLog) out << WithoutTimeStamp(l) << "\n";
  out << console->controls.statusPanel[0] << "\n" << console->controls.statusPanel[1] << "\n";
  return kToolOk;
}

int Save(const CommandLine& line, std::ostream& err) {
  Require(line, 2, {"--chip", "--offset", "--format"}, {"--chip", "--format"});
  const std::string& format = line.options.at("--format");
  const int filter = format == "bin" ? 1 : format == "hex" ? 2 : format == "srec" ? 3 : 0;
  if (filter == 0) throw UsageError("--format must be bin, hex or srec, not \"" + format + "\"");
  ToolView view(OptionOr(line, "--offset", "0x08000000"));
  auto console = ConsoleForChip(line.options.at("--chip"), view);
  if (!LoadForChip(*console, view, line.files[0], err)) return kToolFileError;
  view.messages.clear();
  if (!SaveMemory(*console, line.files[1], filter)) {
    PrintMessages(err, view);
    return kToolFileError;
  }
  return kToolOk;
}

int ProjectCreate(const CommandLine& line, std::ostream& err) {
  Require(line, 2, {"--chip", "--offset"}, {"--chip"});
  ToolView view(OptionOr(line, "--offset", "0x08000000"));
  auto console = ConsoleForChip(line.options.at("--chip"), view);
  if (!LoadForChip(*console, view, line.files[0], err)) return kToolFileError;
  view.messages.clear();
  if (!SaveProject(*console, line.files[1])) {
    PrintMessages(err, view);
    return kToolFileError;
  }
  return kToolOk;
}

// Loads a project as "Load From Project File" does; the reader's result.
int LoadForInfo(Console& console, ToolView& view, const std::string& path, std::ostream& err) {
  console.view = &view;
  const int result = LoadProject(console, path);
  if (result != kProjectOk) {
    const std::string message = ProjectResultMessage(result);
    if (!message.empty()) {
      err << "vexlonart-tool: " << path << ": " << message << "\n";
    } else {
      PrintMessages(err, view);
    }
  }
  return result;
}

int ProjectInfo(const CommandLine& line, std::ostream& out, std::ostream& err) {
  Require(line, 1, {}, {});
  ToolView view("");
  auto console = std::make_unique<Console>();
  const int result = LoadForInfo(*console, view, line.files[0], err);
  if (result != kProjectOk) return result;

  const Console& c = *console;
  const TargetChip& chip = c.chip;
  const ProgSettings& s = c.settings;
  out << "chipName: " << chip.chipName << "\n";
  out << "productName: " << c.values.productName << "\n";
  out << strf("familyCode: 0x%02X\n", chip.familyCode);
  out << strf("seriesCode: 0x%02X\n", chip.seriesCode);
  out << strf("chipIndex: %u\n", chip.chipIndex);
  out << strf("flashSizeKB: %u\n", chip.flashSizeKB);
  out << strf("flashStart: 0x%08X\n", chip.flashStart);
  out << strf("flashEnd: 0x%08X\n", chip.flashEnd);
  out << strf("flashCrc: 0x%04X\n", c.sums.flashCrc);
  out << strf("flashSum: 0x%04X\n", c.sums.flashSum);
  out << strf("obChecksum: 0x%04X\n", c.sums.obChecksum);
  out << strf("optionByteCount: %u\n", chip.optionByteCount);
  out << "optionBytes:";
  for (std::size_t i = 0; i < 48; ++i) out << strf(" %02X", c.images.optionBytes[i]);
  out << "\n";
  out << strf("serialOn: 0x%02X\n", s.serialOn);
  out << strf("serialStep: 0x%04X\n", s.serialStep);
  out << strf("serialAddress: 0x%08X\n", s.serialAddress);
  for (std::size_t i = 0; i < 4; ++i) out << strf("serialStart%zu: 0x%08X\n", i + 1, s.serialStart[i]);
  out << strf("countLimitOn: 0x%02X\n", s.countLimitOn);
  out << strf("countLimit: 0x%08X\n", s.countLimit);
  return kToolOk;
}

int ProjectExtract(const CommandLine& line, std::ostream& err) {
  Require(line, 2, {}, {});
  ToolView view("");
  auto console = std::make_unique<Console>();
  if (LoadForInfo(*console, view, line.files[0], err) != kProjectOk) return kToolFileError;
  view.messages.clear();
  if (!SaveMemory(*console, line.files[1], 1)) {
    PrintMessages(err, view);
    return kToolFileError;
  }
  return kToolOk;
}

}  // namespace

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return kToolOk;
    }
  }
  try {
    const CommandLine line = Parse(args);
    if (line.command.empty()) throw UsageError("no command given");
    if (line.options.count("--offset")) {
      const std::string& offset = line.options.at("--offset");
      if (!TryStrToInt(offset)) throw UsageError("--offset: '" + offset + "' is not a valid integer value");
    }
    if (line.command == "sums") return Sums(line, out, err);
    if (line.command == "save") return Save(line, err);
    if (line.command == "project-create") return ProjectCreate(line, err);
    if (line.command == "project-info") return ProjectInfo(line, out, err);
    if (line.command == "project-extract") return ProjectExtract(line, err);
    throw UsageError("unknown command \"" + line.command + "\"");
  } catch (const UsageError& e) {
    err << "vexlonart-tool: " << e.text() << "\n(vexlonart-tool --help lists the commands)\n";
    return kToolUsage;
  } catch (const ConversionError& e) {
    err << "vexlonart-tool: " << e.what() << "\n";
    return kToolUsage;
  }
}

}  // namespace vx
