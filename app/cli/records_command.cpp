#include "records_command.h"

#include <ctime>
#include <memory>

#include "cli.h"
#include "records/format.h"
#include "records/location.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"

namespace vx::cli {

namespace {

// Whether a run's option takes the next word as its value ("--project JOB.prj", "-p P").
bool TakesNextWord(const std::string& word) {
  for (const cmdline::Option& o : Program().options) {
    if (!o.value) continue;
    if (word == std::string("--") + o.name || (o.letter && word == std::string("-") + o.letter)) return true;
  }
  return false;
}

}  // namespace

const cmdline::Program& RecordsProgram() {
  static const cmdline::Program program{
      "vexlonart-cli records",
      {"[FILTER]... [--after N] [--format csv|json] [--records URL|FILE]",
       "--summary [--by channel|code|project] [--utc] [FILTER]... [--format csv|json]",
       "--set-aside [--format csv|json]", "--migrate --records URL|FILE"},
      R"(Prints the production records: one line (CSV, RFC 4180, UTF-8) or object (JSON)
per chip outcome, oldest first, or with --after N those that arrived after
arrival number N, in the order they arrived. --summary prints per day (the
stations' local days), station and chip the OK and NG counts and the yield of
the chips programmed (auto, program, stand-alone), and apart from them the
counts of every other command. The store is the one the runs write: --records,
else $VEXLONART_RECORDS, else records.sqlite in the working directory.

Filters (times in local time; in UTC with a Z or with --utc):
)",
      {
          {"since", 0, "T", "records at or after T (2026-05-25, 2026-05-25T08:00[:00[.000]][Z])"},
          {"until", 0, "T", "records before T; a date alone stands for the whole day"},
          {"station", 0, "S", "records of station S only"},
          {"result", 0, "R", "ok, failed or timed-out"},
          {"serial", 0, "N", "the chip given serial number N"},
          {"chip-id", 0, "HEX", "the chip with this unique ID (24 hex digits)"},
          {"lot", 0, "TEXT", "records of this lot"},
          {"operator", 0, "TEXT", "records of this operator"},
          {"after", 0, "N", "records that arrived after arrival number N (a cursor for\n"
                            "systems that poll: give the last number seen)"},
          {"utc", 0, nullptr, "times and the summary's days in UTC"},
          {"format", 0, "F", "csv (default) or json"},
          {"summary", 0, nullptr, "OK, NG and yield per day, station and chip"},
          {"by", 0, "B", "with --summary: also per channel, result code or project"},
          {"set-aside", 0, nullptr, "the records a server refused, from the local file, with why"},
          {"migrate", 0, nullptr, "create or update the store's schema (the owner's role) and\n"
                                  "print its version"},
          {"records", 0, "URL|FILE", "read this store instead of the configured one"},
      },
      R"(Exit status:
  0   printed
  4   the store could not be read, or standard output could not be written (the
      reason is on standard error)
  64  bad usage
)"};
  return program;
}

std::optional<std::vector<std::string>> RecordsCommandArgs(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") return std::nullopt;
    if (TakesNextWord(args[i])) {
      ++i;
    } else if (args[i] == "records") {
      std::vector<std::string> rest = args;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
      return rest;
    }
  }
  return std::nullopt;
}

