#include "app/cmdline/cmdline.h"

#include "core/controls.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vx::cmdline {

namespace {

// getopt_long reports an option by this value; the short form's letter when it has one.
constexpr int kLongOnly = 0x100;

const Option kHelp{"help", 'h', nullptr, "show this text and exit"};
const Option kVersion{"version", 'V', nullptr, "show the version and exit"};

std::vector<Option> AllOptions(const Program& program) {
  std::vector<Option> all = program.options;
  all.push_back(kHelp);
  all.push_back(kVersion);
  return all;
}

int Code(const Option& o, std::size_t index) {
  return o.letter ? static_cast<unsigned char>(o.letter) : kLongOnly + static_cast<int>(index);
}

const Option* ByCode(const std::vector<Option>& all, int code) {
  for (std::size_t i = 0; i < all.size(); ++i)
    if (Code(all[i], i) == code) return &all[i];
  return nullptr;
}

std::string Shown(const Option& o) { return std::string("--") + o.name; }

// The option an argument getopt refused spells, if its name is one of ours.
const Option* Named(const std::vector<Option>& all, const std::string& arg) {
  if (arg.rfind("--", 0) != 0) return nullptr;
  const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
  for (const Option& o : all)
    if (name == o.name) return &o;
  return nullptr;
}

}  // namespace

std::string Args::value(std::string_view name, const std::string& fallback) const {
  auto it = given_.find(name);
  return it == given_.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> Args::values(std::string_view name) const {
  auto it = given_.find(name);
  return it == given_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> Args::names() const {
  std::vector<std::string> out;
  for (const auto& [name, values] : given_) out.push_back(name);
  return out;
}

struct Parser {
  static Parsed Run(const Program& program, const std::vector<std::string>& args) {
    const std::vector<Option> all = AllOptions(program);
    // "-": operands come back in place (code 1), whatever POSIXLY_CORRECT says;
    // ":": a missing value is told apart from an unknown option.
    std::string letters = "-:";
    std::vector<option> longs;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Option& o = all[i];
      if (o.letter) letters += std::string(1, o.letter) + (o.value ? ":" : "");
      longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, Code(o, i)});
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program.name);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    Parsed p;
    optind = 0;  // glibc: start afresh, also after an earlier parse
    opterr = 0;
    const int argc = static_cast<int>(storage.size());
    for (;;) {
      // The word getopt reads next: with "-" it takes them in order, and within a run of
      // letters ("-x.hex") it stays on the word until its last letter.
      const std::size_t word = static_cast<std::size_t>(std::max(optind, 1));
      const int code = getopt_long(argc, argv.data(), letters.c_str(), longs.data(), nullptr);
      if (code == -1) break;
      if (code == 1) {
        p.args.operands.emplace_back(optarg);
        continue;
      }
      if (code == '?' || code == ':') {
        if (p.error.empty()) p.error = Refused(all, code, storage[word]);
        continue;
      }
      const Option* o = ByCode(all, code);
      if (!o) continue;
      std::vector<std::string>& values = p.args.given_[o->name];
      if (!values.empty() && !o->repeatable && p.error.empty()) p.error = "option " + Shown(*o) + " given twice";
      values.emplace_back(optarg && o->value ? optarg : "");
    }
    for (int i = optind; i < argc; ++i) p.args.operands.push_back(storage[static_cast<std::size_t>(i)]);

    // A mistake wins over --help: a script that mistyped an option must not take the
    // help text for success, and "-x.hex" is a run of letters that holds an h.
    if (!p.error.empty()) {
      p.ask = Parsed::Ask::BadUsage;
    } else if (p.args.has("help")) {
      p.ask = Parsed::Ask::Help;
    } else if (p.args.has("version")) {
      p.ask = Parsed::Ask::Version;
    }
    return p;
  }

  static std::string Refused(const std::vector<Option>& all, int code, const std::string& arg) {
    if (code == ':') {
      // optopt holds the code of the option that lacks its value.
      const Option* o = ByCode(all, optopt);
      return "option " + (o ? Shown(*o) : arg) + " needs a value";
    }
    if (optopt && optopt < kLongOnly && arg.rfind("--", 0) != 0) {
      const std::string letter = "-" + std::string(1, static_cast<char>(optopt));
      if (arg == letter) return "unknown option " + letter;
      return "unknown option " + letter + " in " + arg + " (a file whose name starts with - goes after --)";
    }
    if (const Option* o = Named(all, arg); o && !o->value) return "option " + Shown(*o) + " takes no value";
    return "unknown option " + arg.substr(0, arg.find('='));
  }
};

