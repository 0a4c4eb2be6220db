/*
 * Builds the SQL text and converts the column values that a records store needs, for SQLite and
 * PostgreSQL alike; nothing here talks to a database. Column order ties the parts together:
 * kColumnList, AppendParams() and RecordOf() must agree position by position. Filter values do not
 * enter the SQL text but go into params, with $n standing for the nth of them, so a caller binds
 * them in that order. MigrationStep() supplies the schema that the other statements presume.
 */
#include "records/store.h"

#include <cstdlib>

namespace vx::records {

// A new column has to be added here, in AppendParams(), in RecordOf() and in kColumnCount
// together, and by a migration step. The id is left out because the database assigns it.
const char* const kColumnList =
    "record_key, time, station, channel, port, programmer, command, chip, chip_series, chip_index, "
    "source_file, source_sha256, image_crc, image_sum, serial_number, chip_uid, result, result_code, "
    "result_text, duration_ms, lot, operator, utc_offset_min";

namespace {

RecordResult ResultOf(const std::string& text) {
  // The texts are those the CHECK on the result column allows. Anything unknown reads as Failed,
  // so it is not taken for a success.
  if (text == "ok") return RecordResult::Ok;
  if (text == "timed out") return RecordResult::TimedOut;
  return RecordResult::Failed;
}

// Empty or non-numeric text gives 0, so columns that may be NULL are checked before their value is
// used.
int64_t Int(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// The columns as a query reads them: PostgreSQL keeps the time as timestamptz and
// gives it back in the store's text form.
std::string SelectList(Dialect dialect) {
  std::string list = kColumnList;
  // The leading space and the comma make the match the whole column name; the 6 is the length of
  // that text. In SQLite the replacement equals the original.
  list.replace(list.find(" time,"), 6, " " + TimeTextSql(dialect, "time") + ",");
  return "id, " + list;
}

std::string WhereClause(const Filter& f, std::vector<std::string>& params) {
  std::string where;
  // An empty value adds no condition, so an unset field does not narrow the result. The
  // placeholder number is taken after the push: with only since and station set, the clause
  // becomes WHERE time >= $1 AND station = $2.
  auto add = [&](const std::string& condition, const std::string& value) {
    if (value.empty()) return;
    params.push_back(value);
    const std::string placeholder = "$" + std::to_string(params.size());
    std::string c = condition;
    c.replace(c.find('?'), 1, placeholder);
    where += (where.empty() ? " WHERE " : " AND ") + c;
  };
  // The start is included and the end is not, so adjoining periods share no record.
  add("time >= ?", f.since);
  add("time < ?", f.until);
  add("station = ?", f.station);
  add("result = ?", f.result);
  // Values are passed as text, so the number columns need the cast to compare as numbers.
  add("serial_number = CAST(? AS BIGINT)", f.serial);
  add("chip_uid = ?", f.chipUid);
  add("lot = ?", f.lot);
  add("operator = ?", f.operatorName);
  // Whether `after` is set decides, not its value: 0 still adds the condition and, in QuerySql(),
  // the order by id.
  if (f.after) add("id > CAST(? AS BIGINT)", std::to_string(*f.after));
  return where;
}

}  // namespace

// Appends without clearing, so calling it for several records in turn gives the values for one
// InsertSql() with as many rows.
void AppendParams(const StoredRecord& s, RowParams& p) {
  const ChipRecord& r = s.record;
  auto add = [&](std::string v, bool null = false) {
    p.values.push_back(std::move(v));
    p.isNull.push_back(null);
  };
  add(s.key);
  add(s.time);
  add(s.station);
  add(std::to_string(r.channel));
  add(r.port);
  add(r.programmer);
  add(r.command);
  add(r.chip);
  add(std::to_string(r.chipSeries));
  add(std::to_string(r.chipIndex));
  add(r.sourceFile);
  add(r.sourceSha256);
  add(std::to_string(r.imageCrc));
  add(std::to_string(r.imageSum));
  // An unset value is sent as NULL with an empty text in its place, which keeps values and isNull
  // the same length.
  add(r.serialNumber ? std::to_string(*r.serialNumber) : "", !r.serialNumber);
  // An empty chip UID, lot or operator is stored as NULL, not as empty text.
  add(r.chipUid, r.chipUid.empty());
  add(RecordResultName(r.result));
  add(r.resultCode ? std::to_string(*r.resultCode) : "", !r.resultCode);
  add(r.resultText);
  add(std::to_string(r.durationMs));
  add(s.lot, s.lot.empty());
  add(s.operatorName, s.operatorName.empty());
  add(s.utcOffsetMin ? std::to_string(*s.utcOffsetMin) : "", !s.utcOffsetMin);
}

StoredRecord RecordOf(int64_t id, const std::vector<std::string>& v, const std::vector<bool>& isNull) {
  StoredRecord s;
  s.id = id;
  // With too few values only the id is filled in, which keeps the fixed indexes below within
  // bounds.
  if (v.size() < static_cast<std::size_t>(kColumnCount) || isNull.size() < v.size()) return s;
  ChipRecord& r = s.record;
  s.key = v[0];
  s.time = v[1];
  s.station = v[2];
  r.channel = static_cast<int>(Int(v[3]));
  r.port = v[4];
  r.programmer = v[5];
  r.command = v[6];
  r.chip = v[7];
  r.chipSeries = static_cast<int>(Int(v[8]));
  r.chipIndex = static_cast<int>(Int(v[9]));
  r.sourceFile = v[10];
  r.sourceSha256 = v[11];
  r.imageCrc = static_cast<uint16_t>(Int(v[12]));
  r.imageSum = static_cast<uint16_t>(Int(v[13]));
  if (!isNull[14]) r.serialNumber = static_cast<uint32_t>(Int(v[14]));
  if (!isNull[15]) r.chipUid = v[15];
  r.result = ResultOf(v[16]);
  if (!isNull[17]) r.resultCode = static_cast<int>(Int(v[17]));
  r.resultText = v[18];
  r.durationMs = Int(v[19]);
  // A NULL lot or operator is taken as the text passed for it, so the caller has to give an empty
  // string there, as the SQLite store does.
  s.lot = v[20];
  s.operatorName = v[21];
  if (!isNull[22]) s.utcOffsetMin = static_cast<int>(Int(v[22]));
  return s;
}

std::vector<std::string> MigrationStep(int from, Dialect dialect) {
  // Each step leads from version `from` to the next. The caller runs the statements in order and
  // records the new version itself.
  const bool pg = dialect == Dialect::Postgres;
  switch (from) {
    case 0:
      // AUTOINCREMENT keeps SQLite from giving out the id of a deleted record again. Without it, a
      // record added after the newest ones were pruned could get an id at or below a server's
      // last_id and would not be forwarded. The UNIQUE on record_key is what the ON CONFLICT of
      // InsertSql() needs.
      return {"CREATE TABLE records ("
              "id " +
                  std::string(pg ? "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT") +
                  ", "
                  "record_key TEXT NOT NULL UNIQUE, "
                  "time TEXT NOT NULL, "
                  "station TEXT NOT NULL, "
                  "channel INTEGER NOT NULL, "
                  "port TEXT NOT NULL, "
                  "programmer TEXT NOT NULL, "
                  "command TEXT NOT NULL, "
                  "chip TEXT NOT NULL, "
                  "chip_series INTEGER NOT NULL, "
                  "chip_index INTEGER NOT NULL, "
                  "source_file TEXT NOT NULL, "
                  "source_sha256 TEXT NOT NULL, "
                  "image_crc INTEGER NOT NULL, "
                  "image_sum INTEGER NOT NULL, "
                  "serial_number BIGINT, "
                  "chip_uid TEXT, "
                  "result TEXT NOT NULL CHECK (result IN ('ok', 'failed', 'timed out')), "
                  "result_code INTEGER, "
                  "result_text TEXT NOT NULL, "
                  "duration_ms BIGINT NOT NULL)",
              "CREATE INDEX records_time ON records (time)",
              "CREATE INDEX records_station_time ON records (station, time)"};
    case 1: {
      std::vector<std::string> step;
      // PostgreSQL does not turn text into timestamptz by itself, hence the USING. SQLite keeps
      // the text, and from here on the two dialects need different time expressions.
      if (pg) step.push_back("ALTER TABLE records ALTER COLUMN time TYPE timestamptz USING time::timestamptz");
      // The new columns allow NULL, so the records already in the table remain valid.
      for (const char* column : {"lot TEXT", "operator TEXT", "utc_offset_min INTEGER"})
        step.push_back(std::string("ALTER TABLE records ADD COLUMN ") + column);
      step.push_back("CREATE INDEX records_serial ON records (serial_number)");
      step.push_back("CREATE INDEX records_chip_uid ON records (chip_uid)");
      step.push_back("CREATE INDEX records_result_time ON records (result, time)");
      if (!pg) {
        // The station's own bookkeeping of what went where.
        step.push_back(
            "CREATE TABLE forward_position (server TEXT PRIMARY KEY, first_id INTEGER NOT NULL, "
            "last_id INTEGER NOT NULL)");
        step.push_back(
            "CREATE TABLE set_aside (server TEXT NOT NULL, record_id INTEGER NOT NULL, reason TEXT NOT NULL, "
            "time TEXT NOT NULL, PRIMARY KEY (server, record_id))");
      }
      return step;
    }
    default:
      // A version without a step gives no statements rather than an error.
      return {};
  }
}

std::string InsertSql(int rows) {
  std::string values;
  int n = 0;
  // Numbering runs on across the rows: with 23 columns and two rows, the first takes $1 to $23 and
  // the second $24 to $46. At least one row is needed, since VALUES with nothing after it is not
  // valid SQL.
  for (int row = 0; row < rows; ++row) {
    values += row ? ", (" : "(";
    for (int i = 0; i < kColumnCount; ++i) values += (i ? ", $" : "$") + std::to_string(++n);
    values += ")";
  }
  // A record sent a second time is skipped without an error, so a batch can be repeated after an
  // unclear outcome.
  return std::string("INSERT INTO records (") + kColumnList + ") VALUES " + values +
         " ON CONFLICT (record_key) DO NOTHING";
}

std::string QuerySql(const Filter& filter, Dialect dialect, std::vector<std::string>& params) {
  params.clear();
  // A reader that goes on from a known id needs the records by id, so that its last one is the
  // next starting point. Otherwise they come by time, with the id settling equal times.
  return "SELECT " + SelectList(dialect) + " FROM records" + WhereClause(filter, params) +
         (filter.after ? " ORDER BY id" : " ORDER BY time, id");
}

std::string LocalDaySql(Dialect dialect, const std::string& offset) {
  // `offset` is an SQL expression in minutes, not a value. A record of 23:30 UTC with an offset of
  // 60 falls on the next day.
  return dialect == Dialect::Postgres
             ? "to_char((time AT TIME ZONE 'UTC') + make_interval(mins => " + offset + "), 'YYYY-MM-DD')"
             : "date(time, " + offset + " || ' minutes')";
}

std::string LocalHourSql(Dialect dialect, const std::string& offset) {
  // Shifts the time the same way, so 23:30 UTC with an offset of 60 gives hour 0. The cast makes
  // it a number in both dialects.
  return dialect == Dialect::Postgres
             ? "CAST(extract(hour FROM (time AT TIME ZONE 'UTC') + make_interval(mins => " + offset + ")) AS INTEGER)"
             : "CAST(strftime('%H', time, " + offset + " || ' minutes') AS INTEGER)";
}

std::string TimeTextSql(Dialect dialect, const std::string& column) {
  // Gives a form such as 2024-01-31T23:30:00.000Z; the quoted T and Z are literal characters in
  // the pattern.
  return dialect == Dialect::Postgres ? "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
                                      : column;
}

std::string ChipCommandsSql() {
  std::string list;
  // The names become quoted literals in the SQL text, so a name in kChipCommands must not contain
  // a single quote.
  for (std::string_view command : kChipCommands) list += (list.empty() ? "'" : ", '") + std::string(command) + "'";
  return list;
}

std::string SummarySql(const SummaryAsk& ask, Dialect dialect, std::vector<std::string>& params) {
  params.clear();
  const std::string where = WhereClause(ask.filter, params);
  // The offset follows the filter's values: with two filter values it is $3. With utc set it is 0
  // and the record's own offset is not used; otherwise the fallback serves only records that have
  // none.
  params.push_back(std::to_string(ask.utc ? 0 : ask.fallbackOffsetMin));
  const std::string offset =
      ask.utc ? "CAST($" + std::to_string(params.size()) + " AS INTEGER)"
              : "coalesce(utc_offset_min, CAST($" + std::to_string(params.size()) + " AS INTEGER))";
  const std::string day = LocalDaySql(dialect, offset);
  // Without a breakdown the column is still there as NULL, so the positions in GROUP BY and in the
  // reader stay the same.
  std::string by = "NULL";
  if (ask.by == Breakdown::Channel) by = "channel";
  if (ask.by == Breakdown::Code) by = "result_code";
  if (ask.by == Breakdown::Project) by = "source_file";
  const std::string programming = ChipCommandsSql();
  // Commands listed in kChipCommands are counted together as 'chips'; each other command keeps a
  // group of its own.
  const std::string kind = "CASE WHEN command IN (" + programming + ") THEN 'chips' ELSE command END";
  // The first sum counts 'ok' and the second everything else, so a time-out counts with the
  // failures. The numbers in GROUP BY and ORDER BY are output columns, and the CASE puts 'chips'
  // ahead of the other commands within a group.
  return "SELECT " + day + ", station, chip, " + by + ", " + kind +
         ", sum(CASE WHEN result = 'ok' THEN 1 ELSE 0 END), sum(CASE WHEN result = 'ok' THEN 0 ELSE 1 END) "
         "FROM records" +
         where + " GROUP BY 1, 2, 3, 4, 5 ORDER BY 1, 2, 3, 4, CASE WHEN " + kind +
         " = 'chips' THEN 0 ELSE 1 END, 5";
}

}  // namespace vx::records
