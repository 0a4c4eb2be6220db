/*
 * Turns the command line into one UnitConfig per simulated unit. ParseOptions has the arguments
 * split against the table in Program(), reads the values that hold for the whole simulator, builds
 * the units from them and then lays the per-unit settings and faults over those units. The small
 * parsers underneath signal a bad value by what they return, and ParseOptions stops at the first
 * one with the reason in error. The units must exist before the per-unit settings are applied, so
 * that order has to stay.
 */
#include "sim/options.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "app/cmdline/cmdline.h"

namespace vx::sim {

// A new option needs an entry in this table and a reader in ParseOptions, which asks for it by the
// same spelling. A new fault needs its line in the second text and a branch in ApplyFault.
const cmdline::Program& Program() {
  // Built on the first call and kept until the program ends, so the reference handed out stays
  // valid.
  static const cmdline::Program program{
      "vexlon-sim",
      {"[OPTION]..."},
      R"(Simulates up to four programmer units, one per pseudo-terminal, each holding one
AT32 chip. While it runs, unit N is registered as the symbolic link simN in the
simulated-port directory, where the console finds it, beside a hidden owner file
.simN.owner that the simulator keeps locked; both are removed when the simulator
ends (also on Ctrl-C and on SIGTERM). Entries left by a simulator that was killed
are not listed by the console and are taken over by the next simulator.
)",
      {
          {"units", 0, "N", "number of units, 1 to 4 (default 4)"},
          {"chip", 0, "STATE",
           "the chip every unit starts with: blank, programmed,\n"
           "read-protected or write-protected (default blank)"},
          {"unit", 0, "U:KEY=VALUE",
           "set up unit U (1 to 4, or \"all\"); may be repeated:\n"
           "  chip=STATE       the chip it starts with\n"
           "  identity=TEXT    the identity it answers the probe with\n"
           "                   (default \"VexlonMG-4 sim V1.0\")\n"
           "  standalone=CHIPS chips it programs on its own",
           true},
          {"standalone", 0, "CHIPS",
           "after a download, each unit programs CHIPS chips on its own\n"
           "and reports every stage to the console"},
          {"period", 0, "MS", "time one stand-alone chip takes (default 1000 ms)"},
          {"fault", 0, "U:FAULT", "a fault on unit U (1 to 4, or \"all\"); may be repeated;\nthe faults are listed below",
           true},
          {"pace", 0, nullptr,
           "send and receive at the wire rate of 1,000,000 baud with\n"
           "8 data bits and 2 stop bits (11 us a byte)"},
          {"port-dir", 0, "DIR",
           "register the units in DIR instead of the default:\n"
           "$VEXLONART_PORT_DIR, else $XDG_RUNTIME_DIR/vexlonart/ports,\n"
           "else /tmp/vexlonart-<uid>/ports"},
          {"quiet", 0, nullptr, "print nothing but errors"},
      },
      R"(Faults:
  no-reply[@N]       stop answering at the N-th command packet (default the
                     first); the probe is still answered
  mute               answer nothing, not even the probe
  bad-crc[@N]        replies carry a wrong CRC (with @N only the reply to the
                     N-th command packet)
  malformed[@N]      replies are malformed frames (a bad escape), every one or
                     the N-th; the probe is still answered
  split[=K]          every frame is written in K pieces, 3 ms apart (default 3)
  double             stand-alone reports are written two frames at a time
  hangup=N           hang up (the device disappears) when the N-th command
                     packet arrives
  hangup-after-chips=K  hang up after the K-th stand-alone chip has reported
                     its completion
  verify-diff=ADDR   the byte at chip address ADDR reads back different from
                     what was programmed
  result=CMD:CODE[@N]  answer command CMD with result CODE (every time, or for
                     the N-th packet)
  short=CMD:LEN      cut the data replies of CMD to LEN bytes
  report=CMD:STAGE   a stand-alone report of STAGE right behind every reply to
                     CMD, in the same write
  no-payload=CMD     answer CMD with a reply whose length field is 1 but that
                     carries no byte
  noise=RATE         once the probe is answered, line noise at RATE bytes a
                     second (1 to 1000000): random bytes, one in eight of them
                     a frame flag; the replies still go out among it
  status=STAGE:CODE[@N|/K]  stand-alone chips stop at STAGE with final status
                     CODE; STAGE is 0x10, 0x20, 0x30 (only a chip that needs an
                     erase), 0x40, 0x50, 0x80 (only with OTP data), 0x70 or 0xA0;
                     @N only the N-th chip, /K every K-th

CMD is one of: config, block, end (the download's packets), erase, blank,
read-ob, write-ob, uid, read-addr, program, otp, read, read-otp, any.
Numbers are decimal or hexadecimal with 0x.

Exit status:
  0   stopped by Ctrl-C or SIGTERM
  1   a unit could not be set up
  64  bad usage

Examples:
  vexlon-sim --unit 2:chip=programmed --unit 3:chip=read-protected
  vexlon-sim --fault 1:verify-diff=0x08000100 --fault 4:no-reply
  vexlon-sim --units 2 --standalone 500 --period 20 --fault 2:status=0x70:0x31/10
)"};
  return program;
}

// Empty text, a sign, a space or another stray character gives nullopt, as does a value above max.
// A caller may therefore cast the result to a type that can hold max without a further check.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  std::size_t start = 0;
  // Hexadecimal needs at least one character after the prefix, so a bare "0x" is read as decimal
  // and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  uint64_t value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    const auto b = static_cast<uint64_t>(base);
    const auto d = static_cast<uint64_t>(digit);
    // The limit is tested before the multiplication, so value cannot overflow even with a max of
    // UINT64_MAX. With max 255, "256" gets here with value 25 and digit 6, and 25 is above (255 -
    // 6) / 10 = 24, so it is refused. "255" passes, since (255 - 5) / 10 = 25. The digit is
    // compared with max first because max - d would otherwise wrap around.
    if (d > max || value > (max - d) / b) return std::nullopt;
    value = value * b + d;
  }
  return value;
}

