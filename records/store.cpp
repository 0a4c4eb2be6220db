#include "records/store.h"

#include <cstdlib>

namespace vx::records {

const char* const kColumnList =
    "record_key, time, station, channel, port, programmer, command, chip, chip_series, chip_index, "
    "source_file, source_sha256, image_crc, image_sum, serial_number, chip_uid, result, result_code, "
    "result_text, duration_ms";

namespace {

RecordResult ResultOf(const std::string& text) {
  if (text == "ok") return RecordResult::Ok;
  if (text == "timed out") return RecordResult::TimedOut;
  return RecordResult::Failed;
}

int64_t Int(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

}  // namespace

RowParams ParamsOf(const StoredRecord& s) {
  const ChipRecord& r = s.record;
  RowParams p;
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
  add(r.serialNumber ? std::to_string(*r.serialNumber) : "", !r.serialNumber);
  add(r.chipUid, r.chipUid.empty());
  add(RecordResultName(r.result));
  add(r.resultCode ? std::to_string(*r.resultCode) : "", !r.resultCode);
  add(r.resultText);
  add(std::to_string(r.durationMs));
  return p;
}

StoredRecord RecordOf(int64_t id, const std::vector<std::string>& v, const std::vector<bool>& isNull) {
  StoredRecord s;
  s.id = id;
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
  return s;
}

std::vector<std::string> MigrationStep(int from, const std::string& idColumn) {
  switch (from) {
    case 0:
      return {"CREATE TABLE records ("
              "id " + idColumn + ", "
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
    default:
      return {};
  }
}

namespace {

std::string WhereClause(const Filter& f, int first, std::vector<std::string>& params) {
  std::string where;
  auto add = [&](const char* condition, const std::string& value) {
    if (value.empty()) return;
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
    where += "$" + std::to_string(first + static_cast<int>(params.size()));
    params.push_back(value);
  };
  add("time >= ", f.since);
  add("time < ", f.until);
  add("station = ", f.station);
  add("result = ", f.result);
  return where;
}

}  // namespace

std::string InsertSql() {
  std::string values;
  for (int i = 1; i <= kColumnCount; ++i) values += (i > 1 ? ", $" : "$") + std::to_string(i);
  return std::string("INSERT INTO records (") + kColumnList + ") VALUES (" + values +
         ") ON CONFLICT (record_key) DO NOTHING";
}

std::string QuerySql(const Filter& filter, std::vector<std::string>& params) {
  params.clear();
  return std::string("SELECT id, ") + kColumnList + " FROM records" + WhereClause(filter, 1, params) +
         " ORDER BY time, id";
}

std::string SummarySql(const Filter& filter, std::vector<std::string>& params) {
  params.clear();
  std::string where = WhereClause(filter, 1, params);
  where += where.empty() ? " WHERE " : " AND ";
  // A download programs no chip.
  where += "command <> 'download'";
  return "SELECT substr(time, 1, 10), station, chip, "
         "sum(CASE WHEN result = 'ok' THEN 1 ELSE 0 END), "
         "sum(CASE WHEN result = 'ok' THEN 0 ELSE 1 END) FROM records" +
         where + " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";
}

}  // namespace vx::records