Parsed Parse(const Program& program, const std::vector<std::string>& args) { return Parser::Run(program, args); }

Parsed Parse(const Program& program, int argc, const char* const* argv) {
  return Parser::Run(program, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

std::string HelpText(const Program& program) {
  std::string out;
  for (std::size_t i = 0; i < program.synopsis.size(); ++i)
    out += std::string(i == 0 ? "Usage: " : "  or:  ") + program.name + " " + program.synopsis[i] + "\n";
  if (*program.about) out += std::string("\n") + program.about;
  out += "\nOptions:\n";
  const std::vector<Option> all = AllOptions(program);
  std::vector<std::string> lefts;
  std::size_t width = 0;
  for (const Option& o : all) {
    std::string left = o.letter ? std::string("  -") + o.letter + ", " : std::string("      ");
    left += Shown(o);
    if (o.value) left += std::string(" ") + o.value;
    lefts.push_back(left);
    if (left.size() <= 28) width = std::max(width, left.size());
  }
  width += 2;
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string line = lefts[i];
    if (line.size() + 2 > width) {
      out += line + "\n";
      line.clear();
    }
    line.resize(width, ' ');
    for (const char* h = all[i].help; *h;) {
      const char* end = std::strchr(h, '\n');
      const std::size_t n = end ? static_cast<std::size_t>(end - h) : std::strlen(h);
      out += line + std::string(h, n) + "\n";
      line.assign(width, ' ');
      h += n + (end ? 1 : 0);
    }
  }
  if (*program.more) out += std::string("\n") + program.more;
  return out;
}

std::string VersionText(const Program& program) { return std::string(program.name) + " " VX_VERSION "\n"; }

int Answer(const Program& program, Parsed::Ask ask, const std::string& error, std::ostream& out,
           std::ostream& err) {
  switch (ask) {
    case Parsed::Ask::Help:
      out << HelpText(program);
      return OutputWritten(program, 0, out, err);
    case Parsed::Ask::Version:
      out << VersionText(program);
      return OutputWritten(program, 0, out, err);
    case Parsed::Ask::BadUsage:
      return UsageError(program, error, err);
    case Parsed::Ask::Run:
      break;
  }
  return -1;
}

int OutputWritten(const Program& program, int status, std::ostream& out, std::ostream& err) {
  if (out.flush()) return status;
  // The stream keeps no reason; the failed write's errno is the last one set.
  const int e = errno;
  err << program.name << ": cannot write to standard output"
      << (e ? std::string(": ") + std::strerror(e) : std::string()) << "\n";
  return 1;
}

int UsageError(const Program& program, const std::string& text, std::ostream& err) {
  err << program.name << ": " << text << "\nTry '" << program.name << " --help'.\n";
  return kUsageStatus;
}

std::optional<Language> ChosenLanguage(const Args& args, std::string& why) {
  std::string text;
  std::string from;
  if (args.has(kLanguageOption.name)) {
    text = args.value(kLanguageOption.name);
    from = std::string("--") + kLanguageOption.name;
  } else {
    const char* env = std::getenv(kLanguageVariable);
    if (!env || !*env) return kDefaultLanguage;
    text = env;
    from = kLanguageVariable;
  }
  if (const std::optional<Language> language = ParseLanguage(text)) return language;
  why = from + " takes zh or en, not '" + text + "'";
  return std::nullopt;
}

std::optional<uint32_t> ParseCount(const std::string& text, uint32_t maximum) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v == 0 || v > maximum) return std::nullopt;
  return v;
}

std::optional<uint32_t> ParseNgAlarm(const std::string& text) {
  static_assert(kNgAlarmRange.minimum == 1, "ParseCount counts from 1");
  if (text.size() > 3) return std::nullopt;
  return ParseCount(text, static_cast<uint32_t>(kNgAlarmRange.maximum));
}

}  // namespace vx::cmdline