namespace {

// Names must match exactly, in lower case. Both --chip and the chip= key of --unit look them up
// here, and the caller words the error.
std::optional<ChipState> ChipByName(const std::string& name) {
  if (name == "blank") return ChipState::Blank;
  if (name == "programmed") return ChipState::Programmed;
  if (name == "read-protected") return ChipState::ReadProtected;
  if (name == "write-protected") return ChipState::WriteProtected;
  return std::nullopt;
}

// "U:REST" -> the units it names (0 = all) and REST.
bool SplitUnit(const std::string& arg, int& unit, std::string& rest) {
  // The cut is at the first colon, so later ones stay in rest: "1:status=0x70:0x31" gives unit 1
  // and "status=0x70:0x31".
  auto colon = arg.find(':');
  if (colon == std::string::npos) return false;
  std::string u = arg.substr(0, colon);
  rest = arg.substr(colon + 1);
  if (u == "all") {
    unit = 0;
    return true;
  }
  // Numbers 1 to 4 pass here whatever --units says; forUnits in ParseOptions compares them with
  // the real count. A typed 0 is refused because 0 stands for "all" in the result.
  auto n = ParseNumber(u, 4);
  if (!n || *n < 1) return false;
  unit = static_cast<int>(*n);
  return true;
}

// Cuts "@N" off the end of text into selector.
bool TakeSelector(std::string& text, Selector& selector) {
  auto at = text.rfind('@');
  if (at == std::string::npos) return true;
  auto n = ParseNumber(text.substr(at + 1), UINT32_MAX);
  // ApplyFault reads an nth of 0 as "no selector given", so a typed "@0" must not get through.
  if (!n || *n == 0) return false;
  selector.nth = static_cast<uint32_t>(*n);
  text.resize(at);
  return true;
}

// Adds one fault to f. The list faults (result, short, report, no-payload) pile up when repeated,
// while a repeat of another fault replaces the earlier value. A refused fault can leave f partly
// changed, which does not matter because ParseOptions then returns no units at all.
bool ApplyFault(Faults& f, const std::string& faultText, std::string& error) {
  std::string name = faultText;
  std::string value;
  // Without "=" the value stays empty. ParseNumber and TargetByName both refuse empty text, so the
  // faults that need a value get that check without a test of their own.
  auto eq = faultText.find('=');
  if (eq != std::string::npos) {
    name = faultText.substr(0, eq);
    value = faultText.substr(eq + 1);
  }
  auto bad = [&] {
    error = "bad fault '" + faultText + "'";
    return false;
  };
  // A prefix match, because "@N" is still attached to the name at this point. TakeSelector cuts it
  // off and the exact comparisons below follow, so "bad-crc@3" becomes "bad-crc" with nth 3, and
  // "no-replyx" ends in bad().
  if (name.rfind("no-reply", 0) == 0 || name.rfind("bad-crc", 0) == 0 || name.rfind("malformed", 0) == 0) {
    Selector sel;
    if (!TakeSelector(name, sel) || !value.empty()) return bad();
    // Silence starts at this packet and lasts: "no-reply@3" answers two command packets and then
    // stops, and plain "no-reply" starts at the first.
    if (name == "no-reply") f.noReplyFrom = sel.nth ? sel.nth : 1;
    else if (name == "bad-crc") f.badCrc = sel;
    else if (name == "malformed") f.malformed = sel;
    else return bad();
    return true;
  }
  if (name == "mute" && value.empty()) {
    f.mute = true;
    return true;
  }
  if (name == "double" && value.empty()) {
    f.doubleFrames = true;
    return true;
  }
  if (name == "split") {
    f.splitPieces = 3;
    if (!value.empty()) {
      auto k = ParseNumber(value, 1000);
      // One piece would be no split, so 2 is the least.
      if (!k || *k < 2) return bad();
      f.splitPieces = static_cast<uint32_t>(*k);
    }
    return true;
  }
  if (name == "hangup-after-chips") {
    auto n = ParseNumber(value, UINT32_MAX);
    if (!n || *n == 0) return bad();
    f.hangupAfterChips = static_cast<uint32_t>(*n);
    return true;
  }
  if (name == "hangup") {
    auto n = ParseNumber(value, UINT32_MAX);
    if (!n || *n == 0) return bad();
    f.hangupAfter = static_cast<uint32_t>(*n);
    return true;
  }
  if (name == "verify-diff") {
    // The whole 32-bit range is accepted. An address outside the memory being read or verified has
    // no effect in the unit.
    auto a = ParseNumber(value, UINT32_MAX);
    if (!a) return bad();
    f.verifyDiffAddress = static_cast<uint32_t>(*a);
    return true;
  }
  if (name == "report") {
    auto colon = value.find(':');
    if (colon == std::string::npos) return bad();
    auto target = TargetByName(value.substr(0, colon));
    auto stage = ParseNumber(value.substr(colon + 1), 255);
    if (!target || !stage) return bad();
    // The stage may be a value that FindStage does not know, unlike in the status fault below, so
    // a report with an odd stage can be sent on purpose.
    f.reportsAfter.push_back({*target, static_cast<Stage>(*stage)});
    return true;
  }
  if (name == "result" || name == "short") {
    std::string v = value;
    Selector sel;
    // The selector has to go first: it sits behind the code, and "0x31@2" would not parse as a
    // number. For short no selector is taken off, so an "@" there makes the length invalid.
    if (name == "result" && !TakeSelector(v, sel)) return bad();
    auto colon = v.find(':');
    if (colon == std::string::npos) return bad();
    auto target = TargetByName(v.substr(0, colon));
    if (!target) return bad();
    if (name == "result") {
      auto code = ParseNumber(v.substr(colon + 1), 255);
      if (!code || *code == 0) return bad();
      f.results.push_back({*target, static_cast<ResultCode>(*code), sel});
    } else {
      // The length field of a reply has 16 bits, hence the limit. A length of 0 is allowed and
      // gives a data reply without data.
      auto len = ParseNumber(v.substr(colon + 1), 0xFFFF);
      if (!len) return bad();
      f.shortReplies.push_back({*target, static_cast<uint16_t>(*len)});
    }
    return true;
  }
  if (name == "noise") {
    auto rate = ParseNumber(value, 1000000);
    if (!rate || *rate == 0) return bad();
    f.noiseBytesPerSecond = static_cast<uint32_t>(*rate);
    return true;
  }
  if (name == "no-payload") {
    auto target = TargetByName(value);
    if (!target) return bad();
    f.noPayload.push_back(*target);
    return true;
  }
  if (name == "status") {
    std::string v = value;
    Faults::Status st;
    // One selector at most. "0x70:0x31/10" sets every to 10 and leaves "0x70:0x31" to be split
    // below; with "@2/3" the text "2/3" is not a number and the fault is refused.
    auto at = v.find_first_of("@/");
    if (at != std::string::npos) {
      auto n = ParseNumber(v.substr(at + 1), UINT32_MAX);
      if (!n || *n == 0) return bad();
      if (v[at] == '@') st.chip = static_cast<uint32_t>(*n);
      else st.every = static_cast<uint32_t>(*n);
      v.resize(at);
    }
    auto colon = v.find(':');
    if (colon == std::string::npos) return bad();
    auto stage = ParseNumber(v.substr(0, colon), 255);
    auto code = ParseNumber(v.substr(colon + 1), 255);
    // Only the stages a unit goes through; the completion carries the code.
    const StageRow* row = stage ? FindStage(static_cast<uint8_t>(*stage)) : nullptr;
    // Completed is refused because scheduleChip appends that report itself once the chip's stages
    // are over, so a chip could not be made to stop there.
    if (!row || row->stage == Stage::Completed || !code) return bad();
    st.stage = row->stage;
    st.code = static_cast<ResultCode>(*code);
    f.status = st;
    return true;
  }
  return bad();
}

}  // namespace

