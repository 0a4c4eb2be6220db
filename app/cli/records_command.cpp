#include "records_command.h"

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
      {"[--since T] [--until T] [--station S] [--result R] [--format csv|json] [--records URL|FILE]",
       "--summary [the same filters and format]"},
      R"(Prints the production records: one line (CSV, RFC 4180, UTF-8) or object (JSON)
per chip outcome, oldest first; with --summary the OK and NG counts and the yield
per day (UTC), station and chip. The store is the one the runs write: --records,
else $VEXLONART_RECORDS, else records.sqlite in the working directory.
)",
      {
          {"since", 0, "T", "records at or after T (UTC: 2026-05-25, 2026-05-25T08:00[:00[.000]][Z])"},
          {"until", 0, "T", "records before T; a date alone stands for the whole day"},
          {"station", 0, "S", "records of station S only"},
          {"result", 0, "R", "ok, failed or timed-out"},
          {"format", 0, "F", "csv (default) or json"},
          {"summary", 0, nullptr, "OK, NG and yield per day, station and chip"},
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
  for (const char* name : {"since", "until"}) {
    if (!a.has(name) || !r.error.empty()) continue;
    const bool until = std::string(name) == "until";
    auto bound = records::ParseTimeBound(a.value(name), until);
    if (!bound)
      r.error = std::string("--") + name + " takes a UTC time such as 2026-05-25 or 2026-05-25T08:00, not " +
                a.value(name);
    else
      (until ? r.filter.until : r.filter.since) = *bound;
  }
  r.filter.station = a.value("station");
  if (a.has("station") && r.filter.station.empty() && r.error.empty()) r.error = "--station needs a name";
  if (a.has("result")) {
    std::string value = a.value("result");
    if (value == "timed-out") value = "timed out";
    if (value != "ok" && value != "failed" && value != "timed out" && r.error.empty())
      r.error = "--result takes ok, failed or timed-out, not " + a.value("result");
    r.filter.result = value;
  }
  r.format = a.value("format", "csv");
  if (r.format != "csv" && r.format != "json" && r.error.empty()) r.error = "--format takes csv or json, not " + r.format;
  r.summary = a.has("summary");
  r.location = a.value("records");
  if (a.has("records") && r.location.empty() && r.error.empty()) r.error = cmdline::kRecordsNeedsValue;
  if (!a.operands.empty() && r.error.empty()) r.error = "records takes no " + a.operands.front();
  if (!r.error.empty()) r.ask = cmdline::Parsed::Ask::BadUsage;
  return r;
}

int RunRecordsCommand(const RecordsArgs& args, const std::string& workDir, std::string& out, std::string& err) {
  const records::StoreLocation where = records::ResolveLocation(args.location, workDir);
  std::unique_ptr<records::Store> store;
  if (where.server)
    store = std::make_unique<records::PgStore>(where.url, where.shown, where.password);
  else
    store = std::make_unique<records::SqliteStore>(where.sqlitePath, records::SqliteStore::Access::Read);
  std::string why = store->open();
  if (why.empty()) {
    if (args.summary) {
      std::vector<records::SummaryRow> rows;
      why = store->summary(args.filter, rows);
      out = args.format == "json" ? records::SummaryJson(rows) : records::SummaryCsv(rows);
    } else {
      std::vector<records::StoredRecord> rows;
      why = store->query(args.filter, rows);
      out = args.format == "json" ? records::RecordsJson(rows) : records::RecordsCsv(rows);
    }
  }
  if (!why.empty()) {
    out.clear();
    err = "vexlonart-cli: records: " + records::Redacted(why, where.password) + "\n";
    return kExitRecords;
  }
  return 0;
}

}  // namespace vx::cli
