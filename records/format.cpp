#include "records/format.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/text.h"

namespace vx::records {

namespace {

const char* const kCsvHeader =
    "time,station,channel,port,programmer,command,chip,chip_series,chip_index,source_file,source_sha256,"
    "image_crc,image_sum,serial_number,chip_uid,result,result_code,result_text,duration_ms,record_key";

bool Digits(const std::string& s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return false;
  for (std::size_t i = at; i < at + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int Number(const std::string& s, std::size_t at, std::size_t count) { return std::stoi(s.substr(at, count)); }

std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::string Yield(int64_t ok, int64_t ng) {
  if (ok + ng == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 100.0 * static_cast<double>(ok) / static_cast<double>(ok + ng));
  return buf;
}

// The fields of a record as text, in the CSV header's order; empty for NULL.
std::vector<std::string> Fields(const StoredRecord& s) {
  const ChipRecord& r = s.record;
  return {s.time,
          s.station,
          std::to_string(r.channel),
          r.port,
          r.programmer,
          r.command,
          r.chip,
          std::to_string(r.chipSeries),
          std::to_string(r.chipIndex),
          r.sourceFile,
          r.sourceSha256,
          Hex4(r.imageCrc),
          Hex4(r.imageSum),
          r.serialNumber ? std::to_string(*r.serialNumber) : "",
          r.chipUid,
          RecordResultName(r.result),
          r.resultCode ? std::to_string(*r.resultCode) : "",
          r.resultText,
          std::to_string(r.durationMs),
          s.key};
}

}  // namespace

std::string IsoTime(int64_t utcMs) {
  int64_t seconds = utcMs / 1000, ms = utcMs % 1000;
  if (ms < 0) {
    ms += 1000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::optional<std::string> ParseTimeBound(const std::string& in, bool until) {
  std::string s = in;
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.pop_back();
  if (!Digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2))
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day day{year{Number(s, 0, 4)}, month{static_cast<unsigned>(Number(s, 5, 2))},
                           std::chrono::day{static_cast<unsigned>(Number(s, 8, 2))}};
  if (!day.ok()) return std::nullopt;
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (s.size() == 10) {
    if (until) {
      // The whole day: up to the start of the next.
      const year_month_day next{sys_days{day} + days{1}};
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(next.year()),
                    static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
      return std::string(buf) + "T00:00:00.000Z";
    }
  } else {
    if ((s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !Digits(s, 11, 2) || s.size() < 16 || s[13] != ':' ||
        !Digits(s, 14, 2))
      return std::nullopt;
    hour = Number(s, 11, 2);
    minute = Number(s, 14, 2);
    std::size_t at = 16;
    if (s.size() > at) {
      if (s[at] != ':' || !Digits(s, at + 1, 2)) return std::nullopt;
      second = Number(s, at + 1, 2);
      at += 3;
      if (s.size() > at) {
        if (s[at] != '.' || !Digits(s, at + 1, 3) || s.size() != at + 4) return std::nullopt;
        ms = Number(s, at + 1, 3);
        at += 4;
      }
    }
    if (s.size() != at || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d.%03dZ", s.substr(0, 10).c_str(), hour, minute, second, ms);
  return std::string(buf);
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string RecordsCsv(const std::vector<StoredRecord>& records) {
  std::string out = std::string(kCsvHeader) + "\r\n";
  for (const StoredRecord& r : records) {
    const std::vector<std::string> fields = Fields(r);
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvField(fields[i]);
    out += "\r\n";
  }
  return out;
}

std::string RecordsJson(const std::vector<StoredRecord>& records) {
  std::string out = "[";
  for (std::size_t n = 0; n < records.size(); ++n) {
    const StoredRecord& s = records[n];
    const ChipRecord& r = s.record;
    auto text = [](const std::string& v) { return JsonString(v); };
    auto nullable = [](bool present, const std::string& v) { return present ? v : std::string("null"); };
    out += n ? ",\n  {" : "\n  {";
    out += "\"time\": " + text(s.time) + ", \"station\": " + text(s.station) +
           ", \"channel\": " + std::to_string(r.channel) + ", \"port\": " + text(r.port) +
           ", \"programmer\": " + text(r.programmer) + ", \"command\": " + text(r.command) +
           ", \"chip\": " + text(r.chip) + ", \"chip_series\": " + std::to_string(r.chipSeries) +
           ", \"chip_index\": " + std::to_string(r.chipIndex) + ", \"source_file\": " + text(r.sourceFile) +
           ", \"source_sha256\": " + text(r.sourceSha256) + ", \"image_crc\": " + std::to_string(r.imageCrc) +
           ", \"image_sum\": " + std::to_string(r.imageSum) +
           ", \"serial_number\": " + nullable(r.serialNumber.has_value(), std::to_string(r.serialNumber.value_or(0))) +
           ", \"chip_uid\": " + nullable(!r.chipUid.empty(), text(r.chipUid)) +
           ", \"result\": " + text(RecordResultName(r.result)) +
           ", \"result_code\": " + nullable(r.resultCode.has_value(), std::to_string(r.resultCode.value_or(0))) +
           ", \"result_text\": " + text(r.resultText) + ", \"duration_ms\": " + std::to_string(r.durationMs) +
           ", \"record_key\": " + text(s.key) + "}";
  }
  return out + (records.empty() ? "]\n" : "\n]\n");
}

std::string SummaryCsv(const std::vector<SummaryRow>& rows) {
  std::string out = "day,station,chip,ok,ng,yield\r\n";
  for (const SummaryRow& r : rows)
    out += CsvField(r.day) + "," + CsvField(r.station) + "," + CsvField(r.chip) + "," + std::to_string(r.ok) + "," +
           std::to_string(r.ng) + "," + Yield(r.ok, r.ng) + "\r\n";
  return out;
}

std::string SummaryJson(const std::vector<SummaryRow>& rows) {
  std::string out = "[";
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const SummaryRow& r = rows[n];
    out += n ? ",\n  {" : "\n  {";
    out += "\"day\": " + JsonString(r.day) + ", \"station\": " + JsonString(r.station) +
           ", \"chip\": " + JsonString(r.chip) + ", \"ok\": " + std::to_string(r.ok) +
           ", \"ng\": " + std::to_string(r.ng) + ", \"yield\": " + Yield(r.ok, r.ng) + "}";
  }
  return out + (rows.empty() ? "]\n" : "\n]\n");
}

}  // namespace vx::records
