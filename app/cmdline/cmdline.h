// The command line of the five programs, one convention for all: GNU long options
// with short forms where they help, values as "--name VALUE" or "--name=VALUE",
// options and operands in any order, "--" ends the options, --help and --version
// everywhere, and one exit status for bad usage. The --help text is made from the
// same table the parser reads, so an option is added in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/language.h"

namespace vx::cmdline {

// Bad usage, in every program (the status sysexits.h calls EX_USAGE).
inline constexpr int kUsageStatus = 64;

struct Option {
  const char* name;             // long name without the dashes: "ports"
  char letter = 0;              // short form ('p' for -p), 0 for none
  const char* value = nullptr;  // the value's placeholder in --help ("FILE"); nullptr: takes none
  const char* help = "";        // what it does; '\n' starts another line
  bool repeatable = false;      // otherwise giving it twice is bad usage
};

struct Program {
  const char* name;                     // starts every message on standard error
  std::vector<const char*> synopsis;    // the usage lines, without the program's name
  const char* about = "";               // between the usage lines and the options
  std::vector<Option> options;          // --help and --version are added to these
  const char* more = "";                // after the options: commands, exit status, examples
};

// What a command line gave, by long option name.
class Args {
 public:
  bool has(std::string_view name) const { return given_.find(name) != given_.end(); }
  // The value given (the last of a repeatable option), or fallback.
  std::string value(std::string_view name, const std::string& fallback = {}) const;
  // Every value given, in order.
  std::vector<std::string> values(std::string_view name) const;
  // The names of the options given, in alphabetical order.
  std::vector<std::string> names() const;

  std::vector<std::string> operands;  // everything that is not an option, in order

 private:
  friend struct Parser;
  std::map<std::string, std::vector<std::string>, std::less<>> given_;
};

struct Parsed {
  enum class Ask { Run, Help, Version, BadUsage };
  Ask ask = Ask::Run;
  Args args;
  std::string error;  // with BadUsage: what is wrong, without the program's name
};

// args: the command line after the program's name. A mistake wins over --help and --version.
Parsed Parse(const Program& program, const std::vector<std::string>& args);
Parsed Parse(const Program& program, int argc, const char* const* argv);

std::string HelpText(const Program& program);
std::string VersionText(const Program& program);  // "NAME VERSION"

// Help and version on out (status 0), bad usage on err (kUsageStatus); -1 for Run.
int Answer(const Program& program, Parsed::Ask ask, const std::string& error, std::ostream& out,
           std::ostream& err);
inline int Answer(const Program& program, const Parsed& parsed, std::ostream& out, std::ostream& err) {
  return Answer(program, parsed.ask, parsed.error, out, err);
}

// status when everything sent to out has been written; else "NAME: cannot write to
// standard output: REASON" on err and 1.
int OutputWritten(const Program& program, int status, std::ostream& out, std::ostream& err);

// "NAME: text" and a hint to --help on err; returns kUsageStatus.
int UsageError(const Program& program, const std::string& text, std::ostream& err);

// --records, taken alike by every program that writes production records.
inline const Option kRecordsOption{"records", 0, "URL|FILE",
                                   "where the production records go: postgresql://... for a\n"
                                   "server, else a SQLite file (default: $VEXLONART_RECORDS,\n"
                                   "else records.sqlite in the working directory)"};
inline constexpr const char* kRecordsNeedsValue = "--records needs a URL or a file name";
// What every production record of the run carries, and how long the local file keeps
// what the server holds; alike in every program that writes records.
inline const Option kStationOption{"station", 0, "NAME",
                                   "the station's name in the records (default:\n"
                                   "$VEXLONART_STATION, else the host name)"};
inline const Option kLotOption{"lot", 0, "TEXT", "the lot every record carries (default: $VEXLONART_LOT)"};
inline const Option kOperatorOption{"operator", 0, "TEXT",
                                    "the operator every record carries (default:\n"
                                    "$VEXLONART_OPERATOR)"};
inline const Option kKeepDaysOption{"keep-days", 0, "N",
                                    "records.sqlite keeps what the server holds for N days\n"
                                    "(default: $VEXLONART_KEEP_DAYS, else 90)"};

// --language, taken alike by every program that writes the domain's texts. A locale
// alone never switches it: a station keeps the texts its operators know.
inline constexpr const char* kLanguageVariable = "VEXLONART_LANGUAGE";
inline const Option kLanguageOption{"language", 0, "zh|en",
                                    "the language of the log and the messages: zh (Chinese,\n"
                                    "the default) or en (English) (default: $VEXLONART_LANGUAGE)"};
// The language --language gives, else VEXLONART_LANGUAGE (unset or empty: Chinese).
// nullopt for a value that names no language, with why naming the option or the
// variable and the value; the caller refuses it as bad usage.
std::optional<Language> ChosenLanguage(const Args& args, std::string& why);

// A count: one to nine decimal digits, from 1 to maximum; nullopt for anything else.
std::optional<uint32_t> ParseCount(const std::string& text, uint32_t maximum);

// --ng-alarm, alike in the console and vexlonart-cli: the worn-socket alarm
// (core/ng_alarm.h) at K NG chips in a row on one channel.
inline const Option kNgAlarmOption{"ng-alarm", 0, "K",
                                   "the alarm of a worn socket: K NG chips in a row on one\n"
                                   "channel (1 to 999) log one line that names the channel"};
inline constexpr const char* kNgAlarmBadValue = "--ng-alarm takes a number of NG chips in a row from 1 to 999";
// K, in decimal digits; nullopt for anything else or outside 1 to 999.
std::optional<uint32_t> ParseNgAlarm(const std::string& text);

}  // namespace vx::cmdline
