// The command line the four programs share: what it accepts, what it refuses, the
// --help text it makes from the table, and the programs' own answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cmdline/cmdline.h"
#include "tests/cli/process.h"

namespace vx::cmdline {
namespace {

// The rows are picked to collide and to differ: ports and pace share the start "p", so --p is
// ambiguous while --ch is not. fault is the one option marked true and may be repeated, pace has
// no value name and so is a plain switch, and the two-line text of ports tests the indentation of
// the help.
const Program kSample{"sample",
                      {"[-p LIST] COMMAND FILE..."},
                      "Does things.\n",
                      {
                          {"ports", 'p', "LIST", "the ports\nsecond line"},
                          {"chip", 'c', "NAME", "the chip"},
                          {"fault", 0, "U:F", "a fault", true},
                          {"pace", 0, nullptr, "at the wire rate"},
                      },
                      "Exit status: 0 done.\n"};

// Each row gives the words and the complete result expected from them, so a value that lands in
// the wrong option or among the operands shows up too. Options and operands may be mixed: in "run
// -p a,b x" the value goes to ports, and run and x stay operands in their order.
TEST(CommandLine, AcceptsTheUsualForms) {
  const struct {
    std::vector<std::string> args;
    std::string ports, chip;
    std::vector<std::string> faults, operands;
    bool pace;
  } cases[] = {
      {{"run", "-p", "a,b", "x"}, "a,b", "", {}, {"run", "x"}, false},
      {{"-pa,b", "run"}, "a,b", "", {}, {"run"}, false},
      {{"--ports=a", "--chip", "C1", "run"}, "a", "C1", {}, {"run"}, false},
      {{"run", "--pace", "--fault", "1:x", "--fault=2:y", "f"}, "", "", {"1:x", "2:y"}, {"run", "f"}, true},
      // "--" ends the options: what follows is an operand even when it looks like one.
      {{"run", "--", "-p", "--pace"}, "", "", {}, {"run", "-p", "--pace"}, false},
      {{"-", "run"}, "", "", {}, {"-", "run"}, false},
      // A value may start with a dash.
      {{"-c", "-x", "run"}, "", "-x", {}, {"run"}, false},
      {{"--ch", "C2", "run"}, "", "C2", {}, {"run"}, false},  // an unambiguous abbreviation
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Parsed p = Parse(kSample, c.args);
    // The arguments mean something only when the parse asks for a run, so a refused row stops the
    // test here and prints the parser's own reason.
    ASSERT_EQ(p.ask, Parsed::Ask::Run) << p.error;
    EXPECT_EQ(p.args.value("ports"), c.ports);
    EXPECT_EQ(p.args.value("chip"), c.chip);
    EXPECT_EQ(p.args.values("fault"), c.faults);
    EXPECT_EQ(p.args.has("pace"), c.pace);
    EXPECT_EQ(p.args.operands, c.operands);
  }
}

// The full text is compared because users see it. A short option that lacks its value is reported
// under its long name, so -c gives "option --chip needs a value", and a repeat counts across both
// spellings, as in -c A --chip=B.
TEST(CommandLine, RefusesWithTheReason) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--speed", "run"}, "unknown option --speed"},
      {{"--speed=3"}, "unknown option --speed"},
      {{"-z"}, "unknown option -z"},
      {{"run", "--chip"}, "option --chip needs a value"},
      {{"run", "-c"}, "option --chip needs a value"},
      {{"--pace=yes"}, "option --pace takes no value"},
      {{"-c", "A", "--chip=B"}, "option --chip given twice"},
      {{"--pace", "--pace"}, "option --pace given twice"},
      {{"--p", "x"}, "unknown option --p"},  // ambiguous: --ports or --pace
      // A mistake wins over --help and --version, wherever they stand.
      {{"run", "-h", "--speed"}, "unknown option --speed"},
      {{"--bogus", "--help"}, "unknown option --bogus"},
      {{"-V", "-z"}, "unknown option -z"},
      // A run of letters: the first unknown one is named, with its word, even when an h
      // (or a known letter) comes before it or it ends the word.
      {{"-x.hex"}, "unknown option -x in -x.hex (a file whose name starts with - goes after --)"},
      {{"run", "-hz"}, "unknown option -z in -hz (a file whose name starts with - goes after --)"},
      {{"-c", "A", "-Vh.bin"}, "unknown option -. in -Vh.bin (a file whose name starts with - goes after --)"},
  };
  for (const auto& c : cases) {
    // The trace reads the first word, so a row added to this table needs at least one argument.
    SCOPED_TRACE(c.args[0]);
    const Parsed p = Parse(kSample, c.args);
    EXPECT_EQ(p.ask, Parsed::Ask::BadUsage);
    EXPECT_EQ(p.error, c.error);
  }
  // A parse starts afresh after one that stopped half-way.
  EXPECT_EQ(Parse(kSample, std::vector<std::string>{"-p", "a", "run"}).args.value("ports"), "a");
}

