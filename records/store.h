// A records store: one schema (docs/records.md) in SQLite or PostgreSQL. Every
// statement is prepared with parameters; every failure comes back as a reason text
// (empty: success) that never holds a password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"

namespace vx::records {

inline constexpr int kSchemaVersion = 1;

// A record as stored: the engine's fields plus what the writer adds.
struct StoredRecord {
  int64_t id = 0;       // the store's own row number (order of arrival there)
  std::string key;      // station-unique: a repeat of the same key is no new record
  std::string time;     // UTC, ISO 8601 with milliseconds: 2026-05-25T08:01:02.345Z
  std::string station;
  ChipRecord record;
};

// What `vexlonart-cli records` asks for; empty fields do not filter.
struct Filter {
  std::string since;  // time >= since (normalised ISO text)
  std::string until;  // time < until
  std::string station;
  std::string result;  // "ok", "failed", "timed out"
};

struct SummaryRow {
  std::string day;  // yyyy-mm-dd, UTC
  std::string station;
  std::string chip;
  int64_t ok = 0;
  int64_t ng = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // Connects or opens, then creates or migrates the schema.
  virtual std::string open() = 0;
  virtual bool isOpen() const = 0;
  virtual void close() = 0;
  // All in one transaction; a key already stored is skipped.
  virtual std::string insert(const std::vector<StoredRecord>& batch) = 0;
  // In time order (then order of arrival).
  virtual std::string query(const Filter& filter, std::vector<StoredRecord>& out) = 0;
  // Per day, station and chip; downloads program no chip and are left out.
  virtual std::string summary(const Filter& filter, std::vector<SummaryRow>& out) = 0;
};

// The column list in the order every statement uses, without id.
extern const char* const kColumnList;
inline constexpr int kColumnCount = 20;
// The text parameters for one record in that order; null entries are SQL NULL.
struct RowParams {
  std::vector<std::string> values;
  std::vector<bool> isNull;
};
RowParams ParamsOf(const StoredRecord& r);
// The reverse, from the texts of one row in the same order (after id).
StoredRecord RecordOf(int64_t id, const std::vector<std::string>& values, const std::vector<bool>& isNull);

// The statements that take a store from schema version `from` to from + 1; idColumn
// is the dialect's auto-numbered key column.
std::vector<std::string> MigrationStep(int from, const std::string& idColumn);

// The statements both dialects share; params receive the filter's values for $1...
std::string InsertSql();
std::string QuerySql(const Filter& filter, std::vector<std::string>& params);
std::string SummarySql(const Filter& filter, std::vector<std::string>& params);

}  // namespace vx::records
