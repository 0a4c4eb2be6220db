// A records store: one schema (docs/records.md) in SQLite or PostgreSQL. Every
// statement is prepared with parameters; every failure comes back as a reason text
// (empty: success) that never holds a password.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"

namespace vx::records {

inline constexpr int kSchemaVersion = 2;

enum class Dialect { Sqlite, Postgres };

// A record as stored: the engine's fields plus what the writer adds.
struct StoredRecord {
  int64_t id = 0;       // the store's own number, in order of arrival there
  std::string key;      // station-unique: a repeat of the same key is no new record
  std::string time;     // UTC, ISO 8601 with milliseconds: 2026-05-25T08:01:02.345Z
  std::string station;
  std::string lot;           // empty: none given (NULL)
  std::string operatorName;  // empty: none given (NULL)
  std::optional<int> utcOffsetMin;  // the station's offset from UTC at that time
  ChipRecord record;
};

// What `vexlonart-cli records` asks for; empty fields do not filter.
struct Filter {
  std::string since;  // time >= since (normalised ISO text, UTC)
  std::string until;  // time < until
  std::string station;
  std::string result;  // "ok", "failed", "timed out"
  std::string serial;  // decimal
  std::string chipUid;  // 24 hex digits, upper case
  std::string lot;
  std::string operatorName;
  std::optional<int64_t> after;  // arrival numbers above this, in their order
};

// What the summary breaks its rows down by, besides day, station and chip.
enum class Breakdown { None, Channel, Code, Project };

struct SummaryRow {
  std::string day;  // yyyy-mm-dd, the station's local day (or UTC)
  std::string station;
  std::string chip;
  std::string by;  // the channel, result code or project file with a breakdown
  std::string kind;  // "chips" (programming outcomes), else the command
  int64_t ok = 0;
  int64_t ng = 0;
};

struct SummaryAsk {
  Filter filter;
  Breakdown by = Breakdown::None;
  // Records that do not carry their station's offset are counted on this one's day.
  int fallbackOffsetMin = 0;
  bool utc = false;  // UTC days instead of the stations' local days
};

// The rows of a select: columns fields a row, one after the other; null marks SQL NULL.
struct Rows {
  int columns = 0;
  std::vector<std::string> fields;
  std::vector<bool> null;
  std::size_t size() const { return columns ? fields.size() / static_cast<std::size_t>(columns) : 0; }
  const std::string& at(std::size_t row, int column) const { return fields[row * columns + column]; }
  bool isNull(std::size_t row, int column) const { return null[row * columns + column]; }
};

class Store {
 public:
  virtual ~Store() = default;
  // Connects or opens, then creates or migrates the schema when it is behind.
  virtual std::string open() = 0;
  virtual bool isOpen() const = 0;
  virtual void close() = 0;
  // All in one transaction; a key already stored is skipped.
  virtual std::string insert(const std::vector<StoredRecord>& batch) = 0;
  // In time order (then order of arrival); with filter.after in order of arrival.
  virtual std::string query(const Filter& filter, std::vector<StoredRecord>& out) = 0;
  virtual std::string summary(const SummaryAsk& ask, std::vector<SummaryRow>& out) = 0;
  // A read of a program's own (the line page): one SELECT, its values as parameters
  // $1..., every field of every row as text, row after row.
  virtual std::string select(const std::string& sql, const std::vector<std::string>& params, Rows& out) = 0;
};

// The column list in the order every statement uses, without id.
extern const char* const kColumnList;
inline constexpr int kColumnCount = 23;
// The text parameters for one record in that order; null entries are SQL NULL.
struct RowParams {
  std::vector<std::string> values;
  std::vector<bool> isNull;
};
void AppendParams(const StoredRecord& r, RowParams& p);
// The reverse, from the texts of one row in the same order (after id).
StoredRecord RecordOf(int64_t id, const std::vector<std::string>& values, const std::vector<bool>& isNull);

// The statements that take a store from schema version `from` to from + 1.
std::vector<std::string> MigrationStep(int from, Dialect dialect);

// The statements both dialects share; params receive the values for $1...
// InsertSql: `rows` records in one statement.
std::string InsertSql(int rows);
std::string QuerySql(const Filter& filter, Dialect dialect, std::vector<std::string>& params);
std::string SummarySql(const SummaryAsk& ask, Dialect dialect, std::vector<std::string>& params);
// The record's local day (yyyy-mm-dd) and hour (0 to 23), and its time as the store's
// text, in SQL: offset is an SQL expression of minutes east of UTC. The summary counts
// by this day, and so does everything that must agree with it.
std::string LocalDaySql(Dialect dialect, const std::string& offset);
std::string LocalHourSql(Dialect dialect, const std::string& offset);
std::string TimeTextSql(Dialect dialect, const std::string& column);
// The commands that program a chip as an SQL list: 'auto', 'program', 'standalone'.
std::string ChipCommandsSql();

}  // namespace vx::records