// --language wins over VEXLONART_LANGUAGE; an empty or unset variable is Chinese; any
// other word is refused, naming where it came from.
TEST(CommandLine, ChoosesTheLanguage) {
  // A table with the language option alone keeps this test independent of the sample program's
  // other options.
  const Program program{"sample", {""}, "", {kLanguageOption}, ""};
  const struct {
    std::vector<std::string> args;
    const char* env;  // nullptr: unset
    std::optional<Language> language;
    std::string why;
  } cases[] = {
      {{}, nullptr, Language::Chinese, ""},
      {{}, "", Language::Chinese, ""},
      {{}, "en", Language::English, ""},
      {{}, "zh", Language::Chinese, ""},
      {{"--language", "en"}, nullptr, Language::English, ""},
      {{"--language=zh"}, "en", Language::Chinese, ""},
      {{"--language", "en"}, "fr", Language::English, ""},
      {{}, "en_US.UTF-8", std::nullopt, "VEXLONART_LANGUAGE takes zh or en, not 'en_US.UTF-8'"},
      {{"--language", "EN"}, nullptr, std::nullopt, "--language takes zh or en, not 'EN'"},
      {{"--language="}, "en", std::nullopt, "--language takes zh or en, not ''"},
  };
  const char* saved = std::getenv(kLanguageVariable);
  // The text is copied because getenv returns a pointer into the environment, which the setenv and
  // unsetenv calls below may invalidate. After that, saved serves just to tell whether the
  // variable was set at all.
  const std::string before = saved ? saved : "";
  for (const auto& c : cases) {
    // The last argument 1 makes setenv overwrite what the previous row left, and unset is kept as
    // a case of its own beside the empty value.
    if (c.env) ::setenv(kLanguageVariable, c.env, 1);
    else ::unsetenv(kLanguageVariable);
    const Parsed parsed = Parse(program, c.args);
    ASSERT_EQ(parsed.ask, Parsed::Ask::Run) << parsed.error;
    std::string why;
    // A refusal is an empty optional plus a reason, a success a language with the reason left
    // blank. In the row with --language en and the variable set to fr, the bad variable is not
    // even reported, because the option decides first. Rows without arguments have no last word to
    // print, hence the check.
    EXPECT_EQ(ChosenLanguage(parsed.args, why), c.language) << (c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(why, c.why);
  }
  if (saved) ::setenv(kLanguageVariable, before.c_str(), 1);
  else ::unsetenv(kLanguageVariable);
}

// Both readers see the same texts, so their one difference stands out: "0005" is the number 5 for
// ParseCount, but has a digit too many for ParseNgAlarm. Signs, blanks, trailing letters and zero
// are refused by both.
TEST(CommandLine, ReadsCountsAndTheAlarmsK) {
  const struct {
    const char* text;
    std::optional<uint32_t> count;    // ParseCount(text, 999)
    std::optional<uint32_t> ngAlarm;  // ParseNgAlarm(text)
  } cases[] = {
      {"1", 1u, 1u},
      {"999", 999u, 999u},
      {"005", 5u, 5u},
      {"0005", 5u, std::nullopt},  // K has three digits at most
      {"0", std::nullopt, std::nullopt},
      {"1000", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCount(c.text, 999), c.count) << c.text;
    EXPECT_EQ(ParseNgAlarm(c.text), c.ngAlarm) << c.text;
  }
  // The limit itself is accepted, and this is the largest number nine digits can write; it fits in
  // 32 bits, whose maximum is 4294967295.
  EXPECT_EQ(ParseCount("999999999", 999999999), 999999999u);
  EXPECT_EQ(ParseCount("0999999999", 999999999), std::nullopt);  // nine digits at most
  EXPECT_EQ(ParseCount("5", 4), std::nullopt);
}

// Parse decides what was asked and Answer carries it out. Answer returns an exit status when the
// program is finished, or -1 when it should go on and do its work; after "--" the word --help is
// an operand, so that row gets -1.
TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
  const struct {
    std::vector<std::string> args;
    Parsed::Ask ask;
  } cases[] = {
      {{"--help"}, Parsed::Ask::Help},
      {{"run", "-h"}, Parsed::Ask::Help},
      {{"-V"}, Parsed::Ask::Version},
      {{"--version", "run"}, Parsed::Ask::Version},
      {{"--", "--help"}, Parsed::Ask::Run},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Parsed p = Parse(kSample, c.args);
    EXPECT_EQ(p.ask, c.ask);
    std::ostringstream out, err;
    const int status = Answer(kSample, p, out, err);
    EXPECT_EQ(status, c.ask == Parsed::Ask::Run ? -1 : 0);
    EXPECT_EQ(err.str(), "");
  }
  std::ostringstream out, err;
  EXPECT_EQ(Answer(kSample, Parse(kSample, std::vector<std::string>{"-V"}), out, err), 0);
  EXPECT_EQ(out.str(), "sample " VX_VERSION "\n");
  // Empties the stream so that the next check sees just the second answer. The error stream is not
  // reset, so the exact comparison at the end also shows that -V wrote nothing there.
  out.str("");
  EXPECT_EQ(Answer(kSample, Parse(kSample, std::vector<std::string>{"-x"}), out, err), kUsageStatus);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "sample: unknown option -x\nTry 'sample --help'.\n");
}

