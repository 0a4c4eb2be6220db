#include "app/tool/tool.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <optional>

#include "app/cmdline/cmdline.h"
#include "chips/catalogue.h"
#include "core/console.h"
#include "core/intconv.h"
#include "core/null_view.h"
#include "core/strf.h"
#include "core/system_random.h"
#include "files/datafiles.h"
#include "files/image.h"
#include "files/project.h"

namespace vx {

namespace {

const cmdline::Program kProgram{
    "vexlonart-tool",
    {"sums -c NAME [-o ADDR] FILE", "save -c NAME [-o ADDR] --format bin|hex|srec [--allow-outside] FILE OUT",
     "project-create -c NAME [-o ADDR] [--option-bytes FILE] [--allow-outside] FILE OUT.prj",
     "project-info FILE.prj", "project-extract FILE.prj OUT.bin", "chips"},
    "Prepares and checks jobs away from the line with the console's own code.\n"
    "FILE is loaded as \"&Load Object File\" loads it for chip NAME (a name of the\n"
    "chip catalogue; NAME@INDEX picks the entry at INDEX of its series, as in\n"
    "AT32F421F8T7@12): by its extension as Intel HEX (.hex), S-records (.s19, .srec,\n"
    ".s28, .s37, .mot), ELF (.elf, .axf, .out: the loadable segments at their load\n"
    "addresses) or binary (.bin); a binary file goes to address ADDR (default\n"
    "0x08000000, the flash start). Every line the console would log goes to standard\n"
    "error, its messages after \"vexlonart-tool: \" (sums: but for the report, which\n"
    "it prints on standard output), in the language --language chooses.\n"
    "\n"
    "Commands:\n"
    "  sums             the checksum report and the two status-panel texts\n"
    "  save             the chip's flash window as binary, Intel HEX or S-records\n"
    "  project-create   a project with the console's start-up settings\n"
    "  project-info     the job a project holds, one \"name: value\" line each\n"
    "  project-extract  a project's flash window as a binary file\n"
    "  chips            the chip catalogue in the order of the chip dialog\n",
    {
        {"chip", 'c', "NAME", "the target chip, a name of the chip catalogue (NAME@INDEX: the entry at INDEX)"},
        {"offset", 'o', "ADDR", "where a binary file goes (default 0x08000000)"},
        {"format", 0, "FORMAT", "what save writes: bin, hex or srec"},
        {"option-bytes", 0, "FILE", "project-create: the job's option bytes from FILE, read as\n"
                                    "\"Load Option Byte File\" reads it"},
        {"allow-outside", 0, nullptr, "save, project-create: write although data lie outside the\n"
                                      "chip's flash window or outside the image"},
        cmdline::kLanguageOption,
    },
    "Exit status:\n"
    "  0   done\n"
    "  1   a file could not be loaded or written (standard output too), or (save,\n"
    "      project-create) data lie outside the chip's flash window or the image\n"
    "      without --allow-outside\n"
    "  64  bad usage\n"
    "  project-info exits with the project reader's result: 5 not a project file,\n"
    "  10, 13 or 15 a section missing, 16 corrupted\n"
    "\n"
    "Examples:\n"
    "  vexlonart-tool sums -c AT32F403ACGU7 app.hex\n"
    "  vexlonart-tool save -c AT32F403ACGU7 --format bin app.hex app.bin\n"
    "  vexlonart-tool project-create -c AT32F421C8T7 -o 0x08004000 app.bin job.prj\n"
    "  vexlonart-tool project-create -c AT32F403ACGU7 firmware.elf job.prj\n"
    "  vexlonart-tool project-create -c AT32F421F8T7@12 --option-bytes ob.hex app.hex job.prj\n"
    "  vexlonart-tool project-info job.prj\n"
    "  vexlonart-tool chips\n"};

// The station's local time, as the console's log shows it. Only the project reader
// shows it here (its first line names the day); loads of object files go without, so
// that sums reads no time zone.
class LocalClock : public Clock {
 public:
  std::string timeText() override {
    const std::tm t = Now();
    return strf("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  }
  std::string dateText() override {
    const std::tm t = Now();
    return strf("%d-%d-%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  }

 private:
  static std::tm Now() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
  }
};

Clock& ToolClock() {
  static LocalClock clock;
  return clock;
}

std::string WithoutTimeStamp(const std::string& line) {
  // "> HH:mm:ss text"
  if (line.size() >= 11 && line.compare(0, 2, "> ") == 0 && line[10] == ' ') return line.substr(11);
  return line;
}

// Answers the BIN offset dialog with --offset and shows on standard error what the
// console would show: each log line (without its time stamp), and each box after
// "vexlonart-tool: ". A box that repeats the line logged just before it (a refusal,
// "Created Project File : ...") stands for that line.
class ToolView : public NullView {
 public:
  ToolView(std::string offset, std::ostream& err) : offset_(std::move(offset)), err_(err) {}
  ~ToolView() override { Flush(); }
  ToolView(const ToolView&) = delete;
  ToolView& operator=(const ToolView&) = delete;

  void logAppended(const std::string& line) override {
    Flush();
    if (muted_) return;
    pending_ = WithoutTimeStamp(line);
    hasPending_ = true;
  }
  void informationBox(const std::string& text) override { Box(text); }
  void errorBox(const std::string& text) override { Box(text); }
  void messageBox(const std::string& text) override { Box(text); }
  std::optional<std::string> binOffsetDialog(const std::string&) override { return offset_; }

  // The tool's own message, after what the console said so far.
  void Say(const std::string& text) {
    Flush();
    Show("vexlonart-tool: " + text);
  }
  // From here on what is shown is held back, until ShowHeldWithout.
  void Hold() {
    Flush();
    holding_ = true;
  }
  // From here on nothing more is shown (or held).
  void Mute() {
    Flush();
    muted_ = true;
  }
  // Shows what was held back, but for the last run of lines equal to lines (sums
  // prints its report on standard output; a terminal shows both streams, and the
  // report once is enough). Nothing is shown after it.
  void ShowHeldWithout(const std::vector<std::string>& lines) {
    Mute();
    holding_ = false;
    auto run = std::find_end(held_.begin(), held_.end(), lines.begin(), lines.end());
    if (!lines.empty() && run != held_.end()) held_.erase(run, run + static_cast<std::ptrdiff_t>(lines.size()));
    for (const std::string& line : held_) err_ << line + "\n";
    held_.clear();
  }
  int boxes() const { return boxes_; }

 private:
  // One write a line: standard error is unbuffered.
  void Show(const std::string& line) {
    if (muted_) return;
    if (holding_) {
      held_.push_back(line);
    } else {
      err_ << line + "\n";
    }
  }
  void Flush() {
    if (hasPending_) Show(pending_);
    hasPending_ = false;
  }
  void Box(const std::string& text) {
    ++boxes_;
    if (hasPending_ && pending_ == text) hasPending_ = false;
    Flush();
    Show("vexlonart-tool: " + text);
  }

  std::string offset_;
  std::ostream& err_;
  std::string pending_;  // the last log line, printed when the next line or box comes
  bool hasPending_ = false;
  bool holding_ = false;
  bool muted_ = false;
  std::vector<std::string> held_;
  int boxes_ = 0;
};

struct CommandLine {
  std::string command;
  cmdline::Args options;
  std::vector<std::string> files;
  Language language = kDefaultLanguage;  // of the console's lines and texts
};

// A console that writes in the chosen language.
std::unique_ptr<Console> NewConsole(const CommandLine& line) {
  auto console = std::make_unique<Console>();
  console->language = line.language;
  return console;
}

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
    bool ok = name == cmdline::kLanguageOption.name;  // every command writes in it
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

struct ChipEntry {
  int series = 0;
  int index = 0;
  std::string name;
};

// NAME, the first catalogue entry of that name, or NAME@INDEX, the entry at INDEX of
// its series (a name may stand twice in a series, each entry with its own index).
ChipEntry FindChipEntry(const std::string& text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string::npos) {
    const auto found = FindChip(text);
    if (!found) throw UsageError("unknown chip \"" + text + "\" (vexlonart-tool chips lists the catalogue)");
    return {found->first, found->second, text};
  }
  const std::string name = text.substr(0, at);
  const std::string digits = text.substr(at + 1);
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) {
    throw UsageError("--chip " + text + ": the index after '@' must be a decimal number");
  }
  const std::size_t index = std::stoul(digits);
  const auto& catalogue = ChipCatalogue();
  for (std::size_t s = 0; s < catalogue.size(); ++s) {
    const auto& chips = catalogue[s].chips;
    if (index < chips.size() && chips[index] == name) return {static_cast<int>(s), static_cast<int>(index), name};
  }
  throw UsageError("no chip \"" + name + "\" at index " + digits +
                   " of its series (vexlonart-tool chips lists the catalogue)");
}

// A console with its start-up values and the named chip chosen as in the chip dialog,
// its random source that of the console. The view shows what follows the choice.
// LoadForChip, the next step, is the first to write its memory image.
std::unique_ptr<Console> ConsoleForChip(const CommandLine& line, ToolView& view, Random& random) {
  const ChipEntry entry = FindChipEntry(line.options.value("chip"));
  auto console = NewConsole(line);
  console->random = &random;
  ApplyChipSelection(*console, entry.series, entry.index, entry.name);
  SetChipNameText(*console, console->chip.chipName);
  console->view = &view;
  return console;
}

// Loads the object file as "&Load Object File" does into the fresh console of
// ConsoleForChip; false after the reason is shown.
// `outside`: whether data lie outside the chip's flash window or the image.
bool LoadForChip(Console& console, ToolView& view, const std::string& path, bool& outside) {
  const int boxes = view.boxes();
  if (LoadObjectFile(console, path, false, &outside, IfRefused::EraseImage)) return true;
  if (view.boxes() == boxes) view.Say("cannot load \"" + path + "\"");
  return false;
}

// Without --allow-outside, nothing is written from data that the chip would not get
// whole; the log lines above name the ranges.
bool RefusedForOutside(const CommandLine& line, bool outside, const std::string& target, ToolView& view) {
  if (!outside || line.options.has("allow-outside")) return false;
  view.Say("\"" + target +
           "\" has not been written: data lie outside the chip's flash window or outside the image "
           "(--allow-outside writes it anyway)");
  return true;
}

int Sums(const CommandLine& line, std::ostream& out, std::ostream& err) {
  Require(line, 1, {"chip", "offset"}, {"chip"});
  SystemRandom random;
  ToolView view(OptionOr(line, "offset", "0x08000000"), err);
  auto console = ConsoleForChip(line, view, random);
  bool outside = false;
  view.Hold();
  if (!LoadForChip(*console, view, line.files[0], outside)) {
    view.ShowHeldWithout({});
    return kToolFileError;
  }
  // The report again, alone in the log, from the sums the load computed: on standard
  // output, and standard error has the rest of what the load logged.
  view.Mute();
  console->clearLog();
  LogImageSums(*console);
  std::vector<std::string> report;
  for (const std::string& l : console->infoLog) report.push_back(WithoutTimeStamp(l));
  view.ShowHeldWithout(report);
  for (const std::string& l : report) out << l << "\n";
  out << console->controls.statusPanel[0] << "\n" << console->controls.statusPanel[1] << "\n";
  return kToolOk;
}

int Save(const CommandLine& line, std::ostream& err) {
  Require(line, 2, {"chip", "offset", "format", "allow-outside"}, {"chip", "format"});
  const std::string& format = line.options.value("format");
  const int filter = format == "bin" ? 1 : format == "hex" ? 2 : format == "srec" ? 3 : 0;
  if (filter == 0) throw UsageError("--format must be bin, hex or srec, not \"" + format + "\"");
  SystemRandom random;
  ToolView view(OptionOr(line, "offset", "0x08000000"), err);
  auto console = ConsoleForChip(line, view, random);
  bool outside = false;
  if (!LoadForChip(*console, view, line.files[0], outside)) return kToolFileError;
  if (RefusedForOutside(line, outside, line.files[1], view)) return kToolFileError;
  return SaveMemory(*console, line.files[1], filter) ? kToolOk : kToolFileError;
}

int ProjectCreate(const CommandLine& line, std::ostream& err) {
  Require(line, 2, {"chip", "offset", "option-bytes", "allow-outside"}, {"chip"});
  SystemRandom random;
  ToolView view(OptionOr(line, "offset", "0x08000000"), err);
  auto console = ConsoleForChip(line, view, random);
  bool outside = false;
  if (!LoadForChip(*console, view, line.files[0], outside)) return kToolFileError;
  if (line.options.has("option-bytes")) {
    bool optionBytesOutside = false;
    if (!ReadOptionByteFile(*console, line.options.value("option-bytes"), &optionBytesOutside)) {
      return kToolFileError;
    }
    outside = outside || optionBytesOutside;
  }
  if (RefusedForOutside(line, outside, line.files[1], view)) return kToolFileError;
  return SaveProject(*console, line.files[1]) ? kToolOk : kToolFileError;
}

// Loads a project as "Load From Project File" does; the reader's result.
int LoadForInfo(Console& console, ToolView& view, const std::string& path) {
  console.clock = &ToolClock();
  console.view = &view;
  return LoadProject(console, path);
}

int ProjectInfo(const CommandLine& line, std::ostream& out, std::ostream& err) {
  Require(line, 1, {}, {});
  ToolView view("", err);
  auto console = NewConsole(line);
  const int result = LoadForInfo(*console, view, line.files[0]);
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
  ToolView view("", err);
  auto console = NewConsole(line);
  if (LoadForInfo(*console, view, line.files[0]) != kProjectOk) return kToolFileError;
  return SaveMemory(*console, line.files[1], 1) ? kToolOk : kToolFileError;
}

// The catalogue as the chip dialog lists it, with what choosing each entry gives.
int Chips(const CommandLine& line, std::ostream& out) {
  Require(line, 0, {}, {});
  out << strf("%-16s %5s  %-15s %8s  %s\n", "series", "index", "name", "flash KB", "OTP bytes");
  Console console;
  const auto& catalogue = ChipCatalogue();
  for (std::size_t s = 0; s < catalogue.size(); ++s) {
    for (std::size_t i = 0; i < catalogue[s].chips.size(); ++i) {
      const std::string& name = catalogue[s].chips[i];
      ApplyChipSelection(console, static_cast<int>(s), static_cast<int>(i), name);
      const TargetChip& chip = console.chip;
      out << strf("%-16s %5zu  %-15s %8u  %u\n", catalogue[s].name, i, name.c_str(),
                  static_cast<unsigned>(chip.flashSizeKB), chip.otpSupported ? static_cast<unsigned>(chip.eepSize) : 0u);
    }
  }
  return kToolOk;
}

}  // namespace

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const cmdline::Parsed parsed = cmdline::Parse(kProgram, args);
  if (const int status = cmdline::Answer(kProgram, parsed, out, err); status >= 0) return status;
  try {
    CommandLine line{"", parsed.args, parsed.args.operands};
    std::string why;
    const std::optional<Language> language = cmdline::ChosenLanguage(parsed.args, why);
    if (!language) throw UsageError(why);
    line.language = *language;
    if (line.files.empty()) throw UsageError("no command given");
    line.command = line.files.front();
    line.files.erase(line.files.begin());
    if (line.options.has("offset")) {
      const std::string offset = line.options.value("offset");
      if (!TryStrToInt(offset)) throw UsageError("--offset: '" + offset + "' is not a valid integer value");
    }
    if (line.command == "sums") return cmdline::OutputWritten(kProgram, Sums(line, out, err), out, err);
    if (line.command == "save") return Save(line, err);
    if (line.command == "project-create") return ProjectCreate(line, err);
    if (line.command == "project-info") {
      return cmdline::OutputWritten(kProgram, ProjectInfo(line, out, err), out, err);
    }
    if (line.command == "project-extract") return ProjectExtract(line, err);
    if (line.command == "chips") return cmdline::OutputWritten(kProgram, Chips(line, out), out, err);
    throw UsageError("unknown command \"" + line.command + "\"");
  } catch (const UsageError& e) {
    return cmdline::UsageError(kProgram, e.text(), err);
  } catch (const ConversionError& e) {
    return cmdline::UsageError(kProgram, e.what(), err);
  }
}

}  // namespace vx
