#include "app/tool/tool.h"

#include <map>
#include <memory>
#include <optional>

#include "app/cmdline/cmdline.h"
#include "chips/catalogue.h"
#include "core/console.h"
#include "core/intconv.h"
#include "core/null_view.h"
#include "core/strf.h"
#include "files/image.h"
#include "files/project.h"

namespace vx {

namespace {

const cmdline::Program kProgram{
    "vexlonart-tool",
    {"sums -c NAME [-o ADDR] FILE", "save -c NAME [-o ADDR] --format bin|hex|srec FILE OUT",
     "project-create -c NAME [-o ADDR] FILE OUT.prj", "project-info FILE.prj", "project-extract FILE.prj OUT.bin"},
    "Prepares and checks jobs away from the line with the console's own code.\n"
    "FILE is loaded as \"&Load Object File\" loads it for chip NAME (a name of the\n"
    "chip catalogue): by its extension as Intel HEX (.hex), S-records (.s19, .srec,\n"
    ".s28, .s37, .mot), ELF (.elf, .axf, .out: the loadable segments at their load\n"
    "addresses) or binary (.bin); a binary file goes to address ADDR (default\n"
    "0x08000000, the flash start).\n"
    "\n"
    "Commands:\n"
    "  sums             the checksum report and the two status-panel texts\n"
    "  save             the chip's flash window as binary, Intel HEX or S-records\n"
    "  project-create   a project with the console's start-up settings\n"
    "  project-info     the job a project holds, one \"name: value\" line each\n"
    "  project-extract  a project's flash window as a binary file\n",
    {
        {"chip", 'c', "NAME", "the target chip, a name of the chip catalogue"},
        {"offset", 'o', "ADDR", "where a binary file goes (default 0x08000000)"},
        {"format", 0, "FORMAT", "what save writes: bin, hex or srec"},
    },
    "Exit status:\n"
    "  0   done\n"
    "  1   a file could not be loaded or written\n"
    "  64  bad usage\n"
    "  project-info exits with the project reader's result: 5 not a project file,\n"
    "  10, 13 or 15 a section missing, 16 corrupted\n"
    "\n"
    "Examples:\n"
    "  vexlonart-tool sums -c AT32F403ACGU7 app.hex\n"
    "  vexlonart-tool save -c AT32F403ACGU7 --format bin app.hex app.bin\n"
    "  vexlonart-tool project-create -c AT32F421C8T7 -o 0x08004000 app.bin job.prj\n"
    "  vexlonart-tool project-create -c AT32F403ACGU7 firmware.elf job.prj\n"
    "  vexlonart-tool project-info job.prj\n"};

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
  cmdline::Args options;
  std::vector<std::string> files;
};

class UsageError {
 public:
  explicit UsageError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Only the options a command reads, and its required ones, and its count of files.
void Require(const CommandLine& line, std::size_t files, std::initializer_list<const char*> allowed,
             std::initializer_list<const char*> required) {
  for (const std::string& name : line.options.names()) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || name == a;
    if (!ok) throw UsageError("option --" + name + " does not apply to " + line.command);
  }
  for (const char* r : required) {
    if (!line.options.has(r)) throw UsageError(line.command + " needs --" + r);
  }
  if (line.files.size() != files) {
    throw UsageError(strf("%s takes %zu file name%s", line.command.c_str(), files, files == 1 ? "" : "s"));
  }
}

std::string OptionOr(const CommandLine& line, const char* name, const char* fallback) {
  return line.options.value(name, fallback);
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
  Require(line, 1, {"chip", "offset"}, {"chip"});
  ToolView view(OptionOr(line, "offset", "0x08000000"));
  auto console = ConsoleForChip(line.options.value("chip"), view);
  if (!LoadForChip(*console, view, line.files[0], err)) return kToolFileError;
  // The report again, alone in the log, from the sums the load computed.
  console->clearLog();
  LogImageSums(*console);
  for (const std::string& l : console->infoLog) out << WithoutTimeStamp(l) << "\n";
  out << console->controls.statusPanel[0] << "\n" << console->controls.statusPanel[1] << "\n";
  return kToolOk;
}

int Save(const CommandLine& line, std::ostream& err) {
  Require(line, 2, {"chip", "offset", "format"}, {"chip", "format"});
  const std::string& format = line.options.value("format");
  const int filter = format == "bin" ? 1 : format == "hex" ? 2 : format == "srec" ? 3 : 0;
  if (filter == 0) throw UsageError("--format must be bin, hex or srec, not \"" + format + "\"");
  ToolView view(OptionOr(line, "offset", "0x08000000"));
  auto console = ConsoleForChip(line.options.value("chip"), view);
  if (!LoadForChip(*console, view, line.files[0], err)) return kToolFileError;
  view.messages.clear();
  if (!SaveMemory(*console, line.files[1], filter)) {
    PrintMessages(err, view);
    return kToolFileError;
  }
  return kToolOk;
}

int ProjectCreate(const CommandLine& line, std::ostream& err) {
  Require(line, 2, {"chip", "offset"}, {"chip"});
  ToolView view(OptionOr(line, "offset", "0x08000000"));
  auto console = ConsoleForChip(line.options.value("chip"), view);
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
  const cmdline::Parsed parsed = cmdline::Parse(kProgram, args);
  if (const int status = cmdline::Answer(kProgram, parsed, out, err); status >= 0) return status;
  try {
    CommandLine line{"", parsed.args, parsed.args.operands};
    if (line.files.empty()) throw UsageError("no command given");
    line.command = line.files.front();
    line.files.erase(line.files.begin());
    if (line.options.has("offset")) {
      const std::string offset = line.options.value("offset");
      if (!TryStrToInt(offset)) throw UsageError("--offset: '" + offset + "' is not a valid integer value");
    }
    if (line.command == "sums") return Sums(line, out, err);
    if (line.command == "save") return Save(line, err);
    if (line.command == "project-create") return ProjectCreate(line, err);
    if (line.command == "project-info") return ProjectInfo(line, out, err);
    if (line.command == "project-extract") return ProjectExtract(line, err);
    throw UsageError("unknown command \"" + line.command + "\"");
  } catch (const UsageError& e) {
    return cmdline::UsageError(kProgram, e.text(), err);
  } catch (const ConversionError& e) {
    return cmdline::UsageError(kProgram, e.what(), err);
  }
}

}  // namespace vx