std::optional<SimOptions> ParseOptions(int argc, const char* const* argv, std::string& error) {
  const cmdline::Parsed parsed = cmdline::Parse(Program(), argc, argv);
  SimOptions o;
  o.ask = parsed.ask;
  if (parsed.ask == cmdline::Parsed::Ask::BadUsage) {
    error = parsed.error;
    return std::nullopt;
  }
  // For help and version the units stay empty and the option values below go unchecked, so a
  // caller must look at ask before it uses the rest.
  if (parsed.ask != cmdline::Parsed::Ask::Run) return o;
  const cmdline::Args& a = parsed.args;
  if (!a.operands.empty()) {
    error = "unexpected argument '" + a.operands.front() + "'";
    return std::nullopt;
  }
  o.pace = a.has("pace");
  o.quiet = a.has("quiet");
  o.portDir = a.value("port-dir");

  // These defaults are repeated in the help text of Program(), so a change here needs one there. A
  // standalone count of 0 means that the end of a download starts no run.
  int units = 4;
  ChipState chip = ChipState::Blank;
  uint32_t standalone = 0;
  uint32_t periodMs = 1000;
  struct UnitSetting {
    int unit;
    std::string key, value;
  };
  struct FaultSetting {
    int unit;
    std::string faultText;
  };
  std::vector<UnitSetting> unitSettings;
  std::vector<FaultSetting> faultSettings;

  if (a.has("units")) {
    auto n = ParseNumber(a.value("units"), 4);
    if (!n || *n < 1) {
      error = "--units takes 1 to 4";
      return std::nullopt;
    }
    units = static_cast<int>(*n);
  }
  if (a.has("chip")) {
    auto c = ChipByName(a.value("chip"));
    if (!c) {
      error = "unknown chip state '" + a.value("chip") + "'";
      return std::nullopt;
    }
    chip = *c;
  }
  if (a.has("standalone")) {
    auto n = ParseNumber(a.value("standalone"), UINT32_MAX);
    if (!n) {
      error = "--standalone takes a number of chips";
      return std::nullopt;
    }
    standalone = static_cast<uint32_t>(*n);
  }
  if (a.has("period")) {
    // The limit of one hour also keeps the conversion to microseconds below within 32 bits:
    // 3,600,000 ms are 3,600,000,000 us, and uint32_t ends at 4,294,967,295.
    auto n = ParseNumber(a.value("period"), 3600000);
    if (!n || *n == 0) {
      error = "--period takes milliseconds, 1 or more";
      return std::nullopt;
    }
    periodMs = static_cast<uint32_t>(*n);
  }
  for (const std::string& v : a.values("unit")) {
    // SplitUnit sets this when it succeeds; the error path does not read it.
    int u;
    std::string rest;
    auto keq = std::string::npos;
    // The key ends at the first "=", so an identity may contain more of them. The left side of the
    // || has to run first, since it fills rest.
    if (!SplitUnit(v, u, rest) || (keq = rest.find('=')) == std::string::npos) {
      error = "bad --unit '" + v + "' (want U:KEY=VALUE)";
      return std::nullopt;
    }
    unitSettings.push_back({u, rest.substr(0, keq), rest.substr(keq + 1)});
  }
  for (const std::string& v : a.values("fault")) {
    int u;
    std::string rest;
    if (!SplitUnit(v, u, rest)) {
      error = "bad --fault '" + v + "' (want U:FAULT)";
      return std::nullopt;
    }
    faultSettings.push_back({u, rest});
  }

  // Each unit starts from the common values wherever those options stood on the command line:
  // "--unit 2:chip=programmed --chip blank" still leaves unit 2 programmed.
  for (int n = 1; n <= units; ++n) {
    UnitConfig c;
    c.number = n;
    c.chip = chip;
    c.standaloneChips = standalone;
    c.standalonePeriodUs = periodMs * 1000u;
    o.units.push_back(c);
  }
  // Runs fn on one unit, or on all of them for unit 0. A number above the count is a mistake and
  // not ignored: "--units 2 --fault 4:mute" is refused. fn must fill error before it returns
  // false, because the callers add nothing to it.
  auto forUnits = [&](int unit, auto&& fn) -> bool {
    if (unit > units) {
      error = "unit " + std::to_string(unit) + " does not exist (--units " + std::to_string(units) + ")";
      return false;
    }
    for (auto& c : o.units)
      if (unit == 0 || c.number == unit)
        if (!fn(c)) return false;
    return true;
  };
  // Applied in the order given, so a later setting wins: "all:chip=programmed" followed by
  // "3:chip=blank" leaves unit 3 blank, while the reverse order leaves it programmed.
  for (const auto& s : unitSettings) {
    bool ok = forUnits(s.unit, [&](UnitConfig& c) {
      if (s.key == "chip") {
        auto st = ChipByName(s.value);
        if (!st) {
          error = "unknown chip state '" + s.value + "'";
          return false;
        }
        c.chip = *st;
      } else if (s.key == "identity") {
        c.identity = s.value;
      } else if (s.key == "standalone") {
        auto n = ParseNumber(s.value, UINT32_MAX);
        if (!n) {
          error = "bad standalone count '" + s.value + "'";
          return false;
        }
        c.standaloneChips = static_cast<uint32_t>(*n);
      } else {
        error = "unknown unit setting '" + s.key + "'";
        return false;
      }
      return true;
    });
    if (!ok) return std::nullopt;
  }
  for (const auto& s : faultSettings)
    if (!forUnits(s.unit, [&](UnitConfig& c) { return ApplyFault(c.faults, s.faultText, error); }))
      return std::nullopt;
  return o;
}

}  // namespace vx::sim