RecordsArgs ParseRecordsArgs(const std::vector<std::string>& words) {
  RecordsArgs r;
  const cmdline::Parsed parsed = cmdline::Parse(RecordsProgram(), words);
  r.ask = parsed.ask;
  r.error = parsed.error;
  if (parsed.ask != cmdline::Parsed::Ask::Run) return r;
  const cmdline::Args& a = parsed.args;
  records::Filter& f = r.summary.filter;
  auto fail = [&](const std::string& why) {
    if (r.error.empty()) r.error = why;
  };
  r.summary.utc = a.has("utc");
  for (const char* name : {"since", "until"}) {
    if (!a.has(name)) continue;
    const bool until = std::string(name) == "until";
    auto bound = records::ParseTimeBound(a.value(name), until, r.summary.utc);
    if (!bound)
      fail(std::string("--") + name + " takes a time such as 2026-05-25 or 2026-05-25T08:00, not " + a.value(name));
    else
      (until ? f.until : f.since) = *bound;
  }
  for (const auto& [name, field] : {std::pair<const char*, std::string*>{"station", &f.station},
                                    {"lot", &f.lot},
                                    {"operator", &f.operatorName}}) {
    *field = a.value(name);
    if (a.has(name) && field->empty()) fail(std::string("--") + name + " needs a text");
  }
  if (a.has("result")) {
    std::string value = a.value("result");
    if (value == "timed-out") value = "timed out";
    if (value != "ok" && value != "failed" && value != "timed out")
      fail("--result takes ok, failed or timed-out, not " + a.value("result"));
    f.result = value;
  }
  auto whole = [](const std::string& text, std::size_t digits) {
    return !text.empty() && text.size() <= digits && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (a.has("serial")) {
    const auto serial = records::CheckedSerial(a.value("serial"));
    if (!serial)
      fail("--serial takes a serial number from 0 to 4294967295, not " + a.value("serial"));
    else
      f.serial = *serial;
  }
  if (a.has("chip-id")) {
    const auto id = records::CheckedChipId(a.value("chip-id"));
    if (!id)
      fail("--chip-id takes the chip's unique ID as 24 hex digits, not " + a.value("chip-id"));
    else
      f.chipUid = *id;
  }
  if (a.has("after")) {
    if (!whole(a.value("after"), 18))
      fail("--after takes an arrival number, not " + a.value("after"));
    else
      f.after = std::stoll(a.value("after"));
  }
  if (a.has("by")) {
    const std::string by = a.value("by");
    if (by == "channel") r.summary.by = records::Breakdown::Channel;
    else if (by == "code") r.summary.by = records::Breakdown::Code;
    else if (by == "project") r.summary.by = records::Breakdown::Project;
    else fail("--by takes channel, code or project, not " + by);
    if (!a.has("summary")) fail("--by goes with --summary");
  }
  r.format = a.value("format", "csv");
  if (r.format != "csv" && r.format != "json") fail("--format takes csv or json, not " + r.format);
  int asks = 0;
  for (const auto& [name, what] : {std::pair<const char*, RecordsArgs::What>{"summary", RecordsArgs::What::Summary},
                                   {"set-aside", RecordsArgs::What::SetAside},
                                   {"migrate", RecordsArgs::What::Migrate}})
    if (a.has(name)) {
      r.what = what;
      ++asks;
    }
  if (asks > 1) fail("--summary, --set-aside and --migrate go one at a time");
  if (f.after && r.what == RecordsArgs::What::Summary) fail("--after goes with the listing, not with --summary");
  r.location = a.value("records");
  if (a.has("records") && r.location.empty()) fail(cmdline::kRecordsNeedsValue);
  if (!a.operands.empty()) fail("records takes no " + a.operands.front());
  if (!r.error.empty()) r.ask = cmdline::Parsed::Ask::BadUsage;
  return r;
}

namespace {

// The reader's limits: a query of a large store may run longer than a station's forward.
records::ServerLimits ReaderLimits() {
  records::ServerLimits limits;
  limits.statementTimeoutMs = 120000;
  limits.callLimitMs = 130000;
  return limits;
}

int LocalOffsetMin() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return static_cast<int>(tm.tm_gmtoff / 60);
}

}  // namespace

int RunRecordsCommand(const RecordsArgs& args, const std::string& workDir, std::string& out, std::string& err) {
  using What = RecordsArgs::What;
  const records::StoreLocation where = records::ResolveLocation(args.location, workDir);
  const bool json = args.format == "json";
  std::string why = where.problem.empty() ? "" : where.shown + ": " + where.problem;
  if (why.empty() && args.what == What::SetAside) {
    // Set aside in the station's own file, whatever server it forwards to.
    records::SqliteStore local(where.sqlitePath, records::SqliteStore::Access::Read);
    std::vector<records::SetAsideRecord> rows;
    why = local.open();
    if (why.empty()) why = local.setAsideRecords(rows);
    out = json ? records::SetAsideJson(rows) : records::SetAsideCsv(rows);
  } else if (why.empty()) {
    std::unique_ptr<records::Store> store;
    const bool migrate = args.what == What::Migrate;
    if (where.server)
      store = std::make_unique<records::PgStore>(where, ReaderLimits(), migrate);
    else
      store = std::make_unique<records::SqliteStore>(
          where.sqlitePath, migrate ? records::SqliteStore::Access::Write : records::SqliteStore::Access::Read);
    why = store->open();
    if (why.empty() && migrate) {
      out = where.shown + ": schema version " + std::to_string(records::kSchemaVersion) + "\n";
    } else if (why.empty() && args.what == What::Summary) {
      records::SummaryAsk ask = args.summary;
      ask.fallbackOffsetMin = LocalOffsetMin();
      std::vector<records::SummaryRow> rows;
      why = store->summary(ask, rows);
      out = json ? records::SummaryJson(rows, ask.by) : records::SummaryCsv(rows, ask.by);
    } else if (why.empty()) {
      std::vector<records::StoredRecord> rows;
      why = store->query(args.summary.filter, rows);
      out = json ? records::RecordsJson(rows) : records::RecordsCsv(rows);
    }
  }
  if (!why.empty()) {
    out.clear();
    err = "vexlonart-cli: records: " + records::Redacted(why, where.secrets) + "\n";
    return kExitRecords;
  }
  return 0;
}

}  // namespace vx::cli