// The descriptions line up two spaces after the widest option: "  -p, --ports LIST" takes 18
// characters, so text starts at column 20 counted from zero, and a continued description is
// indented by the same 20. Options without a letter keep the room for one, and -h and -V are added
// after the table's own rows.
TEST(CommandLine, HelpIsMadeFromTheTable) {
  EXPECT_EQ(HelpText(kSample),
            "Usage: sample [-p LIST] COMMAND FILE...\n"
            "\n"
            "Does things.\n"
            "\n"
            "Options:\n"
            "  -p, --ports LIST  the ports\n"
            "                    second line\n"
            "  -c, --chip NAME   the chip\n"
            "      --fault U:F   a fault\n"
            "      --pace        at the wire rate\n"
            "  -h, --help        show this text and exit\n"
            "  -V, --version     show the version and exit\n"
            "\n"
            "Exit status: 0 done.\n");
}

// Runs a program with no display; standard output goes to outputFile when one is named.
testing::RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                              const std::string& outputFile = "") {
  testing::RunOptions options;
  // Qt finds an X11 or Wayland display, or a chosen platform plugin, through these three
  // variables. Blanking them makes the result the same on a desktop and on a build machine.
  options.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  options.outputFile = outputFile;
  return testing::Run(path, args, options);
}

TEST(CommandLine, EveryProgramAnswersTheSameWay) {
  std::vector<std::string> programs;
  // VX_PROGRAMS holds paths separated by colons, so "/b/one:/b/two" gives two programs.
  std::stringstream list(VX_PROGRAMS);
  for (std::string p; std::getline(list, p, ':');) programs.push_back(p);
  if (programs.empty()) GTEST_SKIP() << "no program built";
  for (const std::string& path : programs) {
    // For a path without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is
    // the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    SCOPED_TRACE(name);
    testing::RunResult help = RunProgram(path, {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // "starts with" test that does not scan the text.
    EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  -V, --version"), std::string::npos);
    EXPECT_EQ(help.err, "");

    testing::RunResult version = RunProgram(path, {"-V"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, name + " " VX_VERSION "\n");

    // Standard output that cannot be written is said, and fails.
    for (const char* ask : {"--help", "-V"}) {
      // On Linux each write to /dev/full fails with "No space left on device". Buffered output may
      // meet that error as late as the flush, so a program passes only if it checks the stream
      // after flushing and before it chooses its exit status.
      testing::RunResult full = RunProgram(path, {ask}, "/dev/full");
      EXPECT_EQ(full.status, 1) << ask;
      EXPECT_EQ(full.err, name + ": cannot write to standard output: No space left on device\n") << ask;
    }

    const struct {
      std::vector<std::string> args;
      std::string error;
    } mistakes[] = {
        {{"--no-such-option"}, "unknown option --no-such-option"},
        {{"--bogus", "--help"}, "unknown option --bogus"},
        {{"-x.hex"}, "unknown option -x in -x.hex (a file whose name starts with - goes after --)"},
    };
    for (const auto& m : mistakes) {
      testing::RunResult bad = RunProgram(path, m.args);
      EXPECT_EQ(bad.status, kUsageStatus) << m.args[0];
      // The complaint belongs on standard error alone, so a script that captures standard output
      // does not take it for a result.
      EXPECT_EQ(bad.out, "") << m.args[0];
      EXPECT_EQ(bad.err, name + ": " + m.error + "\nTry '" + name + " --help'.\n");
    }

    if (name == "vexlonart" || name == "vexlonart-cli") {
      // The worn-socket alarm's K, alike in both; a mistake before any display or port.
      for (const char* k : {"0", "1000", "-1", "5x", ""}) {
        // The value is joined with "=" so that "-1" cannot be read as an option, and so that the
        // last row is a value that is present but blank, not a missing one.
        std::vector<std::string> args = {std::string("--ng-alarm=") + k};
        // The command-line program is given a command as well, so that the bad K is the mistake to
        // report and not a missing command.
        if (name == "vexlonart-cli") args.push_back("search");
        testing::RunResult bad = RunProgram(path, args);
        EXPECT_EQ(bad.status, kUsageStatus) << k;
        EXPECT_EQ(bad.err, name + ": " + kNgAlarmBadValue + "\nTry '" + name + " --help'.\n") << k;
      }
    }
    if (name == "vexlonart") {
      // Started for real without a display: a message of its own, not Qt's about plugins.
      testing::RunResult start = RunProgram(path, {});
      EXPECT_EQ(start.status, 1);
      EXPECT_EQ(start.err.rfind("vexlonart: no display", 0), 0u) << start.err;
      // A good K gets as far as the display.
      EXPECT_EQ(RunProgram(path, {"--ng-alarm", "999"}).status, 1);
    }
  }
}

}  // namespace
}  // namespace vx::cmdline
